// Selection transforms and the undo stack: scaling with its factor and
// mirroring by a dragged edge, page scaling along a turned object's axes,
// refused singular matrices, mirror placement, band stretch, the rectangle
// search, and undoing moves, deletions, drawn shapes and inserted images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisxform.h"
#include "dpd/edit/dpimport.h"
#include "dpd/edit/dpselect.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/content/vistest.h"

namespace {

class SelectXformTest : public VisTest {
protected:
    DPSelect* sel = nullptr;
    void SetUp() override {
        VisTest::SetUp();
        sel = doc->selection;
        ASSERT_NE(sel, nullptr);
    }
    // An image whose matrix spans the rectangle (top, left, bottom, right).
    DPVisObj* Img(DPRect r) {
        DPVisObj* o = Append(Image(r));
        static_cast<DPImageObj*>(o)->loadMatrix = {r.right - r.left, 0,      0,
                                                   r.top - r.bottom, r.left, r.bottom};
        return o;
    }
    void Add(DPVisObj* o) { ASSERT_EQ(dpSelectAppend(sel, page, o), 0); }
    static DPQuad Q(float l, float b, float r, float t) { return {{l, b}, {l, t}, {r, t}, {r, b}}; }
    static std::string Box(const DPRect& r) {
        char text[96];
        snprintf(text, sizeof text, "[%g %g %g %g]", r.left, r.bottom, r.right, r.top);
        return text;
    }
};

// Factors, mirroring and degenerate quads of dpSelectScale.
TEST_F(SelectXformTest, ScaleFactorsAndMirroring) {
    struct Case {
        const char* what;
        DPPoint anchor;
        DPQuad from, to;
        std::string box;  // the image's box after
        float matrixA;    // its matrix's a after
    } cases[] = {
        {"100 wide to 50 wide: sx 0.5, sy 1, factor 1",
         {100, 100},
         Q(100, 100, 200, 200),
         Q(100, 100, 150, 200),
         "[100 100 150 200]",
         50},
        {"the right edge dragged past the left one mirrors",
         {100, 150},
         Q(100, 100, 200, 200),
         Q(50, 100, 100, 200),
         "[50 100 100 200]",
         -50},
        {"a quad of zero height scales only across",
         {100, 100},
         Q(100, 100, 200, 100),
         Q(100, 100, 300, 100),
         "[100 100 300 200]",
         200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dpSelectClear(sel);
        DPVisObj* img = Img({200, 100, 100, 200});
        Add(img);
        DPQuad from = c.from, to = c.to;
        ASSERT_EQ(dpSelectScale(sel, &c.anchor, &from, &to, 0, 0, 1, 1), 0) << kvnErrorText();
        DPRect box = img->bbox;
        rectNormalise(&box);
        EXPECT_EQ(Box(box), c.box);
        EXPECT_NEAR(static_cast<DPImageObj*>(img)->loadMatrix.a, c.matrixA, 1e-3);
        DPUndoRecord* r = dpSelectUndoPeek(sel);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->kind, DP_UNDO_SCALE);
        EXPECT_FLOAT_EQ(r->factor, 1);
        EXPECT_STREQ(r->label, "scale");
        dpVisListRemove(page, img);
        dpSelectUndoClear(sel);
    }
    // An anchor on no corner and no edge of the new quad.
    DPVisObj* img = Img({200, 100, 100, 200});
    dpSelectClear(sel);
    Add(img);
    DPQuad from = Q(100, 100, 200, 200), to = Q(100, 100, 150, 200);
    DPPoint inside{125, 150};
    EXPECT_EQ(dpSelectScale(sel, &inside, &from, &to, 0, 0, 1, 1), KVN_ERR_UNEXPECTED_FORMAT);
    EXPECT_STREQ(kvnErrorText(), "stretchfrom variable not valid");
}

// One object turned 30 degrees scales along its own axes.
TEST_F(SelectXformTest, ScalePageAlongATurnedObject) {
    DPVisObj* t = Append(Text(30, {120, 100, 100, 200}));
    Add(t);
    DPPoint origin{100, 100};
    ASSERT_EQ(dpSelectScalePage(sel, &origin, &origin, 0, 1, 2, 1), 0) << kvnErrorText();
    const DPMatrix& m = dpVisObjAsText(t)->textMatrix;
    EXPECT_NEAR(std::hypot(m.a, m.b), 2, 1e-4);
    EXPECT_NEAR(std::hypot(m.c, m.d), 1, 1e-4);
    EXPECT_NEAR(radToDeg(std::atan2(m.b, m.a)), 30, 1e-3);
    EXPECT_NEAR(m.e, 100, 1e-3);
    EXPECT_NEAR(dpVisObjAsText(t)->hScale, 0, 1e-6);  // 0 * 2: untouched zero
}

// A turn is recorded as "rotate" (kind 2) and undone exactly.
TEST_F(SelectXformTest, RotateAndUndo) {
    DPVisObj* img = Img({200, 100, 100, 200});
    Add(img);
    DPPoint centre{100, 100};
    ASSERT_EQ(dpSelectRotate(sel, &centre, 0, M_PI / 2), 0) << kvnErrorText();
    EXPECT_NEAR(img->bbox.left, 0, 1e-3);
    EXPECT_NEAR(img->bbox.top, 200, 1e-3);
    DPUndoRecord* r = dpSelectUndoPeek(sel);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, DP_UNDO_SCALE);
    EXPECT_STREQ(r->label, "rotate");
    DPUndoInfo* info = dpSelectUndo(sel);
    ASSERT_NE(info, nullptr) << kvnErrorText();
    dpUndoInfoFree(info);
    EXPECT_NEAR(img->bbox.left, 100, 1e-3);
    EXPECT_NEAR(static_cast<DPImageObj*>(img)->loadMatrix.a, 100, 1e-3);
    EXPECT_NEAR(static_cast<DPImageObj*>(img)->loadMatrix.b, 0, 1e-3);
}

