// The font and colour macros over a document made by test code: sizes in
// each unit, names and families of the current and the body font, the
// current colour in each form, colour indexes, the RTF font and colour
// tables, their errors, a font name that markup reserves through an output
// map, and the RTF tables of a corpus file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/image/kvncolor.h"
#include "global/io/kvnoutputmap.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/runway2/analysis/analysetest.h"
#include "tests/testutil.h"

namespace {

// A page of body text in Helvetica 10, green Times-Roman 12, Courier 12,
// Helvetica-Condensed 20 and a font whose name holds markup and RTF
// characters, at 12.
std::string FontPage() {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << "
        "/F1 5 0 R /F2 6 0 R /F3 7 0 R /F4 8 0 R /F5 9 0 R >> >> /Contents 4 0 R >>";
    // The first font has by far the most characters, which makes 10 the body size. Colour belongs
    // to the graphics state and ET does not reset it, so the green set for the Times-Roman word
    // also holds for the three texts after it.
    b.objects[4] = PdfBuild::stream(
        "",
        "BT /F1 10 Tf 50 750 Td (Body text set in the size most of this page uses) Tj "
        "0 -12 Td (and a second line of it so that it stays the body size.) Tj ET "
        "BT 0 1 0 rg /F2 12 Tf 50 700 Td (Serif) Tj ET "
        "BT /F3 12 Tf 50 680 Td (mono) Tj ET "
        "BT /F4 20 Tf 50 650 Td (Cond) Tj ET "
        "BT /F5 12 Tf 50 620 Td (odd) Tj ET");
    b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    b.objects[6] = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>";
    b.objects[7] = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
    b.objects[8] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Condensed >>";
    // In a PDF name, # and two hex digits stand for one byte: 3C is <, 26 is &, 7B and 7D are the
    // braces. The name decodes to the text in kOddName.
    b.objects[9] = "<< /Type /Font /Subtype /Type1 /BaseFont /A#3CB#26C#7Bx#7D >>";
    return b.classic();
}

// Must equal the decoded BaseFont of object 9, as the tests look up the font statistic and the
// family by this text.
constexpr const char* kOddName = "A<B&C{x}";

// Holds one open document with FontPage's single page and drives the macros by setting the style's
// current font or colour directly, in place of walking through text during output. Most tests are
// tables of Case run through Check.
class FontMacroTest : public StyledAnalyseTest {
protected:
    void SetUp() override {
        StyledAnalyseTest::SetUp();
        OpenDoc(FontPage());
        ASSERT_NE(doc, nullptr);
        ASSERT_NE(BuiltPage(0), nullptr);
        Activate();
    }

    // Makes the font statistic of name and size current; null name: none.
    void Current(const char* name, float size) {
        // An index of -1 means no current font, the state in which several macros report that they
        // are out of scope. The size must match as well as the name, since a statistic is looked
        // up by both. ASSERT_GE returns from the function it stands in, so this one has to stay
        // void.
        style->curFontIndex = name ? fontStatsFind(doc, name, size) : -1;
        if (name) {
            ASSERT_GE(style->curFontIndex, 0) << name;
        }
    }

