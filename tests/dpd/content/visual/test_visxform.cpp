// Transforms of visual objects by kind: text, paths (codes, dashes, rectangle
// nodes, quadratic nodes), images, groups with locked children, Form groups,
// runs, hooks, line ends and the patterns that follow their objects.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dpd/content/colour/dppattern.h"
#include "dpd/content/visual/dpform.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/content/vistest.h"

namespace {

// Builds small visual objects in a page's arena, runs them through dpVisObjTransform or its list,
// form, hook and line-end relatives, and compares the geometry that results with numbers worked
// out by hand. The helpers carry the path cases: PathOf turns a node list into a linked segment
// chain, Coords flattens that chain back to plain numbers, and ExpectCoords compares those with a
// tolerance. Rectangles are written top, left, bottom, right, and matrices a, b, c, d, e, f.
// Process-wide settings and hooks changed along the way are put back by the test that changed
// them.
class VisXformTest : public VisTest {
protected:
    // A path of the nodes (op, coordinates) in the page's arena.
    DPVisObj* PathOf(uint16_t paint, std::vector<std::pair<uint32_t, std::vector<float>>> nodes) {
        DPVisObj* o = Path(paint, {0, 0, 0, 0});
        // The link points at the slot for the next node, first segs and then each node's own next,
        // so nodes land in the order given and the head needs no special case.
        DPPathSeg** link = &dpVisObjAsPath(o)->segs;
        for (auto& [op, c] : nodes) {
            *link = dpPathSegCreate(page->objectArena, op, c.data(), uint32_t(c.size()));
            link = &(*link)->next;
        }
        // The path was made with an all-zero box, so its quad and box have to be measured from the
        // nodes before a transform or a comparison can use them.
        dpPathComputeQuad(nullptr, o);
        return o;
    }
    // Gives the numbers in node order with no operators between them. A close node adds nothing,
    // so a move, a line and a close come out as four numbers.
    static std::vector<float> Coords(DPVisObj* path) {
        std::vector<float> out;
        for (DPPathSeg* s = dpVisObjAsPath(path)->segs; s; s = s->next)
            for (uint32_t i = 0; i < dpPathSegCount(s); i++) out.push_back(s->coords[i]);
        return out;
    }
    static DPMatrix Move(float x, float y) { return {1, 0, 0, 1, x, y}; }
    // The coordinates within 1e-3 (a line's quad is taken in its own angle).
    static void ExpectCoords(DPVisObj* path, const std::vector<float>& want) {
        std::vector<float> got = Coords(path);
        // A wrong count ends only this helper, before the loop could index past the shorter list;
        // the calling test carries on.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], 1e-3) << i;
    }
};

// Horizontal scaling follows the ratio of the x scale to the y scale, and the size follows the y
// scale. For (2,0,0,1), Tz becomes 100 * 2 / 1 = 200 and the size 12 * 1 = 12. For (2,0,0,2) the
// ratio is 1, so Tz stays 100 and the size becomes 24.
TEST_F(VisXformTest, TextScalesTzAndSizeBySxOverSy) {
    struct Case {
        const char* what;
        DPMatrix m;
        float tz, size, x1;
    } cases[] = {
        {"(2,0,0,1) doubles Tz, keeps the size", {2, 0, 0, 1, 0, 0}, 200, 12, 40},
        {"(2,0,0,2) keeps Tz, doubles the size", {2, 0, 0, 2, 0, 0}, 100, 24, 40},
        {"a move keeps both", {1, 0, 0, 1, 5, 0}, 100, 12, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPVisObj* o = Append(Text(0, {20, 10, 10, 20}));
        DPTextObj* t = dpVisObjAsText(o);
        t->hScale = 100;
        t->textSize = 12;
        t->lineWidth = 1;
        t->chars = csalloc(2, page->objectArena);
        t->chars->count = 2;
        t->chars->chars[0] = {65, 0, {0, 0}, 10, 10, 20, 10, 0};
        t->chars->chars[1] = {66, 0, {0, 0}, 99, 98, 97, 96, 0};  // skipped
        ASSERT_EQ(dpVisObjTransform(page, o, &c.m, 1.0f), 0) << kvnErrorText();
        EXPECT_FLOAT_EQ(t->hScale, c.tz);
        EXPECT_FLOAT_EQ(t->textSize, c.size);
        // The test never sets this field, so the value expected here has to be written by the
        // transform together with textSize.
        EXPECT_FLOAT_EQ(t->vanduFontSize, c.size);
        EXPECT_FLOAT_EQ(t->chars->chars[0].x1, c.x1);
        // This must hold under every matrix in the table: had the entry been transformed, the
        // doubling cases would give 198 and the move 104.
        EXPECT_FLOAT_EQ(t->chars->chars[1].x0, 99);
        EXPECT_FLOAT_EQ(t->textMatrix.a, c.m.a);
        // The right edge starts at 20, so the three cases give 40, 40 and 25, the same as the end
        // of the first character.
        EXPECT_FLOAT_EQ(o->bbox.right, c.m.a * 20 + c.m.e);
    }
}

// Styles the text engine owns are not there yet: the text's own geometry
// moves all the same.
TEST_F(VisXformTest, TextWithGalleyStyleMovesItsGeometry) {
    DPVisObj* o = Append(Text(0, {20, 10, 10, 20}));
    dpVisObjAsText(o)->galleyId = 7;
    DPMatrix m = Move(30, 0);
    EXPECT_EQ(dpVisObjTransform(page, o, &m, 1.0f), 0);
    EXPECT_FLOAT_EQ(o->bbox.left, 40);
    EXPECT_FLOAT_EQ(dpVisObjAsText(o)->textMatrix.e, 40);
}

// A quarter turn about the page origin takes (x, y) to (-y, x). The image origin (10, 20) lands on
// (-20, 10), while the box 10..110 by 20..70 becomes -70..-20 by 10..110. The quad's first point
// must follow the image's own origin, not the lower left corner of the new box, which is (-70,
// 10).
TEST_F(VisXformTest, TurnedImageQuadStartsAtTheTransformedOrigin) {
    DPVisObj* o = Append(Image({70, 10, 20, 110}));
    auto* img = static_cast<DPImageObj*>(o);
    // Maps the unit square onto the box given above, 100 wide and 50 high from (10, 20), so matrix
    // and box agree before the turn.
    img->loadMatrix = {100, 0, 0, 50, 10, 20};
    DPMatrix turn;
    DPPoint centre{0, 0};
    dpMatrixRotateAbout(&turn, &centre, M_PI / 2);
    ASSERT_EQ(dpVisObjTransform(page, o, &turn, 1.0f), 0);
    DPPoint origin;
    DPPoint zero{0, 0};
    dpPointTransform(&origin, &img->loadMatrix, &zero);
    EXPECT_NEAR(o->quad.p0.x, origin.x, 1e-3);
    EXPECT_NEAR(o->quad.p0.y, origin.y, 1e-3);
    EXPECT_NEAR(origin.x, -20, 1e-3);
    EXPECT_NEAR(origin.y, 10, 1e-3);
    EXPECT_NEAR(o->bbox.left, -70, 1e-3);
    EXPECT_NEAR(o->bbox.top, 110, 1e-3);
}

TEST_F(VisXformTest, LockedChildStaysWhileSiblingsMove) {
    DPVisObj* a = PathOf(DP_PAINT_FILL, {{DP_SEG_MOVE, {0, 0}}, {DP_SEG_LINE, {10, 10}}});
    DPVisObj* b = PathOf(DP_PAINT_FILL, {{DP_SEG_MOVE, {50, 50}}, {DP_SEG_LINE, {60, 60}}});
    b->locked = 1;
    // The children are not on the page's list, so they are chained by hand in both directions
    // before the group takes the first of them.
    a->next = b;
    b->prev = a;
    DPVisObj* group = Append(dpGroupCreate(page, DP_GROUP_SELECT, a, nullptr));
    ASSERT_NE(group, nullptr);
    DPMatrix m = Move(100, 0);
    ASSERT_EQ(dpVisObjTransform(page, group, &m, 1.0f), 0);
    // Exactly: measuring a slanted line's quad leaves its points as they were.
    EXPECT_EQ(Coords(a), (std::vector<float>{100, 0, 110, 10}));
    ExpectCoords(b, {50, 50, 60, 60});
    // The group records the whole move even though one of its children stayed behind.
    EXPECT_FLOAT_EQ(static_cast<DPGroupObj*>(group)->matrix.e, 100);
    // A locked object itself never moves.
    ASSERT_EQ(dpVisObjTransform(page, b, &m, 1.0f), 0);
    ExpectCoords(b, {50, 50, 60, 60});
}

// Codes are checked before a point moves: a bad one leaves the path whole.
TEST_F(VisXformTest, PathCodes) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, std::vector<float>>> nodes;
        int rc;
        std::vector<float> after;
    } cases[] = {
        {"move, line, curve, close",
         {{DP_SEG_MOVE, {0, 0}},
          {DP_SEG_LINE, {1, 0}},
          {DP_SEG_CURVE, {1, 1, 2, 2, 3, 3}},
          {DP_SEG_CLOSE, {}}},
         0,
         {10, 20, 12, 20, 12, 22, 14, 24, 16, 26}},
        {"v and y take two points",
         {{DP_SEG_MOVE, {0, 0}}, {DP_SEG_CURVE_V, {1, 1, 2, 2}}, {DP_SEG_CURVE_Y, {3, 3, 4, 4}}},
         0,
         {10, 20, 12, 22, 14, 24, 16, 26, 18, 28}},
        {"quadratic nodes are relative: no translation",
         {{DP_SEG_MOVE, {0, 0}}, {DP_SEG_QUAD, {1, 1, 2, 0}}},
         0,
         {10, 20, 2, 2, 4, 0}},
        {"a bad code fails before anything moves",
         {{DP_SEG_MOVE, {0, 0}}, {DP_SEG_LINE, {1, 0}}, {5u, {1, 1}}},
         KVN_ERR_NO_SUCH_OBJECT,
         {0, 0, 1, 0, 1, 1}},
    };
    // Doubles and then moves by (10, 20), so (1, 0) becomes (12, 20) and (3, 3) becomes (16, 26).
    // The quadratic node gets only the doubling: (1, 1) becomes (2, 2) and (2, 0) becomes (4, 0).
    const DPMatrix m{2, 0, 0, 2, 10, 20};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPVisObj* p = Append(PathOf(DP_PAINT_STROKE, c.nodes));
        // Kept for the failing case, where the box must come through as unchanged as the points.
        // Its bad node comes last, so checking node by node while moving would already have
        // shifted the first two.
        DPRect before = p->bbox;
        EXPECT_EQ(dpVisObjTransform(page, p, &m, 2.0f), c.rc);
        ExpectCoords(p, c.after);
        if (c.rc) {
            EXPECT_STREQ(kvnErrorText(), "Invalid path op");
            EXPECT_TRUE(rectEqual(&before, &p->bbox));
            kvnErrorClear();  // the next case starts clean
        }
    }
}

