// Translation export on test-made pages: the exact file of a small page
// with the shipped template, the template macros, the segment cutter, the
// tag stack's nesting, the paragraph edge cases (soft hyphens, ligatures,
// line breaks, list levels, chains over two galleys, fresh field ids), the
// page's marked-up text, hostile text and bad templates.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlcharstyle.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlines.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselect.h"
#include "dpd/text/dptltransmacros.h"
#include "dpd/text/dptranslate.h"
#include "global/core/kvnerror.h"
#include "global/xml/ezxml.h"
#include "tests/dpd/content/texttest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/dpd/text/galleyfittest.h"
#include "tests/testutil.h"

namespace {

std::string Utf8(const ichar* s) {
    if (!s) return "";
    char* u = istrtoUTF8Alloc(s);
    std::string out = u ? u : "";
    free(u);
    return out;
}

// A template with the given sections: name -> {Start, End}.
std::string Template(const std::map<std::string, std::pair<std::string, std::string>>& sections,
                     const std::string& extra = "") {
    std::string t = "VANDU PREFS\nOWNER:TARVO\nVERSION:100\n\n";
    for (const auto& [name, texts] : sections)
        t += "[" + name + "]\nStart=" + texts.first + ";\nEnd=" + texts.second + ";\n[-- END --]\n";
    return t + extra;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string ShippedTemplate() { return std::string(ZV_SOURCE_DIR) + "/resources/transXML.cfg"; }

class TranslateTest : public GalleyFitTest {
protected:
    // A document of one page per content; F1 TestSans, F2 TestSans-Bold,
    // F3 OtherSerif-Bold (the simple font's widths), more fonts by name.
    void MakeDoc(const std::vector<std::string>& contents, const std::string& name = "doc.pdf",
                 const std::string& mediaBox = "[0 0 612 792]",
                 const std::map<int, std::string>& extra = {}, bool build = true,
                 const std::map<size_t, std::string>& pageEntries = {}) {
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        std::string kids;
        for (size_t i = 0; i < contents.size(); i++) {
            int obj = 20 + 2 * int(i);
            kids += std::to_string(obj) + " 0 R ";
            b.objects[obj] = "<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBox +
                             " /Resources << /Font << /F1 10 0 R /F2 11 0 R /F3 12 0 R /F4 13 0 R "
                             ">> >> /Contents " +
                             std::to_string(obj + 1) + " 0 R " +
                             (pageEntries.count(i) ? pageEntries.at(i) : "") + " >>";
            b.objects[obj + 1] = PdfBuild::stream("", contents[i]);
        }
        b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " +
                       std::to_string(contents.size()) + " >>";
        b.objects[10] = simpleFont();
        b.objects[11] = namedFont("TestSans-Bold");
        b.objects[12] = namedFont("OtherSerif-Bold");
        // Code 200 is the fi ligature.
        b.objects[13] = simpleFont(250, 500, {}, 32, 255,
                                   "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding "
                                   "/Differences [200 /fi] >>");
        for (const auto& [n, text] : extra) b.objects[n] = text;
        ASSERT_NE(Open(b.classic("/Root 1 0 R"), name), nullptr);
        doc->validStructure = 1;
        if (!build) return;
        ASSERT_EQ(tlwBuildDocLines(doc, &pages, 0), 0) << kvnErrorText();
    }
    void EndChains() {
        for (DPPage* p : pages) ASSERT_EQ(tlwEndChains(p), 0);
    }
    DPTLine* First(size_t galley = 0, size_t page = 0) {
        auto g = Galleys(pages[page]);
        return galley < g.size() ? g[galley]->firstLine : nullptr;
    }
    // Exports the whole document into a file (block 0, last) and answers
    // its bytes; the code through rc.
    std::string ExportFile(const std::string& templ, int* rc = nullptr, bool text = true,
                           const std::function<void(DPTranslate*)>& set = nullptr) {
        std::string out = at("out.xml");
        remove(out.c_str());
        DPTranslate* t = text ? dpTranslateBegin(doc, out.c_str(), nullptr, templ.c_str(), 0)
                              : dpTranslateOpen(doc, out.c_str(), templ.c_str(), 0);
        if (!t) {
            if (rc) *rc = kvnErrorCode();
            return "";
        }
        if (set) set(t);
        int code = dpTranslateExport(t, 0, 1);
        dpTranslateEnd(t);
        if (rc) *rc = code;
        return code ? "" : readTextFile(out);
    }
    // The selection of the first chain written into the buffer; the code
    // through rc.
    std::string ExportBuffer(const std::string& templ, int* rc = nullptr, DPTLine* line = nullptr,
                             const std::function<void(DPTranslate*)>& set = nullptr) {
        DPTranslate* t = dpTranslateBegin(doc, nullptr, nullptr, templ.c_str(), 0);
        if (!t) {
            if (rc) *rc = kvnErrorCode();
            return "";
        }
        if (set) set(t);
        DPTLSelection* sel = dpTLSelectChain(line ? line : First());
        int code = dpTranslateExportPara(doc, t, sel, 0, 0);
        free(sel);
        std::string out = Utf8(dpTranslateGetBuffer(t));
        dpTranslateEnd(t);
        if (rc) *rc = code;
        return out;
    }
    static std::string Fid(DPVisObj* chr) { return std::to_string(dpTextGetFID(chr)); }
};

// The shipped template on "Hello world", "world" bold and red: the exact
// file.
TEST_F(TranslateTest, HelloWorldExactBytes) {
    MakeDoc(
        {"BT /F1 12 Tf 1 0 0 1 72 700 Tm (Hello) Tj /F2 12 Tf 1 0 0 rg 1 0 0 1 108 700 Tm "
         "(world) Tj ET"});
    EndChains();
    int rc = -1;
    std::string file = ExportFile(ShippedTemplate(), &rc, false);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    std::string id = Fid(First()->chars[0]);
    ASSERT_NE(id, "-1");
    // The bold face is another font by its normalised name: its font tag
    // follows the plain one's, the size opened again inside it.
    EXPECT_EQ(file,
              "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DOC>\n<STORY>\n<p id=\"" +
                  id +
                  "\"><span style=\"font-family:TestSans;\"><span "
                  "style=\"font-size:12.0pt;\">Hello </span></span><span "
                  "style=\"font-family:TestSansBold;\"><strong><span "
                  "style=\"font-size:12.0pt;\"><span style=\"color:#ff0000;\"><span "
                  "class=\"colid:1\">world</span></span></span></strong></span></p>\n</"
                  "STORY>\n</DOC>\n");
}

// The macros on a paragraph starting 72 points from the page's left edge.
TEST_F(TranslateTest, MacroValues) {
    MakeDoc({"BT /F1 12 Tf 1 0 0 1 72 700 Tm (Hello) Tj ET"}, "R&D plan.pdf", "[0 0 1600 800]");
    EndChains();
    struct Case {
        const char* macro;
        const char* expected;
        int error;
    } cases[] = {
        {"[POSX]", "72.00", 0},        {"[POSX in]", "1.00", 0},
        {"[POSX cm]", "2.54", 0},      {"[POSX tw]", "1440", 0},
        {"[POSX in tw]", "1", 0},      {"[PAGEWIDTH tw]", "31600", 0},
        {"[PAGEWIDTH]", "1600.00", 0}, {"[FNAME]", "R&amp;D plan.pdf", 0},
        {"[LISTLEVEL]", "0", 0},       {"[PAGE]/[PAGECOUNT]", "1/1", 0},
        {"[Align]", "left", 0},        {"[HAS_ALPHA][HASH][STYLENAME]", "", 0},
        {"[WIDTH 0]", "", 12},         {"[WIDTH x]", "", 12},
        {"[NOSUCH]", "", 9},           {"[FID 2]", "", 7},
    };
    for (const Case& c : cases) {
        int rc = -1;
        std::string out =
            ExportBuffer(Template({{"PARA MARKUP", {std::string(c.macro) + "|", ""}}}), &rc);
        EXPECT_EQ(rc, c.error) << c.macro;
        if (!c.error) {
            EXPECT_EQ(out.substr(0, out.find('|')), c.expected) << c.macro;
        }
    }
    // Half the width in millimetres.
    std::string width = ExportBuffer(Template({{"PARA MARKUP", {"[WIDTH]|[WIDTH 0.5 mm]|", ""}}}));
    double points = atof(width.c_str());
    double half = atof(width.substr(width.find('|') + 1).c_str());
    EXPECT_GT(points, 0);
    EXPECT_NEAR(half, points * 0.5 / 72 * 25.4, 0.01);
}

TEST_F(TranslateTest, RedTextColour) {
    MakeDoc({"BT /F1 12 Tf 1 0 0 rg 1 0 0 1 72 700 Tm (Red) Tj ET"});
    EndChains();
    EXPECT_EQ(ExportBuffer(Template({{"PARA MARKUP", {"", ""}}, {"COLOUR", {"[COLOUR]:", ""}}})),
              "ff0000:Red");
}

// Black text opens no colour tag; [COLOUR] of a black char writes 0.
TEST_F(TranslateTest, BlackTextColour) {
    MakeDoc({"BT /F1 12 Tf 1 0 0 1 72 700 Tm (Black) Tj ET"});
    EndChains();
    EXPECT_EQ(ExportBuffer(Template({{"PARA MARKUP", {"", ""}},
                                     {"FONT MARKUP", {"[COLOUR]:", ""}},
                                     {"COLOUR", {"<c>", "</c>"}}})),
              "0:Black");
}

// The segment cutter's cases.
TEST(TranslateSegments, Cuts) {
    struct Case {
        const char16_t* text;
        std::vector<std::string> segments;
        std::vector<int> alpha;
    } cases[] = {
        {u"Hello world. Second part? yes", {"Hello world.", "Second part?", "yes"}, {1, 1, 1}},
        {u"ab. cd ef gh", {"ab.", "cd ef gh"}, {1, 1}},
        {u"a b. c d e f g", {"a b. c d e f g"}, {1}},
        {u"Total 42", {"Total 42"}, {1}},
        {u"12 345", {"12 345"}, {0}},
    };
    for (const Case& c : cases) {
        auto* text = reinterpret_cast<const ichar*>(c.text);
        int32_t count = 0;
        DPTransSegment* s = createSegmentArray(text, istrlen(text), &count);
        ASSERT_EQ(size_t(count), c.segments.size()) << Utf8(text);
        for (int32_t i = 0; i < count; i++) {
            std::u16string piece(reinterpret_cast<const char16_t*>(s[i].text), size_t(s[i].length));
            EXPECT_EQ(Utf8(reinterpret_cast<const ichar*>(piece.c_str())), c.segments[size_t(i)]);
            EXPECT_EQ(s[i].hasAlpha, c.alpha[size_t(i)]);
        }
        free(s);
    }
}

// SEGMENTS through a template: three segments, each wrapped.
TEST_F(TranslateTest, SegmentsMacro) {
    MakeDoc(
        {"BT /F1 12 Tf 1 0 0 1 72 700 Tm (Hello) Tj 1 0 0 1 108 700 Tm (world.) Tj 1 0 0 1 "
         "150 700 Tm (Second) Tj 1 0 0 1 200 700 Tm (part?) Tj 1 0 0 1 240 700 Tm (yes) Tj ET"});
    EndChains();
    std::string out =
        ExportBuffer(Template({{"PARA MARKUP", {"[SEGMENTS]", ""}},
                               {"SEGMENTS MARKUP", {"<s a=\"[HAS_ALPHA]\">", "</s>"}}},
                              "[CHAR MAP]\nxe001= ;\n[-- END --]\n"));
    EXPECT_NE(out.find("<s a=\"1\">Hello world.</s><s a=\"1\">Second part?</s><s a=\"1\">yes</s>"),
              std::string::npos)
        << out;
}

// Nesting of the tag stack: named texts for the tags, one case per row.
TEST_F(TranslateTest, TagStack) {
    const std::string templ = Template({{"PARA MARKUP", {"", "\\n"}},
                                        {"BOLD MARKUP", {"<b>", "</b>"}},
                                        {"COLOUR", {"<c>", "</c>"}},
                                        {"COLOUR_ID", {"<i>", "</i>"}},
                                        {"FONT MARKUP", {"<f>", "</f>"}},
                                        {"TEXT SCALE MARKUP", {"<s>", "</s>"}}},
                                       "[CHAR MAP]\nxe001= ;\n[-- END --]\n");
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
    } cases[] = {
        // The bold face is a font of its own name: its tag closes at the
        // first visible char after the word, the blank inside it.
        {"bold word inside plain text",
         "BT /F1 12 Tf 1 0 0 1 72 700 Tm (one) Tj /F2 12 Tf 1 0 0 1 100 700 Tm (two) Tj /F1 12 Tf "
         "1 0 0 1 130 700 Tm (three) Tj ET",
         "<f>one </f><f><b>two </b></f><f>three</f>\n"},
        {"red then black",
         "BT /F1 12 Tf 1 0 0 rg 1 0 0 1 72 700 Tm (red) Tj 0 0 0 rg 1 0 0 1 100 700 Tm (black) Tj "
         "ET",
         "<f><c><i>red </i></c>black</f>\n"},
        {"font change under an open bold tag",
         "BT /F2 12 Tf 1 0 0 1 72 700 Tm (A) Tj /F3 12 Tf 1 0 0 1 90 700 Tm (B) Tj ET",
         "<f><b>A </b></f><f><b>B</b></f>\n"},
        {"95 percent opens no scale tag", "BT /F1 12 Tf 95 Tz 1 0 0 1 72 700 Tm (narrow) Tj ET",
         "<f>narrow</f>\n"},
        {"80 percent does", "BT /F1 12 Tf 80 Tz 1 0 0 1 72 700 Tm (narrow) Tj ET",
         "<f><s>narrow</s></f>\n"},
    };
    for (const Case& c : cases) {
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
        MakeDoc({c.content});
        EndChains();
        EXPECT_EQ(ExportBuffer(templ), c.expected) << c.name;
    }
}

// A paragraph whose chars all look alike has one style, number 0, named
// after its first word.
TEST_F(TranslateTest, OneCharStyle) {
    MakeDoc({"BT /F1 12 Tf 1 0 0 1 72 700 Tm (Hello) Tj 1 0 0 1 108 700 Tm (world) Tj ET"});
    EndChains();
    int32_t count = 0;
    DPCharStyle** styles = dpTLComputeCharStyles(First(), &count);
    ASSERT_NE(styles, nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Utf8(styles[0]->name), "Hello");
    EXPECT_EQ(dpTextGetCharStyleNum(First()->chars[7]), 0);
    dpCharStylesFree(styles, count);
}

// 300 sizes in one paragraph: 300 styles (numbers modulo 256), one size
// tag per char, the markup balanced.
TEST_F(TranslateTest, ManyStylesStayBalanced) {
    std::string content = "BT";
    for (int i = 0; i < 300; i++)
        content += " /F1 " + std::to_string(6 + i) + " Tf 1 0 0 1 " + std::to_string(10 + i) +
                   " 700 Tm (x) Tj";
    content += " ET";
    MakeDoc({content}, "doc.pdf", "[0 0 4000 2000]");
    EndChains();
    int rc = -1;
    std::string out = ExportBuffer(
        Template({{"PARA MARKUP", {"<p>[CHARSTYLE_DEFS]", "</p>"}},
                  {"CHARSTYLE_DEFS MARKUP", {"<d n=\"[STYLENUM]\" name=\"[STYLENAME]\"/>", ""}},
                  {"CHARSTYLE_USE MARKUP", {"<u>", "</u>"}},
                  {"FONT SIZE MARKUP", {"<z>", "</z>"}}}),
        &rc);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    size_t opens = 0, closes = 0, defs = 0;
    for (size_t at = 0; (at = out.find("<z>", at)) != std::string::npos; at++) opens++;
    for (size_t at = 0; (at = out.find("</z>", at)) != std::string::npos; at++) closes++;
    for (size_t at = 0; (at = out.find("<d ", at)) != std::string::npos; at++) defs++;
    EXPECT_EQ(opens, closes);
    EXPECT_GE(opens, 300u);
    EXPECT_EQ(defs, 300u);
    EzxmlNode* root = ezxml_parse_str(out.data(), out.size());
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(ezxml_error_text(root), "") << out.substr(0, 400);
    ezxml_release(root);
}

// More pushes than the stack holds: the extra ones are dropped, and closing
// writes one End per tag held.
TEST_F(TranslateTest, FullTagStack) {
    MakeDoc({"BT /F1 12 Tf 1 0 0 1 72 700 Tm (a) Tj ET"});
    DPTranslate* t = dpTranslateBegin(doc, nullptr, nullptr,
                                      Template({{"BOLD MARKUP", {"<b>", "</b>"}}}).c_str(), 0);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 150; i++) transPushTag(t, DP_TRANS_BOLD);
    EXPECT_EQ(t->tagTop, DP_TRANS_TAG_STACK - 1);
    ASSERT_EQ(transCloseAllTags(t), 0);
    std::string out = Utf8(dpTranslateGetBuffer(t));
    size_t closes = 0;
    for (size_t at = 0; (at = out.find("</b>", at)) != std::string::npos; at++) closes++;
    EXPECT_EQ(closes, size_t(DP_TRANS_TAG_STACK));
    EXPECT_EQ(t->tagTop, -1);
    dpTranslateEnd(t);
}

