// Borders and backgrounds: the border grown by half its width along the
// object's own axes, the group's children and dictionary, removal keeping
// or dissolving the group, objects that take no border, and the redraw
// after a move keeping width and colours.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dpd/content/dparrows.h"
#include "dpd/content/dpborder.h"
#include "dpd/content/dpdraw.h"
#include "dpd/content/visual/dpvisxform.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/content/drawtest.h"
#include "tests/dpd/content/vistest.h"

namespace {

// Width and height of the polygon measured along the angle (degrees).
void sizeAlong(const std::vector<DPPoint>& pts, double angle, double* w, double* h) {
    // Turning the points back by the angle lays the object's own axes on x and y, so the extents
    // are its true side lengths. Without this a 104 x 54 box turned by 30 degrees would measure
    // about 117 wide, 104 * cos 30 + 54 * sin 30.
    double c = std::cos(-angle * M_PI / 180), s = std::sin(-angle * M_PI / 180);
    // The bounds start inside out so that the first point replaces them. With no points both sizes
    // come out as -2e9, which no size check accepts.
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const DPPoint& p : pts) {
        double x = p.x * c - p.y * s, y = p.x * s + p.y * c;
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    *w = maxX - minX;
    *h = maxY - minY;
}

// The tests read -1 as "no such entry". The group must be non-null, since its dictionary is
// reached without a check.
int32_t entry(DPVisObj* group, const char* key) {
    return dpDictGetIntC(dpVisObjAsGroup(group)->dict, key);
}

}  // namespace

// Fixture that puts a filled object between two neighbours on the page and supplies the border
// style. Each test runs on a fixture object of its own, so a change to the style does not carry
// over, but calling Galley again within one test adds three more objects to the same page.
class BorderTest : public VisTest {
protected:
    DPVGState style{};
    void SetUp() override {
        // googletest calls only the most derived SetUp, so the base has to be run from here.
        VisTest::SetUp();
        dpDrawStyleInit(&style);
        dpDrawStyleSetLineWidth(&style, 4);
    }
    // A filled 100 x 50 object at (100, 100), turned by the angle about its
    // lower left corner, between two neighbours.
    DPVisObj* Galley(double angle = 0) {
        // The neighbours give the object a non-null prev and next, which lets the tests see
        // whether a group takes over its exact place in the list. The order of the three additions
        // is therefore part of the fixture.
        Append(Path(DP_PAINT_FILL, DPRect{10, 0, 0, 10}));
        const double a = angle * M_PI / 180;
        const double corners[4][2] = {{0, 0}, {100, 0}, {100, 50}, {0, 50}};
        DPPoint pts[4];
        // Each corner is turned as an offset from the lower left one and then shifted by 100. At
        // 30 degrees the offset (100, 0) lands at about (186.6, 150).
        for (int i = 0; i < 4; i++)
            pts[i] = {float(100 + corners[i][0] * std::cos(a) - corners[i][1] * std::sin(a)),
                      float(100 + corners[i][0] * std::sin(a) + corners[i][1] * std::cos(a))};
        DPColour black{};
        DPDrawPolygon q{};
        q.points = pts;
        q.count = 4;
        q.fill = &black;
        q.mode = 2;
        q.close = 1;
        DPVisObj* g = dpPageDrawAddPolygon(page, &q);
        // The points are turned already, but the path's matrix has to carry the same turn for the
        // object's own axes to follow them. The quad is computed after the matrix has changed, so
        // these two calls must keep their order.
        if (g && angle != 0) {
            DPPoint centre{100, 100};
            dpMatrixRotateAbout(&dpVisObjAsPath(g)->transform, &centre, a);
            dpPathComputeQuad(&g->quad, g);
        }
        Append(Path(DP_PAINT_FILL, DPRect{10, 300, 0, 310}));
        return g;
    }
};

