// Replacement fragments: the text walk and the format runs it makes (pieces,
// nesting, style keys in any order, shorthand fonts, colours, lists, element
// ids), hostile fragments, the colour reader; the runs applied to replaced
// text on test-made lines (weights, keyword sizes, colours, links,
// alignment, paragraph breaks, font rules and unique ids), and the links of
// HREF runs anchored anew before a save.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/annot/dpannot.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpreplacedict.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dpreplace.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptlcopy.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlreplacexml.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/colourstr.h"
#include "global/xml/ezxml.h"
#include "tests/dpd/content/texttest.h"
#include "tests/testutil.h"

namespace {

// A parsed fragment, its plain text and its runs.
struct Fragment {
    std::string source;
    EzxmlNode* root = nullptr;
    std::string text;
    std::vector<XhtmlRun> runs;
    bool ok = false;

    explicit Fragment(std::string xml) : source(std::move(xml)) {
        root = ezxml_parse_str(source.data(), source.size());
        Collect(root);
    }
    ~Fragment() { ezxml_release(root); }

    // The first run with text whose element has that name.
    const XhtmlRun* Run(const char* element) const {
        for (const auto& r : runs)
            if (r.last >= r.first && strcmp(r.element, element) == 0) return &r;
        return nullptr;
    }

    void Collect(EzxmlNode* top) {
        KVNBuff* buf = kvnBufferCreateX();
        char* t = dpXhtmlGetText(top, buf);
        ok = t != nullptr;
        text = t ? t : "";
        free(t);
        auto* r = static_cast<XhtmlRun*>(kvnBufferGetData(buf));
        runs.assign(r, r + kvnBufferGetLength(buf) / sizeof(XhtmlRun));
        kvnBufferFree(buf);
    }
};

class XhtmlText : public KvnTest {};

TEST_F(XhtmlText, HelloWorldRuns) {
    Fragment f("<p>Hello <strong>World</strong></p>");
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.text, "Hello World");
    ASSERT_EQ(f.runs.size(), 3u);
    EXPECT_STREQ(f.runs[0].element, "p");
    EXPECT_EQ(f.runs[0].first, 0);
    EXPECT_EQ(f.runs[0].last, 5);
    EXPECT_EQ(f.runs[0].bold, 0);
    EXPECT_STREQ(f.runs[1].element, "strong");
    EXPECT_EQ(f.runs[1].first, 6);
    EXPECT_EQ(f.runs[1].last, 10);
    EXPECT_EQ(f.runs[1].bold, 1);
    EXPECT_EQ(f.runs[1].unset & XHTML_UNSET_BOLD, 0u);
    EXPECT_STREQ(f.runs[2].element, "p");
    EXPECT_LT(f.runs[2].last, f.runs[2].first);  // the empty rest of p
}

// One span's style read into the run of its text.
struct StyleCase {
    const char* style;
    float size, relativeSize;
    int align;
    int bold, italic, underline;
    const char* family;
    uint32_t unsetWanted;  // bits among SIZE|FAMILY|BOLD|ITALIC|ALIGN that stay open
};

