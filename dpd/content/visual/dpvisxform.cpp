// Transforms of visual objects. Objects keep their geometry in page space, so
// a transform rewrites that geometry in place and the content writer emits
// what changed; the display-list writer itself is the content-stream
// writer's (dpd/write/dppagewrite_image.cpp).
#include "dpd/content/visual/dpvisxform.h"

#include <algorithm>
#include <cmath>

#include "dpd/content/colour/dppattern.h"
#include "dpd/content/dparrows.h"
#include "dpd/content/dppaint.h"
#include "dpd/content/dppath.h"
#include "dpd/content/image/dppicinfo.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dpguides.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dpgalleyxform.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextdecor.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

// The hook slots live in the engine record, untyped.
DPTextGroupTransformHook textGroupHook() {
    // Without an engine record the slot reads as empty, so the callers fall back on the built-in
    // transform.
    DPGlobal* g = dpGetGlobal();
    return g ? reinterpret_cast<DPTextGroupTransformHook>(g->textGroupTransformHook) : nullptr;
}

DPImageTransformHook imageHook() {
    DPGlobal* g = dpGetGlobal();
    return g ? reinterpret_cast<DPImageTransformHook>(g->imageTransformHook) : nullptr;
}

// Inside a Form group's own transform its children move with the form's
// matrix: the form stream itself stays as it is.
int gFormDepth = 0;

// Nesting of transform rounds on this thread: only the outermost raises
// the document's count.
thread_local int gRoundDepth = 0;

// The page is marked modified in any case, but the group's content only at form depth 0: children
// moved along with a form leave its stream unwritten.
void markEdited(DPPage* page, DPVisObj* obj) {
    if (gFormDepth == 0) dpGroupSetContentChanged(page, obj);
    dpPageSetModified(page);
}

// Turns "not available" into success and passes any other code on, so that an arrow line still
// moves where its heads cannot be handled.
int tolerateNotAvailable(int rc, const char* why) {
    if (rc == KVN_ERR_NOT_AVAILABLE) {
        kvnErrorTolerate(why);
        return 0;
    }
    return rc;
}

void transformPoint(const DPMatrix* m, float* x, float* y) {
    float nx, ny;
    dpMatrixTransformXY(&nx, &ny, m, *x, *y);
    *x = nx;
    *y = ny;
}

// How many coordinate pairs of a node the matrix moves; -1 for a code
// outside the known ones.
int pairsOf(const DPPathSeg* s) {
    // The result serves twice: dpPathApplyMatrix refuses a path with a negative answer, then uses
    // the number as its loop bound.
    switch (dpPathSegOp(s)) {
    case DP_SEG_CURVE: return 3;
    case DP_SEG_CLOSE: return 0;
    case DP_SEG_LINE:
    case DP_SEG_MOVE:
    case DP_SEG_CIRCLE: return 1;
    case DP_SEG_RECT:
    case DP_SEG_CURVE_V:
    case DP_SEG_CURVE_Y: return 2;
    // The one node of variable length: 8 coordinates make 4 pairs, and an odd last one is not
    // counted.
    case DP_SEG_QUAD: return int(dpPathSegCount(s) / 2);
    default: return -1;
    }
}

// Only a matrix without b and c passes. A quarter turn has b and c of 1 and -1, so it fails and
// its rectangles become polygons too.
bool keepsAxes(const DPMatrix* m) { return std::fabs(m->b) < 1e-6f && std::fabs(m->c) < 1e-6f; }

