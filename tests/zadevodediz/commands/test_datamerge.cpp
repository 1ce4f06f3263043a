// The Data section run as whole jobs of the server program: tokens filled
// from values (key suffixes, repeats, missing keys), plain texts replaced,
// the fielded-XML template, named images replaced, and page blocks saved
// and reopened.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptlcopy.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "runway2/document/kvnpage.h"
#include "tests/dpd/imagefiles.h"
#include "tests/zadevodediz/commands/assemblejob.h"
#include "zadevodediz/commands/tscmd_data.h"

namespace {

int Count(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
    return n;
}

const std::vector<std::string> kLetter = {"Dear [name],", "[ name ]", "[city.c]", "[row]",
                                          "[missing]"};

const char kValues[] =
    "<Replace StartToken=\"[\" EndToken=\"]\">"
    "<Text Token=\"name\">Ann</Text><Text Token=\"city\">Paris</Text>"
    "<Text Token=\"row\" Repeat=\"Next\">a</Text><Text Token=\"row\" Repeat=\"Next\">b</Text>"
    "<Text Token=\"row\">c</Text></Replace>";

class DataJobTest : public AssembleJobTest {
protected:
    int DataJob(const std::string& input, const std::string& data,
                const std::string& output = "<Output><File>out.pdf</File></Output>") {
        return Job("<ZadevOdediz><Input><File>" + input + "</File></Input>" + output + "<Data>" +
                   data + "</Data></ZadevOdediz>");
    }
    void ExpectLintClean(const char* path = "r.xml") {
        ProcResult lint = procRun({"xmllint", "--noout", path});
        EXPECT_EQ(lint.status, 0) << lint.err << readTextFile(path);
    }
    // The texts of the result's Detail elements with the code whose text
    // starts with `start`.
    std::vector<std::string> DetailsWith(const char* code, const std::string& start) {
        std::vector<std::string> found;
        collect(result->root(), code, start, &found);
        return found;
    }

private:
    static void collect(EzxmlNode* e, const char* code, const std::string& start,
                        std::vector<std::string>* found) {
        for (EzxmlNode* c = e ? e->child : nullptr; c; c = c->ordered) {
            const char* has = ezxml_attr_plain(c, "Code");
            if (strcmp(c->name, "Detail") == 0 && has && strcmp(has, code) == 0 &&
                std::string(c->txt).compare(0, start.size(), start) == 0)
                found->push_back(c->txt);
            collect(c, code, start, found);
        }
    }
};

TEST_F(DataJobTest, TokensTakeTheirValuesRepeatsAndMissingKeys) {
    writeTextFile("letter.pdf", LinesPage(kLetter));
    ASSERT_EQ(DataJob("letter.pdf", kValues), 0) << text;
    ExpectLintClean();
    const std::string out = pdfToText("out.pdf").out;
    EXPECT_EQ(Count(out, "Ann"), 2) << out;
    EXPECT_EQ(Count(out, "["), 0) << out;
    EXPECT_EQ(Count(out, "Paris"), 1) << out;
    // The rows in order, each in its own paragraph.
    const size_t a = out.find("\na"), b = out.find("\nb"), c = out.find("\nc");
    ASSERT_NE(a, std::string::npos) << out;
    ASSERT_NE(b, std::string::npos) << out;
    ASSERT_NE(c, std::string::npos) << out;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // The missing key: a Warning with code 3 naming it and its page.
    EXPECT_EQ(DetailsWith("3", "Key missing on page 1 not defined in xml").size(), 1u) << text;
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
}

// Galleys made fill-aligned by a fitted replacement earlier in the job,
// then overflowed by the merge: the fit pass after it tells by how much.
TEST_F(DataJobTest, FillAlignedGalleyOverflowIsReportedByTheJob) {
    writeTextFile("letter.pdf", LinesPage({"Hello and Hello", "Hello again"}));
    std::string words;
    for (int i = 0; i < 20; i++) words += "Howdy ";
    ASSERT_EQ(Job("<ZadevOdediz><Input><File>letter.pdf</File></Input><Output><File>out.pdf"
                  "</File></Output><Commands>"
                  "<Command Name=\"Replace Text\"><MatchCase>true</MatchCase><Fitting/>"
                  "<Replace><From><Text>Hello</Text></From><To><Text>Howdy</Text></To></Replace>"
                  "</Command></Commands><Data><Replace MatchCase=\"true\"><From>Howdy</From><To>" +
                  words + "</To></Replace></Data></ZadevOdediz>"),
              0)
        << text;
    ExpectLintClean();
    const std::vector<std::string> overset = DetailsWith("1", "Overset by ");
    ASSERT_FALSE(overset.empty()) << text;
    for (const std::string& o : overset) {
        char* end = nullptr;
        const char* amount = o.c_str() + strlen("Overset by ");
        EXPECT_GT(strtod(amount, &end), 0) << o;
        // Two decimals and nothing after them.
        ASSERT_NE(strchr(amount, '.'), nullptr) << o;
        EXPECT_EQ(strlen(strchr(amount, '.')), 3u) << o;
        EXPECT_EQ(*end, 0) << o;
    }
    // Reported on the pass's element, whose one Status says so: the OK of
    // its matches made way for it.
    EzxmlNode* from = ezxml_child_named(FindNamed(result->root(), "Data"), "From");
    ASSERT_NE(from, nullptr) << text;
    EzxmlNode* status = ezxml_child_named(from, "Status");
    ASSERT_NE(status, nullptr) << text;
    EXPECT_STREQ(status->txt, "Warning") << text;
    EXPECT_EQ(status->next, nullptr) << text;
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
}

TEST_F(DataJobTest, CentredSuffixCentresTheValueOnItsToken) {
    writeTextFile("letter.pdf", LinesPage({"[city.c]"}));
    ASSERT_EQ(DataJob("letter.pdf",
                      "<Replace StartToken=\"[\" EndToken=\"]\"><Text Token=\"city\">Paris</Text>"
                      "</Replace>"),
              0)
        << text;
    const std::string bbox = pdfToText("out.pdf", {"-bbox"}).out;
    const size_t at = bbox.find(">Paris<");
    ASSERT_NE(at, std::string::npos) << bbox;
    const size_t word = bbox.rfind("<word ", at);
    const double xMin = std::stod(bbox.substr(bbox.find("xMin=\"", word) + 6));
    const double xMax = std::stod(bbox.substr(bbox.find("xMax=\"", word) + 6));
    // "[city.c]" in Helvetica 12 runs from 72 to 106.008: the value keeps
    // its middle instead of its start.
    EXPECT_NEAR((xMin + xMax) / 2, 72 + 34.008 / 2, 0.5) << bbox;
    EXPECT_GT(xMin, 73.0) << bbox;
}

TEST_F(DataJobTest, PlainTextsReplacedInTextMode) {
    writeTextFile("letter.pdf", LinesPage({"Hello world", "Hello again"}));
    ASSERT_EQ(DataJob("letter.pdf", "<Replace><From>Hello</From><To>Howdy</To></Replace>"), 0)
        << text;
    ExpectLintClean();
    const std::string out = pdfToText("out.pdf").out;
    EXPECT_EQ(Count(out, "Howdy"), 2) << out;
    EXPECT_EQ(Count(out, "Hello"), 0) << out;
}

TEST_F(DataJobTest, TemplateListsKeysAndLeavesTheDocument) {
    writeTextFile("letter.pdf", LinesPage(kLetter, true));
    ASSERT_EQ(DataJob("letter.pdf",
                      "<File>template.xml</File><Replace StartToken=\"[\" EndToken=\"]\"/>"
                      "<ImageReplace><ImagePath>logo-[PIC_DEPTH]-[PIC_SPACE].png</ImagePath>"
                      "</ImageReplace>"),
              0)
        << text;
    ExpectLintClean();
    ExpectLintClean("template.xml");
    const std::string xml = readTextFile("template.xml");
    ResultDoc tpl(xml.substr(xml.find('\n') + 1));
    ASSERT_TRUE(tpl.ok()) << xml;
    EzxmlNode* replace = FindNamed(tpl.root(), "Replace");
    ASSERT_NE(replace, nullptr) << xml;
    std::vector<std::string> tokens;
    for (EzxmlNode* t = ezxml_child_named(replace, "Text"); t; t = t->next) {
        tokens.push_back(ezxml_attr_plain(t, "Token"));
        EXPECT_NE(ezxml_attr_plain(t, "type"), nullptr);
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"name", "city", "row", "missing"})) << xml;
    EzxmlNode* image = FindNamed(tpl.root(), "Image");
    ASSERT_NE(image, nullptr) << xml;
    EXPECT_STREQ(ezxml_attr_plain(image, "Name"), "logo");
    // The export's name was expanded with the image as the current picture.
    const std::string list = procRun({"file", "logo-8-DeviceRGB.png"}).out;
    EXPECT_NE(list.find("PNG image data, 8 x 6"), std::string::npos) << list;
    EXPECT_EQ(pdfToText("out.pdf").out, pdfToText("letter.pdf").out);
}

