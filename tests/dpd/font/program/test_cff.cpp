// CFF reader: font choice by name, DICT operands and keys, strings,
// subroutine bias, CID-keyed or simple, and damaged programs.
#include <gtest/gtest.h>

#include <cstring>

#include "dpd/font/program/dpcff.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/font/fontbuild.h"

namespace {

using namespace fb;

// Parses small CFF programs, built in memory by the builders, and checks what the reader makes of
// them: names, encodings, subroutines, CID mapping and error codes. The fixture holds one parsed
// program at a time, so a new parse ends the life of anything a test took from the one before. Two
// tests read a bare DICT and one makes a raw font without going through that shared result. Error
// codes are checked right after the call that sets them, as the next parse clears them.
class CffTest : public DpTest {
protected:
    DPCFFData* data = nullptr;

    DPCFFData* parse(const std::string& bytes, const char* wanted = nullptr) {
        // The old program goes first, and the result is stored even when it is null, so after a
        // failed parse data never points at freed memory. On a test's first parse this passes
        // null.
        dpCFFDataFree(data);
        kvnErrorClear();  // each program starts clean
        data =
            dpCFFParse(&doc, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), wanted);
        return data;
    }
    void TearDown() override {
        // The program was parsed against the base fixture's doc, so it is freed before the base is
        // torn down.
        dpCFFDataFree(data);
        DpTest::TearDown();
    }
    // A missing dictionary or key gives an empty string, so a failed lookup shows up as a plain
    // mismatch in the test.
    std::string text(DPDict* d, const char* key) {
        char buf[256] = {};
        return d && dpDictGetStr(d, key, buf, sizeof buf) >= 0 ? buf : "";
    }
};

TEST_F(CffTest, ReadsASimpleFont) {
    CffLayout layout;
    layout.strings = {"Semilight"};
    // SIDs 0 to 390 are the standard strings, so 391 is entry 0 of the font's own strings. In a
    // DICT the operand comes before its operator.
    layout.topExtra = num(391) + op(4);  // Weight, a custom string
    ASSERT_TRUE(parse(cff(layout))) << kvnErrorText();
    EXPECT_FALSE(data->cidKeyed);
    EXPECT_EQ(data->glyphCount, 3);
    EXPECT_EQ(text(data->fontInfo, "Weight"), "Semilight");
    EXPECT_NE(dpDictValue(data->charStrings, "alpha1"), nullptr);
    EXPECT_NE(dpDictValue(data->charStrings, "beta1"), nullptr);
    EXPECT_STREQ(dpType1CGlyphName(data, 2), "beta1");
    ASSERT_NE(data->encoding, nullptr);  // standard encoding: code 65 is A
    DPObj* a = dpArrayGetObj(data->encoding, 65);
    EXPECT_TRUE(dpObjIsName(a, "A"));
    // Without local subroutines both keys are absent, not present with a zero value.
    EXPECT_EQ(dpDictValue(data->priv, "Subrs"), nullptr);
    EXPECT_EQ(dpDictValue(data->priv, "Bias"), nullptr);
}

TEST_F(CffTest, RawFontCarriesTheEncoding) {
    std::string bytes = cff(CffLayout{});
    RawFontStruct* raw = dpType1CRawFontFromData(
        &doc, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "Test");
    ASSERT_NE(raw, nullptr) << kvnErrorText();
    EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();  // the pending classification is got past
    EXPECT_EQ(raw->codeNameClass, 0);
    EXPECT_EQ(raw->kind, DP_RAW_CFF);
    EXPECT_EQ(raw->encodingCount, 256);
    EXPECT_TRUE(dpObjIsName(&raw->encoding[65], "A"));
    EXPECT_EQ(raw->customEncoding, 0);
    EXPECT_NE(dpDictValue(raw->dict, "CharStrings"), nullptr);
    // This raw font never passes through data, so TearDown would not free it.
    dpRawFontFree(raw);
}

TEST_F(CffTest, StandardWeightGoesToFontInfoToo) {
    CffLayout layout;
    layout.topExtra = num(384) + op(4);  // SID 384 is "Bold"
    ASSERT_TRUE(parse(cff(layout))) << kvnErrorText();
    EXPECT_EQ(text(data->fontInfo, "Weight"), "Bold");
}