// A rectangle node holds two corners, which only an axis-keeping matrix maps
// onto a rectangle again: under any other the node becomes the closed
// polygon of its four corners. The first new node, or none without memory.
DPPathSeg* rectAsPolygon(DPPage* page, DPPathSeg* rect) {
    const float* c = rect->coords;
    // The corners in drawing order: 10 20 30 50 gives (10,20), (30,20), (30,50), (10,50).
    const float corners[4][2] = {{c[0], c[1]}, {c[2], c[1]}, {c[2], c[3]}, {c[0], c[3]}};
    DPPathSeg* first = nullptr;
    DPPathSeg* last = nullptr;
    // Five nodes: a move, three lines and, at i = 4, the close, which has no coordinates.
    for (int i = 0; i <= 4; i++) {
        DPPathSeg* s =
            i < 4 ? dpPathSegCreate(page->objectArena, i ? DP_SEG_LINE : DP_SEG_MOVE, corners[i], 2)
                  : dpPathSegCreate(page->objectArena, DP_SEG_CLOSE, nullptr, 0);
        // Nothing has been linked into the path yet, so giving up here leaves the rectangle node
        // in place.
        if (!s) return nullptr;
        if (last)
            last->next = s;
        else
            first = s;
        last = s;
    }
    // The close node takes over the rectangle's successor, so the caller only has to redirect the
    // pointer that led to the rectangle.
    last->next = rect->next;
    return first;
}

// Dash lengths and phase scaled with the line width.
int scaleDashes(DPPage* page, DPPathObj* p, float factor) {
    p->dashPhase *= factor;
    int32_t n = p->dash ? dpArrayLen(p->dash) : 0;
    if (n == 0) return 0;
    // The array may be shared with other paths of the same state.
    DPArray* scaled = dpArrayCreate(page->doc, 0);
    if (!scaled) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    for (int32_t i = 0; i < n; i++) {
        DPObj* e = dpArrayGetObj(p->dash, i);
        // An entry that is no number becomes 0 instead of being dropped, which keeps the on and
        // off lengths in step: 3, null, 2 at factor 2 gives 6, 0, 4.
        float v = e && (e->type == DP_INT || e->type == DP_REAL) ? dpObjGetReal(e) : 0;
        DPObj o;
        if (int rc = dpArrayAppend(scaled, dpObjSetReal(&o, v * factor))) return rc;
    }
    // The path switches over only once the new array is complete; a failed append leaves it on the
    // old one.
    p->dash = scaled;
    return 0;
}

// A clip path hands its new box to the Clip or Shade group it clips.
void passBoxToParent(DPVisObj* path) {
    if (!dpVisObjIsClipPath(path)) return;
    DPVisObj* parent = dpVisObjGetParent(path);
    if (!dpGroupIsClip(parent) && !dpGroupIsShade(parent)) return;
    parent->bbox = path->bbox;
    parent->quad = path->quad;
}

// The order matters: passBoxToParent copies the path's box and quad, so they have to be computed
// before it runs.
void refreshPathGeometry(DPPage* page, DPVisObj* path) {
    if (dpPathGetGuideFlags(path)) dpPageUpdateGuideLine(page, path);
    dpPathComputeQuad(nullptr, path);
    passBoxToParent(path);
}

int applyText(DPPage* page, DPTextObj* t, const DPMatrix* m, float scale) {
    dpMatrixConcat(&t->textMatrix, &t->textMatrix, m);
    float sx = 1, sy = 1;
    dpMatrixGetScale(m, &sx, &sy);
    // Only uneven scaling changes the horizontal scale, as textSize below takes up sy: sx 2 with
    // sy 1 doubles it, 2 with 2 leaves it. A zero sy would divide by zero.
    if (sy != 0) t->hScale *= sx / sy;
    // The quad moves first because the box is taken from it; a turned text gets the upright bounds
    // of its turned quad.
    dpQuadTransform(&t->quad, m, &t->quad);
    quadBounds(&t->bbox, &t->quad);
    if (CharString* cs = t->chars)
        for (uint64_t i = 0; i < cs->count; i++) {
            CharStringEntry& e = cs->chars[i];
            if (dpTextCharIsSkipped(&e)) continue;
            transformPoint(m, &e.x0, &e.y0);
            transformPoint(m, &e.x1, &e.y1);
        }
    // Two different factors: the line width follows the caller's scale, the text size the matrix's
    // own vertical scale. With sy 2 a size of 12 becomes 24 whatever scale was passed.
    t->lineWidth *= scale;
    t->textSize *= sy;
    t->vanduFontSize = t->textSize;
    markEdited(page, t);
    // The galley and paragraph boxes the text refers to move with it, once
    // per transform round; its decoration keeps its proportions.
    DPDOC* doc = page->doc;
    // By now the text itself has moved and is marked edited, so an error from here on does not
    // mean that nothing changed.
    if (t->galleyId)
        if (int rc = dpStyleApplyMatrixByID(doc, "Galley", t->galleyId, m)) return rc;
    if (t->para)
        if (int rc = dpStyleApplyMatrix(doc, t->para, m)) return rc;
    dpDecorationScale(static_cast<DPDecoration*>(t->decoration), m);
    return 0;
}