TEST_F(BorderTest, BorderGrowsByHalfItsWidthAlongTheObjectsAxes) {
    // At 0 degrees a border grown along the page's axes would pass as well; the 30 degree round
    // tells the two apart.
    for (double angle : {0.0, 30.0}) {
        SCOPED_TRACE(angle);
        DPVisObj* galley = Galley(angle);
        DPVisObj* group = dpGalleySetBorderPart(page, galley, &style, DP_BORDER_PART_BORDER, 0);
        ASSERT_NE(group, nullptr) << kvnErrorText();
        EXPECT_EQ(dpGroupGetKind(group), DP_GROUP_BORDER);
        EXPECT_EQ(dpGroupGetFirstChild(group), galley);
        DPVisObj* border = galley->next;
        ASSERT_NE(border, nullptr);
        EXPECT_EQ(border->next, nullptr);
        EXPECT_EQ(entry(group, "Border"), 1);
        EXPECT_EQ(entry(group, "Background"), -1);
        DPPathObj* b = dpVisObjAsPath(border);
        EXPECT_EQ(b->paintOp, DP_PAINT_STROKE);
        EXPECT_FLOAT_EQ(b->lineWidth, 4);
        EXPECT_EQ(b->stroke.space, DP_CS_DEVICE_GRAY);
        EXPECT_EQ(b->stroke.comps[0], 0);
        std::vector<DPPoint> pts = drawPoints(border);
        ASSERT_EQ(pts.size(), 5u);
        double w = 0, h = 0;
        sizeAlong(pts, angle, &w, &h);
        // Half of the width 4 is added on every side: 100 + 2 + 2 = 104 and 50 + 2 + 2 = 54.
        EXPECT_NEAR(w, 104, 1e-3);
        EXPECT_NEAR(h, 54, 1e-3);
        // The group stands where the object stood.
        EXPECT_NE(group->prev, nullptr);
        ASSERT_NE(group->next, nullptr);
        // 300 is the left edge of the second neighbour that Galley adds.
        EXPECT_EQ(group->next->bbox.left, 300);
    }
}

TEST_F(BorderTest, BackgroundComesFirstAndRemovalKeepsOrDissolves) {
    DPVisObj* galley = Galley();
    // Both neighbours are noted before the first part is set, because the object's own links
    // change once it becomes a child of the group.
    DPVisObj* before = galley->prev;
    DPVisObj* after = galley->next;
    DPVisObj* group = dpGalleySetBorderPart(page, galley, &style, DP_BORDER_PART_BORDER, 0);
    // A second part joins the existing group instead of nesting a new one. The background is given
    // no style; its colour follows the last argument, 1 for white and 0 for black.
    ASSERT_EQ(dpGalleySetBorderPart(page, galley, nullptr, DP_BORDER_PART_BACKGROUND, 1), group);
    DPVisObj* background = dpGroupGetFirstChild(group);
    ASSERT_NE(background, galley);
    EXPECT_EQ(background->next, galley);
    EXPECT_EQ(dpVisObjAsPath(background)->paintOp, DP_PAINT_EOFILL);
    EXPECT_EQ(dpVisObjAsPath(background)->fill.comps[0], 1);  // white
    // The entry is not the child's place in the list: the background is the first child and still
    // reads 2.
    EXPECT_EQ(entry(group, "Background"), 2);
    ASSERT_NE(dpGalleyGetBackgroundColour(galley), nullptr);
    std::vector<DPPoint> pts = drawPoints(background);
    double w = 0, h = 0;
    sizeAlong(pts, 0, &w, &h);
    EXPECT_NEAR(w, 100, 1e-4);  // the object's own quad
    EXPECT_NEAR(h, 50, 1e-4);

    // Setting a part again replaces it: still three children.
    ASSERT_EQ(dpGalleySetBorderPart(page, galley, nullptr, DP_BORDER_PART_BACKGROUND, 0), group);
    EXPECT_EQ(dpVisListCount(dpGroupGetFirstChild(group)), 3);
    // The colour has gone from 1 to 0, so together with the count this shows the new background in
    // place of the old one.
    EXPECT_EQ(dpVisObjAsPath(dpGroupGetFirstChild(group))->fill.comps[0], 0);

    // With a border beside it, the background goes and the group stays.
    EXPECT_EQ(dpGalleyRemoveBorderPart(page, galley, DP_BORDER_PART_BACKGROUND), group);
    EXPECT_EQ(dpGroupGetFirstChild(group), galley);
    EXPECT_EQ(entry(group, "Background"), -1);
    EXPECT_EQ(dpGalleyGetBackgroundColour(galley), nullptr);
    // The last part gone, the object stands where the group was.
    EXPECT_EQ(dpGalleyRemoveBorderPart(page, group, DP_BORDER_PART_BORDER), galley);
    // The removal accepts the group as well as the object inside it. Its result tells what now
    // stands in the list: the group while a part is left, the object itself once the group is
    // dissolved.
    EXPECT_EQ(dpVisObjGetParent(galley), nullptr);
    EXPECT_EQ(before->next, galley);
    EXPECT_EQ(galley->next, after);
    EXPECT_TRUE(dpPageHasVisObj(page, galley));
    EXPECT_FALSE(dpPageHasVisObj(page, group));

    // A background alone: removing it dissolves the group too.
    group = dpGalleySetBorderPart(page, galley, nullptr, DP_BORDER_PART_BACKGROUND, 1);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(dpGalleyRemoveBorderPart(page, galley, DP_BORDER_PART_BACKGROUND), galley);
    EXPECT_EQ(before->next, galley);
    EXPECT_EQ(galley->next, after);
    // With no group left the result is null, which differs from the object returned when the last
    // part goes.
    EXPECT_EQ(dpGalleyRemoveBorderPart(page, galley, DP_BORDER_PART_BORDER), nullptr);
}

