// Arrow heads: each kind's inset, paint and shape; the triangle and circle
// heads measured; heads on curves and on two subpaths; removal putting the
// end points back exactly, also after thousands of cycles; moving the group
// and changing the line's width drawing them again; repainting the heads;
// the typed-group and integer-entry helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dpd/content/dparrows.h"
#include "dpd/content/dpdraw.h"
#include "dpd/content/dppaint.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/content/drawtest.h"
#include "tests/dpd/content/vistest.h"

namespace {

constexpr double kDeg = M_PI / 180.0;

bool closed(DPVisObj* path) {
    // One close segment anywhere in the path is enough, which fits the heads, as each is tested as
    // one shape.
    for (DPPathSeg* s = dpVisObjAsPath(path)->segs; s; s = s->next)
        if (dpPathSegOp(s) == DP_SEG_CLOSE) return true;
    return false;
}

// The heads: the siblings after the line.
std::vector<DPVisObj*> headsOf(DPVisObj* line) {
    // The line is the first child of its Arrows group and the heads are added behind it, so the
    // rest of the sibling list is the heads, with a start head before an end head. For a line
    // outside such a group the result would be whatever follows it.
    std::vector<DPVisObj*> out;
    for (DPVisObj* o = line->next; o; o = o->next) out.push_back(o);
    return out;
}

bool has(const std::vector<DPPoint>& points, double x, double y, double tolerance = 1e-3) {
    // The order of the points does not matter, so a test need not know at which corner a head's
    // path begins. Each coordinate is compared on its own, not by distance.
    return std::any_of(points.begin(), points.end(), [&](const DPPoint& p) {
        return std::fabs(p.x - x) < tolerance && std::fabs(p.y - y) < tolerance;
    });
}

}  // namespace

// Adds to the display list fixture the means to make a line with given arrow kinds and to change
// its path. The kinds are stored in the group's dictionary, where dpArrowsBuildHeads finds them,
// and not in the line.
class ArrowsTest : public VisTest {
protected:
    DPColour red = drawRgb(1, 0, 0);

    // A stroked line in the display list, in an Arrows group with the kinds
    // (start -1: no "SA" entry), heads not yet drawn.
    DPVisObj* Line(float x1, float y1, float x2, float y2, float width, int32_t start,
                   int32_t end) {
        const float p[4] = {x1, y1, x2, y2};
        DPVisObj* line = dpPageDrawAddLine(page, p, nullptr, 2, &red, nullptr, width);
        if (!line) return nullptr;
        // The line is wrapped before any head exists. The tests keep the line and reach the group
        // through dpPathGetArrowsGroup when they need it.
        DPVisObj* group = dpGroupWrapWithType(page, line, DP_GROUP_ARROWS, "Arrow");
        if (!group) return nullptr;
        DPDict* d = dpVisObjAsGroup(group)->dict;
        if (start >= 0) dpDictPutIntC(d, "SA", start);
        // The end kind is always written, and 0 stands for no head at that end.
        dpDictPutIntC(d, "EA", end);
        return line;
    }
    // The line's segments replaced by the points (x, y, op) given.
    void Reshape(DPVisObj* line, const std::vector<std::pair<uint32_t, std::vector<float>>>& segs) {
        // Builds a linked list from the given segments, with the nodes in the page's object arena,
        // and hangs it on the line. This must happen before the heads are drawn, as their place is
        // computed from the segments.
        DPPathSeg* head = nullptr;
        DPPathSeg* last = nullptr;
        for (const auto& [op, coords] : segs) {
            DPPathSeg* s =
                dpPathSegCreate(page->objectArena, op, coords.data(), uint32_t(coords.size()));
            if (last)
                last->next = s;
            else
                head = s;
            last = s;
        }
        dpVisObjAsPath(line)->segs = head;
    }
};