void applyImage(DPPage* page, DPVisObj* obj, const DPMatrix* m) {
    // An image fills the unit square of its matrix, so its quad is computed afresh from the new
    // matrix instead of being moved from the old quad.
    static const DPQuad kUnit{{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    int guard = 0;
    // Images chained through linked take the same matrix and so keep their place relative to one
    // another; the guard bounds the walk.
    for (DPVisObj* o = obj; o && guard < 100000; o = static_cast<DPImageObj*>(o)->linked, guard++) {
        auto* img = static_cast<DPImageObj*>(o);
        dpMatrixConcat(&img->loadMatrix, &img->loadMatrix, m);
        // info holds a second copy of the matrix, which has to stay equal: dpImageChainMask builds
        // the mask image from it.
        if (img->info) img->info->matrix = img->loadMatrix;
        dpQuadTransform(&o->quad, &img->loadMatrix, &kUnit);
        quadBounds(&o->bbox, &o->quad);
        markEdited(page, o);
    }
    dpPageSetModified(page);
}

// Leaves go through dpVisObjTransform, which passes over locked ones; groups go straight to
// dpGroupApplyMatrix, which does not look at the lock. The first error ends the walk, with the
// children before it already moved.
int transformChildren(DPPage* page, DPVisObj* group, const DPMatrix* m, float scale) {
    for (DPVisObj* c = dpGroupGetFirstChild(group); c; c = c->next) {
        int rc = dpVisObjIsGroup(c) ? dpGroupApplyMatrix(page, c, m, scale)
                                    : dpVisObjTransform(page, c, m, scale);
        if (rc) return kvnErrorOr(rc);
    }
    return 0;
}

}  // namespace

void dpVisTransformBegin(DPDOC* doc) {
    // The depth rises even without a document, so each Begin needs its End. A count that wraps
    // round to 0 becomes 1, so 0 never stands for a round.
    if (gRoundDepth++ == 0 && doc && ++doc->styleModCount == 0) doc->styleModCount = 1;
}

void dpVisTransformEnd() {
    // Held at 0 for an End without a Begin: below that, the next outermost Begin would not see 0
    // and would not raise the count.
    if (gRoundDepth > 0) gRoundDepth--;
}

// The entry that respects the lock: a locked object stays put and counts as success. The round
// opened here encloses the one dpVisObjApplyMatrix opens, so the count rises once.
int dpVisObjTransform(DPPage* page, DPVisObj* obj, const DPMatrix* m, float scale) {
    if (!page || !obj || !m || dpVisObjIsLocked(obj)) return 0;
    dpVisTransformBegin(page->doc);
    KVN_ON_EXIT { dpVisTransformEnd(); };
    return dpVisObjApplyMatrix(page, obj, m, scale);
}

// Applies the matrix without asking whether the object is locked. Kinds not listed here are left
// alone and report success.
int dpVisObjApplyMatrix(DPPage* page, DPVisObj* obj, const DPMatrix* m, float scale) {
    if (!page || !obj || !m) return 0;
    dpVisTransformBegin(page->doc);
    KVN_ON_EXIT { dpVisTransformEnd(); };
    switch (obj->kind) {
    case DP_VIS_TEXT: return applyText(page, static_cast<DPTextObj*>(obj), m, scale);
    case DP_VIS_PATH: return dpPathApplyMatrix(page, obj, m, scale);
    case DP_VIS_IMAGE:
    case DP_VIS_INLINE_IMAGE:
        // A hook replaces applyImage altogether, linked images included, and is given scale 1
        // whatever the caller passed.
        if (DPImageTransformHook hook = imageHook()) return hook(page, obj, m, 1.0f);
        applyImage(page, obj, m);
        return 0;
    case DP_VIS_GROUP: return dpGroupApplyMatrix(page, obj, m, scale);
    default: return 0;
    }
}

int dpVisListTransform(DPPage* page, DPVisObj* first, DPVisObj* end, const DPMatrix* m,
                       float scale) {
    // One round around the whole list: with a round for each object, a galley shared by two texts
    // would be moved twice. The end object itself is not transformed; a null end runs to the end
    // of the list.
    dpVisTransformBegin(page ? page->doc : nullptr);
    KVN_ON_EXIT { dpVisTransformEnd(); };
    for (DPVisObj* o = first; o && o != end; o = o->next)
        if (int rc = dpVisObjTransform(page, o, m, scale)) return rc;
    return 0;
}

int dpPathApplyMatrix(DPPage* page, DPVisObj* path, const DPMatrix* m, float scale) {
    DPPathObj* p = dpVisObjAsPath(path);
    if (!page || !p || !m) return 0;
    // Every code is checked first, so that a bad node leaves the path whole.
    for (DPPathSeg* s = p->segs; s; s = s->next)
        if (pairsOf(s) < 0) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Invalid path op");
    if (!keepsAxes(m)) {
        // link is the pointer that leads to s, the list head at first, so a rectangle in first
        // place is replaced like any other.
        DPPathSeg** link = &p->segs;
        for (DPPathSeg* s = p->segs; s; s = s->next) {
            // rectAsPolygon reads four coordinates, so a shorter node is not handed to it.
            if (dpPathSegOp(s) == DP_SEG_RECT && dpPathSegCount(s) >= 4) {
                DPPathSeg* poly = rectAsPolygon(page, s);
                // No coordinate has moved yet: rectangles already replaced still draw the same
                // outline.
                if (!poly) return kvnErrorOr(KVN_ERR_NO_MEMORY);
                *link = poly;
                while (poly->next != s->next) poly = poly->next;
                // Carries on from the polygon's close node, whose next is the rectangle's old
                // successor, so the new nodes are not visited again.
                s = poly;
            }
            link = &s->next;
        }
    }
    const DPMatrix linear{m->a, m->b, m->c, m->d, 0, 0};
    for (DPPathSeg* s = p->segs; s; s = s->next) {
        int pairs = pairsOf(s);
        // Quadratic glyph-outline nodes hold points relative to the one
        // before: they take the matrix without its translation.
        const DPMatrix* use = dpPathSegOp(s) == DP_SEG_QUAD ? &linear : m;
        // The node's own count also bounds the loop: a curve with only 4 coordinates has pairs 0
        // and 1 moved, and pair 2 is not touched.
        for (int i = 0; i < pairs && uint32_t(2 * i + 1) < dpPathSegCount(s); i++)
            transformPoint(use, &s->coords[2 * i], &s->coords[2 * i + 1]);
    }
    if (dpGetScaleLineWidths()) {
        // A negative scale must not make the width or the dashes negative.
        float factor = std::fabs(scale);
        p->lineWidth *= factor;
        if (int rc = scaleDashes(page, p, factor)) return rc;
    }
    dpMatrixConcat(&p->transform, &p->transform, m);
    refreshPathGeometry(page, path);
    // Patterns follow their objects; inside a form's own transform they
    // live in the form's space, which the form's matrix carries.
    if (gFormDepth == 0) {
        if (int rc = dpPatternConcatMatrix(&p->fill, m)) return rc;
        if (int rc = dpPatternConcatMatrix(&p->stroke, m)) return rc;
    }
    markEdited(page, path);
    return 0;
}

int dpGroupApplyMatrix(DPPage* page, DPVisObj* obj, const DPMatrix* m, float scale) {
    DPGroupObj* g = dpVisObjAsGroup(obj);
    if (!page || !g || !m) return 0;
    dpMatrixConcat(&g->matrix, &g->matrix, m);
    int rc = 0;
    switch (g->groupKind) {
    case DP_GROUP_FORM: {
        auto* f = static_cast<DPFormGroupObj*>(obj);
        dpMatrixConcat(&f->formMatrix, &f->formMatrix, m);
        // A counter and not a flag, so that leaving a nested form does not end the outer one. The
        // result is kept in rc so that the depth comes down on failure too, and before markEdited
        // below runs for the form itself.
        gFormDepth++;
        rc = transformChildren(page, obj, m, scale);
        gFormDepth--;
        break;
    }
    case DP_GROUP_TEXT:
        if (DPTextGroupTransformHook hook = textGroupHook())
            rc = hook(page, obj, m, scale);
        else if (dpGetReflowOnTransform())
            rc = dpGalleyTransform(page, obj, m, scale);
        else
            rc = dpGalleyTransformAndReflow(obj, m);
        break;
    case DP_GROUP_ARROWS: {
        // The heads are taken off before the children move and built anew on the moved line, so
        // they are not transformed themselves. The line is remembered here because both steps need
        // it.
        DPVisObj* line = g->firstChild;
        rc = tolerateNotAvailable(dpArrowsRemoveHeads(page, line),
                                  "arrow heads move with their line");
        if (!rc) rc = transformChildren(page, obj, m, scale);
        if (!rc && line && !dpVisObjIsLocked(line))
            rc = tolerateNotAvailable(dpArrowsBuildHeads(page, line),
                                      "arrow heads move with their line");
        break;
    }
    case DP_GROUP_SIGNATURE:
        // Assigned, not multiplied onto the earlier value: it holds the latest matrix alone,
        // without its translation.
        g->sigTransform = DPMatrix{m->a, m->b, m->c, m->d, 0, 0};
        rc = transformChildren(page, obj, m, scale);
        break;
    default: rc = transformChildren(page, obj, m, scale); break;
    }
    if (rc) return rc;
    // Has to wait until the children have moved. A text group is left as its hook or galley
    // transform set it.
    if (g->groupKind != DP_GROUP_TEXT) dpGroupComputeQuad(obj, 0);
    markEdited(page, obj);
    return 0;
}

void dpPathSetLineEnds(DPPage* page, DPVisObj* path, const DPPoint* first, const DPPoint* second) {
    DPPathObj* p = dpVisObjAsPath(path);
    if (!page || !p || !first || !second) return;
    DPPathSeg* a = p->segs;
    DPPathSeg* b = a ? a->next : nullptr;
    // Only a path of exactly two nodes, each with a point, is taken; a line followed by a close
    // node stays as it is.
    if (!b || b->next || dpPathSegCount(a) < 2 || dpPathSegCount(b) < 2) return;
    if (dpPathSegOp(a) != DP_SEG_MOVE && dpPathSegOp(b) != DP_SEG_LINE) return;
    a->coords[0] = first->x;
    a->coords[1] = first->y;
    b->coords[0] = second->x;
    b->coords[1] = second->y;
    refreshPathGeometry(page, path);
    markEdited(page, path);
}

void dpVisListClearTextStyles(DPVisObj* first, DPVisObj* end) {
    // A group at the end brings its text along.
    DPVisObj* past = !end ? nullptr : end->next ? end->next : dpVisObjNextUp(end);
    // Unlike in dpVisListTransform, the end object is included, and the walk goes into groups.
    // Texts cleared here no longer pull a galley or paragraph along in applyText.
    for (DPVisObj* o = first; o && o != past; o = dpVisObjWalkNext(o)) {
        if (DPTextObj* t = dpVisObjAsText(o)) {
            t->galleyId = 0;
            t->para = nullptr;
        }
    }
}

// Mirrors the object's place across the page from left to right while keeping its angle: turn it
// upright, shift it, turn it back. On a locked object each step does nothing and reports success.
int dpPageUnrotateVisObj(DPPage* page, DPVisObj* obj) {
    if (!page || !obj) return 0;
    const DPRect media{std::max(page->mediaBox.top, page->mediaBox.bottom),
                       std::min(page->mediaBox.left, page->mediaBox.right),
                       std::min(page->mediaBox.top, page->mediaBox.bottom),
                       std::max(page->mediaBox.left, page->mediaBox.right)};
    // Its distance from the left edge becomes its distance from the right.
    auto mirrorShift = [&](const DPQuad& q) {
        // With a page from 0 to 600 and an object from 100 to 250, the shift is 600 - 250 - 100 =
        // 250: it ends up from 350 to 500, 100 from the right edge.
        DPMatrix t;
        dpMatrixInitTranslate(&t, media.right - (q.p3.x - media.left) - q.p0.x, 0);
        return t;
    };
    DPQuad q = obj->quad;
    double angle = quadAngle(&q);
    if (angle == 0) {
        DPMatrix t = mirrorShift(q);
        return dpVisObjTransform(page, obj, &t, 1.0f);
    }
    const double radians = degToRad(angle);
    DPMatrix turn;
    // mirrorShift takes p0 and p3 as the left and right ends, which holds only for an upright
    // quad.
    dpMatrixRotateAbout(&turn, &q.p0, -radians);
    if (int rc = dpVisObjTransform(page, obj, &turn, 1.0f)) return rc;
    // The quad is read from the object again, since q still holds the one from before the turn.
    DPMatrix t = mirrorShift(obj->quad);
    if (int rc = dpVisObjTransform(page, obj, &t, 1.0f)) return rc;
    // After the shift p3 stands where p0's mirror image falls, at 500 for a p0 at 100, so turning
    // back about p3 keeps that corner there.
    DPPoint corner = obj->quad.p3;
    dpMatrixRotateAbout(&turn, &corner, radians);
    return dpVisObjTransform(page, obj, &turn, 1.0f);
}

int dpPageUnrotateHook(DPPage* page, DPVisObj* obj, const DPMatrix*, float) {
    // The hook is taken out while the object moves: dpVisObjApplyMatrix would otherwise call it
    // again for the same image, without end. It is put back on failure too. The matrix and scale
    // passed in are not used.
    DPImageTransformHook previous = dpSetImageTransformHook(nullptr);
    int rc = dpPageUnrotateVisObj(page, obj);
    dpSetImageTransformHook(previous);
    return rc;
}

// The previous hook is returned so that a caller can put it back, as dpPageUnrotateHook does with
// the image hook. Without an engine record nothing is stored and the result is null.
DPTextGroupTransformHook dpSetTextGroupTransformHook(DPTextGroupTransformHook hook) {
    DPTextGroupTransformHook previous = textGroupHook();
    if (DPGlobal* g = dpGetGlobal()) g->textGroupTransformHook = reinterpret_cast<void*>(hook);
    return previous;
}

DPImageTransformHook dpSetImageTransformHook(DPImageTransformHook hook) {
    DPImageTransformHook previous = imageHook();
    if (DPGlobal* g = dpGetGlobal()) g->imageTransformHook = reinterpret_cast<void*>(hook);
    return previous;
}

DPImageTransformHook dpGetImageTransformHook() { return imageHook(); }
