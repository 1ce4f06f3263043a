// Selection transforms: move, scale (with mirroring by a dragged edge),
// page scaling, rotation and the undo of one transform; the rectangle search
// of a page and the band stretch of growing galleys.
#include <cmath>
#include <initializer_list>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dpgalleyxform.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

// kSmall decides whether coordinates coincide and whether a side or factor counts as zero. The
// wider kNear is for an anchor lying on an edge and not on a corner.
constexpr float kSmall = 0.0005f;
constexpr float kNear = 0.1f;
constexpr double kRadiansPerDegree = 0.017453292519943295;

// The loops fetch this pointer anew on each pass, so none is held across a recording or
// transforming call.
DPVisObj** slots(DPSelect* s) { return static_cast<DPVisObj**>(kvnBufferGetData(s->objects)); }

// Counts slots, not objects: a slot can be null, which is why the loops skip nulls.
int32_t slotCount(const DPSelect* s) {
    return s && s->objects ? int32_t(kvnBufferGetLength(s->objects) / sizeof(DPVisObj*)) : 0;
}

bool isEmpty(const DPSelect* s) { return !s || s->count <= 0 || slotCount(s) == 0; }

// A matrix whose undo could restore nothing is refused before anything
// moves: error 19.
int refuseSingular(const DPMatrix* m) {
    // Finiteness is tested first, so the inverse is computed from real numbers only. A scale by 0,
    // for example, passes this test but has no inverse, and is refused by the next one.
    const float v[6] = {m->a, m->b, m->c, m->d, m->e, m->f};
    for (float x : v)
        if (!std::isfinite(x)) return KVN_FAIL(KVN_ERR_RANGE, "Transform matrix is no number");
    DPMatrix inverse;
    if (calcInverseMatrix(&inverse, m))
        return KVN_FAIL(KVN_ERR_RANGE, "Transform matrix cannot be undone");
    return 0;
}

bool near(float a, float b, float d) { return std::fabs(a - b) <= d; }
bool small(float a, float b) { return std::fabs(a - b) < kSmall; }

DPMatrix translation(float x, float y) {
    DPMatrix m;
    dpMatrixInitTranslate(&m, x, y);
    return m;
}

DPMatrix rotation(double radians) {
    const float c = float(std::cos(radians)), s = float(std::sin(radians));
    return DPMatrix{c, s, -s, c, 0, 0};
}

// The matrices take effect in the order listed, the first one first. The callers rely on this when
// they move a fixed point to the origin, scale, and move it back.
DPMatrix product(std::initializer_list<DPMatrix> ms) {
    DPMatrix out;
    dpMatrixIdentity(&out);
    for (const DPMatrix& m : ms) dpMatrixConcat(&out, &out, &m);
    return out;
}

// The horizontal skew by the angle keeping the horizontal line through the
// centre fixed.
DPMatrix skewAbout(const DPPoint* c, double radians) {
    // x grows by t * (y - c->y). With the centre at y 100 and 45 degrees, t is 1: a point at y 110
    // moves 10 to the right and one at y 100 stays.
    const float t = float(std::tan(radians));
    return DPMatrix{1, 0, t, 1, -c->y * t, 0};
}