// Line widths scale by the scale argument, and dashes with them; with the
// option off neither changes. A turned rectangle node becomes a polygon.
TEST_F(VisXformTest, LineWidthsDashesAndRectangleNodes) {
    for (int scaling : {1, 0}) {
        SCOPED_TRACE(scaling ? "widths scale" : "widths stay");
        // The option is set without naming a document or page, so the earlier value is saved here
        // and put back right after the transform, ahead of the value checks.
        int keep = dpGetScaleLineWidths();
        dpSetScaleLineWidths(scaling);
        DPVisObj* p =
            Append(PathOf(DP_PAINT_STROKE, {{DP_SEG_MOVE, {0, 0}}, {DP_SEG_LINE, {10, 0}}}));
        DPPathObj* path = dpVisObjAsPath(p);
        path->lineWidth = 2;
        path->dashPhase = 1;
        path->dash = dpArrayCreate(doc, 0);
        DPObj v;
        dpArrayAppend(path->dash, dpObjSetInt(3, &v));
        dpArrayAppend(path->dash, dpObjSetReal(&v, 1.5f));
        // Holds on to the original array, because the transform may give the path another one. Its
        // first entry must still read 3 afterwards, where scaling in place would have made it 9.
        DPArray* shared = path->dash;
        // Mirrors in x and triples. The scale argument is -3, yet widths come out positive: 2
        // becomes 6, the phase 1 becomes 3 and the dash 1.5 becomes 4.5.
        const DPMatrix m{-3, 0, 0, 3, 0, 0};
        ASSERT_EQ(dpVisObjTransform(page, p, &m, -3.0f), 0);
        dpSetScaleLineWidths(keep);
        EXPECT_FLOAT_EQ(path->lineWidth, scaling ? 6 : 2);
        EXPECT_FLOAT_EQ(path->dashPhase, scaling ? 3 : 1);
        EXPECT_FLOAT_EQ(dpObjGetReal(dpArrayGetObj(path->dash, 1)), scaling ? 4.5f : 1.5f);
        EXPECT_FLOAT_EQ(dpObjGetReal(dpArrayGetObj(shared, 0)), 3);  // the shared array stays
    }
    const float corners[4] = {0, 0, 10, 20};
    DPVisObj* r = Append(Path(DP_PAINT_FILL, {20, 0, 0, 10}));
    dpVisObjAsPath(r)->segs = dpPathSegCreate(page->objectArena, DP_SEG_RECT, corners, 4);
    DPMatrix turn;
    DPPoint centre{0, 0};
    dpMatrixRotateAbout(&turn, &centre, M_PI / 2);
    ASSERT_EQ(dpVisObjTransform(page, r, &turn, 1.0f), 0);
    std::vector<uint32_t> ops;
    for (DPPathSeg* s = dpVisObjAsPath(r)->segs; s; s = s->next) ops.push_back(dpPathSegOp(s));
    // The single rectangle node is replaced by five: a move, three lines and a close that supplies
    // the fourth side. The far corner (10, 20) goes to (-20, 10), which gives the box edges
    // checked below.
    EXPECT_EQ(ops, (std::vector<uint32_t>{DP_SEG_MOVE, DP_SEG_LINE, DP_SEG_LINE, DP_SEG_LINE,
                                          DP_SEG_CLOSE}));
    EXPECT_NEAR(r->bbox.left, -20, 1e-3);
    EXPECT_NEAR(r->bbox.right, 0, 1e-3);
    EXPECT_NEAR(r->bbox.top, 10, 1e-3);
}

