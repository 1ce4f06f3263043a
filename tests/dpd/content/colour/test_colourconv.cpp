// Colour conversions and colour tests: device colours, packed RGB, gray,
// RGB and CMYK forms, the black test and fading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/colour/dpcolourconv.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "global/image/kvncolor.h"
#include "tests/dpd/content/colour/colourtest.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// A parsed page whose resources hold the colour spaces the cases select.
class ColourConvTest : public DocFileTest {
protected:
    DPPage* page = nullptr;

    void SetUp() override {
        DocFileTest::SetUp();
        kvnColorFreeTransforms();  // the fixed formulas, whatever ran before
    }
    void TearDown() override {
        // Released before the base class tears down, because the page was obtained from doc.
        dpPageFree(page);
        DocFileTest::TearDown();
    }

    // The page's own content is empty; Parse just makes the resources available, and the tests run
    // their content through Fill. It is meant to be called once per test, as it sets page without
    // freeing an earlier one.
    void Parse(const std::string& resources, const std::vector<std::string>& extra = {}) {
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << " +
                       resources + " >> /Contents 4 0 R >>";
        b.objects[4] = PdfBuild::stream("", "");
        for (size_t i = 0; i < extra.size(); i++) b.objects[int(10 + i)] = extra[i];
        ASSERT_NE(Open(b.classic()), nullptr);
        page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(dpPageParse(page), 0);
    }

    // The page's fill colour after running the content.
    DPColour& Fill(const std::string& content) {
        DPStream s{};
        s.chain = dpStringFeedCreate(dpStringCreate(nullptr, content.data(), content.size()), 1);
        EXPECT_EQ(dpStreamExecute(page->parseContext, &s, 0), 0) << content;
        dpFeedFree(s.chain);
        return page->gstate.fillColour;
    }
};

