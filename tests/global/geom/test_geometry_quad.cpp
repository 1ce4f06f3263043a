// Quads, angles, segments and page rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "global/geom/quad.h"

namespace {

// Checks floating-point page geometry: quads and their angles, sizes, unions, containment and
// distances, then segment crossings and page rotation. Expected values mostly come from upright
// boxes whose dimensions are obvious; boxQuad turns them about a point, and the functions must
// recover those dimensions in the quad's own frame. Rotated results are compared within a
// tolerance, while memcmp is used where the outcome must match bit for bit. The rotation tests
// share one page size and run points, quads and rects forward and back, so that the three forms
// can be checked against each other.
constexpr float kNear = 1e-3f;

// Takes left, bottom, right, top, while DPRect stores top, left, bottom, right. Corners run from
// lower left to upper left, upper right and lower right, with y growing upwards. The angle is in
// degrees, counter-clockwise about (cx, cy).
DPQuad boxQuad(float left, float bottom, float right, float top, double angle = 0, float cx = 0, float cy = 0) {
    DPRect r = {top, left, bottom, right};
    DPQuad q;
    quadFromRect(&q, &r);
    dpQuadRotate(&q, angle, cx, cy);
    return q;
}

void expectPoint(const DPPoint& p, float x, float y) {
    EXPECT_NEAR(p.x, x, kNear);
    EXPECT_NEAR(p.y, y, kNear);
}

TEST(GeometryQuad, AngleFollowsTheBaseline) {
    // Puts a point 100 units away at -179.5 degrees. The folded case expects the same direction as
    // 180.5, whereas the case at -90 keeps its negative angle.
    double rad = -179.5 * 0.017453292519943295;
    float bx = static_cast<float>(100 * std::cos(rad)), by = static_cast<float>(100 * std::sin(rad));
    struct Case {
        const char* name;
        DPQuad q;
        double angle;
    } cases[] = {
        {"from a rect", boxQuad(1, 2, 30, 12), 0},
        {"rises 0.009", {{0, 100}, {0, 110}, {50, 110}, {50, 100.009f}}, 0},
        {"rises 0.02", {{0, 0}, {0, 10}, {100, 10}, {100, 0.02f}}, std::atan2(0.02, 100) * 57.29577951308232},
        {"right to left", {{50, 0}, {50, -10}, {0, -10}, {0, 0}}, 180},
        {"rotated 30", boxQuad(0, 0, 20, 10, 30, 5, 5), 30},
        {"rotated -90", boxQuad(0, 0, 20, 10, -90), -90},
        {"folded", {{0, 0}, {0, 10}, {bx, by}, {bx, by}}, 180.5},
        {"no baseline, left side up", {{3, 3}, {3, 13}, {3, 13}, {3, 3}}, 0},
        {"no baseline, left side pointing left", {{3, 3}, {-7, 3}, {-7, 3}, {3, 3}}, 90},
    };
    // A baseline rising 0.009 must read as level: over 50 units it would be about 0.0103 degrees,
    // well above the tolerance. With no baseline the left side decides, less a quarter turn:
    // pointing up gives 90 - 90 = 0, pointing left 180 - 90 = 90.
    for (const Case& c : cases) {
        EXPECT_NEAR(quadAngle(&c.q), c.angle, 1e-3) << c.name;
        EXPECT_NEAR(quadGetAngle(&c.q), c.angle, 1e-3) << c.name;
    }
    EXPECT_EQ(quadAngle(nullptr), 0);
}

TEST(GeometryQuad, MeasurementsInTheQuadsOwnFrame) {
    // Turned about a far point, so a result taken from page-aligned bounds would show: they are
    // about 22.3 wide, 20 * cos 30 + 10 * sin 30, not 20.
    DPQuad q = boxQuad(0, 0, 20, 10, 30, 100, 50);
    float w = 0, h = 0;
    quadSize(&q, &w, &h);
    EXPECT_NEAR(w, 20, kNear);
    EXPECT_NEAR(h, 10, kNear);
    // A size that is not wanted may be passed as null. quadSideLengths takes its outputs first and
    // the quad last.
    quadSize(&q, nullptr, &h);
    quadSideLengths(&w, &h, &q);
    EXPECT_NEAR(w, 20, kNear);
    EXPECT_NEAR(h, 10, kNear);

    DPPoint centre, expected = {10, 5};
    dpPointRotate(&expected, 30, 100, 50);
    quadCentre(&centre, &q);
    expectPoint(centre, expected.x, expected.y);
    // Cleared so that quadUnrotatePoint has to write the value itself; it is expected to give the
    // same turned centre as quadCentre.
    centre = {};
    quadUnrotatePoint(&centre, &q);
    expectPoint(centre, expected.x, expected.y);

    DPQuad upright = boxQuad(0, 0, 10, 10, 45, 5, 5);
    DPQuad viaAlias = upright;
    quadToRect(&viaAlias);
    DPRect bounds;
    quadBounds(&bounds, &upright);
    // Half the diagonal of the 10 by 10 square. Turned 45 degrees about its centre (5, 5), it
    // reaches about 7.07 each way, from -2.07 to 12.07.
    float d = 5 * std::sqrt(2.0f);
    EXPECT_NEAR(bounds.top, 5 + d, kNear);
    EXPECT_NEAR(bounds.left, 5 - d, kNear);
    EXPECT_NEAR(bounds.bottom, 5 - d, kNear);
    EXPECT_NEAR(bounds.right, 5 + d, kNear);
    quadToUpright(&upright);
    expectPoint(upright.p0, 5 - d, 5 - d);
    expectPoint(upright.p1, 5 - d, 5 + d);
    expectPoint(upright.p2, 5 + d, 5 + d);
    expectPoint(upright.p3, 5 + d, 5 - d);
    EXPECT_EQ(memcmp(&viaAlias, &upright, sizeof upright), 0);

    DPPoint p = {3, 4};
    DPQuad at0 = boxQuad(0, 0, 1, 1);
    // Distance and angle are taken from the quad's first corner, here the origin, so (3, 4) lies 5
    // away.
    EXPECT_FLOAT_EQ(quadPointDistance(&at0, &p), 5);
    EXPECT_NEAR(quadAngleToPoint(&at0, &p), std::atan2(4.0, 3.0), 1e-9);
    // A rise of 0.005 counts as level and gives exactly 0, not the 0.029 degrees of the raw
    // direction.
    DPPoint nearlyLevel = {10, 0.005f};
    EXPECT_EQ(quadAngleToPointDeg(&at0, &nearlyLevel), 0);
    DPPoint left = {-10, -0.1f};
    // The raw angle is about -179.427; it is expected with a full turn added.
    EXPECT_NEAR(quadAngleToPointDeg(&at0, &left), 180.5729, 1e-3);
    // The limit is inclusive: a distance of exactly 5 is near. The last two checks pass just the
    // first corner in place of the quad.
    EXPECT_EQ(quadStartsNear(&at0, &p, 5), 1);
    EXPECT_EQ(quadStartsNear(&at0, &p, 4), 0);
    EXPECT_EQ(quadStartsNear(&at0.p0, &p, 5), 1);
    EXPECT_EQ(quadStartsNear(&at0.p0, &p, 4), 0);
}

TEST(GeometryQuad, NormaliseMoveAndZero) {
    DPQuad q = {{10, 5}, {10, 0}, {0, 0}, {0, 5}};  // mirrored in both axes
    quadNormalise(&q);
    DPQuad want = boxQuad(0, 0, 10, 5);
    EXPECT_EQ(memcmp(&q, &want, sizeof q), 0);

    quadMove(&q, 1, -1);
    expectPoint(q.p2, 11, 4);
    quadTranslate(&q, -1, 1);
    expectPoint(q.p2, 10, 5);
    quadMove(nullptr, 1, 1);

    DPQuad zero = {};
    EXPECT_EQ(quadIsZero(&zero), 1);
    // There is no tolerance here: one small non-zero coordinate is enough to make the quad count
    // as set.
    zero.p3.y = 0.001f;
    EXPECT_EQ(quadIsZero(&zero), 0);
}

TEST(GeometryQuad, FromLineAndInflateKeepTheAngle) {
    DPPoint s = {0, 0}, e = {10, 0};
    DPQuad q;
    // The width of 2 is spread as 1 on both sides and also past both ends, so a line from 0 to 10
    // covers -1 to 11.
    quadFromLine(&q, &s, &e, 2);
    DPQuad want = boxQuad(-1, -1, 11, 1);
    // Indexes the corners from p0 as if they were an array, which relies on the four points lying
    // next to each other in the struct.
    for (int i = 0; i < 4; i++) expectPoint((&q.p0)[i], (&want.p0)[i].x, (&want.p0)[i].y);

    DPPoint up = {5, 5}, top = {5, 15};
    quadFromLine(&q, &up, &top, 4);
    EXPECT_NEAR(quadAngle(&q), 90, 1e-3);
    float w, h;
    quadSize(&q, &w, &h);
    // Length 10 plus half the width of 4 at both ends gives 14.
    EXPECT_NEAR(w, 14, kNear);
    EXPECT_NEAR(h, 4, kNear);

    DPQuad r = boxQuad(0, 0, 20, 10, 30, 3, 4);
    quadInflate(&r, 2, 1);
    EXPECT_NEAR(quadAngle(&r), 30, 1e-3);
    quadSize(&r, &w, &h);
    // The margins apply on both sides, in the quad's own frame: 20 + 2 * 2 = 24 and 10 + 2 * 1 =
    // 12.
    EXPECT_NEAR(w, 24, kNear);
    EXPECT_NEAR(h, 12, kNear);
}

TEST(GeometryQuad, UnionOfLevelQuadsFlattensBaselines) {
    DPQuad a = {{0, 0}, {0, 10}, {10, 10}, {10, 0.005f}};  // level within 0.01
    DPQuad b = boxQuad(20, 3, 30, 8);
    DPQuad out;
    EXPECT_EQ(quadUnion(&out, &a, &b), 1);
    DPQuad want = boxQuad(0, 0, 30, 10);
    EXPECT_EQ(memcmp(&out, &want, sizeof out), 0);
    // The order of the inputs must not matter when both are level.
    EXPECT_EQ(quadUnionTo(&out, &b, &a), 1);
    EXPECT_EQ(memcmp(&out, &want, sizeof out), 0);

    // An all-zero quad counts as empty, so the other one comes back bit for bit; even the baseline
    // that is 0.005 off level is kept.
    DPQuad zero = {};
    EXPECT_EQ(quadUnion(&out, &zero, &b), 1);
    EXPECT_EQ(memcmp(&out, &b, sizeof out), 0);
    EXPECT_EQ(quadUnion(&out, &a, &zero), 1);
    EXPECT_EQ(memcmp(&out, &a, sizeof out), 0);
}

TEST(GeometryQuad, UnionKeepsTheRotationOnlyForCloseAngles) {
    DPQuad a = boxQuad(0, 0, 10, 5, 20);
    DPQuad close = boxQuad(20, 0, 30, 5, 20.5);
    DPQuad out;
    EXPECT_EQ(quadUnion(&out, &a, &close), 1);
    EXPECT_NEAR(quadAngle(&out), 20, 1e-3);
    float w, h;
    quadSize(&out, &w, &h);
    // Both boxes must be levelled by their own angle to give exactly 30 by 5. Levelling the second
    // by 20 degrees would leave it tilted by half a degree and add about 0.26 to the height.
    EXPECT_NEAR(w, 30, kNear);
    EXPECT_NEAR(h, 5, kNear);

    DPQuad apart = boxQuad(20, 0, 30, 5, 22);
    // Two degrees apart is too far. The call returns 0 but still fills the output, with a level
    // box round the bounds of both quads.
    EXPECT_EQ(quadUnion(&out, &a, &apart), 0);
    EXPECT_NEAR(quadAngle(&out), 0, 1e-9);
    DPRect ra, rb, ru;
    quadBounds(&ra, &a);
    quadBounds(&rb, &apart);
    rectUnionRaw(&ru, &ra, &rb);
    DPQuad want;
    quadFromRect(&want, &ru);
    EXPECT_EQ(memcmp(&out, &want, sizeof out), 0);
}

TEST(GeometryQuad, ContainmentInTheLevelledBox) {
    DPQuad q = boxQuad(0, 0, 20, 10, 45);
    struct Case {
        DPPoint levelled;  // the point in the quad's own frame
        int inside, insideTol;
    } cases[] = {
        {{10, 5}, 1, 1}, {{0.01f, 0.01f}, 1, 1}, {{19.99f, 9.99f}, 1, 1}, {{-0.5f, 5}, 0, 1},
        {{10, 10.5f}, 0, 1}, {{21.5f, 5}, 0, 0}, {{10, -2}, 0, 0},
    };
    for (const Case& c : cases) {
        DPPoint p = c.levelled;
        // Carries the point from the quad's own frame into page coordinates, which the calls
        // expect. With a tolerance of 1 the box reaches from -1 to 21 and from -1 to 11, so 10.5
        // is accepted in height while 21.5 in width and -2 in height are not.
        dpPointRotate(&p, 45, 0, 0);
        EXPECT_EQ(quadContainsPoint(&q, &p), c.inside) << c.levelled.x << "," << c.levelled.y;
        EXPECT_EQ(quadContainsPointTol(&q, &p, 1), c.insideTol) << c.levelled.x << "," << c.levelled.y;
    }
    DPQuad level = boxQuad(0, 0, 20, 10);  // edges included
    for (DPPoint corner : {DPPoint{0, 0}, DPPoint{20, 10}, DPPoint{0, 10}}) EXPECT_EQ(quadContainsPoint(&level, &corner), 1);
    // The plain test allows no slack: the edge at 20 is inside, and 0.0001 beyond it is outside.
    DPPoint justOut = {20.0001f, 5};
    EXPECT_EQ(quadContainsPoint(&level, &justOut), 0);

    // The first argument is the one that must lie within the second. The second box shares part of
    // the area but runs to 25, past the edge at 20, so it is not contained.
    DPQuad inner = boxQuad(2, 2, 8, 8, 45), outside = boxQuad(15, 2, 25, 8, 45);
    EXPECT_EQ(quadContainsQuad(&inner, &q), 1);
    EXPECT_EQ(quadContainsQuad(&outside, &q), 0);
    EXPECT_EQ(quadContainsQuad(nullptr, &q), 0);
    EXPECT_EQ(quadContainsQuad(&inner, nullptr), 0);
}

TEST(GeometryQuad, QuadsIntersectOnlyWhereSidesCross) {
    // A quad lying wholly inside another crosses no side and gives 0, so containment has to be
    // asked for separately. A gap of 0.05 still counts as touching, one of 0.2 does not.
    DPQuad big = boxQuad(0, 0, 10, 10);
    struct Case {
        const char* name;
        DPQuad other;
        int result;
    } cases[] = {
        {"inside", boxQuad(2, 2, 4, 4), 0},
        {"shared side", boxQuad(10, 0, 20, 10), 1},
        {"side 0.05 away", boxQuad(10.05f, 0, 20, 10), 1},
        {"side 0.2 away", boxQuad(10.2f, 0, 20, 10), 0},
        {"crossing", boxQuad(5, 5, 15, 15), 1},
        {"rotated across", boxQuad(-5, 4, 15, 6, 10, 5, 5), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(quadsIntersect(&big, &c.other), c.result) << c.name;
}

TEST(GeometryQuad, SegmentIntersection) {
    struct Case {
        const char* name;
        DPPoint p1, p2, q1, q2;
        int result;
        DPPoint at;
    } cases[] = {
        {"crossing", {0, 0}, {10, 10}, {0, 10}, {10, 0}, 1, {5, 5}},
        {"one vertical", {5, -5}, {5, 5}, {0, 1}, {10, 3}, 1, {5, 2}},
        {"other vertical", {0, 2}, {10, 2}, {4, 0}, {4.0003f, 9}, 1, {4, 2}},
        {"both vertical", {1, 0}, {1, 10}, {1, 5}, {1, 20}, 0, {}},
        {"parallel", {0, 0}, {10, 5}, {0, 1}, {10, 6}, 0, {}},
        {"collinear overlapping", {0, 0}, {10, 5}, {2, 1}, {12, 6}, 0, {}},
        {"end within 0.1", {0, 0}, {10, 0}, {10.08f, -5}, {10.08f, 5}, 1, {10.08f, 0}},
        {"end beyond 0.1", {0, 0}, {10, 0}, {10.2f, -5}, {10.2f, 5}, 0, {}},
        {"lines cross off the segments", {0, 0}, {1, 1}, {5, 0}, {6, -1}, 0, {}},
    };
    for (const Case& c : cases) {
        // Starts from a value no case expects. It is compared only when a crossing is reported;
        // parallel and collinear segments, even overlapping ones, must report none.
        DPPoint at = {-99, -99};
        EXPECT_EQ(segmentIntersect(&c.p1, &c.p2, &c.q1, &c.q2), c.result) << c.name;
        EXPECT_EQ(segmentIntersectPoint(&c.p1, &c.p2, &c.q1, &c.q2, &at), c.result) << c.name;
        // Swaps the two segments and passes no output point: the answer must not depend on the
        // order, and the point is optional.
        EXPECT_EQ(lineQuadIntersect(&c.q1, &c.q2, &c.p1, &c.p2, nullptr), c.result) << c.name;
        if (c.result) expectPoint(at, c.at.x, c.at.y);
    }
}

TEST(GeometryQuad, LineHelpersGuardVerticalRuns) {
    // Both x values come before both y values: (9 - 1) / (4 - 0) = 2.
    EXPECT_FLOAT_EQ(lineSlope(0, 4, 1, 9), 2);
    EXPECT_FLOAT_EQ(lineSlope(3, 3.0001f, 1, 9), 8);  // vertical: rise undivided
    EXPECT_FLOAT_EQ(lineIntercept(2, 7, 3), 1);
    // The divisor is the difference of the first two arguments: (3 - 9) / 2 = -3. When they almost
    // coincide, the next check expects the undivided 9 - 3 = 6.
    EXPECT_FLOAT_EQ(lineSlopeInv(0, 2, 3, 9), -3);  // where y = 2x + 9 reaches y = 3
    EXPECT_FLOAT_EQ(lineSlopeInv(1, 1.0001f, 3, 9), 6);
    EXPECT_NEAR(radToDeg(M_PI / 2), 90, 1e-12);
    EXPECT_NEAR(degToRad(180), M_PI, 1e-12);
    DPPoint a = {1, 1}, b = {1, 5};
    EXPECT_NEAR(pointAngle(&a, &b), M_PI / 2, 1e-12);
    EXPECT_NEAR(quadAngleToPoint(&a, &b), M_PI / 2, 1e-12);
}

// Every box here is turned by the same 30 degrees about the origin, so in the first quad's frame
// the gaps are simply 15 - 10 = 5 sideways and 12 - 10 = 2 upwards.
TEST(GeometryQuad, DistanceAndVerticalOverlapInTheFirstQuadsFrame) {
    DPQuad a = boxQuad(0, 0, 10, 10, 30);
    DPQuad right = boxQuad(15, 0, 25, 10, 30);
    DPQuad above = boxQuad(0, 12, 10, 22, 30);
    EXPECT_NEAR(quadDistance(&a, &right), 5, kNear);
    EXPECT_NEAR(quadDistance(&a, &above), 2, kNear);

    // Heights 0 to 10 and 5 to 15 share 5 of 10 units, hence 50 percent. All three functions must
    // return this percentage, quadAngleBetween included.
    DPQuad half = boxQuad(20, 5, 30, 15, 30);
    EXPECT_NEAR(quadOverlapPercentY(&a, &half), 50, 1e-2);
    EXPECT_NEAR(quadVerticalOverlap(&a, &half), 50, 1e-2);
    EXPECT_NEAR(quadAngleBetween(&a, &half), 50, 1e-2);
    EXPECT_NEAR(quadOverlapPercentY(&a, &right), 100, 1e-2);
    EXPECT_EQ(quadOverlapPercentY(&a, &above), 0);
    // A quad with no height has nothing to share and must give 0.
    DPQuad flat = boxQuad(0, 5, 10, 5, 30);
    EXPECT_EQ(quadOverlapPercentY(&a, &flat), 0);
    EXPECT_EQ(quadOverlapPercentY(nullptr, &a), 0);
}

TEST(GeometryQuad, RotationHelpers) {
    DPPoint p = {1, 0};
    dpPointRotate(&p, 90, 0, 0);
    expectPoint(p, 0, 1);
    DPQuad q = boxQuad(0, 0, 1, 1), before = q;
    dpQuadRotate(&q, 0.0004, 0, 0);  // below the threshold: unchanged
    EXPECT_EQ(memcmp(&q, &before, sizeof q), 0);
    dpQuadRotate(&q, 180, 1, 1);
    expectPoint(q.p0, 2, 2);
    // A half turn about (1, 1) moves the unit square to 1 to 2 on both axes, and its first corner
    // becomes the upper right one. The rect therefore has to come from the extremes, not from
    // fixed corners.
    DPRect r;
    dpQuadToRect(&r, &q);
    EXPECT_FLOAT_EQ(r.top, 2);
    EXPECT_NEAR(r.left, 1, kNear);
}

// A page 200 wide and 300 high before rotation.
constexpr float kW0 = 200, kH0 = 300;

// Builds the record with the page size as displayed, so the quarter turns swap width and height.
// The code indexes the map table and must be 0 to 3; code 0 has no map.
DPPageRotation pageRotation(uint8_t code) {
    DPQuadMapFn maps[] = {nullptr, rotQuad90, rotQuad180, rotQuad270};
    bool quarter = code == 1 || code == 3;
    return {quarter ? kH0 : kW0, quarter ? kW0 : kH0, maps[code], nullptr, code};
}

TEST(GeometryPageRotation, Rotate90PutsTheBottomLeftCornerTopLeft) {
    DPPageRotation rot = pageRotation(1);
    DPPoint p = {0, 0};
    pageRotPoint(&rot, &p);
    // The displayed page is 300 wide and 200 high, so y = 200 is its top edge.
    expectPoint(p, 0, kW0);
    pageRotPointBack(&rot, &p);
    expectPoint(p, 0, 0);
}

TEST(GeometryPageRotation, ForwardThenBackReturnsForEveryCode) {
    struct Case {
        uint8_t code;
        DPPoint in, displayed;
    } cases[] = {
        {0, {10, 20}, {10, 20}},
        {1, {10, 20}, {20, kW0 - 10}},
        {2, {10, 20}, {kW0 - 10, kH0 - 20}},
        {3, {10, 20}, {kH0 - 20, 10}},
    };
    for (const Case& c : cases) {
        // Code 1 takes (x, y) to (y, 200 - x), so (10, 20) becomes (20, 190); code 3 takes it to
        // (300 - y, x), which is (280, 10).
        DPPageRotation rot = pageRotation(c.code);
        DPPoint p = c.in;
        pageRotPoint(&rot, &p);
        expectPoint(p, c.displayed.x, c.displayed.y);
        // Despite the plain name this is the backward step, expected to undo pageRotPoint.
        pageRotPointInPlace(&rot, &p);
        expectPoint(p, c.in.x, c.in.y);

        DPQuad q = boxQuad(10, 20, 50, 80), orig = q;
        pageRotQuad(&rot, &q);
        expectPoint(q.p0, c.displayed.x, c.displayed.y);  // corners are not reordered
        DPQuad viaMap = orig;
        // Code 0 installs no map, so both quads must then be left as they were.
        if (rot.map) rot.map(&rot, &viaMap);
        EXPECT_EQ(memcmp(&q, &viaMap, sizeof q), 0);
        pageRotQuadBack(&rot, &q);
        for (int i = 0; i < 4; i++) expectPoint((&q.p0)[i], (&orig.p0)[i].x, (&orig.p0)[i].y);

        // Covers the same area as the quad. After a turn other edges become top and left, so the
        // rect has to be put in order again, unlike the quad, whose corners keep their numbers.
        DPRect r = {80, 10, 20, 50};
        pageRotRect(&rot, &r);
        EXPECT_GE(r.top, r.bottom);
        EXPECT_GE(r.right, r.left);
        DPQuad rq = orig;
        pageRotQuad(&rot, &rq);
        DPRect expected;
        quadBounds(&expected, &rq);
        EXPECT_EQ(rectEqual(&r, &expected), 1);
        // Also goes backwards, and must give the starting rect again.
        pageRotRectCopy(&rot, &r);
        DPRect unrotated = {80, 10, 20, 50};
        EXPECT_EQ(rectEqual(&r, &unrotated), 1);
    }
}

TEST(GeometryPageRotation, MirrorIsAppliedForwardButNotUndone) {
    DPPageRotation rot = pageRotation(1);
    // The quarter turn moves to innerMap and the mirror takes its place, so the turn runs first:
    // (10, 20) becomes (20, 190), then 300 - 20 gives (280, 190).
    rot.innerMap = rot.map;
    rot.map = pageFlipQuadY;  // the second name installs the same mirror
    DPPoint p = {10, 20};
    pageRotPoint(&rot, &p);
    expectPoint(p, kH0 - 20, kW0 - 10);
    pageRotPointBack(&rot, &p);
    // Undoing the turn alone takes (280, 190) to (200 - 190, 280) = (10, 280).
    expectPoint(p, 10, kH0 - 20);  // the quarter turn is undone, the mirror is not

    DPQuad q = boxQuad(10, 20, 50, 80), viaMap = q;
    pageRotQuad(&rot, &q);
    // The mirror is called directly here and must still match pageRotQuad, so it has to apply the
    // inner turn itself.
    rot.map(&rot, &viaMap);
    EXPECT_EQ(memcmp(&q, &viaMap, sizeof q), 0);

    DPRect r = {80, 10, 20, 50};
    rectMirrorX(&rot, &r);
    // Mirrored in the displayed width of 300, the old right edge gives the new left: 300 - 50 =
    // 250. The edges swap roles, so left stays below right.
    EXPECT_FLOAT_EQ(r.left, kH0 - 50);
    EXPECT_FLOAT_EQ(r.right, kH0 - 10);

    DPRect back = {50, 20, 10, 80};  // unnormalised input is normalised even without a record
    pageRotRectBack(nullptr, &back);
    EXPECT_FLOAT_EQ(back.top, 50);
    EXPECT_FLOAT_EQ(back.left, 20);
    // Puts the horizontal edges the wrong way round; the call must restore their order although
    // there is no rotation to undo.
    std::swap(back.left, back.right);
    pageRotRectBack(nullptr, &back);
    EXPECT_FLOAT_EQ(back.left, 20);
    DPQuad untouched = q;
    pageRotQuadBack(nullptr, &q);
    EXPECT_EQ(memcmp(&q, &untouched, sizeof q), 0);
}

}  // namespace