// A run whose end is not among the siblings: the rest of the chain moves.
TEST_F(VisXformTest, RunsStopAtTheEndOrTheChain) {
    DPVisObj* a = Append(Image({10, 0, 0, 10}));
    DPVisObj* b = Append(Image({10, 20, 0, 30}));
    DPVisObj* c = Append(Image({10, 40, 0, 50}));
    // Each matrix maps the unit square onto its image's box, so the two agree before the run
    // moves.
    for (DPVisObj* o : {a, b, c})
        static_cast<DPImageObj*>(o)->loadMatrix = {10, 0, 0, 10, o->bbox.left, 0};
    DPMatrix m = Move(1, 0);
    // The end of a run is exclusive: c is passed as the end and keeps its left edge at 40.
    ASSERT_EQ(dpVisListTransform(page, a, c, &m, 1.0f), 0);
    EXPECT_FLOAT_EQ(a->bbox.left, 1);
    EXPECT_FLOAT_EQ(b->bbox.left, 21);
    EXPECT_FLOAT_EQ(c->bbox.left, 40);
    DPVisObj* stranger = Image({1, 1, 0, 2});
    // The end is never met, so the run goes on to the last sibling. It starts at b, which leaves a
    // at 1 while b reaches 22 and c 41.
    ASSERT_EQ(dpVisListTransform(page, b, stranger, &m, 1.0f), 0);
    EXPECT_FLOAT_EQ(a->bbox.left, 1);
    EXPECT_FLOAT_EQ(b->bbox.left, 22);
    EXPECT_FLOAT_EQ(c->bbox.left, 41);
}