// Hostile text exports as well-formed XML whose paragraph text is exactly
// the page's.
TEST_F(TranslateTest, HostileText) {
    MakeDoc({"BT /F1 12 Tf 1 0 0 1 72 700 Tm (a<b & c>\"d' ]]> e) Tj ET"});
    EndChains();
    int rc = -1;
    std::string file = ExportFile(ShippedTemplate(), &rc, false);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    ASSERT_GT(file.size(), 3u);
    std::string xml = file.substr(3);
    EzxmlNode* root = ezxml_parse_str(xml.data(), xml.size());
    ASSERT_NE(root, nullptr);
    ASSERT_STREQ(ezxml_error_text(root), "") << xml;
    // DOC > STORY > p > font span > size span holds the text.
    EzxmlNode* n = root;
    for (int depth = 0; depth < 4 && n; depth++) n = n->child;
    ASSERT_NE(n, nullptr) << xml;
    EXPECT_STREQ(n->txt, "a<b & c>\"d' ]]> e") << xml;
    ezxml_release(root);
}

// Paragraph cases through a plain template.
TEST_F(TranslateTest, ParagraphCases) {
    const std::string plain = Template({{"PARA MARKUP", {"<p>", "</p>"}}});
    // A lone soft hyphen: nothing without all-chars, the hyphen with it; the
    // paragraph markup either way.
    MakeDoc({"BT /F1 12 Tf 1 0 0 1 72 700 Tm (\\255) Tj ET"});
    EndChains();
    // The paragraph is written only when it holds more than white space.
    EXPECT_EQ(ExportBuffer(plain), "<p></p>");
    EXPECT_EQ(
        ExportBuffer(plain, nullptr, nullptr, [](DPTranslate* t) { dpTranslateSetAllChars(t, 1); }),
        "<p>\xC2\xAD</p>");

    // U+FB01 as f and i unless ligatures are kept.
    for (DPPage* p : pages) dpPageFree(p);
    pages.clear();
    MakeDoc({"BT /F4 12 Tf 1 0 0 1 72 700 Tm (\\310) Tj ET"});
    EndChains();
    EXPECT_EQ(ExportBuffer(plain), "<p>fi</p>");
    EXPECT_EQ(ExportBuffer(plain, nullptr, nullptr,
                           [](DPTranslate* t) { dpTranslateSetLigatures(t, 1); }),
              "<p>\xEF\xAC\x81</p>");
}

