// Path-shape analysis through a registered path walker, and data points.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "global/geom/datapoints.h"
#include "global/geom/pathshape.h"

namespace {

// A test path: a list of elements replayed through the handler table the way
// the engine's walker does (a trailing move is not reported).
struct Element {
    // The kind also fixes how many points pts must hold: one for m and l, three for c, two for y,
    // v and r, none for h. The walker does not check the count.
    char kind;  // m l c y v r h
    std::vector<DPPoint> pts;
};
using TestPath = std::vector<Element>;

// The path is really a TestPath behind a DPVisObj pointer, so it may only be handed back to this
// walker and never read as a DPVisObj. A null handler skips its element and the walk goes on.
int walkTestPath(const DPVisObj* path, const DPPathEnumOps* ops, void* user) {
    const TestPath& elems = *reinterpret_cast<const TestPath*>(path);
    for (size_t i = 0; i < elems.size(); i++) {
        const Element& e = elems[i];
        const DPPoint* p = e.pts.data();
        int go = 1;
        switch (e.kind) {
            case 'm':
                // A final move is dropped here with go still 1, so the end handler is called all
                // the same.
                if (i + 1 < elems.size() && ops->moveTo) go = ops->moveTo(p, user);
                break;
            case 'l': if (ops->lineTo) go = ops->lineTo(p, user); break;
            case 'c': if (ops->curveTo) go = ops->curveTo(p, p + 1, p + 2, user); break;
            case 'y': if (ops->curveToY) go = ops->curveToY(p, p + 1, user); break;
            case 'v': if (ops->curveToV) go = ops->curveToV(p, p + 1, user); break;
            case 'r': if (ops->rect) go = ops->rect(p, p + 1, user); break;
            case 'h': if (ops->close) go = ops->close(user); break;
        }
        // A handler that returns 0 stops the walk at once, and the end handler is not called.
        if (!go) return 0;
    }
    if (ops->end) ops->end(user);
    return 0;
}

class GeometryShape : public ::testing::Test {
protected:
    // The walker is registered globally, so the earlier one is kept and put back in TearDown.
    // Otherwise tests that run later would have their paths read as TestPath lists.
    void SetUp() override { previous_ = kvnSetPathEnumerator(walkTestPath); }
    void TearDown() override { kvnSetPathEnumerator(previous_); }