// The two fonts differ in Weight, which tells which one was picked. The tags XYZABC and ABCDEF
// differ too, so the match has to rest on the name after the plus sign.
TEST_F(CffTest, FindsTheFontByItsNameAfterTheSubsetTag) {
    CffLayout layout;
    layout.leadingFont = "Other";
    layout.leadingTopExtra = num(384) + op(4);  // Weight Bold
    layout.fontName = "ABCDEF+Minion";
    layout.topExtra = num(388) + op(4);  // Weight Regular
    ASSERT_TRUE(parse(cff(layout), "XYZABC+Minion")) << kvnErrorText();
    EXPECT_EQ(text(data->fontInfo, "Weight"), "Regular");
    ASSERT_TRUE(parse(cff(layout), "Minion")) << kvnErrorText();
    EXPECT_EQ(text(data->fontInfo, "Weight"), "Regular");
    ASSERT_TRUE(parse(cff(layout), "Garamond")) << kvnErrorText();
    EXPECT_EQ(text(data->fontInfo, "Weight"), "Bold");  // no match: the first font
}

TEST_F(CffTest, SubroutineBiasFollowsTheCount) {
    // The counts sit on the steps of the bias: 1239 is the last with 107, 1240 the first with
    // 1131, 33900 the first with 32768.
    struct Case {
        int count, bias;
    } cases[] = {{1239, 107}, {1240, 1131}, {33900, 32768}};
    for (const Case& c : cases) {
        CffLayout layout;
        layout.subrs = c.count;
        ASSERT_TRUE(parse(cff(layout))) << c.count << ": " << kvnErrorText();
        DPObj* bias = dpDictValue(data->priv, "Bias");
        ASSERT_NE(bias, nullptr);
        EXPECT_EQ(dpObjGetInt(bias), c.bias) << c.count;
        EXPECT_EQ(int(data->localSubrs.size()), c.count);
        // The index is plain, not biased: 1238 is the last of 1239 subroutines.
        DPSTRING* s = dpType1CLoadSubr(&doc, data, c.count - 1);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->length, 1u);
    }
    EXPECT_EQ(dpCFFSubrBias(0), 107);
}

// Byte 30 opens a real number, packed two nibbles to a byte: e is the minus sign, a the decimal
// point and f the end.
TEST_F(CffTest, RealOperandsReadTheirNibbles) {
    // e 2 a 2 5 f: -2.25
    std::string dict = u8(30) + u8(0xE2) + u8(0xA2) + u8(0x5F) + op(0x0C02);
    DPCFFTopInfo info;
    DPDict* d = dpType1CReadDict(&doc, nullptr, reinterpret_cast<const uint8_t*>(dict.data()),
                                 dict.size(), &info, 0);
    ASSERT_NE(d, nullptr);
    DPObj* angle = dpDictValue(dpDictValueDict(d, "FontInfo"), "ItalicAngle");
    ASSERT_NE(angle, nullptr);
    EXPECT_FLOAT_EQ(dpObjGetReal(angle), -2.25f);
}

TEST_F(CffTest, TooManyOperandsRejectTheDict) {
    std::string ok, bad;
    // Byte 139 is the one-byte form of the integer 0, so each byte adds one operand: 200 are
    // accepted, 201 are not.
    for (int i = 0; i < 200; i++) ok += u8(139);
    bad = ok + u8(139);
    DPCFFTopInfo info;
    auto read = [&](const std::string& s) {
        std::string dict = s + op(0x0C07);
        return dpType1CReadDict(&doc, nullptr, reinterpret_cast<const uint8_t*>(dict.data()),
                                dict.size(), &info, 0);
    };
    EXPECT_NE(read(ok), nullptr);
    EXPECT_EQ(read(bad), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_PARSE);
}

