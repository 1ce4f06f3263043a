// Annotation appearances as visual lists: appearance streams mapped onto
// their rectangles, the shapes generated for markup without appearance,
// strokes of markup appearances turned into fills, the appearance queries,
// and input that must neither crash nor take long.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpannotappear.h"
#include "dpd/annot/dpannotlist.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/checkers.h"
#include "tests/dpd/annot/annotpage.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Counts only the top level of the list: a group counts as one object whatever it holds, and a
// null list gives 0.
int32_t CountObjects(const DPVisObj* list) {
    int32_t n = 0;
    for (const DPVisObj* o = list; o; o = o->next) n++;
    return n;
}

// The points of a path (move-to and line-to nodes).
std::vector<DPPoint> Points(DPVisObj* o) {
    // Stays empty when the object is no path, so the callers assert the size before they index.
    // Curve and close segments add nothing.
    std::vector<DPPoint> out;
    DPPathObj* p = dpVisObjAsPath(o);
    for (const DPPathSeg* s = p ? p->segs : nullptr; s; s = s->next)
        if (dpPathSegOp(s) == DP_SEG_MOVE || dpPathSegOp(s) == DP_SEG_LINE)
            out.push_back({s->coords[0], s->coords[1]});
    return out;
}

// The painting paths of a list in paint order, groups entered (a form's
// box clip left out).
void CollectPaths(DPVisObj* list, std::vector<DPVisObj*>* out) {
    // Appends to `out` without clearing it. A group's children are added where the group stands
    // among its siblings, so tests can pick a path by its position in the content.
    for (DPVisObj* o = list; o; o = o->next) {
        if (dpVisObjAsPath(o) && !dpVisObjIsClipPath(o)) out->push_back(o);
        if (dpVisObjIsGroup(o)) CollectPaths(dpGroupGetFirstChild(o), out);
    }
}

// Gives the tests the page's annotation records as a vector, so that they can be counted and
// indexed; opening the document and loading its page come from the base fixture.
class AnnotAppearTest : public DocPageTest {
protected:
    // The page's records, in order.
    std::vector<DPAnnot*> Records(DPPage* page) {
        // The vector holds the list's own nodes, not copies. An annotation that yields no record
        // leaves no gap, so an index here can be lower than the annotation's position in Annots.
        std::vector<DPAnnot*> out;
        for (DPAnnot* r = dpPageGetAnnotList(page); r; r = r->next) out.push_back(r);
        return out;
    }
};

// The order is left, bottom, right, top, as in a PDF rectangle. EXPECT rather than ASSERT lets one
// run report each edge that is off.
void ExpectBox(const DPRect& box, float l, float b, float r, float t, const std::string& what) {
    EXPECT_NEAR(box.left, l, 0.01) << what;
    EXPECT_NEAR(box.bottom, b, 0.01) << what;
    EXPECT_NEAR(box.right, r, 0.01) << what;
    EXPECT_NEAR(box.top, t, 0.01) << what;
}

// An appearance's BBox, after its Matrix, lands on the rectangle's size at
// the origin; the rasteriser adds the rectangle's corner.
TEST_F(AnnotAppearTest, AppearanceMappedOntoRectangle) {
    // Example for the first case: a 10 x 10 box on a rectangle 20 wide and 30 high is scaled by 2
    // and 3, so its corner (10, 10) lands on (20, 30). In the quarter turn the matrix sends (x, y)
    // to (-y, x), so the 20 x 10 box covers -10..0 by 0..20; that is already the rectangle's size
    // and only needs a shift by 10.
    struct Case {
        const char* what;
        const char* rect;
        // Goes into the form's dictionary as it stands; when it is empty the form has neither key,
        // and its content keeps its own coordinates (2 to 7 in the last case).
        const char* form;  // BBox and Matrix
        const char* content;
        float box[4];  // left bottom right top of the list
    } cases[] = {
        {"10 x 10 box on 20 x 30",
         "[100 100 120 130]",
         "/BBox [0 0 10 10]",
         "0 0 10 10 re f",
         {0, 0, 20, 30}},
        {"box of the rectangle's size",
         "[100 100 120 130]",
         "/BBox [0 0 20 30]",
         "0 0 20 30 re f",
         {0, 0, 20, 30}},
        {"box away from the origin",
         "[0 0 100 50]",
         "/BBox [100 100 200 150]",
         "100 100 100 50 re f",
         {0, 0, 100, 50}},
        {"box of the rectangle, matrix back to the origin",
         "[300 400 340 460]",
         "/BBox [300 400 340 460] /Matrix [1 0 0 1 -300 -400]",
         "300 400 40 60 re f",
         {0, 0, 40, 60}},
        {"quarter turn",
         "[50 50 60 70]",
         "/BBox [0 0 20 10] /Matrix [0 1 -1 0 0 0]",
         "0 0 20 10 re f",
         {0, 0, 10, 20}},
        {"flipped rectangle",
         "[120 130 100 100]",
         "/BBox [0 0 10 10]",
         "0 0 10 10 re f",
         {0, 0, 20, 30}},
        {"box without extent: not scaled",
         "[100 100 120 130]",
         "/BBox [0 0 0 0]",
         "0 0 10 10 re f",
         {0, 0, 10, 10}},
        {"no box", "[100 100 120 130]", "", "2 2 5 5 re f", {2, 2, 7, 7}},
    };
    for (const Case& c : cases) {
        // The extra objects handed to annotPage are numbered from 40, so N points at the only form
        // here; later tests refer to the second and third as 41 and 42.
        ASSERT_TRUE(Open(annotPage({std::string("<< /Subtype /Square /Rect ") + c.rect +
                                    " /AP << /N 40 0 R >> >>"},
                                   {annotForm(c.form, c.content)})
                             .classic()))
            << c.what;
        DPPage* page = Page();
        std::vector<DPAnnot*> records = Records(page);
        // ASSERT, because records[0] is read next and an empty vector must not be indexed.
        ASSERT_EQ(records.size(), 1u) << c.what;
        ASSERT_TRUE(records[0]->normal.list) << c.what;
        ExpectBox(records[0]->normal.bbox, c.box[0], c.box[1], c.box[2], c.box[3], c.what);
        // The down list is the very same list, not an equal copy, so a change made through one is
        // seen through the other.
        EXPECT_EQ(records[0]->down.list, records[0]->normal.list) << c.what;  // no D
    }
}

