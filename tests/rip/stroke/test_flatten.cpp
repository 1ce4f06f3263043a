// Path flattening: the enumeration callbacks, curve flattening, the driver
// enumPolys with its routes, and discs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "rip/stroke/ripflatten.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/rip/ripbandfixture.h"
#include "tests/testutil.h"

namespace {

// What the polygon callback received.
struct Seen {
    int calls = 0;
    std::vector<RipPoint> points;
    std::vector<int32_t> ends;
    float lineWidth = 0;
};
Seen* gSeen = nullptr;

int SeePolygon(RenderContext* ctx, const RipPoint* points, int32_t count, const DPColour*,
               float lineWidth) {
    gSeen->calls++;
    gSeen->points.assign(points, points + count);
    gSeen->ends.assign(ctx->subpathEnds, ctx->subpathEnds + ctx->subpathEndCount);
    gSeen->lineWidth = lineWidth;
    return 0;
}

class RipFlatten : public KvnTest {
protected:
    std::unique_ptr<TestBand> band;
    RenderContext* ctx = nullptr;
    EnumPolysRecord rec{};
    Seen seen;
    DPColour black = Colour(0);

    void SetUp() override {
        KvnTest::SetUp();
        band = std::make_unique<TestBand>(RIP_DEVICE_GREY, 200, 200);
        ctx = band->ctx;
        gSeen = &seen;
        kvnErrorClear();  // each case starts clean
        ripPolyRecordInit(nullptr, nullptr, &rec, ctx);
        rec.tolerance = 0.1f;
    }
    void TearDown() override {
        gSeen = nullptr;
        band.reset();
        KvnTest::TearDown();
    }