TEST_F(CffTest, RosWithoutStringsIsASimpleFont) {
    CffLayout layout;
    // ROS takes the registry and ordering as SIDs, here 391 and 392 for the two custom strings,
    // then the supplement 0.
    layout.topExtra = num(391) + num(392) + num(0) + op(0x0C1E);
    layout.strings = {"Adobe", "Identity"};
    ASSERT_TRUE(parse(cff(layout))) << kvnErrorText();
    EXPECT_TRUE(data->cidKeyed);
    layout.emptyStrings = true;
    ASSERT_TRUE(parse(cff(layout))) << kvnErrorText();
    EXPECT_FALSE(data->cidKeyed);
}

TEST_F(CffTest, CidKeyedFontMapsCidsToGlyphs) {
    CffLayout layout;
    layout.topExtra = num(391) + num(392) + num(0) + op(0x0C1E);
    layout.strings = {"Adobe", "Identity"};
    ASSERT_TRUE(parse(cff(layout))) << kvnErrorText();
    RawFontStruct raw{};
    raw.cff = data;
    // The builder's charset gives glyphs 1 and 2 the CIDs 393 and 394.
    EXPECT_EQ(dpCFFGetGlyphIndex(&raw, 394), 2);
    // An unknown CID gives -1, not 0, which is itself a valid glyph.
    EXPECT_EQ(dpCFFGetGlyphIndex(&raw, 5), -1);
    // Charstrings of a CID-keyed font are filed under the CID in decimal, where a simple font uses
    // glyph names.
    EXPECT_NE(dpDictValue(data->charStrings, "393"), nullptr);
    // raw only borrowed the program, which the fixture still owns and frees.
    raw.cff = nullptr;
}

// Format 0 holds one byte per glyph; format 3 holds a range count, each range's first glyph and
// font DICT, then the glyph count as the end mark. With one font DICT, only index 0 is in range.
TEST_F(CffTest, FDSelectValuesMustNameAFontDict) {
    auto build = [](const std::string& fdSelect) { return cidCff(fdSelect); };
    struct Case {
        const char* what;
        std::string fdSelect;
        bool reads;
    } cases[] = {
        {"format 0 in range", u8(0) + u8(0) + u8(0) + u8(0), true},
        {"format 0 past the FDArray", u8(0) + u8(0) + u8(0) + u8(5), false},
        {"format 3 in range", u8(3) + u16(1) + u16(0) + u8(0) + u16(3), true},
        {"format 3 past the FDArray", u8(3) + u16(1) + u16(0) + u8(1) + u16(3), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(build(c.fdSelect)) != nullptr, c.reads) << c.what << ": " << kvnErrorText();
        if (c.reads) {
            EXPECT_EQ(data->fontDicts.size(), 1u) << c.what;
            // The single format 3 range is also expanded to one entry for each of the three
            // glyphs.
            EXPECT_EQ(data->fdSelect.size(), 3u) << c.what;
        } else {
            EXPECT_EQ(kvnErrorCode(), KVN_ERR_PARSE) << c.what;
        }
    }
}

TEST_F(CffTest, DamagedProgramsFailWithTheirErrors) {
    std::string good = cff(CffLayout{});
    std::string offSize5 = good;
    // The 4-byte header and the 2-byte count come first, so this is byte 6. Valid offset sizes are
    // 1 to 4.
    offSize5[4 + 2] = 5;  // the Name INDEX's offset size
    struct Case {
        const char* what;
        std::string bytes;
        int code;
    } cases[] = {{"offset size 5", offSize5, KVN_ERR_READ_FAILED},
                 {"empty", "", KVN_ERR_PARSE},
                 {"header only", good.substr(0, 4), KVN_ERR_PARSE}};
    for (const Case& c : cases) {
        EXPECT_FALSE(parse(c.bytes)) << c.what;
        EXPECT_EQ(kvnErrorCode(), c.code) << c.what;
    }
    // A shortened program may still parse; the rule is only that a null result comes with an error
    // code. As parse clears the code first, it belongs to this cut.
    for (size_t cut = 0; cut < good.size(); cut++) {
        if (!parse(good.substr(0, cut))) {
            EXPECT_NE(kvnErrorCode(), 0) << cut;
        }
    }
}

}  // namespace