TEST(ColourConv, PackedRGB) {
    // This test does not use the fixture, so it drops loaded transforms itself; the expected
    // values come from the fixed formulas.
    kvnColorFreeTransforms();
    DPColour pattern = make(DP_CS_PATTERN, {1});
    DPColour bad = make(DP_CS_NONE, {1, 1, 1});
    // Components are clamped to 0..1, scaled to 255 and rounded: 0.5 gives 127.5 and so 0x80, 0.25
    // gives 63.75 and so 0x40. A pattern and an unknown space give black and still return 0. An
    // ICCBased colour without a base is read by its component count.
    struct Case {
        const char* name;
        DPColour colour;
        uint32_t want;
    } cases[] = {
        {"RGB (1, 0.5, 0)", make(DP_CS_DEVICE_RGB, {1, 0.5f, 0}), 0xFF8000},
        {"Gray 0.5", make(DP_CS_DEVICE_GRAY, {0.5f}), 0x808080},
        {"CalGray 0.25", make(DP_CS_CAL_GRAY, {0.25f}), 0x404040},
        {"Gray 0.25", make(DP_CS_DEVICE_GRAY, {0.25f}), 0x404040},
        {"CMYK (0, 0, 0, 1)", make(DP_CS_DEVICE_CMYK, {0, 0, 0, 1}), 0},
        {"CMYK (1, 0, 0, 0)", make(DP_CS_DEVICE_CMYK, {1, 0, 0, 0}), 0x00FFFF},
        {"CalRGB", make(DP_CS_CAL_RGB, {0, 0, 1}), 0x0000FF},
        {"Pattern", pattern, 0},
        {"Bad Space", bad, 0},
        {"out of range clamps", make(DP_CS_DEVICE_RGB, {1.5f, -0.25f, 0.5f}), 0xFF0080},
        {"ICCBased, 3 components, no base", make(DP_CS_ICC, {0, 1, 0}), 0x00FF00},
    };
    for (Case& c : cases) {
        // Several rows expect 0, so the output starts at a different value to show that it was
        // really written.
        uint32_t got = 0x123456;
        EXPECT_EQ(dpColourToRGBInt(nullptr, &got, &c.colour), 0) << c.name;
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(ColourConv, BlackTest) {
    // The rows sit on both sides of the tolerance: gray 0.005 is black and 0.02 is not. For CMYK
    // either K close to 1 is enough, whatever the inks, or full C, M and Y without K. For ICCBased
    // no component may exceed 0.01, whatever their number. A Separation is not judged black, even
    // at full tint.
    struct Case {
        const char* name;
        DPColour colour;
        int want;
    } cases[] = {
        {"CMYK (0, 0, 0, 1)", make(DP_CS_DEVICE_CMYK, {0, 0, 0, 1}), 1},
        {"CalCMYK K 0.995", make(DP_CS_CAL_CMYK, {0.2f, 0, 0, 0.995f}), 1},
        {"CMYK rich black", make(DP_CS_DEVICE_CMYK, {1, 1, 1, 0}), 1},
        {"CMYK white", make(DP_CS_DEVICE_CMYK, {0, 0, 0, 0}), 0},
        {"CMYK K 0.9", make(DP_CS_DEVICE_CMYK, {0, 0, 0, 0.9f}), 0},
        {"Gray 0.005", make(DP_CS_DEVICE_GRAY, {0.005f}), 1},
        {"CalGray 0.02", make(DP_CS_CAL_GRAY, {0.02f}), 0},
        {"Lab L 0", make(DP_CS_LAB, {0, 0.5f, 0.5f}), 1},
        {"RGB black", make(DP_CS_DEVICE_RGB, {0, 0, 0}), 1},
        {"RGB nearly black", make(DP_CS_DEVICE_RGB, {0, 0, 0.02f}), 0},
        {"ICCBased at 0.01", make(DP_CS_ICC, {0.01f, 0.01f, 0.01f, 0.01f}), 1},
        {"ICCBased one above", make(DP_CS_ICC, {0, 0.02f}), 0},
        {"Separation", make(DP_CS_SEPARATION, {1}), 0},
        {"Bad Space", make(DP_CS_NONE, {0}), 0},
    };
    for (Case& c : cases) EXPECT_EQ(dpColourIsBlack(&c.colour), c.want) << c.name;
    EXPECT_EQ(dpColourIsBlack(nullptr), 0);
}

TEST(ColourConv, FadeAndNeedsConversion) {
    DPColour black = make(DP_CS_DEVICE_RGB, {0, 0, 0});
    // Fading moves each component four fifths of the way to white, c becoming 0.8 + 0.2 * c: 0
    // gives 0.8, 0.5 gives 0.9 and 1 stays 1. It applies to RGB here; the gray below comes back
    // unchanged.
    dpColourFade(&black);
    expectComps(black, DP_CS_DEVICE_RGB, {0.8f, 0.8f, 0.8f}, "faded black");
    DPColour half = make(DP_CS_DEVICE_RGB, {0.5f, 1, 0});
    dpColourFade(&half);
    expectComps(half, DP_CS_DEVICE_RGB, {0.9f, 1, 0.8f}, "faded colour");
    DPColour gray = make(DP_CS_DEVICE_GRAY, {0});
    dpColourFade(&gray);
    expectComps(gray, DP_CS_DEVICE_GRAY, {0}, "gray");
    dpColourFade(nullptr);

    // Goes over the raw kind numbers, one past each end of the range 7 to 13 included, so
    // renumbering the DP_CS_ values means changing this test too.
    for (int k = 0; k <= 14; k++) {
        DPColour c = make(uint8_t(k), {0});
        EXPECT_EQ(dpColourNeedsConversion(&c), k >= 7 && k <= 13 ? 1 : 0) << "kind " << k;
    }
}

TEST(ColourConv, GrayRGBAndCMYKForms) {
    kvnColorFreeTransforms();
    // For ICCBased the conversion works on the base's components, so the base needs its own
    // values. It is a local that the table rows point to, and it must outlive them.
    DPColour cmykBase = make(DP_CS_DEVICE_CMYK, {0, 0, 0, 0.5f});
    DPColour icc = make(DP_CS_ICC, {0, 0, 0, 0.5f});
    icc.base = &cmykBase;
    DPColour pattern = make(DP_CS_PATTERN, {0.2f, 0.4f, 0.6f});
    DPColour indexed = make(DP_CS_INDEXED, {3});
    // Each row gives the expected space as well as the components. Gray 0.25 becomes K 0.75, and
    // pure red becomes gray 0.3. CalRGB counts as RGB already and keeps its space. A pattern
    // passes through unchanged to gray and RGB but turns to black in CMYK, while Indexed passes
    // through all three.
    struct Case {
        const char* name;
        DPColour colour;
        DPColour gray, rgb, cmyk;
    } cases[] = {
        {"Gray 0.25", make(DP_CS_DEVICE_GRAY, {0.25f}), make(DP_CS_DEVICE_GRAY, {0.25f}),
         make(DP_CS_DEVICE_RGB, {0.25f, 0.25f, 0.25f}), make(DP_CS_DEVICE_CMYK, {0, 0, 0, 0.75f})},
        {"RGB red", make(DP_CS_DEVICE_RGB, {1, 0, 0}), make(DP_CS_DEVICE_GRAY, {0.3f}),
         make(DP_CS_DEVICE_RGB, {1, 0, 0}), make(DP_CS_DEVICE_CMYK, {0, 1, 1, 0})},
        {"CalRGB white", make(DP_CS_CAL_RGB, {1, 1, 1}), make(DP_CS_DEVICE_GRAY, {1}),
         make(DP_CS_CAL_RGB, {1, 1, 1}), make(DP_CS_DEVICE_CMYK, {0, 0, 0, 0})},
        {"CMYK K 0.5", make(DP_CS_DEVICE_CMYK, {0, 0, 0, 0.5f}), make(DP_CS_DEVICE_GRAY, {0.5f}),
         make(DP_CS_DEVICE_RGB, {0.5f, 0.5f, 0.5f}), make(DP_CS_DEVICE_CMYK, {0, 0, 0, 0.5f})},
        {"ICCBased over CMYK converts its base", icc, make(DP_CS_DEVICE_GRAY, {0.5f}),
         make(DP_CS_DEVICE_RGB, {0.5f, 0.5f, 0.5f}), make(DP_CS_DEVICE_CMYK, {0, 0, 0, 0.5f})},
        {"Pattern: CMYK black", pattern, pattern, pattern, make(DP_CS_DEVICE_CMYK, {0, 0, 0, 1})},
        {"Indexed unchanged", indexed, indexed, indexed, indexed},
    };
    for (Case& c : cases) {
        // Reset before each conversion, so that nothing from the previous form can satisfy a
        // check.
        DPColour out{};
        dpColourToGray(&out, &c.colour);
        expectComps(out, c.gray.space,
                    std::vector<float>(c.gray.comps, c.gray.comps + c.gray.count),
                    std::string(c.name) + " gray");
        out = DPColour{};
        dpColourToRGB(&out, &c.colour);
        expectComps(out, c.rgb.space, std::vector<float>(c.rgb.comps, c.rgb.comps + c.rgb.count),
                    std::string(c.name) + " rgb");
        out = DPColour{};
        dpColourToCMYK(&out, &c.colour);
        expectComps(out, c.cmyk.space,
                    std::vector<float>(c.cmyk.comps, c.cmyk.comps + c.cmyk.count),
                    std::string(c.name) + " cmyk");
    }
    // A converted RGB result has no fourth component left over.
    DPColour cmyk = make(DP_CS_DEVICE_CMYK, {0, 0, 0, 1}), out{};
    dpColourToRGB(&out, &cmyk);
    EXPECT_EQ(out.comps[3], 0.0f);
}

TEST(ColourConv, DeviceColourOfPlainKinds) {
    kvnColorFreeTransforms();
    // Starts as a mid-gray RGB, so a conversion that left it alone could not be mistaken for the
    // expected black.
    DPColour out = make(DP_CS_DEVICE_RGB, {0.5f, 0.5f, 0.5f});
    DPColour pattern = make(DP_CS_PATTERN, {1});
    // The flag is an optional output: -1 shows whether it was written, and the calls further down
    // pass null instead.
    int convertible = -1;
    EXPECT_EQ(dpColourToDeviceColour(nullptr, &out, &pattern, &convertible), 0);
    EXPECT_EQ(convertible, 1);
    expectComps(out, DP_CS_DEVICE_GRAY, {0}, "pattern is black");

    DPColour bad = make(DP_CS_NONE, {1, 1});
    // An unknown space must clear the output entirely, so the input carries a colourant that would
    // show if it were copied.
    bad.colourant = "x";
    dpColourToDeviceColour(nullptr, &out, &bad, nullptr);
    EXPECT_EQ(out.space, DP_CS_NONE);
    EXPECT_EQ(out.count, 0);
    EXPECT_EQ(out.colourant, nullptr);

    DPColour cal = make(DP_CS_CAL_RGB, {0.1f, 0.2f, 0.3f});
    dpColourToDeviceColour(nullptr, &out, &cal, nullptr);
    expectComps(out, DP_CS_CAL_RGB, {0.1f, 0.2f, 0.3f}, "CalRGB copied");

    // Without a base the component count decides: one is gray, three RGB and four CMYK, with the
    // values carried over. Two matches no device space, so the colour stays ICCBased.
    struct Icc {
        std::vector<float> comps;
        uint8_t want;
    } iccs[] = {{{0.5f}, DP_CS_DEVICE_GRAY},
                {{0, 0, 1}, DP_CS_DEVICE_RGB},
                {{0, 0, 0, 1}, DP_CS_DEVICE_CMYK},
                {{0.5f, 0.5f}, DP_CS_ICC}};
    for (Icc& c : iccs) {
        DPColour icc = make(DP_CS_ICC, c.comps);
        dpColourToDeviceColour(nullptr, &out, &icc, nullptr);
        expectComps(out, c.want, c.comps, "ICCBased without base");
    }

    // Lab: normalised L 1, a and b at 0 is white RGB.
    DPColour lab = make(DP_CS_LAB, {1, 128 / 255.0f, 128 / 255.0f});
    // Gives the input a base, so that the null base expected in the output shows it was cleared
    // and not copied.
    DPColour base = make(DP_CS_DEVICE_GRAY, {0});
    lab.base = &base;
    dpColourToDeviceColour(nullptr, &out, &lab, nullptr);
    EXPECT_EQ(out.space, DP_CS_DEVICE_RGB);
    EXPECT_EQ(out.count, 3);
    EXPECT_EQ(out.base, nullptr);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(out.comps[i], 1.0f, 0.02f);
    float r, g, b;
    dpLabToRGB(&r, &g, &b, 0, 128 / 255.0f, 128 / 255.0f);
    EXPECT_NEAR(r + g + b, 0.0f, 0.02f);
}

TEST_F(ColourConvTest, IndexedEntriesAreLimitedToTheTable) {
    // 256 entries: entry 0 red, entry 255 blue, the rest gray.
    std::string table = "FF0000";
    // Makes 254 gray entries, which with the red before and the blue after them fill the 256 that
    // hival 255 calls for.
    for (int i = 1; i < 255; i++) table += "808080";
    table += "0000FF";
    Parse("/ColorSpace << /IX [/Indexed /DeviceRGB 255 <" + table +
          ">] /IS [/Indexed /DeviceCMYK 1 <00000000 000000FF>] >>");
    // An index past the end takes the last entry, so 300 gives blue, and a negative one takes
    // entry 0, red. 7.9 lands among the gray entries. The two-entry CMYK table shows that entries
    // keep their base space, with four bytes each.
    struct Case {
        const char* content;
        uint8_t space;
        std::vector<float> want;
        uint32_t packed;
    } cases[] = {
        {"/IX cs 300 sc", DP_CS_DEVICE_RGB, {0, 0, 1}, 0x0000FF},
        {"/IX cs 255 sc", DP_CS_DEVICE_RGB, {0, 0, 1}, 0x0000FF},
        {"/IX cs -5 sc", DP_CS_DEVICE_RGB, {1, 0, 0}, 0xFF0000},
        {"/IX cs 7.9 sc", DP_CS_DEVICE_RGB, {128 / 255.0f, 128 / 255.0f, 128 / 255.0f}, 0x808080},
        {"/IS cs 1 sc", DP_CS_DEVICE_CMYK, {0, 0, 0, 1}, 0},
    };
    for (Case& c : cases) {
        DPColour& fill = Fill(c.content);
        DPColour out{};
        EXPECT_EQ(dpColourToDeviceColour(page, &out, &fill, nullptr), 0);
        expectComps(out, c.space, c.want, c.content);
        uint32_t packed = 1;
        dpColourToRGBInt(page, &packed, &fill);
        EXPECT_EQ(packed, c.packed) << c.content;
    }
    // The fill is still entry 1 of /IS, which packs to 0 above; the black test goes by the kind of
    // space and does not look the entry up.
    EXPECT_EQ(dpColourIsBlack(&page->gstate.fillColour), 0);  // Indexed is never black
}

TEST_F(ColourConvTest, SeparationAndDeviceN) {
    // Object 10 maps a tint t to CMYK (0, 0, 0, t) and serves three of the spaces. Object 12
    // returns its two inputs and their difference.
    Parse(
        "/ColorSpace << /SN [/Separation /None /DeviceCMYK 10 0 R] "
        "/SK [/Separation /Black /DeviceCMYK 10 0 R] "
        "/SI [/Separation /Spot [/ICCBased 11 0 R] 10 0 R] "
        "/DN [/DeviceN [/A /B] /DeviceRGB 12 0 R] >>",
        {
            "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>",  // 10
            PdfBuild::stream("/N 4", "icc"),                                         // 11
            PdfBuild::stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]",
                             "{ 2 copy sub }"),  // 12
        });
    // A value none of the conversions below yields, used to tell an untouched output from a
    // written one.
    DPColour sentinel = make(DP_CS_DEVICE_RGB, {0.25f, 0.5f, 0.75f});
    DPColour out = sentinel;
    int convertible = -1;

    // None with the flag: not convertible, output untouched.
    DPColour& none = Fill("/SN cs 1 sc");
    EXPECT_EQ(dpColourToDeviceColour(page, &out, &none, &convertible), 0);
    EXPECT_EQ(convertible, 0);
    expectComps(out, DP_CS_DEVICE_RGB, {0.25f, 0.5f, 0.75f}, "None untouched");

    // A named colourant through its tint transform, into the base record.
    DPColour& black = Fill("/SK cs 1 sc");
    EXPECT_EQ(dpColourToDeviceColour(page, &out, &black, &convertible), 0);
    EXPECT_EQ(convertible, 1);
    expectComps(out, DP_CS_DEVICE_CMYK, {0, 0, 0, 1}, "Separation Black");
    // The conversion also writes its result into the colour's base record, a side effect that the
    // gray form below depends on.
    expectComps(*black.base, DP_CS_DEVICE_CMYK, {0, 0, 0, 1}, "base updated");
    uint32_t packed = 7;
    dpColourToRGBInt(page, &packed, &black);
    EXPECT_EQ(packed, 0u);
    // Gray and CMYK forms take the base as it stands.
    DPColour gray{};
    // dpColourToGray gets no page and so cannot run the tint transform. It reads the base left by
    // the conversion above, where K 1 gives gray 0, so the order of these calls matters.
    dpColourToGray(&gray, &black);
    expectComps(gray, DP_CS_DEVICE_GRAY, {0}, "gray of Separation");

    // Without a page there is no tint transform: black.
    out = sentinel;
    // This selects a new colour into the same record that black refers to, so black no longer
    // shows the full tint.
    DPColour& half = Fill("/SK cs 0.5 sc");
    dpColourToDeviceColour(nullptr, &out, &half, nullptr);
    expectComps(out, DP_CS_DEVICE_GRAY, {0}, "no page");
    // With one: half the ink, through an ICCBased alternate.
    DPColour& spot = Fill("/SI cs 0.5 sc");
    dpColourToDeviceColour(page, &out, &spot, nullptr);
    // A tint of 0.5 gives K 0.5, and the ICCBased alternate with four components resolves to CMYK.
    // Packed, this is 0x80 in each channel.
    expectComps(out, DP_CS_DEVICE_CMYK, {0, 0, 0, 0.5f}, "through ICCBased");
    dpColourToRGBInt(page, &packed, &spot);
    EXPECT_EQ(packed, 0x808080u);

    DPColour& devn = Fill("/DN cs 0.75 0.25 sc");
    dpColourToDeviceColour(page, &out, &devn, nullptr);
    expectComps(out, DP_CS_DEVICE_RGB, {0.75f, 0.25f, 0.5f}, "DeviceN");
    // None of the conversions, the None colourant and the call without a page included, may leave
    // an error set.
    EXPECT_EQ(kvnErrorCode(), 0);
}

}  // namespace