TEST_F(XhtmlText, StyleTable) {
    const uint32_t kMask = XHTML_UNSET_SIZE | XHTML_UNSET_FAMILY | XHTML_UNSET_BOLD |
                           XHTML_UNSET_ITALIC | XHTML_UNSET_ALIGN;
    const StyleCase cases[] = {
        {"font-size: 12pt; text-align: center", 12, -1, 'C', 0, 0, 0, "",
         XHTML_UNSET_FAMILY | XHTML_UNSET_BOLD | XHTML_UNSET_ITALIC},
        {"text-align: center; font-size: 12pt", 12, -1, 'C', 0, 0, 0, "",
         XHTML_UNSET_FAMILY | XHTML_UNSET_BOLD | XHTML_UNSET_ITALIC},
        {"font-size: large", 0, 1.29f, 0, 0, 0, 0, "",
         XHTML_UNSET_FAMILY | XHTML_UNSET_BOLD | XHTML_UNSET_ITALIC | XHTML_UNSET_ALIGN},
        {"font-size: X-LARGE", 0, 1.71f, 0, 0, 0, 0, "",
         XHTML_UNSET_FAMILY | XHTML_UNSET_BOLD | XHTML_UNSET_ITALIC | XHTML_UNSET_ALIGN},
        {"font-size: 0pt", 0, -1, 0, 0, 0, 0, "",
         XHTML_UNSET_FAMILY | XHTML_UNSET_BOLD | XHTML_UNSET_ITALIC | XHTML_UNSET_ALIGN},
        {"font: italic bold 14 Times New Roman, serif", 14, -1, 0, 1, 1, 0, "Times New Roman",
         XHTML_UNSET_ALIGN},
        {"font: bold 12pt Arial", 0, -1, 0, 0, 0, 0, "",
         XHTML_UNSET_SIZE | XHTML_UNSET_FAMILY | XHTML_UNSET_ALIGN},
        {"font-family:  Helvetica Neue ;font-size:9", 9, -1, 0, 0, 0, 0, "Helvetica Neue ",
         XHTML_UNSET_BOLD | XHTML_UNSET_ITALIC | XHTML_UNSET_ALIGN},
        {"text-align: justifyAll", 0, -1, 'F', 0, 0, 0, "",
         XHTML_UNSET_SIZE | XHTML_UNSET_FAMILY | XHTML_UNSET_BOLD | XHTML_UNSET_ITALIC},
        {"text-align: middle", 0, -1, 'L', 0, 0, 0, "",
         XHTML_UNSET_SIZE | XHTML_UNSET_FAMILY | XHTML_UNSET_BOLD | XHTML_UNSET_ITALIC},
        {"text-decoration: underline", 0, -1, 0, 0, 0, 1, "",
         XHTML_UNSET_SIZE | XHTML_UNSET_FAMILY | XHTML_UNSET_BOLD | XHTML_UNSET_ITALIC |
             XHTML_UNSET_ALIGN},
        {"underline: 0; text-decoration:  underline", 0, -1, 0, 0, 0, 0, "",
         XHTML_UNSET_SIZE | XHTML_UNSET_FAMILY | XHTML_UNSET_BOLD | XHTML_UNSET_ITALIC |
             XHTML_UNSET_ALIGN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        Fragment f(std::string("<span style=\"") + c.style + "\">x</span>");
        ASSERT_EQ(f.runs.size(), 1u);
        const XhtmlRun& r = f.runs[0];
        EXPECT_FLOAT_EQ(r.size, c.size);
        EXPECT_FLOAT_EQ(r.relativeSize, c.relativeSize);
        EXPECT_EQ(r.align, c.align);
        EXPECT_EQ(r.bold, c.bold);
        EXPECT_EQ(r.italic, c.italic);
        EXPECT_EQ(r.underline, c.underline);
        EXPECT_STREQ(r.family, c.family);
        EXPECT_EQ(r.unset & kMask, c.unsetWanted);
    }
}

TEST_F(XhtmlText, OtherStyleKeys) {
    Fragment f(
        "<span style=\"text-rise: 3.5;text-scale:80; color:#00ff7F; link: xref:1A "
        ";israwchars:1\">x</span>");
    ASSERT_EQ(f.runs.size(), 1u);
    const XhtmlRun& r = f.runs[0];
    EXPECT_FLOAT_EQ(r.rise, 3.5f);
    EXPECT_FLOAT_EQ(r.horizScale, 80);
    EXPECT_EQ(r.colourGiven, 1);
    EXPECT_EQ(r.colour, 0x00ff7Fu);
    EXPECT_STREQ(r.link, "xref:1A ");
    EXPECT_EQ(r.rawChars, 1);
    // A link without its closing ";" is no link.
    Fragment g("<span style=\"link: xref:1A\">x</span>");
    EXPECT_STREQ(g.runs[0].link, "");
    EXPECT_NE(g.runs[0].unset & XHTML_UNSET_LINK, 0u);
}

TEST_F(XhtmlText, InnerElementWins) {
    Fragment f(
        "<span style=\"color:#0000ff\"><span style=\"color: "
        "#FF0000\"><strong>a</strong></span></span>");
    // Every element with children gives a piece before and after them.
    ASSERT_EQ(f.runs.size(), 5u);
    const XhtmlRun* a = f.Run("strong");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->colour, 0xFF0000u);
    EXPECT_EQ(a->bold, 1);
    EXPECT_EQ(f.runs[0].colour, 0x0000ffu);
    // The swatch id of the class, taken while none is set.
    Fragment g("<span class=\"x colid:7\"><span style=\"colid:3\">a</span></span>");
    ASSERT_EQ(g.runs.size(), 3u);
    EXPECT_EQ(g.runs[1].swatchId, 3);
    EXPECT_EQ(g.runs[1].colourGiven, 1);
    EXPECT_EQ(g.runs[0].swatchId, 7);
}