TEST_F(ArrowsTest, EveryKindPullsTheEndInAndPaintsItsHead) {
    const double w = 1;
    const double s = 2;  // max(1, 2w)
    struct Case {
        int32_t kind;
        double inset;
        bool filled, isClosed;
        size_t points;
    };
    // With w = 1 and s = 2 the insets are 0.5, 4, 4.5, 2, 4.5, 4.5, 3, 3.5, about -0.22 and about
    // 0.46. The one for kind 9 is negative, so that line ends at about 100.22, beyond the given
    // point. The two kinds with 24 points are circles drawn as polygons.
    const Case cases[] = {
        {1, w / 2, false, true, 2},
        {2, 2 * s, true, true, 4},
        {3, w / 2 + 2 * s, false, true, 4},
        {4, s, true, true, 24},
        {5, w / 2 + 2 * s, false, true, 24},
        {6, (4 * w + 5) / 2, true, true, 4},
        {7, (2 * w + 4) / 2, true, true, 3},
        {8, (3 * w + 4) / 2, true, true, 3},
        {9, w / (2 * std::sin(40 * kDeg)) - 1, false, false, 3},
        {10, w / (2 * std::sin(20 * kDeg)) - 1, false, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        DPVisObj* line = Line(0, 0, 100, 0, float(w), -1, c.kind);
        ASSERT_NE(line, nullptr);
        ASSERT_EQ(dpArrowsBuildHeads(page, line), 0) << kvnErrorText();
        std::vector<DPPoint> ends = drawPoints(line);
        EXPECT_NEAR(ends[1].x, 100 - c.inset, 1e-4);
        // The tolerance is 0: an end without a head must not move at all.
        EXPECT_NEAR(ends[0].x, 0, 0);  // no start kind
        std::vector<DPVisObj*> heads = headsOf(line);
        ASSERT_EQ(heads.size(), 1u);
        DPPathObj* h = dpVisObjAsPath(heads[0]);
        // A filled head is painted by an even-odd fill in the line's stroke colour, and the others
        // are stroked. The closed flag is separate, as kinds 1, 3 and 5 are stroked but closed.
        EXPECT_EQ(h->paintOp, c.filled ? DP_PAINT_EOFILL : DP_PAINT_STROKE);
        if (c.filled) {
            EXPECT_FLOAT_EQ(h->fill.comps[0], 1);  // the line's stroke colour
        }
        EXPECT_EQ(closed(heads[0]), c.isClosed);
        EXPECT_EQ(drawPoints(heads[0]).size(), c.points);
        ASSERT_EQ(dpArrowsRemoveHeads(page, line), 0);
        EXPECT_EQ(line->next, nullptr);
        // Compared exactly, because removal must restore the given end and not one recomputed from
        // the inset.
        EXPECT_EQ(drawPoints(line)[1].x, 100);
    }
}

TEST_F(ArrowsTest, TriangleEndHeadMeasured) {
    DPVisObj* line = Line(0, 0, 100, 0, 1, -1, DP_ARROW_TRIANGLE);
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(dpArrowsBuildHeads(page, line), 0);
    std::vector<DPPoint> ends = drawPoints(line);
    // The triangle's sides are 2w + 4 = 6 long and the line stops at half of that, so it ends at
    // 97, inside the filled head.
    EXPECT_NEAR(ends[1].x, 97, 1e-5);
    EXPECT_NEAR(ends[1].y, 0, 1e-5);
    std::vector<DPVisObj*> heads = headsOf(line);
    ASSERT_EQ(heads.size(), 1u);
    std::vector<DPPoint> tri = drawPoints(heads[0]);
    ASSERT_EQ(tri.size(), 3u);
    // The two back corners lie 6 from the tip at 40 degrees to either side of the line, at about
    // (95.404, 3.857) and (95.404, -3.857).
    const double bx = 100 - 6 * std::cos(40 * kDeg), by = 6 * std::sin(40 * kDeg);
    EXPECT_TRUE(has(tri, 100, 0));
    EXPECT_TRUE(has(tri, bx, by));
    EXPECT_TRUE(has(tri, bx, -by));
    EXPECT_EQ(dpVisObjAsPath(heads[0])->paintOp, DP_PAINT_EOFILL);
    // A result of 0 means equal colours. The head's fill is compared with the line's stroke, since
    // a filled head must look like part of the stroked line.
    EXPECT_EQ(dpColourCompare(&dpVisObjAsPath(heads[0])->fill, &dpVisObjAsPath(line)->stroke), 0);

    ASSERT_EQ(dpArrowsRemoveHeads(page, line), 0);
    ends = drawPoints(line);
    EXPECT_EQ(ends[1].x, 100);
    EXPECT_EQ(ends[1].y, 0);
}

TEST_F(ArrowsTest, RepeatedDrawingAndRemovalDoesNotCreep) {
    // A slanted line with uneven coordinates and a head at both ends, so the insets are not round
    // numbers and a rounding error would have every chance to show.
    DPVisObj* line = Line(3.7f, 1.3f, 97.1f, 55.9f, 1.7f, DP_ARROW_CIRCLE_FILLED, DP_ARROW_NOTCHED);
    ASSERT_NE(line, nullptr);
    const std::vector<DPPoint> start = drawPoints(line);
    // Keeps the largest deviation of either coordinate at either end over all the cycles, so an
    // error that appears and later cancels is still caught.
    float worst = 0;
    for (int i = 0; i < 10000; i++) {
        ASSERT_EQ(dpArrowsBuildHeads(page, line), 0);
        ASSERT_EQ(dpArrowsRemoveHeads(page, line), 0);
        std::vector<DPPoint> now = drawPoints(line);
        for (size_t k = 0; k < now.size(); k++)
            worst = std::max(
                {worst, std::fabs(now[k].x - start[k].x), std::fabs(now[k].y - start[k].y)});
    }
    EXPECT_EQ(worst, 0.0f);  // put back exactly, not pushed out by the inset
}

TEST_F(ArrowsTest, StartCircleTouchesTheStart) {
    struct Case {
        float width;
        double radius;
    };
    // The radius is twice the width but at least 1: width 2 gives 4, and width 0.2 would give 0.4
    // and is raised to 1.
    const Case cases[] = {{2, 4}, {0.2f, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        DPVisObj* line = Line(0, 0, 100, 0, c.width, DP_ARROW_CIRCLE_FILLED, 0);
        ASSERT_NE(line, nullptr);
        ASSERT_EQ(dpArrowsBuildHeads(page, line), 0);
        std::vector<DPVisObj*> heads = headsOf(line);
        ASSERT_EQ(heads.size(), 1u);
        std::vector<DPPoint> ring = drawPoints(heads[0]);
        ASSERT_EQ(ring.size(), 24u);
        // The centre is one radius along the line from the start. All 24 points must lie on the
        // circle about it.
        for (const DPPoint& p : ring) EXPECT_NEAR(std::hypot(p.x - c.radius, p.y), c.radius, 1e-4);
        EXPECT_TRUE(has(ring, 0, 0));  // the outer edge touches the given start
        // The line itself now begins at the circle's centre, so the filled head covers its end.
        EXPECT_NEAR(drawPoints(line)[0].x, c.radius, 1e-5);
        EXPECT_EQ(dpVisObjAsPath(heads[0])->paintOp, DP_PAINT_EOFILL);
    }
}

TEST_F(ArrowsTest, CurveStartAimsAtTheSecondControl) {
    DPVisObj* line = Line(0, 0, 100, 100, 1, DP_ARROW_TRIANGLE, 0);
    ASSERT_NE(line, nullptr);
    // The first control coincides with the start and gives no direction, so the head must aim at
    // the second one, (0, 100), straight up. Aiming at the curve's end would turn it by 45
    // degrees.
    Reshape(line, {{DP_SEG_MOVE, {0, 0}}, {DP_SEG_CURVE, {0, 0, 0, 100, 100, 100}}});
    ASSERT_EQ(dpArrowsBuildHeads(page, line), 0);
    std::vector<DPVisObj*> heads = headsOf(line);
    ASSERT_EQ(heads.size(), 1u);
    // The side length is 2w + 4 with w = 1, which puts the two back corners at about (3.857,
    // 4.596) and (-3.857, 4.596).
    const double L = 6;
    std::vector<DPPoint> tri = drawPoints(heads[0]);
    EXPECT_TRUE(has(tri, 0, 0));
    EXPECT_TRUE(has(tri, L * std::sin(40 * kDeg), L * std::cos(40 * kDeg)));
    EXPECT_TRUE(has(tri, -L * std::sin(40 * kDeg), L * std::cos(40 * kDeg)));
    std::vector<DPPoint> pts = drawPoints(line);
    EXPECT_NEAR(pts[0].y, 3, 1e-5);  // pulled up the second control's way
    EXPECT_EQ(pts[1].y, pts[0].y);   // the first control follows the start
    // Both the start and the first control were moved, so removal has to put back both or the
    // curve would change shape.
    ASSERT_EQ(dpArrowsRemoveHeads(page, line), 0);
    pts = drawPoints(line);
    EXPECT_EQ(pts[0].y, 0);
    EXPECT_EQ(pts[1].y, 0);
}

TEST_F(ArrowsTest, TwoSubpathsGetTwoEndHeads) {
    DPVisObj* line = Line(0, 0, 50, 0, 1, -1, DP_ARROW_OPEN_NARROW);
    ASSERT_NE(line, nullptr);
    // Each move starts a subpath, and each subpath has an end of its own. In the list of points
    // the ends are numbers 1 and 3.
    Reshape(line, {{DP_SEG_MOVE, {0, 0}},
                   {DP_SEG_LINE, {50, 0}},
                   {DP_SEG_MOVE, {0, 50}},
                   {DP_SEG_LINE, {50, 50}}});
    ASSERT_EQ(dpArrowsBuildHeads(page, line), 0);
    std::vector<DPVisObj*> heads = headsOf(line);
    ASSERT_EQ(heads.size(), 2u);
    // About 0.462 at width 1, so both subpaths end near 49.538 until the heads are removed.
    const double inset = 1 / (2 * std::sin(20 * kDeg)) - 1;
    std::vector<DPPoint> pts = drawPoints(line);
    EXPECT_NEAR(pts[1].x, 50 - inset, 1e-5);
    EXPECT_NEAR(pts[3].x, 50 - inset, 1e-5);
    for (DPVisObj* h : heads) {
        EXPECT_FALSE(closed(h));
        EXPECT_EQ(dpVisObjAsPath(h)->paintOp, DP_PAINT_STROKE);
    }
    ASSERT_EQ(dpArrowsRemoveHeads(page, line), 0);
    pts = drawPoints(line);
    EXPECT_EQ(pts[1].x, 50);
    EXPECT_EQ(pts[3].x, 50);
}

TEST_F(ArrowsTest, MovingAndWideningDrawTheHeadsAgain) {
    DPVisObj* line = Line(0, 0, 100, 0, 1, DP_ARROW_CIRCLE_FILLED, DP_ARROW_TRIANGLE);
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(dpArrowsBuildHeads(page, line), 0);
    DPVisObj* group = dpPathGetArrowsGroup(line);
    ASSERT_NE(group, nullptr);
    DPMatrix shift{1, 0, 0, 1, 50, 0};
    // The group is moved and not the line. The old heads must be taken away before the new ones
    // are drawn, or the count would grow with each move.
    ASSERT_EQ(dpVisObjTransform(page, group, &shift, 1), 0) << kvnErrorText();
    EXPECT_EQ(headsOf(line).size(), 2u);  // not four
    std::vector<DPPoint> pts = drawPoints(line);
    EXPECT_NEAR(pts[0].x, 52, 1e-4);  // 50 + radius 2
    // The true end is now 150 and the triangle pulls it in by 3.
    EXPECT_NEAR(pts[1].x, 147, 1e-4);
    EXPECT_TRUE(has(drawPoints(headsOf(line)[1]), 150, 0));  // the tip moved along

    // Only the line is given the new width, yet the insets and the heads have to follow. The end
    // inset becomes 5, which leaves 145, and the start moves to 50 + 6 = 56. Measuring from the
    // already shortened start at 52 would give 58.
    ASSERT_EQ(dpVisObjSetLineWidth(page, line, 3, 3), 0);
    pts = drawPoints(line);
    EXPECT_NEAR(pts[1].x, 150 - (2 * 3 + 4) / 2.0, 1e-4);
    EXPECT_NEAR(pts[0].x, 56, 1e-4);  // radius max(1, 6)
    EXPECT_EQ(headsOf(line).size(), 2u);
}

TEST_F(ArrowsTest, HeadPaintFollowsTheLine) {
    DPVisObj* line = Line(0, 0, 100, 0, 1, DP_ARROW_BAR, DP_ARROW_TRIANGLE);
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(dpArrowsBuildHeads(page, line), 0);
    DPVisObj* group = dpPathGetArrowsGroup(line);
    std::vector<DPVisObj*> heads = headsOf(line);
    ASSERT_EQ(heads.size(), 2u);  // the start head first, then the end head
    EXPECT_EQ(dpVisObjAsPath(heads[0])->paintOp, DP_PAINT_STROKE);
    EXPECT_EQ(dpVisObjAsPath(heads[1])->paintOp, DP_PAINT_EOFILL);

    DPPathObj* l = dpVisObjAsPath(line);
    l->stroke = drawRgb(0, 1, 0);
    // The line's stroke is already green here, but a call that names the line as the changed
    // object succeeds and leaves the heads red. Only a call that names a head repaints.
    ASSERT_EQ(dpArrowsGroupUpdateHeadPaint(group, line), 0);  // the line itself: nothing
    EXPECT_FLOAT_EQ(dpVisObjAsPath(heads[1])->fill.comps[0], 1);
    ASSERT_EQ(dpArrowsGroupUpdateHeadPaint(group, heads[1]), 0);
    EXPECT_FLOAT_EQ(dpVisObjAsPath(heads[1])->fill.comps[1], 1);  // green now

    l->paintOp = DP_PAINT_FILL;  // no longer strokes
    // The call names the first head, yet the second changes too, so one call covers the heads of
    // the whole group. When the line is not stroked the heads are not painted either, but they
    // stay in the list.
    ASSERT_EQ(dpArrowsGroupUpdateHeadPaint(group, heads[0]), 0);
    EXPECT_EQ(dpVisObjAsPath(heads[0])->paintOp, DP_PAINT_END);
    EXPECT_EQ(dpVisObjAsPath(heads[1])->paintOp, DP_PAINT_END);
}

TEST_F(ArrowsTest, LockedLinesAndLinesOutsideArrowsGroupsKeepTheirEnds) {
    const float p[4] = {0, 0, 100, 0};
    DPVisObj* loose = dpPageDrawAddLine(page, p, nullptr, 2, &red, nullptr, 1);
    ASSERT_NE(loose, nullptr);
    // A line without an Arrows group is no error: the call returns 0 and does nothing.
    EXPECT_EQ(dpArrowsBuildHeads(page, loose), 0);
    EXPECT_EQ(drawPoints(loose)[1].x, 100);

    DPVisObj* line = Line(0, 0, 100, 0, 1, -1, DP_ARROW_TRIANGLE);
    ASSERT_EQ(dpArrowsBuildHeads(page, line), 0);
    // The lock is set after the heads are drawn, so that removal has something to remove. It still
    // returns 0, which means a caller cannot take success as proof that the heads are gone.
    dpVisObjSetLocked(line, 1);
    EXPECT_EQ(dpArrowsRemoveHeads(page, line), 0);
    EXPECT_EQ(headsOf(line).size(), 1u);
    EXPECT_NEAR(drawPoints(line)[1].x, 97, 1e-5);
}

TEST_F(ArrowsTest, TypedGroupsAndIntegerEntries) {
    DPVisObj* box = Append(Path(DP_PAINT_FILL, DPRect{20, 0, 0, 20}));
    DPVisObj* group = dpGroupCreateWithType(page, nullptr, DP_GROUP_BORDER, box, "Border");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(dpGroupGetKind(group), DP_GROUP_BORDER);
    EXPECT_EQ(dpGroupGetFirstChild(group), box);
    DPDict* d = dpVisObjAsGroup(group)->dict;
    EXPECT_TRUE(dpObjIsName(dpDictValue(d, "Type"), "Border"));
    // A missing entry reads as -1, so a stored -1 could not be told from no entry. This is also
    // why the lines above leave out SA to mean no start head.
    EXPECT_EQ(dpDictGetIntC(d, "Border"), -1);
    EXPECT_EQ(dpDictPutIntC(d, "Border", 1), 0);
    EXPECT_EQ(dpDictGetIntC(d, "Border"), 1);
    // A null dictionary is accepted: writing succeeds without effect and reading gives -1, as for
    // a missing entry.
    EXPECT_EQ(dpDictPutIntC(nullptr, "Border", 1), 0);
    EXPECT_EQ(dpDictGetIntC(nullptr, "Border"), -1);

    // A group given keeps its kind and gets a fresh dictionary.
    DPVisObj* same = dpGroupCreateWithType(page, group, DP_GROUP_ARROWS, nullptr, "Arrow");
    // Passing a group returns that same object and replaces its Type entry, instead of making a
    // second group around it.
    EXPECT_EQ(same, group);
    EXPECT_TRUE(dpObjIsName(dpDictValue(dpVisObjAsGroup(group)->dict, "Type"), "Arrow"));

    // The segment adders link each node after the previous one.
    DPPoint a{1, 2}, b{3, 4};
    DPPathSeg* m = dpPathAddMoveTo(page->objectArena, &a, nullptr);
    DPPathSeg* l = dpPathAddLineTo(page->objectArena, &b, m);
    DPPathSeg* h = dpPathAddClose(page->objectArena, l);
    ASSERT_TRUE(m && l && h);
    EXPECT_EQ(m->next, l);
    EXPECT_EQ(l->next, h);
    // The operator is in the top byte of the code and the number of coordinates below it: 2 for a
    // move or a line, 0 for a close.
    EXPECT_EQ(m->code, (uint32_t(DP_SEG_MOVE) << 24) | 2);
    EXPECT_EQ(l->code, (uint32_t(DP_SEG_LINE) << 24) | 2);
    EXPECT_EQ(h->code, uint32_t(DP_SEG_CLOSE) << 24);
    EXPECT_EQ(l->coords[1], 4);
}

TEST_F(ArrowsTest, HeadsReadFromContentAreReplacedWhenTheGroupMoves) {
    // A line of width 1 from (0, 100) to (200, 100) as written with a start
    // circle (pulled in by 2) and an end triangle (pulled in by 3).
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R >>";
    // SA 4 is the filled circle and EA 7 the triangle. The circle is written as a diamond of only
    // 4 points about (2, 100), so a head kept from the file can be told from a newly drawn one
    // with 24.
    b.objects[4] = PdfBuild::stream(
        "", "/VanduGroup << /VanduGroup /Group /EA 7 /SA 4 /Type /Arrow >> BDC\n"
            "0 0 0 RG 1 w 2 100 m 197 100 l S\n"
            "0 0 0 rg 4 100 m 2 102 l 0 100 l 2 98 l h f*\n"
            "195.4 103.9 m 200 100 l 195.4 96.1 l h f*\nEMC\n");
    DPDOC* other = Open(b.classic(), "arrows.pdf");
    ASSERT_NE(other, nullptr);
    other->validStructure = 1;  // a file whose private structure is trusted
    // This page is separate from the fixture's own page, so the test frees it itself at the end.
    DPPage* p = dpDocGetPage(other, 0);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(dpPageParse(p), 0);
    DPVisObj* group = dpPageGetVisListHead(p);
    ASSERT_NE(group, nullptr);
    // The group and its kind come from the marked content alone, with the line as first child and
    // the two filled paths behind it as heads.
    ASSERT_EQ(dpGroupGetKind(group), DP_GROUP_ARROWS);
    DPVisObj* line = dpGroupGetFirstChild(group);
    ASSERT_EQ(headsOf(line).size(), 2u);

    DPMatrix shift{1, 0, 0, 1, 50, 0};
    ASSERT_EQ(dpVisObjTransform(p, group, &shift, 1), 0) << kvnErrorText();
    std::vector<DPVisObj*> heads = headsOf(line);
    EXPECT_EQ(heads.size(), 2u);  // the old heads gone, two new ones
    std::vector<DPPoint> ends = drawPoints(line);
    // The content holds only the shortened ends, 2 and 197. Taking those for the true ends would
    // shorten the line twice and give 54 and 244 after the move, instead of 52 and 247.
    EXPECT_NEAR(ends[0].x, 52, 1e-4);
    EXPECT_NEAR(ends[1].x, 247, 1e-4);
    EXPECT_EQ(drawPoints(heads[0]).size(), 24u);  // a circle drawn afresh
    EXPECT_TRUE(has(drawPoints(heads[1]), 250, 100));
    dpPageFree(p);
}
