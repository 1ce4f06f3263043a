// Replacement fragments: the text walk and the format runs it makes (pieces,
// nesting, style keys in any order, shorthand fonts, colours, lists, element
// ids), hostile fragments, and the colour reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/text/dptlreplacexml.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/colourstr.h"
#include "global/xml/ezxml.h"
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

class XhtmlText : public ::testing::Test {
protected:
    zvtest::ContextFixture context;
};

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
    ASSERT_EQ(f.runs.size(), 1u);
    EXPECT_EQ(f.runs[0].colour, 0xFF0000u);
    EXPECT_EQ(f.runs[0].bold, 1);
    // The swatch id of the class, taken while none is set.
    Fragment g("<span class=\"x colid:7\"><span style=\"colid:3\">a</span></span>");
    EXPECT_EQ(g.runs[0].swatchId, 3);
    EXPECT_EQ(g.runs[0].colourGiven, 1);
}

TEST_F(XhtmlText, ListLevelsAndIds) {
    Fragment one("<ul><li id=\"41\">a</li></ul>");
    ASSERT_EQ(one.runs.size(), 1u);
    EXPECT_EQ(one.runs[0].listLevel, 2);
    EXPECT_EQ(one.runs[0].elementId, 41);
    Fragment two("<ul><ul><li ID=\"7\">b</li></ul></ul>");
    ASSERT_EQ(two.runs.size(), 1u);
    EXPECT_EQ(two.runs[0].listLevel, 3);
    EXPECT_EQ(two.runs[0].elementId, 7);
    // An li above the piece's own element gives no level.
    Fragment above("<ul><li><em>c</em></li></ul>");
    ASSERT_EQ(above.runs.size(), 2u);
    EXPECT_EQ(above.runs[0].listLevel, 0);
    EXPECT_EQ(above.runs[0].italic, 1);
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
    EXPECT_EQ(g.runs[0].align, 'C');
    EXPECT_EQ(g.runs[0].elementId, 0);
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

TEST(ColorStr, Table) {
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

}  // namespace
