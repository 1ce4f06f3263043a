// Bezier pieces, flattening, horizontal crossings and path-against-rectangle.
#include "dpd/content/dpbezier.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "global/core/kvnerror.h"

namespace {

// Splits cubic curves into linked pieces until each is nearly straight, then answers geometric
// questions about the resulting polygons. For the horizontal-line query a path becomes one point
// list, in which a flag marks where a subpath starts; the list is turned until the wanted line is
// level, crossings are collected edge by edge, and the outermost two are turned back. The
// rectangle query walks the segments directly and flattens curves as it meets them. In both
// queries a flat piece stands as its control polygon, not as its chord.
constexpr float kEps = 5e-4f;
constexpr float kFlatness = 1.0f;
// Halvings of one curve at most: 65,536 pieces of a curve spanning the
// whole clamped coordinate range are still far below the flatness tolerance
// apart.
constexpr int kMaxDepth = 16;

DPPoint mid(const DPPoint& a, const DPPoint& b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// A NaN or infinite coordinate never passes the flatness test, so without this check such a curve
// would be halved all the way down to kMaxDepth.
bool finite(const DPBezCurve* c) {
    return std::isfinite(c->p0.x) && std::isfinite(c->p0.y) && std::isfinite(c->p1.x) &&
           std::isfinite(c->p1.y) && std::isfinite(c->p2.x) && std::isfinite(c->p2.y) &&
           std::isfinite(c->p3.x) && std::isfinite(c->p3.y);
}

bool isCurve(uint32_t op) {
    return op == DP_SEG_CURVE || op == DP_SEG_CURVE_V || op == DP_SEG_CURVE_Y;
}

bool samePoint(float x0, float y0, float x1, float y1) {
    // Both axes must differ by less than kEps: (1, 1) and (1.0004, 1) are one point, (1, 1) and
    // (1.001, 1) are two.
    return std::fabs(x0 - x1) < kEps && std::fabs(y0 - y1) < kEps;
}

// The end point a segment leaves as the current point.
DPPoint segEnd(const DPPathSeg* s) {
    uint32_t n = dpPathSegCount(s);
    return n >= 2 ? DPPoint{s->coords[n - 2], s->coords[n - 1]} : DPPoint{};
}

}  // namespace

// ---------------------------------------------------------------------------
// Pieces

DPBezCurve* dpBezCurveCreate() {
    auto* c = static_cast<DPBezCurve*>(kvnMalloc(sizeof(DPBezCurve), "dpBezCurveCreate"));
    if (c) *c = DPBezCurve{};
    return c;
}

void dpBezCurveFree(DPBezCurve* curve) {
    while (curve) {
        // The link is read before its piece is freed. A null list does nothing, so a failed
        // flatten's result can be passed in.
        DPBezCurve* next = curve->next;
        free(curve);
        curve = next;
    }
}

void dpBezCurveSet(DPBezCurve* curve, const DPPoint* start, const float* f, uint32_t op) {
    if (!curve) return;
    curve->p0 = *start;
    // The full curve reads six floats, the two short forms four: v takes the start as its first
    // control point, y the end as its second. For another operation p1 to p3 stay as they were and
    // still enter the box.
    switch (op) {
    case DP_SEG_CURVE:
        curve->p1 = {f[0], f[1]}, curve->p2 = {f[2], f[3]}, curve->p3 = {f[4], f[5]};
        break;
    case DP_SEG_CURVE_V:
        curve->p1 = *start, curve->p2 = {f[0], f[1]}, curve->p3 = {f[2], f[3]};
        break;
    case DP_SEG_CURVE_Y:
        curve->p1 = {f[0], f[1]}, curve->p2 = {f[2], f[3]}, curve->p3 = curve->p2;
        break;
    default: break;
    }
    const DPPoint* pts[4] = {&curve->p0, &curve->p1, &curve->p2, &curve->p3};
    DPRect& b = curve->bbox;
    // DPRect is filled in the order top, left, bottom, right. The box starts as the point p0 and
    // grows over the control points, so it encloses the curve but may be larger than it.
    b = DPRect{pts[0]->y, pts[0]->x, pts[0]->y, pts[0]->x};
    for (const DPPoint* p : pts) {
        b.left = std::min(b.left, p->x), b.right = std::max(b.right, p->x);
        b.bottom = std::min(b.bottom, p->y), b.top = std::max(b.top, p->y);
    }
}

int dpBezCurveIsFlat(const DPBezCurve* c, float tolerance) {
    // Finds the curve's point at t = 0.5 by repeated midpoints and measures it from the midpoint
    // of p1 and p2. For (0,0), (0,8), (8,8), (8,0) these are (4,6) and (4,8): distance 2, so not
    // flat within 1.
    DPPoint m = mid(c->p1, c->p2);
    DPPoint a = mid(mid(c->p0, c->p1), m), b = mid(mid(c->p2, c->p3), m);
    DPPoint centre = mid(a, b);
    return pointDistance(&centre, &m) <= tolerance ? 1 : 0;
}

void dpBezCurveDivide(DPBezCurve* c) {
    // Allocating comes before any change, so a failure leaves the piece and its next link alone;
    // dpBezCurveFlatten recognises the failure by that unchanged link.
    DPBezCurve* second = dpBezCurveCreate();
    if (!second) return;
    DPPoint m = mid(c->p1, c->p2);
    DPPoint a1 = mid(c->p0, c->p1), a2 = mid(a1, m);
    DPPoint b2 = mid(c->p2, c->p3), b1 = mid(m, b2);
    DPPoint centre = mid(a2, b1);
    // Both halves share centre exactly, so no gap opens. The curve (0,0), (0,8), (8,8), (8,0)
    // becomes (0,0), (0,4), (2,6), (4,6) and (4,6), (6,6), (8,4), (8,0).
    second->p0 = centre, second->p1 = b1, second->p2 = b2, second->p3 = c->p3;
    // The box is not recomputed: each half carries that of the undivided curve, which is only an
    // outer bound for it.
    second->bbox = c->bbox;
    second->next = c->next;
    c->p1 = a1, c->p2 = a2, c->p3 = centre;
    c->next = second;
}

DPBezCurve* dpBezCurveFlatten(const DPPoint* start, const float* coords, uint32_t op) {
    DPBezCurve* head = dpBezCurveCreate();
    if (!head) return nullptr;
    dpBezCurveSet(head, start, coords, op);
    // Depth first along the curve: a piece that is not flat is split in
    // place and its first half looked at again; an explicit stack of depths
    // bounds the splitting without recursion.
    int depths[kMaxDepth + 2];
    // depths[top] belongs to the piece c points at, the entries below it to unfinished pieces
    // further along. A split replaces one entry by two that are one deeper, so an entry's depth is
    // at least its position and top cannot pass kMaxDepth.
    int top = 0;
    depths[0] = 0;
    for (DPBezCurve* c = head; c;) {
        int d = depths[top];
        if (d < kMaxDepth && finite(c) && !dpBezCurveIsFlat(c, kFlatness)) {
            DPBezCurve* before = c->next;
            dpBezCurveDivide(c);
            if (c->next == before) {  // no memory
                dpBezCurveFree(head);
                return nullptr;
            }
            depths[top] = d + 1;    // the second half
            depths[++top] = d + 1;  // the first half, looked at next
            continue;
        }
        // This piece is done and the next one's depth comes to the top. After the last piece top
        // is -1, and the loop ends before that is used as an index.
        top--;
        c = c->next;
        if (top < 0) break;
    }
    return head;
}

// ---------------------------------------------------------------------------
// Flattening

KVNBuff* dpPathBuildBezList(const DPPathSeg* segs, int32_t* count, int close) {
    *count = 0;
    // A path without points still gives a buffer, with a count of 0, which the caller has to free;
    // null means failure.
    KVNBuff* list = kvnBufferCreateX(__FILE__, __LINE__);
    if (!list) return nullptr;
    float lastX = 0, lastY = 0, startX = 0, startY = 0;
    int32_t n = 0;
    auto add = [&](float x, float y, int32_t starts) {
        DPBezPoint p{x, y, starts};
        if (kvnBufferAddData(list, &p, sizeof p)) return false;
        lastX = x, lastY = y;
        n++;
        return true;
    };
    // The comparison is with the last stored point, not the last one offered, so a run of tiny
    // steps still yields a point once together they reach kEps.
    auto addIfNew = [&](float x, float y) { return samePoint(x, y, lastX, lastY) || add(x, y, 0); };
    bool ok = true;
    for (const DPPathSeg* s = segs; s && ok; s = s->next) {
        uint32_t op = dpPathSegOp(s);
        if (op == DP_SEG_MOVE) {
            // Of several moves in a row only the last starts a subpath, and a move that ends the
            // path adds nothing.
            if (s->next && dpPathSegOp(s->next) == DP_SEG_MOVE) continue;
            if (!s->next) break;
            // The start is stored even where it coincides with the previous point, because its
            // flag is what keeps pointIsInPath from joining two subpaths by an edge.
            ok = add(s->coords[0], s->coords[1], 1);
            startX = s->coords[0], startY = s->coords[1];
        } else if (op == DP_SEG_LINE) {
            ok = addIfNew(s->coords[0], s->coords[1]);
        } else if (op == DP_SEG_CLOSE) {
            ok = addIfNew(startX, startY);
        } else if (isCurve(op)) {
            DPPoint from{lastX, lastY};
            DPBezCurve* pieces = dpBezCurveFlatten(&from, s->coords, op);
            if (!pieces) ok = false;
            // A piece's p0 is the point stored just before, so only its other three points are
            // offered.
            for (DPBezCurve* c = pieces; c && ok; c = c->next)
                ok = addIfNew(c->p1.x, c->p1.y) && addIfNew(c->p2.x, c->p2.y) &&
                     addIfNew(c->p3.x, c->p3.y);
            dpBezCurveFree(pieces);
        }
    }
    // This closes the last subpath alone; an earlier one ends at its start only if its own
    // segments lead there.
    if (ok && close && n > 0 && !samePoint(lastX, lastY, startX, startY))
        ok = add(startX, startY, 0);
    if (!ok) {
        kvnBufferFree(list);
        return nullptr;
    }
    *count = n;
    return list;
}

// ---------------------------------------------------------------------------
// Horizontal crossings

void dpEdgeCrossHorizontal(float x0, float y0, float x1, float y1, float fallbackX, float y,
                           DPCrossing* out) {
    out->y = y;
    out->direction = y0 <= y1 ? 1 : 0;
    // A level edge has no single crossing, so the caller's fallbackX is given and the direction
    // set above is replaced. A vertical edge is handled apart because its slope is not finite.
    if (std::fabs(y0 - y1) < kEps) {
        out->x = fallbackX;
        out->direction = 2;
    } else if (std::fabs(x0 - x1) < kEps) {
        out->x = x0;
    } else {
        // For (0,0)-(10,5) and y = 2 the slope is 0.5, the intercept 0 and x is 4. A y beyond the
        // edge's ends gives a point on the prolonged line, so pointIsInPath checks the range
        // first.
        float slope = lineSlope(x0, x1, y0, y1);
        out->x = (y - lineIntercept(x0, y0, slope)) / slope;
    }
}

int pointIsInPath(DPPoint* first, DPPoint* last, const DPBezPoint* pts, int32_t count, float y,
                  float width) {
    // Collects the x of each crossing and answers the smallest and largest. For the triangle
    // (0,0), (10,0), (5,10), (0,0) and y = 5 the slanted edges give 7.5 and 2.5, so first is (2.5,
    // 5) and last (7.5, 5).
    std::vector<float> xs;
    for (int32_t i = 0; i + 1 < count; i++) {
        const DPBezPoint &a = pts[i], &b = pts[i + 1];
        if (b.startsSubpath) continue;
        if (width > 0) {
            DPQuad q;
            DPPoint pa{a.x, a.y}, pb{b.x, b.y};
            // The band's closed outline is queried with width 0, so the recursion goes one level
            // deep; a band the line misses adds nothing.
            quadFromLine(&q, &pa, &pb, 2 * width);
            const DPBezPoint corners[5] = {{q.p0.x, q.p0.y, 1},
                                           {q.p1.x, q.p1.y, 0},
                                           {q.p2.x, q.p2.y, 0},
                                           {q.p3.x, q.p3.y, 0},
                                           {q.p0.x, q.p0.y, 0}};
            DPPoint f, l;
            if (pointIsInPath(&f, &l, corners, 5, y, 0)) xs.push_back(f.x), xs.push_back(l.x);
            continue;
        }
        // Both ends belong to the edge, so a vertex on the line is met by its two edges: at y = 10
        // the same triangle finds x = 5 twice and still answers 1.
        if (y < std::min(a.y, b.y) || y > std::max(a.y, b.y)) continue;
        if (std::fabs(a.y - b.y) < kEps) {
            // An edge lying on the line spans it from end to end.
            xs.push_back(a.x);
            xs.push_back(b.x);
            continue;
        }
        DPCrossing c;
        dpEdgeCrossHorizontal(a.x, a.y, b.x, b.y, 0, y, &c);
        xs.push_back(c.x);
    }
    if (xs.size() < 2) return 0;
    auto [lo, hi] = std::minmax_element(xs.begin(), xs.end());
    *first = {*lo, y};
    *last = {*hi, y};
    return 1;
}

int dpPathIntersectHorizontal(DPPoint* first, DPPoint* last, DPVisObj* path, const DPPoint* point,
                              double angle, float width) {
    DPPathObj* p = dpVisObjAsPath(path);
    if (!p || !point) return 0;
    int32_t n = 0;
    KVNBuff* list = dpPathBuildBezList(p->segs, &n, 1);
    if (!list || n == 0) {
        kvnBufferFree(list);
        return 0;
    }
    // The turning happens in the flattened copy, so the path itself stays put. Turning by -angle
    // brings the slanted line level at point->y; the results go back by angle about the same
    // centre.
    auto* pts = static_cast<DPBezPoint*>(kvnBufferGetData(list));
    for (int32_t i = 0; i < n; i++) {
        DPPoint q{pts[i].x, pts[i].y};
        dpPointRotate(&q, -angle, point->x, point->y);
        pts[i].x = q.x, pts[i].y = q.y;
    }
    int found = pointIsInPath(first, last, pts, n, point->y, width);
    kvnBufferFree(list);
    if (found) {
        dpPointRotate(first, angle, point->x, point->y);
        dpPointRotate(last, angle, point->x, point->y);
    }
    return found;
}

// ---------------------------------------------------------------------------
// Path against rectangle

int dpSegmentHitsQuad(const DPQuad* quad, const DPRect* rect, const DPPoint* a, const DPPoint* b) {
    const DPPoint* corners[4] = {&quad->p0, &quad->p1, &quad->p2, &quad->p3};
    for (int i = 0; i < 4; i++) {
        DPPoint hit;
        if (lineQuadIntersect(a, b, corners[i], corners[(i + 1) % 4], &hit)) return 1;
    }
    // A segment wholly inside crosses no edge, and its box catches it: in a rectangle from 0 to 10
    // both ways, (2,5)-(8,5) is found only here. The comparisons are strict, so boxes that merely
    // touch do not overlap.
    DPRect box{std::max(a->y, b->y), std::min(a->x, b->x), std::min(a->y, b->y),
               std::max(a->x, b->x)};
    bool overlapX = box.left < rect->right && box.right > rect->left;
    bool overlapY = box.bottom < rect->top && box.top > rect->bottom;
    return overlapX && overlapY ? 1 : 0;
}

int dpPathIntersectsRect(DPVisObj* path, const DPRect* rect) {
    DPPathObj* p = dpVisObjAsPath(path);
    if (!p || !rect || dpPathHasCircle(path)) return 0;
    DPRect box = path->bbox;
    rectNormalise(&box);
    const float tol = 0.1f;
    auto within = [tol](const DPRect& inner, const DPRect& outer) {
        return inner.left >= outer.left - tol && inner.right <= outer.right + tol &&
               inner.bottom >= outer.bottom - tol && inner.top <= outer.top + tol;
    };
    bool filled = dpPathIsFilled(path) != 0;
    if (filled && dpPathIsRectangle(path)) {
        if (!dpVisObjIsPureClip(path)) return 1;
        // A pure clip rectangle is hit through its border, not its inside: with a clip from 0 to
        // 100 on both axes, a rectangle from 40 to 60 answers 0 and one from 90 to 120 answers 1.
        if (within(box, *rect)) return 1;
        if (rectOverlap(&box, rect)) return within(*rect, box) ? 0 : 1;
        return 0;
    }
    // For other filled shapes the bounding box decides: a rectangle within it counts as a hit
    // without a look at the outline.
    if (filled && within(*rect, box)) return 1;
    DPQuad quad;
    quadFromRect(&quad, rect);
    DPPoint cur{};
    for (const DPPathSeg* s = p->segs; s; s = s->next) {
        uint32_t op = dpPathSegOp(s);
        if (op == DP_SEG_MOVE) {
            if (!s->next) return 0;
            cur = {s->coords[0], s->coords[1]};
        } else if (op == DP_SEG_LINE) {
            DPPoint to{s->coords[0], s->coords[1]};
            if (dpSegmentHitsQuad(&quad, rect, &cur, &to)) return 1;
            cur = to;
        } else if (isCurve(op)) {
            DPBezCurve* pieces = dpBezCurveFlatten(&cur, s->coords, op);
            bool hit = false;
            // The three legs of each piece's control polygon are tested. If flattening failed
            // there are no pieces, and the walk goes on from the curve's end.
            for (DPBezCurve* c = pieces; c && !hit; c = c->next)
                hit = dpSegmentHitsQuad(&quad, rect, &c->p0, &c->p1) ||
                      dpSegmentHitsQuad(&quad, rect, &c->p1, &c->p2) ||
                      dpSegmentHitsQuad(&quad, rect, &c->p2, &c->p3);
            dpBezCurveFree(pieces);
            if (hit) return 1;
            cur = segEnd(s);
        } else if (op == DP_SEG_RECT) {
            // The coordinates are two opposite corners in either order, hence the normalising.
            // Areas are compared, so a rectangle lying inside the other also counts.
            DPRect r{s->coords[3], s->coords[0], s->coords[1], s->coords[2]};
            rectNormalise(&r);
            if (rectOverlap(&r, rect)) return 1;
        }
    }
    return 0;
}