// A forced line break writes <BR/>; the paragraph break nothing.
TEST_F(TranslateTest, LineBreak) {
    MakeDoc({"BT /F1 12 Tf 1 0 0 1 72 700 Tm (one) Tj 1 0 0 1 72 686 Tm (two) Tj ET"});
    DPTLine* first = First();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    AppendBreak(first, 13);
    EndChains();
    EXPECT_EQ(ExportBuffer(Template({{"PARA MARKUP", {"<p>", "</p>"}}})), "<p>one<BR/>two</p>");
}

// List levels 0, 2, 1, 0: every BULLET LIST Start has its End.
TEST_F(TranslateTest, ListLevels) {
    MakeDoc(
        {"BT /F1 12 Tf 1 0 0 1 72 700 Tm (a) Tj 1 0 0 1 72 686 Tm (b) Tj 1 0 0 1 72 672 Tm (c) "
         "Tj 1 0 0 1 72 658 Tm (d) Tj ET"});
    std::vector<DPTLine*> lines = Lines(Galleys(pages[0])[0]);
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 0; i + 1 < lines.size(); i++) EndPara(lines[i]);
    EndChains();
    const int levels[] = {0, 2, 1, 0};
    for (size_t i = 0; i < 4; i++) {
        DPObj v;
        ASSERT_EQ(dpTLSetParaAttr(lines[i], "ListLevel", dpObjSetInt(levels[i], &v)), 0);
    }
    std::string out = ExportBuffer(Template({{"PARA MARKUP", {"<p>", "</p>"}},
                                             {"LIST ITEM", {"<li>", "</li>"}},
                                             {"BULLET LIST", {"<ul>", "</ul>"}}}));
    EXPECT_EQ(out, "<p>a</p><ul><ul><li>b</li></ul><li>c</li></ul><p>d</p>");
}

