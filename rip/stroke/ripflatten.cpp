/*
 * Collects a path's segments as points in the context's shared buffer, then paints them. The
 * enumeration callbacks append user-space points to the record, flatten curves on the way and mark
 * where each sub-path gives way to the next. enumPolys then turns the buffer into device pixels in
 * place, drops repeated points, lists the marked ends in the context and hands the result to
 * dashing, glyph painting, the wide-line builder or the polygon callback. The record has to go
 * through ripPolyRecordInit before the first callback, and the callbacks must run before
 * enumPolys. A circle that comes first is held as centre and radius instead of points;
 * ripFillCirclePath paints that form, and a later segment turns it into arcs.
 */
#include "rip/stroke/ripflatten.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "dpd/content/dpbezier.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "rip/fill/ripfillpriv.h"
#include "rip/fill/ripspan.h"
#include "rip/stroke/ripdash.h"
#include "rip/stroke/ripwideline.h"
#include "rip/text/ripcharmap.h"

namespace {

constexpr float kMinTolerance = 0.013888889f;  // 1/72
constexpr float kMaxTolerance = 100.0f;
// Applied in two units: allCoincide compares user-space control points with it, enumPolys compares
// device pixels.
constexpr float kSame = 0.0005f;
// The loops test divisions > kMaxDivisions, so up to 501 divisions happen, which leaves at most
// 502 pieces.
constexpr int kMaxDivisions = 500;
// Control-point distance of a quarter circle drawn as one cubic.
constexpr float kArc = 0.5522847f;

EnumPolysRecord* recOf(void* p) { return static_cast<EnumPolysRecord*>(p); }

// Fetched again after appending and not held across an append, which may move the buffer's data.
RipPoint* pointsOf(EnumPolysRecord* r) {
    return static_cast<RipPoint*>(kvnBufferGetData(r->points));
}

// A user-space point in device pixels, each coordinate rounded half away
// from zero.
void toDeviceRounded(const EnumPolysRecord* r, float x, float y, float* dx, float* dy) {
    float tx, ty;
    dpMatrixTransformXY(&tx, &ty, &r->ctx->deviceMatrix, x, y);
    *dx = std::round(tx * r->xScale);
    *dy = std::round(ty * r->yScale);
}

// Declared ahead because the calls form a ring: append, settleCircle, appendCircleArcs, enumMoveTo
// and append again. settleCircle clears the circle flag first, which ends the recursion.
int settleCircle(EnumPolysRecord* r);

// 0, or the buffer's error (recorded).
int append(EnumPolysRecord* r, float x, float y, int32_t closing = 0) {
    // While circle is set the first slot holds a RipCircle, not a point, so it has to be expanded
    // before a real point may follow it.
    if (r->circle)
        if (int rc = settleCircle(r)) return rc;
    // closing is 1 only for points added to close a sub-path that the path itself left open; an
    // explicit closepath appends its point with 0.
    RipPoint p{x, y, 0, closing};
    if (int rc = kvnBufferAddData(r->points, &p, sizeof p)) return rc;
    r->count++;
    return 0;
}

// Needs count > 0, since it marks the last point collected. subpathCount later sizes the list of
// ends in enumPolys, so the mark and the count must change together.
void markSubpathEnd(EnumPolysRecord* r) {
    pointsOf(r)[r->count - 1].subpathEnd = 1;
    r->subpathCount++;
}

// A circle as a closed sub-path of four quarter arcs.
int appendCircleArcs(EnumPolysRecord* r, float cx, float cy, float radius) {
    float k = kArc * radius;
    const DPPoint start{cx + radius, cy};
    const DPPoint arcs[4][3] = {
        {{cx + radius, cy + k}, {cx + k, cy + radius}, {cx, cy + radius}},
        {{cx - k, cy + radius}, {cx - radius, cy + k}, {cx - radius, cy}},
        {{cx - radius, cy - k}, {cx - k, cy - radius}, {cx, cy - radius}},
        {{cx + k, cy - radius}, {cx + radius, cy - k}, {cx + radius, cy}},
    };
    // Goes through the public callbacks rather than append, so that sub-path marks, the current
    // point and the start point stay right. They return only 1 or 0, so the error code has to come
    // from kvnErrorOr.
    if (!enumMoveTo(&start, r)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    for (const auto& a : arcs)
        if (!enumCurveTo(&a[0], &a[1], &a[2], r)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The last arc ends exactly on the start point, so closing normally adds no further point.
    if (!enumClosePath(r)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return 0;
}

// A circle record followed by other segments becomes arcs, so that every
// segment is drawn.
int settleCircle(EnumPolysRecord* r) {
    // The circle is copied out before the reset because its arcs are written into the same buffer.
    RipCircle c;
    memcpy(&c, kvnBufferGetData(r->points), sizeof c);
    kvnBufferReset(r->points);
    r->circle = 0;
    r->count = 0;
    return appendCircleArcs(r, c.x, c.y, c.radius);
}

// Appends a flattened list; 1 to go on, 0 when appending failed.
int appendList(EnumPolysRecord* r, int rc, RipFlatList* list) {
    // A list that could not be made leaves the curve out.
    if (rc != 0) return 1;
    int ok = 1;
    // A flattened list starts with the current point, which is usually in the buffer already;
    // enumPolys drops the repeat. The list is freed below whether or not an append failed.
    for (int32_t i = 0; i < list->count && ok; i++)
        if (append(r, list->points[i].x, list->points[i].y)) ok = 0;
    if (ok && list->count > 0) {
        r->curX = list->points[list->count - 1].x;
        r->curY = list->points[list->count - 1].y;
        r->openSubpath = 0;
    }
    free(list->points);
    return ok;
}

int curve(EnumPolysRecord* r, const DPPoint& c1, const DPPoint& c2, const DPPoint& end) {
    // Must come before curX and curY are read: enumCircle does not set them, the arcs do.
    if (r->circle && settleCircle(r)) return 0;
    const DPPoint pts[4] = {{r->curX, r->curY}, c1, c2, end};
    RipFlatList list{};
    int rc = enumFlattenCubic(&list, pts, &r->ctx->deviceMatrix, r->tolerance, r->deviceLineWidth,
                              r->yScale, r->ctx);
    return appendList(r, rc, &list);
}

// The box of the points (through the matrix when given) in device pixels,
// grown by twice the line width, overlaps the clip box.
bool boxVisible(const DPPoint* pts, int n, const DPMatrix* m, float deviceLineWidth,
                const RenderContext* ctx) {
    const DPRect& clip = ctx->clipBox;
    // An empty clip box makes everything invisible; a NaN edge has the same effect, as the
    // comparison is then false.
    if (!(clip.right > clip.left && clip.top > clip.bottom)) return false;
    // Starts as an empty box at the first point. A Bezier curve lies within the hull of its
    // control points, so their box covers the whole curve.
    DPRect box{pts[0].y, pts[0].x, pts[0].y, pts[0].x};
    for (int i = 1; i < n; i++) {
        box.top = std::fmax(box.top, pts[i].y), box.bottom = std::fmin(box.bottom, pts[i].y);
        box.left = std::fmin(box.left, pts[i].x), box.right = std::fmax(box.right, pts[i].x);
    }
    if (m) {
        // All four corners, so that a turned box stays covered.
        const DPPoint corners[4] = {{box.left, box.bottom},
                                    {box.left, box.top},
                                    {box.right, box.top},
                                    {box.right, box.bottom}};
        DPRect t{};
        for (int i = 0; i < 4; i++) {
            DPPoint p;
            dpPointTransform(&p, m, &corners[i]);
            if (i == 0) {
                t = DPRect{p.y, p.x, p.y, p.x};
                continue;
            }
            t.top = std::fmax(t.top, p.y), t.bottom = std::fmin(t.bottom, p.y);
            t.left = std::fmin(t.left, p.x), t.right = std::fmax(t.right, p.x);
        }
        box = t;
    }
    box.top *= ctx->yScale, box.bottom *= ctx->yScale;
    box.left *= ctx->xScale, box.right *= ctx->xScale;
    // A negative scale swaps opposite edges, so they are put in order before the box is grown and
    // compared.
    rectNormalise(&box);
    rectInflate(&box, 2 * deviceLineWidth, 2 * deviceLineWidth);
    return rectOverlap(&box, &clip) != 0;
}

// Only neighbours are compared, so four points may drift almost 0.0015 from first to last and
// still count as one. A NaN difference fails the >= test and counts as coinciding too; such points
// pass on unflattened and enumPolys then refuses the path.
bool allCoincide(const DPPoint* pts, int n) {
    for (int i = 1; i < n; i++)
        if (std::fabs(pts[i].x - pts[i - 1].x) >= kSame ||
            std::fabs(pts[i].y - pts[i - 1].y) >= kSame)
            return false;
    return true;
}

// The control points themselves ("Unrendered curve").
int controlPolygon(RipFlatList* out, const DPPoint* pts, int n) {
    out->points = static_cast<DPPoint*>(kvnMalloc(sizeof(DPPoint) * size_t(n), "Unrendered curve"));
    if (!out->points) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    memcpy(out->points, pts, sizeof(DPPoint) * size_t(n));
    out->count = n;
    return 0;
}

float clampTolerance(float t) {
    // Written as a negated >= so that NaN also gives the minimum. A tolerance of 0 becomes 1/72,
    // and 250 becomes 100.
    if (!(t >= kMinTolerance)) return kMinTolerance;
    return t > kMaxTolerance ? kMaxTolerance : t;
}

// Collects output points, dropping one that rounds (times the y scale) to
// the place of the last one kept.
struct Collector {
    // Not owned, and add does not check the room left: the caller must allocate for the case in
    // which no point is dropped.
    DPPoint* points;
    int32_t count;
    float yScale;
    void add(const DPPoint& p) {
        if (count > 0) {
            const DPPoint& last = points[count - 1];
            // With a yScale of 2, x values 10.1 and 10.2 become 20.2 and 20.4 and both round to
            // 20, so the second is dropped if y agrees too; 10.3 gives 21 and stays. The
            // comparison is with the last point kept, so a run of tiny steps still yields a point
            // once it reaches another pixel.
            if (std::round(p.x * yScale) == std::round(last.x * yScale) &&
                std::round(p.y * yScale) == std::round(last.y * yScale))
                return;
        }
        points[count++] = p;
    }
};

DPPoint mix(const DPPoint& a, const DPPoint& b, const DPPoint& c, float wa, float wb, float wc) {
    return DPPoint{wa * a.x + wb * b.x + wc * c.x, wa * a.y + wb * b.y + wc * c.y};
}

}  // namespace

// ---------------------------------------------------------------------------
// The record and the enumeration callbacks

EnumPolysRecord* ripPolyRecordInit(void* owner, void* font, EnumPolysRecord* rec,
                                   RenderContext* ctx) {
    // Line widths, filled, deviceSpace and tolerance are all zero after this, so a caller has to
    // set them after the call and before enumerating.
    memset(static_cast<void*>(rec), 0, sizeof *rec);
    rec->ctx = ctx;
    // The buffer is borrowed and not emptied here, while count restarts at 0. The two agree only
    // if the buffer is empty when the first point is appended.
    rec->points = ctx->pointBuffer;
    rec->xScale = ctx->xScale;
    rec->yScale = ctx->yScale;
    rec->glyphScale = 1.0f;
    // Glyph fields belong to glyph outlines; ordinary paths need none.
    if (ctx->glyphMode)
        ripGlyphRecordInit(static_cast<DPVisObj*>(owner), static_cast<DPFont*>(font), rec, ctx);
    return rec;
}

const DPPathEnumOps* ripPolyEnumOps() {
    // Static so that the returned pointer stays valid. The entries are matched to slots by
    // position, so their order must follow the struct.
    static const DPPathEnumOps kOps{enumMoveTo,    enumLineTo, enumCurveTo, enumYCurveTo,
                                    enumVCurveTo,  enumRect,   enumCircle,  enumQuadTo,
                                    enumClosePath, nullptr};
    return &kOps;
}

int enumMoveTo(const DPPoint* p, void* user) {
    EnumPolysRecord* r = recOf(user);
    if (r->circle && settleCircle(r)) return 0;
    // A fill closes the previous sub-path unless its two ends round to the same pixel. Ends at
    // device x 10.2 and 10.4 on one row both round to 10, so no closing point is added.
    if (r->filled && r->count > 0) {
        float sx, sy, cx, cy;
        toDeviceRounded(r, r->startX, r->startY, &sx, &sy);
        toDeviceRounded(r, r->curX, r->curY, &cx, &cy);
        if ((sx != cx || sy != cy) && append(r, r->startX, r->startY, 1)) return 0;
    }
    // Marked only after the closing point is in, so that the mark lands on the true last point.
    // The last sub-path of a path gets no mark, as no new one follows it.
    if (r->count > 0) markSubpathEnd(r);
    if (append(r, p->x, p->y)) return 0;
    r->curX = r->startX = p->x;
    r->curY = r->startY = p->y;
    r->openSubpath = 1;
    return 1;
}

int enumLineTo(const DPPoint* p, void* user) {
    EnumPolysRecord* r = recOf(user);
    if (append(r, p->x, p->y)) return 0;
    r->curX = p->x;
    r->curY = p->y;
    r->openSubpath = 0;
    return 1;
}

int enumCurveTo(const DPPoint* c1, const DPPoint* c2, const DPPoint* end, void* user) {
    return curve(recOf(user), *c1, *c2, *end);
}

int enumYCurveTo(const DPPoint* c1, const DPPoint* end, void* user) {
    // The second control point coincides with the end point in this form.
    return curve(recOf(user), *c1, *end, *end);
}

int enumVCurveTo(const DPPoint* c2, const DPPoint* end, void* user) {
    EnumPolysRecord* r = recOf(user);
    return curve(r, DPPoint{r->curX, r->curY}, *c2, *end);
}

int enumQuadTo(const DPPoint* control, const DPPoint* end, void* user) {
    EnumPolysRecord* r = recOf(user);
    if (r->circle && settleCircle(r)) return 0;
    const DPPoint pts[3] = {{r->curX, r->curY}, *control, *end};
    RipFlatList list{};
    int rc = enumFlattenQuad(&list, pts, r->tolerance, r->deviceLineWidth, r->yScale, r->ctx);
    return appendList(r, rc, &list);
}

int enumRect(const DPPoint* a, const DPPoint* b, void* user) {
    EnumPolysRecord* r = recOf(user);
    if (r->circle && settleCircle(r)) return 0;
    // The first corner is repeated at the end, so a rectangle arrives closed and needs no
    // closepath.
    const DPPoint corners[5] = {
        {a->x, a->y}, {b->x, a->y}, {b->x, b->y}, {a->x, b->y}, {a->x, a->y}};
    int first = 0;
    // enumMoveTo has already marked the end of the sub-path before the pending point, so only the
    // other branch needs to mark one.
    if (r->openSubpath && r->count > 0) {
        // The pending moveto point becomes the first corner.
        RipPoint& last = pointsOf(r)[r->count - 1];
        last.x = corners[0].x, last.y = corners[0].y, last.closing = 0;
        first = 1;
    } else if (r->count > 0) {
        markSubpathEnd(r);
    }
    for (int i = first; i < 5; i++)
        if (append(r, corners[i].x, corners[i].y)) return 0;
    r->curX = r->startX = a->x;
    r->curY = r->startY = a->y;
    r->openSubpath = 0;
    return 1;
}

int enumCircle(void* user, float cx, float cy, float radius) {
    EnumPolysRecord* r = recOf(user);
    // A second circle turns the first into arcs, which makes count positive, and so becomes arcs
    // itself on the next line.
    if (r->circle && settleCircle(r)) return 0;
    if (r->count > 0) return appendCircleArcs(r, cx, cy, radius) == 0;
    // Only a first segment takes the circle record: it would overwrite
    // points collected before it.
    RipPoint slot{};
    // Relies on a RipCircle fitting into one RipPoint slot.
    const RipCircle c{cx, cy, radius};
    memcpy(&slot, &c, sizeof c);
    kvnBufferReset(r->points);
    if (kvnBufferAddData(r->points, &slot, sizeof slot)) return 0;
    // count stays 0 although the buffer holds a slot; circle is what tells this state from an
    // empty path.
    r->circle = 1;
    return 1;
}

int enumClosePath(void* user) {
    EnumPolysRecord* r = recOf(user);
    if (r->circle && settleCircle(r)) return 0;
    // With no segment since the moveto there is nothing to close. The sub-path is not marked as
    // ended here either; that is left to the next moveto or rectangle.
    if (r->openSubpath || r->count == 0) return 1;
    // The comparison is exact, which works because the flatteners end each curve on its given end
    // point and not on a computed one.
    if ((r->startX != r->curX || r->startY != r->curY) && append(r, r->startX, r->startY)) return 0;
    r->openSubpath = 0;
    r->curX = r->startX;
    r->curY = r->startY;
    return 1;
}

// ---------------------------------------------------------------------------
// Curve flattening

namespace {

// The middle test cancels out on a piece whose inner control points lie on
// opposite sides of its chord (an S, whose middle is the middle of its
// control polygon): such a piece is flat only when both lie within the
// tolerance of the chord.
bool pieceIsFlat(const DPBezCurve* c, float tol) {
    if (!dpBezCurveIsFlat(c, tol)) return false;
    // s1 and s2 are the control points' signed distances from the chord multiplied by its length;
    // comparing with tol times that length avoids a division. For a chord from (0,0) to (30,0)
    // with control points (10,9) and (20,-9) they are 270 and -270, and a tolerance of 1 gives a
    // reach of 30, so the piece is divided. A chord of length zero gives 0 for both and leaves the
    // verdict to the first test.
    double cx = double(c->p3.x) - c->p0.x, cy = double(c->p3.y) - c->p0.y;
    double s1 = cx * (double(c->p1.y) - c->p0.y) - cy * (double(c->p1.x) - c->p0.x);
    double s2 = cx * (double(c->p2.y) - c->p0.y) - cy * (double(c->p2.x) - c->p0.x);
    if (!(s1 * s2 < 0)) return true;
    double reach = double(tol) * std::sqrt(cx * cx + cy * cy);
    return std::fabs(s1) <= reach && std::fabs(s2) <= reach;
}

}  // namespace

int enumFlattenCubic(RipFlatList* out, const DPPoint* pts, const DPMatrix* matrix, float tolerance,
                     float deviceLineWidth, float yScale, const RenderContext* ctx) {
    *out = RipFlatList{};
    bool visible = boxVisible(pts, 4, matrix, deviceLineWidth, ctx);
    // Glyph mode ignores the clip test, so an outline is flattened wherever its box lies.
    if ((!visible && !ctx->glyphMode) || allCoincide(pts, 4)) return controlPolygon(out, pts, 4);
    float tol = clampTolerance(tolerance);
    DPBezCurve* head = dpBezCurveCreate();
    if (!head) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { dpBezCurveFree(head); };
    head->p0 = pts[0], head->p1 = pts[1], head->p2 = pts[2], head->p3 = pts[3];
    int32_t divisions = 0;
    for (DPBezCurve* c = head; c;) {
        // After a division c is not advanced: its shortened first part is tested again, and the
        // new piece waits as c->next. Once the limit is passed the remaining pieces are taken as
        // they are.
        if (divisions > kMaxDivisions || pieceIsFlat(c, tol)) {
            c = c->next;
            continue;
        }
        DPBezCurve* before = c->next;
        dpBezCurveDivide(c);
        // An unchanged next pointer shows that no piece was inserted, which is treated as a failed
        // allocation.
        if (c->next == before) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        divisions++;
    }
    // Each piece adds up to three points after the shared start: two pieces need 3 * 2 + 1 = 7,
    // and the largest case of 502 needs 1507.
    int64_t room = 3 * int64_t(divisions + 1) + 1;
    auto* points = static_cast<DPPoint*>(kvnMalloc(sizeof(DPPoint) * size_t(room), "DrawList"));
    if (!points) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    Collector col{points, 0, yScale};
    col.points[col.count++] = pts[0];
    // The inner control points are put out as well as the ends; on a flat piece they lie close to
    // the curve.
    for (DPBezCurve* c = head; c; c = c->next) col.add(c->p1), col.add(c->p2), col.add(c->p3);
    // add may have dropped the end point for rounding to the same place as the one before. Writing
    // it back keeps the current point exact for the next segment and for enumClosePath.
    col.points[col.count - 1] = pts[3];
    // If rounding leaves no more than three points, the four control points are used instead.
    if (col.count <= 3) {
        free(points);
        return controlPolygon(out, pts, 4);
    }
    out->points = points;
    out->count = col.count;
    return 0;
}

int enumFlattenQuad(RipFlatList* out, const DPPoint* pts, float tolerance, float deviceLineWidth,
                    float yScale, const RenderContext* ctx) {
    *out = RipFlatList{};
    bool visible = boxVisible(pts, 3, nullptr, deviceLineWidth, ctx);
    if ((!visible && !ctx->glyphMode) || allCoincide(pts, 3)) return controlPolygon(out, pts, 3);
    float tol = clampTolerance(tolerance);
    struct SubCurve {
        DPPoint a, b, c;
    };
    try {
        // pending is a stack. The later part is pushed first, so the earlier one is popped next
        // and finished fills in order from start to end.
        std::vector<SubCurve> finished, pending{SubCurve{pts[0], pts[1], pts[2]}};
        int32_t divisions = 0;
        while (!pending.empty()) {
            SubCurve p = pending.back();
            pending.pop_back();
            // The weights are those of a quadratic at t = 0.4: 0.6 * 0.6, 2 * 0.6 * 0.4 and 0.4 *
            // 0.4. For (0,0), (10,20), (20,0) this gives (8, 9.6), about 10.6 from the control
            // point, so a tolerance of 1 divides the piece.
            DPPoint m = mix(p.a, p.b, p.c, 0.36f, 0.48f, 0.16f);
            // Non-finite points are never flat: the walk stops after as many
            // divisions as the cubic one.
            if (divisions > kMaxDivisions || pointDistance(&p.b, &m) <= tol) {
                finished.push_back(p);
                continue;
            }
            pending.push_back(SubCurve{m, mix(p.a, p.b, p.c, 0.04f, 0.32f, 0.64f), p.c});
            pending.push_back(SubCurve{p.a, mix(p.a, p.b, p.c, 0.64f, 0.32f, 0.04f), m});
            divisions++;
        }
        // Two points for each piece, its middle and its end, plus the common start.
        size_t room = 2 * finished.size() + 1;
        auto* points = static_cast<DPPoint*>(kvnMalloc(sizeof(DPPoint) * room, "DrawList"));
        if (!points) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        Collector col{points, 0, yScale};
        col.points[col.count++] = pts[0];
        for (const SubCurve& p : finished) col.add(p.b), col.add(p.c);
        col.points[col.count - 1] = pts[2];
        if (col.count <= 2) {
            free(points);
            return controlPolygon(out, pts, 3);
        }
        out->points = points;
        out->count = col.count;
        return 0;
    } catch (const std::bad_alloc&) {
        // Only the vectors can throw, and they grow before the output array is allocated, so
        // nothing is left to free here.
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "DrawList");
    }
}

// ---------------------------------------------------------------------------
// The driver

int enumPolys(EnumPolysRecord* rec, RipPolygonFn polygon, const DPColour* colour,
              RenderContext* ctx, int wide, const DPPathEnumOps* ops, DPVisObj* path) {
    (void)ops;
    free(ctx->subpathEnds);
    ctx->subpathEnds = nullptr;
    ctx->subpathEndCount = 0;
    // The list of ends lives only as long as this call; whatever is called from here must not keep
    // the pointer.
    KVN_ON_EXIT {
        free(ctx->subpathEnds);
        ctx->subpathEnds = nullptr;
        ctx->subpathEndCount = 0;
    };
    // A pending circle record returns 0 with nothing drawn, as do fewer than two points, which
    // make no segment.
    if (rec->circle || rec->count < 2) return 0;
    // The last sub-path has no following moveto to close it, so that happens here, for glyph
    // outlines and for fills whose line is at most one pixel wide. Points already in device space
    // are left as they are.
    if (((rec->filled && rec->deviceLineWidth <= 1.0f) || ctx->glyphMode) && !rec->deviceSpace &&
        (rec->startX != rec->curX || rec->startY != rec->curY)) {
        if (append(rec, rec->startX, rec->startY, 1)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    if (rec->subpathCount != 0) {
        ctx->subpathEnds = static_cast<int32_t*>(
            kvnMalloc(sizeof(int32_t) * size_t(rec->subpathCount), "enumpolysmoveto"));
        if (!ctx->subpathEnds) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    // Taken after the append above, which may have moved the buffer.
    RipPoint* pts = pointsOf(rec);
    // The points are compacted in place: kept never exceeds j, so a write cannot reach a point
    // that is still to be read.
    int32_t kept = 0, ends = 0;
    for (int32_t j = 0; j < rec->count; j++) {
        RipPoint p = pts[j];
        if (!rec->deviceSpace) {
            float x, y;
            dpMatrixTransformXY(&x, &y, &ctx->deviceMatrix, p.x, p.y);
            p.x = x * rec->xScale;
            p.y = y * rec->yScale;
        }
        // A path with a non-finite coordinate is not drawn.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return 0;
        if (p.subpathEnd) {
            // Records the index the point is about to take in the compacted array. If the first
            // sub-path keeps four points, its end is listed as 3. A sub-path made of the very
            // first point alone is not listed.
            if (kept > 0 && ctx->subpathEnds && ends < rec->subpathCount)
                ctx->subpathEnds[ends++] = kept;
        }
        // An end point stays even when it repeats its neighbour, or its mark would be lost. The
        // point after an end stays too, or a sub-path starting where the previous one ended would
        // lose its start.
        bool keep = kept == 0 || p.subpathEnd || pts[kept - 1].subpathEnd ||
                    std::fabs(p.x - pts[kept - 1].x) >= kSame ||
                    std::fabs(p.y - pts[kept - 1].y) >= kSame;
        if (keep) pts[kept++] = p;
    }
    // The points are now device pixels while curX, curY, startX and startY remain as enumerated,
    // so no more segments may be added to this record.
    rec->count = kept;
    ctx->subpathEndCount = ends;
    uint16_t op = ctx->paintOp;
    // The range test depends on the order of the paint operation constants.
    bool clipOp = op == DP_PAINT_CLIP || op == DP_PAINT_EOCLIP ||
                  (op >= DP_PAINT_FS_CLIP && op <= DP_PAINT_EOFILL_CLIP && rec->deviceSpace);
    // A rectangular path leaves the flag alone; any other clip shape, or no current path, sets it.
    // It is not cleared here.
    if (clipOp && !ctx->clipMapInUse) {
        DPVisObj* current = ctx->current;
        if (!(current && current->kind == DP_VIS_PATH && dpPathIsRectangle(current)))
            ctx->clipMapInUse = 1;
    }
    bool thin = !wide || rec->deviceLineWidth <= 1.0f;
    // A fill reaches this point with wide 0 and another callback, and so is not dashed.
    int allowed = wide || polygon == ctx->callbacks.strokePolygon;
    if (ripDashPolygon(ctx, rec, colour, pointsOf(rec), allowed)) return 0;
    // Glyph outlines are placed, or painted into their char maps.
    if (ctx->glyphMode || ctx->type3GlyphMode) {
        if (int rc = ripGlyphMapSetup(ctx, rec)) return rc;
        int handled = 0;
        int rc = ripGlyphPaintCached(ctx, rec, path, &handled);
        // When handled stays 0 the result is ignored and the outline is painted like an ordinary
        // path below.
        if (handled) return rc;
    }
    if (!thin) {
        enumPolysWideLine(ctx, rec, colour, pointsOf(rec));
        return 0;
    }
    // The points are in device pixels, but the line width passed along is still in user units.
    if (int rc = polygon(ctx, pointsOf(rec), rec->count, colour, rec->lineWidth))
        return kvnErrorOr(rc);
    return 0;
}

// ---------------------------------------------------------------------------
// Discs

void ripFillCircle(RenderContext* ctx, const RipCircle* circle, const DPColour* colour) {
    double r = circle->radius;
    // Centres and radii beyond the 32-bit pixel range have no row to draw.
    const double kRange = 2147483647.0;
    // Negated so that NaN fails as well.
    if (!(std::fabs(r) < kRange && std::fabs(circle->x) < kRange && std::fabs(circle->y) < kRange))
        return;
    // The offset at 45 degrees, where the two ways of finding a row's width meet. It is 0 for
    // radii below about 0.707 and for negative ones, and nothing is drawn then.
    double nf = std::trunc(r * 0.70710677 + 0.5);
    if (nf < 1) return;
    int64_t n = int64_t(nf);
    int64_t cx = int64_t(std::trunc(double(circle->x) + 0.5));
    int64_t cy = int64_t(std::trunc(double(circle->y) + 0.5));
    // Half-width at offset i along the other axis, rounded; non-increasing.
    auto g = [r](int64_t i) -> int64_t {
        // The threshold also keeps a negative value, from an offset beyond the radius, out of the
        // square root.
        double d = r * r - double(i) * double(i);
        return d <= 0.0005 ? 0 : int64_t(std::trunc(std::sqrt(d) + 0.5));
    };
    int64_t g0 = g(0), reach = std::max(g0, n);
    // Half-width of the row d away from the centre (-1: no row): g(d) for
    // d <= n, widened by the largest i <= n with g(i) == d; the wider wins.
    auto width = [&](int64_t d) -> int64_t {
        int64_t w = d <= n ? g(d) : -1;
        // With r = 10, n is 7 and g runs 10, 10, 10, 10, 9, 9, 8, 7 for offsets 0 to 7. Row 8 lies
        // beyond n, so the search supplies its width: the last offset with g = 8 is 6. Row 10 gets
        // 3 in the same way.
        if (d > g0 || d < g(n)) return w;
        int64_t lo = 0, hi = n;  // the last i with g(i) >= d
        // g(lo) >= d holds throughout, starting from the check against g0. mid is rounded up so
        // that lo = mid always moves on; with rounding down, two remaining candidates would loop
        // forever.
        while (lo < hi) {
            int64_t mid = lo + (hi - lo + 1) / 2;
            if (g(mid) >= d)
                lo = mid;
            else
                hi = mid - 1;
        }
        return g(lo) == d ? std::max(w, lo) : w;
    };
    // Only the rows the band and clip box show are walked, so a disc far
    // larger than the page costs no more than the rows drawn.
    int64_t yTop = cy + reach, yBottom = cy - reach;
    int64_t visTop, visBottom;
    if (ripVisibleRows(ctx, &visTop, &visBottom))
        yTop = std::min(yTop, visTop), yBottom = std::max(yBottom, visBottom);
    // Rows are passed on as 32-bit values, while the loop counts in 64 bits and so can step below
    // INT32_MIN without overflow.
    yTop = std::min<int64_t>(yTop, INT32_MAX), yBottom = std::max<int64_t>(yBottom, INT32_MIN);
    for (int64_t y = yTop; y >= yBottom; y--) {
        int64_t w = width(y >= cy ? y - cy : cy - y);
        if (w < 0) continue;
        int64_t x0 = std::max<int64_t>(cx - w, INT32_MIN);
        int64_t x1 = std::min<int64_t>(cx + w, INT32_MAX);
        ripPutSpanClipped(ctx, int32_t(x0), int32_t(y), int32_t(x1 - x0), colour);
    }
}

int ripFillCirclePath(RenderContext* ctx, EnumPolysRecord* rec, const DPColour* colour) {
    RipCircle c;
    // Valid only while rec->circle is set; otherwise the buffer starts with an ordinary point, or
    // holds nothing.
    memcpy(&c, kvnBufferGetData(rec->points), sizeof c);
    float x, y;
    dpMatrixTransformXY(&x, &y, &ctx->deviceMatrix, c.x, c.y);
    // The centre goes through the matrix, but the radius takes only xScale, so this expects a
    // matrix that keeps lengths and equal scales on both axes.
    RipCircle device{x * ctx->xScale, y * ctx->yScale, c.radius * ctx->xScale};
    ripFillCircle(ctx, &device, colour);
    return 0;
}