TEST_F(BorderTest, NoBorderOnClipsGuidesOrUnpaintedPaths) {
    struct Case {
        const char* name;
        uint16_t op;
        uint8_t guide;
    };
    // The guide has a stroking paint operator, so only its flag can be the reason for refusing it.
    const Case cases[] = {{"clip path", DP_PAINT_CLIP, 0},
                          {"path painting nothing", DP_PAINT_END, 0},
                          {"guide", DP_PAINT_STROKE, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPVisObj* o = Append(Path(c.op, DPRect{50, 0, 0, 50}));
        dpVisObjAsPath(o)->guideFlags = c.guide;
        EXPECT_EQ(dpGalleySetBorderPart(page, o, &style, DP_BORDER_PART_BORDER, 0), nullptr);
        EXPECT_EQ(dpGalleySetBorderPart(page, o, &style, DP_BORDER_PART_BACKGROUND, 1), nullptr);
        EXPECT_EQ(dpVisObjGetParent(o), nullptr);
        // The object was appended last, so a border or background placed after it would show up
        // here.
        EXPECT_EQ(o->next, nullptr);
    }
}

TEST_F(BorderTest, RedrawAfterAMoveKeepsWidthAndColours) {
    struct Case {
        const char* name;
        bool white;  // the background's colour
    };
    // Both colours are tried because a redraw that fell back to one fixed colour would still pass
    // one of the rounds.
    for (const Case& c : {Case{"black background", false}, Case{"white background", true}}) {
        SCOPED_TRACE(c.name);
        DPVisObj* galley = Galley();
        // The stroke is red so that a redraw using the default grey black would be noticed.
        DPVGState red{};
        dpDrawStyleInit(&red);
        DPColour r = drawRgb(1, 0, 0);
        dpDrawStyleSetStrokeColour(&red, &r);
        dpDrawStyleSetLineWidth(&red, 4);
        ASSERT_NE(dpGalleySetBorderPart(page, galley, &red, DP_BORDER_PART_BORDER, 0), nullptr);
        ASSERT_NE(dpGalleySetBorderPart(page, galley, nullptr, DP_BORDER_PART_BACKGROUND, c.white),
                  nullptr);
        DPMatrix shift{1, 0, 0, 1, 30, 40};
        ASSERT_EQ(dpVisObjTransform(page, galley, &shift, 1), 0);
        // The redraw is handed no style, so width and colours have to come from what the group
        // already holds. The move before it was applied to the object alone, not to the group.
        ASSERT_EQ(dpGalleyDrawBorderBackground(page, galley), 0) << kvnErrorText();
        DPVisObj* group = dpVisObjGetParent(galley);
        ASSERT_NE(group, nullptr);
        // The parts are looked up again after the redraw, so the checks do not rely on the earlier
        // objects still being there.
        DPVisObj* background = dpGroupGetFirstChild(group);
        ASSERT_EQ(background->next, galley);
        DPVisObj* border = galley->next;
        ASSERT_NE(border, nullptr);
        DPPathObj* b = dpVisObjAsPath(border);
        EXPECT_FLOAT_EQ(b->lineWidth, 4);
        EXPECT_EQ(b->stroke.space, DP_CS_DEVICE_RGB);
        EXPECT_EQ(b->stroke.comps[0], 1);
        EXPECT_EQ(dpVisObjAsPath(background)->fill.comps[0], c.white ? 1 : 0);
        double w = 0, h = 0;
        sizeAlong(drawPoints(border), 0, &w, &h);
        EXPECT_NEAR(w, 104, 1e-3);
        EXPECT_NEAR(drawPoints(border)[0].x, 128, 1e-3);  // 100 + 30 - 2
        // The background is not grown, so its first point lies at 100 + 40, without the 2 taken
        // off for the border.
        EXPECT_NEAR(drawPoints(background)[0].y, 140, 1e-3);
        EXPECT_EQ(entry(group, "Border"), 1);
        EXPECT_EQ(entry(group, "Background"), 2);
    }
    // An object in no Border group has nothing to redraw.
    DPVisObj* plain = Append(Path(DP_PAINT_FILL, DPRect{50, 0, 0, 50}));
    // Zero is the same result as for a redraw that succeeded, so an object without a border does
    // not count as an error.
    EXPECT_EQ(dpGalleyDrawBorderBackground(page, plain), 0);
}