// No galleys: the byte-order mark and the DOC texts only.
TEST_F(TranslateTest, NoGalleys) {
    MakeDoc({"0 0 m 10 10 l S"});
    int rc = -1;
    std::string file = ExportFile(
        Template({{"DOC MARKUP", {"<D>", "</D>"}}, {"STORY MARKUP", {"<S>", "</S>"}}}), &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(file, "\xEF\xBB\xBF<D></D>");
}

// A chain over two galleys of one page is written once.
TEST_F(TranslateTest, ChainOverTwoGalleysOnce) {
    MakeDoc({"BT /F1 12 Tf 100 700 Td (One) Tj 0 -300 Td (Two) Tj ET"});
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 2u);
    dpTLLink(dpGalleyGetEndTLine(galleys[0]), galleys[1]->firstLine);
    EndChains();
    int rc = -1;
    std::string file =
        ExportFile(Template({{"STORY MARKUP", {"<S>", "</S>"}}, {"PARA MARKUP", {"<p>", "</p>"}}},
                            "[CHAR MAP]\nxe001= ;\n[-- END --]\n"),
                   &rc);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    // The simple builder joins the galleys' lines without a blank.
    EXPECT_EQ(file, "\xEF\xBB\xBF<S><p>OneTwo</p></S>");
}

