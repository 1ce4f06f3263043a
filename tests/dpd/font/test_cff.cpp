// CFF reader: font choice by name, DICT operands and keys, strings,
// subroutine bias, CID-keyed or simple, and damaged programs.
#include <gtest/gtest.h>

#include <cstring>

#include "dpd/doc/dprawfont.h"
#include "dpd/font/dpcff.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/kvnerror.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/font/fontbuild.h"

namespace {

using namespace fb;

// Checks the CFF reader on font programs that the builder's cff() makes in memory from a CffSpec.
// Several tests set a few fields of the spec, parse the bytes and look at the dictionaries and
// counts in the result, while the DICT tests hand bytes straight to the DICT reader. parse() keeps
// the newest result in data, which the fixture owns, so a pointer taken from one parse is dead
// after the next. Failures are judged by a null result together with the error state, which
// parse() clears first.
class CffTest : public DpTest {
protected:
    DPCFFData* data = nullptr;

    // The caller must not free the result. Null means the program was refused, with the reason
    // left in the error state.
    DPCFFData* parse(const std::string& bytes, const char* wanted = nullptr) {
        dpCFFDataFree(data);
        kvnErrorClear();  // each program starts clean
        data =
            dpCFFParse(&doc, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), wanted);
        return data;
    }
    void TearDown() override {
        // The result was parsed against doc, so it is released before the base class tears its
        // state down.
        dpCFFDataFree(data);
        DpTest::TearDown();
    }
    std::string text(DPDict* d, const char* key) {
        char buf[256] = {};
        // A null dictionary and a negative result both give an empty string, which then fails the
        // comparison with the expected text.
        return d && dpDictGetStr(d, key, buf, sizeof buf) >= 0 ? buf : "";
    }
};

TEST_F(CffTest, ReadsASimpleFont) {
    CffSpec spec;
    spec.strings = {"Semilight"};
    // CFF's standard strings take SIDs 0 to 390, so 391 is the first entry of the String INDEX,
    // here Semilight.
    spec.topExtra = num(391) + op(4);  // Weight, a custom string
    ASSERT_TRUE(parse(cff(spec))) << kvnErrorText();
    EXPECT_FALSE(data->cidKeyed);
    EXPECT_EQ(data->glyphCount, 3);
    EXPECT_EQ(text(data->fontInfo, "Weight"), "Semilight");
    EXPECT_NE(dpDictValue(data->charStrings, "alpha1"), nullptr);
    EXPECT_NE(dpDictValue(data->charStrings, "beta1"), nullptr);
    EXPECT_STREQ(dpType1CGlyphName(data, 2), "beta1");
    ASSERT_NE(data->encoding, nullptr);  // standard encoding: code 65 is A
    DPObj* a = dpArrayGetObj(data->encoding, 65);
    EXPECT_TRUE(dpObjIsName(a, "A"));
    EXPECT_EQ(dpDictValue(data->priv, "Subrs"), nullptr);
    EXPECT_EQ(dpDictValue(data->priv, "Bias"), nullptr);
}

TEST_F(CffTest, RawFontCarriesTheEncoding) {
    std::string bytes = cff(CffSpec{});
    RawFontStruct* raw = dpType1CRawFontFromData(
        &doc, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "Test");
    ASSERT_NE(raw, nullptr) << kvnErrorText();
    EXPECT_EQ(raw->kind, DP_RAW_CFF);
    EXPECT_EQ(raw->encodingCount, 256);
    EXPECT_TRUE(dpObjIsName(&raw->encoding[65], "A"));
    EXPECT_EQ(raw->customEncoding, 0);
    EXPECT_NE(dpDictValue(raw->dict, "CharStrings"), nullptr);
    dpRawFontFree(raw);
}

TEST_F(CffTest, StandardWeightGoesToFontInfoToo) {
    CffSpec spec;
    spec.topExtra = num(384) + op(4);  // SID 384 is "Bold"
    ASSERT_TRUE(parse(cff(spec))) << kvnErrorText();
    EXPECT_EQ(text(data->fontInfo, "Weight"), "Bold");
}

