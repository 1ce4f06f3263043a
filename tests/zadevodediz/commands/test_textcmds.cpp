// Text box commands and the text export, run through the dispatcher in the
// test process on corpus files and on pages made here, checked against
// pdftotext and xmllint.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptline.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/zadevodediz/cmdtest.h"
#include "zadevodediz/tsjob.h"

namespace {

namespace fs = std::filesystem;

// A one-page document showing the given lines of Helvetica 24, one a line
// 30 points apart from the top.
std::string textPage(const std::vector<std::string>& lines) {
    // Starts from the ready-made one-page document and replaces its page object, then adds the
    // content stream and the font that the page refers to as objects 4 and 5.
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R"
        " /Resources << /Font << /F1 5 0 R >> >> >>";
    // The first baseline lies at y 340 and T* goes down by the leading of 30, so the second line
    // is at 310. The texts are put into PDF strings unescaped; unbalanced parentheses or a
    // backslash in them would spoil the content.
    std::string content = "BT /F1 24 Tf 40 340 Td 30 TL\n";
    for (const std::string& l : lines) content += "(" + l + ") Tj T*\n";
    content += "ET\n";
    b.objects[4] = PdfBuild::stream("", content);
    b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    return b.classic();
}

// The helpers work on the one ctx of the fixture: a command acts on the document opened last, and
// its answer is read from the result elements.
class TextCmdTest : public CmdTest {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = (fs::current_path() / name).string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the path is handed out. Binary mode keeps the bytes, on which PDF offsets depend.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    void OpenPath(const std::string& path) {
        ASSERT_EQ(tsOpenDocument(&ctx, path.c_str()), 0) << kvnErrorText();
    }
    // The Command element of one command run; null when it failed.
    EzxmlNode* One(const std::string& command) {
        std::vector<EzxmlNode*> els;
        int rc = Run(command, &els);
        // Demands exactly one element, so a command that succeeds but writes none or several also
        // comes back as null.
        if (rc != 0 || els.size() != 1) return nullptr;
        return els[0];
    }
    // Page numbers count from 1 here, while dpDocGetPage counts from 0: Export(2) and
    // dpDocGetPage(..., 1) mean the same page. Passing options replaces the default, so LineByLine
    // is then no longer asked for.
    EzxmlNode* Export(int page, const std::string& options = "LineByLine=\"true\"") {
        return One("<Command Name=\"Export Text\" " + options + "><StartPage>" +
                   std::to_string(page) + "</StartPage><EndPage>" + std::to_string(page) +
                   "</EndPage></Command>");
    }
    // The result tree as text passes xmllint.
    void ExpectWellFormed() {
        char* text = ezxml_toxml_formatEx(ctx.resultTree, "Line");
        ASSERT_NE(text, nullptr);
        const std::string path = Write("result.xml", text);
        // The text is allocated for the caller; it is released as soon as it has been written to
        // the file.
        free(text);
        ProcResult lint = procRun({"xmllint", "--noout", path});
        EXPECT_EQ(lint.status, 0) << lint.err;
    }
    // Writes the document as it stands in memory, with the changes commands made to it. The path
    // is returned even if writing failed, and the caller's next check then fails too.
    std::string Save(const std::string& name) {
        const std::string out = (fs::current_path() / name).string();
        EXPECT_EQ(dpDocSerialise(out.c_str(), kvnDocGetEngineDoc(ctx.doc), 0, 0, 0, 0, nullptr, 0),
                  0)
            << kvnErrorText();
        return out;
    }
};

// Null for a missing element as well as for a missing attribute, so a chain of lookups needs no
// check in between.
const char* Attr(EzxmlNode* e, const char* name) { return e ? ezxml_attr_plain(e, name) : nullptr; }

std::vector<EzxmlNode*> Children(EzxmlNode* e, const char* name) {
    std::vector<EzxmlNode*> out;
    // In ezxml, next links siblings of the same name, so no name test is needed in the loop. A
    // null element gives an empty list.
    for (EzxmlNode* c = e ? ezxml_child_named(e, name) : nullptr; c; c = c->next) out.push_back(c);
    return out;
}

// The `c` texts of a TextBox, line by line.
std::string BoxText(EzxmlNode* box) {
    std::string text;
    for (EzxmlNode* line : Children(box, "Line"))
        for (EzxmlNode* f : Children(line, "f"))
            for (EzxmlNode* c : Children(f, "c")) text += c->txt;
    return text;
}

// A Field element over line 0, characters first..last of the text box.
std::string Field(int id, const std::string& oid, int first, int last,
                  const std::string& skip = "") {
    // Both character positions are inclusive: 0 and 4 cover the five letters of "Hello". The
    // argument skip names one child to leave out, which is how the tests build incomplete fields.
    std::string f = "<Field id=\"" + std::to_string(id) + "\">";
    const std::pair<const char*, const char*> children[] = {
        {"Col", "#FF0000"},  {"EditType", "Text"}, {"CalloutName", "Name"},
        {"Control", "None"}, {"Align", "Left"},    {"ReflowMode", "Reflow"}};
    for (const auto& [name, text] : children)
        if (skip != name) f += std::string("<") + name + ">" + text + "</" + name + ">";
    f += "<Span><Start><OID>" + oid + "</OID><Line>0</Line><Char>" + std::to_string(first) +
         "</Char></Start><End><OID>" + oid + "</OID><Line>0</Line><Char>" + std::to_string(last) +
         "</Char></End></Span></Field>";
    return f;
}

// Has no RemoveExisting attribute, unlike the command in FieldRunsOfALine, where each case must
// start without the fields of the one before.
std::string AddFields(const std::string& fields) {
    return "<Command Name=\"Add Fields\">" + fields + "</Command>";
}

// ---------------------------------------------------------------------------
// Export Text

// Page 1 of a three-column page: the crop box, one TextBox per galley with
// its OID, GID and bounds, and characters that are pdftotext's.
TEST_F(TextCmdTest, ExportTextLinesMatchPdftotext) {
    Open("multicolumn.pdf");
    EzxmlNode* cmd = Export(1);
    ASSERT_NE(cmd, nullptr) << kvnErrorText();
    EXPECT_STREQ(ChildText(cmd, "Status"), "OK");
    EzxmlNode* page = ezxml_child_named(cmd, "Page");
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(Attr(page, "PageNum"), "1");
    const std::string info = pdfInfo(Corpus("multicolumn.pdf"), {"-box", "-f", "1", "-l", "1"}).out;
    const size_t crop = info.find("CropBox:");
    ASSERT_NE(crop, std::string::npos);
    float x0, y0, x1, y1;
    // The 8 skips the label "CropBox:" itself. The numbers follow in the order left, bottom,
    // right, top.
    ASSERT_EQ(sscanf(info.c_str() + crop + 8, "%f %f %f %f", &x0, &y0, &x1, &y1), 4);
    EXPECT_NEAR(atof(Attr(page, "Left")), x0, 0.01);
    EXPECT_NEAR(atof(Attr(page, "Bottom")), y0, 0.01);
    EXPECT_NEAR(atof(Attr(page, "Right")), x1, 0.01);
    EXPECT_NEAR(atof(Attr(page, "Top")), y1, 0.01);
    std::vector<EzxmlNode*> boxes = Children(page, "TextBox");
    // With fewer than two boxes the columns would not have been told apart, and the checks below
    // would say little.
    ASSERT_GE(boxes.size(), 2u);
    std::map<std::string, int> ours;
    for (EzxmlNode* box : boxes) {
        ASSERT_NE(Attr(box, "OID"), nullptr);
        ASSERT_NE(Attr(box, "GID"), nullptr);
        EXPECT_GT(atoi(Attr(box, "GID")), 0);
        EXPECT_LT(atof(Attr(box, "Left")), atof(Attr(box, "Right")));
        EXPECT_GT(atof(Attr(box, "Top")), atof(Attr(box, "Bottom")));
        for (EzxmlNode* line : Children(box, "Line"))
            for (EzxmlNode* f : Children(line, "f"))
                for (EzxmlNode* c : Children(f, "c")) {
                    ASSERT_NE(Attr(c, "w"), nullptr);
                    // Spaces are not counted, because white space is dropped from pdftotext's side
                    // as well; the two programs need not agree on where they put it.
                    if (strcmp(c->txt, " ") != 0) ours[c->txt]++;
                }
    }
    // pdftotext's characters, white space aside, as UTF-8 sequences.
    const std::string raw =
        pdfToText(Corpus("multicolumn.pdf"), {"-raw", "-f", "1", "-l", "1"}).out;
    std::map<std::string, int> theirs;
    for (size_t i = 0; i < raw.size();) {
        const unsigned char b = static_cast<unsigned char>(raw[i]);
        // The first byte of a UTF-8 sequence tells its length. For an e with acute accent, C3 A9,
        // the lead byte C3 is below E0, so two bytes are taken as one character.
        const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        const std::string ch = raw.substr(i, n);
        i += n;
        if (ch.size() == 1 && (isspace(b) || b == '\f')) continue;
        theirs[ch]++;
    }
    int shared = 0, ourTotal = 0, theirTotal = 0;
    for (const auto& [ch, n] : ours) {
        ourTotal += n;
        // Counts what both sides have in common, whatever the order: ten e in the export against
        // eight in pdftotext add eight.
        if (auto t = theirs.find(ch); t != theirs.end()) shared += std::min(n, t->second);
    }
    for (const auto& entry : theirs) theirTotal += entry.second;
    // Keeps an almost empty text from passing, and the divisor below from being zero.
    ASSERT_GT(theirTotal, 100);
    // Dividing by the larger total makes surplus characters count against the export as much as
    // lost ones. With 1000 characters on the larger side, 980 shared ones pass and 979 fail.
    EXPECT_GE(double(shared) / std::max(ourTotal, theirTotal), 0.98)
        << shared << " of " << ourTotal << " / " << theirTotal;
    ExpectWellFormed();
}

// "Hi": one line, its two characters with numeric advances.
TEST_F(TextCmdTest, ExportTextOfAShortLine) {
    OpenPath(Write("hi.pdf", textPage({"Hi"})));
    EzxmlNode* cmd = Export(1);
    ASSERT_NE(cmd, nullptr) << kvnErrorText();
    std::vector<EzxmlNode*> boxes = Children(ezxml_child_named(cmd, "Page"), "TextBox");
    ASSERT_EQ(boxes.size(), 1u);
    std::vector<EzxmlNode*> lines = Children(boxes[0], "Line");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NEAR(atof(Attr(lines[0], "FontSize")), 24.0, 0.01);
    std::vector<EzxmlNode*> runs = Children(lines[0], "f");
    ASSERT_EQ(runs.size(), 1u);
    // No field has been added to this document, so the run must carry no id.
    EXPECT_EQ(Attr(runs[0], "id"), nullptr);
    std::vector<EzxmlNode*> chars = Children(runs[0], "c");
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_STREQ(chars[0]->txt, "H");
    EXPECT_STREQ(chars[1]->txt, "i");
    for (EzxmlNode* c : chars) {
        char* end = nullptr;
        const char* w = Attr(c, "w");
        ASSERT_NE(w, nullptr);
        strtod(w, &end);
        // The number has to reach to the end of the attribute; a unit or other text behind it
        // would leave end on that character.
        EXPECT_EQ(*end, 0) << w;
    }
    // H is 0.722 em of Helvetica wide: i starts about that far on.
    EXPECT_NEAR(atof(Attr(chars[1], "w")), 0.722 * 24, 1.0);
    ExpectWellFormed();
}

// Character runs by field: fields 3, 3, 5 and none give three `f`.
TEST_F(TextCmdTest, FieldRunsOfALine) {
    OpenPath(Write("abcd.pdf", textPage({"abcd"})));
    EzxmlNode* before = Export(1);
    ASSERT_NE(before, nullptr) << kvnErrorText();
    // Copied into a string, as it goes into the commands of all the cases below.
    const std::string oid =
        Attr(ezxml_child_named(ezxml_child_named(before, "Page"), "TextBox"), "OID");
    // An empty id in the expected runs stands for an f without the attribute. Neighbouring
    // characters of the same field share one f, so "abcd" with field 5 over positions 1 to 2 gives
    // "a", "bc" and "d".
    const struct {
        const char* name;
        std::string fields;
        std::vector<std::pair<std::string, std::string>> runs;  // id, text
    } cases[] = {
        {"none", "", {{"", "abcd"}}},
        {"3 3 5 none",
         Field(3, oid, 0, 1) + Field(5, oid, 2, 2),
         {{"3", "ab"}, {"5", "c"}, {"", "d"}}},
        {"none 5 5 none", Field(5, oid, 1, 2), {{"", "a"}, {"5", "bc"}, {"", "d"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case works on the same document. RemoveExisting clears the fields of the previous
        // case; without it field 3 would still show up in the last one.
        ASSERT_NE(
            One("<Command Name=\"Add Fields\" RemoveExisting=\"\">" + c.fields + "</Command>"),
            nullptr)
            << kvnErrorText();
        EzxmlNode* cmd = Export(1);
        ASSERT_NE(cmd, nullptr) << kvnErrorText();
        EzxmlNode* line =
            ezxml_child_named(ezxml_child_named(ezxml_child_named(cmd, "Page"), "TextBox"), "Line");
        // Rebuilds id and text of each f in document order, so the comparison catches a wrong
        // split as well as a wrong field.
        std::vector<std::pair<std::string, std::string>> runs;
        for (EzxmlNode* f : Children(line, "f")) {
            std::string text;
            for (EzxmlNode* ch : Children(f, "c")) text += ch->txt;
            runs.emplace_back(Attr(f, "id") ? Attr(f, "id") : "", text);
        }
        EXPECT_EQ(runs, c.runs);
    }
}

// ---------------------------------------------------------------------------
// Add Fields

// Field 7 over "Hello" of the first text box: the export shows it, also
// after a save and a new open; a later Field without ReflowMode fails and
// the earlier field stays.
TEST_F(TextCmdTest, AddFieldsOverAWord) {
    Open("pdflatex-4-pages.pdf");
    EzxmlNode* before = Export(1);
    ASSERT_NE(before, nullptr) << kvnErrorText();
    // The text box of the page's first text (the page number's box is
    // listed first).
    EzxmlNode* box = nullptr;
    // rfind with position 0 can match at the start only, which makes it a prefix test. The check
    // of box keeps the first match.
    for (EzxmlNode* b : Children(ezxml_child_named(before, "Page"), "TextBox"))
        if (!box && BoxText(b).rfind("Hello", 0) == 0) box = b;
    ASSERT_NE(box, nullptr);
    const std::string oid = Attr(box, "OID");
    std::vector<EzxmlNode*> els;
    // Both fields go in with one command. The command reports the failure of the second, yet the
    // first has already been made, so a failing command is not undone as a whole.
    EXPECT_EQ(Run(AddFields(Field(7, oid, 0, 4) + Field(8, oid, 6, 7, "ReflowMode")), &els),
              KVN_ERR_READ_FAILED);
    EXPECT_TRUE(MessageIs("Unable to read xml, <ReflowMode> tag missing for <Field>"))
        << kvnErrorText();
    // Joins the text of all runs on the page with the given id; the result is empty if the field
    // does not exist.
    auto fieldText = [&](EzxmlNode* cmd, const char* id) {
        std::string text;
        for (EzxmlNode* b : Children(ezxml_child_named(cmd, "Page"), "TextBox"))
            for (EzxmlNode* line : Children(b, "Line"))
                for (EzxmlNode* f : Children(line, "f"))
                    if (Attr(f, "id") && strcmp(Attr(f, "id"), id) == 0)
                        for (EzxmlNode* c : Children(f, "c")) text += c->txt;
        return text;
    };
    EzxmlNode* after = Export(1);
    ASSERT_NE(after, nullptr) << kvnErrorText();
    EXPECT_EQ(fieldText(after, "7"), "Hello");
    EXPECT_EQ(fieldText(after, "8"), "");
    const std::string saved = Save("fields.pdf");
    EXPECT_EQ(qpdfCheck(saved).status, 0);
    // The edited document is dropped before the saved file is opened, so the export that follows
    // can find field 7 only if it was written to the file. The pointer is cleared so that ctx does
    // not keep a freed document.
    kvnDocFree(ctx.doc);
    ctx.doc = nullptr;
    OpenPath(saved);
    EzxmlNode* reopened = Export(1);
    ASSERT_NE(reopened, nullptr) << kvnErrorText();
    EXPECT_EQ(fieldText(reopened, "7"), "Hello");
    ExpectWellFormed();
}

// Bad Field elements: each a code and message, nothing made by it.
TEST_F(TextCmdTest, AddFieldsBadInput) {
    OpenPath(Write("hello.pdf", textPage({"Hello"})));
    EzxmlNode* before = Export(1);
    ASSERT_NE(before, nullptr) << kvnErrorText();
    const std::string oid =
        Attr(ezxml_child_named(ezxml_child_named(before, "Page"), "TextBox"), "OID");
    // The broken fields are cut out of a complete one, so each lacks a single part and the message
    // can be traced to it. Here everything from the Span on goes, and the closing tag is put back.
    std::string noSpan = Field(4, oid, 0, 1);
    noSpan = noSpan.substr(0, noSpan.find("<Span>")) + "</Field>";
    std::string noStart = Field(4, oid, 0, 1);
    // Erases the element from its opening tag to the end of its closing tag, whose length is the 8
    // that is added.
    noStart.replace(noStart.find("<Start>"), noStart.find("</Start>") + 8 - noStart.find("<Start>"),
                    "");
    std::string noChar = Field(4, oid, 0, 1);
    noChar.replace(noChar.rfind("<Char>"), 13, "");
    // The part of an OID before the dash stands for the page, counted from 0 with A: "Z-B" means
    // page 25, which this one-page document does not have. "A-zzz" names the existing page and an
    // object that is not on it.
    const struct {
        const char* name;
        std::string fields;
        int code;
        const char* message;
    } cases[] = {
        {"no id", "<Field><Col>black</Col></Field>", 11,
         "Unable to read xml, \"id\" attribute missing for <Field>"},
        {"no Col", Field(4, oid, 0, 1, "Col"), 11,
         "Unable to read xml, <Col> tag missing for <Field>"},
        {"no Align", Field(4, oid, 0, 1, "Align"), 11,
         "Unable to read xml, <Align> tag missing for <Field>"},
        {"no Span", noSpan, 11, "Unable to read xml, <Span> tag missing for <Field>"},
        {"no Start", noStart, 11, "Unable to read xml, <Start> tag missing for <Span>"},
        {"no End Char", noChar, 11, "Unable to read xml, <Char> tag missing for <End>"},
        {"page beyond", Field(4, "Z-B", 0, 1), 3, "Page number 25 encoded in OID"},
        {"no such object", Field(4, "A-zzz", 0, 1), 3, "Unable to locate vis object OID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EzxmlNode*> els;
        EXPECT_EQ(Run(AddFields(c.fields), &els), c.code);
        EXPECT_TRUE(MessageIs(c.message)) << kvnErrorText();
        // Exports after every refusal. Since Add Fields is sent without RemoveExisting, a field
        // made by a failed case would remain and show up here as an id.
        EzxmlNode* cmd = Export(1);
        ASSERT_NE(cmd, nullptr);
        EzxmlNode* line =
            ezxml_child_named(ezxml_child_named(ezxml_child_named(cmd, "Page"), "TextBox"), "Line");
        for (EzxmlNode* f : Children(line, "f")) EXPECT_EQ(Attr(f, "id"), nullptr);
    }
}

// ---------------------------------------------------------------------------
// Set Object BBox, Link Galleys, Set Para Attribs, Export Text Align

// The first TextBox of page 1's export.
EzxmlNode* FirstBox(EzxmlNode* cmd) {
    // First in the order of the export, which need not be the first text on the page: in
    // AddFieldsOverAWord the page number's box comes before it.
    return ezxml_child_named(ezxml_child_named(cmd, "Page"), "TextBox");
}

// A text box moved to a new rectangle: the next export reports the
// rectangle, and after a save pdftotext finds its words inside it.
TEST_F(TextCmdTest, SetObjectBBoxMovesTheTextBox) {
    OpenPath(Write("move.pdf", textPage({"Hello world", "again"})));
    EzxmlNode* before = Export(1);
    ASSERT_NE(before, nullptr) << kvnErrorText();
    const std::string oid = Attr(FirstBox(before), "OID");
    // The rectangle is in page coordinates with y going up, so Top is the larger number.
    EzxmlNode* cmd = One("<Command Name=\"Set Object BBox\" OID=\"" + oid +
                         "\"><BBox><Left>150</Left><Top>200</Top><Right>390</Right>"
                         "<Bottom>100</Bottom></BBox></Command>");
    ASSERT_NE(cmd, nullptr) << kvnErrorText();
    EXPECT_STREQ(ChildText(cmd, "Status"), "OK");
    // The box is looked up in a fresh export, as the one taken before still describes the old
    // place.
    EzxmlNode* box = FirstBox(Export(1));
    ASSERT_NE(box, nullptr);
    EXPECT_NEAR(atof(Attr(box, "Left")), 150, 0.5);
    EXPECT_NEAR(atof(Attr(box, "Top")), 200, 0.5);
    EXPECT_NEAR(atof(Attr(box, "Right")), 390, 0.5);
    EXPECT_NEAR(atof(Attr(box, "Bottom")), 100, 0.5);
    const std::string saved = Save("moved.pdf");
    const std::string words = pdfToText(saved, {"-bbox"}).out;
    // Starts each search one character behind the last match, or the same word would be found
    // again without end.
    int found = 0;
    for (size_t at = words.find("<word "); at != std::string::npos;
         at = words.find("<word ", at + 1)) {
        auto value = [&](const char* key) {
            // The search for the key begins at the current word, so it finds that word's own
            // attribute; atof then stops at the closing quote.
            return atof(words.c_str() + words.find(key, at) + strlen(key));
        };
        // pdftotext measures y down from the top of the 400-point page.
        EXPECT_GE(value("xMin=\""), 150 - 0.5);
        EXPECT_LE(value("xMax=\""), 390 + 0.5);
        // A yMax of 300 from the top is 400 - 300 = 100 from the bottom, which is the lower edge
        // of the new rectangle.
        EXPECT_GE(400 - value("yMax=\""), 100 - 0.5);
        EXPECT_LE(400 - value("yMin=\""), 200 + 0.5);
        found++;
    }
    // Hello, world and again. Without the count an empty word list would pass, as the loop would
    // check nothing.
    EXPECT_EQ(found, 3);
}

// Refusals of the text box commands, and an image's OID that changes
// nothing.
TEST_F(TextCmdTest, TextBoxCommandsRefuseBadElements) {
    Open("pdflatex-image.pdf");
    EzxmlNode* exported = Export(1);
    ASSERT_NE(exported, nullptr) << kvnErrorText();
    // Page index 0 is the page that Export(1) wrote out.
    DPPage* page = dpDocGetPage(kvnDocGetEngineDoc(ctx.doc), 0);
    ASSERT_NE(page, nullptr);
    std::string image;
    // Stops at the first image, because the condition fails once its OID has been stored.
    for (DPVisObj* o = dpPageGetVisListHead(page); o && image.empty(); o = o->next)
        if (dpVisObjIsImage(o)) {
            char oid[DP_OID_STR_SIZE];
            dpVisObjGetOidStr(oid, page, o);
            image = oid;
        }
    // The string holds its own copy of the OID, so the page can be released before the commands
    // run.
    dpPageFree(page);
    ASSERT_FALSE(image.empty());
    const std::string rect =
        "<BBox><Left>1</Left><Top>9</Top><Right>9</Right><Bottom>1</Bottom></BBox>";
    const std::string box = Attr(FirstBox(exported), "OID");
    // For an image both commands answer with code 0 and change nothing; the other rows are
    // refusals. "F-B" means page index 5, and the message counts it from 1 as page 6. The
    // rectangle used is valid, so it cannot be the reason for a refusal.
    const struct {
        const char* name;
        std::string command;
        int code;
        const char* message;
    } cases[] = {
        {"bbox of an image",
         "<Command Name=\"Set Object BBox\" OID=\"" + image + "\">" + rect + "</Command>", 0, ""},
        {"para of an image",
         "<Command Name=\"Set Para Attribs\" OID=\"" + image +
             "\"><LineIndex>0</LineIndex></Command>",
         0, ""},
        {"bbox OID zz", "<Command Name=\"Set Object BBox\" OID=\"zz\">" + rect + "</Command>", 11,
         "Unable to read xml file, invalid value for \"OID>\" in <Set BBox>"},
        {"bbox no OID", "<Command Name=\"Set Object BBox\">" + rect + "</Command>", 11,
         "Unable to read xml file, \"OID>\" attribute missing for <Set BBox>"},
        {"bbox no BBox", "<Command Name=\"Set Object BBox\" OID=\"" + box + "\"/>", 11,
         "Unable to read xml file, <BBox> missing for <Set BBox>"},
        {"bbox without Bottom",
         "<Command Name=\"Set Object BBox\" OID=\"" + box +
             "\"><BBox><Left>1</Left><Top>9</Top><Right>9</Right></BBox></Command>",
         11, ""},
        {"bbox page beyond", "<Command Name=\"Set Object BBox\" OID=\"F-B\">" + rect + "</Command>",
         19, "Page 6 out of range"},
        {"bbox no such object",
         "<Command Name=\"Set Object BBox\" OID=\"A-zzz\">" + rect + "</Command>", 3,
         "Unable to locate vis object OID"},
        {"para no LineIndex", "<Command Name=\"Set Para Attribs\" OID=\"" + box + "\"/>", 11,
         "Unable to read xml file, \"LineIndex>\" tag missing for <Set Para Attribs>"},
        {"para OID zz",
         "<Command Name=\"Set Para Attribs\" OID=\"zz\"><LineIndex>0</LineIndex></Command>", 11,
         "Unable to read xml file, invalid value for \"OID>\" in <Set Para Attribs>"},
        {"links without gids", "<Command Name=\"Link Galleys\"><Links/></Command>", 10,
         "gids missing from Link Galleys->Links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EzxmlNode*> els;
        EXPECT_EQ(Run(c.command, &els), c.code) << kvnErrorText();
        EXPECT_TRUE(MessageIs(c.message)) << kvnErrorText();
        // A refused command still leaves one Command element in the result; its Status is looked
        // at for the accepted ones only.
        ASSERT_EQ(els.size(), 1u);
        if (c.code == 0) {
            EXPECT_STREQ(ChildText(els[0], "Status"), "OK");
        }
    }
}

// The right column's galley then the left one's become one story.
TEST_F(TextCmdTest, LinkGalleysChainsTheColumns) {
    Open("multicolumn.pdf");
    EzxmlNode* cmd = Export(2);
    ASSERT_NE(cmd, nullptr) << kvnErrorText();
    // The widest-apart galleys of the page are its outer columns.
    EzxmlNode *left = nullptr, *right = nullptr;
    for (EzxmlNode* b : Children(ezxml_child_named(cmd, "Page"), "TextBox")) {
        // Boxes with fewer than three lines are passed over, so that a short piece of text at the
        // edge is not taken for a column.
        if (Children(b, "Line").size() < 3) continue;
        // The leftmost and the rightmost box are found by their left edges alone; of two equal
        // ones the first is kept.
        if (!left || atof(Attr(b, "Left")) < atof(Attr(left, "Left"))) left = b;
        if (!right || atof(Attr(b, "Left")) > atof(Attr(right, "Left"))) right = b;
    }
    ASSERT_TRUE(left && right && left != right);
    const int leftId = atoi(Attr(left, "GID")), rightId = atoi(Attr(right, "GID"));
    // The unknown id runs first, while nothing is linked: with 99999 at the head of the list the
    // valid id behind it is not linked either. The second case goes against the reading order,
    // which shows that the order of the ids decides.
    const struct {
        const char* name;
        std::string gids;
        const char* info;
    } cases[] = {
        {"unknown first id", "99999 " + std::to_string(leftId), "Linked 0 galleys into 0 stories"},
        {"right then left", std::to_string(rightId) + " " + std::to_string(leftId),
         "Linked 2 galleys into 1 stories"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EzxmlNode* linked =
            One("<Command Name=\"Link Galleys\"><Links gids=\"" + c.gids + "\"/></Command>");
        ASSERT_NE(linked, nullptr) << kvnErrorText();
        EXPECT_STREQ(ChildText(linked, "Info"), c.info);
    }
    // The same page as Export(2), as the index counts from 0.
    DPPage* page = dpDocGetPage(kvnDocGetEngineDoc(ctx.doc), 1);
    ASSERT_NE(page, nullptr);
    DPVisObj* r = dpPageFindGalleyById(page, rightId);
    DPVisObj* l = dpPageFindGalleyById(page, leftId);
    ASSERT_TRUE(r && l);
    // Follows the chain itself and not just the reported count: the line after the last one of the
    // right galley has to belong to the left galley.
    EXPECT_EQ(dpTLGetGalley(dpTLGetNext(dpGalleyGetEndTLine(r))), l);
    dpPageFree(page);
}

// Leading with LeadingMode: "Auto" scales it by 1.2, any other text not;
// a line index past the text box's lines is refused.
TEST_F(TextCmdTest, SetParaAttribsLeading) {
    OpenPath(Write("lead.pdf", textPage({"Hello", "World"})));
    const std::string oid = Attr(FirstBox(Export(1)), "OID");
    // "Auto" turns a leading of 10 into 12. The lowercase "auto" leaves it at 10, so the
    // comparison is case-sensitive.
    const struct {
        const char* mode;
        double leading;
    } cases[] = {{"Auto", 12}, {"auto", 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_NE(One("<Command Name=\"Set Para Attribs\" OID=\"" + oid +
                      "\"><LineIndex>0</LineIndex><Leading>10</Leading><LeadingMode>" + c.mode +
                      "</LeadingMode><SpaceAfter>4</SpaceAfter></Command>"),
                  nullptr)
            << kvnErrorText();
        // Para elements are asked for with their own option, which takes the place of LineByLine
        // in this export.
        EzxmlNode* para = ezxml_child_named(FirstBox(Export(1, "ParaAttributes=\"true\"")), "Para");
        ASSERT_NE(para, nullptr);
        EXPECT_STREQ(Attr(para, "StartLine"), "0");
        ASSERT_NE(ChildText(para, "Leading"), nullptr);
        EXPECT_NEAR(atof(ChildText(para, "Leading")), c.leading, 0.001);
        EXPECT_EQ(ChildText(para, "LeadingMode"), "/" + std::string(c.mode));  // a name
        EXPECT_NEAR(atof(ChildText(para, "SpaceAfter")), 4, 0.001);
    }
    const size_t lines = Children(FirstBox(Export(1)), "Line").size();
    // With no lines the number below would be 0, the index the loop above has just used, and the
    // case would lose its meaning.
    ASSERT_GT(lines, 0u);
    std::vector<EzxmlNode*> els;
    // Line indexes start at 0, so the number of lines is the first one out of range: with two
    // lines, 0 and 1 exist and 2 is refused.
    EXPECT_EQ(Run("<Command Name=\"Set Para Attribs\" OID=\"" + oid + "\"><LineIndex>" +
                      std::to_string(lines) + "</LineIndex><Leading>10</Leading></Command>",
                  &els),
              KVN_ERR_NO_SUCH_OBJECT);
    EXPECT_TRUE(MessageIs(
        ("Unable to locate paragraph: \"" + std::to_string(lines) + "\" in <Set Text Align>")
            .c_str()))
        << kvnErrorText();
}

// Export Text Align: Valign T writes only Valign and Fitting; Valign F
// with the fill limits on writes them; Export Text's TextAlignment the
// same without OID.
TEST_F(TextCmdTest, ExportTextAlignOfTopAndFillGalleys) {
    OpenPath(Write("align.pdf", textPage({"Hello"})));
    ASSERT_NE(Export(1), nullptr) << kvnErrorText();
    // The children are those expected inside TextAlign; for T there are none, although the same
    // autofit settings are stored in both cases.
    const struct {
        const char* name;
        int valign;
        std::vector<std::string> children;
    } cases[] = {
        {"top", 'T', {}},
        {"fill",
         'F',
         {"WordSpace", "LetterSpace", "LeadingScale", "OnlyFitIfOverSet", "IfSpaceAlign"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DPPage* page = dpDocGetPage(kvnDocGetEngineDoc(ctx.doc), 0);
        ASSERT_NE(page, nullptr);
        DPVisObj* galley = page->galleys;
        dpGalleySetVAlign(galley, c.valign);
        DPAutofitParams params{};
        // Begins with the galley's present settings, so the members not assigned below keep their
        // values when the whole set is written back.
        dpTLAutofitGetGalleyParams(&params, galley);
        params.doWordSpace = params.doCharSpace = params.doLeading = 1;
        params.doParaSpace = params.doFontSize = 0;
        params.doShrink = 1;
        dpGalleySetAutofit(galley, &params);
        // Set once more after the autofit settings, so that the last call before the export
        // decides which Valign it finds.
        dpGalleySetVAlign(galley, c.valign);
        DPAutofitParams stored{};
        // Reads the settings back, because the export shows what the galley has kept, which need
        // not be what was asked for. The expected Shrink and Stretch are taken from this copy,
        // which stays valid after the page is released.
        dpTLAutofitGetGalleyParams(&stored, galley);
        dpPageFree(page);
        EzxmlNode* cmd = One("<Command Name=\"Export Text Align\"/>");
        ASSERT_NE(cmd, nullptr) << kvnErrorText();
        EzxmlNode* pageElement = ezxml_child_named(cmd, "Page");
        EzxmlNode* align = ezxml_child_named(pageElement, "TextAlign");
        ASSERT_NE(align, nullptr);
        EXPECT_NE(Attr(align, "OID"), nullptr);
        EXPECT_EQ(Attr(align, "Valign"), std::string(1, char(c.valign)));
        std::vector<std::string> names;
        // In ezxml, ordered links all siblings in document order, whatever their names, where next
        // would give those of one name. The comparison therefore also fails on an extra child or a
        // changed order.
        for (EzxmlNode* e = align->child; e; e = e->ordered) names.push_back(e->name);
        EXPECT_EQ(names, c.children);
        EzxmlNode* fitting = ezxml_child_named(pageElement, "Fitting");
        EXPECT_STREQ(ChildText(fitting, "Shrink"), stored.doShrink ? "true" : "false");
        EXPECT_STREQ(ChildText(fitting, "Stretch"), stored.doStretch ? "true" : "false");
        // Inside Export Text the element sits in a TextBox that already carries the OID, so it has
        // none of its own.
        EzxmlNode* inExport =
            ezxml_child_named(FirstBox(Export(1, "TextAlignment=\"true\"")), "TextAlign");
        ASSERT_NE(inExport, nullptr);
        EXPECT_EQ(Attr(inExport, "OID"), nullptr);
    }
    ExpectWellFormed();
}

}  // namespace
