// The path under construction: the operators m l c v y h re, polygons,
// smoothed polylines and curve outlines.
#include "dpd/content/dppath.h"

#include "dpd/page/dppage.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpoperand.h"
#include "dpd/syntax/dpparse.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"

namespace {

// Transformed coordinates beyond this are taken as bogus.
constexpr float kBogusCoord = 1000000.0f;

DPPage* pageOf(DPParseContext* ctx) { return dpParseContextGetPage(ctx); }

// Pops `count` numbers and transforms them pairwise into page space.
int popPoints(DPParseContext* ctx, DPPage* page, float* out, int32_t count) {
    if (int rc = getRealArgArray(ctx, out, count, count)) return rc;
    // The floats are replaced in place, pair by pair, so the caller's array holds page-space
    // points when this returns 0.
    for (int32_t i = 0; i + 1 < count; i += 2) {
        DPPoint p{out[i], out[i + 1]}, q;
        dpPathTransformPoint(page, &p, &q);
        out[i] = q.x;
        out[i + 1] = q.y;
    }
    return 0;
}

// Tells whether the path ends in a move-to that nothing has been drawn from yet. An empty path
// gives false, so the first move-to gets a node of its own.
bool tailIsMove(const DPPage* page) {
    return page->pathTail && dpPathSegOp(page->pathTail) == DP_SEG_MOVE;
}

// Appends a drawing segment whose last two floats are its end point.
int addDrawn(DPPage* page, uint32_t op, const float* coords, uint32_t count) {
    // The flag and the current point change only after the node is in the list, so a failed append
    // leaves both as they were.
    if (int rc = dpPageAddSegment(page, op, coords, count)) return rc;
    page->pathOpen = 1;
    // The end point is the last pair whatever the segment: coords[0..1] for a line, coords[2..3]
    // for v and y, coords[4..5] for c.
    page->gstate.currentPoint = {coords[count - 2], coords[count - 1]};
    return 0;
}

// The operand-reading frame of m l c v y: `count` numbers, `op` appended.
int pathOperator(DPParseContext* ctx, uint32_t op, int32_t count) {
    DPPage* page = pageOf(ctx);
    // Six floats are enough for c, the operator with the most operands; an operator with more
    // would need a larger array.
    float v[6];
    // Without a page the operands are still read, so a bad operand list gives the same error code,
    // but nothing is drawn.
    if (!page) return getRealArgArray(ctx, v, count, count);
    if (int rc = popPoints(ctx, page, v, count)) return rc;
    // A move-to takes the path below instead, because it must not set the open-subpath flag: "0 0
    // m h" therefore adds no close node.
    if (op != DP_SEG_MOVE) return addDrawn(page, op, v, uint32_t(count));
    if (int rc = dpPageAddSegment(page, DP_SEG_MOVE, v, 2)) return rc;
    page->gstate.currentPoint = {v[0], v[1]};
    return 0;
}

}  // namespace

// The nodes are unlinked, not freed: they come from the page's object arena, and a painted object
// may hold the same chain as its segments. The current point in the graphics state stays as it is.
void dpPageResetPath(DPPage* page) {
    if (!page) return;
    page->pathHead = nullptr;
    page->pathTail = nullptr;
    page->pathOpen = 0;
}

// The result goes through local copies and is written last, so in and out may be the same point.
// Without a page the point passes through unchanged, with no limit applied.
void dpPathTransformPoint(DPPage* page, const DPPoint* in, DPPoint* out) {
    float x = in->x, y = in->y;
    if (page) dpMatrixTransformXY(&x, &y, &page->gstate.ctm, in->x, in->y);
    // The limit is tested on the transformed value, and x and y are handled separately. With a
    // CropBox from 0 to 612, an x of 2,000,000 becomes 612 and one of -2,000,000 becomes 0, while
    // a normal y is kept.
    if (page && (x < -kBogusCoord || x > kBogusCoord)) {
        float edge = x < 0 ? page->cropBox.left : page->cropBox.right;
        kvnDiag(__FILE__, __LINE__, "path", "Clipped bogus x coord: %.2f to %.2f", double(x),
                double(edge));
        x = edge;
    }
    if (page && (y < -kBogusCoord || y > kBogusCoord)) {
        float edge = y < 0 ? page->cropBox.bottom : page->cropBox.top;
        kvnDiag(__FILE__, __LINE__, "path", "Clipped bogus y coord: %.2f to %.2f", double(y),
                double(edge));
        y = edge;
    }
    *out = {x, y};
}