// Flip detection of a scale (the anchor's place on the new quad decides which
// ratio a dragged edge turned over); 0 or error 14.
int detectFlips(const DPPoint& a, const DPQuad& q0, const DPQuad& q1, float* sx, float* sy) {
    // Expects both quads turned upright, with p0 and p1 on the left and p0 and p3 at the bottom.
    // Take an anchor at x 0, an old box from 0 to 10 and a new one from -5 to 0. The old left edge
    // lies on the new right edge, so the box was dragged over its anchor and sx goes from 0.5 to
    // -0.5.
    if (small(a.x, q1.p3.x) && small(a.y, q1.p3.y)) {
        if (small(q0.p0.x, q1.p3.x)) *sx = -*sx;
        if (small(q0.p1.y, q1.p0.y)) *sy = -*sy;
    } else if (small(a.x, q1.p0.x) && small(a.y, q1.p0.y)) {
        if (small(q0.p3.x, q1.p0.x)) *sx = -*sx;
        if (small(q0.p1.y, q1.p0.y)) *sy = -*sy;
    } else if (small(a.x, q1.p2.x) && small(a.y, q1.p2.y)) {
        if (small(q0.p0.x, q1.p3.x)) *sx = -*sx;
        if (small(q0.p0.y, q1.p1.y)) *sy = -*sy;
    } else if (small(a.x, q1.p1.x) && small(a.y, q1.p1.y)) {
        if (small(q0.p3.x, q1.p0.x)) *sx = -*sx;
        if (small(q0.p0.y, q1.p1.y)) *sy = -*sy;
    } else if (near(a.x, q1.p2.x, kNear)) {
        if (small(q0.p0.x, q1.p3.x)) *sx = -*sx;
    } else if (near(a.x, q1.p1.x, kNear)) {
        if (small(q0.p3.x, q1.p0.x)) *sx = -*sx;
    } else if (near(a.y, q1.p0.y, kNear)) {
        if (small(q0.p1.y, q1.p0.y)) *sy = -*sy;
    } else if (near(a.y, q1.p1.y, kNear)) {
        if (small(q0.p0.y, q1.p1.y)) *sy = -*sy;
    } else {
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "stretchfrom variable not valid");
    }
    return 0;
}

bool isTextGroup(DPVisObj* o) { return dpGroupGetKind(o) == DP_GROUP_TEXT && dpVisObjIsGroup(o); }

}  // namespace

// Applies one matrix to every selected object. Without a label nothing is recorded. An error ends
// the loop, and objects already handled stay transformed, with their records on the stack.
int dpSelectTransform(DPSelect* s, const DPMatrix* m, DPPage* page, const char* label) {
    if (isEmpty(s) || !m || !page) return 0;
    if (int rc = refuseSingular(m)) return rc;
    dpVisTransformBegin(page->doc);  // the selection moves as one
    KVN_ON_EXIT { dpVisTransformEnd(); };
    for (int32_t i = 0; i < slotCount(s); i++) {
        DPVisObj* o = slots(s)[i];
        if (!o) continue;
        // Recorded before the object is touched, so a failed recording leaves this object as it
        // was.
        if (label)
            if (int rc =
                    dpSelectUndoRecordTransform(s, o, m, DP_UNDO_MOVE, page->pageNum, label, 1))
                return rc;
        if (int rc = dpVisObjTransform(page, o, m, 1.0f)) return rc;
    }
    return 0;
}

int dpSelectMove(DPSelect* s, const DPRect* oldBox, const DPRect* newBox, int32_t pageNum) {
    if (!s || !oldBox || !newBox) return 0;
    DPPage* page = dpDocGetLoadedPage(s->doc, pageNum);
    if (!page) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    // Only the left and bottom edges count, and a difference in size is ignored. From left 10,
    // bottom 20 to left 15, bottom 18 is a shift by (5, -2).
    DPMatrix m = translation(newBox->left - oldBox->left, newBox->bottom - oldBox->bottom);
    return dpSelectTransform(s, &m, page, "move");
}