    struct Result {
        DPRect box;
        int32_t rects, curves, lines, irregular, elements;
    };
    // Callers pass a temporary path. It lives until the call returns, and Result holds plain
    // numbers only, so nothing refers to the path afterwards.
    static Result analyse(const TestPath& path) {
        Result r{};
        pathGetBounds(reinterpret_cast<const DPVisObj*>(&path), &r.box, &r.rects, &r.curves, &r.lines,
                      &r.irregular, &r.elements);
        return r;
    }

private:
    KVNPathEnumerator previous_ = nullptr;
};

// Needs at least one point, since pts[0] becomes the move. The close adds no line of its own, so a
// caller that wants the last side counted repeats the first point: five points give one move, four
// lines and a close.
TestPath polygon(std::vector<DPPoint> pts) {
    TestPath path{{'m', {pts[0]}}};
    for (size_t i = 1; i < pts.size(); i++) path.push_back({'l', {pts[i]}});
    path.push_back({'h', {}});
    return path;
}

// Turns the point about the origin by an angle in degrees, so a figure built from several turned
// points keeps its shape and size.
DPPoint turned(float x, float y, double deg) {
    DPPoint p = {x, y};
    dpPointRotate(&p, deg, 0, 0);
    return p;
}

TEST_F(GeometryShape, OneRectangleIsItsOwnNormalisedBox) {
    // The two corners arrive in reverse order, upper right first, yet the box must come out with
    // left 10 below right 50 and bottom 20 below top 40.
    Result r = analyse({{'r', {{50, 40}, {10, 20}}}});
    EXPECT_FLOAT_EQ(r.box.top, 40);
    EXPECT_FLOAT_EQ(r.box.left, 10);
    EXPECT_FLOAT_EQ(r.box.bottom, 20);
    EXPECT_FLOAT_EQ(r.box.right, 50);
    EXPECT_EQ(r.rects, 1);
    EXPECT_EQ(r.elements, 1);
    EXPECT_EQ(r.irregular, 0);
}

TEST_F(GeometryShape, UprightBoxIsRegularAndTurnedBoxIsNot) {
    Result upright = analyse(polygon({{0, 0}, {100, 0}, {100, 50}, {0, 50}, {0, 0}}));
    EXPECT_EQ(upright.lines, 4);
    // One move and four lines; the close is not counted as an element.
    EXPECT_EQ(upright.elements, 5);
    EXPECT_EQ(upright.irregular, 0);
    EXPECT_FLOAT_EQ(upright.box.top, 50);
    EXPECT_FLOAT_EQ(upright.box.right, 100);
    EXPECT_FLOAT_EQ(upright.box.bottom, 0);
    EXPECT_FLOAT_EQ(upright.box.left, 0);

    Result turnedBox = analyse(polygon({turned(0, 0, 30), turned(100, 0, 30), turned(100, 50, 30),
                                        turned(0, 50, 30), turned(0, 0, 30)}));
    EXPECT_EQ(turnedBox.lines, 4);
    // The sides have the same lengths and right angles as before. Only their slant to the axes
    // makes the path irregular.
    EXPECT_EQ(turnedBox.irregular, 1);
}

TEST_F(GeometryShape, SlantDependsOnLengthAndDirection) {
    struct Case {
        DPPoint to;
        int irregular;
    } cases[] = {
        {turned(9, 0, 45), 0},    // short
        {turned(20, 0, 45), 1},   // long and diagonal
        {{200, 15}, 0},           // shallow: 15/200 is below a tenth
        {{200, 25}, 1},
        {{0.001f, 300}, 0},       // nearly vertical
    };
    for (const Case& c : cases) {
        // The line starts at the origin, so its end point is also its direction. At 45 degrees a
        // length of 9 passes and 20 does not, while at length 200 a rise of 25, a slope of 0.125,
        // is already too steep.
        Result r = analyse({{'m', {{0, 0}}}, {'l', {c.to}}});
        EXPECT_EQ(r.elements, 2);
        EXPECT_EQ(r.lines, 1);
        EXPECT_EQ(r.irregular, c.irregular) << c.to.x << "," << c.to.y;
    }
    // A slanted line alone, with no move before it, is a single element.
    Result lone = analyse({{'l', {{20, 20}}}});
    EXPECT_EQ(lone.elements, 1);
    // The line to (20, 20) is about 28 long and diagonal, and would be irregular after a move. A
    // path of one element is not judged by slant.
    EXPECT_EQ(lone.irregular, 0);
}

TEST_F(GeometryShape, CurvesMakeThePathIrregular) {
    // The curve itself rises only to y = 22.5, at its middle. The box reports 30 because it takes
    // in the control points as they stand, so it can be larger than the drawn shape.
    Result cubic = analyse({{'m', {{0, 0}}}, {'c', {{0, 30}, {40, 30}, {40, 0}}}});
    EXPECT_EQ(cubic.curves, 1);
    EXPECT_EQ(cubic.irregular, 1);
    EXPECT_FLOAT_EQ(cubic.box.top, 30);  // control points count
    EXPECT_FLOAT_EQ(cubic.box.right, 40);

    // Both two-point forms count as curves. The bottom of -5 comes from the first point of the v
    // element, (15, -5).
    Result shortForms = analyse({{'m', {{0, 0}}}, {'y', {{5, 5}, {10, 0}}}, {'v', {{15, -5}, {20, 0}}}});
    EXPECT_EQ(shortForms.curves, 2);
    EXPECT_EQ(shortForms.elements, 3);
    EXPECT_EQ(shortForms.irregular, 1);
    EXPECT_FLOAT_EQ(shortForms.box.bottom, -5);

    // Had the move to (99, 99) been passed on, it could have stretched the box; right stays 30,
    // from the second rectangle.
    Result mixed = analyse({{'r', {{0, 0}, {10, 10}}}, {'r', {{20, -5}, {30, 5}}}, {'m', {{99, 99}}}});
    EXPECT_EQ(mixed.rects, 2);
    EXPECT_EQ(mixed.elements, 2);  // the trailing move is not reported
    EXPECT_FLOAT_EQ(mixed.box.right, 30);
    EXPECT_FLOAT_EQ(mixed.box.bottom, -5);
}

TEST_F(GeometryShape, NoWalkerReadsAsAnEmptyPath) {
    // TearDown still restores the walker saved in SetUp, so clearing it here does not leak into
    // other tests.
    kvnSetPathEnumerator(nullptr);
    TestPath path = {{'r', {{0, 0}, {10, 10}}}};
    Result r = analyse(path);
    EXPECT_EQ(r.elements, 0);
    EXPECT_FLOAT_EQ(r.box.right, 0);
    // Every output may be null, and the call must still return normally.
    pathGetBounds(reinterpret_cast<const DPVisObj*>(&path), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(GeometryDataPoints, ModeOfNearEqualSamples) {
    struct Case {
        std::vector<float> samples;
        float tolerance, mode;
    } cases[] = {
        {{10, 10.2f, 15}, 0.5f, 10},
        {{10, 15}, 0.5f, 0},
        {{}, 0.5f, 0},
        {{3, 7, 3.1f, 7.1f}, 0.5f, 3},        // equal counts: the earlier value wins
        {{7, 3, 3.1f, 7.1f, 3.2f}, 0.5f, 3},  // 3 is near two later samples
        {{10, 10.5f}, 0.5f, 0},               // the tolerance is strict
    };
    for (const Case& c : cases) {
        KVNDataPoints dp = dataPointsCreate(c.tolerance);
        for (float v : c.samples) dataPointsAdd(&dp, v);
        // The mode is the sample with the most later samples near it, not an average: 10 and 10.2
        // give 10. A result of 0 also means that no two samples were close, or that there were
        // none, so it cannot be told from a true mode of 0.
        EXPECT_FLOAT_EQ(dataPointsGetMode(&dp), c.mode) << c.samples.size();
        dataPointsFree(&dp);
    }
}

TEST(GeometryDataPoints, PlaceholderCallbacks) {
    DPPathEnumOps ops = {};
    // The same name fills handlers with different parameter lists, so it has to convert to either
    // pointer type. It returns 0, which walkTestPath takes as a request to stop, so it does not
    // suit an element that should merely be ignored.
    ops.close = kvnNullFn;
    ops.lineTo = kvnNullFn;
    DPPoint p = {1, 2};
    EXPECT_EQ(ops.close(nullptr), 0);
    EXPECT_EQ(ops.lineTo(&p, nullptr), 0);
    void (*noop)(int, const char*) = kvnNoopFn;
    noop(1, "x");
}

}  // namespace