    // The strings are borrowed pointers, so computed expectations must live in variables that
    // outlast the table. When rc is not 0 the expansion is not compared, and a null message leaves
    // the error text unchecked.
    struct Case {
        const char* font;  // the current font, or none
        float size;
        const char* text;
        const char* expanded;  // when rc is 0
        int rc;
        const char* message;  // when given, the error text
    };
    // Selects the font first and clears the error after that, so the code compared below comes
    // from the expansion alone. The trace adds the template to a failure, which would otherwise
    // point to the same line for each case.
    void Check(const Case& c) {
        SCOPED_TRACE(c.text);
        Current(c.font, c.size);
        kvnErrorClear();  // each expansion starts clean
        const std::string out = Expand(c.text);
        EXPECT_EQ(kvnErrorCode(), c.rc) << kvnErrorText();
        if (c.rc == 0) {
            EXPECT_EQ(out, c.expanded);
        }
        if (c.message) {
            EXPECT_STREQ(kvnErrorText(), c.message);
        }
    }
};

TEST_F(FontMacroTest, SizesInEachUnit) {
    // The percentages and base sizes below rest on this: 12 points over a body size of 10 is 120
    // percent.
    ASSERT_FLOAT_EQ(doc->defaultSizeStat, 10);
    // The rtf form counts half-points, so 12 gives 24. A multiplier or "adjust" writes two
    // decimals: 12 times 1.5 is 18.00, and condensed 20 times 0.7 is 14.00. Combined with rtf the
    // adjusted size is doubled, 14 to 28, while rtf alone gives 40. The base size needs no current
    // font, so its percentage is 100 even without one.
    const Case cases[] = {
        {"Times-Roman", 12, "[FONTSIZE]", "12", 0, nullptr},
        {"Times-Roman", 12, "[FONTBASESIZE]", "10", 0, nullptr},
        {"Times-Roman", 12, "[FONTSIZE %]", "120", 0, nullptr},
        {"Times-Roman", 12, "[FONTSIZE rtf]", "24", 0, nullptr},
        {"Times-Roman", 12, "[FONTSIZE 1.5]", "18.00", 0, nullptr},
        {"Times-Roman", 12, "[FONTSIZE adjust]", "12.00", 0, nullptr},
        {"Times-Roman", 12, "[FONTSIZE big adjust]", "12.00", 0, nullptr},
        {"Times-Roman", 12, "[FONTBASESIZE rtf]", "20", 0, nullptr},
        {"Times-Roman", 12, "[FONTBASESIZE adjust]", "10.00", 0, nullptr},
        {"Helvetica", 10, "[FONTSIZE html]", "3", 0, nullptr},
        {"Helvetica-Condensed", 20, "[FONTSIZE html]", "7", 0, nullptr},  // the largest
        // Condensed faces above 16 points count at seven tenths.
        {"Helvetica-Condensed", 20, "[FONTSIZE adjust]", "14.00", 0, nullptr},
        {"Helvetica-Condensed", 20, "[FONTSIZE adjust rtf]", "28", 0, nullptr},
        {"Helvetica-Condensed", 20, "[FONTSIZE rtf]", "40", 0, nullptr},
        {"Times-Roman", 12, "[FONTSIZE big]", "", KVN_ERR_SYNTAX,
         "Bad parameter 'big' for FONTSIZE"},
        {"Times-Roman", 12, "[FONTSIZE 1 2 3]", "", KVN_ERR_TOO_MANY_ARGS, "FONTSIZE"},
        {nullptr, 0, "[FONTSIZE]", "", KVN_ERR_NOT_IN_SCOPE, "FONTSIZE macro"},
        {nullptr, 0, "[FONTSIZE rtf]", "", KVN_ERR_NOT_IN_SCOPE, "FONTSIZE, no active font."},
        {nullptr, 0, "[FONTBASESIZE %]", "100", 0, nullptr},
    };
    for (const Case& c : cases) Check(c);
}

TEST_F(FontMacroTest, NamesAndFamiliesOfTheCurrentAndTheBodyFont) {
    // Kept as named strings because the cases below store only their c_str pointers.
    const std::string times = std::to_string(docFindFontFamily(doc, "Times-Roman"));
    const std::string body = std::to_string(docFindFontFamily(doc, "Helvetica"));
    // -1 would mean the family was not found. The two indexes must also differ, or the index cases
    // could not tell the current font from the body font.
    ASSERT_NE(times, "-1");
    ASSERT_NE(times, body);
    // Without a current font the rtf and html forms still answer with swiss and sans-serif, while
    // the bare family, the font names and HTMLFONTFAMILY fail. The FONTBASE macros go by the body
    // font and work in both states.
    const Case cases[] = {
        {"Times-Roman", 12, "[FONTNAME]|[FONTBASENAME]", "Times-Roman|Helvetica", 0, nullptr},
        {"Times-Roman", 12, "[FULLFONTNAME]", "Times-Roman", 0, nullptr},
        {"Times-Roman", 12, "[FONTNAME index]", times.c_str(), 0, nullptr},
        {"Times-Roman", 12, "[FULLFONTNAME index]", times.c_str(), 0, nullptr},
        {"Times-Roman", 12, "[FONTBASENAME index]", body.c_str(), 0, nullptr},
        {"Times-Roman", 12, "[FONTFAMILY]|[FONTBASEFAMILY]", "Times|Helvetica", 0, nullptr},
        {"Helvetica-Condensed", 20, "[FONTFAMILY]", "Helvetica", 0, nullptr},
        {"Times-Roman", 12, "[FONTFAMILY rtf]|[FONTFAMILY html]", "roman|serif", 0, nullptr},
        // The base family is the body font's, whatever the current one.
        {"Times-Roman", 12, "[FONTBASEFAMILY rtf]|[FONTBASEFAMILY html]", "swiss|sans-serif", 0,
         nullptr},
        {"Courier", 12, "[FONTFAMILY rtf]|[FONTFAMILY html]", "modern|monospace", 0, nullptr},
        {"Times-Roman", 12, "[HTMLFONTFAMILY]", "serif", 0, nullptr},
        {"Courier", 12, "[HTMLFONTFAMILY]", "monospace", 0, nullptr},
        {"Helvetica", 10, "[HTMLFONTFAMILY]", "sans-serif", 0, nullptr},
        {nullptr, 0, "[FONTFAMILY rtf]|[FONTFAMILY html]", "swiss|sans-serif", 0, nullptr},
        {nullptr, 0, "[FONTBASENAME]", "Helvetica", 0, nullptr},
        {"Times-Roman", 12, "[FONTNAME x]", "", KVN_ERR_INVALID_ARG,
         "[FONTNAME 'x'] - invalid argument"},
        {"Times-Roman", 12, "[FONTNAME index x]", "", KVN_ERR_TOO_MANY_ARGS,
         "Too many arguments for FONTNAME macro"},
        {"Times-Roman", 12, "[FONTFAMILY css]", "", KVN_ERR_SYNTAX,
         "Unknown argument for FONTFAMILY"},
        {"Times-Roman", 12, "[FONTFAMILY rtf html]", "", KVN_ERR_SYNTAX,
         "Too many argument FONTFAMILY"},
        // No current font: nothing to name.
        {nullptr, 0, "[FONTNAME]", "", KVN_ERR_NOT_IN_SCOPE, "FONTNAME, no active font."},
        {nullptr, 0, "[FULLFONTNAME]", "", KVN_ERR_NOT_IN_SCOPE, nullptr},
        {nullptr, 0, "[FONTNAME index]", "", KVN_ERR_NOT_IN_SCOPE, nullptr},
        {nullptr, 0, "[FONTFAMILY]", "", KVN_ERR_NOT_IN_SCOPE, nullptr},
        {nullptr, 0, "[HTMLFONTFAMILY]", "", KVN_ERR_NOT_IN_SCOPE, nullptr},
    };
    for (const Case& c : cases) Check(c);
}

TEST_F(FontMacroTest, TheCurrentColourInEachForm) {
    // Colours are packed as 0xRRGGBB, so this is full green with no red or blue.
    style->curColour = 0x00FF00;
    // The converter's components (0 to 1) come back on the bytes' scale.
    const float rgb[3] = {0, 1, 0};
    float cmyk[4];
    convertRGBColourToCMYK(cmyk, rgb);
    // The expected value comes from the same converter the document code offers, so the test does
    // not fix one conversion formula. Rounding brings the 0 to 1 component to the nearest byte
    // value.
    const int cyan = int(std::lround(cmyk[0] * 255));
    ASSERT_GT(cyan, 127);  // green holds much cyan
    char hex[8], percent[8];
    snprintf(hex, sizeof hex, "%x", unsigned(cyan));
    // Adding 0.5 before the cut rounds half up: a byte of 190 is 74.51 percent, becomes 75.01 and
    // is written as 75.
    snprintf(percent, sizeof percent, "%d", int(cyan * 100.0 / 255 + 0.5));
    const std::string dec = std::to_string(cyan);
    const std::string magenta = std::to_string(std::lround(cmyk[1] * 255));
    // Without arguments the colour is padded to six digits; with "hex" it is a plain number, so
    // 00ff00 shrinks to ff00, and "dec" gives 255 times 256, which is 65280. A single component is
    // hexadecimal unless dec or % is given. The % form needs a component to be a share of, and
    // naming two components is an error even when they are the same.
    const Case cases[] = {
        {nullptr, 0, "[COLOR]|[COLOUR]", "00ff00|00ff00", 0, nullptr},
        {nullptr, 0, "[COLOR grn]", "ff", 0, nullptr},
        {nullptr, 0, "[COLOR grn dec]", "255", 0, nullptr},
        {nullptr, 0, "[COLOR grn %]", "100", 0, nullptr},
        {nullptr, 0, "[COLOR % grn hex dec]", "", KVN_ERR_TOO_MANY_ARGS, "COLOR"},
        {nullptr, 0, "[COLOR grn % dec]", "255", 0, nullptr},  // dec wins
        {nullptr, 0, "[COLOR hex]", "ff00", 0, nullptr},       // no leading zeros
        {nullptr, 0, "[COLOR dec]", "65280", 0, nullptr},
        {nullptr, 0, "[COLOR red]|[COLOR blu hex]", "0|0", 0, nullptr},
        {nullptr, 0, "[COLOR cyan]", hex, 0, nullptr},
        {nullptr, 0, "[COLOR cyan dec]", dec.c_str(), 0, nullptr},
        {nullptr, 0, "[COLOR cyan %]", percent, 0, nullptr},
        {nullptr, 0, "[COLOR magenta dec]", magenta.c_str(), 0, nullptr},
        {nullptr, 0, "[COLOR red grn]", "", KVN_ERR_SYNTAX,
         "COLOR: 1 modifier only: red | green | blue | cyan | magenta | yellow | black"},
        {nullptr, 0, "[COLOR red red]", "", KVN_ERR_SYNTAX, nullptr},
        {nullptr, 0, "[COLOR %]", "", KVN_ERR_SYNTAX, "COLOR: % requires red, green or blue"},
        {nullptr, 0, "[COLOR pink]", "", KVN_ERR_INVALID_ARG, "COLOR: 'pink'"},
        {nullptr, 0, "[COLOR green]", "", KVN_ERR_INVALID_ARG, "COLOR: 'green'"},
    };
    for (const Case& c : cases) Check(c);

    // A component a float's error below a whole number is that number:
    // cyan of (65, 255, 255) is 190 wherever the converter lands within it.
    style->curColour = 0x41FFFF;
    const float teal[3] = {65.0f / 255, 1, 1};
    convertRGBColourToCMYK(cmyk, teal);
    // Rounded, not cast: 65/255 has no exact float, and a product of 189.99999 would be cut to
    // 189.
    const std::string tealCyan = std::to_string(std::lround(double(cmyk[0]) * 255));
    Check({nullptr, 0, "[COLOR cyan dec]", tealCyan.c_str(), 0, nullptr});
}

TEST_F(FontMacroTest, ColourIndexesAndTheirOffset) {
    // Green is known to the document because FontPage sets text in it; a colour that no text uses
    // has no index.
    const int32_t green = docFindColourIndex(doc, 0x00FF00);
    ASSERT_GE(green, 0);
    style->curColour = 0x00FF00;
    const std::string both = std::to_string(green) + "|" + std::to_string(green);
    // The argument is an offset added to the index found.
    const std::string next = std::to_string(green + 10);
    const Case found[] = {
        {nullptr, 0, "[COLORINDEX]|[COLOURINDEX]", both.c_str(), 0, nullptr},
        {nullptr, 0, "[COLORINDEX 10]", next.c_str(), 0, nullptr},
        {nullptr, 0, "[COLORINDEX 1 2]", "", KVN_ERR_TOO_MANY_ARGS, "COLORINDEX"},
    };
    for (const Case& c : found) Check(c);
    style->curColour = 0x123456;  // in no text of the document
    // An unknown colour has index -1, and the offset is added to that as well, so an offset of 1
    // gives 0. In the table RTFCOLORTABLE writes, number 0 is the empty entry before the first
    // colour, and the document's colour 0 is number 1.
    Check({nullptr, 0, "[COLORINDEX]|[COLORINDEX 1]", "-1|0", 0, nullptr});
    // An offset past the int's range stops at its limit.
    Check({nullptr, 0, "[COLORINDEX 99999999999]", "2147483646", 0, nullptr});
}

TEST_F(FontMacroTest, RtfColourTableKeepsNearWhiteVisible) {
    // Emptying the list drops the page's own colours, so the table holds just the three added
    // here, in the order they were added.
    doc->colourCount = 0;
    docAddColour(doc, 0xFFFFFF);
    docAddColour(doc, 0x102030);
    docAddColour(doc, 0xFFFFC8);  // one byte at 200: kept
    kvnErrorClear();              // the expansion starts clean
    // White is written as 230 in each component so that it shows on a white page. The last colour
    // has C8, which is 200, as its blue byte and goes through unchanged, although its other two
    // bytes are 255.
    EXPECT_EQ(Expand("[RTFCOLORTABLE]"),
              "{\\colortbl;\\red230\\green230\\blue230;\\red16\\green32\\blue48;"
              "\\red255\\green255\\blue200;}\n");
    EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();
    doc->colourCount = 0;
    // An empty list still gives a complete table with its leading empty entry.
    EXPECT_EQ(Expand("[RTFCOLORTABLE]"), "{\\colortbl;}\n");
}

TEST_F(FontMacroTest, RtfFontTableEscapesNamesAndTakesACharset) {
    // A family's index is also its font number after \f in the table, so references written with
    // FONTNAME index match these entries.
    const int32_t odd = docFindFontFamily(doc, kOddName);
    const int32_t times = docFindFontFamily(doc, "Times-Roman");
    const int32_t courier = docFindFontFamily(doc, "Courier");
    ASSERT_GE(odd, 0);
    kvnErrorClear();  // the expansion starts clean
    const std::string table = Expand("[RTFFONTTABLE]");
    EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // a prefix.
    EXPECT_EQ(table.rfind("{\\fonttbl\n", 0), 0u) << table;
    EXPECT_EQ(table.substr(table.size() - 2), "}\n");
    int entries = 0;
    for (char c : table) entries += c == '\n';
    // One line opens the table, one closes it, and each family takes one line in between.
    EXPECT_EQ(entries, doc->familyCount + 2);
    // The odd name split at its capitals, its braces escaped.
    EXPECT_NE(table.find("{\\f" + std::to_string(odd) + "\\fswiss\\fcharset0 A< B& C\\{x\\};}\n"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("{\\f" + std::to_string(times) + "\\froman\\fcharset0 Times-Roman;}\n"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("{\\f" + std::to_string(courier) + "\\fmodern\\fcharset0 Courier;}\n"),
              std::string::npos)
        << table;
    // The argument replaces the 0 after \fcharset and leaves the rest of the entry as it was.
    const std::string greek = Expand("[RTFFONTTABLE 161]");
    EXPECT_NE(greek.find("\\froman\\fcharset161 Times-Roman;}"), std::string::npos) << greek;
    const Case errors[] = {
        {nullptr, 0, "[RTFFONTTABLE greek]", "", KVN_ERR_SYNTAX,
         "Invalid character encoding for RTFFONTTABLE macro"},
        {nullptr, 0, "[RTFFONTTABLE 1 2]", "", KVN_ERR_TOO_MANY_ARGS, "RTFFONTTABLE"},
    };
    for (const Case& c : errors) Check(c);
}

TEST_F(FontMacroTest, NamesFromThePdfPassThroughTheOutputMap) {
    // Only these three characters are mapped, so the braces of the odd name come out unchanged.
    // The mapping touches names from the document; the template's own <f> tags are written as they
    // stand.
    ASSERT_EQ(kvnOutputMapSetC(map, '<', "&lt;"), 0);
    ASSERT_EQ(kvnOutputMapSetC(map, '>', "&gt;"), 0);
    ASSERT_EQ(kvnOutputMapSetC(map, '&', "&amp;"), 0);
    Current(kOddName, 12);
    // With curFont cleared, the font to name is the one Current has set through curFontIndex.
    style->curFont = nullptr;
    // The family of the odd name is cut down to "A", which leaves nothing to map.
    const char* templates[][2] = {
        {"<f>[FONTNAME]</f>", "<f>A&lt;B&amp;C{x}</f>"},
        {"<f>[FULLFONTNAME]</f>", "<f>A&lt;B&amp;C{x}</f>"},
        {"<f>[FONTFAMILY]</f>", "<f>A</f>"},
        // Markup-free names and keywords are written as they are.
        {"<f>[FONTBASENAME]</f>", "<f>Helvetica</f>"},
        {"<f>[FONTFAMILY html]</f>", "<f>sans-serif</f>"},
    };
    for (const auto& t : templates) {
        SCOPED_TRACE(t[0]);
        int length = 0;
        ichar* text = kvnDocExpandTemplateC(doc, style, t[0], &length);
        ASSERT_NE(text, nullptr) << kvnErrorText();
        EXPECT_EQ(Utf8(text), t[1]);
        // The expansion returns a buffer that the caller owns and releases with free.
        free(text);
    }
}

TEST_F(FontMacroTest, NamesInAFileNameNameNoFolders) {
    // A font named "../x/y\\z": in a file name (a style sheet's path) the
    // document's name may not name folders.
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << "
        "/F1 5 0 R >> >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", "BT /F1 12 Tf 50 750 Td (Named with folders) Tj ET");
    // The escapes 2F and 5C are a slash and a backslash, so the name decodes to the one passed to
    // Current below. If the two drift apart, the lookup finds no statistic.
    b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /..#2Fx#2Fy#5Cz >>";
    OpenDoc(b.classic());
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(BuiltPage(0), nullptr);
    Activate();
    Current("../x/y\\z", 12);
    style->curFont = nullptr;
    // The same template runs in both modes. With name expansion off the font name is written as it
    // is; with it on, both slashes and the backslash become underscores, while the dots stay.
    for (int names : {0, 1}) {
        kvnRunwaySetNameExpansion(runway, names);
        int length = 0;
        ichar* text = kvnDocExpandTemplateC(doc, style, "[FONTNAME].css", &length);
        ASSERT_NE(text, nullptr) << kvnErrorText();
        EXPECT_EQ(Utf8(text), names ? ".._x_y_z.css" : "../x/y\\z.css");
        free(text);
    }
    // The setting belongs to the runway and would otherwise stay on for later expansions.
    kvnRunwaySetNameExpansion(runway, 0);
}

TEST_F(FontMacroTest, MacrosOutsideTheirScope) {
    // The font is set on the test's own style before that style is taken off the runway. The
    // macros below find no font even so, because they reach the style through the runway.
    Current("Times-Roman", 12);
    kvnRunwaySetStyle(runway, nullptr);
    // Without a style FONTFAMILY and COLORINDEX give empty text and no error, and COLORINDEX with
    // an offset writes the offset alone. COLOR does fail, and FONTBASEFAMILY needs just the
    // document.
    const Case noStyle[] = {
        {nullptr, 0, "[FONTFAMILY]|[COLORINDEX]|[COLORINDEX 2]", "||2", 0, nullptr},
        {nullptr, 0, "[COLOR]", "", KVN_ERR_NOT_IN_SCOPE, nullptr},
        {nullptr, 0, "[COLOR red]", "", KVN_ERR_NOT_IN_SCOPE, nullptr},
        {nullptr, 0, "[FONTBASEFAMILY rtf]", "swiss", 0, nullptr},
    };
    // Check is not used here because these cases name no font, and it would reset the current one
    // to none.
    for (const Case& c : noStyle) {
        SCOPED_TRACE(c.text);
        kvnErrorClear();  // each expansion starts clean
        const std::string out = Expand(c.text);
        EXPECT_EQ(kvnErrorCode(), c.rc) << kvnErrorText();
        if (c.rc == 0) {
            EXPECT_EQ(out, c.expanded);
        }
    }
    // With the document gone too, even the macros that need no style fail, and they share one
    // wording for it.
    kvnRunwaySetDoc(runway, nullptr);
    for (const char* text : {"[FONTSIZE]", "[FONTBASESIZE rtf]", "[FONTNAME]", "[FONTFAMILY rtf]",
                             "[HTMLFONTFAMILY]", "[RTFFONTTABLE]", "[RTFCOLORTABLE]"}) {
        SCOPED_TRACE(text);
        kvnErrorClear();  // each expansion starts clean
        Expand(text);
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_IN_SCOPE);
        EXPECT_NE(std::string(kvnErrorText()).find("out of scope, no active document"),
                  std::string::npos)
            << kvnErrorText();
    }
}

// pdflatex-4-pages.pdf, set in one font in black: its DOCUMENT Start of RTF
// tables after the font statistics of every page.
TEST_F(RunwayStyleTest, RtfTablesOfACorpusFile) {
    const std::string path = std::string(ZV_CORPUS_DIR) + "/pdflatex-4-pages.pdf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus file absent";
    KVNDoc* doc = kvnDocCreate(runway, path.c_str(), 0);
    ASSERT_NE(doc, nullptr) << kvnErrorText();
    // Registered once the pointer is known to be valid, so the document is freed on each way out,
    // including the early return of a failed ASSERT.
    KVN_ON_EXIT { kvnDocFree(doc); };
    // The last page is an index, hence the count less one. The tables are filled from the
    // statistics this pass collects, so it has to come before the section is written.
    ASSERT_EQ(kvnDocAnalysePages(doc, 0, int32_t(kvnDocGetPageCount(doc)) - 1, nullptr, 0), 0)
        << kvnErrorText();
    // The first text is the section's Start and the second its End. The final 1 in the call below
    // selects the Start, which is why the expected output stops after the colour table without the
    // End's brace.
    ASSERT_EQ(kvnStyleSetSectionText(runway, style, KVN_SECTION_DOCUMENT,
                                     "{\\rtf1 [RTFFONTTABLE][RTFCOLORTABLE]", "}"),
              0);
    int rc = -1;
    const std::string out =
        CaptureOutput([&] { return kvnDocWriteSection(doc, style, KVN_SECTION_DOCUMENT, 1); }, &rc);
    EXPECT_EQ(rc, 0) << kvnErrorText();
    // One font entry, \f0, of CMR10 (its class as its descriptor says), and
    // black alone.
    const std::string head = "{\\rtf1 {\\fonttbl\n{\\f0\\f";
    const std::string tail = "\\fcharset0 CMR10;}\n}\n{\\colortbl;\\red0\\green0\\blue0;}\n";
    // Being longer than both parts together guarantees that they do not overlap and that the word
    // between them is not empty; it also keeps the unsigned subtraction below from wrapping.
    ASSERT_GT(out.size(), head.size() + tail.size()) << out;
    EXPECT_EQ(out.substr(0, head.size()), head) << out;
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    // What is left between head and tail is the font class. It depends on the font's descriptor,
    // so the four class words listed are accepted in place of one fixed value.
    const std::string word = out.substr(head.size(), out.size() - head.size() - tail.size());
    EXPECT_TRUE(word == "roman" || word == "swiss" || word == "modern" || word == "nil") << out;
}

}  // namespace