// Matrices that cannot be undone are refused before anything moves.
TEST_F(SelectXformTest, SingularMatricesAreRefused) {
    DPVisObj* img = Img({200, 100, 100, 200});
    Add(img);
    DPPoint origin{0, 0};
    EXPECT_EQ(dpSelectScalePage(sel, &origin, &origin, 0, 1, 0, 0), KVN_ERR_RANGE);
    const DPMatrix nan{1, 0, 0, 1, std::nanf(""), 0};
    EXPECT_EQ(dpSelectTransform(sel, &nan, page, "move"), KVN_ERR_RANGE);
    EXPECT_FLOAT_EQ(img->bbox.left, 100);
    EXPECT_EQ(dpSelectUndoPeek(sel), nullptr);
}

// An unturned object 50 wide standing 10 from the left of a page 600 wide
// ends 10 from the right; a turned one keeps its turn.
TEST_F(SelectXformTest, MirrorPlacement) {
    DPVisObj* img = Img({100, 10, 50, 60});
    ASSERT_EQ(dpPageUnrotateVisObj(page, img), 0);
    EXPECT_NEAR(img->bbox.left, 540, 1e-3);
    EXPECT_NEAR(img->bbox.right, 590, 1e-3);
    DPVisObj* turned = Img({100, 10, 50, 60});
    DPMatrix turn;
    DPPoint corner{10, 50};
    dpMatrixRotateAbout(&turn, &corner, M_PI / 6);
    ASSERT_EQ(dpVisObjTransform(page, turned, &turn, 1), 0);
    ASSERT_EQ(dpPageUnrotateVisObj(page, turned), 0);
    EXPECT_NEAR(quadAngle(&turned->quad), 30, 1e-2);
    // The flip mirrors paths and places images without mirroring them.
    DPVisObj* img2 = Img({100, 10, 50, 60});
    dpVisListRemove(page, img);
    dpVisListRemove(page, turned);
    ASSERT_EQ(dpPageFlipHorizontal(page), 0) << kvnErrorText();
    EXPECT_NEAR(img2->bbox.left, 540, 1e-3);
    EXPECT_GT(static_cast<DPImageObj*>(img2)->loadMatrix.a, 0);
}