// Every export gives the paragraphs new field ids; a field the paragraph
// had before is replaced, and the document keeps the new fields.
TEST_F(TranslateTest, FreshFieldIds) {
    MakeDoc({"BT /F1 12 Tf 1 0 0 1 72 700 Tm (Hello) Tj ET"});
    EndChains();
    DPTLSelection* all = dpTLSelectChain(First());
    DPDict* before = dpTLFieldCreate(pages[0], "Other");
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(dpTLSelectSetField(before, all), 0);
    free(all);
    int32_t old = dpTextGetFID(First()->chars[0]);
    const std::string templ = Template({{"PARA MARKUP", {"[FID]", ""}}});
    int rc = -1;
    std::string one = ExportFile(templ, &rc);
    ASSERT_EQ(rc, 0);
    int32_t first = dpTextGetFID(First()->chars[0]);
    std::string two = ExportFile(templ, &rc);
    ASSERT_EQ(rc, 0);
    int32_t second = dpTextGetFID(First()->chars[0]);
    EXPECT_NE(first, old);
    EXPECT_NE(second, first);
    EXPECT_EQ(one, "\xEF\xBB\xBF" + std::to_string(first) + "Hello");
    EXPECT_EQ(two, "\xEF\xBB\xBF" + std::to_string(second) + "Hello");
    DPDict* field = dpTextGetField(First()->chars[0]);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(dpStyleGetID(field), second);
}