// A D appearance gives the down list; a state dictionary is read through AS;
// N that is neither a stream nor a state stream gives no record.
TEST_F(AnnotAppearTest, DownAndStateAppearances) {
    // The two forms paint one and two rectangles, so the object counts below tell which form a
    // list was built from.
    ASSERT_TRUE(Open(annotPage({"<< /Subtype /Square /Rect [0 0 10 10] /AP << /N 40 0 R /D 41 0 R "
                                ">> >>",
                                "<< /Subtype /Square /Rect [0 0 10 10] /AS /On /AP << /N << /Off "
                                "40 0 R /On 41 0 R >> >> >>",
                                "<< /Subtype /Square /Rect [0 0 10 10] /AP << /N << /Off 40 0 R "
                                ">> >> >>",
                                "<< /Subtype /Square /Rect [0 0 10 10] /AP << /N 5 >> >>"},
                               {annotForm("/BBox [0 0 10 10]", "0 0 10 10 re f"),
                                annotForm("/BBox [0 0 10 10]", "0 0 5 5 re f 6 6 2 2 re f")})
                         .classic()));
    std::vector<DPAnnot*> records = Records(Page());
    // The third annotation has states but no AS to choose one, and the fourth has a number as N.
    // Both are dropped, which makes records[1] the second annotation.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(CountObjects(records[0]->normal.list), 1);
    EXPECT_EQ(CountObjects(records[0]->down.list), 2);
    EXPECT_NE(records[0]->down.list, records[0]->normal.list);
    EXPECT_EQ(CountObjects(records[1]->normal.list), 2);  // the On state
}

