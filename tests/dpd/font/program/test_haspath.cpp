// Whether characters draw outlines, end to end through the font's face:
// DejaVu Sans, a CFF program made by test code, text objects and the space
// codes a font learns from its outlines.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/program/dpfreetypeoutline.h"
#include "dpd/font/cmap/dptounicode.h"
#include "tests/dpd/font/freetypetest.h"

namespace {

class HasPathTest : public FreeTypeTest {
protected:
    // A Type 1 font whose FontFile3 is a CFF program with the glyphs alpha1
    // and beta1 (both without contours); codes 65 and 66 name alpha1 and a
    // glyph the program lacks.
    DPFont* LoadCff() {
        fb::CffLayout layout;
        PdfBuild b = onePage();
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 10 0 R >> >> >>";
        b.objects[10] =
            "<< /Type /Font /Subtype /Type1 /BaseFont /Test /FirstChar 65 /LastChar 66 "
            "/Widths [500 500] /Encoding << /Differences [65 /alpha1 /gamma9] >> "
            "/FontDescriptor 11 0 R >>";
        b.objects[11] = "<< /Type /FontDescriptor /FontName /Test /Flags 4 /FontFile3 12 0 R >>";
        b.objects[12] = PdfBuild::stream("/Subtype /Type1C", fb::cff(layout));
        kvnErrorClear();  // each document starts clean
        if (!Open(b.classic("/Root 1 0 R"), "cff.pdf")) return nullptr;
        DPFont* font = dpFontLoadFromDict(doc, Dict(10));
        if (font && !font->rawFont) {
            RawFontStruct* raw = dpFontProgramFromDescriptor(doc, Dict(11), nullptr);
            if (!raw) return nullptr;
            dpFontSetRawFont(font, raw);
        }
        return font;
    }
};

TEST_F(HasPathTest, DejaVuCodes) {
    DPFont* font = LoadDejaVu();
    if (!font) GTEST_SKIP() << "DejaVu Sans not installed";
    EXPECT_EQ(dpFontCharHasPath(font, ' ', 0), DP_OUTLINE_EMPTY);
    EXPECT_EQ(dpFontCharHasPath(font, 'A', 0), 0);
    EXPECT_EQ(dpFontCharHasPath(font, 'A', 1), 0);  // Unicode A is code A

    // Through a text object: its outline is built in page space.
    KVNChain* arena = kvnChainCreate(8192);
    CharString* cs = csalloc(2, arena);
    cs->chars[0] = CharStringEntry{};
    cs->chars[0].code = 'A';
    cs->chars[1] = cs->chars[0];
    cs->chars[1].code = ' ';
    cs->count = 2;
    DPRect box{12, 0, 0, 12};
    DPVisObj* text = dpTextCreateGlyphObject(arena, font, 0, &box, cs, 12);
    ASSERT_NE(text, nullptr);
    DPVisObj* path = nullptr;
    EXPECT_EQ(dpTextHasPath(text, 0, arena, &path), 0);
    ASSERT_NE(path, nullptr);
    EXPECT_GT(path->bbox.right - path->bbox.left, 5);
    EXPECT_EQ(dpTextHasPath(text, 1, arena, nullptr), DP_OUTLINE_EMPTY);
    EXPECT_EQ(dpTextHasPath(text, 2, arena, nullptr), KVN_ERR_RANGE);
    EXPECT_EQ(dpTextHasPath(text, -1, arena, nullptr), KVN_ERR_RANGE);
    kvnChainDestroy(arena);
}

// The no-break space of DejaVu has no contours; code A0 names it, so reads
// as U+00A0: one decoding records it as a space code.
TEST_F(HasPathTest, EmptyNoBreakSpaceBecomesSpace) {
    if (DejaVuBytes().empty()) GTEST_SKIP() << "DejaVu Sans not installed";
    PdfBuild b = onePage();
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 10 0 R >> >> >>";
    b.objects[10] =
        "<< /Type /Font /Subtype /TrueType /BaseFont /Test /Encoding /WinAnsiEncoding "
        "/ToUnicode 13 0 R /FontDescriptor 11 0 R >>";
    b.objects[11] = "<< /Type /FontDescriptor /FontName /Test /Flags 32 /FontFile2 12 0 R >>";
    b.objects[12] = PdfBuild::stream("", DejaVuBytes());
    b.objects[13] = PdfBuild::stream(
        "",
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
        "1 begincodespacerange <00> <FF> endcodespacerange 2 beginbfchar <41> <0041> "
        "<A0> <00A0> endbfchar endcmap CMapName currentdict /CMap defineresource pop end end");
    kvnErrorClear();  // the document starts clean
    ASSERT_NE(Open(b.classic("/Root 1 0 R"), "nbsp.pdf"), nullptr);
    DPFont* font = dpFontLoadFromDict(doc, Dict(10));
    ASSERT_NE(font, nullptr);
    if (!font->rawFont) {
        RawFontStruct* raw = dpFontProgramFromDescriptor(doc, Dict(11), nullptr);
        ASSERT_NE(raw, nullptr);
        dpFontSetRawFont(font, raw);
    }
    EXPECT_NE(font->spaceTable[0xA0], 1);
    EXPECT_EQ(dpFontCharHasPath(font, 0xA0, 0), DP_OUTLINE_EMPTY) << kvnErrorText();
    EXPECT_EQ(dpFontCharHasPath(font, 0xA0, 1), DP_OUTLINE_EMPTY) << kvnErrorText();
    ichar* a0 = dpFontCodeToUnicodeStr(font, 0xA0, 0);
    ASSERT_NE(a0, nullptr);
    EXPECT_EQ(a0[0], 32);  // read as the space it acts as
    free(a0);
    ichar* a = dpFontCodeToUnicodeStr(font, 'A', 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[0], 'A');
    free(a);
    EXPECT_EQ(font->spaceTable[0xA0], 1);
    EXPECT_EQ(font->spaceTable['A'], 0);
}

TEST_F(HasPathTest, CffGlyphNames) {
    DPFont* font = LoadCff();
    ASSERT_NE(font, nullptr) << kvnErrorText();
    EXPECT_EQ(dpFontCharHasPath(font, 65, 0), DP_OUTLINE_EMPTY);     // alpha1, no contours
    EXPECT_EQ(dpFontCharHasPath(font, 66, 0), DP_OUTLINE_NO_GLYPH);  // gamma9 is not there
    EXPECT_EQ(dpFontCharHasPath(font, 0x80, 0), DP_OUTLINE_EMPTY);   // no glyph name
}

// Held answers are the ones asked afresh, and a code whose glyph name
// changes is asked again.
TEST_F(HasPathTest, HeldAnswersFollowTheGlyphName) {
    DPFont* font = LoadCff();
    ASSERT_NE(font, nullptr) << kvnErrorText();
    const int was = dpFontHoldOutlineAnswers(1);
    struct Case {
        int code;
        int answer;
    };
    for (int round = 0; round < 2; round++)
        for (const Case& c : {Case{65, DP_OUTLINE_EMPTY}, Case{66, DP_OUTLINE_NO_GLYPH},
                              Case{0x80, DP_OUTLINE_EMPTY}})
            EXPECT_EQ(dpFontCharHasPath(font, c.code, 0), c.answer)
                << "code " << c.code << " round " << round;
    const char* gamma9 = font->glyphNames[66];
    font->glyphNames[66] = font->glyphNames[65];  // now alpha1 too
    EXPECT_EQ(dpFontCharHasPath(font, 66, 0), DP_OUTLINE_EMPTY);
    font->glyphNames[66] = gamma9;
    EXPECT_EQ(dpFontCharHasPath(font, 66, 0), DP_OUTLINE_NO_GLYPH);
    EXPECT_EQ(dpFontHoldOutlineAnswers(was), 1);
    EXPECT_EQ(dpFontCharHasPath(font, 66, 0), DP_OUTLINE_NO_GLYPH);
}

}  // namespace