// A Form group moves its form matrix with its children; the form stream
// itself is not marked for rewriting. A Signature group keeps the linear
// part of the matrix.
TEST_F(VisXformTest, FormAndSignatureGroups) {
    DPVisObj* child = Image({10, 0, 0, 10});
    static_cast<DPImageObj*>(child)->loadMatrix = {10, 0, 0, 10, 0, 0};
    // Created directly as a form start object, so the group kind and both matrices are filled in
    // by hand before the child is attached.
    DPVisObj* form = Append(dpVisObjCreate(page->objectArena, DP_VIS_FORM_START, nullptr));
    auto* f = static_cast<DPFormGroupObj*>(form);
    f->groupKind = DP_GROUP_FORM;
    dpMatrixIdentity(&f->matrix);
    f->formMatrix = {1, 0, 0, 1, 5, 5};
    dpGroupSetFirstChild(form, child);
    const DPMatrix m{2, 0, 0, 2, 3, 0};
    ASSERT_EQ(dpVisObjTransform(page, form, &m, 2.0f), 0);
    // The page transform is applied after the form's own matrix: 2 * 5 + 3 = 13. The child's right
    // edge moves the same way, 2 * 10 + 3 = 23.
    EXPECT_FLOAT_EQ(f->formMatrix.e, 13);
    EXPECT_FLOAT_EQ(f->formMatrix.a, 2);
    EXPECT_FLOAT_EQ(child->bbox.right, 23);
    EXPECT_EQ(f->changed, 0);
    DPVisObj* sig = Append(dpGroupCreate(page, DP_GROUP_SIGNATURE, nullptr, nullptr));
    ASSERT_EQ(dpVisObjTransform(page, sig, &m, 2.0f), 0);
    const DPMatrix& st = dpVisObjAsGroup(sig)->sigTransform;
    EXPECT_FLOAT_EQ(st.a, 2);
    // The translation of 3 in the matrix is dropped here, while the scale of 2 above is kept.
    EXPECT_FLOAT_EQ(st.e, 0);
}