TEST_F(SelectXformTest, BandStretch) {
    DPVisObj* p = Append(Path(DP_PAINT_STROKE, {250, 0, 50, 10}));
    const float pts[3][2] = {{0, 50}, {5, 150}, {10, 250}};
    DPPathSeg** link = &dpVisObjAsPath(p)->segs;
    for (int i = 0; i < 3; i++) {
        *link = dpPathSegCreate(page->objectArena, i ? DP_SEG_LINE : DP_SEG_MOVE, pts[i], 2);
        link = &(*link)->next;
    }
    const DPRect band{200, 0, 100, 600};
    ASSERT_EQ(dpVisObjStretchBand(page, p, &band, nullptr, 20), 0);
    std::vector<float> ys;
    for (DPPathSeg* s = dpVisObjAsPath(p)->segs; s; s = s->next) ys.push_back(s->coords[1]);
    EXPECT_EQ(ys, (std::vector<float>{70, 160, 250}));
    // Images move as a whole, as their top and bottom would: one below the
    // band by the amount, one within it by the band's rule.
    DPVisObj* below = Img({80, 100, 40, 200});
    DPVisObj* within = Img({180, 100, 120, 200});
    for (DPVisObj* img : {below, within})
        ASSERT_EQ(dpVisObjStretchBand(page, img, &band, nullptr, 20), 0) << kvnErrorText();
    EXPECT_NEAR(below->bbox.bottom, 60, 1e-3);
    EXPECT_NEAR(below->bbox.top, 100, 1e-3);
    EXPECT_NEAR(within->bbox.bottom, 136, 1e-3);
    EXPECT_NEAR(within->bbox.top, 184, 1e-3);
    EXPECT_NEAR(within->bbox.left, 100, 1e-3);
}

TEST_F(SelectXformTest, FindInRect) {
    DPVisObj* a = Img({10, 0, 0, 10});
    DPVisObj* b = Img({30, 20, 20, 30});
    DPVisObj* c = Img({50, 40, 40, 50});
    const DPRect r{100, 5, 5, 100};
    auto any = [](DPVisObj*) { return 1; };
    EXPECT_EQ(dpPageFindVisObjInRect(page, nullptr, &r, 0, any), a);
    EXPECT_EQ(dpPageFindVisObjInRect(page, a, &r, 0, any), b);
    EXPECT_EQ(dpPageFindVisObjInRect(page, nullptr, &r, 2, any), c);
    EXPECT_EQ(dpPageFindVisObjInRect(page, nullptr, &r, 3, any), nullptr);
}

// A recorded move undone: the objects are back; the second rectangle holds
// the old place when the two places do not overlap, else it is united.
TEST_F(SelectXformTest, UndoMoveRectangles) {
    struct Case {
        const char* what;
        float dx;
        std::string changed, second;
    } cases[] = {
        {"far", 300, "[400 100 500 200]", "[100 100 200 200]"},
        {"near", 50, "[100 100 250 200]", "[0 0 0 0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dpSelectClear(sel);
        DPVisObj* img = Img({200, 100, 100, 200});
        Add(img);
        const DPRect from{0, 0, 0, 0}, to{0, c.dx, 0, c.dx};
        ASSERT_EQ(dpSelectMove(sel, &from, &to, 0), 0);
        EXPECT_FLOAT_EQ(img->bbox.left, 100 + c.dx);
        DPUndoInfo* info = dpSelectUndo(sel);
        ASSERT_NE(info, nullptr) << kvnErrorText();
        EXPECT_FLOAT_EQ(img->bbox.left, 100);
        EXPECT_EQ(Box(info->changed), c.changed);
        EXPECT_EQ(Box(info->second), c.second);
        EXPECT_EQ(info->pageNum, 0);
        dpUndoInfoFree(info);
        dpVisListRemove(page, img);
    }
}

// Three deletions take three undos, the object deleted last coming back
// first, each in its old place in the list.
TEST_F(SelectXformTest, UndoDeletionsLastFirst) {
    DPVisObj* a = Img({10, 0, 0, 10});
    DPVisObj* b = Img({10, 20, 0, 30});
    DPVisObj* c = Img({10, 40, 0, 50});
    DPVisObj* d = Img({10, 60, 0, 70});
    for (DPVisObj* o : {a, b, c}) Add(o);
    DPRect out{};
    ASSERT_EQ(dpSelectDelete(sel, 0, "Delete", &out, 1), 1);
    EXPECT_EQ(page->listRoot.next, d);
    std::vector<DPVisObj*> back;
    for (int i = 0; i < 3; i++) {
        DPUndoRecord* r = dpSelectUndoPeek(sel);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->kind, DP_UNDO_DELETE);
        back.push_back(r->object);
        DPUndoInfo* info = dpSelectUndo(sel);
        ASSERT_NE(info, nullptr) << kvnErrorText();
        EXPECT_FALSE(rectIsEmpty(&info->changed));
        dpUndoInfoFree(info);
    }
    EXPECT_EQ(back, (std::vector<DPVisObj*>{c, b, a}));
    std::vector<DPVisObj*> list;
    for (DPVisObj* o = page->listRoot.next; o; o = o->next) list.push_back(o);
    EXPECT_EQ(list, (std::vector<DPVisObj*>{a, b, c, d}));
    EXPECT_EQ(page->listTail, d);
    EXPECT_EQ(sel->count, 3);  // selected again when restored
}