TEST_F(XhtmlText, ListLevelsAndIds) {
    Fragment one("<ul><li id=\"41\">a</li></ul>");
    const XhtmlRun* r = one.Run("li");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->listLevel, 2);
    EXPECT_EQ(r->elementId, 41);
    EXPECT_EQ(one.runs[0].listLevel, 0);  // the ul's own (empty) piece
    Fragment two("<ul><ul><li ID=\"7\">b</li></ul></ul>");
    r = two.Run("li");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->listLevel, 3);
    EXPECT_EQ(r->elementId, 7);
    // An li above the piece's own element gives no level; a Text element
    // ends what the elements above give.
    Fragment above("<ul><li><em>c</em></li></ul>");
    r = above.Run("em");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->listLevel, 0);
    EXPECT_EQ(r->italic, 1);
    Fragment cut("<strong><Text><ul><li>d</li></ul></Text></strong>");
    r = cut.Run("li");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->listLevel, 2);
    EXPECT_EQ(r->bold, 0);
}

TEST_F(XhtmlText, ParagraphPieces) {
    Fragment f(
        "<Text><p id=\"1\">A</p><p id=\"2\">B<strong>b</strong>c</p><p id=\"3\">C</p></Text>");
    EXPECT_EQ(f.text, "ABbcC");
    std::vector<std::string> elements;
    for (const auto& r : f.runs) elements.push_back(r.element);
    EXPECT_EQ(elements, (std::vector<std::string>{"p", "p", "strong", "p", "p"}));
    EXPECT_EQ(f.runs[0].elementId, 1);
    EXPECT_EQ(f.runs[3].elementId, 2);
    EXPECT_EQ(f.runs[3].first, 3);
    EXPECT_EQ(f.runs[4].elementId, 3);
    // The alignment of a nearer element leaves p's style and id unread.
    Fragment g(
        "<p id=\"5\" style=\"text-align:right\"><span style=\"text-align:center\">x</span></p>");
    ASSERT_EQ(g.runs.size(), 3u);
    EXPECT_EQ(g.runs[0].align, 'R');
    EXPECT_EQ(g.runs[1].align, 'C');
    EXPECT_EQ(g.runs[1].elementId, 0);
    EXPECT_EQ(g.runs[0].elementId, 5);
}

TEST_F(XhtmlText, UpperCaseElementsGiveNothing) {
    const char* cases[] = {"<P>only text</P>", "<UL>x</UL>", "<LI>y</LI>"};
    for (const char* c : cases) {
        Fragment f(c);
        EXPECT_TRUE(f.ok) << c;
        EXPECT_EQ(f.text, "") << c;
        EXPECT_TRUE(f.runs.empty()) << c;
    }
    Fragment t("<Text>plain</Text>");
    EXPECT_EQ(t.text, "plain");
    EXPECT_TRUE(t.runs.empty());
}

TEST_F(XhtmlText, CharactersNotBytes) {
    Fragment f("<p>\xC3\xA9t\xC3\xA9 <em>\xE2\x82\xAC</em></p>");
    ASSERT_EQ(f.runs.size(), 3u);
    EXPECT_EQ(f.runs[0].last, 3);
    EXPECT_EQ(f.runs[1].first, 4);
    EXPECT_EQ(f.runs[1].last, 4);
}