int dpPageAddSegment(DPPage* page, uint32_t op, const float* coords, uint32_t count) {
    if (!page) return 0;
    // Of several move-tos in a row the last one counts, so "1 1 m 5 5 m" leaves one node at (5,
    // 5). Without this, tests that look for an exact node sequence, such as a single line, would
    // trip over the spare node.
    if (op == DP_SEG_MOVE && tailIsMove(page) && count >= 2) {
        page->pathTail->coords[0] = coords[0];
        page->pathTail->coords[1] = coords[1];
        return 0;
    }
    DPPathSeg* seg = dpPathSegCreate(page->objectArena, op, coords, count);
    if (!seg) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Head and tail are set together: an empty path has both null, and the first node becomes
    // both.
    if (page->pathTail)
        page->pathTail->next = seg;
    else
        page->pathHead = seg;
    page->pathTail = seg;
    return 0;
}

// Appends the close node whether or not the flag is set, as the polygon builders need: their
// segments go straight through dpPageAddSegment and never raise the flag.
int dpPageClosePath(DPPage* page) {
    if (!page) return 0;
    if (int rc = dpPageAddSegment(page, DP_SEG_CLOSE, nullptr, 0)) return rc;
    page->pathOpen = 0;
    return 0;
}

int dpPageClosePathIfOpen(DPPage* page) {
    return page && page->pathOpen ? dpPageClosePath(page) : 0;
}

// Whatever path was under construction is dropped first. The points bypass the current matrix and
// the coordinate limit, and the current point is not moved. Three points with close give four
// nodes: move, line, line, close.
int dpPageBuildPolygon(DPPage* page, const DPPoint* points, int32_t count, int close) {
    if (!page) return 0;
    dpPageResetPath(page);
    for (int32_t i = 0; i < count; i++) {
        const float xy[2] = {points[i].x, points[i].y};
        if (int rc = dpPageAddSegment(page, i ? DP_SEG_LINE : DP_SEG_MOVE, xy, 2)) return rc;
    }
    return close ? dpPageClosePath(page) : 0;
}

int smoothCurveCoords(DPPage* page, DPPoint* points, int32_t count, int close) {
    if (count <= 0 || !points)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "coordinate array missing for buildPolyPath");
    if (!page) return 0;
    dpPageResetPath(page);
    // Three points or fewer cannot make a cubic segment, which needs a start and three more
    // points. The close is left to the last line, so it is not added twice.
    if (count <= 3) {
        if (int rc = dpPageBuildPolygon(page, points, count, 0)) return rc;
    } else {
        // Inner end points move to the middle of their neighbours so that
        // consecutive curves meet with a common tangent.
        for (int32_t k = 3; k + 2 < count; k += 3) {
            // The centre of the box spanned by the two neighbours is their midpoint. Neighbours
            // (0, 0) and (10, 4) put the joint at (5, 2), on the straight line between both
            // control points.
            DPRect r{points[k - 1].y, points[k - 1].x, points[k + 1].y, points[k + 1].x};
            rectNormalise(&r);
            rectCentre(&points[k], &r);
        }
        int32_t used = count;
        if (count % 3 == 0) {
            // The last two points move one place down; the former last one
            // is left undrawn.
            points[count - 3] = points[count - 2];
            // With six points the array ends as P0 P1 P2 P4 P5 P5 and used is 5: one curve runs
            // from P0 to P4, and the midpoint just stored at index 3 is overwritten.
            points[count - 2] = points[count - 1];
            used = count - 1;
        }
        const float start[2] = {points[0].x, points[0].y};
        if (int rc = dpPageAddSegment(page, DP_SEG_MOVE, start, 2)) return rc;
        // Each step takes two controls and an end point. Seven points give curves from indices 1
        // to 3 and 4 to 6; with five, index 4 is left over and not drawn.
        for (int32_t i = 1; i + 2 < used; i += 3) {
            const float c[6] = {points[i].x,     points[i].y,     points[i + 1].x,
                                points[i + 1].y, points[i + 2].x, points[i + 2].y};
            if (int rc = dpPageAddSegment(page, DP_SEG_CURVE, c, 6)) return rc;
        }
    }
    return close ? dpPageClosePath(page) : 0;
}