TEST_F(CffTest, FindsTheFontByItsNameAfterTheSubsetTag) {
    CffSpec spec;
    spec.fontName = "ABCDEF+Minion";
    // The tags differ, ABCDEF against XYZABC, so the match has to rest on the part after the plus
    // sign. The parse after it asks with no tag.
    ASSERT_TRUE(parse(cff(spec), "XYZABC+Minion")) << kvnErrorText();
    EXPECT_TRUE(parse(cff(spec), "Minion"));
}

TEST_F(CffTest, SubroutineBiasFollowsTheCount) {
    struct Case {
        // The CFF rule is 107 below 1240 subroutines, 1131 below 33900 and 32768 from there on.
        // The cases stand on both sides of the first step and on the second.
        int count, bias;
    } cases[] = {{1239, 107}, {1240, 1131}, {33900, 32768}};
    for (const Case& c : cases) {
        CffSpec spec;
        spec.subrs = c.count;
        ASSERT_TRUE(parse(cff(spec))) << c.count << ": " << kvnErrorText();
        DPObj* bias = dpDictValue(data->priv, "Bias");
        ASSERT_NE(bias, nullptr);
        EXPECT_EQ(dpObjGetInt(bias), c.bias) << c.count;
        EXPECT_EQ(int(data->localSubrs.size()), c.count);
        // The number passed is the plain index without the bias: for 1239 subroutines the last one
        // is 1238.
        DPSTRING* s = dpType1CLoadSubr(&doc, data, c.count - 1);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->length, 1u);
    }
    EXPECT_EQ(dpCFFSubrBias(0), 107);
}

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
    // Byte 139 is the one-byte operand 0, since the value is the byte less 139. A DICT with 200
    // operands is read, and one more makes it fail.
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
    CffSpec spec;
    // The operands of ROS are the registry SID, the ordering SID and the supplement, so 391 names
    // Adobe and 392 names Identity.
    spec.topExtra = num(391) + num(392) + num(0) + op(0x0C1E);
    spec.strings = {"Adobe", "Identity"};
    ASSERT_TRUE(parse(cff(spec))) << kvnErrorText();
    EXPECT_TRUE(data->cidKeyed);
    spec.emptyStrings = true;
    ASSERT_TRUE(parse(cff(spec))) << kvnErrorText();
    EXPECT_FALSE(data->cidKeyed);
}

TEST_F(CffTest, CidKeyedFontMapsCidsToGlyphs) {
    CffSpec spec;
    spec.topExtra = num(391) + num(392) + num(0) + op(0x0C1E);
    spec.strings = {"Adobe", "Identity"};
    ASSERT_TRUE(parse(cff(spec))) << kvnErrorText();
    RawFontStruct raw{};
    // raw only borrows data for the look-up; the fixture still frees it.
    raw.cff = data;
    // The builder's charset gives glyphs 1 and 2 the CIDs 393 and 394.
    EXPECT_EQ(dpCFFGetGlyphIndex(&raw, 394), 2);
    EXPECT_EQ(dpCFFGetGlyphIndex(&raw, 5), -1);
    EXPECT_NE(dpDictValue(data->charStrings, "393"), nullptr);
    raw.cff = nullptr;
}

TEST_F(CffTest, DamagedProgramsFailWithTheirErrors) {
    std::string good = cff(CffSpec{});
    std::string offSize5 = good;
    // The header takes four bytes and the INDEX count two, so the offset size is byte 6. CFF
    // allows 1 to 4 there.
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
    // A shortened program may still parse, but a null result must come with an error code.
    for (size_t cut = 0; cut < good.size(); cut++) {
        if (!parse(good.substr(0, cut))) {
            EXPECT_NE(kvnErrorCode(), 0) << cut;
        }
    }
}

}  // namespace