// Markup and squares without appearance get shapes in their colour, laid
// out from the rectangle's lower-left corner, with their box on the page.
TEST_F(AnnotAppearTest, GeneratedShapes) {
    // One annotation per case. The cases with 0 objects cover what stops a shape from being made:
    // no usable colour, missing or incomplete quadrilaterals, an empty rectangle, or a kind that
    // draws nothing here.
    struct Case {
        const char* what;
        std::string annot;
        int objects;  // 0: no record
        // Not read when `objects` is 0, because the loop moves on before it looks at the paths.
        uint16_t paintOp;
        float box[4];  // the box on the page (left bottom right top); none when all 0
    } cases[] = {
        {"square",
         "/Subtype /Square /Rect [100 100 140 150] /C [1 0 0] /BS << /W 2 >>",
         1,
         DP_PAINT_STROKE,
         {0, 0, 0, 0}},
        {"square without border style",
         "/Subtype /Square /Rect [100 100 140 150] /C [1 0 0]",
         1,
         DP_PAINT_STROKE,
         {0, 0, 0, 0}},
        {"highlight of two quads",
         "/Subtype /Highlight /Rect [0 0 300 300] /C [1 1 0] /QuadPoints [10 30 90 30 10 20 90 20 "
         "10 60 190 60 10 40 190 40]",
         2,
         DP_PAINT_EOFILL,
         {10, 20, 190, 60}},
        {"underline of two quads",
         "/Subtype /Underline /Rect [0 0 300 300] /C [0 0 1] /QuadPoints [10 30 90 30 10 20 90 20 "
         "10 60 190 60 10 40 190 40]",
         2,
         DP_PAINT_STROKE,
         {0, 0, 0, 0}},
        {"strike-out",
         "/Subtype /StrikeOut /Rect [0 0 300 300] /C [0 0 0] /QuadPoints [10 30 90 "
         "30 10 20 90 20]",
         1,
         DP_PAINT_STROKE,
         {0, 0, 0, 0}},
        {"caret",
         "/Subtype /Caret /Rect [50 50 60 70] /C [0 0 1]",
         1,
         DP_PAINT_STROKE,
         {0, 0, 0, 0}},
        {"squiggly",
         "/Subtype /Squiggly /Rect [0 0 300 300] /C [0 1 0] /QuadPoints [10 30 25 30 "
         "10 20 25 20]",
         1,
         DP_PAINT_STROKE,
         {0, 0, 0, 0}},
        {"grey colour",
         "/Subtype /Caret /Rect [50 50 60 70] /C [0.5]",
         1,
         DP_PAINT_STROKE,
         {0, 0, 0, 0}},
        {"underline without colour",
         "/Subtype /Underline /Rect [0 0 300 300] /QuadPoints [10 30 "
         "90 30 10 20 90 20]",
         0,
         0,
         {0, 0, 0, 0}},
        {"no colour components", "/Subtype /Caret /Rect [50 50 60 70] /C []", 0, 0, {0, 0, 0, 0}},
        {"seven numbers",
         "/Subtype /Highlight /Rect [0 0 300 300] /C [1 1 0] /QuadPoints [10 30 "
         "90 30 10 20 90]",
         0,
         0,
         {0, 0, 0, 0}},
        {"no quadrilaterals",
         "/Subtype /StrikeOut /Rect [0 0 300 300] /C [1 0 0]",
         0,
         0,
         {0, 0, 0, 0}},
        {"empty square", "/Subtype /Square /Rect [10 10 10 10] /C [1 0 0]", 0, 0, {0, 0, 0, 0}},
        {"ink has no generator", "/Subtype /Ink /Rect [0 0 10 10] /C [1 0 0]", 0, 0, {0, 0, 0, 0}},
        {"text without name", "/Subtype /Text /Rect [0 0 10 10] /C [1 0 0]", 0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Open(annotPage({"<< " + c.annot + " >>"}).classic())) << c.what;
        DPPage* page = Page();
        // Cleared after the page is loaded and before the records are read, so the check below
        // sees only errors raised while the shapes are made, including for the cases that draw
        // nothing.
        kvnErrorClear();  // each case starts clean
        std::vector<DPAnnot*> records = Records(page);
        EXPECT_EQ(kvnErrorCode(), 0) << c.what << ": " << kvnErrorText();
        ASSERT_EQ(records.size(), c.objects ? 1u : 0u) << c.what;
        // Without a record there is nothing at records[0], so this has to come before it is read.
        if (!c.objects) continue;
        DPAnnot* r = records[0];
        EXPECT_EQ(CountObjects(r->normal.list), c.objects) << c.what;
        for (DPVisObj* o = r->normal.list; o; o = o->next) {
            DPPathObj* p = dpVisObjAsPath(o);
            ASSERT_TRUE(p) << c.what;
            EXPECT_EQ(p->paintOp, c.paintOp) << c.what;
            // A path has both colours whichever it paints, so the paint operator decides which one
            // is compared. The caret with the single number 0.5 must come out as RGB too.
            const DPColour& colour = c.paintOp == DP_PAINT_STROKE ? p->stroke : p->fill;
            EXPECT_EQ(colour.space, DP_CS_DEVICE_RGB) << c.what;
        }
        // The right edge serves as the flag for a box to check. For the highlight, the
        // quadrilaterals 10..90 by 20..30 and 10..190 by 40..60 join to 10, 20, 190, 60.
        if (c.box[2] != 0)
            ExpectBox(r->normal.bbox, c.box[0], c.box[1], c.box[2], c.box[3], c.what);
    }
}

