// Colour conversion: the formulas without profiles, the Little CMS transforms
// with the CMYK profile beside the program, strings, dithering and HSV.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "global/core/kvncontext.h"
#include "global/image/kvncolor.h"
#include "tests/testutil.h"

namespace {

// Built from the source directory, so it does not depend on where the tests are started. The file
// itself may be absent, which WithCmykProfile checks before using it.
const std::string kProfile = std::string(ZV_SOURCE_DIR) + "/resources/" KVN_DEFAULT_CMYK_PROFILE;

// The transforms hang off the shared context, so each test's teardown frees them before the base
// fixture does its own. Tests of the plain formulas depend on finding none left over.
class ColorTest : public KvnTest {
protected:
    void TearDown() override {
        kvnColorFreeTransforms();
        KvnTest::TearDown();
    }
    static bool noHandles() {
        const ColourTransforms& t = kvnContext()->colourTransforms;
        ColourTransforms zero{};
        // Compares the whole structure with a zeroed one, so a handle added to it later is covered
        // without changing this check.
        return memcmp(&t, &zero, sizeof zero) == 0;
    }
};

TEST_F(ColorTest, CmykFormulasWithoutProfile) {
    ASSERT_TRUE(noHandles());
    // The length passed below counts CMYK bytes, so 8 means two pixels and yields six RGB bytes.
    // In the first pixel red is 255 - 200 - 100, held at 0, and green and blue are 255 - 0 - 100 =
    // 155.
    uint8_t cmyk[8] = {200, 0, 0, 100, 0, 0, 0, 0};
    uint8_t rgb[6];
    convertCMYKtoRGB(rgb, cmyk, 8);
    EXPECT_EQ(rgb[0], 0);  // C + K above 255
    EXPECT_EQ(rgb[1], 155);
    EXPECT_EQ(rgb[2], 155);
    EXPECT_EQ(HexBytes(rgb + 3, 3), "ffffff");
    // In place: the first three bytes of each four hold the result.
    convertCMYKtoRGB(cmyk, cmyk, 8);
    EXPECT_EQ(HexBytes(cmyk, 6), HexBytes(rgb, 6));

    float black[4] = {0.2f, 0.1f, 0.0f, 1.0f}, out[3];
    convertCMYKColourToRGB(out, black);
    EXPECT_EQ(out[0] + out[1] + out[2], 0.0f);
    // Components run from 0 to 1 here. Red gives C = 1 - 1 = 0 and M = Y = 1 - 0 = 1; no amount is
    // common to all three, so K stays 0.
    float red[3] = {1, 0, 0}, back[4];
    convertRGBColourToCMYK(back, red);
    EXPECT_FLOAT_EQ(back[0], 0);
    EXPECT_FLOAT_EQ(back[1], 1);
    EXPECT_FLOAT_EQ(back[2], 1);
    EXPECT_FLOAT_EQ(back[3], 0);
}

// The Lab fallback is the standard CIE conversion with the sRGB curve.
TEST_F(ColorTest, LabFormulaWithoutTransform) {
    // The first byte spreads lightness 0 to 100 over 0 to 255, so 135 is about 52.9. The other two
    // are offset by 128, which stands for zero.
    uint8_t lab[9] = {255, 128, 128, 0, 128, 128, 135, 128, 128};  // white, black, mid grey
    uint8_t rgb[9];
    convertLabtoRGB(rgb, lab, 9);
    EXPECT_EQ(HexBytes(rgb, 6), "ffffff000000");
    // L* 52.9 is sRGB grey 126 or so.
    for (int i = 6; i < 9; i++) EXPECT_NEAR(rgb[i], 126, 2) << i;
    float r, g, b;
    // The float form uses the byte scale divided by 255, so neutral is 128 / 255, about 0.502, and
    // not exactly one half.
    convertLabColourToRGB(&r, &g, &b, 1.0f, 128 / 255.0f, 128 / 255.0f);
    EXPECT_NEAR(r, 1, 0.005);
    EXPECT_NEAR(g, 1, 0.005);
    EXPECT_NEAR(b, 1, 0.005);
    // No rgbToLab without initialisation: the output is left alone.
    uint8_t untouched[3] = {7, 7, 7};
    convertRGBtoLab(untouched, rgb, 3);
    EXPECT_EQ(HexBytes(untouched, 3), "070707");
}

TEST_F(ColorTest, GreyAndPacking) {
    float rgb[3] = {1, 1, 1}, cmyk[4] = {0.5f, 0.5f, 0.5f, 0.6f}, grey = 0.25f;
    // The first argument is the number of components and selects the colour model: 1 for grey, 3
    // for RGB, 4 for CMYK.
    EXPECT_FLOAT_EQ(kvnColorToGray(3, rgb), 1.0f);
    EXPECT_FLOAT_EQ(kvnColorToGray(4, cmyk), 0.0f);  // sum above 1
    EXPECT_FLOAT_EQ(kvnColorToGray(1, &grey), 0.25f);
    uint8_t r, g, b;
    kvnColorUnpackRGB(0x123456, &r, &g, &b);
    EXPECT_EQ(r, 0x12);
    EXPECT_EQ(g, 0x34);
    EXPECT_EQ(b, 0x56);
}

TEST_F(ColorTest, ColourStrings) {
    // Leading spaces and one '#' are skipped, and digits are read up to the first non-hex
    // character or the sixth digit, so the 99 in the last case is dropped. The name black needs
    // its own handling: read as hex, its b would give 11 instead of 0.
    struct Case {
        const char16_t* text;
        uint32_t value;
    } cases[] = {
        {u"  black", 0},
        {u"ff0000", 0xFF0000},
        {u"0000ff;x", 0x0000FF},
        {u"#ff0000", 0xFF0000},
        {u"", 0},
        {u"12g4", 0x12},  // stops at 'g'
        {u"#ABCDEF99", 0xABCDEF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kvnColorStringToRGB(reinterpret_cast<const ichar*>(c.text)), c.value)
            << std::u16string(c.text).size();
    }
}

TEST_F(ColorTest, HsvRoundTrip) {
    // Hue is a full circle in one byte: green, a third of the way round, is 85, and blue, two
    // thirds round, is 171. Greys have no hue, so both hue and saturation are 0.
    struct Case {
        uint8_t rgb[3], hsv[3];
    } cases[] = {
        {{255, 0, 0}, {0, 255, 255}}, {{0, 255, 0}, {85, 255, 255}}, {{0, 0, 255}, {171, 255, 255}},
        {{0, 0, 0}, {0, 0, 0}},       {{90, 90, 90}, {0, 0, 90}},
    };
    for (const Case& c : cases) {
        uint8_t hsv[3], rgb[3];
        kvnColorRGBtoHSV(hsv, c.rgb);
        EXPECT_EQ(HexBytes(hsv, 3), HexBytes(c.hsv, 3));
        kvnColorHSVtoRGB(rgb, hsv);
        // One hue step is about 1.4 degrees, so the way back cannot be exact; 3 levels of
        // difference are allowed.
        for (int i = 0; i < 3; i++) EXPECT_NEAR(rgb[i], c.rgb[i], 3) << HexBytes(c.rgb, 3);
    }
}

TEST_F(ColorTest, DitherRows) {
    const int n = 16;
    // carried takes the error of the row above in and brings the error for the next row out, so it
    // must start at zero and be kept between the rows of one picture. scratch is only working
    // space.
    std::vector<float> carried(n, 0), scratch(n);
    std::vector<uint8_t> row(n, 128);
    int nothing = 0;
    kvnColorDitherRow(row.data(), carried.data(), scratch.data(), n, 0, &nothing);
    // The row is packed in place, one bit per pixel with the first pixel in the high bit, so 16
    // bytes shrink to 2.
    EXPECT_EQ(row[0] & 0x80, 0);    // 128 is not above 128: black first
    EXPECT_NE(row[0] | row[1], 0);  // the error flips later pixels to white
    EXPECT_EQ(nothing, 0);
    bool someCarried = false;
    for (float f : carried) someCarried |= f != 0;
    EXPECT_TRUE(someCarried);

    std::vector<uint8_t> clean(n);
    // Pure black and white leave no rounding error to spread. With none carried in either, the
    // call sets the flag to 1.
    for (int i = 0; i < n; i++) clean[i] = i % 3 ? 255 : 0;
    std::fill(carried.begin(), carried.end(), 0.0f);  // a row without error carried in
    kvnColorDitherRow(clean.data(), carried.data(), scratch.data(), n, 1, &nothing);
    EXPECT_EQ(nothing, 1);
    // Inverted: black pixels (0, 3, 6, ...) give 1 bits.
    EXPECT_EQ(HexBytes(clean.data(), 2), "9249");
}

TEST_F(ColorTest, MissingProfileLeavesNoTransform) {
    EXPECT_EQ(kvnColorInit(nullptr, "/nonexistent/profile.icc"), KVN_ERR_OPEN_FAILED);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED);
    EXPECT_NE(std::string(kvnErrorText()).find("Could not open the cmyk colour profile"),
              std::string::npos);
    // A failed start leaves no handles at all, not even the Lab ones, which need no CMYK profile.
    EXPECT_TRUE(noHandles());
}

