// Unicode to code and glyph availability over an embedded DejaVu Sans: the
// search, the per-font table and the availability checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/font/dpfont.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/font/freetypetest.h"

namespace {

using UnicodeToCodeTest = FreeTypeTest;

TEST_F(UnicodeToCodeTest, FindsWinAnsiCodesAndRemembersAnswers) {
    DPFont* font = LoadDejaVu();
    ASSERT_NE(font, nullptr);
    kvnErrorClear();  // the question starts clean
    EXPECT_EQ(dpFontUnicodeToCode(font, 0xE9, 0), 233);
    EXPECT_EQ(dpMappedUnicodeLutGet(font, 0xE9), 233);
    EXPECT_EQ(dpFontUnicodeToCode(font, 0xE9, 0), 233) << "from the table";
    EXPECT_EQ(dpFontUnicodeToCode(font, 'A', 0), 'A');

    for (int round = 0; round < 2; round++) {
        kvnErrorClear();  // each question starts clean
        EXPECT_EQ(dpFontUnicodeToCode(font, 0x4E2D, 0), -1) << round;
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_AVAILABLE) << round;
        EXPECT_EQ(dpMappedUnicodeLutGet(font, 0x4E2D), -1) << round;
    }
}

TEST_F(UnicodeToCodeTest, TableGrowsByDoublingAndKeepsValues) {
    DPFont* font = LoadDejaVu();
    ASSERT_NE(font, nullptr);
    dpFontResetUnicodeCaches(font);
    dpMappedUnicodeLutSet(font, 5, 7);
    EXPECT_EQ(font->unicodeToCodeSize, 256);
    dpMappedUnicodeLutSet(font, 70000, 9);
    EXPECT_EQ(font->unicodeToCodeSize, 131072);
    EXPECT_EQ(dpMappedUnicodeLutGet(font, 5), 7);
    EXPECT_EQ(dpMappedUnicodeLutGet(font, 70000), 9);
    EXPECT_EQ(dpMappedUnicodeLutGet(font, 6), 0);
}

TEST_F(UnicodeToCodeTest, AvailabilityChecks) {
    // A zero-width space glyph and a 600-wide one.
    DPFont* zero =
        LoadDejaVu("zero.pdf",
                   "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [32 /space] >> "
                   "/FirstChar 32 /LastChar 32 /Widths [0]");
    ASSERT_NE(zero, nullptr);
    DPFont* wide =
        LoadDejaVu("wide.pdf",
                   "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [32 /space] >> "
                   "/FirstChar 32 /LastChar 32 /Widths [600]");
    ASSERT_NE(wide, nullptr);

    int visible = -1;
    EXPECT_EQ(dpFontCheckUnicodeChar(nullptr, 0x2003, 0, &visible, 0), 0) << "EM SPACE, no font";
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(dpFontCheckUnicodeChar(zero, 0x2003, 0, &visible, 0), 0) << "EM SPACE, not asked";
    EXPECT_EQ(dpMappedUnicodeLutGet(zero, 0x2003), 0) << "the font was not asked";

    EXPECT_EQ(dpFontCheckUnicodeChar(zero, 32, 0, &visible, 1), 0);
    EXPECT_EQ(visible, 0) << "zero-width space";
    EXPECT_EQ(dpFontCheckUnicodeChar(wide, 32, 0, &visible, 1), 0);
    EXPECT_EQ(visible, 1);

    EXPECT_EQ(dpFontCheckUnicodeChar(wide, 0xE9, 0, &visible, 0), 0);
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(dpFontCheckUnicodeChar(wide, 0x4E2D, 0, &visible, 0), KVN_ERR_NOT_AVAILABLE);
}

TEST_F(UnicodeToCodeTest, FontWithoutProgramIsAskedAndAnswersNoRawFont) {
    PdfBuild b = onePage();
    b.objects[10] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    ASSERT_NE(Open(b.classic("/Root 1 0 R")), nullptr);
    DPFont* font = dpFontLoadFromDict(doc, Dict(10));
    ASSERT_NE(font, nullptr);
    int visible = -1;
    kvnErrorClear();  // the check starts clean
    EXPECT_EQ(dpFontCheckUnicodeChar(font, 32, 0, &visible, 0), KVN_ERR_NOT_AVAILABLE);
    EXPECT_STREQ(kvnErrorText(), "Font has no raw Font");
    EXPECT_EQ(dpMappedUnicodeLutGet(font, 32), 0) << "a missing program is not cached";
}