TEST_F(XhtmlText, TopIsTheWholeFragment) {
    Fragment f("<r>before<p>in <em>it</em></p>after</r>");
    EzxmlNode* p = ezxml_child_named(f.root, "p");
    ASSERT_NE(p, nullptr);
    f.Collect(p);
    EXPECT_EQ(f.text, "in it");
    f.Collect(nullptr);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.text, "");
    EXPECT_TRUE(f.runs.empty());
}

TEST_F(XhtmlText, HostileFragments) {
    // Nesting far beyond what the parser accepts, built as a tree.
    EzxmlNode* root = ezxml_new("p");
    EzxmlNode* e = root;
    for (int i = 0; i < 100000; i++) e = ezxml_add_child(e, "span", 0);
    ezxml_set_text(e, "deep");
    KVNBuff* buf = kvnBufferCreateX();
    char* t = dpXhtmlGetText(root, buf);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "deep");
    free(t);
    kvnBufferFree(buf);
    ezxml_release(root);

    // A style of a megabyte, and colour and size values of fifty digits.
    std::string big(1 << 20, 'a');
    Fragment f("<span style=\"" + big + ";font-family:" + big + "\">x</span>");
    ASSERT_EQ(f.runs.size(), 1u);
    EXPECT_EQ(strlen(f.runs[0].family), 511u);
    std::string digits(50, '9');
    Fragment g("<span style=\"color:#" + digits + ";font-size:" + digits + "e300pt;text-scale:-" +
               digits + "\">x</span>");
    ASSERT_EQ(g.runs.size(), 1u);
    EXPECT_EQ(g.runs[0].colour, 0x999999u);
    EXPECT_FLOAT_EQ(g.runs[0].size, 0);
    EXPECT_FLOAT_EQ(g.runs[0].horizScale, 0);
}

TEST_F(XhtmlText, ColorStrTable) {
    const struct {
        const char* text;
        uint32_t rgb;
    } cases[] = {
        {"#FF0000", 0xFF0000}, {" # ff0000;", 0xFF0000},
        {"black", 0},          {"blackish", 0},
        {"00ff", 0x00ff},      {"12345678", 0x123456},
        {"abc;def", 0xabc},    {"", 0},
        {nullptr, 0},          {"#1g2", 0x1},
        {"  blue", 0xb},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvnColorStrToRGB(c.text), c.rgb) << (c.text ? c.text : "null");
    EXPECT_EQ(kvnColorStrIsBlack("#000001"), 1u);
}

// ---------------------------------------------------------------------------
// Runs applied to replaced text

struct SelFree {
    void operator()(DPTLSelection* sel) const { free(sel); }
};
using Sel = std::unique_ptr<DPTLSelection, SelFree>;