// Text and Stamp annotations without an appearance draw the icon and stamp
// files beside the program: the Key icon takes its size at the rectangle's
// corner and the annotation's red instead of the icon's yellow; a Text
// without Name draws nothing; every stamp gets a record, an unknown name the
// fallback stamp.
TEST_F(AnnotAppearTest, IconsAndStampsWithoutAppearance) {
    // Must be set before the records are read, since that is when the drawings are looked up:
    // icons in `icons` below this directory, stamps in `stamps-EN` beside it.
    dpSetBuiltInFontsDir(ZV_SOURCE_DIR "/resources/fonts");
    ASSERT_TRUE(
        Open(annotPage({"<< /Subtype /Text /Name /Key /C [1 0 0] /Rect [100 100 300 300] >>",
                        "<< /Subtype /Text /C [1 0 0] /Rect [10 10 30 30] >>",
                        "<< /Subtype /Stamp /Name /SBApproved /Rect [300 500 400 550] >>",
                        "<< /Subtype /Stamp /Name /SBApproved /Rect [300 600 400 650] >>",
                        "<< /Subtype /Stamp /Name /Custom /Rect [300 700 400 750] >>"})
                 .classic()));
    std::vector<DPAnnot*> r = Records(Page());
    // Five annotations give four records: the Text without Name drops out, so r[0] is the Key icon
    // and r[1] to r[3] are the stamps.
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0]->kind, DP_ANNOT_TEXT);
    // The icon is 25 x 13 and keeps that size although the rectangle is 200 x 200: 100 + 25 and
    // 100 + 13. The box of such a drawing is in page coordinates, while that of a mapped
    // appearance stream starts at the origin.
    ExpectBox(r[0]->normal.bbox, 100, 100, 125, 113, "key icon");
    std::vector<DPVisObj*> paths;
    CollectPaths(r[0]->normal.list, &paths);
    ASSERT_FALSE(paths.empty());
    // Set by the first red found. Without it, an icon that had simply lost its yellow parts would
    // pass.
    bool red = false;
    for (DPVisObj* o : paths) {
        DPPathObj* p = dpVisObjAsPath(o);
        // Fill and stroke are both examined, whether or not the path paints them, so yellow left
        // in an unused colour fails as well.
        for (const DPColour* c : {&p->fill, &p->stroke}) {
            // The component tests below read three numbers as red, green and blue, which only
            // makes sense in this colour space.
            if (c->space != DP_CS_DEVICE_RGB) continue;
            EXPECT_FALSE(c->comps[0] > 0.99f && c->comps[1] > 0.99f && c->comps[2] < 0.01f)
                << "yellow left in the icon";
            red |= c->comps[0] > 0.99f && c->comps[1] < 0.01f && c->comps[2] < 0.01f;
        }
    }
    EXPECT_TRUE(red);
    for (size_t i = 1; i < r.size(); i++) {
        EXPECT_EQ(r[i]->kind, DP_ANNOT_STAMP) << i;
        EXPECT_NE(r[i]->normal.list, nullptr) << i;
    }
}