// Fields in the template: the repeatable one's key carries its paragraph's
// id (a new one when the paragraph has none), a single-valued one its
// current text, a multi-valued one the type "multi".
TEST_F(DataJobTest, TemplateListsFieldsWithTheirParagraphs) {
    writeTextFile("fields.pdf", FieldsPage());
    ASSERT_EQ(DataJob("fields.pdf",
                      "<File>template.xml</File><Replace StartToken=\"[\" EndToken=\"]\"/>"),
              0)
        << text;
    const std::string xml = readTextFile("template.xml");
    ResultDoc tpl(xml.substr(xml.find('\n') + 1));
    ASSERT_TRUE(tpl.ok()) << xml;
    std::map<std::string, EzxmlNode*> keys;
    for (EzxmlNode* t = ezxml_child_named(FindNamed(tpl.root(), "Replace"), "Text"); t; t = t->next)
        keys[ezxml_attr_plain(t, "Token")] = t;
    ASSERT_EQ(keys.size(), 2u) << xml;
    EzxmlNode* name = keys["name"];
    EzxmlNode* city = keys["city"];
    ASSERT_TRUE(name && city) << xml;
    EXPECT_STREQ(ezxml_attr_plain(name, "type"), "single") << xml;
    EXPECT_STREQ(name->txt, "[name]") << xml;
    EXPECT_STREQ(ezxml_attr_plain(name, "Repeatable"), "true") << xml;
    const char* id = ezxml_attr_plain(name, "ParaId");
    ASSERT_NE(id, nullptr) << xml;
    EXPECT_EQ(strlen(id), 20u) << xml;
    EXPECT_STREQ(ezxml_attr_plain(city, "type"), "multi") << xml;
    EXPECT_EQ(ezxml_attr_plain(city, "Repeatable"), nullptr) << xml;
}

