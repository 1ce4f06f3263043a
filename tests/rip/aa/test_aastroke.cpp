// Anti-aliased strokes: the colour in each device's pixel layout, the clip
// map as a mask, sub-paths blended one after the other, bevelled sharp
// joins, hairline widths, circles, and strokes left to the own route.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/colour/dpopacity.h"
#include "global/core/kvnerror.h"
#include "rip/aa/ripaapaths.h"
#include "rip/job/ripdraw.h"
#include "tests/rip/aa/aafixture.h"

namespace {

class RipAAStroke : public RipAATest {
protected:
    // Strokes every path of the content into the band anti-aliased.
    void Stroke(TestBand& band, const std::string& content) {
        std::vector<DPVisObj*> paths = Paths(content);
        ASSERT_FALSE(paths.empty()) << content;
        Prepare(band, page);
        for (DPVisObj* path : paths)
            EXPECT_EQ(ripAAStrokePath(band.ctx, 0, 0, path, 0), 0) << content << kvnErrorText();
    }
};

// AGG's 8-bit blend of p toward q by a, written out independently.
uint8_t Lerp(int p, int q, int a) {
    int t = (q - p) * a + 128 - (p > q ? 1 : 0);
    return uint8_t(p + (((t >> 8) + t) >> 8));
}

TEST_F(RipAAStroke, ColourLandsInTheDeviceLayout) {
    // A 5.5-wide line at y 50: band row 50 fully covered, row 47 (page y
    // 52..53) three quarters.
    struct Case {
        const char* name;
        int32_t device;
        const char* colour;
        std::vector<uint8_t> full;
    } cases[] = {
        {"cyan on CMYK", RIP_DEVICE_CMYK, "1 0 0 0 K", {255, 0, 0, 0}},
        {"red on RGB", RIP_DEVICE_RGB, "1 0 0 RG", {255, 0, 0}},
        {"red on RGBX", RIP_DEVICE_RGBX, "1 0 0 RG", {255, 0, 0, 255}},
        {"red on BGRX", RIP_DEVICE_BGRX, "1 0 0 RG", {0, 0, 255, 255}},
        {"black on grey", RIP_DEVICE_GREY, "0 G", {0}},
    };
    for (const Case& c : cases) {
        TestBand band(c.device, 100, 100);
        Stroke(band, std::string(c.colour) + " 5.5 w 1 J 20 50 m 80 50 l 80 20 l S");
        EXPECT_EQ(band.Pixel(50, 50), c.full) << c.name;
        std::vector<uint8_t> edge = band.Pixel(50, 47);
        EXPECT_NE(edge, c.full) << c.name;
        if (c.device == RIP_DEVICE_RGBX || c.device == RIP_DEVICE_BGRX) {
            // The fourth byte rises from 0 toward 255 by the coverage.
            EXPECT_GT(edge[3], 0) << c.name;
            EXPECT_LT(edge[3], 255) << c.name;
        }
        EXPECT_EQ(band.Pixel(50, 40), std::vector<uint8_t>(band.Pixel(5, 5))) << c.name;
    }
    // The fourth-root curve of device 5 makes the edge heavier than the
    // squared curve of grey: more red there than black on grey.
    TestBand rgb(RIP_DEVICE_RGB, 100, 100), grey(RIP_DEVICE_GREY, 100, 100);
    Stroke(rgb, "1 0 0 RG 5.5 w 1 J 20 50 m 80 50 l 80 20 l S");
    Stroke(grey, "0 G 5.5 w 1 J 20 50 m 80 50 l 80 20 l S");
    EXPECT_GT(255 - rgb.Pixel(50, 47)[1], 255 - grey.Pixel(50, 47)[0]);
}

TEST_F(RipAAStroke, ClipMapScalesTheCoverage) {
    TestBand band(RIP_DEVICE_GREY, 100, 100);
    RenderContext* ctx = band.ctx;
    for (int32_t r = 0; r < 100; r++) {
        memset(ctx->clipMap1 + r * ctx->clipRowBytes, 0, 50);
        ctx->clipMap1[r * ctx->clipRowBytes + 60] = 128;
    }
    Stroke(band, "0 G 6 w 1 J 20 50 m 80 50 l 80 20 l S");
    EXPECT_EQ(band.Pixel(40, 50)[0], 255);  // clip map 0: unchanged
    // Full coverage 255 masked by 128: (255 x 128 + 255) >> 8.
    EXPECT_EQ(band.Pixel(60, 50)[0], Lerp(255, 0, (255 * 128 + 255) >> 8));
    EXPECT_EQ(band.Pixel(70, 50)[0], 0);
}

TEST_F(RipAAStroke, CrossingSubpathsBlendTwice) {
    const std::string a = "20 20 m 80 70 l ", b = "20 70 m 80 20 l ";
    const std::string state = "0 G 2.3 w ";
    TestBand both(RIP_DEVICE_GREY, 100, 100), apart(RIP_DEVICE_GREY, 100, 100),
        onlyA(RIP_DEVICE_GREY, 100, 100), onlyB(RIP_DEVICE_GREY, 100, 100);
    Stroke(both, state + a + b + "S");
    Stroke(apart, state + a + "S " + b + "S");
    Stroke(onlyA, state + a + "S");
    Stroke(onlyB, state + b + "S");
    EXPECT_EQ(memcmp(both.ctx->bandBitmap, apart.ctx->bandBitmap, size_t(both.ctx->bandBytes)), 0);
    int32_t darker = 0;
    for (int32_t i = 0; i < both.ctx->bandBytes; i++) {
        uint8_t va = onlyA.ctx->bandBitmap[i], vb = onlyB.ctx->bandBitmap[i];
        if (va == 255 || vb == 255) continue;
        // Covered by both: blended by one coverage, then the other.
        EXPECT_LE(both.ctx->bandBitmap[i], std::min(va, vb)) << i;
        darker += both.ctx->bandBitmap[i] < std::min(va, vb);
    }
    EXPECT_GT(darker, 0);
}

TEST_F(RipAAStroke, SharpJoinsAreBevelledWithTheDefaultLimit) {
    // A V with its apex at (50, 70) and a 10-wide mitred join; a miter of
    // the halved limit 5 reaches 19 above the apex at a 30 degree join, but
    // a 20 degree join (miter ratio 5.76) is bevelled and ends below 71.
    struct Case {
        double degrees;
        bool inkAbove;
    } cases[] = {{30, true}, {20, false}};
    for (const Case& c : cases) {
        double dx = 60 * std::tan(c.degrees / 2 * M_PI / 180);
        char content[160];
        snprintf(content, sizeof content, "0 G 10 w 0 j %.4f 10 m 50 70 l %.4f 10 l S", 50 - dx,
                 50 + dx);
        TestBand band(RIP_DEVICE_GREY, 100, 100);
        Stroke(band, content);
        EXPECT_EQ(band.Pixel(50, 100 - 78)[0] < 128, c.inkAbove) << c.degrees;
        EXPECT_EQ(band.Pixel(50, 100 - 65)[0], 0) << c.degrees;
    }
}

TEST_F(RipAAStroke, ZeroWidthIsOnePixelWide) {
    TestBand band(RIP_DEVICE_GREY, 100, 100);
    Stroke(band, "0 G 0 w 20 50.5 m 80 50.5 l 80 20 l S");
    EXPECT_EQ(band.Pixel(50, 49)[0], 0);
    EXPECT_EQ(band.Pixel(50, 48)[0], 255);
    EXPECT_EQ(band.Pixel(50, 50)[0], 255);
}

TEST_F(RipAAStroke, StrokedCircleIsDrawn) {
    DPVisObj* path = Path("0 G 2 w 10 10 m 20 20 l S");
    ASSERT_NE(path, nullptr);
    SetSegments(path, {{DP_SEG_CIRCLE, {50, 50, 30}}});
    TestBand band(RIP_DEVICE_GREY, 100, 100);
    Prepare(band, page);
    EXPECT_EQ(ripAAStrokePath(band.ctx, 0, 0, path, 0), 0);
    auto darkest = [&](int32_t x0, int32_t x1, int32_t row) {
        uint8_t v = 255;
        for (int32_t x = x0; x <= x1; x++) v = std::min(v, band.Pixel(x, row)[0]);
        return v;
    };
    EXPECT_LT(darkest(77, 81, 50), 64);  // the rim on the right
    EXPECT_LT(darkest(18, 22, 50), 64);  // and on the left
    EXPECT_EQ(band.Pixel(50, 50)[0], 255);
}

TEST_F(RipAAStroke, CompositedStrokesTakeTheOwnRoute) {
    // The anti-aliased painters blend straight into the band; a Multiply or
    // partly transparent stroke goes through the writers, which composite.
    struct Case {
        const char* name;
        uint8_t blend;
        float opacity;
        bool antiAliased;
    } cases[] = {
        {"Normal", DP_BLEND_NORMAL, 1.0f, true},
        {"Multiply", DP_BLEND_MULTIPLY, 1.0f, false},
        {"half opaque", DP_BLEND_NORMAL, 0.5f, false},
    };
    for (const Case& c : cases) {
        DPVisObj* path = Path("0 G 1 w 20 50 m 80 50 l 80 20 l S");
        ASSERT_NE(path, nullptr);
        TestBand band(RIP_DEVICE_GREY, 100, 100);
        Prepare(band, page);
        band.ctx->callbacks.strokePolygon = CountStroke;
        band.ctx->blendMode = c.blend;
        band.ctx->opacity = c.opacity;
        gOwnStrokes = 0;
        EXPECT_EQ(ripPaintPath(band.ctx, 0, 0, path, 0, 0), 0) << c.name;
        kvnErrorClear();
        EXPECT_EQ(band.ctx->aaEngine != nullptr, c.antiAliased) << c.name;
        EXPECT_EQ(gOwnStrokes > 0, !c.antiAliased) << c.name;
        EXPECT_GT(band.Changed(), 0) << c.name;
    }
}

}  // namespace