// Fields of one export run on from the largest number in use, story after
// story; the next export starts after a number given in between, even one
// set on a field already listed.
TEST_F(TranslateTest, FieldIdsRunOnAcrossStories) {
    const std::string hello = "BT /F1 12 Tf 1 0 0 1 72 700 Tm (Hello) Tj ET";
    MakeDoc({hello, hello, hello});
    EndChains();
    DPDict* other = dpTLFieldCreate(pages[0], "Other");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(dpDictPutInt(other, "ID", 40), 0);
    const std::string templ = Template({{"PARA MARKUP", {"[FID] ", "|"}}});
    int rc = -1;
    EXPECT_EQ(ExportFile(templ, &rc),
              "\xEF\xBB\xBF"
              "41 Hello|42 Hello|43 Hello|");
    ASSERT_EQ(rc, 0) << kvnErrorText();
    ASSERT_EQ(dpDictPutInt(other, "ID", 90), 0);
    EXPECT_EQ(ExportFile(templ, &rc),
              "\xEF\xBB\xBF"
              "91 Hello|92 Hello|93 Hello|");
    ASSERT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(dpStyleNextNumber(doc, "Field"), 94);
}

// Two pages, each with a link over another word: each page's words take its
// own link, not the one read for the page before.
TEST_F(TranslateTest, LinksOfEachPage) {
    const std::string words =
        "BT /F1 12 Tf 1 0 0 1 72 700 Tm (Hello) Tj 1 0 0 1 108 700 Tm (world) Tj ET";
    const std::string link =
        "<< /Type /Annot /Subtype /Link /A << /S /URI /URI (http://a) >> /Rect ";
    MakeDoc({words, words}, "doc.pdf", "[0 0 612 792]",
            {{30, link + "[106 650 200 750] >>"}, {31, link + "[60 650 104 750] >>"}}, true,
            {{0, "/Annots [30 0 R]"}, {1, "/Annots [31 0 R]"}});
    EndChains();
    int rc = -1;
    std::string file = ExportFile(
        Template({{"PARA MARKUP", {"", "|"}}, {"HREF MARKUP", {"<[HREF]>", "</>"}}}), &rc);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(file,
              "\xEF\xBB\xBF"
              "Hello <xref:1e>world</>|<xref:1f>Hello </>world|");
}