// A glyph name outside the glyph list decodes to the code value (read as
// PDFDocEncoding); asking for that Unicode finds the code again once the
// program has the glyph. Code 129 reads as U+2020, whose glyph-list name
// (dagger) no code carries here.
TEST_F(UnicodeToCodeTest, NameOutsideGlyphListComesBackAsItsCode) {
    std::string t1 = readTextFile("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1");
    ASSERT_GT(t1.size(), 10000u);
    PdfBuild b = onePage();
    b.objects[10] =
        "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 11 0 R "
        "/Encoding << /BaseEncoding /WinAnsiEncoding "
        "/Differences [80 /uni021A /nosuchglyph 129 /uni021B 134 /uni021A] >> >>";
    b.objects[11] =
        "<< /Type /FontDescriptor /FontName /NimbusSans-Regular /Flags 32 /FontFile 12 0 R >>";
    // The FontFile lengths: cleartext through eexec, the encrypted part, the
    // zeros from there on.
    size_t clear = t1.find("eexec") + 5;
    while (clear < t1.size() && (t1[clear] == '\r' || t1[clear] == '\n')) clear++;
    size_t zeros = t1.rfind("cleartomark");
    while (zeros > clear && strchr("0\r\n", t1[zeros - 1])) zeros--;
    b.objects[12] = PdfBuild::stream("/Length1 " + std::to_string(clear) + " /Length2 " +
                                         std::to_string(zeros - clear) + " /Length3 " +
                                         std::to_string(t1.size() - zeros),
                                     t1);
    ASSERT_NE(Open(b.classic("/Root 1 0 R"), "t1.pdf"), nullptr);
    DPFont* font = dpFontLoadFromDict(doc, Dict(10));
    ASSERT_NE(font, nullptr);
    ASSERT_STREQ(font->glyphNames[80], "uni021A");
    ASSERT_EQ(dpGlyphListFind("uni021A"), -1) << "outside the glyph list";
    struct Case {
        int code, u;
        int back;  // -1: none
    } cases[] = {{80, 'P', 80}, {81, 'Q', -1}, {65, 'A', 65}, {129, 0x2020, 129}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        kvnErrorClear();  // each question starts clean
        EXPECT_EQ(dpFontCodeToUnicode(font, c.code), c.u) << "forward";
        EXPECT_EQ(dpFontUnicodeToCode(font, c.u, 0), c.back);
        if (c.back < 0) {
            EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_AVAILABLE);
        }
    }
    ASSERT_NE(font->rawFont, nullptr);
    EXPECT_EQ(font->rawFont->kind, DP_RAW_TYPE1) << "the embedded program verified the glyph";
}

}  // namespace

namespace {

// Type 1 programs whose glyphs have coded names (G65) answer for the codes
// of those names.
TEST_F(UnicodeToCodeTest, Type1ProgramsAnswerThroughCodedNames) {
    struct Case {
        const char* what;
        const char* differences;
        const char* glyph;  // the program's one glyph
        int expected;
    } cases[] = {
        {"the font names A, the program has G65", "[65 /A]", "G65", 65},
        {"the font names G65 as well", "[65 /G65]", "G65", 65},
        {"no coded name for the code", "[65 /A]", "G70", -1},
    };
    int n = 0;
    for (const Case& c : cases) {
        PdfBuild b = onePage();
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 10 0 R >> >> >>";
        b.objects[10] = std::string(
                            "<< /Type /Font /Subtype /Type1 /BaseFont /Coded /FirstChar "
                            "65 /LastChar 66 /Widths [600 600] /Encoding << "
                            "/Differences ") +
                        c.differences + " >> >>";
        ASSERT_NE(Open(b.classic("/Root 1 0 R"), "coded" + std::to_string(n++) + ".pdf"), nullptr);
        DPFont* font = dpFontLoadFromDict(doc, Dict(10));
        ASSERT_NE(font, nullptr) << c.what;
        auto* raw = static_cast<RawFontStruct*>(calloc(1, sizeof(RawFontStruct)));
        ASSERT_NE(raw, nullptr);
        raw->kind = DP_RAW_TYPE1;
        raw->codeNameClass = 2;
        raw->charStrings = dpDictCreate(doc);
        ASSERT_EQ(dpDictPutBytes(raw->charStrings, c.glyph, "x", 1), 0);
        dpFontSetRawFont(font, raw);
        kvnErrorClear();  // each question starts clean
        EXPECT_EQ(dpFontUnicodeToCode(font, 'A', 0), c.expected) << c.what;
    }
}

}  // namespace

namespace {

// A WinAnsi TrueType font shows the typographic quotes, dashes and the euro
// under their WinAnsi codes (glyph names, then the program's Unicode cmap):
// the availability check answers yes for them, and asking for the code,
// before or after the check, finds it.
TEST_F(UnicodeToCodeTest, WinAnsiTrueTypeFindsCodesAbove127) {
    struct Case {
        int u, code;
    } cases[] = {{0x201C, 0x93}, {0x201D, 0x94}, {0x2018, 0x91}, {0x2019, 0x92},
                 {0x2014, 0x97}, {0x20AC, 0x80}, {0xE9, 0xE9}};
    for (bool checkFirst : {true, false}) {
        DPFont* font = LoadDejaVu(checkFirst ? "check.pdf" : "ask.pdf");
        ASSERT_NE(font, nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.u) + (checkFirst ? " checked first" : " asked first"));
            kvnErrorClear();  // each question starts clean
            int visible = -1;
            if (checkFirst) {
                EXPECT_EQ(dpFontCheckUnicodeChar(font, c.u, 0, &visible, 0), 0) << kvnErrorText();
                EXPECT_EQ(visible, 1);
            }
            EXPECT_EQ(dpFontUnicodeToCode(font, c.u, 0), c.code) << kvnErrorText();
            if (!checkFirst) {
                EXPECT_EQ(dpFontCheckUnicodeChar(font, c.u, 0, &visible, 0), 0) << kvnErrorText();
            }
        }
        kvnErrorClear();  // a char the font lacks stays absent
        EXPECT_EQ(dpFontCheckUnicodeChar(font, 0x4E2D, 0, nullptr, 0), KVN_ERR_NOT_AVAILABLE);
        EXPECT_EQ(dpFontUnicodeToCode(font, 0x4E2D, 0), -1);
    }
}

}  // namespace