int dpSelectScale(DPSelect* s, const DPPoint* anchor, DPQuad* q0, DPQuad* q1, int32_t pageNum,
                  int resizePages, int record, int galleysAsObjects) {
    if (isEmpty(s) || !anchor || !q0 || !q1) return 0;
    DPPage* page = dpDocGetLoadedPage(s->doc, pageNum);
    if (!page) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    // A copy, so the fixed point holds still even if the caller's anchor is a corner of one of the
    // quads turned below.
    const DPPoint a = *anchor;
    const double theta = quadGetAngle(q0);
    // Turns both quads by the old quad's angle, in degrees, so that widths and heights can be read
    // off the axes. The caller's quads are changed by this.
    dpQuadRotate(q0, -theta, a.x, a.y);
    dpQuadRotate(q1, -theta, a.x, a.y);
    const float w0 = q0->p3.x - q0->p0.x, w1 = q1->p3.x - q1->p0.x;
    const float h0 = q0->p2.y - q0->p3.y, h1 = q1->p2.y - q1->p3.y;
    // A side without extent gives no usable ratio, so its direction keeps scale 1. A horizontal
    // line, with height 0, is stretched in width only.
    const bool widthSmall = std::fabs(w0) < kSmall || std::fabs(w1) < kSmall;
    const bool heightSmall = std::fabs(h0) < kSmall || std::fabs(h1) < kSmall;
    float sx = widthSmall ? 1 : w1 / w0;
    float sy = heightSmall ? 1 : h1 / h0;
    // Takes the ratio nearer to 1: for sx 2 and sy 1.5 the factor is 1.5. It is set before the
    // flip detection, so a mirroring found there does not change its sign.
    float factor = heightSmall ? 1 : std::fabs(1 - sy) > std::fabs(1 - sx) ? sx : sy;
    if (!widthSmall && !heightSmall)
        if (int rc = detectFlips(a, *q0, *q1, &sx, &sy)) return rc;
    const double radians = theta * kRadiansPerDegree;
    // Anchor to the origin, turn upright, scale, turn back, anchor back to its place. The scale
    // thus runs along the box's own sides and the anchor does not move.
    DPMatrix m = product({translation(-a.x, -a.y), rotation(-radians), DPMatrix{sx, 0, 0, sy, 0, 0},
                          rotation(radians), translation(a.x, a.y)});
    if (int rc = refuseSingular(&m)) return rc;
    if (record) dpSelectUndoBegin(s, resizePages ? "resize page/s" : "scale");
    dpVisTransformBegin(page->doc);  // the selection moves as one
    KVN_ON_EXIT { dpVisTransformEnd(); };
    for (int32_t i = 0; i < slotCount(s); i++) {
        DPVisObj* o = slots(s)[i];
        if (!o) continue;
        if (record) {
            // The kind must tell the undo which way the object was changed. For DP_UNDO_SCALE_TEXT
            // dpSelectUndoTransform reflows Text groups, just as the call below does, and treats
            // other objects normally.
            int kind = galleysAsObjects ? DP_UNDO_SCALE : DP_UNDO_SCALE_TEXT;
            if (int rc = dpSelectUndoRecordTransform(s, o, &m, kind, pageNum, "scale", factor))
                return rc;
        }
        int rc = !galleysAsObjects && isTextGroup(o) ? dpGalleyTransformAndReflow(o, &m)
                                                     : dpVisObjTransform(page, o, &m, factor);
        if (rc) return rc;
    }
    if (record) dpSelectUndoEnd(s);
    return 0;
}

// Scales along the selection's own axes: its rotation and then its skew are taken off about the
// centre, the scale is applied, and both are put back in reverse order.
int dpSelectScalePage(DPSelect* s, const DPPoint* origin, const DPPoint* centre, int32_t pageNum,
                      int record, float sx, float sy) {
    if (isEmpty(s) || !origin || !centre) return 0;
    DPPage* page = dpDocGetLoadedPage(s->doc, pageNum);
    if (!page) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    const double rho = dpSelectGetSingleRotation(s) * kRadiansPerDegree;
    const double kappa = dpSelectGetSingleSkew(s) * kRadiansPerDegree;
    DPMatrix m, step;
    dpMatrixIdentity(&m);
    if (rho != 0) {
        dpMatrixRotateAbout(&step, centre, -rho);
        dpMatrixConcat(&m, &m, &step);
    }
    if (kappa != 0) {
        step = skewAbout(centre, -kappa);
        dpMatrixConcat(&m, &m, &step);
    }
    DPPoint p;
    // The scale runs in the straightened frame, so its fixed point must be taken there as well.
    // Putting skew and rotation back then returns the origin to where it was.
    dpPointTransform(&p, &m, origin);
    m = product({m, translation(-p.x, -p.y), DPMatrix{sx, 0, 0, sy, 0, 0}, translation(p.x, p.y)});
    if (kappa != 0) {
        step = skewAbout(centre, kappa);
        dpMatrixConcat(&m, &m, &step);
    }
    if (rho != 0) {
        dpMatrixRotateAbout(&step, centre, rho);
        dpMatrixConcat(&m, &m, &step);
    }
    if (int rc = refuseSingular(&m)) return rc;
    // The ratio nearer to 1, as in dpSelectScale.
    const float factor = std::fabs(1 - sx) < std::fabs(1 - sy) ? sx : sy;
    if (record) dpSelectUndoBegin(s, "scale");
    dpVisTransformBegin(page->doc);  // the selection moves as one
    KVN_ON_EXIT { dpVisTransformEnd(); };
    for (int32_t i = 0; i < slotCount(s); i++) {
        DPVisObj* o = slots(s)[i];
        if (!o) continue;
        if (record)
            if (int rc =
                    dpSelectUndoRecordTransform(s, o, &m, DP_UNDO_SCALE, pageNum, "scale", factor))
                return rc;
        if (int rc = dpVisObjTransform(page, o, &m, factor)) return rc;
    }
    if (record) dpSelectUndoEnd(s);
    return 0;
}