class ReplaceXmlTest : public ContentPageTest {
protected:
    void TearDown() override {
        dpSetTranslateMode(0);
        dpSetDoBullets(0);
        ContentPageTest::TearDown();
    }
    // One line "zzzz" at `size` in the fonts given (F1 the first), more
    // objects after them.
    DPTLine* Line(float size = 10, const std::vector<std::string>& objects = {simpleFont()},
                  const std::string& text = "zzzz") {
        std::string body = "BT /F1 " + std::to_string(size) + " Tf 100 700 Td (" + text + ") Tj ET";
        if (Parse(body, "/Font << /F1 10 0 R >>", objects) != 0) return nullptr;
        int status = -1;
        DPTLine* line = tlwBuildPageLines(page, &status);
        EXPECT_EQ(status, 0);
        // The chain ends its paragraph, whose dictionary takes alignments.
        EXPECT_EQ(tlwEndChains(page), 0);
        return line;
    }
    // The fragment's plain text put in place of the line's visible chars,
    // then its runs applied; the operation's answer.
    int Apply(DPTLine* line, const std::string& xml, int ignoreFlightCheck = 1,
              const char* missingFont = nullptr) {
        int32_t last = 0;
        while (last + 1 < line->count && !dpTextIsControl(line->chars[last + 1], 10) &&
               !dpTextIsControl(line->chars[last + 1], 1))
            last++;
        sel_.reset(dpTLCreateSelection(line, line->chars[0], line->chars[last]));
        if (!sel_) return -1;
        Fragment f(xml);
        EXPECT_TRUE(f.ok);
        DPTLCharArray* former = dpTLCopy(sel_.get());
        ichar* wide = utf8toistrAlloc(f.text.c_str());
        std::u16string text(reinterpret_cast<const char16_t*>(wide));
        free(wide);
        DPReplaceInfo* info = dpReplaceInfoCreate();
        info->text = reinterpret_cast<const ichar*>(text.c_str());
        int rc = dpTLSelectReplaceText(sel_.get(), info);
        dpReplaceInfoFree(info);
        EXPECT_EQ(rc, 0);
        KVNBuff* runs = kvnBufferCreateX();
        for (const auto& r : f.runs) kvnBufferAddData(runs, &r, sizeof r);
        kvnErrorClear();  // each application starts clean
        rc = dpTLSelectReplaceXML(doc, runs, sel_.get(), nullptr, 0, former, ignoreFlightCheck,
                                  missingFont, 0);
        kvnBufferFree(runs);
        free(former);
        return rc;
    }
    // The chain's chars from the line on: text, "|" for a paragraph break.
    static std::string ChainText(DPTLine* line) {
        std::string out;
        for (DPTLine* l = dpTLGetFirst(line); l; l = l->next)
            for (int32_t i = 0; i < l->count; i++) {
                if (dpTextIsControl(l->chars[i], 10)) {
                    out += '|';
                    continue;
                }
                if (dpTextIsControl(l->chars[i], 1)) continue;
                int u = dpTLGetUnichar(l, i);
                out += u == DP_TEXT_SYNTHETIC_SPACE ? ' ' : u < 128 && u >= 32 ? char(u) : '?';
            }
        return out;
    }
    // The chain's char whose text is `c` (the first).
    static DPVisObj* CharOf(DPTLine* line, char c) {
        for (DPTLine* l = dpTLGetFirst(line); l; l = l->next)
            for (int32_t i = 0; i < l->count; i++)
                if (dpTLGetUnichar(l, i) == c) return l->chars[i];
        return nullptr;
    }
    Sel sel_;
};

TEST_F(ReplaceXmlTest, WeightWithoutAFace) {
    DPTLine* line = Line();
    ASSERT_NE(line, nullptr);
    // The test font has no italic face (bold would be drawn fake bold): an
    // error, unless the flight check is to be ignored.
    EXPECT_EQ(Apply(line, "<p>Hello <em>World</em></p>", 0), 15);
    EXPECT_STREQ(kvnErrorText(), "Font weight: Italic for 'World'");
    line = Line();
    EXPECT_EQ(Apply(line, "<p>Hello <em>World</em></p>", 1), 0);
    EXPECT_EQ(ChainText(line).substr(0, 11), "Hello World");
    // A family the rules say to leave alone takes no weight at all.
    line = Line();
    ASSERT_EQ(dpReplaceDictPut(doc, "TestSans", "(ignore)", nullptr), 0);
    EXPECT_EQ(Apply(line, "<p><span style=\"font-family:TestSans;\"><em>ab</em></span></p>", 0), 0);
}

