// CFF programs read whole for rewriting, and the CID-keyed programs written
// from them: font choice, DICT defaults and scale, the written sections and
// their numbers, FreeType's reading of the result, and damaged programs.
#include "dpd/font/program/dptype1cid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dpd/font/dpfont.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptype1cload.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/font/fontbuild.h"
#include "tests/dpd/font/freetypetest.h"

namespace {

using namespace fb;

// The pointer is into the string itself, so the string must stay alive and unchanged while it is
// used.
const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Keeps one loaded font at a time. load() frees the previous one before reading the next, and
// TearDown frees the last.
class Type1cidTest : public DpTest {
protected:
    DPType1cFont* font = nullptr;

    DPType1cFont* load(const std::string& bytes, const char* baseFont = "Test") {
        dpType1cFontFree(font);
        kvnErrorClear();  // each program starts clean
        // The null at the end means that no font record is given, so the loader has to work from
        // the program bytes alone.
        font = dpType1cLoadFontData(&doc, bytesOf(bytes), bytes.size(), baseFont, nullptr);
        return font;
    }
    void TearDown() override {
        dpType1cFontFree(font);
        DpTest::TearDown();
    }
    // The program written for the loaded font: glyph 0 and the glyphs of
    // the source glyph indexes, under the CIDs given.
    std::string write(const std::vector<std::pair<int, int>>& cidAndGlyph) {
        std::vector<DPCFFGlyphEntry> glyphs;
        for (auto [cid, g] : cidAndGlyph)
            glyphs.push_back({uint16_t(cid), &font->charStrings[size_t(g)], 500, g});
        std::string out;
        EXPECT_EQ(dpFontWriteCIDFontBuffer(font, "Test", glyphs, &out), 0) << kvnErrorText();
        return out;
    }
};

// The 0.0005 of a FontMatrix as a DICT real: 0 . 0 0 0 5 end.
const std::string kHalfThousandth = std::string("\x1e\x0a\x00\x05\xff", 5);

TEST_F(Type1cidTest, LoaderChoosesFontsReadsDefaultsAndScale) {
    CffLayout two;
    two.leadingFont = "Times-Bold";
    two.fontName = "ABCDEF+Minion-Regular";
    // The program names two fonts and the wanted one is second. The six-letter prefixes differ on
    // purpose: the match has to rest on the name after the plus sign.
    ASSERT_TRUE(load(cff(two), "GHIJKL+Minion-Regular")) << kvnErrorText();
    EXPECT_EQ(font->chosen, 1);
    ASSERT_EQ(font->names.size(), 2u);
    EXPECT_EQ(font->glyphCount, 3);
    EXPECT_FALSE(font->cidKeyed);

    // A simple font's one font dictionary is its Top DICT.
    ASSERT_TRUE(load(cff(CffLayout{}))) << kvnErrorText();
    ASSERT_EQ(font->fontDicts.size(), 1u);
    EXPECT_EQ(font->fontDicts[0].dict, font->top);
    EXPECT_EQ(font->fontDicts[0].isTop, 1);
    EXPECT_EQ(font->scale, 1);
    ASSERT_EQ(font->privates.size(), 1u);

    CffLayout half;
    // The matrix is 0.0005 0 0 0.0005 0 0, closed by the FontMatrix operator 12 7. Measured
    // against the usual 0.001 it gives 0.001 / 0.0005 = 2 in magnitude, compared with a tolerance
    // because the value is a real.
    half.topExtra =
        kHalfThousandth + num(0) + num(0) + kHalfThousandth + num(0) + num(0) + op(0x0C07);
    ASSERT_TRUE(load(cff(half))) << kvnErrorText();
    EXPECT_NEAR(font->scale, 2, 1e-6);

    // Private size 0: exactly the ten Private defaults.
    DPType1cSubrs subrs;
    std::string none;
    DPDict* priv = dpType1cLoadPrivateAndSubrs(&doc, DPFontBytes{bytesOf(none), 0}, 0, 0, &subrs);
    ASSERT_NE(priv, nullptr);
    // With no bytes to read, the count shows that the defaults are put in by the loader and not by
    // the DICT parser's input.
    EXPECT_EQ(priv->count, 10);
    EXPECT_TRUE(subrs.subrs.empty());
}

TEST_F(Type1cidTest, LoaderTakesTheFontDictionaryOfASimpleFontsRawFont) {
    std::string bytes = cff(CffLayout{});
    RawFontStruct* raw = dpType1CRawFontFromData(&doc, bytesOf(bytes), bytes.size(), "Test");
    ASSERT_NE(raw, nullptr) << kvnErrorText();
    DPFont record{};
    record.rawFont = raw;
    // The font is loaded directly here because load() passes no font record.
    dpType1cFontFree(font);
    font = dpType1cLoadFontData(&doc, bytesOf(bytes), bytes.size(), "Test", &record);
    ASSERT_NE(font, nullptr) << kvnErrorText();
    ASSERT_EQ(font->fontDicts.size(), 1u);
    // The pointers are compared, so the loader must have taken the raw font's dictionary itself
    // and not built an equal one.
    EXPECT_EQ(font->fontDicts[0].dict, raw->dict);
    EXPECT_EQ(font->fontDicts[0].isTop, 1);
    dpRawFontFree(raw);
}

TEST_F(Type1cidTest, DictWritersEncodeNumbers) {
    // Lambdas run at once let a row hold the bytes its writer appended. A real is 0x1e and then
    // nibbles, with a for the point, c for a negative exponent, e for minus and f for the end:
    // -2.5 is e 2 a 5 f f. Integers take 0x1c with two bytes up to 32767 and 0x1d with four
    // beyond. Deltas 10, 30, 25 are stored as 10, 20, -5.
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"real 0.001",
         [] {
             std::string s;
             dpCFFWriteDictReal(0.001, &s);
             return s;
         }(),
         std::string("\x1e\x0a\x00\x1f", 4)},
        {"real -2.5",
         [] {
             std::string s;
             dpCFFWriteDictReal(-2.5, &s);
             return s;
         }(),
         std::string("\x1e\xe2\xa5\xff", 4)},
        {"real 1e-05",
         [] {
             std::string s;
             dpCFFWriteDictReal(1e-05, &s);
             return s;
         }(),
         std::string("\x1e\x1c\x05\xff", 4)},
        {"int 32767",
         [] {
             std::string s;
             dpCFFWriteDictInt(32767, &s);
             return s;
         }(),
         std::string("\x1c\x7f\xff", 3)},
        {"int 32768",
         [] {
             std::string s;
             dpCFFWriteDictInt(32768, &s);
             return s;
         }(),
         std::string("\x1d\x00\x00\x80\x00", 5)},
        {"int32 -1",
         [] {
             std::string s;
             dpCFFWriteDictInt32(-1, &s);
             return s;
         }(),
         std::string("\x1d\xff\xff\xff\xff", 5)},
        {"deltas 10 30 25",
         [] {
             std::string s;
             int32_t v[] = {10, 30, 25};
             dpCFFWriteDictDeltaInts(3, v, &s);
             return s;
         }(),
         std::string("\x1c\x00\x0a\x1c\x00\x14\x1c\xff\xfb", 9)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.what;

    // An INDEX takes the offset size its data need.
    std::string small, large, empty;
    ASSERT_EQ(dpCFFWriteIndex({{"ab"}}, &small), 0);
    // Count 1, offset size 1, then the offsets 1 and 3, which count from 1 and bracket two bytes
    // of data. The literal is split because a hex escape would otherwise swallow the letters a and
    // b as digits.
    EXPECT_EQ(small, std::string("\x00\x01\x01\x01\x03"
                                 "ab",
                                 7));
    ASSERT_EQ(dpCFFWriteIndex({{std::string(300, 'x')}}, &large), 0);
    // The end offset is 1 + 300 = 301, or 0x012d. It no longer fits a byte, so the offset size
    // becomes 2.
    EXPECT_EQ(large.substr(0, 7), std::string("\x00\x01\x02\x00\x01\x01\x2d", 7));
    ASSERT_EQ(dpCFFWriteIndex({}, &empty), 0);
    // An empty INDEX is the zero count alone, with neither offset size nor offsets.
    EXPECT_EQ(empty, std::string(2, '\0'));
}

TEST_F(Type1cidTest, WrittenProgramHoldsTheChosenGlyphsAsCids) {
    CffLayout layout;
    layout.subrs = 2;
    ASSERT_TRUE(load(cff(layout))) << kvnErrorText();
    std::string program = write({{0, 0}, {65, 1}, {66, 2}});
    // The source font is taken out of the fixture and freed by hand further down, once its
    // charstrings have been compared with those read back.
    DPType1cFont* source = font;
    font = nullptr;
    KVNOwned<DPType1cFont, dpType1cFontFree> back(
        dpType1cLoadFontData(&doc, bytesOf(program), program.size(), "Test", nullptr));
    ASSERT_NE(back, nullptr) << kvnErrorText();
    EXPECT_TRUE(back->cidKeyed);
    EXPECT_EQ(back->charset, (std::vector<int32_t>{0, 65, 66}));
    EXPECT_EQ(back->glyphCount, 3);
    // One charset range (65, 1): format 2, first 65, one more.
    int32_t charsetAt = dpObjGetInt(dpDictValue(back->top, "charset"));
    // Glyph 0 has no entry in a charset, so the range starts with the CID of glyph 1.
    EXPECT_EQ(program.substr(size_t(charsetAt), 5), std::string("\x02\x00\x41\x00\x01", 5));
    // FDSelect format 3: one range of font dictionary 0, closed by the count.
    int32_t fdSelectAt = dpObjGetInt(dpDictValue(back->top, "FDSelect"));
    EXPECT_EQ(program.substr(size_t(fdSelectAt), 8),
              std::string("\x03\x00\x01\x00\x00\x00\x00\x03", 8));
    // The 8 bytes of FDSelect are followed directly by the CharStrings INDEX; a gap or an overlap
    // would change this difference.
    EXPECT_EQ(dpObjGetInt(dpDictValue(back->top, "CharStrings")) - fdSelectAt, 8);
    // CIDCount passes the highest CID.
    EXPECT_EQ(dpObjGetInt(dpDictValue(back->top, "CIDCount")), 67);
    // The Private DICT's Subrs is its own length; the two local
    // subroutines follow it.
    ASSERT_EQ(back->privates.size(), 1u);
    ASSERT_EQ(back->localSubrs.size(), 1u);
    EXPECT_EQ(back->localSubrs[0].subrs.size(), 2u);
    DPObj* size = dpDictValue(back->fontDicts[0].dict, "PrivateSize");
    ASSERT_NE(size, nullptr);
    // The offset of Subrs counts from the start of the Private DICT, so equality with its size
    // means the subroutines begin right where it ends.
    EXPECT_EQ(dpObjGetInt(dpDictValue(back->privates[0], "Subrs")), dpObjGetInt(size));
    // No global subroutines: the two-byte empty INDEX after the strings.
    EXPECT_TRUE(back->globalSubrs.empty());
    // These are the registry and ordering that a CID-keyed Top DICT names through the String
    // INDEX.
    EXPECT_EQ(back->strings, (std::vector<std::string>{"Adobe", "Identity"}));
    EXPECT_EQ(back->charStrings[1], source->charStrings[1]);
    dpType1cFontFree(source);

    // FreeType reads it as a CID-keyed font of three glyphs.
    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(lib, bytesOf(program), FT_Long(program.size()), 0, &face), 0);
    EXPECT_EQ(cidsOf(face), (std::vector<FT_UInt>{0, 65, 66}));
    EXPECT_TRUE(FT_IS_CID_KEYED(face));
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

TEST_F(Type1cidTest, CidCountTakesThreeOrFiveBytes) {
    ASSERT_TRUE(load(cff(CffLayout{}))) << kvnErrorText();
    // CIDs run from 0 to count - 1, so CIDCount equals count. 32767 is the largest value the
    // three-byte integer holds and 32768 the first that needs five. The two extra bytes lengthen
    // the Top DICT, so reading the program back also checks the offsets to what follows it.
    for (int count : {32767, 32768}) {
        std::vector<std::pair<int, int>> glyphs;
        // The three source glyphs are used over and over; only their CIDs differ.
        for (int i = 0; i < count; i++) glyphs.push_back({i, i % 3});
        std::string program = write(glyphs);
        KVNOwned<DPType1cFont, dpType1cFontFree> back(
            dpType1cLoadFontData(&doc, bytesOf(program), program.size(), "Test", nullptr));
        ASSERT_NE(back, nullptr) << count << ": " << kvnErrorText();
        EXPECT_EQ(dpObjGetInt(dpDictValue(back->top, "CIDCount")), count);
        EXPECT_EQ(back->glyphCount, count);
        // The operand is searched together with its operator 0c 22, which is CIDCount, so that the
        // same number elsewhere is less likely to match.
        std::string expected = count == 32767 ? std::string("\x1c\x7f\xff\x0c\x22", 5)
                                              : std::string("\x1d\x00\x00\x80\x00\x0c\x22", 7);
        EXPECT_NE(program.find(expected), std::string::npos) << count;
    }
}

TEST_F(Type1cidTest, DamagedProgramsFailWithTheirErrors) {
    std::string good = cff(CffLayout{});
    std::string offSize5 = good;
    // The header takes 4 bytes and the INDEX count 2, which puts the offset size at byte 6. CFF
    // allows sizes 1 to 4.
    offSize5[4 + 2] = 5;  // the Name INDEX's offset size
    CffLayout many;
    for (int i = 0; i < 201; i++) many.topExtra += num(1);
    many.topExtra += op(0x0C07);
    // A CID-keyed font of one font dictionary.
    auto cidFont = [](const std::string& fdSelect) { return cidCff(fdSelect); };
    struct Case {
        const char* what;
        std::string bytes;
        int code;
    } cases[] = {
        {"offset size 5", offSize5, KVN_ERR_READ_FAILED},
        {"201 operands", cff(many), KVN_ERR_PARSE},
        {"FDSelect past the FD count", cidFont(u8(3) + u16(1) + u16(0) + u8(1) + u16(3)),
         KVN_ERR_PARSE},
        {"empty", "", KVN_ERR_PARSE},
    };
    // The FDSelect row gives glyphs 0 to 2 the font dictionary 1, while the font has number 0
    // alone. The load after the loop changes just that byte to 0 and must succeed.
    for (const Case& c : cases) {
        EXPECT_FALSE(load(c.bytes)) << c.what;
        EXPECT_EQ(kvnErrorCode(), c.code) << c.what << ": " << kvnErrorText();
    }
    EXPECT_TRUE(load(cidFont(u8(3) + u16(1) + u16(0) + u8(0) + u16(3)))) << kvnErrorText();
    // Every cut of a good program fails with an error or reads; never past
    // the end.
    for (size_t cut = 0; cut < good.size(); cut++) {
        if (!load(good.substr(0, cut))) {
            EXPECT_NE(kvnErrorCode(), 0) << cut;
        }
    }
    // Decreasing offsets in the CharStrings INDEX.
    std::string decreasing = good;
    size_t at = decreasing.find(std::string("\x00\x03\x01\x01\x02\x03\x04", 7));
    ASSERT_NE(at, std::string::npos);
    // The pattern is count 3, offset size 1 and the offsets 1 2 3 4. Byte 5 of it is the third
    // offset, so the list becomes 1 2 1 4 and the second charstring would end before it starts.
    decreasing[at + 5] = 1;
    EXPECT_FALSE(load(decreasing));
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_RANGE);
    EXPECT_STREQ(kvnErrorText(), "OffsetArray values inconsistent");
}

}  // namespace
