// The string a text object's glyphs are looked up from: codes, Unicode or
// codes read through Differences, by raw kind and font, over an embedded
// DejaVu Sans.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dpfreetype.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvninputmap.h"
#include "tests/dpd/font/freetypetest.h"

namespace {

class CharGlyphTest : public FreeTypeTest {
protected:
    void TearDown() override {
        kvnChainDestroy(arena);
        FreeTypeTest::TearDown();
    }
    // A text object of the codes in the font.
    DPVisObj* Text(DPFont* font, std::initializer_list<int> codes) {
        if (!arena) arena = kvnChainCreate(4096);
        CharString* cs = csalloc(codes.size(), arena);
        for (int c : codes) {
            CharStringEntry e{};
            e.code = e.code2 = uint16_t(c);
            cs->chars[cs->count++] = e;
        }
        DPRect box{0, 0, 12, 12};
        return dpTextCreateGlyphObject(arena, font, 0, &box, cs, 12);
    }
    // The values of the string chosen for the text (freed here).
    static std::vector<int> Values(CharString* cs) {
        std::vector<int> v;
        for (uint64_t i = 0; cs && i < cs->count; i++) v.push_back(cs->chars[i].code);
        free(cs);
        return v;
    }
    std::vector<int> Chosen(DPFont* font, DPVisObj* text, int* same = nullptr) {
        return Values(
            dpRawFontGetCharGlyph(font->rawFont, font, text, dpFtGlyphDataCreate(doc, font), same));
    }
    KVNChain* arena = nullptr;
};

// WinAnsi code 0x80 is the euro sign: the string chosen shows as 0x80
// (codes) or U+20AC (Unicode); Differences name code 65 bullet (U+2022).
TEST_F(CharGlyphTest, ChoiceByFontAndKind) {
    struct Case {
        const char* what;
        uint32_t flags;  // descriptor Flags
        const char* encoding;
        int rawKind;
        std::vector<int> want;
    } cases[] = {
        {"TrueType through the Unicode charmap",
         32,
         "/WinAnsiEncoding",
         DP_RAW_TRUETYPE,
         {0x20AC, 'A'}},
        {"symbolic without Differences: codes",
         4,
         "/WinAnsiEncoding",
         DP_RAW_TRUETYPE,
         {0x80, 'A'}},
        {"symbolic with Differences: their names",
         4,
         "<< /BaseEncoding /WinAnsiEncoding /Differences [65 /bullet] >>",
         DP_RAW_TRUETYPE,
         {0x80, 0x2022}},
        {"CID TrueType: codes through Differences",
         32,
         "<< /BaseEncoding /WinAnsiEncoding /Differences [65 /bullet] >>",
         DP_RAW_CID_TRUETYPE,
         {0x80, 0x2022}},
        {"Type 3: codes", 32, "/WinAnsiEncoding", DP_RAW_TYPE3, {0x80, 'A'}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPFont* font = LoadDejaVu("dejavu" + std::to_string(n++) + ".pdf",
                                  std::string("/Encoding ") + c.encoding);
        ASSERT_NE(font, nullptr);
        font->descriptorFlags = c.flags;
        ASSERT_NE(dpFtGlyphDataCreate(doc, font), nullptr);
        uint8_t kind = font->rawFont->kind;
        font->rawFont->kind = uint8_t(c.rawKind);
        EXPECT_EQ(Chosen(font, Text(font, {0x80, 'A'})), c.want);
        font->rawFont->kind = kind;
    }
}

// Skip-marked entries are not looked up; CID TrueType clears the same-as-
// Unicode flag only when the result differs from the Unicode values.
TEST_F(CharGlyphTest, SkippedEntriesAndSameAsUnicode) {
    DPFont* font = LoadDejaVu();
    ASSERT_NE(font, nullptr);
    ASSERT_NE(dpFtGlyphDataCreate(doc, font), nullptr);
    DPVisObj* text = Text(font, {'A', 'B', 'C'});
    dpTextCharMarkSkipped(&dpVisObjAsText(text)->chars->chars[1]);
    font->descriptorFlags = 4;  // symbolic: the codes as they are
    EXPECT_EQ(Chosen(font, text), (std::vector<int>{'A', 'C'}));

    font->rawFont->kind = DP_RAW_CID_TRUETYPE;
    int same = 1;
    EXPECT_EQ(Chosen(font, Text(font, {'A', 'B'}), &same), (std::vector<int>{'A', 'B'}));
    EXPECT_EQ(same, 1);
    EXPECT_EQ(Chosen(font, Text(font, {0x80}), &same), std::vector<int>{0x80});
    EXPECT_EQ(same, 0) << "0x80 reads as U+20AC";
    font->rawFont->kind = DP_RAW_TRUETYPE;
    EXPECT_EQ(dpRawFontGetCharGlyph(font->rawFont, font, nullptr, nullptr, nullptr), nullptr);
}

// The input map rewrites extracted text, not glyphs: it is off during the
// choice and back afterwards.
TEST_F(CharGlyphTest, InputMapOffWhileChoosing) {
    DPFont* font = LoadDejaVu();
    ASSERT_NE(font, nullptr);
    KVNInputMap* map = kvnInputMapCreate();
    ASSERT_NE(map, nullptr);
    const ichar z[] = {'Z', 0};
    int created = 0;
    ASSERT_EQ(kvnInputMapSetEntry(map, "Test", 'A', z, &created), 0);
    void* previous = dpSetInputMap(map);
    DPVisObj* text = Text(font, {'A'});
    EXPECT_EQ(Chosen(font, text), std::vector<int>{'A'});
    EXPECT_EQ(Values(dpTextGetUnicodeCharString(text)), std::vector<int>{'Z'}) << "map back";
    dpSetInputMap(previous);
    kvnInputMapFree(map);
}

}  // namespace

// The outline test and the advance look glyphs up from the chosen string:
// WinAnsi 0x80 is found as U+20AC through the Unicode charmap.
TEST_F(CharGlyphTest, OutlineAndAdvanceFollowTheChoice) {
    DPFont* font = LoadDejaVu();
    ASSERT_NE(font, nullptr);
    FT_Face own = OwnFace();
    ASSERT_NE(own, nullptr);
    FT_UInt euro = FT_Get_Char_Index(own, 0x20AC);
    ASSERT_NE(euro, 0u);
    ASSERT_EQ(FT_Load_Glyph(own, euro, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP), 0);
    int advance = int(own->glyph->metrics.horiAdvance);
    FT_Done_Face(own);

    kvnErrorClear();  // the questions start clean
    EXPECT_EQ(dpFontCharHasPath(font, 0x80, 0), 0);
    EXPECT_EQ(dpFontMeasureGlyph(nullptr, font, 0x80), advance);
    EXPECT_EQ(dpFontCharHasPath(font, ' ', 0), 73) << "the space draws no outline";
}
