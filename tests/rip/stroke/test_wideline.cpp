// Wide lines: segment outlines, caps, joins and the bevel corner order, read
// back from the pixels of a grey band (black on white, y upwards).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "rip/stroke/ripflatten.h"
#include "rip/stroke/ripwideline.h"
#include "tests/rip/ripbandfixture.h"
#include "tests/testutil.h"

namespace {

class RipWideLine : public KvnTest {
protected:
    DPColour black = Colour(0);

    // The polyline drawn on a fresh band of width x height.
    std::unique_ptr<TestBand> Draw(const std::vector<DPPoint>& line, int32_t width, int32_t cap,
                                   int32_t join, int32_t w = 160, int32_t h = 140) {
        auto band = std::make_unique<TestBand>(RIP_DEVICE_GREY, w, h);
        RipLineParams params{width, cap, join, 0.1f};
        DrawGeneralLine(band->ctx, int32_t(line.size()), line.data(), &black, &params);
        return band;
    }
    // The dark pixels' box as {left, right, bottom, top} (inclusive), and
    // whether every pixel inside it is dark.
    static std::vector<int32_t> DarkBox(const TestBand& band, bool* solid) {
        int32_t l = INT32_MAX, r = INT32_MIN, b = INT32_MAX, t = INT32_MIN;
        RenderContext* ctx = band.ctx;
        // Device rows run from 1 (the band's last row) up.
        for (int32_t y = 1; y <= ctx->outputHeight; y++)
            for (int32_t x = 0; x < ctx->outputWidth; x++)
                if (band.Grey(x, y) < 128)
                    l = std::min(l, x), r = std::max(r, x), b = std::min(b, y), t = std::max(t, y);
        *solid = l <= r;
        for (int32_t y = b; y <= t && *solid; y++)
            for (int32_t x = l; x <= r && *solid; x++) *solid = band.Grey(x, y) < 128;
        return {l, r, b, t};
    }
    static bool SameBands(const TestBand& a, const TestBand& b) {
        return a.ctx->bandBytes == b.ctx->bandBytes &&
               memcmp(a.ctx->bandBitmap, b.ctx->bandBitmap, size_t(a.ctx->bandBytes)) == 0;
    }
};

// The segment (10, 10)-(30, 10): its outline (10, 8), (10, 12), (30, 12),
// (30, 8) covers rows 9 to 12; projecting caps reach from x 8 to 32, but
// only from a width of 2.5.
TEST_F(RipWideLine, SegmentOutlinesAndSquareEnds) {
    struct Case {
        const char* name;
        int32_t width, cap;
        std::vector<int32_t> box;  // left, right, bottom, top
    } cases[] = {
        {"w 4 butt", 4, 0, {10, 29, 9, 12}},
        {"w 4 projecting", 4, 2, {8, 31, 9, 12}},
        {"w 2 projecting gets no caps", 2, 2, {10, 29, 10, 11}},
        {"w 6 butt", 6, 0, {10, 29, 8, 13}},
        {"w 6 projecting", 6, 2, {7, 32, 8, 13}},
    };
    for (const Case& c : cases) {
        auto band = Draw({{10, 10}, {30, 10}}, c.width, c.cap, 0, 40, 30);
        bool solid = false;
        EXPECT_EQ(DarkBox(*band, &solid), c.box) << c.name;
        EXPECT_TRUE(solid) << c.name;
    }
    // Vertical the same way turned.
    auto band = Draw({{10, 10}, {10, 30}}, 4, 2, 0, 40, 40);
    bool solid = false;
    EXPECT_EQ(DarkBox(*band, &solid), (std::vector<int32_t>{8, 11, 9, 32}));
    EXPECT_TRUE(solid);
}

// Round caps end both ends of the first and of the last segment of an open
// polyline (here also where they meet the middle one), never the middle
// segment, and nothing of a closed polyline.
TEST_F(RipWideLine, RoundCapsOnFirstAndLastSegments) {
    // w 40 (h 20); bevel joins leave the caps at the joints visible.
    std::vector<DPPoint> line{{30, 50}, {60, 50}, {60, 80}, {110, 80}};
    auto round = Draw(line, 40, 1, 2, 160, 140);
    auto butt = Draw(line, 40, 0, 2, 160, 140);
    struct Probe {
        const char* what;
        int32_t x, y;
        bool roundDark, buttDark;
    } probes[] = {
        {"before the first point", 20, 50, true, false},
        {"after the last point", 120, 80, true, false},
        {"first segment's end at the first joint", 67, 34, true, false},
        {"last segment's start at the second joint", 53, 96, true, false},
        {"where the middle segment's start cap would be", 76, 43, false, false},
        {"where the middle segment's end cap would be", 44, 87, false, false},
        {"on the middle segment", 60, 65, true, true},
    };
    for (const Probe& p : probes) {
        EXPECT_EQ(round->Grey(p.x, p.y) < 128, p.roundDark) << p.what;
        EXPECT_EQ(butt->Grey(p.x, p.y) < 128, p.buttDark) << p.what;
    }
    std::vector<DPPoint> square{{30, 30}, {90, 30}, {90, 90}, {30, 90}, {30, 30}};
    EXPECT_TRUE(SameBands(*Draw(square, 10, 1, 0), *Draw(square, 10, 0, 0)));
}

// A right angle (miter length 1.414 widths) is mitered, 20 degrees (5.76)
// bevelled; round joins are discs; a line of one pixel or less has no joins.
TEST_F(RipWideLine, Joins) {
    // Apex (60, 60) of a right angle turned by 45 degrees, w 20: the miter
    // reaches y 74.1, the bevel only 67.1.
    std::vector<DPPoint> right{{20, 20}, {60, 60}, {100, 20}};
    struct Case {
        const char* name;
        int32_t join;
        bool tip, bevelled;  // (60, 72) and (60, 66) dark
    } cases[] = {{"miter", 0, true, true}, {"round", 1, false, true}, {"bevel", 2, false, true}};
    for (const Case& c : cases) {
        auto band = Draw(right, 20, 0, c.join);
        EXPECT_EQ(band->Grey(60, 72) < 128, c.tip) << c.name;
        EXPECT_EQ(band->Grey(60, 66) < 128, c.bevelled) << c.name;
        // Round: the disc of radius 10 about the apex.
        EXPECT_EQ(band->Grey(60, 69) < 128, c.join != 2) << c.name;
    }
    // Interior angle 20 degrees at (80, 60): past the limit the miter is a
    // bevel, pixel for pixel.
    std::vector<DPPoint> sharp{{73.054f, 20.608f}, {80, 60}, {86.946f, 20.608f}};
    auto miter = Draw(sharp, 10, 0, 0), bevel = Draw(sharp, 10, 0, 2);
    EXPECT_TRUE(SameBands(*miter, *bevel));
    EXPECT_FALSE(miter->Grey(80, 70) < 128);
    EXPECT_TRUE(miter->Grey(80, 61) < 128);
    // w 1: no join at all, whichever is asked for.
    auto miterThin = Draw(right, 1, 0, 0);
    EXPECT_TRUE(SameBands(*miterThin, *Draw(right, 1, 0, 1)));
    EXPECT_TRUE(SameBands(*miterThin, *Draw(right, 1, 0, 2)));
}

// A closed square has a join at each of its four corners, the fourth at its
// first point; an open one lacks that one.
TEST_F(RipWideLine, ClosedSquareJoinsAllCorners) {
    struct Case {
        const char* name;
        bool closed;
        bool firstCorner;
    } cases[] = {{"closed", true, true}, {"open", false, false}};
    for (const Case& c : cases) {
        std::vector<DPPoint> square{{20, 20}, {60, 20}, {60, 60}, {20, 60}};
        if (c.closed) square.push_back({20, 20});
        auto band = Draw(square, 10, 0, 1, 80, 80);
        // Outside every outline, inside the disc of radius 5 at the corner.
        EXPECT_EQ(band->Grey(17, 17) < 128, c.firstCorner) << c.name;
        EXPECT_TRUE(band->Grey(63, 17) < 128) << c.name;
        EXPECT_TRUE(band->Grey(63, 63) < 128) << c.name;
        EXPECT_EQ(band->Grey(17, 63) < 128, c.closed) << c.name;
    }
}

TEST_F(RipWideLine, BevelCornerOrder) {
    struct Case {
        DPPoint a, b;
        int expected;
    } cases[] = {
        {{0, 5}, {0, 3}, -1},      // the larger y first
        {{0, 3}, {0, 5}, 1},       //
        {{9, 5}, {2, 3}, -1},      // whatever the x
        {{2, 3.4f}, {5, 3}, -1},   // within a pixel: the smaller x first
        {{5, 3.4f}, {2, 3}, 1},    //
        {{4, 3.9f}, {4, 3}, 0},    // same x, same whole-pixel row
        {{4, -3.9f}, {4, -3}, 0},  //
    };
    for (const Case& c : cases)
        EXPECT_EQ(ripComparePointsYX(&c.a, &c.b), c.expected)
            << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y;
}

// The device width: whole pixels from the record's width times xScale,
// held in floating point so that a huge width cannot overflow.
TEST_F(RipWideLine, DeviceWidthIsHeld) {
    TestBand band(RIP_DEVICE_GREY, 20, 20);
    struct Case {
        float lineWidth, xScale;
        int32_t width;
    } cases[] = {{4.0f, 1.0f, 4},
                 {1.0f, 2.0833333f, 2},
                 {2.3f, 1.0f, 2},
                 {1e30f, 2.0f, int32_t(kRipMaxLineWidth)},
                 {-3.0f, 1.0f, 0}};
    for (const Case& c : cases) {
        EnumPolysRecord rec{};
        rec.lineWidth = c.lineWidth;
        rec.lineCap = 7;
        rec.lineJoin = 5;
        band.ctx->xScale = c.xScale;
        RipLineParams line = ripLineParamsOf(band.ctx, &rec);
        EXPECT_EQ(line.width, c.width) << c.lineWidth;
        EXPECT_EQ(line.cap, 0);
        EXPECT_EQ(line.join, 2);
    }
    // Drawn: the line covers the whole band.
    RipLineParams huge{int32_t(kRipMaxLineWidth), 2, 0, 0.1f};
    DPPoint line[3] = {{-5, 10}, {8, 10}, {30, 12}};
    DrawGeneralLine(band.ctx, 3, line, &black, &huge);
    EXPECT_EQ(band.Changed(), 20 * 20);
}

}  // namespace
