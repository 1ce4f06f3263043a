// FreeType glue: faces from embedded programs, the charmap choice, codes to
// glyph indices, glyph bitmaps and damaged programs.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dpfontprogram.h"
#include "dpd/font/program/dpfreetype.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/font/freetypetest.h"

namespace {

using namespace fb;

// Follows an embedded font program all the way to pixels: a face is made and kept with its font, a
// charmap is chosen, a code or glyph name becomes a glyph index, and the glyph is rendered. Small
// fonts built in the tests fix the cmap contents, so each selection and lookup rule has a known
// answer; DejaVu Sans and Nimbus Sans are compared with FreeType's own results. The face is
// created before lookups and rendering, which take it as an argument or get it through the font.
// Broken programs must leave the font without a face.
TEST_F(FreeTypeTest, FacesTakeTheCharmapTheRulesPick) {
    // In both cases with two records the expected map is the second one, so simply taking the
    // first record would fail.
    struct Case {
        const char* what;
        std::vector<CmapRecord> records;
        int platform, encoding;
    } cases[] = {
        {"(3,0) and (3,1) use (3,1)",
         {{3, 0, format4({{0xF020, 0xF07E, 0, {}}})}, {3, 1, format4({{0x20, 0x7E, 0, {}}})}},
         3,
         1},
        {"(3,0) and (1,0) use (3,0)",
         {{1, 0, format0(7)}, {3, 0, format4({{0xF020, 0xF07E, 0, {}}})}},
         3,
         0},
        {"(1,0) alone", {{1, 0, format0(7)}}, 1, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        DPFont* font = LoadProgram(sfnt(basicTables(300, cmap(c.records))),
                                   "cm" + std::to_string(n++) + ".pdf");
        ASSERT_NE(font, nullptr) << c.what;
        FT_Face face = dpFtGlyphDataCreate(doc, font);
        ASSERT_NE(face, nullptr) << c.what;
        ASSERT_NE(face->charmap, nullptr) << c.what;
        EXPECT_EQ(face->charmap->platform_id, c.platform) << c.what;
        EXPECT_EQ(face->charmap->encoding_id, c.encoding) << c.what;
        // The font holds on to its face: a second create call returns the same pointer. Only faces
        // from OwnFace are finished by these tests.
        EXPECT_EQ(dpFontGetFtData(font), face) << c.what;
        EXPECT_EQ(dpFtGlyphDataCreate(doc, font), face) << c.what << ": made once";
    }
}

TEST_F(FreeTypeTest, CodesToGlyphIndices) {
    // (3,0) symbol cmap: U+F041 -> glyph 5; (3,1) absent so the symbol map
    // is current.
    DPFont* symbol = LoadProgram(
        sfnt(basicTables(300, cmap({{3, 0, format4({{0xF041, 0xF041, 5 - 0xF041, {}}})}}))));
    ASSERT_NE(symbol, nullptr);
    FT_Face sface = dpFtGlyphDataCreate(doc, symbol);
    ASSERT_NE(sface, nullptr);
    // Unicode cmap: 0x41-0x5A -> 10.., 0xE001 -> 7; no glyph for 32.
    DPFont* plain =
        LoadProgram(sfnt(basicTables(300, cmap({{3, 1,
                                                 format4({{0x41, 0x5A, 10 - 0x41, {}},
                                                          {0xE001, 0xE001, 7 - 0xE001, {}}})}}))),
                    "doc2.pdf");
    ASSERT_NE(plain, nullptr);
    FT_Face pface = dpFtGlyphDataCreate(doc, plain);
    ASSERT_NE(pface, nullptr);
    // Format 4 adds a delta to the code. Code 0x41 is missing from the symbol map, so 0xF000 +
    // 0x41 = 0xF041 is tried and gives 5; 0x42 leads to 0xF042, which is missing too. In the plain
    // font 0x43 + 10 - 0x41 = 12. 0xE001 is mapped to 7 there and must still answer -1. Code 32
    // has no mapping, so its glyph 0 counts as a miss unless noSpaceTest is set.
    struct Case {
        const char* what;
        DPFont* font;
        FT_Face face;
        int code, noSpaceTest, glyph;
    } cases[] = {
        {"0x41 through the 0xF000 retry", symbol, sface, 0x41, 0, 5},
        {"a code the symbol cmap lacks", symbol, sface, 0x42, 0, -1},
        {"a Unicode-cmap letter", plain, pface, 0x43, 0, 12},
        {"0xE001 never has a glyph", plain, pface, 0xE001, 0, -1},
        {"code 32 with glyph 0", plain, pface, 32, 0, -1},
        {"code 32 with glyph 0, no space test", plain, pface, 32, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dpFontCodeToFtGlyph(c.font, c.face, c.code, c.noSpaceTest), c.glyph) << c.what;
    // No face is passed here, so the lookup has to reach it through the font.
    EXPECT_EQ(dpFontFtGetGlyphIndex(symbol, 0x41), 5);
    EXPECT_EQ(dpFontIsFtSymbolTrueType(symbol), 1);
    EXPECT_EQ(dpFontIsFtSymbolTrueType(plain), 0);
    EXPECT_EQ(dpFontFtHasSymbolCmap(doc, symbol), 1);
}

TEST_F(FreeTypeTest, DejaVuFaceMatchesFreeTypesOwnLookups) {
    DPFont* font = LoadDejaVu();
    ASSERT_NE(font, nullptr);
    FT_Face face = dpFtGlyphDataCreate(doc, font);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->charmap, nullptr);
    EXPECT_EQ(face->charmap->platform_id, 3);
    EXPECT_EQ(face->charmap->encoding_id, 1);
    FT_Face own = OwnFace();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(dpFtGetNumGlyphs(face), int(own->num_glyphs));
    // These codes have the same value in WinAnsi and Unicode, so one number can be given to both
    // lookups.
    for (int c : {int('A'), int('z'), int('0'), 0xE9})
        EXPECT_EQ(dpFontTextCodeToFtGlyph(font, face, c, 0),
                  int(FT_Get_Char_Index(own, FT_ULong(c))))
            << c;
    // Advances in font units (DejaVu: 2048 a em).
    FT_Load_Glyph(own, FT_Get_Char_Index(own, 'A'), FT_LOAD_NO_SCALE);
    // FT_LOAD_NO_SCALE leaves the advance in font units, so the engine's measure must be unscaled
    // as well, not in the thousandths of an em that PDF widths use.
    EXPECT_EQ(dpFontMeasureGlyph(nullptr, font, 'A'), int(own->glyph->metrics.horiAdvance));
    FT_Done_Face(own);
}

TEST_F(FreeTypeTest, GreyBitmapsAreFlippedAndInverted) {
    // In the first case each row is two pixels and one padding byte. The last row {40, 50, 0}
    // becomes the first as {215, 205, 255}: each byte is taken from 255, padding included. The
    // middle row stays in place but is still inverted. The mono rows are 9 pixels wide, hence 2
    // bytes each, and move as whole rows with their bits unchanged.
    struct Case {
        const char* what;
        std::vector<uint8_t> in, out;
        int rows, width, pitch, mono;
    } cases[] = {
        {"3 grey rows: 0 and 2 swapped, inverted",
         {0, 10, 0, 20, 30, 0, 40, 50, 0},
         {215, 205, 255, 235, 225, 255, 255, 245, 255},
         3,
         2,
         3,
         0},
        {"1 grey row: only inverted", {0, 100, 255}, {255, 155, 0}, 1, 3, 3, 0},
        {"2 mono rows: swapped by whole pitch, not inverted",
         {0x80, 0x01, 0x40, 0x02},
         {0x40, 0x02, 0x80, 0x01},
         2,
         9,
         2,
         1},
    };
    // Each case is copied because the flip works in place on c.in.
    for (Case c : cases) {
        ASSERT_EQ(dpFtFlipBitmap(c.in.data(), c.rows, c.width, c.pitch, c.mono), 0) << c.what;
        EXPECT_EQ(c.in, c.out) << c.what;
    }
}

TEST_F(FreeTypeTest, RenderedGlyphIsFreeTypesBitmapUpsideDownAndInverted) {
    DPFont* font = LoadDejaVu();
    ASSERT_NE(font, nullptr);
    FT_Face face = dpFtGlyphDataCreate(doc, font);
    ASSERT_NE(face, nullptr);
    const double matrix[4] = {20, 0, 0, 20};
    dpFtSetCharSize(face, matrix, 20, 1);
    // The request carries the code in and brings the glyph index, size, pitch and bottom edge
    // back.
    DPFtGlyphRequest req{};
    req.code = 'A';
    uint8_t* bits = dpFtGetCharGlyphIndex(doc, font, face, &req, 0, 1, 0);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(req.glyph, int(FT_Get_Char_Index(face, 'A')));

    FT_Face own = OwnFace();
    ASSERT_NE(own, nullptr);
    // FreeType sizes are in 1/64 point, so 20 * 64 asks for 20 points. Zero resolution means 72
    // dpi, which makes that 20 pixels per em, the same scale as the matrix above.
    FT_Set_Char_Size(own, 0, 20 * 64, 0, 0);
    // Hinting and embedded bitmaps are turned off, as either could change the pixels being
    // compared.
    ASSERT_EQ(
        FT_Load_Glyph(own, FT_Get_Char_Index(own, 'A'), FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING), 0);
    ASSERT_EQ(FT_Render_Glyph(own->glyph, FT_RENDER_MODE_NORMAL), 0);
    const FT_Bitmap& bm = own->glyph->bitmap;
    // With fewer rows a flip would hardly show, and the comparison below would prove little.
    ASSERT_GT(bm.rows, 2u);
    EXPECT_EQ(req.rows, int(bm.rows));
    EXPECT_EQ(req.width, int(bm.width));
    // bitmap_top is the height of the top row above the baseline, so taking off the row count
    // gives the bottom edge. A bitmap with top 15 and 15 rows has its bottom at 0.
    EXPECT_EQ(req.bottom, own->glyph->bitmap_top - int(bm.rows));
    int mismatches = 0;
    // FreeType's row r is compared with the engine's row counted from the other end, so with 15
    // rows, 0 meets 14. Each side is stepped by its own pitch, since the padding may differ.
    // Counting mismatches gives one failure instead of one per pixel.
    for (unsigned r = 0; r < bm.rows; r++)
        for (unsigned x = 0; x < bm.width; x++)
            if (bits[(bm.rows - 1 - r) * unsigned(req.pitch) + x] !=
                255 - bm.buffer[r * unsigned(bm.pitch) + x])
                mismatches++;
    EXPECT_EQ(mismatches, 0);
    // The code acted as a glyph with points: not a space.
    EXPECT_EQ(font->spaceTable['A'], 0);
    free(bits);
    FT_Done_Face(own);
}

// A Type 1 program answers a code through the glyph name the font record
// gives it: FreeType finds the glyph by that name and renders it.
TEST_F(FreeTypeTest, Type1GlyphFoundByItsName) {
    std::string t1 = readTextFile("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1");
    ASSERT_GT(t1.size(), 10000u);
    PdfBuild b = onePage();
    // The Differences array renames 65 to B and 66 to a glyph the program lacks; 67 keeps its
    // WinAnsi name, C.
    b.objects[10] =
        "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 11 0 R "
        "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /B /nosuchglyph] >> >>";
    b.objects[11] =
        "<< /Type /FontDescriptor /FontName /NimbusSans-Regular /Flags 32 /FontFile 12 0 R >>";
    b.objects[12] = PdfBuild::stream("", t1);
    ASSERT_NE(Open(b.classic("/Root 1 0 R"), "t1.pdf"), nullptr);
    DPFont* font = dpFontLoadFromDict(doc, Dict(10));
    ASSERT_NE(font, nullptr);
    // A bare record with only its kind set, zeroed otherwise, is attached before the face is made.
    // The test keeps the pointer because it changes the kind later.
    auto* raw = static_cast<RawFontStruct*>(calloc(1, sizeof(RawFontStruct)));
    raw->kind = DP_RAW_TYPE1;
    dpFontSetRawFont(font, raw);
    FT_Face face = dpFtGlyphDataCreate(doc, font);
    ASSERT_NE(face, nullptr);
    const double matrix[4] = {20, 0, 0, 20};
    dpFtSetCharSize(face, matrix, 20, 1);

    DPTextObj text{};
    text.kind = DP_VIS_TEXT;
    text.font = font;
    // Code 300 lies beyond the 256 codes of a simple font, so it has no glyph name to look up.
    struct Case {
        int code;
        const char* glyph;  // none: no bitmap
    } cases[] = {{65, "B"}, {67, "C"}, {66, nullptr}, {300, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        DPFtGlyphRequest req{};
        req.code = uint16_t(c.code);
        // Set to -1 beforehand, so the cases without a bitmap can check that no glyph index is
        // reported.
        req.glyph = -1;
        uint8_t* bits = dpFtGlyphFromGlyphName(doc, &text, face, &req, 0, 1);
        if (!c.glyph) {
            EXPECT_EQ(bits, nullptr);
            EXPECT_EQ(req.glyph, -1);
            continue;
        }
        ASSERT_NE(bits, nullptr);
        EXPECT_EQ(req.glyph, int(FT_Get_Name_Index(face, c.glyph)));
        EXPECT_GT(req.rows, 5);
        free(bits);
    }
    // A TrueType raw font is not looked up by name.
    raw->kind = DP_RAW_TRUETYPE;
    // Code 65 gave a bitmap in the loop above, so the raw font's kind is the only reason for the
    // null here.
    DPFtGlyphRequest req{};
    req.code = 65;
    EXPECT_EQ(dpFtGlyphFromGlyphName(doc, &text, face, &req, 0, 1), nullptr);
    // The kind is put back so that the font is torn down in the state it was set up in.
    raw->kind = DP_RAW_TYPE1;
}

TEST_F(FreeTypeTest, DamagedProgramsGiveNoFace) {
    std::string dejavu = DejaVuBytes();
    // Makes sure the real font was read, so that the 400-byte cut below does shorten it.
    ASSERT_GT(dejavu.size(), 10000u);
    // The header announces 65535 tables of 16 bytes each, over a million bytes of directory, but
    // the whole string is only 4 + 2 + 200 = 206 bytes long.
    std::string badDirectory = u32(0x00010000) + u16(0xFFFF) + std::string(200, '\xFF');
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"random bytes", std::string(3000, '\x5A')},
        {"directory of 65535 tables", badDirectory},
        {"a real program cut after its table directory", dejavu.substr(0, 400)},
        {"empty", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        DPFont* font = LoadWithBareRaw(c.bytes, "bad" + std::to_string(n++) + ".pdf");
        ASSERT_NE(font, nullptr) << c.what;
        EXPECT_EQ(dpFtGlyphDataCreate(doc, font), nullptr) << c.what;
        // A failed attempt must leave nothing behind in the font, and the lookup after it has to
        // accept a null face and answer -1.
        EXPECT_EQ(dpFontGetFtData(font), nullptr) << c.what;
        EXPECT_EQ(dpFontCodeToFtGlyph(font, nullptr, 'A', 0), -1) << c.what;
    }
}

}  // namespace
