// Walks and tests over a path object's segments: enumeration, boxes and
// quads, shape classification, containment, point collection and connected
// paths, and small list utilities.
#include "dpd/content/dppath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnsignal.h"
#include "global/io/kvnlog.h"

namespace {

// Strict bound for two coordinates counting as equal: 10.0 and 10.0004 match, 10.0 and 10.0006 do
// not.
constexpr float kEps = 5e-4f;
// Segments a walk hands on at most.
constexpr int32_t kMaxEnumSegments = 100000;
// Crossing this bound only makes dpPathComputeQuad write a diagnostic; the box is still stored and
// used.
constexpr float kBogusCoord = 1000000.0f;

// Not transitive: a near b and b near c does not give a near c. The shape tests therefore compare
// the exact pairs they need instead of chaining results.
bool near(float a, float b) { return std::fabs(a - b) < kEps; }
bool samePoint(const DPPoint& a, const DPPoint& b) { return near(a.x, b.x) && near(a.y, b.y); }

// Gives null for a null object, for an object of another kind and for a path without segments.
// Callers need one check for all three, and loops over the result simply make no pass.
DPPathSeg* segsOf(const DPVisObj* path) {
    const auto* p =
        path && path->kind == DP_VIS_PATH ? static_cast<const DPPathObj*>(path) : nullptr;
    return p ? p->segs : nullptr;
}

uint32_t opOf(const DPPathSeg* s) { return dpPathSegOp(s); }

// The paint operators that draw the outline, with or without a fill or a clip. dpPathGetBBox
// widens its box by the line width for these alone.
bool strokesOp(uint16_t op) {
    return op == DP_PAINT_FILL_STROKE || op == DP_PAINT_EOFILL_STROKE || op == DP_PAINT_STROKE ||
           op == DP_PAINT_FS_CLIP || op == DP_PAINT_EOS_CLIP;
}

// The points a node carries (cubic 3, v and y 2, line and move 1).
int nodePoints(const DPPathSeg* s, DPPoint* out) {
    // The caller's array must hold three points. Rectangles, circles and closes give 0 here
    // because their numbers need handling of their own, so a caller that cares about them tests
    // for them separately.
    switch (opOf(s)) {
    case DP_SEG_CURVE:
        for (int i = 0; i < 3; i++) out[i] = {s->coords[2 * i], s->coords[2 * i + 1]};
        return 3;
    case DP_SEG_CURVE_V:
    case DP_SEG_CURVE_Y:
        for (int i = 0; i < 2; i++) out[i] = {s->coords[2 * i], s->coords[2 * i + 1]};
        return 2;
    case DP_SEG_LINE:
    case DP_SEG_MOVE: out[0] = {s->coords[0], s->coords[1]}; return 1;
    default: return 0;
    }
}

void addPoint(DPRect* r, bool* any, float x, float y) {
    // The first point sets all four sides. Growing a zeroed box instead would always pull the
    // origin in. The points (10,20) and then (30,5) give left 10, right 30, bottom 5, top 20.
    if (!*any) {
        *r = DPRect{y, x, y, x};
        *any = true;
        return;
    }
    r->left = std::min(r->left, x);
    r->right = std::max(r->right, x);
    r->bottom = std::min(r->bottom, y);
    r->top = std::max(r->top, y);
}

// The box of the segment from a to b widened by h on both sides.
void addWidened(DPRect* r, bool* any, const DPPoint& a, const DPPoint& b, float h) {
    // The offset is the unit normal of the segment times h. From (0,0) to (10,0) with h 2 it is
    // (0,2), so the box runs from 0 to 10 across and from -2 to 2 upwards: the ends are not
    // lengthened. A segment of no length gets a zero offset, which avoids dividing by zero.
    float dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
    float nx = len > 0 ? -dy / len * h : 0, ny = len > 0 ? dx / len * h : 0;
    addPoint(r, any, a.x + nx, a.y + ny);
    addPoint(r, any, a.x - nx, a.y - ny);
    addPoint(r, any, b.x + nx, b.y + ny);
    addPoint(r, any, b.x - nx, b.y - ny);
}

// A two-node path of a move-to and a line-to: its points.
bool twoPointLine(DPVisObj* path, DPPoint* a, DPPoint* b) {
    DPPathSeg* s = segsOf(path);
    // Exactly two nodes are accepted. A close after the line makes a third node, and the path is
    // then no longer taken for a plain line.
    if (!s || !s->next || s->next->next) return false;
    if (opOf(s) != DP_SEG_MOVE || opOf(s->next) != DP_SEG_LINE) return false;
    *a = {s->coords[0], s->coords[1]};
    *b = {s->next->coords[0], s->next->coords[1]};
    return true;
}

// The subpaths' points as clipIsStrangeEmptyClip counts them.
void subpathPoints(const DPPathSeg* s, std::vector<DPPoint>* out) {
    // Handles one node, not a whole subpath; the caller loops. Numbers are taken in pairs and an
    // odd last one is dropped, so a node of three numbers gives one point.
    uint32_t n = dpPathSegCount(s);
    if (opOf(s) == DP_SEG_MOVE) {
        out->push_back({s->coords[0], s->coords[1]});
        return;
    }
    for (uint32_t i = 0; i + 1 < n; i += 2) out->push_back({s->coords[i], s->coords[i + 1]});
}

// The quads cross or one holds the other (quadsIntersect sees crossings only).
bool quadsMeet(const DPQuad* a, const DPQuad* b) {
    // Once no edges cross, the quads are either apart or one lies wholly inside the other, so
    // testing a single corner of each is enough.
    return quadsIntersect(a, b) || quadContainsPoint(a, &b->p0) || quadContainsPoint(b, &a->p0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Enumeration

int dpPathEnum(const DPVisObj* path, const DPPathEnumOps* ops, void* user) {
    // The result is 0 on every way out, also after a fault or a stop. A caller that has to know
    // about a failure must record it itself through user.
    if (!path || !ops) return 0;
    // One guarded region around the walk: a fault in a handler ends the walk
    // at once, as a fault of one node would.
    volatile int32_t count = 0;
    // These values change inside the guarded region and are read after it. Volatile keeps them in
    // memory, so they are still right when a trap leaves the region at an arbitrary point.
    volatile int stopped = 0;
    volatile int trapped = 0;
    const DPPathSeg* volatile seg = segsOf(path);
    KVN_GUARD_BEGIN(trapped)
    while (seg && !stopped) {
        const DPPathSeg* s = seg;
        // Step on before the node is handled: the continue statements below rely on it and would
        // otherwise stay on the same node for ever.
        seg = s->next;
        // The count covers nodes of known kinds, also those for which the caller set no handler.
        // Skipped nodes are not counted.
        if (count >= kMaxEnumSegments) {
            kvnDiag(__FILE__, __LINE__, "path", "Skipping long path [%d]", int(count));
            break;
        }
        // Numbers the node does not carry stay 0, so all three points can be built for any kind: a
        // node of two numbers leaves p1 and p2 at (0,0). The copy stops at the six numbers c has
        // room for.
        float c[6] = {};
        uint32_t n = std::min<uint32_t>(dpPathSegCount(s), 6);
        memcpy(c, s->coords, n * sizeof(float));
        DPPoint p0{c[0], c[1]}, p1{c[2], c[3]}, p2{c[4], c[5]};
        int go = 1;
        switch (opOf(s)) {
        case DP_SEG_MOVE:
            // A move that ends the path starts nothing, so it is dropped and not counted.
            if (!s->next) continue;
            if (ops->moveTo) go = ops->moveTo(&p0, user);
            break;
        case DP_SEG_LINE:
            if (ops->lineTo) go = ops->lineTo(&p0, user);
            break;
        case DP_SEG_CURVE:
            if (ops->curveTo) go = ops->curveTo(&p0, &p1, &p2, user);
            break;
        case DP_SEG_CURVE_Y:
            if (ops->curveToY) go = ops->curveToY(&p0, &p1, user);
            break;
        case DP_SEG_CURVE_V:
            if (ops->curveToV) go = ops->curveToV(&p0, &p1, user);
            break;
        case DP_SEG_RECT:
            if (ops->rect) go = ops->rect(&p0, &p1, user);
            break;
        case DP_SEG_CIRCLE:
            if (ops->circle) go = ops->circle(user, c[0], c[1], c[2]);
            break;
        case DP_SEG_QUAD:
            if (ops->quadTo) go = ops->quadTo(&p0, &p1, user);
            break;
        case DP_SEG_CLOSE:
            if (ops->close) go = ops->close(user);
            break;
        default: continue;
        }
        count = count + 1;
        if (!go) stopped = 1;
    }
    KVN_GUARD_END
    if (trapped > 0) {
        kvnDiag(__FILE__, __LINE__, "path", "BANG! %s - %d", "dpPathEnum", int(count));
        return 0;
    }
    // Also reached when the segment limit cut the walk short, so a call of end does not prove that
    // all nodes were seen. After a handler returned 0 it is not called.
    if (!stopped && ops->end) ops->end(user);
    return 0;
}

// ---------------------------------------------------------------------------
// Boxes and quads

void dpPathGetBBox(DPRect* out, DPVisObj* path) {
    *out = DPRect{};
    DPPathObj* p = dpVisObjAsPath(path);
    DPPathSeg* s = p ? p->segs : nullptr;
    // A path without segments leaves the caller with the zeroed box set above.
    if (!s) return;
    // Half the line width, but at least 0.5, so thin lines still get a box with some extent: width
    // 4 gives 2, width 0.2 gives 0.5. It stays 0 for paths that are not stroked and while a stamp
    // is loading, and then nothing is widened.
    float h = 0;
    if (strokesOp(dpPathGetPaintOp(path)) && !dpGetStampLoading())
        h = std::max(p->lineWidth * 0.5f, 0.5f);
    bool any = false;
    DPPoint prev{}, start{};
    bool havePrev = false, haveStart = false;
    for (; s; s = s->next) {
        uint32_t op = opOf(s);
        DPPoint pts[3];
        switch (op) {
        case DP_SEG_CURVE:
        case DP_SEG_LINE:
        case DP_SEG_CURVE_V:
        case DP_SEG_CURVE_Y: {
            int n = nodePoints(s, pts);
            // Control points count as well. A Bezier curve stays within the hull of its control
            // points, so the box holds the whole curve but may be larger than it. The widening
            // likewise follows the lines between these points.
            for (int i = 0; i < n; i++) {
                addPoint(out, &any, pts[i].x, pts[i].y);
                if (h > 0 && havePrev) addWidened(out, &any, prev, pts[i], h);
                prev = pts[i];
                havePrev = true;
            }
            break;
        }
        case DP_SEG_MOVE:
            if (!s->next) return;
            prev = start = {s->coords[0], s->coords[1]};
            havePrev = haveStart = true;
            addPoint(out, &any, prev.x, prev.y);
            break;
        case DP_SEG_CLOSE:
            // The closing edge is stroked too and needs its width. Afterwards the current point is
            // the subpath's start again, so a line that follows without a new move is measured
            // from there.
            if (h > 0 && havePrev && haveStart) addWidened(out, &any, prev, start, h);
            if (haveStart) prev = start;
            break;
        case DP_SEG_RECT:
            // Two opposite corners are enough and may come in either order, since addPoint sorts
            // them by minimum and maximum.
            addPoint(out, &any, s->coords[0], s->coords[1]);
            addPoint(out, &any, s->coords[2], s->coords[3]);
            if (h > 0) rectInflate(out, h, h);
            break;
        case DP_SEG_CIRCLE: {
            float r = s->coords[2];
            *out = DPRect{s->coords[1] + r, s->coords[0] - r, s->coords[1] - r, s->coords[0] + r};
            any = true;
            if (h > 0) rectInflate(out, h, h);
            break;
        }
        default: break;
        }
    }
}

// Turns the nodes in place about the origin. A caller that wants the old numbers back has to save
// them first, as dpPathComputeQuad does.
void dpPathRotatePoints(DPPathSeg* segs, double angle) {
    for (DPPathSeg* s = segs; s; s = s->next) {
        uint32_t op = opOf(s), n = 0;
        switch (op) {
        case DP_SEG_CURVE: n = 6; break;
        case DP_SEG_LINE:
        // For a circle only the centre is turned. The third number is the radius, a length, and
        // must stay as it is.
        case DP_SEG_CIRCLE: n = 2; break;
        case DP_SEG_MOVE:
            if (!s->next) return;
            n = 2;
            break;
        case DP_SEG_CURVE_V:
        case DP_SEG_CURVE_Y:
        case DP_SEG_RECT: n = 4; break;
        default: break;
        }
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            DPPoint p{s->coords[i], s->coords[i + 1]};
            dpPointRotate(&p, angle, 0, 0);
            s->coords[i] = p.x;
            s->coords[i + 1] = p.y;
        }
    }
}

// Turns the path upright by its own angle, takes the box there and turns that box back as a quad.
// A long thin bar lying aslant thus gets a thin quad instead of a wide upright box. The result is
// stored in the object, with bbox set to the quad's bounds, and out may be null. For an object
// that is not a path nothing is written, not even out.
void dpPathComputeQuad(DPQuad* out, DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    if (!p) return;
    double angle = dpVisObjGetAngle(path);
    // Angles this small are treated as none, which skips the saving, turning and restoring of the
    // points.
    if (std::fabs(angle) < 0.001) angle = 0;
    // The points are turned for the measure only: they are put back as they
    // were, not turned back, which would round them.
    std::vector<float> kept;
    if (angle != 0) {
        for (DPPathSeg* s = p->segs; s; s = s->next)
            kept.insert(kept.end(), s->coords, s->coords + dpPathSegCount(s));
        dpPathRotatePoints(p->segs, -angle);
    }
    DPRect box;
    dpPathGetBBox(&box, path);
    if (box.left < -kBogusCoord || box.right > kBogusCoord || box.bottom < -kBogusCoord ||
        box.top > kBogusCoord)
        kvnDiag(__FILE__, __LINE__, "path", "Looks like bogus coords in path:");
    DPQuad q;
    quadFromRect(&q, &box);
    if (angle != 0) {
        dpQuadRotate(&q, angle, 0, 0);
        size_t at = 0;
        // Restoring walks the same list with the same counts as the saving did, which is what
        // keeps the index in step. Nothing between the two loops may add, remove or change the
        // kind of a node.
        for (DPPathSeg* s = p->segs; s; s = s->next)
            for (uint32_t i = 0; i < dpPathSegCount(s); i++) s->coords[i] = kept[at++];
    }
    if (out) *out = q;
    path->quad = q;
    quadBounds(&path->bbox, &q);
}

// ---------------------------------------------------------------------------
// Shapes

int dpPathIsRectangle(DPVisObj* path) {
    DPPathSeg* s = segsOf(path);
    if (!s) return 0;
    DPPoint pts[5];
    int n = 0;
    for (; s; s = s->next) {
        uint32_t op = opOf(s);
        // A move at the very end draws nothing and does not spoil the shape; any other second move
        // starts a new subpath and does.
        if (op == DP_SEG_MOVE && !s->next) break;
        if (op == DP_SEG_MOVE && n > 0) return 0;
        if (op == DP_SEG_MOVE || op == DP_SEG_LINE) {
            if (n >= 5) return 0;
            pts[n++] = {s->coords[0], s->coords[1]};
        } else if (op == DP_SEG_RECT) {
            if (n > 0) return 0;
            float x0 = s->coords[0], y0 = s->coords[1], x1 = s->coords[2], y1 = s->coords[3];
            // A rectangle node is spelled out as corners so that it passes the same test as drawn
            // lines. The numbers 0 0 10 5 become (0,0) (0,5) (10,5) (10,0) (0,0), while one
            // without width or height fails below.
            const DPPoint r[5] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
            std::copy(r, r + 5, pts);
            n = 5;
        } else if (op != DP_SEG_CLOSE) {
            return 0;
        }
    }
    // Four points pass with or without a close node, since a fill closes the shape anyway. A fifth
    // point must come back to the first.
    if (n != 4 && n != 5) return 0;
    if (n == 5 && !samePoint(pts[4], pts[0])) return 0;
    const DPPoint &p0 = pts[0], &p1 = pts[1], &p2 = pts[2], &p3 = pts[3];
    // First side upright: the second must then be level, the third upright, and the fourth point
    // must lie at the height of the first. In (0,0) (0,5) (10,5) (10,0) the first side goes up, so
    // the third has to come down. Sides shorter than the tolerance fail.
    if (near(p0.x, p1.x) && !near(p0.y, p1.y)) {
        bool up = p1.y > p0.y;
        return near(p1.y, p2.y) && !near(p1.x, p2.x) && near(p2.x, p3.x) && near(p3.y, p0.y) &&
                       (up ? p3.y < p2.y : p3.y > p2.y)
                   ? 1
                   : 0;
    }
    // The same test for a first side that is level, as in (0,0) (10,0) (10,5) (0,5).
    if (near(p0.y, p1.y) && !near(p0.x, p1.x)) {
        bool right = p1.x > p0.x;
        return near(p1.x, p2.x) && !near(p1.y, p2.y) && near(p2.y, p3.y) && near(p3.x, p0.x) &&
                       (right ? p3.x < p2.x : p3.x > p2.x)
                   ? 1
                   : 0;
    }
    return 0;
}

// A line whose two ends coincide passes both this test and the one for vertical lines.
int dpPathIsHorizontalLine(DPVisObj* path) {
    DPPoint a, b;
    return twoPointLine(path, &a, &b) && near(a.y, b.y) ? 1 : 0;
}

int dpPathIsVerticalLine(DPVisObj* path) {
    DPPoint a, b;
    return twoPointLine(path, &a, &b) && near(a.x, b.x) ? 1 : 0;
}

int dpPathGetLineEnds(DPVisObj* path, DPPoint* start, DPPoint* end) {
    DPPoint a, b;
    if (!twoPointLine(path, &a, &b)) return 0;
    // The ends are written only when both pointers are given; the result is 1 even when neither
    // is.
    if (start && end) *start = a, *end = b;
    return 1;
}

int dpPathCoversCropBox(DPPage* page, DPVisObj* path) {
    if (!page || !path || !dpPathIsRectangle(path)) return 0;
    // Works on the stored box, not on the segments, so the object's bbox must be up to date before
    // the call.
    DPRect box = path->bbox;
    rectNormalise(&box);
    const DPRect& c = page->cropBox;
    if (rectEqual(&box, &c)) return 1;
    // Each side of the crop box may stick out of the path's box by at most this much, while the
    // path may be larger by any amount. For a crop box from 0 to 612, a path from 0.05 to 611.95
    // covers it across and one that starts at 0.2 does not.
    const float tol = 0.1f;
    return c.right > box.left && c.right <= box.right + tol && c.left < box.right &&
                   c.left >= box.left - tol && c.top > box.bottom && c.top <= box.top + tol &&
                   c.bottom < box.top && c.bottom >= box.bottom - tol
               ? 1
               : 0;
}

int dpPathIsLineLike(DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    if (!p || !p->segs) return 0;
    // A path with guide flags counts as a line whatever its segments are.
    if (p->guideFlags) return 1;
    DPPoint prev{};
    float ref = 0;
    for (DPPathSeg* s = p->segs; s; s = s->next) {
        uint32_t op = opOf(s);
        if (op == DP_SEG_CURVE || op == DP_SEG_CIRCLE) return 0;
        // A move resets the previous point but not the reference direction, so several parallel
        // strokes still count as line-like.
        if (op == DP_SEG_MOVE) {
            if (!s->next) return 1;
            prev = {s->coords[0], s->coords[1]};
        } else if (op == DP_SEG_LINE || op == DP_SEG_CURVE_V || op == DP_SEG_CURVE_Y) {
            DPPoint q{s->coords[0], s->coords[1]};
            float dx = q.x - prev.x, dy = q.y - prev.y;
            // Steps under 0.1 on both axes have no dependable direction and are not compared,
            // though the previous point still moves on.
            if (std::fabs(dx) >= 0.1f || std::fabs(dy) >= 0.1f) {
                // The direction is dx over dy, with 1000 standing for a level step, where dy is 0.
                // A step of (10,20) gives 0.5; a following (5,10) gives 0.5 and passes, while
                // (10,10) gives 1 and ends the test with 0.
                float d = dy == 0 ? 1000.0f : dx / dy;
                if (ref == 0)
                    ref = d;
                else if (std::fabs(d - ref) > 0.01f)
                    return 0;
            }
            prev = q;
        }
    }
    return 1;
}

int clipIsStrangeEmptyClip(DPVisObj* path) {
    DPPathSeg* s = segsOf(path);
    // The first node has to be a move, so the move count is at least 1 by the time points are
    // gathered.
    if (!s || opOf(s) != DP_SEG_MOVE) return 0;
    std::vector<DPPoint> first, second;
    int moves = 0;
    for (; s; s = s->next) {
        // The path must consist of exactly two subpaths that run through the same points in the
        // same order. A third move settles it at once.
        if (opOf(s) == DP_SEG_MOVE && ++moves > 2) return 0;
        subpathPoints(s, moves == 1 ? &first : &second);
    }
    if (moves != 2 || first.size() != second.size()) return 0;
    for (size_t i = 0; i < first.size(); i++)
        if (!samePoint(first[i], second[i])) return 0;
    return 1;
}

int dpPathSegmentsInRect(const DPRect* rect, DPVisObj* path, double angle) {
    DPPathSeg* s = segsOf(path);
    // A path without segments is not inside: the answer is 0, not 1.
    if (!s || !rect) return 0;
    auto inside = [&](float x, float y) {
        DPPoint p{x, y};
        // The rectangle is given in the unturned frame, so the points are turned back by the angle
        // before they are compared.
        dpPointRotate(&p, -angle, 0, 0);
        return rectContainsPointTol(rect, &p, 0.5f) != 0;
    };
    for (; s; s = s->next) {
        uint32_t op = opOf(s);
        DPPoint pts[3];
        // Control points must lie inside as well, so a curve can fail although its drawn part
        // stays within the rectangle.
        if (int n = nodePoints(s, pts)) {
            for (int i = 0; i < n; i++)
                if (!inside(pts[i].x, pts[i].y)) return 0;
        } else if (op == DP_SEG_RECT) {
            if (!inside(s->coords[0], s->coords[1]) || !inside(s->coords[2], s->coords[3]))
                return 0;
        } else if (op == DP_SEG_CIRCLE) {
            DPPoint c{s->coords[0], s->coords[1]};
            dpPointRotate(&c, -angle, 0, 0);
            float r = s->coords[2];
            DPRect box{c.y + r, c.x - r, c.y - r, c.x + r};
            // A circle is judged by its box, with a tighter tolerance than the 0.5 used for
            // points. Only the centre needs turning, since a circle looks the same at any angle.
            const float tol = 0.1f;
            bool within = box.left >= rect->left - tol && box.right <= rect->right + tol &&
                          box.bottom >= rect->bottom - tol && box.top <= rect->top + tol;
            if (!within || !rectOverlap(&box, rect)) return 0;
        }
    }
    return 1;
}

int dpPathArraySegmentsInRect(const DPRect* rect, DPVisObj** paths, int32_t count, double angle) {
    // An empty list gives 1, but a single entry that is not a path or has no segments gives 0.
    for (int32_t i = 0; i < count; i++)
        if (!dpPathSegmentsInRect(rect, paths[i], angle)) return 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Points and connected paths

DPPoint* dpPathCollectPoints(DPVisObj* path, int32_t* count) {
    *count = 0;
    std::vector<DPPoint> pts;
    for (DPPathSeg* s = segsOf(path); s; s = s->next) {
        DPPoint p[3];
        int n = nodePoints(s, p);
        // A rectangle adds the two corners its node stores, not all four. Circles and closes add
        // no points.
        if (opOf(s) == DP_SEG_RECT) {
            p[0] = {s->coords[0], s->coords[1]};
            p[1] = {s->coords[2], s->coords[3]};
            n = 2;
        }
        pts.insert(pts.end(), p, p + n);
    }
    // Without points, or when the allocation fails, the result is null and the count stays 0.
    // Otherwise the caller owns the array and releases it with free.
    if (pts.empty()) return nullptr;
    auto* out =
        static_cast<DPPoint*>(kvnMalloc(pts.size() * sizeof(DPPoint), "dpPathCollectPoints"));
    if (!out) return nullptr;
    std::copy(pts.begin(), pts.end(), out);
    *count = int32_t(pts.size());
    return out;
}

DPVisObj** dpPathCollectConnected(DPPage* page, DPVisObj* path, int32_t* count) {
    *count = 0;
    if (!page || !dpVisObjAsPath(path)) return nullptr;
    // A working copy, so that the path's own quad is left alone. It is the search area and grows
    // with each path found.
    DPQuad area = path->quad;
    float width = 0, height = 0;
    // The size is taken before the area is inflated, because candidates are compared with the
    // path's true height.
    quadSize(&area, &width, &height);
    quadInflate(&area, 5, 5);
    std::vector<DPPoint> points;
    auto addPoints = [&points](DPVisObj* o) {
        int32_t n = 0;
        DPPoint* p = dpPathCollectPoints(o, &n);
        points.insert(points.end(), p, p + n);
        free(p);
    };
    addPoints(path);
    std::vector<DPVisObj*> found;
    // Passes repeat until one adds nothing, because a path early in the list may touch only one
    // that is found later. With the list C, B, path, where C touches only B, the first pass adds
    // B, the second adds C and the third ends the loop.
    for (bool added = true; added;) {
        added = false;
        for (DPVisObj* o = dpPageGetVisListHead(page); o; o = dpVisObjWalkNext(o)) {
            DPPathObj* c = dpVisObjAsPath(o);
            // The quads are compared first as a cheap filter; the points are collected only for
            // candidates near the area.
            if (!c || o == path || !quadsMeet(&o->quad, &area)) continue;
            if (!dpPathPaints(o)) continue;
            // Without this check a found path would be added again in each pass and the loop would
            // not end.
            if (std::find(found.begin(), found.end(), o) != found.end()) continue;
            int32_t n = 0;
            DPPoint* cp = dpPathCollectPoints(o, &n);
            bool touches = false;
            // Two points touch when they differ by at most 1 on each axis: (10,10) and (10.8,9.5)
            // do, (10,10) and (10,11.2) do not. Only stored points are compared, so strokes that
            // merely cross midway do not connect.
            for (int32_t i = 0; i < n && !touches; i++)
                for (const DPPoint& q : points)
                    if (std::fabs(cp[i].x - q.x) <= 1.0f && std::fabs(cp[i].y - q.y) <= 1.0f) {
                        touches = true;
                        break;
                    }
            free(cp);
            if (!touches) continue;
            float cw = 0, ch = 0;
            quadSize(&o->quad, &cw, &ch);
            // Measured against the starting path rather than the neighbour, so heights cannot
            // drift along a chain.
            if (std::fabs(ch - height) > 1.0f) continue;
            found.push_back(o);
            addPoints(o);
            // The area grows by the new path's quad with the same margin of 5, on a copy that
            // leaves the object's quad unchanged.
            DPQuad grown = o->quad;
            quadInflate(&grown, 5, 5);
            quadUnion(&area, &area, &grown);
            added = true;
        }
    }
    // The starting path itself is not in the result. The caller frees the array, but the objects
    // in it stay on the page's list.
    if (found.empty()) return nullptr;
    auto* out = static_cast<DPVisObj**>(
        kvnMalloc(found.size() * sizeof(DPVisObj*), "dpPathCollectConnected"));
    if (!out) return nullptr;
    std::copy(found.begin(), found.end(), out);
    *count = int32_t(found.size());
    return out;
}

// ---------------------------------------------------------------------------
// Lists

int32_t dpPathCountSegments(DPVisObj* path) {
    int32_t n = 0;
    for (DPPathSeg* s = segsOf(path); s; s = s->next) n++;
    return n;
}

int dpPathHasCircle(DPVisObj* path) {
    for (DPPathSeg* s = segsOf(path); s; s = s->next)
        if (opOf(s) == DP_SEG_CIRCLE) return 1;
    return 0;
}

void dpPathAppend(DPVisObj* path, DPVisObj* other) {
    DPPathSeg* s = segsOf(path);
    // A path without segments has no last node to link to, so nothing is appended to it.
    if (!s || !dpVisObjAsPath(other)) return;
    while (s->next) s = s->next;
    // The nodes are linked, not copied: other still points at them, and both objects share them
    // from here on.
    s->next = segsOf(other);
    rectUnionRaw(&path->bbox, &path->bbox, &other->bbox);
}

void dpPathArrayChainSegments(DPVisObj** paths, int32_t count) {
    DPPathSeg* last = nullptr;
    // Links the lists in array order, skipping entries without segments. Afterwards a walk from
    // the first path that has segments runs through all later ones, while each later path still
    // starts at its own first node.
    for (int32_t i = 0; i < count; i++) {
        DPPathSeg* s = segsOf(paths[i]);
        if (!s) continue;
        if (last) last->next = s;
        while (s->next) s = s->next;
        last = s;
    }
}

// A missing page counts as not too complex.
int dpPageIsTooComplex(DPPage* page) { return page ? page->tooComplex : 0; }

void dpPageSetTooComplex(DPPage* page, int value) {
    if (!page) return;
    page->tooComplex = uint8_t(value);
    kvnDiag(__FILE__, __LINE__, "path", "Page is %stoo complex!", value ? "" : "not ");
}