// The form maker at box origin: the content written at the origin, the form
// matrix taking it back, the objects where they were.
TEST_F(VisXformTest, FormAtBoxOrigin) {
    DPVisObj* p = Append(PathOf(DP_PAINT_FILL, {{DP_SEG_MOVE, {100, 200}},
                                                {DP_SEG_LINE, {150, 200}},
                                                {DP_SEG_LINE, {150, 250}},
                                                {DP_SEG_CLOSE, {}}}));
    DPDict* resources = dpDictCreate(doc);
    // First and last are both p, and p is still taken into the form, so this run includes its last
    // object, unlike the one dpVisListTransform takes.
    DPVisObj* group = dpFormCreateFromVisObjects(doc, page, resources, p, p, nullptr, 1);
    ASSERT_NE(group, nullptr) << kvnErrorText();
    auto* f = static_cast<DPFormGroupObj*>(group);
    // The path's box runs from (100, 200) to (150, 250). Its lower left corner becomes the form
    // matrix's translation, and the BBox checked below is the same box moved to the origin, 50 by
    // 50.
    EXPECT_FLOAT_EQ(f->formMatrix.e, 100);
    EXPECT_FLOAT_EQ(f->formMatrix.f, 200);
    ExpectCoords(p, {100, 200, 150, 200, 150, 250});
    DPRect bbox{};
    ASSERT_EQ(dpRectFromArrayObj(&bbox, dpDictValue(dpStreamGetDict(f->form), "BBox")), 0);
    EXPECT_FLOAT_EQ(bbox.left, 0);
    EXPECT_FLOAT_EQ(bbox.bottom, 0);
    EXPECT_FLOAT_EQ(bbox.right, 50);
    EXPECT_FLOAT_EQ(bbox.top, 50);
}

int gHookCalls = 0;
// Moves nothing and answers 0 only for a scale of exactly 1, so the return code tells the test
// which scale was passed and whether a hook's error reaches the caller.
int countingHook(DPPage*, DPVisObj*, const DPMatrix*, float scale) {
    gHookCalls++;
    return scale == 1.0f ? 0 : 99;
}