// Merged, the fields take their values as their styles say: the name in
// capitals.
TEST_F(DataJobTest, FieldsTakeTheirValuesAsTheirStylesSay) {
    writeTextFile("fields.pdf", FieldsPage());
    ASSERT_EQ(DataJob("fields.pdf",
                      "<Replace StartToken=\"[\" EndToken=\"]\"><Text Token=\"name\">ann</Text>"
                      "<Text Token=\"city\">Paris</Text></Replace>"),
              0)
        << text;
    const std::string out = pdfToText("out.pdf").out;
    EXPECT_NE(out.find("Dear ANN"), std::string::npos) << out;
    EXPECT_NE(out.find("Paris"), std::string::npos) << out;
    EXPECT_EQ(out.find("["), std::string::npos) << out;
}

// The rows of `pdfimages -list` as their columns (the two header lines left
// out).
std::vector<std::vector<std::string>> ImageRows(const std::string& path) {
    std::istringstream in(procRun({"pdfimages", "-list", path}).out);
    std::vector<std::vector<std::string>> rows;
    int line = 0;
    for (std::string l; std::getline(in, l);)
        if (line++ >= 2) rows.push_back(Words(l));
    return rows;
}

TEST_F(DataJobTest, NamedImageReplacedByAFileOrRemoved) {
    writeTextFile("letter.pdf", LinesPage({"Hello"}, true));
    makePng("new.png", 40, 30, 4, [](int x, int, int c) { return uint8_t(c == 0 ? x * 6 : 0); });
    // The job on the value; its pdfimages rows.
    auto merged = [&](const std::string& value) {
        std::filesystem::remove("out.pdf");
        EXPECT_EQ(DataJob("letter.pdf", "<ImageReplace>" + value + "</ImageReplace>"), 0) << text;
        ExpectLintClean();
        EXPECT_EQ(pdfToText("out.pdf").out, pdfToText("letter.pdf").out);
        return ImageRows("out.pdf");
    };
    // By its Name attribute and by an element named after it.
    for (const char* value : {"<Image Name=\"logo\">new.png</Image>", "<logo>new.png</logo>"}) {
        SCOPED_TRACE(value);
        const auto rows = merged(value);
        ASSERT_EQ(rows.size(), 1u) << procRun({"pdfimages", "-list", "out.pdf"}).out;
        ASSERT_GE(rows[0].size(), 14u);
        EXPECT_EQ(rows[0][3], "40");
        EXPECT_EQ(rows[0][4], "30");
        // The old box of 80 x 60 points: 40 x 30 pixels in it are 36 per inch.
        EXPECT_EQ(rows[0][12], "36");
        EXPECT_EQ(rows[0][13], "36");
    }

    // An empty path takes the image off the page, the text stays.
    for (const char* value : {"<logo></logo>", "<Image Name=\"LOGO\"/>"}) {
        SCOPED_TRACE(value);
        EXPECT_TRUE(merged(value).empty()) << procRun({"pdfimages", "-list", "out.pdf"}).out;
        EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    }
}

