// Unicode to code and glyph availability over an embedded DejaVu Sans: the
// search, the per-font table and the availability checks.
#include <gtest/gtest.h>

#include "dpd/font/dpfont.h"
#include "dpd/font/dpunitocode.h"
#include "global/kvnerror.h"
#include "tests/dpd/font/freetypetest.h"

namespace {

using UnicodeToCodeTest = FreeTypeTest;

// An answer found by search is stored in the font's table, so the table can be read directly after
// the first question. A slot holds the code, -1 for a character known to be missing, or 0 for one
// not asked yet.
TEST_F(UnicodeToCodeTest, FindsWinAnsiCodesAndRemembersAnswers) {
    DPFont* font = LoadDejaVu();
    ASSERT_NE(font, nullptr);
    kvnErrorClear();  // the question starts clean
    EXPECT_EQ(dpFontUnicodeToCode(font, 0xE9, 0), 233);
    EXPECT_EQ(dpMappedUnicodeLutGet(font, 0xE9), 233);
    EXPECT_EQ(dpFontUnicodeToCode(font, 0xE9, 0), 233) << "from the table";
    EXPECT_EQ(dpFontUnicodeToCode(font, 'A', 0), 'A');

    // Round 0 searches and stores -1. Round 1 meets the stored -1 and must record the error again,
    // because the slot was cleared in between.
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
    // 256 doubled nine times is 131072. One doubling fewer gives 65536, which has no slot for
    // index 70000.
    dpMappedUnicodeLutSet(font, 70000, 9);
    EXPECT_EQ(font->unicodeToCodeSize, 131072);
    EXPECT_EQ(dpMappedUnicodeLutGet(font, 5), 7);
    EXPECT_EQ(dpMappedUnicodeLutGet(font, 70000), 9);
    // Slots that were not set read 0 after the growth too, so new space must be zeroed or it would
    // pass for answers.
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

    // Both fonts have code 32, so the result is 0 each time and only the width, 0 or 600, decides
    // visible.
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
    // With no FontDescriptor there is no embedded program, yet the dictionary still loads as a
    // font.
    b.objects[10] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    ASSERT_NE(Open(b.classic("/Root 1 0 R")), nullptr);
    DPFont* font = dpFontLoadFromDict(doc, Dict(10));
    ASSERT_NE(font, nullptr);
    int visible = -1;
    kvnErrorClear();  // the check starts clean
    EXPECT_EQ(dpFontCheckUnicodeChar(font, 32, 0, &visible, 0), KVN_ERR_NOT_AVAILABLE);
    EXPECT_STREQ(kvnErrorText(), "Font has no raw Font");
    // The slot stays 0 and not -1, since -1 would mean that a search had found the character
    // missing.
    EXPECT_EQ(dpMappedUnicodeLutGet(font, 32), 0) << "a missing program is not cached";
}

}  // namespace