// A clip path deleted takes its Clip group; the undo puts both back.
TEST_F(SelectXformTest, UndoClipPathDeletion) {
    DPVisObj* clip = Path(DP_PAINT_CLIP, {100, 0, 0, 100});
    DPVisObj* inner = Img({50, 10, 10, 50});
    dpVisListRemove(page, inner);
    clip->next = inner;
    inner->prev = clip;
    DPVisObj* group = Append(dpGroupCreate(page, DP_GROUP_CLIP, clip, nullptr));
    Add(clip);
    DPRect out{};
    ASSERT_EQ(dpSelectDelete(sel, 0, "Delete", &out, 1), 1);
    EXPECT_EQ(page->listRoot.next, inner);
    DPUndoInfo* info = dpSelectUndo(sel);
    ASSERT_NE(info, nullptr) << kvnErrorText();
    dpUndoInfoFree(info);
    EXPECT_EQ(page->listRoot.next, group);
    EXPECT_EQ(dpGroupGetFirstChild(group), clip);
    EXPECT_EQ(clip->next, inner);
    EXPECT_EQ(inner->next, nullptr);
}

// The stack itself: empty stacks, labels, marks, drawn shapes, inserted
// images and forgotten pages.
TEST_F(SelectXformTest, UndoStack) {
    EXPECT_EQ(dpSelectUndo(sel), nullptr);
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(dpSelectUndoPop(sel), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_STACK_UNDERFLOW);
    EXPECT_STREQ(kvnErrorText(), "No undos left");
    kvnErrorClear();  // the next checks start clean
    EXPECT_EQ(dpSelectUndoBegin(sel, "x"), 0);
    EXPECT_EQ(dpSelectUndoEnd(sel), 0);
    EXPECT_EQ(dpSelectUndoIsOff(), 1);
    void* data = &data;
    EXPECT_EQ(dpUndoInfoGetMark(nullptr, &data, nullptr), KVN_ERR_TYPE_CHECK);
    EXPECT_STREQ(kvnErrorText(), "Not a mark");
    EXPECT_EQ(data, &data);

    DPVisObj* shape = Img({10, 0, 0, 10});
    const std::string longLabel(45, 'x');
    ASSERT_EQ(dpSelectUndoRecordAdd(0, sel, shape, longLabel.c_str()), 0);
    EXPECT_EQ(strlen(dpSelectUndoPeek(sel)->label), 39u);
    DPUndoInfo* info = dpSelectUndo(sel);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Box(info->changed), "[0 0 10 10]");
    dpUndoInfoFree(info);
    EXPECT_EQ(page->listRoot.next, nullptr);
    ASSERT_EQ(dpSelectUndoRecordAdd(0, sel, nullptr, "add line"), 0);
    EXPECT_EQ(dpSelectUndo(sel), nullptr);
    EXPECT_STREQ(kvnErrorText(), "No object to delete");
    kvnErrorClear();  // the next checks start clean

    // An image that replaced an object: the object comes back in its place.
    DPVisObj* old = Img({20, 0, 0, 20});
    DPVisObj* image = Img({200, 100, 100, 200});
    dpVisListRemove(page, old);
    ASSERT_EQ(dpSelectUndoRecordImage(sel, image, old, 0), 0);
    info = dpSelectUndo(sel);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Box(info->changed), "[100 100 200 200]");
    EXPECT_EQ(Box(info->second), "[0 0 20 20]");
    dpUndoInfoFree(info);
    EXPECT_EQ(page->listRoot.next, old);
    EXPECT_EQ(old->next, nullptr);

    // A page going away neutralises its records: undone, they do nothing.
    DPVisObj* img = Img({10, 0, 0, 10});
    Add(img);
    DPMatrix m{1, 0, 0, 1, 5, 0};
    ASSERT_EQ(dpSelectTransform(sel, &m, page, "move"), 0);
    dpSelectUndoForgetPage(sel, page);
    EXPECT_EQ(dpSelectUndoPeek(sel)->kind, 0);
    info = dpSelectUndo(sel);
    ASSERT_NE(info, nullptr);
    dpUndoInfoFree(info);
    EXPECT_FLOAT_EQ(img->bbox.left, 5);
    int before = sel->changeCount;
    EXPECT_EQ(dpSelectRecordChange(sel, "Delete"), 0);
    EXPECT_EQ(sel->changeCount, before + 1);
}

}  // namespace