TEST_F(DataJobTest, RefusedReplaceElementsSaveNothing) {
    writeTextFile("letter.pdf", LinesPage(kLetter));
    struct Case {
        const char* name;
        const char* data;
        const char* message;
    } cases[] = {
        {"no EndToken", "<Replace StartToken=\"[\"/>", "EndToken unspecified for Replace"},
        {"no From", "<Replace><To>x</To></Replace>", "From field unspecified for Replace"},
        {"no To", "<Replace><From>x</From></Replace>", "To field unspecified for Replace"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("out.pdf");
        ExpectRefused(DataJob("letter.pdf", c.data), "12", c.message);
        EXPECT_FALSE(std::filesystem::exists("out.pdf"));
    }
}

TEST_F(DataJobTest, PageBlocksSavedAndReopened) {
    writeTextFile("one.pdf", LinesPage({"Dear [name],"}));
    std::vector<std::string> args{"qpdf", "--empty", "--pages"};
    for (int i = 0; i < 450; i++) args.push_back("one.pdf");
    args.insert(args.end(), {"--", "many.pdf"});
    ASSERT_EQ(procRun(args).status, 0);
    const int status =
        Job("<ZadevOdediz><Input><File>many.pdf</File></Input><Output><File>out.pdf</File></Output>"
            "<Data><Replace StartToken=\"[\" EndToken=\"]\"><Text Token=\"name\">Ann</Text>"
            "</Replace></Data></ZadevOdediz>");
    ASSERT_EQ(status, 0) << text;
    const std::string log = readTextFile("log.txt");
    EXPECT_EQ(Count(log, "Saving file '"), 3) << log;
    const std::string out = pdfToText("out.pdf").out;
    EXPECT_EQ(Count(out, "Ann"), 450);
    EXPECT_EQ(Count(out, "["), 0);
    EXPECT_EQ(PageCount("out.pdf"), 450);
}

// In the test process: galleys made fill-aligned before the merge run
// over, and the merge reports it with a Warning 1.
class DataMergeTest : public CmdTest {
protected:
    void TearDown() override {
        Release();
        CmdTest::TearDown();
    }
    // A page of the lines opened in the job's context, its page held with
    // its text lines made until the next call or the test's end: its engine
    // page, or none after a failure.
    DPPage* OpenEdited(const std::string& name, const std::vector<std::string>& lines) {
        Release();
        const std::string path = ::testing::TempDir() + name;
        writeTextFile(path, LinesPage(lines));
        if (tsOpenDocument(&ctx, path.c_str())) return nullptr;
        held_ = kvnDocGetPage(ctx.doc, 0);
        if (!held_ || kvnPageBeginEdit(held_, nullptr)) return nullptr;
        DPPage* engine = kvnPageGetEnginePage(held_);
        return engine && engine->galleys ? engine : nullptr;
    }
    void Release() {
        if (held_) kvnPageRelease(held_);
        held_ = nullptr;
    }
    KVNPage* held_ = nullptr;
};

TEST_F(DataMergeTest, FillAlignedGalleyOverflowIsReported) {
    // A corpus page, for its embedded font: the value uses only letters the
    // subset holds.
    Open("pdflatex-4-pages.pdf");
    KVNPage* page = kvnDocGetPage(ctx.doc, 0);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(kvnPageBeginEdit(page, nullptr), 0) << kvnErrorText();
    DPPage* engine = kvnPageGetEnginePage(page);
    int galleys = 0;
    for (DPVisObj* g = engine->galleys; g; g = dpGalleyOf(g)->nextGalley, galleys++)
        dpGalleySetVAlign(g, 'F');
    // Held through the merge, so its edited galleys are the ones searched.
    KVN_ON_EXIT { kvnPageRelease(page); };
    ASSERT_GT(galleys, 0);

    std::string words;
    for (int i = 0; i < 60; i++) words += "Hello ";
    EzxmlNode* data =
        Xml("<Data><Replace><From>Hello</From><To>" + words + "</To></Replace></Data>");
    EzxmlNode* result = ezxml_add_child(ctx.resultTree, "Data", 0);
    ASSERT_EQ(tsDataStep(&ctx, data, result, 0, 0), 0) << kvnErrorText();
    // The fit pass reports by how much: "Overset by" and the amount.
    int overset = 0;
    double amount = 0;
    for (EzxmlNode* c = result->child; c; c = c->ordered)
        for (EzxmlNode* d = ezxml_child_named(c, "Detail"); d; d = d->next)
            if (std::string(ezxml_attr_plain(d, "Code")) == "1" &&
                sscanf(d->txt, "Overset by %lf", &amount) == 1 && amount > 0)
                overset++;
    char* xml = ezxml_toxml_format(result);
    EXPECT_EQ(overset, 1) << xml;
    free(xml);
}

// The template's type of a key found in the text: "single" in a galley at
// least as wide as its first line's indent, "multi" in a narrower one;
// "single" whatever the galley for a key with the "s" mark.
TEST_F(DataMergeTest, TemplateTypeFollowsTheGalleyAndTheKey) {
    struct Case {
        const char* name;
        float indent;
        const char* plain;
    } cases[] = {
        {"no indent", 0, "single"},
        {"indent past the galley's width", 2000, "multi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPPage* engine = OpenEdited("keys.pdf", {"[plain] and [marked.s]"});
        ASSERT_NE(engine, nullptr) << kvnErrorText();
        for (DPVisObj* g = engine->galleys; g; g = dpGalleyOf(g)->nextGalley)
            ASSERT_EQ(dpTLSetParaReal(dpGalleyGetTLineN(g, 0), "StartIndent", c.indent), 0);

        EzxmlNode* data =
            Xml("<Data><File>keys.xml</File><Replace StartToken=\"[\" EndToken=\"]\"/></Data>");
        EzxmlNode* result = ezxml_add_child(ctx.resultTree, "Data", 0);
        ASSERT_EQ(tsDataStep(&ctx, data, result, 0, 0), 0) << kvnErrorText();
        std::map<std::string, std::string> types;
        EzxmlNode* replace = ezxml_child_named(ctx.templateData, "Replace");
        for (EzxmlNode* t = ezxml_child_named(replace, "Text"); t; t = t->next)
            types[ezxml_attr_plain(t, "Token")] = ezxml_attr_plain(t, "type");
        EXPECT_EQ(types,
                  (std::map<std::string, std::string>{{"plain", c.plain}, {"marked", "single"}}));
        // The next case builds its own template.
        ezxml_release(ctx.templateTree);
        ctx.templateTree = ctx.templateData = ctx.templateReplace = nullptr;
        ctx.templateImageReplace = ctx.templateObjectReplace = nullptr;
    }
}

// The marks of a line: 'x' for a char, '|' for a paragraph break.
std::string Marks(DPTLine* line) {
    std::string marks;
    for (int32_t i = 0; i < line->count; i++) marks += dpTLCharIsParaBreak(line, i) ? '|' : 'x';
    return marks;
}

// A value put in with its markup where its line then ends in two
// paragraph breaks (its own and the token's): the last goes, and the
// selection that ended on it ends on the one before.
TEST_F(DataMergeTest, MarkedUpValueLeavesOneParagraphBreak) {
    DPPage* engine = OpenEdited("para.pdf", {"Dear Ann", "after"});
    ASSERT_NE(engine, nullptr) << kvnErrorText();
    DPTLine* line = dpGalleyGetTLineN(engine->galleys, 0);
    ASSERT_EQ(Marks(line), "xxxxxxxx|");
    // A second break after the first, as a value ending its paragraph leaves.
    KVNOwned<DPTLSelection, free> brk(dpTLCreateSelection(line, line->chars[8], line->chars[8]));
    ASSERT_NE(brk, nullptr);
    KVNOwned<DPTLCharArray, free> copy(dpTLCopy(brk.get()));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(dpTLInsertCharArray(line, 9, copy.get()), 0);
    ASSERT_EQ(Marks(line), "xxxxxxxx||");

    KVNOwned<DPTLSelection, free> sel(dpTLCreateSelection(line, line->chars[5], line->chars[9]));
    ASSERT_NE(sel, nullptr);
    ctx.xhtmlBuffer = kvnBufferCreateX();
    ASSERT_EQ(tsApplyXhtmlValue(sel.get(), &ctx), 0) << kvnErrorText();
    EXPECT_EQ(ctx.xhtmlBuffer, nullptr);
    EXPECT_EQ(Marks(line), "xxxxxxxx|");
    DPTLine* endLine = nullptr;
    int32_t endIndex = 0;
    DPTLine* startLine = nullptr;
    int32_t startIndex = 0;
    ASSERT_EQ(dpTLSelectFindEnds(sel.get(), &startLine, &startIndex, &endLine, &endIndex), 1);
    EXPECT_EQ(endLine, line);
    EXPECT_EQ(endIndex, 8);
}

}  // namespace
