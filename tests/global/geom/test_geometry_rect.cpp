// Points and rectangles.
#include <gtest/gtest.h>

#include "global/geom/quad.h"

namespace {

// {top, left, bottom, right}
constexpr DPRect kBox = {10, 0, 0, 10};

// The numbers come in DPRect's field order: top, left, bottom, right. These are non-fatal checks,
// so one wrong rectangle reports all of its bad edges. EXPECT_FLOAT_EQ also lets computed edges
// differ by a few units of rounding.
void expectRect(const DPRect& r, float top, float left, float bottom, float right) {
    EXPECT_FLOAT_EQ(r.top, top);
    EXPECT_FLOAT_EQ(r.left, left);
    EXPECT_FLOAT_EQ(r.bottom, bottom);
    EXPECT_FLOAT_EQ(r.right, right);
}

TEST(GeometryRect, UnionTreatsEmptyRectsAsNeutral) {
    DPRect empty = {5, 5, 5, 5}, other = {20, 2, 12, 30};
    DPRect out = {1, 1, 1, 1};
    rectUnion(&out, &empty, &other);
    expectRect(out, 20, 2, 12, 30);

    // Four different values, so that an output left alone can be told from one that was zeroed or
    // filled from the empty rectangle {5, 5, 5, 5}.
    out = {1, 2, 3, 4};
    rectUnion(&out, &empty, &empty);  // left as it was
    expectRect(out, 1, 2, 3, 4);

    // The output is also an input here. The first call takes kBox whole, because the all-zero
    // rectangle is empty. The second merges {10, 0, 0, 10} with {20, 2, 12, 30}: top 20 and right
    // 30 come from other, left 0 and bottom 0 from kBox.
    DPRect acc = {0, 0, 0, 0};  // accumulating in place from the all-zero rect
    rectUnion(&acc, &acc, &kBox);
    rectUnion(&acc, &acc, &other);
    expectRect(acc, 20, 0, 0, 30);

    // The raw form lets the point at (5, 5) count as a real rectangle. Only the bottom shows it:
    // the lower of 5 and 12 is 5, where rectUnion gave 12 above.
    rectUnionRaw(&out, &empty, &other);  // no empty-rect rule
    expectRect(out, 20, 2, 5, 30);
}

TEST(GeometryRect, SharedEdgeIsNoOverlapButTouchesInBothSpans) {
    // Shares the edge x = 10 with kBox and has the same y span of 0 to 10.
    DPRect right = {10, 10, 0, 20};
    DPRect out = {1, 1, 1, 1};
    EXPECT_EQ(rectOverlap(&kBox, &right), 0);
    EXPECT_EQ(rectIntersects(&kBox, &right), 0);
    EXPECT_EQ(rectIntersect(&out, &kBox, &right), 0);
    // A failed intersection still writes its output, replacing the 1s with zeros, so a caller
    // cannot keep an earlier value there.
    expectRect(out, 0, 0, 0, 0);
    EXPECT_EQ(rectOverlapX(&kBox, &right), 1);
    EXPECT_EQ(rectOverlapY(&kBox, &right), 1);
    EXPECT_EQ(rectOverlapXOrY(&kBox, &right), 1);  // strictly in y

    // Meets kBox only at the corner (10, 10), so neither span overlaps strictly and the
    // either-axis check fails too.
    DPRect diagonal = {20, 10, 10, 20};
    EXPECT_EQ(rectOverlapXOrY(&kBox, &diagonal), 0);

    // Sticks out of kBox on the right only, so the intersection clips 15 to 10 and keeps the other
    // three edges.
    DPRect inner = {8, 5, 2, 15};
    EXPECT_EQ(rectIntersect(&out, &kBox, &inner), 1);
    expectRect(out, 8, 5, 2, 10);
}

TEST(GeometryRect, WithinAllowsOneTenthOnEachSide) {
    struct Case {
        DPRect a;
        int within;
    } cases[] = {
        {{10, 0, 0, 10}, 1},
        {{10, -0.1f, 0, 10}, 1},
        {{10, -0.11f, 0, 10}, 0},
        {{10, 0, -0.1f, 10}, 1},
        {{10, 0, -0.11f, 10}, 0},
        {{10.05f, 0, 0, 10.05f}, 1},
        {{10, 10, 0, 10.05f}, 0},  // touching only: no overlap
        {{20, 2, 15, 8}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rectWithin(&c.a, &kBox), c.within) << c.a.left << " " << c.a.bottom << " " << c.a.top;
        // rectWithinX is expected to agree in every case, so it depends on y as well. The last
        // case shows it: x from 2 to 8 fits in 0 to 10, but y from 15 to 20 lies apart from the
        // box and the result is 0.
        EXPECT_EQ(rectWithinX(&c.a, &kBox), c.within);
    }
}

TEST(GeometryRect, WithinYTolLetsOneEndStickOutBelowOnePoint) {
    struct Case {
        float bTop, bBottom;
        int result;
    } cases[] = {
        {9, 1, 1}, {10.9f, 1, 1}, {11, 1, 0}, {9, -0.9f, 1}, {9, -1, 0}, {10.5f, -0.5f, 0},
    };
    for (const Case& c : cases) {
        // The x span stays at 3 to 4, inside kBox, so only the y ends decide. One end may stick
        // out by less than 1: 10.9 passes and 11 fails. Both ends out fails even at half a point
        // each, as with 10.5 and -0.5.
        DPRect b = {c.bTop, 3, c.bBottom, 4};
        EXPECT_EQ(rectWithinYTol(&kBox, &b), c.result) << c.bTop << " " << c.bBottom;
        EXPECT_EQ(rectOverlapYTol(&kBox, &b), c.result);
    }
}

TEST(GeometryRect, OverlapPercentY) {
    float pct = -1;
    EXPECT_EQ(rectOverlapPercentY(&kBox, &kBox, &pct), 1);
    EXPECT_FLOAT_EQ(pct, 100);

    // Spans y from 5 to 15 and shares 5 to 10 with kBox: 5 of a height of 10, so 50 per cent.
    DPRect half = {15, 0, 5, 10};
    EXPECT_EQ(rectOverlapPercentY(&kBox, &half, &pct), 1);
    EXPECT_FLOAT_EQ(pct, 50);

    DPRect flat = {5, 0, 5, 10};  // smaller height 0: overlap reported, percentage 0
    // Reset to a value no percentage can have, so that a written 0 differs from no write at all.
    pct = -1;
    EXPECT_EQ(rectOverlapPercentY(&kBox, &flat, &pct), 1);
    EXPECT_FLOAT_EQ(pct, 0);

    DPRect above = {30, 0, 20, 10};
    pct = -1;
    EXPECT_EQ(rectOverlapPercentY(&kBox, &above, &pct), 0);
    EXPECT_FLOAT_EQ(pct, -1);  // untouched
}

TEST(GeometryRect, ContainsPointWithTolerance) {
    struct Case {
        DPPoint p;
        int exact, tol;
    } cases[] = {
        {{0, 10}, 1, 1}, {{5, 5}, 1, 1}, {{-0.5f, 5}, 0, 1}, {{-2, 5}, 0, 0},
        {{5, 10.5f}, 0, 1}, {{5, -0.5f}, 0, 1}, {{5, 12}, 0, 0}, {{11.5f, 5}, 0, 0},
    };
    for (const Case& c : cases) {
        // Points on the edge count as inside even without tolerance, as (0, 10) shows. A tolerance
        // of 1 then admits a point half a unit out, but not one 1.5 or 2 units out.
        EXPECT_EQ(rectContainsPoint(&kBox, &c.p), c.exact) << c.p.x << "," << c.p.y;
        EXPECT_EQ(rectHasPoint(&kBox, &c.p), c.exact);
        EXPECT_EQ(rectContainsPointTol(&kBox, &c.p, 1), c.tol) << c.p.x << "," << c.p.y;
    }
}

TEST(GeometryRect, PointDistanceUsesCentreOffTheCorners) {
    EXPECT_FLOAT_EQ(rectPointDistance(&kBox, -3, 5), 3);
    EXPECT_FLOAT_EQ(rectPointDistance(&kBox, 14, 5), 4);
    EXPECT_FLOAT_EQ(rectPointDistance(&kBox, 5, 12), 2);
    EXPECT_FLOAT_EQ(rectPointDistance(&kBox, 5, -1), 1);
    EXPECT_FLOAT_EQ(rectPointDistance(&kBox, 5, 5), 0);
    EXPECT_FLOAT_EQ(rectPointDistance(&kBox, 14, -7), 15);  // diagonal: to the centre (5, 5)
    // Off the corner the offsets from the centre are 8 and 6, so 10. The nearest corner, (10, 10),
    // would give only about 3.2, so the result jumps when a point passes from beside an edge to
    // beyond a corner.
    EXPECT_FLOAT_EQ(rectPointDistance(&kBox, 13, 11), 10);
}

TEST(GeometryRect, RelationGivesSideAndDistance) {
    struct Case {
        DPRect b;
        int side;
        float distance;
    } cases[] = {
        {{10, -8, 0, -3}, 1, 3},       // left, gap 3
        {{8, 14, 2, 20}, 2, 4},        // right, gap 4
        {{17, 2, 12, 8}, 4, 2},        // above, gap 2
        {{-5, 2, -9, 8}, 8, 5},        // below, gap 5
        {{-4, -6, -8, -3}, 9, 5},      // lower left: corner (0,0) to (-3,-4)
        {{17, 13, 14, 20}, 6, 5},      // upper right: corner (10,10) to (13,14)
        {{12, 7, 8, 15}, 16 + 2 + 4, 2},  // overlapping upper right: depths 2 and 3
    };
    // Sides are bits: 1 left, 2 right, 4 above, 8 below, and 16 when the rectangles overlap, so 9
    // means below and to the left. In the overlapping case the depths are 10 - 7 = 3 across and 10
    // - 8 = 2 up, and the smaller one is returned.
    for (const Case& c : cases) {
        int32_t side = -1;
        EXPECT_FLOAT_EQ(rectRelation(&kBox, &c.b, &side), c.distance) << c.side;
        EXPECT_EQ(side, c.side);
    }
}

TEST(GeometryRect, DistancePrefersFacingEdgesOverCorners) {
    DPRect right = {10, 13, 0, 20};
    EXPECT_FLOAT_EQ(rectDistance(&kBox, &right), 3);
    DPRect above = {30, 2, 14, 8};
    EXPECT_FLOAT_EQ(rectDistance(&kBox, &above), 4);
    DPRect corner = {-4, -6, -8, -3};
    EXPECT_FLOAT_EQ(rectDistance(&kBox, &corner), 5);
    DPRect touching = {0, 2, -5, 8};  // a facing gap of 0 is skipped: the nearest corner counts
    EXPECT_FLOAT_EQ(rectDistance(&kBox, &touching), 8);
}

TEST(GeometryRect, AlikeIsOneSided) {
    DPRect bigger = {14, 4, 4, 14};
    EXPECT_EQ(rectAlike(&kBox, &bigger), 1);
    EXPECT_EQ(rectAlike(&bigger, &kBox), 1);  // within 5
    // Each edge lies at least 40 above the matching edge of kBox, far beyond the tolerance of 5.
    // It passes with kBox first and fails with the two swapped, so argument order matters to
    // callers.
    DPRect muchBigger = {100, 50, 40, 100};
    EXPECT_EQ(rectAlike(&kBox, &muchBigger), 1);
    EXPECT_EQ(rectAlike(&muchBigger, &kBox), 0);
    EXPECT_EQ(valuesAlike(&muchBigger, &kBox), 0);
}

TEST(GeometryRect, EqualityTolerance) {
    // The two samples put the limit between 0.0004 and 0.0006 for a single edge.
    DPRect a = {1, 1, 1, 1}, near = {1.0004f, 1, 1, 1}, far = {1, 1, 1.0006f, 1};
    EXPECT_EQ(rectEqual(&a, &near), 1);
    EXPECT_EQ(rectEqual(&a, &far), 0);
    DPPoint p = {3, 3}, q = {3.0004f, 2.9996f}, r = {3.0006f, 3};
    EXPECT_EQ(pointEqual(&p, &q), 1);
    EXPECT_EQ(pointEqual(&p, &r), 0);
}

TEST(GeometryRect, ShapeOperations) {
    // Both pairs are reversed, top below bottom and left beyond right, so normalising has to swap
    // each of them.
    DPRect r = {0, 10, 10, 0};
    rectNormalise(&r);
    expectRect(r, 10, 0, 0, 10);
    EXPECT_EQ(rectIsEmpty(&r), 0);
    EXPECT_FLOAT_EQ(rectArea(&r), 100);

    // Scaling keeps the centre at (5, 5): half a side grows from 5 to 10, which gives edges at -5
    // and 15.
    rectScale(&r, 2);
    expectRect(r, 15, -5, -5, 15);
    // The first amount moves left and right outwards by 1, and the negative second one pulls top
    // and bottom in by 2. The centre does not move, which the next check relies on.
    rectInflate(&r, 1, -2);
    expectRect(r, 13, -6, -3, 16);

    DPPoint c;
    rectCentre(&c, &r);
    EXPECT_FLOAT_EQ(c.x, 5);
    EXPECT_FLOAT_EQ(c.y, 5);

    DPRect small = {1, 0, 0, 1};
    EXPECT_EQ(rectIsLarger(&r, &small), 1);
    EXPECT_EQ(rectIsLarger(&small, &r), 0);

    // Lies right of and below small, so only right and bottom move; top 1 and left 0 stay.
    DPPoint far = {30, -20};
    rectAddPoint(&far, &small);
    expectRect(small, 1, 0, -20, 30);

    rectZero(&small);
    EXPECT_EQ(rectIsEmpty(&small), 1);
    rectDebugPrint(&r);  // prints nothing; must not fault

    EXPECT_FLOAT_EQ(pointDistance(0, 0, 3, 4), 5);
    DPPoint o = {0, 0}, t = {3, 4};
    EXPECT_FLOAT_EQ(pointDistance(&o, &t), 5);
    // No square root is taken: 3 * 3 + 4 * 4 = 25.
    EXPECT_FLOAT_EQ(pointDistanceSq(1, 1, 4, 5), 25);
    EXPECT_FLOAT_EQ(vecLength(-6, 8), 10);
}

}  // namespace