TEST_F(VisXformTest, HooksReplaceTheBuiltInTransform) {
    DPVisObj* img = Append(Image({10, 0, 0, 10}));
    static_cast<DPImageObj*>(img)->loadMatrix = {10, 0, 0, 10, 0, 0};
    DPImageTransformHook before = dpSetImageTransformHook(countingHook);
    EXPECT_EQ(dpGetImageTransformHook(), countingHook);
    DPMatrix m = Move(5, 0);
    gHookCalls = 0;
    EXPECT_EQ(dpVisObjTransform(page, img, &m, 3.0f), 0);  // images get scale 1
    EXPECT_EQ(gHookCalls, 1);
    // The box did not move by 5, so the hook ran in place of the built-in transform and not in
    // addition to it.
    EXPECT_FLOAT_EQ(img->bbox.left, 0);
    // The setter returns the hook it replaces, which lets one call both restore the earlier hook
    // and confirm which one was installed.
    EXPECT_EQ(dpSetImageTransformHook(before), countingHook);
    DPVisObj* galley = Append(dpGroupCreate(page, DP_GROUP_TEXT, nullptr, nullptr));
    DPTextGroupTransformHook old = dpSetTextGroupTransformHook(countingHook);
    // Unlike images, text groups pass the caller's scale through: the hook sees 2 and its 99 comes
    // back unchanged.
    EXPECT_EQ(dpVisObjTransform(page, galley, &m, 2.0f), 99);
    EXPECT_EQ(dpSetTextGroupTransformHook(old), countingHook);
    // Without a hook the text engine transforms the galley: its quad moves.
    float x = galley->quad.p0.x;
    EXPECT_EQ(dpVisObjTransform(page, galley, &m, 1.0f), 0);
    EXPECT_FLOAT_EQ(galley->quad.p0.x, x + 5);
}

TEST_F(VisXformTest, LineEndsAndTextStyles) {
    DPVisObj* line =
        Append(PathOf(DP_PAINT_STROKE, {{DP_SEG_MOVE, {0, 0}}, {DP_SEG_LINE, {10, 0}}}));
    DPPoint a{5, 5}, b{50, 5};
    dpPathSetLineEnds(page, line, &a, &b);
    ExpectCoords(line, {5, 5, 50, 5});
    EXPECT_GE(line->bbox.right, 50);
    DPVisObj* three = Append(PathOf(
        DP_PAINT_STROKE, {{DP_SEG_MOVE, {0, 0}}, {DP_SEG_LINE, {1, 0}}, {DP_SEG_LINE, {2, 0}}}));
    // With three nodes the path is not a simple line, and the call leaves its points alone.
    dpPathSetLineEnds(page, three, &a, &b);
    ExpectCoords(three, {0, 0, 1, 0, 2, 0});
    DPVisObj* t1 = Append(Text(0, {10, 0, 0, 10}));
    DPVisObj* t2 = Append(Text(0, {10, 20, 0, 30}));
    DPVisObj* t3 = Append(Text(0, {10, 40, 0, 50}));
    for (DPVisObj* t : {t1, t2, t3}) {
        dpVisObjAsText(t)->galleyId = 3;
        dpVisObjAsText(t)->para = dpDictCreate(doc);
    }
    // Both ends are included: t2 loses its paragraph style as well, and t3, just past the end,
    // keeps its galley number.
    dpVisListClearTextStyles(t1, t2);
    EXPECT_EQ(dpVisObjAsText(t1)->galleyId, 0);
    EXPECT_EQ(dpVisObjAsText(t2)->para, nullptr);
    EXPECT_EQ(dpVisObjAsText(t3)->galleyId, 3);
}