// The shapes themselves: where the points of each lie, relative to the
// rectangle's lower-left corner, and the line widths.
TEST_F(AnnotAppearTest, GeneratedGeometry) {
    // The records are read by index below, so the order of these annotations matters. The last one
    // is a highlight that also has an appearance, and its rectangle starts at (5, 5) to show which
    // values are relative to it.
    ASSERT_TRUE(
        Open(annotPage({"<< /Subtype /Square /Rect [100 100 140 150] /C [1 0 0] /BS << /W 2 >> >>",
                        "<< /Subtype /Caret /Rect [50 50 60 70] /C [0 0 1] >>",
                        "<< /Subtype /Underline /Rect [0 0 100 100] /C [0.5] /QuadPoints [10 30 "
                        "90 30 10 20 90 20] >>",
                        "<< /Subtype /StrikeOut /Rect [0 0 100 100] /C [0 0 0] /QuadPoints [10 "
                        "30 90 30 10 20 90 20] >>",
                        "<< /Subtype /Squiggly /Rect [0 0 300 300] /C [0 1 0] /QuadPoints [10 30 "
                        "25 30 10 20 25 20 0 80 41 80 0 70 41 70] >>",
                        "<< /Subtype /Highlight /Rect [5 5 300 300] /C [1 1 0] /QuadPoints [10 "
                        "30 90 30 10 20 90 20] /AP << /N 40 0 R >> >>"},
                       {annotForm("/BBox [0 0 10 10]", "0 0 10 10 re f")})
                 .classic()));
    std::vector<DPAnnot*> r = Records(Page());
    ASSERT_EQ(r.size(), 6u);

    DPPathObj* square = dpVisObjAsPath(r[0]->normal.list);
    ASSERT_TRUE(square);
    // The width comes from W in the border style dictionary.
    EXPECT_FLOAT_EQ(square->lineWidth, 2);
    EXPECT_FLOAT_EQ(square->stroke.comps[0], 1);
    std::vector<DPPoint> pts = Points(r[0]->normal.list);
    ASSERT_GE(pts.size(), 4u);
    // The minima start far above any coordinate used here, so that the first point replaces them.
    float maxX = 0, maxY = 0, minX = 1e9f, minY = 1e9f;
    for (const DPPoint& p : pts) {
        maxX = std::max(maxX, p.x), maxY = std::max(maxY, p.y);
        minX = std::min(minX, p.x), minY = std::min(minY, p.y);
    }
    // The rectangle runs from 100 to 140 and from 100 to 150, so relative to its corner the
    // outline spans 0..40 by 0..50. The path lies on the edge itself: it is not drawn inwards to
    // make room for the line width of 2.
    EXPECT_NEAR(minX, 0, 1e-3);
    EXPECT_NEAR(minY, 0, 1e-3);
    EXPECT_NEAR(maxX, 40, 1e-3);
    EXPECT_NEAR(maxY, 50, 1e-3);

    // Caret: (left, bottom), (middle, top), (right, bottom), open.
    pts = Points(r[1]->normal.list);
    // The rectangle is 10 wide and 20 high, which puts the tip at (5, 20) and the last point at
    // (10, 0).
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_NEAR(pts[1].x, 5, 1e-3);
    EXPECT_NEAR(pts[1].y, 20, 1e-3);
    EXPECT_NEAR(pts[2].x, 10, 1e-3);
    EXPECT_NEAR(pts[2].y, 0, 1e-3);

    // Underline: the third point to the fourth, width 1, grey as RGB.
    DPPathObj* under = dpVisObjAsPath(r[2]->normal.list);
    ASSERT_TRUE(under);
    EXPECT_FLOAT_EQ(under->lineWidth, 1);
    // The second component is checked because a grey value copied only into the first one would
    // leave it at something other than 0.5.
    EXPECT_FLOAT_EQ(under->stroke.comps[1], 0.5f);
    // The line lies at y = 20 and is 1 wide; the tolerance of 0.6 accepts a box with or without
    // the half width of 0.5 on either side.
    EXPECT_NEAR(r[2]->normal.bbox.bottom, 20, 0.6);
    EXPECT_NEAR(r[2]->normal.bbox.top, 20, 0.6);

    // Strike-out: through the middle of the quadrilateral.
    EXPECT_NEAR(r[3]->normal.bbox.bottom, 25, 0.6);
    // The middle is (20 + 30) / 2 = 25, again give or take half the line width.
    EXPECT_NEAR(r[3]->normal.bbox.top, 25, 0.6);
    EXPECT_NEAR(r[3]->normal.bbox.left, 10, 0.6);
    EXPECT_NEAR(r[3]->normal.bbox.right, 90, 0.6);

    // Squiggly: 15 wide makes 10 points 1.5 apart; 41 wide 20 points 2.05
    // apart, odd points a quarter of the height up.
    DPVisObj* first = r[4]->normal.list;
    // One path per quadrilateral, in the order of QuadPoints, which is why `first->next` below is
    // the 41 wide one.
    ASSERT_EQ(CountObjects(first), 2);
    pts = Points(first);
    ASSERT_EQ(pts.size(), 10u);
    // 15 / 10 = 1.5 between neighbouring points.
    EXPECT_NEAR(pts[1].x - pts[0].x, 1.5, 1e-3);
    EXPECT_NEAR(pts[0].x, 10, 1e-3);
    EXPECT_NEAR(pts[0].y, 20, 1e-3);
    // The quadrilateral is 10 high, so odd points lie at 20 + 10 / 4 = 22.5.
    EXPECT_NEAR(pts[1].y, 22.5, 1e-3);
    pts = Points(first->next);
    ASSERT_EQ(pts.size(), 20u);
    EXPECT_NEAR(pts[1].x - pts[0].x, 2.05, 1e-3);
    // The step is 41 / 20 = 2.05 and the points begin at x = 0, so the last one lies at 38.95, one
    // step short of the right edge.
    EXPECT_NEAR(pts[19].x, 19 * 2.05, 1e-3);

    // A highlight is drawn from its quadrilaterals even with an appearance.
    DPPathObj* high = dpVisObjAsPath(r[5]->normal.list);
    ASSERT_TRUE(high);
    EXPECT_EQ(high->paintOp, DP_PAINT_EOFILL);
    // The box is in page coordinates, whereas the points checked next are relative to the
    // rectangle's corner (5, 5).
    ExpectBox(r[5]->normal.bbox, 10, 20, 90, 30, "highlight");
    pts = Points(r[5]->normal.list);
    ASSERT_GE(pts.size(), 4u);
    // The path starts at the quadrilateral's lower-left corner (10, 20), which becomes (5, 15).
    EXPECT_NEAR(pts[0].x, 5, 1e-3);  // 10 - the rectangle's left
    EXPECT_NEAR(pts[0].y, 15, 1e-3);
}