TEST_F(ReplaceXmlTest, SizesColourLinkAndAlignment) {
    DPTLine* line = Line(10);
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(
        Apply(line,
              "<p><span style=\"font-size: large\">a</span><span style=\"font-size:7pt\">b</span>"
              "<span style=\"color:#FF0000\">c</span><span style=\"link:xref:1f;\">d</span>"
              "<span style=\"text-align: center; font-size: 12pt\">e</span></p>"),
        0);
    EXPECT_EQ(ChainText(line).substr(0, 5), "abcde");
    EXPECT_FLOAT_EQ(dpTextGetFontSize(CharOf(line, 'a')), 13);
    EXPECT_FLOAT_EQ(dpTextGetFontSize(CharOf(line, 'b')), 7);
    EXPECT_FLOAT_EQ(dpTextGetFontSize(CharOf(line, 'e')), 12);
    DPTextObj* c = dpVisObjAsText(CharOf(line, 'c'));
    ASSERT_EQ(c->fill->space, DP_CS_DEVICE_RGB);
    EXPECT_FLOAT_EQ(c->fill->comps[0], 1);
    EXPECT_FLOAT_EQ(c->fill->comps[1], 0);
    DPTextObj* d = dpVisObjAsText(CharOf(line, 'd'));
    ASSERT_NE(d->attribs, nullptr);
    DPObj* href = dpDictValue(d->attribs, "HREF");
    ASSERT_TRUE(href && href->type == DP_STRING);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(href->u.str->bytes), href->u.str->length),
              "xref:1f");
    DPTextObj* a = dpVisObjAsText(CharOf(line, 'a'));
    EXPECT_TRUE(!a->attribs || !dpDictValue(a->attribs, "HREF"));
    EXPECT_TRUE(dpObjIsName(dpTLGetParaAttr(line, "TextAlign"), "Center"));
}

// A keyword size over chars of differing sizes: each run's first char's
// size is the base.
TEST_F(ReplaceXmlTest, KeywordSizeOverDifferingSizes) {
    DPTLine* line = Line(10, {simpleFont()}, "abcd");
    ASSERT_NE(line, nullptr);
    Sel tail(dpTLCreateSelection(line, line->chars[2], line->chars[3]));
    ASSERT_EQ(dpTLSelectSetFontSize(tail.get(), 20), 0);
    Sel all(dpTLCreateSelection(line, line->chars[0], line->chars[3]));
    Fragment f(
        "<p><span style=\"font-size:large\">ab</span><span "
        "style=\"font-size:large\">cd</span></p>");
    KVNBuff* runs = kvnBufferCreateX();
    for (const auto& r : f.runs) kvnBufferAddData(runs, &r, sizeof r);
    EXPECT_EQ(dpTLSelectReplaceXML(doc, runs, all.get(), nullptr, 0, nullptr, 1, nullptr, 0), 0);
    kvnBufferFree(runs);
    EXPECT_FLOAT_EQ(dpTextGetFontSize(line->chars[0]), 13);
    EXPECT_FLOAT_EQ(dpTextGetFontSize(line->chars[3]), 26);
}