// Patterns follow their objects in a copy the object owns: a shared pattern
// stays where its other users need it.
TEST_F(VisXformTest, PatternsFollowTheirObjectsInOwnCopies) {
    // Two fills share P1, which has a matrix; P2 is a tiling pattern without one, and P3 is a
    // shading pattern. Parsing keeps the painting order, so paths 0 and 1 use P1, path 2 uses P2
    // and path 3 uses P3.
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
        " /Resources << /Pattern << /P1 5 0 R /P2 6 0 R /P3 7 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("",
                                    "/Pattern cs /P1 scn 0 0 50 50 re f /P1 scn 60 0 50 50 re f"
                                    " /P2 scn 0 60 50 50 re f /P3 scn 60 60 50 50 re f");
    b.objects[5] = PdfBuild::stream(
        "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10"
        " /Matrix [1 0 0 1 10 10] /Resources << >>",
        "0 0 5 5 re f");
    b.objects[6] = PdfBuild::stream(
        "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10"
        " /Resources << >>",
        "0 0 5 5 re f");
    b.objects[7] =
        "<< /PatternType 2 /Matrix [2 0 0 2 0 0] /Shading << /ShadingType 2 /ColorSpace "
        "/DeviceGray /Coords [0 0 1 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] "
        "/N 1 >> >> >>";
    DPDOC* d = Open(b.classic(), "patterns.pdf");
    ASSERT_NE(d, nullptr);
    DPPage* p = dpDocGetPage(d, 0);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(dpPageParse(p), 0) << kvnErrorText();
    std::vector<DPVisObj*> paths;
    for (DPVisObj* o = p->listRoot.next; o; o = o->next) paths.push_back(o);
    ASSERT_EQ(paths.size(), 4u);
    // Reads the fill pattern's matrix as a plain list of six numbers, so that a single comparison
    // covers all of them.
    auto matrixOf = [](DPVisObj* o) {
        DPMatrix m{};
        EXPECT_EQ(dpPatternGetMatrix(dpVisObjAsPath(o)->fill.patternDict, &m), 0);
        return std::vector<float>{m.a, m.b, m.c, m.d, m.e, m.f};
    };
    DPDict* shared = dpVisObjAsPath(paths[0])->fill.patternDict;
    DPMatrix m = Move(5, 0);
    ASSERT_EQ(dpVisObjTransform(p, paths[0], &m, 1.0f), 0) << kvnErrorText();
    // Moving by 5 takes the pattern's x offset from 10 to 15. The second path still reads 10,
    // which shows that the shared dictionary was not written to.
    EXPECT_EQ(matrixOf(paths[0]), (std::vector<float>{1, 0, 0, 1, 15, 10}));
    EXPECT_EQ(matrixOf(paths[1]), (std::vector<float>{1, 0, 0, 1, 10, 10}));
    EXPECT_TRUE(dpPatternIsOwnCopy(&dpVisObjAsPath(paths[0])->fill));
    DPDict* copy = dpVisObjAsPath(paths[0])->fill.patternDict;
    EXPECT_NE(copy, shared);
    // The second transform changes the copy it has.
    ASSERT_EQ(dpVisObjTransform(p, paths[0], &m, 1.0f), 0);
    EXPECT_EQ(dpVisObjAsPath(paths[0])->fill.patternDict, copy);
    // The moves add up in the one copy, 10 + 5 + 5 = 20; starting again from the shared pattern
    // would give 15.
    EXPECT_EQ(matrixOf(paths[0]), (std::vector<float>{1, 0, 0, 1, 20, 10}));
    // Without a Matrix the identity is assumed; a shading pattern follows too.
    const DPMatrix twice{2, 0, 0, 2, 0, 0};
    ASSERT_EQ(dpVisObjTransform(p, paths[2], &twice, 2.0f), 0);
    EXPECT_EQ(matrixOf(paths[2]), (std::vector<float>{2, 0, 0, 2, 0, 0}));
    ASSERT_EQ(dpVisObjTransform(p, paths[3], &m, 1.0f), 0);
    // The move applies after the pattern's own scale of 2, so the offset is 5 and not 10.
    EXPECT_EQ(matrixOf(paths[3]), (std::vector<float>{2, 0, 0, 2, 5, 0}));
    // The copy is listed under the old name in resources of the colour's own.
    DPObj* listed =
        dpDictRawValue(dpDictValueDict(dpVisObjAsPath(paths[0])->fill.resources, "Pattern"), "P1");
    ASSERT_NE(listed, nullptr);
    ASSERT_EQ(listed->type, DP_REF);
    // P1 was object 5 in the file. The entry must now refer to a different object, so that looking
    // the name up finds the copy.
    EXPECT_NE(dpObjIdNumber(listed->u.id), 5u);
    // A Matrix that is no array of six numbers.
    DPDict* bad = dpDictCreate(d);
    DPObj v;
    dpDictPutValue(bad, "Matrix", dpObjSetInt(3, &v));
    DPMatrix out{};
    // A Matrix of the wrong type is an error, whereas a missing one counts as the identity, as the
    // second pattern showed.
    EXPECT_EQ(dpPatternGetMatrix(bad, &out), KVN_ERR_SYNTAX);
    // Comes last because the paths examined above were reached through this page.
    dpPageFree(p);
}

}  // namespace