DPVisObj* buildPolyPath(DPPage* page, int detached, DPPoint* points, int32_t count, uint16_t op,
                        int close, int smooth) {
    // With smoothing this check is left to smoothCurveCoords, which reports the same error itself.
    // Smoothing also changes the caller's points, so they should not be reused as the original
    // outline.
    if (!smooth && count <= 0) {
        KVN_ERROR(KVN_ERR_MISSING_ARGS, "coordinate array missing for buildPolyPath");
        return nullptr;
    }
    int rc = smooth ? smoothCurveCoords(page, points, count, close)
                    : dpPageBuildPolygon(page, points, count, close);
    if (rc) return nullptr;
    DPVisObj* obj = nullptr;
    if (dpPagePaintPath(page, detached, op, &obj)) return nullptr;
    return obj;
}

// The coordinates must already be in page space, since no matrix is applied here. The object is
// attached to the page, and no close node is added even when the last curve ends at the start.
DPVisObj* dpPathFromCurves(DPPage* page, const DPCurveDesc* desc, uint16_t op) {
    if (!page || !desc) return nullptr;
    dpPageResetPath(page);
    const float start[2] = {desc->start.x, desc->start.y};
    if (dpPageAddSegment(page, DP_SEG_MOVE, start, 2)) return nullptr;
    for (const auto& c : desc->curves) {
        const float f[6] = {c[0].x, c[0].y, c[1].x, c[1].y, c[2].x, c[2].y};
        if (dpPageAddSegment(page, DP_SEG_CURVE, f, 6)) return nullptr;
    }
    DPVisObj* obj = nullptr;
    if (dpPagePaintPath(page, 0, op, &obj)) return nullptr;
    return obj;
}

// ---------------------------------------------------------------------------
// Operators

int dpfMoveTo(DPParseContext* ctx) { return pathOperator(ctx, DP_SEG_MOVE, 2); }
int dpfLineTo(DPParseContext* ctx) { return pathOperator(ctx, DP_SEG_LINE, 2); }
int dpfCurveTo(DPParseContext* ctx) { return pathOperator(ctx, DP_SEG_CURVE, 6); }
int dpfCurveToV(DPParseContext* ctx) { return pathOperator(ctx, DP_SEG_CURVE_V, 4); }
int dpfCurveToY(DPParseContext* ctx) { return pathOperator(ctx, DP_SEG_CURVE_Y, 4); }

// After a bare move-to or a finished rectangle the flag is clear, so h does nothing and no second
// close node appears.
int dpfClosePath(DPParseContext* ctx) { return dpPageClosePathIfOpen(pageOf(ctx)); }

int dpfRectangle(DPParseContext* ctx) {
    DPPage* page = pageOf(ctx);
    float v[4];
    if (int rc = getRealArgArray(ctx, v, 4, 4)) return rc;
    if (!page) return 0;
    // The corners are computed in user space and transformed one by one, so a rotated matrix gives
    // a true rotated rectangle. "10 20 30 40 re" gives (10, 20), (40, 20), (40, 60), (10, 60); a
    // negative width or height simply reverses the direction round the shape.
    const DPPoint user[4] = {
        {v[0], v[1]}, {v[0] + v[2], v[1]}, {v[0] + v[2], v[1] + v[3]}, {v[0], v[1] + v[3]}};
    for (int i = 0; i < 4; i++) {
        DPPoint p;
        dpPathTransformPoint(page, &user[i], &p);
        const float xy[2] = {p.x, p.y};
        if (int rc = dpPageAddSegment(page, i ? DP_SEG_LINE : DP_SEG_MOVE, xy, 2)) return rc;
        page->gstate.currentPoint = p;
    }
    // The rectangle closes itself and leaves the open-subpath flag alone.
    if (int rc = dpPageAddSegment(page, DP_SEG_CLOSE, nullptr, 0)) return rc;
    // The loop left the current point at the fourth corner; closing brings it back to the first
    // one.
    dpPathTransformPoint(page, &user[0], &page->gstate.currentPoint);
    return 0;
}