    void M(float x, float y) {
        DPPoint p{x, y};
        ASSERT_EQ(enumMoveTo(&p, &rec), 1);
    }
    void L(float x, float y) {
        DPPoint p{x, y};
        ASSERT_EQ(enumLineTo(&p, &rec), 1);
    }
    int Paint(int wide = 0) {
        return enumPolys(&rec, SeePolygon, &black, ctx, wide, nullptr, nullptr);
    }
    const RipPoint* Points() { return static_cast<const RipPoint*>(kvnBufferGetData(rec.points)); }
};

TEST_F(RipFlatten, LoneMovetoDrawsNothing) {
    DPPoint p{5, 5};
    enumMoveTo(&p, &rec);
    EXPECT_EQ(enumClosePath(&rec), 1);
    EXPECT_EQ(rec.count, 1);
    EXPECT_EQ(Paint(), 0);
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(RipFlatten, TwoFilledSubpaths) {
    rec.filled = 1;
    DPPoint pts[] = {{0, 0}, {10, 0}, {10, 10}, {50, 50}, {60, 50}, {60, 60}};
    enumMoveTo(&pts[0], &rec);
    enumLineTo(&pts[1], &rec);
    enumLineTo(&pts[2], &rec);
    enumMoveTo(&pts[3], &rec);
    enumLineTo(&pts[4], &rec);
    enumLineTo(&pts[5], &rec);
    // The first sub-path got its closing point at the second moveto.
    ASSERT_EQ(rec.count, 7);
    EXPECT_EQ(Points()[3].closing, 1);
    EXPECT_EQ(Points()[3].x, 0);
    EXPECT_EQ(rec.subpathCount, 1);
    EXPECT_EQ(Paint(), 0);
    ASSERT_EQ(seen.calls, 1);
    // The second is closed by the driver; one sub-path end, on the first
    // sub-path's last point.
    EXPECT_EQ(seen.points.size(), 8u);
    EXPECT_EQ(seen.points[7].closing, 1);
    EXPECT_EQ(seen.ends, std::vector<int32_t>{3});
    EXPECT_EQ(ctx->subpathEndCount, 0);  // the list lives for the call only
}

TEST_F(RipFlatten, Curves) {
    RipFlatList out{};
    // Outside the clip box: the control polygon, unsubdivided.
    const DPPoint far[4] = {{1000, 1000}, {1100, 1200}, {1200, 1200}, {1300, 1000}};
    ASSERT_EQ(enumFlattenCubic(&out, far, nullptr, 0.1f, 1, 1, ctx), 0);
    ASSERT_EQ(out.count, 4);
    EXPECT_EQ(out.points[1].x, 1100);
    free(out.points);
    // Coinciding control points: four equal points, one after the driver.
    M(5, 5);
    const DPPoint same{5, 5};
    ASSERT_EQ(enumCurveTo(&same, &same, &same, &rec), 1);
    EXPECT_EQ(rec.count, 5);
    EXPECT_EQ(Paint(), 0);
    EXPECT_EQ(seen.points.size(), 1u);
    // A visible curve is flattened within the tolerance.
    const DPPoint arc[4] = {{0, 0}, {0, 100}, {100, 100}, {100, 0}};
    ASSERT_EQ(enumFlattenCubic(&out, arc, nullptr, 0.5f, 1, 1, ctx), 0);
    EXPECT_GT(out.count, 8);
    EXPECT_EQ(out.points[out.count - 1].x, 100);
    EXPECT_EQ(out.points[out.count - 1].y, 0);
    free(out.points);
}

TEST_F(RipFlatten, ToleranceIsHeldTo72thAnd100) {
    auto count = [&](const DPPoint* pts, float tolerance) {
        RipFlatList out{};
        EXPECT_EQ(enumFlattenCubic(&out, pts, nullptr, tolerance, 1, 1, ctx), 0);
        free(out.points);
        return out.count;
    };
    // Small: 1/72 against 0 and 1.
    const DPPoint small[4] = {{0, 0}, {0, 100}, {100, 100}, {100, 0}};
    EXPECT_EQ(count(small, 0), count(small, 1.0f / 72));
    EXPECT_NE(count(small, 0), count(small, 1));
    // Huge: 1,000 is flattened like 100 (not left as its control polygon).
    const DPPoint huge[4] = {{0, 0}, {0, 3000}, {3000, 3000}, {3000, 0}};
    EXPECT_EQ(count(huge, 1000), count(huge, 100));
    EXPECT_GT(count(huge, 100), 4);
    // Quadratics alike.
    RipFlatList q1{}, q2{};
    const DPPoint quad[3] = {{0, 0}, {50, 100}, {100, 0}};
    ASSERT_EQ(enumFlattenQuad(&q1, quad, 0, 1, 1, ctx), 0);
    ASSERT_EQ(enumFlattenQuad(&q2, quad, 1.0f / 72, 1, 1, ctx), 0);
    EXPECT_EQ(q1.count, q2.count);
    EXPECT_GT(q1.count, 3);
    EXPECT_EQ(q1.points[q1.count - 1].x, 100);
    free(q1.points);
    free(q2.points);
}

TEST_F(RipFlatten, RectangleAfterMovetoReplacesIt) {
    M(1, 1);
    DPPoint a{10, 10}, b{20, 30};
    ASSERT_EQ(enumRect(&a, &b, &rec), 1);
    ASSERT_EQ(rec.count, 5);
    EXPECT_EQ(rec.subpathCount, 0);
    EXPECT_EQ(Points()[0].x, 10);
    EXPECT_EQ(Points()[2].y, 30);
    // After a drawn sub-path a rectangle starts a new one.
    L(40, 40);
    ASSERT_EQ(enumRect(&a, &b, &rec), 1);
    EXPECT_EQ(rec.count, 11);
    EXPECT_EQ(rec.subpathCount, 1);
    EXPECT_EQ(Points()[5].subpathEnd, 1);
}

TEST_F(RipFlatten, NearPointsMerge) {
    struct Case {
        const char* name;
        bool newSubpath;
        size_t expected;
    } cases[] = {{"within 0.0005 merge", false, 3u},
                 {"a sub-path end keeps its neighbour", true, 4u}};
    for (const Case& c : cases) {
        ripPolyRecordInit(nullptr, nullptr, &rec, ctx);
        kvnBufferReset(rec.points);
        seen = Seen{};
        M(0, 0);
        L(10, 0);
        if (c.newSubpath)
            M(10.0001f, 0);
        else
            L(10.0001f, 0);
        L(20, 20);
        EXPECT_EQ(Paint(), 0) << c.name;
        EXPECT_EQ(seen.points.size(), c.expected) << c.name;
    }
}

// A curve whose inner control points lie on opposite sides of its chord
// has the middle of its control polygon on the curve: it is still divided
// until every output point lies on the curve, not drawn as its polygon.
TEST_F(RipFlatten, SCurvesAreDivided) {
    const DPPoint pts[4] = {{0, 0}, {100, 25}, {-40, -25}, {60, 0}};
    RipFlatList flat{};
    ASSERT_EQ(enumFlattenCubic(&flat, pts, nullptr, 0.1f, 0, 1, ctx), 0);
    KVN_ON_EXIT { free(flat.points); };
    EXPECT_GT(flat.count, 8);
    // Each output point near the curve (sampled finely).
    for (int32_t i = 0; i < flat.count; i++) {
        double best = 1e9;
        for (int k = 0; k <= 20000; k++) {
            double t = k / 20000.0, u = 1 - t;
            double x = u * u * u * pts[0].x + 3 * u * u * t * pts[1].x + 3 * u * t * t * pts[2].x +
                       t * t * t * pts[3].x;
            double y = u * u * u * pts[0].y + 3 * u * u * t * pts[1].y + 3 * u * t * t * pts[2].y +
                       t * t * t * pts[3].y;
            best = std::min(best, std::hypot(x - flat.points[i].x, y - flat.points[i].y));
        }
        EXPECT_LT(best, 0.5) << i;
    }
}

TEST_F(RipFlatten, WideFlagRoutes) {
    // Up to one pixel the polygon callback draws; wider, the wide-line
    // builder fills the outline.
    struct Case {
        float width;
        int calls;
    } cases[] = {{1.0f, 1}, {1.01f, 0}, {4.0f, 0}};
    for (const Case& c : cases) {
        TestBand wide(RIP_DEVICE_GREY, 60, 60);
        ripPolyRecordInit(nullptr, nullptr, &rec, wide.ctx);
        kvnBufferReset(rec.points);
        seen = Seen{};
        rec.deviceLineWidth = c.width;
        rec.lineWidth = c.width;
        M(0, 0);
        L(50, 50);
        EXPECT_EQ(enumPolys(&rec, SeePolygon, &black, wide.ctx, 1, nullptr, nullptr), 0) << c.width;
        EXPECT_EQ(seen.calls, c.calls) << c.width;
        if (c.calls) {
            EXPECT_EQ(seen.lineWidth, c.width);
        } else {
            EXPECT_GT(wide.Changed(), 0) << c.width;
        }
    }
}

TEST_F(RipFlatten, Discs) {
    struct Case {
        float radius;
        int pixels;
    } cases[] = {{1.0f, 2}, {0.7f, 0}};
    for (const Case& c : cases) {
        TestBand disc(RIP_DEVICE_GREY, 20, 20);
        RipCircle circle{10, 10, c.radius};
        ripFillCircle(disc.ctx, &circle, &black);
        EXPECT_EQ(disc.Changed(), c.pixels) << c.radius;
    }
    // A larger disc is symmetric about its centre, each row written once.
    TestBand disc(RIP_DEVICE_GREY, 40, 40);
    disc.ctx->opacity = 0.5f;
    RipCircle circle{20, 20, 8};
    ripFillCircle(disc.ctx, &circle, &black);
    for (int32_t y = 1; y < 40; y++)
        for (int32_t x = 0; x < 40; x++) {
            uint8_t v = disc.Grey(x, y);
            EXPECT_TRUE(v == 255 || v == 127) << x << "," << y;
            EXPECT_EQ(v, disc.Grey(39 - x, y)) << x << "," << y;
            EXPECT_EQ(v, disc.Grey(x, 40 - y)) << x << "," << y;
        }
    EXPECT_EQ(disc.Grey(20, 20), 127);
    EXPECT_EQ(disc.Grey(12, 20), 127);
    EXPECT_EQ(disc.Grey(11, 20), 255);
    // A disc far larger than the band walks only the band's rows: one
    // covers it, one whose edge crosses it paints the rows on its side.
    TestBand huge(RIP_DEVICE_GREY, 20, 100);
    RipCircle cover{10, 50, 1e9f};
    ripFillCircle(huge.ctx, &cover, &black);
    EXPECT_EQ(huge.Changed(), 20 * 100);
    TestBand above(RIP_DEVICE_GREY, 20, 100);
    RipCircle over{10, 1000000064.0f, 1e9f};  // its lowest row is y 64
    ripFillCircle(above.ctx, &over, &black);
    for (int32_t x = 0; x < 20; x++) {
        EXPECT_EQ(above.Grey(x, 64), 0) << x;
        EXPECT_EQ(above.Grey(x, 63), 255) << x;
    }
    EXPECT_EQ(above.Changed(), 20 * 37);  // device rows 64 to 100
}

TEST_F(RipFlatten, CircleRecordAndArcs) {
    // A path of one circle takes the record; the disc filler draws it.
    ASSERT_EQ(enumCircle(&rec, 50, 50, 5), 1);
    EXPECT_EQ(rec.circle, 1);
    EXPECT_EQ(rec.count, 0);
    EXPECT_EQ(ripFillCirclePath(ctx, &rec, &black), 0);
    EXPECT_EQ(band->Grey(50, 50), 0);
    // After other segments a circle is four arcs, the points before it kept.
    ripPolyRecordInit(nullptr, nullptr, &rec, ctx);
    kvnBufferReset(rec.points);
    M(0, 0);
    L(10, 0);
    ASSERT_EQ(enumCircle(&rec, 50, 50, 5), 1);
    EXPECT_EQ(rec.circle, 0);
    EXPECT_EQ(Points()[1].x, 10);
    EXPECT_GT(rec.count, 10);
}

TEST_F(RipFlatten, NonFinitePathDrawsNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    M(nan, 0);
    L(10, 10);
    L(0, 10);
    DPPoint control{nan, 5}, end{20, 20};
    EXPECT_EQ(enumQuadTo(&control, &end, &rec), 1);  // the walk ends
    const DPPoint c1{1, nan}, c2{3, 4};
    EXPECT_EQ(enumCurveTo(&c1, &c2, &end, &rec), 1);
    EXPECT_EQ(Paint(), 0);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(band->Changed(), 0);
}

}  // namespace