TEST_F(ColorTest, WithoutCmykProfileLabGoesThroughLittleCms) {
    // No profile path is not an error: both Lab directions are set up and only the CMYK transform
    // stays null.
    ASSERT_EQ(kvnColorInit(nullptr, nullptr), 0);
    const ColourTransforms& t = kvnContext()->colourTransforms;
    EXPECT_NE(t.labToRgb, nullptr);
    EXPECT_NE(t.rgbToLab, nullptr);
    EXPECT_EQ(t.cmykToRgb, nullptr);
    uint8_t rgb[3] = {255, 0, 0}, lab[3];
    convertRGBtoLab(lab, rgb, 3);
    EXPECT_GT(lab[1], 128 + 40);  // red: a* well above zero
    kvnColorFreeTransforms();
    kvnColorFreeTransforms();  // safe twice
    EXPECT_TRUE(noHandles());
}

TEST_F(ColorTest, WithCmykProfile) {
    // The skip leaves the test body at once, so a checkout without the profile reports a skipped
    // test, not a failed one.
    if (!std::filesystem::exists(kProfile)) GTEST_SKIP() << "run scripts/setup.sh for " << kProfile;
    ASSERT_EQ(kvnColorInit(nullptr, kProfile.c_str()), 0) << kvnErrorText();
    uint8_t cmyk[4] = {0, 0, 0, 0}, rgb[4];
    convertCMYKtoRGB(rgb, cmyk, 4);
    // Paper white through a real profile need not be exactly 255, so near white is enough.
    for (int i = 0; i < 3; i++) EXPECT_GE(rgb[i], 240) << i;
    uint8_t lab[3] = {255, 128, 128}, white[3];
    convertLabtoRGB(white, lab, 3);
    for (int i = 0; i < 3; i++) EXPECT_GE(white[i], 254) << i;
    // In place through the temporary copy.
    convertLabtoRGB(lab, lab, 3);
    EXPECT_EQ(HexBytes(lab, 3), HexBytes(white, 3));
    // The output starts at 1, so a call that wrote nothing would fail the check. Full black must
    // give pure zero even with other inks under it and a profile loaded.
    float k[4] = {0.3f, 0.3f, 0.3f, 1.0f}, out[3] = {1, 1, 1};
    convertCMYKColourToRGB(out, k);
    EXPECT_EQ(out[0] + out[1] + out[2], 0.0f);
    float cyan[4] = {1, 0, 0, 0};
    convertCMYKColourToRGB(out, cyan);
    // Bounds instead of exact values: the plain formula would give (0, 1, 1) for cyan, while the
    // result here depends on the profile.
    EXPECT_LT(out[0], 0.4f);
    EXPECT_GT(out[2], 0.6f);
}

}  // namespace
