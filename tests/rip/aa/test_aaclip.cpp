// Anti-aliased clip paths: the coverage written into the clip maps, the
// half-pixel outline, the two coverage curves, the merge with the clip in
// force, and circles and even-odd rings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "global/core/kvnerror.h"
#include "rip/aa/ripaaclip.h"
#include "rip/aa/ripaapaths.h"
#include "tests/rip/aa/aafixture.h"

namespace {

class RipAAClip : public RipAATest {
protected:
    // Draws the content's first clip path anti-aliased into a new band.
    void Clip(TestBand& band, const std::string& content) {
        DPVisObj* path = Path(content);
        ASSERT_NE(path, nullptr);
        Prepare(band, page);
        EXPECT_EQ(ripAAClipPath(band.ctx, path), 0) << content << kvnErrorText();
    }
};

TEST_F(RipAAClip, CoverageCurves) {
    int32_t squared[256], fourth[256];
    coverageCurve(squared, 0);
    coverageCurve(fourth, 1);
    struct Case {
        int c, squared, fourth;
    } cases[] = {{0, 0, 0}, {1, 0, 64}, {64, 16, 180}, {128, 64, 215}, {255, 255, 255}};
    for (const Case& c : cases) {
        EXPECT_EQ(squared[c.c], c.squared) << c.c;
        EXPECT_EQ(fourth[c.c], c.fourth) << c.c;
    }
}

TEST_F(RipAAClip, HalfPixelOutlineByDirection) {
    // The rectangle spans columns 20..59 and band rows 40..79.
    struct Probe {
        int32_t x, row;
        uint8_t value;
    };
    struct Case {
        const char* name;
        int32_t device;
        const char* content;
        const uint8_t* map;  // 1: clip map 1, 2: clip map 2
        std::vector<Probe> probes;
    } cases[] = {
        {"counter-clockwise: inset",
         RIP_DEVICE_CMYK,
         "20 20 40 40 re W n 0 0 1 1 re f",
         nullptr,
         {{20, 60, 64},
          {59, 60, 64},
          {40, 40, 64},
          {40, 79, 64},
          {20, 40, 16},
          {30, 50, 255},
          {19, 60, 0}}},
        {"clockwise: outset",
         RIP_DEVICE_CMYK,
         "20 20 m 20 60 l 60 60 l 60 20 l h W n 0 0 1 1 re f",
         nullptr,
         {{19, 60, 64}, {60, 60, 64}, {40, 39, 64}, {40, 80, 64}, {20, 60, 255}, {59, 79, 255}}},
        {"device 15: fourth-root edges",
         RIP_DEVICE_BGRX,
         "20 20 40 40 re W n 0 0 1 1 re f",
         nullptr,
         {{20, 60, 215}, {40, 79, 215}, {30, 50, 255}}},
    };
    for (const Case& c : cases) {
        TestBand band(c.device, 100, 100);
        Clip(band, c.content);
        for (const Probe& p : c.probes)
            EXPECT_EQ(MapByte(band.ctx->clipMap2, band.ctx, p.x, p.row), p.value)
                << c.name << " at " << p.x << "," << p.row;
        // Within the clip box clip map 1 holds the same coverage.
        EXPECT_EQ(MapByte(band.ctx->clipMap1, band.ctx, 30, 50), 255) << c.name;
        EXPECT_EQ(MapByte(band.ctx->clipMap1, band.ctx, 21, 60),
                  MapByte(band.ctx->clipMap2, band.ctx, 21, 60))
            << c.name;
    }
}

TEST_F(RipAAClip, SecondClipIsAndedWithTheFirst) {
    // Left edges placed so that column 30 is covered 181/256 by the first
    // clip (squared: 128) and 180/256 by the second (127).
    TestBand band(RIP_DEVICE_CMYK, 100, 100);
    Clip(band, "29.79296875 20 40.20703125 60 re W n 0 0 1 1 re f");
    ASSERT_EQ(MapByte(band.ctx->clipMap1, band.ctx, 30, 50), 128);
    EXPECT_EQ(band.ctx->clipMapFresh, 0);
    DPVisObj* inner = Path("29.796875 30 30.203125 20 re W n 0 0 1 1 re f");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(ripAAClipPath(band.ctx, inner), 0);
    ASSERT_EQ(MapByte(band.ctx->clipMap2, band.ctx, 30, 60), 127);
    EXPECT_EQ(MapByte(band.ctx->clipMap1, band.ctx, 30, 60), 0);
    EXPECT_EQ(MapByte(band.ctx->clipMap1, band.ctx, 40, 60), 255);
}

TEST_F(RipAAClip, ClipOutsideTheBandEmptiesTheClipWithoutPainting) {
    TestBand band(RIP_DEVICE_GREY, 100, 100);
    memset(band.ctx->clipMap2, 7, size_t(band.ctx->clipMapBytes));
    Clip(band, "20 200 10 10 re W n 0 0 1 1 re f");
    EXPECT_TRUE(dpRectIsNull(&band.ctx->clipBox));
    EXPECT_TRUE(dpRectIsNull(&band.ctx->clipBoxPixels));
    int32_t touched = 0;
    for (int32_t i = 0; i < band.ctx->clipMapBytes; i++) touched += band.ctx->clipMap2[i] != 7;
    EXPECT_EQ(touched, 0);
}

TEST_F(RipAAClip, CircleKeepsItsDisc) {
    DPVisObj* path = Path("10 10 30 30 re W n 0 0 1 1 re f");
    ASSERT_NE(path, nullptr);
    SetSegments(path, {{DP_SEG_CIRCLE, {50, 50, 30}}});
    TestBand band(RIP_DEVICE_GREY, 100, 100);
    Prepare(band, page);
    EXPECT_EQ(ripAAClipPath(band.ctx, path), 0);
    EXPECT_EQ(band.ctx->clipMapInUse, 1);
    const uint8_t* map = band.ctx->clipMap1;
    EXPECT_EQ(MapByte(map, band.ctx, 50, 50), 255);
    EXPECT_EQ(MapByte(map, band.ctx, 75, 50), 255);
    EXPECT_EQ(MapByte(map, band.ctx, 50, 27), 255);
    // Corners of the circle's box lie outside the disc.
    EXPECT_EQ(MapByte(map, band.ctx, 22, 22), 0);
    EXPECT_EQ(MapByte(map, band.ctx, 77, 77), 0);
}

TEST_F(RipAAClip, EvenOddRingKeepsItsHoleClear) {
    // One sub-path around the outer square and then the inner one, both the
    // same way round: the hole is inside twice.
    const std::string ring =
        "10 10 m 90 10 l 90 90 l 10 90 l 10 10 l 30 30 l 70 30 l 70 70 l 30 70 l 30 30 l h ";
    struct Case {
        const char* op;
        uint8_t hole;
    } cases[] = {{"W*", 0}, {"W", 255}};
    for (const Case& c : cases) {
        TestBand band(RIP_DEVICE_GREY, 100, 100);
        Clip(band, ring + c.op + " n 0 0 1 1 re f");
        EXPECT_EQ(MapByte(band.ctx->clipMap1, band.ctx, 50, 50), c.hole) << c.op;
        EXPECT_EQ(MapByte(band.ctx->clipMap1, band.ctx, 20, 50), 255) << c.op;
    }
}

}  // namespace