TEST_F(ReplaceXmlTest, ParagraphPiecesGetBreaks) {
    const struct {
        const char* xml;
        const char* text;
    } cases[] = {
        {"<Text><p>A</p><p>B</p><p>C</p></Text>", "A|B|C"},
        {"<Text><p>A</p><p>B<strong>b</strong>c</p></Text>", "A|Bb|c"},
        {"<Text><p>AB</p></Text>", "AB"},
        {"<P>AB</P>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        DPTLine* line = Line();
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(Apply(line, c.xml), 0);
        std::string text = ChainText(line);
        EXPECT_EQ(text.substr(0, text.find_last_not_of('|') + 1), c.text);
    }
}

// A list level cannot be set without bullets: that error ends the walk; a
// p run (level 0) asks for no change.
TEST_F(ReplaceXmlTest, ListLevelWithoutBullets) {
    DPTLine* line = Line();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(Apply(line, "<ul><li>ab</li></ul>"), 26);
    EXPECT_STREQ(kvnErrorText(), "Enable 'Do Bullets' to use bullets");
    line = Line();
    EXPECT_EQ(Apply(line, "<ul>ab</ul>"), 0);
}

// In translate mode chars their font cannot show move to the missing-font
// face; one that cannot be loaded is an error naming it. Chars the font
// shows lose their Unicode mark.
TEST_F(ReplaceXmlTest, MissingFontPass) {
    dpSetTranslateMode(1);
    const std::vector<std::string> fonts = {embeddedFont("DejaVuTest", 11), dejaVuProgram()};
    DPTLine* line = Line(10, fonts);
    ASSERT_NE(line, nullptr);
    EXPECT_NE(Apply(line,
                    "<p>a\xE4\xB8\xAD"
                    "b</p>",
                    1, "NoSuchFaceAnywhere"),
              0);
    EXPECT_STREQ(kvnErrorText(), "Unable to locate MissingFont: NoSuchFaceAnywhere");
    line = Line(10, fonts);
    ASSERT_EQ(Apply(line, "<p>ab</p>", 1, "NoSuchFaceAnywhere"), 0) << kvnErrorText();
    EXPECT_FALSE(dpTextIsUnicode(CharOf(line, 'a')));
    EXPECT_EQ(ChainText(line).substr(0, 2), "ab");
}

TEST_F(ReplaceXmlTest, RunBeyondTheTextFails) {
    DPTLine* line = Line();
    ASSERT_NE(line, nullptr);
    Sel all(dpTLCreateSelection(line, line->chars[0], line->chars[3]));
    XhtmlRun run{};
    run.unset = XHTML_UNSET_ALL;
    run.first = 1000;
    run.last = 1001;
    run.relativeSize = -1;
    run.horizScale = -1;
    run.swatchId = -1;
    KVNBuff* runs = kvnBufferCreateX();
    kvnBufferAddData(runs, &run, sizeof run);
    EXPECT_EQ(dpTLSelectReplaceXML(doc, runs, all.get(), nullptr, 0, nullptr, 1, nullptr, 0), 32);
    EXPECT_STREQ(kvnErrorText(), "Applying format to tokenised replace failed");
    kvnBufferFree(runs);
}

// A font of the document found by its family, loaded from a file and
// carrying a unique id, with no rule for the family: its KVUID becomes its
// normalised name cut to 19 characters.
TEST_F(ReplaceXmlTest, UniqueIdOfAFileFontCutTo19) {
    std::string font = namedFont("LongFamilyNameOfTwentySix");
    font.insert(font.size() - 2, " /OffDisc 1 /KVUID (old-id)");
    DPTLine* line = Line(10, {font});
    ASSERT_NE(line, nullptr);
    DPFont* f = dpTextGetFont(line->chars[0]);
    ASSERT_TRUE(f && f->dict);
    ASSERT_EQ(
        Apply(line, "<p><span style=\"font-family:LongFamilyNameOfTwentySix;\">ab</span></p>"), 0);
    char uid[64] = "";
    ASSERT_TRUE(dpDictGetUIDStr(uid, sizeof uid, f->dict));
    char name[100] = "";
    ASSERT_EQ(dpFontGetNormalisedName(f, name), 0);
    EXPECT_EQ(std::string(uid), std::string(name).substr(0, 19));
    EXPECT_GT(strlen(name), 19u);
}

// ---------------------------------------------------------------------------
// Links of HREF runs

class HrefLinkTest : public ReplaceXmlTest {
protected:
    // A page with one line "ab cd ef" and the annotations given (objects 11
    // on; the line's font is object 10).
    DPTLine* LinkPage(const std::vector<std::string>& annots, const std::string& annotsEntry) {
        std::vector<std::string> objects = {simpleFont()};
        for (const auto& a : annots) objects.push_back(a);
        std::string body = "BT /F1 10 Tf 100 700 Td (ab cd ef) Tj ET";
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 "
            "10 0 R >> >> /Contents 4 0 R /Annots " +
            annotsEntry + " >>";
        b.objects[4] = PdfBuild::stream("", body);
        for (size_t i = 0; i < objects.size(); i++) b.objects[int(10 + i)] = objects[i];
        dpPageFree(page);
        page = nullptr;
        if (!Open(b.classic())) return nullptr;
        page = dpDocGetPage(doc, 0);
        if (!page || dpPageParse(page)) return nullptr;
        int status = -1;
        return tlwBuildPageLines(page, &status);
    }
    // Chars from..to of the line carry the HREF.
    void Mark(DPTLine* line, int from, int to, const char* href) {
        Sel s(dpTLCreateSelectionAt(line, from, line, to));
        DPObj v;
        ASSERT_EQ(
            dpTLSelectSetAttr(s.get(), "HREF",
                              dpObjSetString(dpStringCreate(doc->arena, href, strlen(href)), &v)),
            0);
    }
    static std::string Link(const char* rect) {
        return std::string("<< /Type /Annot /Subtype /Link /Rect [") + rect +
               "] /A << /S /URI /URI (http://x.example/) >> >>";
    }
};

TEST_F(HrefLinkTest, CopiedOntoTheRunWithoutTrailingBlank) {
    DPTLine* line = LinkPage({Link("0 0 10 10"), Link("0 20 10 30")}, "[11 0 R 12 0 R]");
    ASSERT_NE(line, nullptr);
    // "ab cd " names link 11; "ef" link 12, a second run of the same line.
    Mark(line, 0, 5, "xref:b");
    Mark(line, 6, 7, "xref:c");
    ASSERT_EQ(dpPageDeleteMarkedLinks(page), 0);
    ASSERT_EQ(dpPageGetAnnotCount(page), 2);
    DPDict* kept = dpPageGetAnnot(page, 0);
    DPDict* copy = dpPageGetAnnot(page, 1);
    ASSERT_TRUE(kept && copy);
    EXPECT_EQ(kept->id, dpObjIdMake(12, 0));
    EXPECT_FALSE(dpDictValue(kept, "DeleteMe"));
    DPRect r{};
    ASSERT_EQ(dpAnnotGetRect(copy, &r), 0);
    DPTLSelection* words = dpTLCreateSelectionAt(line, 0, line, 4);
    DPRect want{};
    ASSERT_EQ(dpTLSelectGetBBox(words, &want, 0), 0);
    free(words);
    EXPECT_NEAR(std::min(r.left, r.right), std::min(want.left, want.right), 0.01);
    EXPECT_NEAR(std::max(r.left, r.right), std::max(want.left, want.right), 0.01);
    EXPECT_TRUE(dpObjIsName(dpDictValue(copy, "Subtype"), "Link"));
}

TEST_F(HrefLinkTest, OnlyLinksOfThisDocumentAreFollowed) {
    const char* hrefs[] = {"xref:a", "xref:10", "xref:ffffffff", "xref:zz", "mailto:x", "xref:"};
    for (const char* href : hrefs) {
        SCOPED_TRACE(href);
        // a (10) is the line's font; 10 (16) is no object at all.
        DPTLine* line = LinkPage({Link("0 0 10 10")}, "[11 0 R]");
        ASSERT_NE(line, nullptr);
        DPRect rect{0, 0, 5, 5};
        EXPECT_EQ(dpPageCopyLinkForHref(page, href, &rect), 0);
        EXPECT_EQ(dpPageGetAnnotCount(page), 1);
    }
}

TEST_F(HrefLinkTest, MarkedLinksGoOthersStay) {
    std::string marked = Link("0 0 10 10");
    marked.insert(marked.size() - 2, " /DeleteMe true");
    std::string text = "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /DeleteMe true >>";
    DPTLine* line =
        LinkPage({marked, text, Link("5 5 9 9"), marked}, "[11 0 R 99 0 R 5 12 0 R 13 0 R 14 0 R]");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(dpPageDeleteMarkedLinks(page), 0);
    // Both marked links went; the entries that are no dictionary, the Text
    // annotation and the unmarked link stay.
    ASSERT_EQ(dpPageGetAnnotCount(page), 4);
    EXPECT_EQ(dpPageGetAnnot(page, 2)->id, dpObjIdMake(12, 0));
    EXPECT_EQ(dpPageGetAnnot(page, 3)->id, dpObjIdMake(13, 0));
}

// A second save finds the HREF's link gone: nothing is copied again.
TEST_F(HrefLinkTest, SecondSaveCopiesNothingMore) {
    DPTLine* line = LinkPage({Link("0 0 10 10")}, "[11 0 R]");
    ASSERT_NE(line, nullptr);
    Mark(line, 0, 1, "xref:b");
    ASSERT_EQ(dpPageDeleteMarkedLinks(page), 0);
    EXPECT_EQ(dpPageGetAnnotCount(page), 1);
    DPDict* copy = dpPageGetAnnot(page, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->id, dpObjIdMake(11, 0));
    ASSERT_EQ(dpPageDeleteMarkedLinks(page), 0);
    EXPECT_EQ(dpPageGetAnnotCount(page), 1);
}

}  // namespace