// Strokes of strike-out, underline and squiggly appearances: closed paths
// (inside forms too) become even-odd fills in their stroke colour; open
// strokes, and every stroke of other kinds, stay strokes.
TEST_F(AnnotAppearTest, MarkupStrokesBecomeFills) {
    // Four strokes in turn: an open red line, a blue rectangle, a green triangle closed by `h`,
    // and the form X with a magenta rectangle. The colours differ so that a fill taken from the
    // wrong stroke shows.
    const std::string content =
        "1 0 0 RG 0 0 m 10 0 l S 0 0 1 RG 0 2 10 5 re S 0 1 0 RG 0 5 m 10 5 l 10 8 l h S /X Do";
    const std::string inner = annotForm("/BBox [0 0 10 10]", "1 0 1 RG 1 1 3 3 re S");
    struct Case {
        const char* subtype;
        bool fills;
    } cases[] = {{"StrikeOut", true}, {"Underline", true}, {"Squiggly", true}, {"Square", false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(
            Open(annotPage({std::string("<< /Subtype /") + c.subtype +
                            " /Rect [0 0 10 10] /AP << /N 40 0 R >> >>"},
                           {annotForm("/BBox [0 0 10 10] /Resources << /XObject << /X 41 0 R "
                                      ">> >>",
                                      content),
                            inner})
                     .classic()))
            << c.subtype;
        std::vector<DPAnnot*> r = Records(Page());
        ASSERT_EQ(r.size(), 1u) << c.subtype;
        std::vector<DPVisObj*> paths;
        CollectPaths(r[0]->normal.list, &paths);
        // Three paths from the content and one from the inner form. The form's clip paths must
        // stay out of this count, or the positions used below would shift.
        ASSERT_EQ(paths.size(), 4u) << c.subtype;
        const uint16_t closed = c.fills ? DP_PAINT_EOFILL : DP_PAINT_STROKE;
        EXPECT_EQ(dpVisObjAsPath(paths[0])->paintOp, DP_PAINT_STROKE) << c.subtype << " open";
        for (int i = 1; i < 4; i++) {
            DPPathObj* p = dpVisObjAsPath(paths[size_t(i)]);
            EXPECT_EQ(p->paintOp, closed) << c.subtype << " " << i;
            if (c.fills) {
                // The stroke colour is still there after the change, so it can be compared with
                // the fill made from it.
                EXPECT_EQ(dpColourCompare(&p->fill, &p->stroke), 0) << c.subtype << i;
            }
        }
        // paths[1] is the blue rectangle: turned into a fill, its blue component is 1. For the
        // Square the fill is still the initial black, so the same component is 0.
        EXPECT_FLOAT_EQ(dpVisObjAsPath(paths[1])->fill.comps[2], c.fills ? 1.0f : 0.0f);
    }
}

// The appearance queries.
TEST_F(AnnotAppearTest, AppearanceQueries) {
    // `annot` is added to a Highlight and to a Square, and `differs` is the answer expected for
    // the Highlight. The cases show that without a Matrix the BBox does not matter, that with an
    // identity Matrix a BBox must match the rectangle within a small tolerance (20.0001 passes for
    // 20), and that a moving Matrix differs even when the BBox matches.
    struct Case {
        const char* what;
        std::string annot;
        std::string form;  // object 40, when any
        int differs;
    } cases[] = {
        {"no AP", "/Rect [10 10 20 20] /C [1 1 0] /QuadPoints [10 20 20 20 10 10 20 10]", "", 1},
        {"no Matrix", "/Rect [10 10 20 20] /AP << /N 40 0 R >>", "/BBox [0 0 1 1]", 0},
        {"identity, no BBox", "/Rect [10 10 20 20] /AP << /N 40 0 R >>", "/Matrix [1 0 0 1 0 0]",
         0},
        {"BBox the rectangle", "/Rect [10 10 20 20] /AP << /N 40 0 R >>",
         "/Matrix [1 0 0 1 0 0] /BBox [10 10 20 20.0001]", 0},
        {"BBox elsewhere", "/Rect [10 10 20 20] /AP << /N 40 0 R >>",
         "/Matrix [1 0 0 1 0 0] /BBox [0 0 10 10]", 1},
        {"moving Matrix", "/Rect [10 10 20 20] /AP << /N 40 0 R >>",
         "/Matrix [1 0 0 1 -10 -10] /BBox [10 10 20 20]", 1},
        {"N not a stream",
         "/Rect [10 10 20 20] /C [1 1 0] /QuadPoints [10 20 20 20 10 10 20 10] "
         "/AP << /N << /On 40 0 R >> >>",
         "/BBox [0 0 1 1]", 1},
    };
    for (const Case& c : cases) {
        // Stays empty for the case without an appearance, so that object 40 is not written at all.
        std::vector<std::string> more;
        if (!c.form.empty()) more.push_back(annotForm(c.form, "0 0 1 1 re f"));
        // In some cases C and QuadPoints appear twice in the Highlight. The values are the same
        // both times, so it makes no difference which entry is used.
        ASSERT_TRUE(Open(annotPage({"<< /Subtype /Highlight /C [1 1 0] /QuadPoints [10 20 20 20 "
                                    "10 10 20 10] " +
                                        c.annot + " >>",
                                    "<< /Subtype /Square " + c.annot + " >>"},
                                   more)
                             .classic()))
            << c.what;
        DPPage* page = Page();
        std::vector<DPAnnot*> r = Records(page);
        // Only the Highlight is sure to have a record, so the Square is looked at below just when
        // a second record exists.
        ASSERT_GE(r.size(), 1u) << c.what;
        kvnErrorClear();
        EXPECT_EQ(annotAppearanceDiffersFromRect(page, r[0]), c.differs) << c.what;
        EXPECT_EQ(dpAnnotUsesOwnAppearance(page, r[0]), c.differs) << c.what;
        EXPECT_EQ(kvnErrorCode(), 0) << c.what;
        if (r.size() > 1) {
            // For a Square the answer is 1 whatever Matrix and BBox say; they matter only for the
            // Highlight.
            EXPECT_EQ(dpAnnotUsesOwnAppearance(page, r[1]), 1) << c.what;
        }
        // An appearance is expected only when N is a stream; a state dictionary without AS gives
        // null. The std::string makes this compare the text, where two bare literals would compare
        // addresses.
        EXPECT_EQ(dpAnnotGetNormalAppearance(page, r[0]) != nullptr,
                  c.form.size() && c.what != std::string("N not a stream"))
            << c.what;
    }
    // Null arguments give the same answer as an appearance that differs.
    EXPECT_EQ(annotAppearanceDiffersFromRect(nullptr, nullptr), 1);

    struct Order {
        uint16_t a, b;
        int result;
    } orders[] = {{1, 2, -1}, {2, 1, 1}, {3, 3, 1}, {0, 65535, -1}};
    // The pair 0 and 65535 shows that the values are compared as unsigned: read as signed 16-bit
    // numbers, 65535 would be -1 and the order would turn round.
    for (const Order& o : orders) EXPECT_EQ(ushortCompare(&o.a, &o.b), o.result) << o.a << o.b;
}

// A FreeText whose list covers the page's box is not moved onto its
// rectangle; one that covers less, and every other kind, is.
TEST_F(AnnotAppearTest, FreeTextOnAPageBox) {
    ASSERT_TRUE(Open(annotPage({"<< /Subtype /FreeText /Rect [0 0 600 800] /AP << /N 40 0 R >> >>",
                                "<< /Subtype /FreeText /Rect [0 0 600 800] /AP << /N 41 0 R >> >>",
                                "<< /Subtype /Square /Rect [0 0 600 800] /AP << /N 40 0 R >> >>",
                                "<< /Subtype /FreeText /Rect [0 0 600 800] >>"},
                               {annotForm("/BBox [0 0 600 800]", "0 0 600 800 re f"),
                                annotForm("/BBox [0 0 600 800]", "10 10 100 100 re f")})
                         .classic()));
    DPPage* page = Page();
    std::vector<DPAnnot*> r = Records(page);
    // The FreeText without an appearance keeps its record, with a null list, unlike the Text
    // without Name or the Ink, which get none.
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(dpAnnotBBoxIsNotPage(page, r[0]), 0);
    // This form's BBox covers the page too, but it paints only 10..110 by 10..110. What counts is
    // the extent of the drawn list, not the BBox.
    EXPECT_EQ(dpAnnotBBoxIsNotPage(page, r[1]), 1);
    EXPECT_EQ(dpAnnotBBoxIsNotPage(page, r[2]), 1);
    EXPECT_EQ(dpAnnotBBoxIsNotPage(page, r[3]), 1);  // no list: an empty box
    EXPECT_EQ(r[3]->normal.list, nullptr);
}

// The first font of the normal appearance's resources, through the
// enumeration callback that stops at the first entry.
TEST_F(AnnotAppearTest, AppearanceFont) {
    ASSERT_TRUE(
        Open(annotPage({"<< /Subtype /FreeText /Rect [0 0 100 20] /AP << /N 40 0 R >> >>",
                        "<< /Subtype /FreeText /Rect [0 0 100 20] >>"},
                       {annotForm("/BBox [0 0 100 20] /Resources << /Font << /F1 41 0 R >> >>",
                                  "BT /F1 12 Tf 2 5 Td (Hi) Tj ET"),
                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"})
                 .classic()));
    DPPage* page = Page();
    std::vector<DPAnnot*> r = Records(page);
    ASSERT_EQ(r.size(), 2u);
    // The font is object 41, reached through the resources of the appearance form and not through
    // the annotation's own dictionary.
    EXPECT_NE(dpAnnotLoadAppearanceFonts(page, r[0]), nullptr) << kvnErrorText();
    EXPECT_EQ(dpAnnotLoadAppearanceFonts(page, r[1]), nullptr);
    DPObj* first = nullptr;
    DPObj value{};
    // A return of 1 ends the enumeration. The callback hands back the address of the entry it was
    // given, so the result is valid only as long as that entry is.
    EXPECT_EQ(firstEntryCB("F1", &value, &first), 1);
    EXPECT_EQ(first, &value);
}

// Input that must neither crash nor take long: an appearance that draws
// itself, a box without extent, a matrix of zeros, quadrilateral arrays of
// 7 and of 80,000 numbers.
TEST_F(AnnotAppearTest, BadInput) {
    std::string many;
    // 10,000 quadrilaterals of eight numbers make the 80,000.
    for (int i = 0; i < 10000; i++) many += "10 30 90 30 10 20 90 20 ";
    // The first form draws itself twice, so without a stop the work would double with each level.
    // The box without extent would mean a division by zero if it were scaled, and the squiggly's
    // sides of 1e30 would ask for an enormous number of points if their count followed the width
    // without a limit.
    ASSERT_TRUE(Open(
        annotPage(
            {"<< /Subtype /Square /Rect [0 0 10 10] /AP << /N 40 0 R >> >>",
             "<< /Subtype /Square /Rect [0 0 10 10] /AP << /N 41 0 R >> >>",
             "<< /Subtype /Square /Rect [0 0 10 10] /AP << /N 42 0 R >> >>",
             "<< /Subtype /Highlight /Rect [0 0 10 10] /C [1 1 0] /QuadPoints [1 2 3 4 5 6 "
             "7] >>",
             "<< /Subtype /Underline /Rect [0 0 10 10] /C [1 0 0] /QuadPoints [" + many + "] >>",
             "<< /Subtype /Squiggly /Rect [0 0 10 10] /C [1 0 0] /QuadPoints [0 0 1e30 0 0 "
             "-1e30 1e30 -1e30] >>"},
            {annotForm("/BBox [0 0 10 10] /Resources << /XObject << /Me 40 0 R >> >>",
                       "0 0 5 5 re f /Me Do /Me Do"),
             annotForm("/BBox [0 0 0 0]", "0 0 5 5 re f"),
             annotForm("/BBox [0 0 10 10] /Matrix [0 0 0 0 0 0]", "0 0 5 5 re f")})
            .classic()));
    // Started after the document is open, so the limit covers loading the page and reading its
    // records.
    auto start = std::chrono::steady_clock::now();
    DPPage* page = Page();
    std::vector<DPAnnot*> r = Records(page);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0);
    // Errors raised by this input are allowed and are dropped unchecked; the test is about the
    // time taken and the records that result.
    kvnErrorClear();
    int underlines = 0;
    for (DPAnnot* a : r) {
        EXPECT_NE(a->kind, DP_ANNOT_HIGHLIGHT);  // seven numbers: no list, no record
        // One object per quadrilateral is expected. The count stays 0 if the underline has no
        // record, so the check after the loop fails in that case too.
        if (a->kind == DP_ANNOT_UNDERLINE) underlines = CountObjects(a->normal.list);
    }
    EXPECT_EQ(underlines, 10000);
}

// Reading the records leaves the document as it was: a save after it
// writes what a save without it writes.
TEST_F(AnnotAppearTest, ReadingRecordsLeavesTheDocument) {
    // Covers the three ways to a record: a generated square, a generated highlight, and an
    // appearance stream with its own resources.
    std::string bytes =
        annotPage({"<< /Subtype /Square /Rect [10 10 50 50] /C [1 0 0] /BS << /W 2 >> >>",
                   "<< /Subtype /Highlight /Rect [0 0 100 100] /C [1 1 0] /QuadPoints [10 30 90 "
                   "30 10 20 90 20] >>",
                   "<< /Subtype /Square /Rect [100 100 120 130] /AP << /N 40 0 R >> >>"},
                  {annotForm("/BBox [0 0 10 10] /Resources << /ExtGState << /G << /CA 0.5 >> >> >>",
                             "/G gs 0 0 10 10 re f")})
            .classic();
    DPDOC* read = Open(bytes, "read.pdf");
    ASSERT_TRUE(read);
    DPPage* page = Page();
    // This has to happen before the save below: reading the records is the step whose effect is
    // tested, and without it two untouched documents would be compared.
    ASSERT_EQ(Records(page).size(), 3u);
    EXPECT_FALSE(dpDocIsModified(read));
    ASSERT_EQ(dpDocSerialise(at("read-saved.pdf").c_str(), read, 0, 0, 0, 0, nullptr, 0), 0)
        << kvnErrorText();
    // The same bytes opened afresh as a second document, whose page and records are not read
    // before it is saved.
    DPDOC* plain = Open(bytes, "plain.pdf");
    ASSERT_TRUE(plain);
    ASSERT_EQ(dpDocSerialise(at("plain-saved.pdf").c_str(), plain, 0, 0, 0, 0, nullptr, 0), 0)
        << kvnErrorText();
    // The file identifier and the date differ from save to save, so they are taken out of both
    // files before the comparison.
    EXPECT_EQ(SavedWithoutIdAndDate(readTextFile(at("read-saved.pdf"))),
              SavedWithoutIdAndDate(readTextFile(at("plain-saved.pdf"))));
}

}  // namespace