// Takes the angle in radians. The records use DP_UNDO_SCALE with factor 1, since the matrix alone
// describes a rotation.
int dpSelectRotate(DPSelect* s, const DPPoint* centre, int32_t pageNum, double radians) {
    if (isEmpty(s) || !centre) return 0;
    DPMatrix m;
    dpMatrixRotateAbout(&m, centre, radians);
    if (int rc = refuseSingular(&m)) return rc;
    // This call may have to load the page, unlike dpDocGetLoadedPage, and the page is given back
    // by the exit guard on every later return.
    DPPage* page = dpDocGetPage(s->doc, pageNum);
    if (!page) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    KVN_ON_EXIT { dpPageFree(page); };
    dpSelectUndoBegin(s, "rotate");
    dpVisTransformBegin(page->doc);  // the selection moves as one
    KVN_ON_EXIT { dpVisTransformEnd(); };
    for (int32_t i = 0; i < slotCount(s); i++) {
        DPVisObj* o = slots(s)[i];
        if (!o) continue;
        if (int rc = dpSelectUndoRecordTransform(s, o, &m, DP_UNDO_SCALE, pageNum, "rotate", 1))
            return rc;
        if (int rc = dpVisObjTransform(page, o, &m, 1.0f)) return rc;
    }
    return dpSelectUndoEnd(s);
}

// Undoes a transform by applying the inverse matrix and the reciprocal factor, so a factor of 2
// comes back as 0.5.
int dpSelectUndoTransform(DPSelect*, DPPage* page, DPVisObj* obj, int kind, const DPMatrix* m,
                          float factor) {
    if (!page || !obj || !m) return 0;
    DPMatrix inverse;
    if (calcInverseMatrix(&inverse, m)) {
        kvnErrorClear();  // a matrix without inverse is undone by the identity
        dpMatrixIdentity(&inverse);
    }
    // Keeps the division below from blowing up on a factor of practically zero.
    if (std::fabs(factor) < kSmall) factor = 1;
    if (kind == DP_UNDO_SCALE_TEXT && isTextGroup(obj))
        return dpGalleyTransformAndReflow(obj, &inverse);
    return dpVisObjTransform(page, obj, &inverse, 1 / factor);
}

// n counts from 0 in walking order, over the objects that pass the test and overlap the rectangle.
// With n 2 the third match is returned, or null if there are fewer.
DPVisObj* dpPageFindVisObjInRect(DPPage* page, DPVisObj* skip, const DPRect* rect, int32_t n,
                                 int (*test)(DPVisObj*)) {
    if (!page || !rect || !test) return nullptr;
    int32_t found = 0;
    for (DPVisObj* o = dpPageGetFirstVisual(page, nullptr); o; o = dpVisObjWalkNext(o)) {
        if (o == skip || !test(o) || !rectOverlap(&o->bbox, rect)) continue;
        if (found++ == n) return o;
    }
    return nullptr;
}