// The page's marked-up text with the built-in template: one line per
// paragraph, the synthetic space as it stands.
TEST_F(TranslateTest, MarkedUpPageText) {
    MakeDoc({"BT /F1 12 Tf 1 0 0 1 72 700 Tm (Hello) Tj 1 0 0 1 108 700 Tm (world) Tj ET"});
    EndChains();
    ichar* text = dpPageGetMarkedUpText(pages[0], nullptr, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Utf8(text), "Hello\xEE\x80\x81world\n");
    free(text);
}

// A story inside a group of the display list (text shown between q and Q)
// is met by the backward walk too, in the file and in the page's text.
TEST_F(TranslateTest, StoryInsideGroup) {
    MakeDoc({"q 1 0 0 1 0 0 cm BT /F1 12 Tf 1 0 0 1 72 700 Tm (Inside) Tj ET Q"});
    EndChains();
    int rc = -1;
    std::string file = ExportFile(Template({{"PARA MARKUP", {"<p>", "</p>"}}}), &rc);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(file, "\xEF\xBB\xBF<p>Inside</p>");
    ichar* text = dpPageGetMarkedUpText(pages[0], nullptr, 0);
    EXPECT_EQ(Utf8(text), "Inside\n");
    free(text);
}

// A template with an unknown macro or a failing one: that error, and no
// file left at the path or beside it.
TEST_F(TranslateTest, BadTemplatesLeaveNoFile) {
    MakeDoc({"BT /F1 12 Tf 1 0 0 1 72 700 Tm (Hello) Tj ET"});
    EndChains();
    struct Case {
        const char* start;
        int error;
    } cases[] = {{"[NOSUCH]", 9}, {"[WIDTH x]", 12}, {"[FID 1 2]", 7}};
    for (const Case& c : cases) {
        int rc = -1;
        ExportFile(Template({{"PARA MARKUP", {c.start, ""}}}), &rc);
        EXPECT_EQ(rc, c.error) << c.start;
        EXPECT_FALSE(Exists(at("out.xml"))) << c.start;
        EXPECT_FALSE(Exists(at("out.xml.part"))) << c.start;
    }
    // A template that cannot be read gives no record and no file.
    EXPECT_EQ(dpTranslateOpen(doc, at("never.xml").c_str(), at("missing.cfg").c_str(), 0), nullptr);
    EXPECT_FALSE(Exists(at("never.xml.part")));
}

// The layout option the exporter clears is restored at its end.
TEST_F(TranslateTest, LayoutOptionRestored) {
    MakeDoc({"BT /F1 12 Tf 1 0 0 1 72 700 Tm (Hello) Tj ET"});
    dpSetLayoutOption(1);
    DPTranslate* t = dpTranslateBegin(doc, nullptr, nullptr, Template({}).c_str(), 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(dpGetLayoutOption(), 0);
    dpTranslateEnd(t);
    EXPECT_EQ(dpGetLayoutOption(), 1);
    dpSetLayoutOption(0);
}

}  // namespace