namespace {

// y in the unrotated frame moved by the stretch.
float stretchY(float y, float bottom, float top, float amount) {
    // The band's top stays fixed and everything below the band moves by the full amount. With a
    // band from 100 to 200 and amount -50, y 80 becomes 30, 150 becomes 125 and 200 stays. The top
    // must lie above the bottom, or the division fails.
    if (y < bottom) return y + amount;
    if (y < top) return y + amount * (top - y) / (top - bottom);
    return y;
}

void stretchPath(DPPathObj* p, float bottom, float top, float amount,
                 const DPPageRotation* rotation) {
    for (DPPathSeg* s = p->segs; s; s = s->next) {
        for (uint32_t i = 0; i + 1 < dpPathSegCount(s); i += 2) {
            // Of a circle's values only the first pair is mapped as a point; the rest are left as
            // they are.
            if (dpPathSegOp(s) == DP_SEG_CIRCLE && i > 0) break;
            DPPoint pt{s->coords[i], s->coords[i + 1]};
            // The band is given in the unrotated frame, so each point goes there, is stretched,
            // and comes back.
            pageRotPoint(rotation, &pt);
            pt.y = stretchY(pt.y, bottom, top, amount);
            pageRotPointBack(rotation, &pt);
            s->coords[i] = pt.x;
            s->coords[i + 1] = pt.y;
        }
    }
    DPRect box;
    dpPathGetBBox(&box, p);
    p->bbox = box;
    quadFromRect(&p->quad, &box);
}

// An image or Text group stretched as a whole: its box (in the unrotated
// frame) keeps left and right, its top and bottom move as path points at
// those heights would, and the object is mapped from the old box onto the
// new one (a box below the band moves down by the whole amount).
int stretchWhole(DPPage* page, DPVisObj* obj, float bottom, float top, float amount,
                 const DPPageRotation* rotation) {
    DPRect box = obj->bbox;
    rectNormalise(&box);
    pageRotRect(rotation, &box);
    // Turning the rectangle can swap its edges, and the height below needs top above bottom.
    rectNormalise(&box);
    const float newTop = stretchY(box.top, bottom, top, amount);
    const float newBottom = stretchY(box.bottom, bottom, top, amount);
    const float h = box.top - box.bottom;
    // A box from 50 to 150, with a band from 100 to 200 and amount -50, gets top 125 and bottom 0.
    // That makes sy 1.25 and the offset 0 - 1.25 * 50 = -62.5. A box of almost no height is only
    // shifted.
    const float sy = h > kSmall ? (newTop - newBottom) / h : 1;
    const DPMatrix inFrame{1, 0, 0, sy, 0, newBottom - sy * box.bottom};
    // The same map in page space, from three points taken through the frame.
    auto map = [&](float x, float y) {
        DPPoint p{x, y}, q;
        pageRotPoint(rotation, &p);
        dpPointTransform(&q, &inFrame, &p);
        pageRotPointBack(rotation, &q);
        return q;
    };
    // An affine map is fixed by where it sends the origin and the two unit points. Their
    // differences from o give the matrix's first four values, and o itself gives the offset.
    const DPPoint o = map(0, 0), ex = map(1, 0), ey = map(0, 1);
    const DPMatrix m{ex.x - o.x, ex.y - o.y, ey.x - o.x, ey.y - o.y, o.x, o.y};
    if (int rc = refuseSingular(&m)) return rc;
    if (isTextGroup(obj)) return dpGalleyTransformAndReflow(obj, &m);
    return dpVisObjTransform(page, obj, &m, 1.0f);
}

}  // namespace

int dpVisObjStretchBand(DPPage* page, DPVisObj* obj, const DPRect* band,
                        const DPPageRotation* rotation, float amount) {
    if (!page || !obj || !band) return 0;
    const float top = std::max(band->top, band->bottom), bottom = std::min(band->top, band->bottom);
    // Written as a negation so that NaN is turned away along with a band of no height, by which
    // stretchY would divide.
    if (!(top > bottom)) return 0;
    if (DPPathObj* p = dpVisObjAsPath(obj)) {
        if (p->paintOp == DP_PAINT_END) return 0;
        stretchPath(p, bottom, top, amount, rotation);
        dpPageSetModified(page);
        return 0;
    }
    // Must come before the group case, or a Text group would be stretched child by child instead
    // of being reflowed as a whole.
    if (dpVisObjIsImage(obj) || obj->kind == DP_VIS_INLINE_IMAGE || isTextGroup(obj))
        return stretchWhole(page, obj, bottom, top, amount, rotation);
    if (dpVisObjIsGroup(obj)) {
        for (DPVisObj* c = dpGroupGetFirstChild(obj); c; c = c->next)
            if (int rc = dpVisObjStretchBand(page, c, band, rotation, amount)) return rc;
        // Updated after the children, as their new places decide the group's extent.
        dpGroupUpdateQuad(obj);
    }
    return 0;
}
