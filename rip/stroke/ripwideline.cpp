/*
 * Turns polylines in device pixels into filled shapes: a segment becomes a quadrilateral as wide
 * as the line, and the quadrilaterals are gathered in one list and filled together.
 * enumPolysWideLine cuts a point record into sub-paths and hands them to DrawGeneralLine, which
 * builds the outlines, merges caps into those at open ends and calls ripDrawJoin where two
 * segments meet. Joins are filled at once, so they are painted before the list is. Caps and joins
 * both rely on the corner order that outlineOf sets. The common fill borrows the context's
 * sub-path list and paint operation, which are put back after it.
 */
#include "rip/stroke/ripwideline.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/utils_path.h"
#include "rip/fill/ripfill.h"
#include "rip/stroke/ripflatten.h"

namespace {

// Used both for distances in pixels and for differences in slope.
constexpr float kSame = 0.0005f;
// A miter is about 1 / sin(angle / 2) widths long: 1.414 at a right angle, and 3.864 at 30
// degrees, so sharper corners become bevels.
constexpr double kMiterLimit = 3.864;
// Caps are drawn from this width on.
constexpr double kCapWidth = 2.5;

bool near(float a, float b) { return std::fabs(a - b) < kSame; }

DPPoint add(const DPPoint& a, const DPPoint& b) { return DPPoint{a.x + b.x, a.y + b.y}; }
DPPoint sub(const DPPoint& a, const DPPoint& b) { return DPPoint{a.x - b.x, a.y - b.y}; }

// One segment's outline Q0..Q3, Q0 and its forward half step d.
struct Outline {
    DPPoint q[5];
    DPPoint d;
};

// Q0 and Q1 lie at p0, Q2 and Q3 at p1, with the side Q1 Q2 to the left of the direction of
// travel. From (0,0) to (10,0) at width 4 the corners are (0,-2), (0,2), (10,2), (10,-2) and d is
// (2,0). A segment without length counts as pointing upwards, as atan2(0,0) is 0, so a projecting
// cap still gives it an area.
Outline outlineOf(const DPPoint& p0, const DPPoint& p1, int32_t width) {
    // The angle is measured from the y axis (x comes first), which is why d takes its x from the
    // sine.
    double theta = std::atan2(double(p1.x) - p0.x, double(p1.y) - p0.y);
    double h = 0.5 * width;
    DPPoint n{float(h * std::cos(theta)), float(-h * std::sin(theta))};
    Outline o;
    o.d = DPPoint{float(h * std::sin(theta)), float(h * std::cos(theta))};
    o.q[0] = add(p0, n);
    o.q[1] = sub(p0, n);
    o.q[2] = sub(p1, n);
    o.q[3] = add(p1, n);
    o.q[4] = o.q[0];
    return o;
}

// The outlines of one polyline, each closed, in the order they are filled.
struct OutlineList {
    // The outlines end to end; two of five points give the ends 4 and 9, the form the context's
    // sub-path list has.
    std::vector<DPPoint> points;
    std::vector<int32_t> ends;  // index of each outline's last point
    void add(const DPPoint* p, int32_t n) {
        points.insert(points.end(), p, p + n);
        ends.push_back(int32_t(points.size()) - 1);
    }
};

// The outline merged with its caps (projecting: corners moved out by d;
// round: the arcs in place of the ends). False when no cap could be built.
bool addCapped(RenderContext* ctx, OutlineList* list, const Outline& o, const RipLineParams* line,
               bool first, bool last) {
    const DPPoint* q = o.q;
    if (line->cap == 2) {
        // Only the polyline's own ends move out; a lone segment is both first and last and grows
        // at both.
        DPPoint s0 = first ? sub(q[0], o.d) : q[0], s1 = first ? sub(q[1], o.d) : q[1];
        DPPoint e2 = last ? add(q[2], o.d) : q[2], e3 = last ? add(q[3], o.d) : q[3];
        DPPoint merged[5] = {s0, s1, e2, e3, s0};
        list->add(merged, 5);
        return true;
    }
    // On false nothing has been added to the list, and the caller falls back to the plain outline.
    if (line->cap != 1) return false;
    // A round cap ends both ends of the first and of the last segment.
    DPPoint startBox[5] = {q[0], q[1], sub(q[1], o.d), sub(q[0], o.d), q[0]};
    // Both boxes begin with the segment's own edge and then list the moved corners, as ripMakeCap
    // expects; the arcs run from Q0 to Q1 and from Q3 to Q2.
    DPPoint endBox[5] = {q[3], q[2], add(q[2], o.d), add(q[3], o.d), q[3]};
    LineCap* start = ripMakeCap(ctx, 1, line->tolerance, startBox);
    LineCap* end = ripMakeCap(ctx, 1, line->tolerance, endBox);
    // Releases both caps on every way out, also when a vector below runs out of memory.
    struct Free {
        LineCap *a, *b;
        ~Free() { ripFreeCap(a), ripFreeCap(b); }
    } freed{start, end};
    if (!start && !end) return false;
    std::vector<DPPoint> merged;
    if (start) {
        merged.assign(start->points, start->points + start->count);
        if (end) {
            // The end arc continues from its end nearer to Q2.
            const DPPoint& a = end->points[0];
            // The start arc stops at Q1, so Q2 has to come next; going on to Q3 would make the
            // outline cross itself.
            const DPPoint& b = end->points[end->count - 1];
            float da = std::fabs(a.x - q[2].x) + std::fabs(a.y - q[2].y);
            float db = std::fabs(b.x - q[2].x) + std::fabs(b.y - q[2].y);
            if (da <= db)
                merged.insert(merged.end(), end->points, end->points + end->count);
            else
                for (int32_t i = end->count - 1; i >= 0; i--) merged.push_back(end->points[i]);
        } else {
            // Without an end arc the segment keeps its square end.
            merged.push_back(q[2]);
            merged.push_back(q[3]);
        }
    } else {
        // The far corners, then the end arc from Q2 to Q3: the outline runs
        // the way of every other, which the non-zero fill needs.
        merged.push_back(q[0]);
        merged.push_back(q[1]);
        for (int32_t i = end->count - 1; i >= 0; i--) merged.push_back(end->points[i]);
    }
    merged.push_back(merged.front());
    list->add(merged.data(), int32_t(merged.size()));
    return true;
}

// Intersection of the line through a1 a2 with the line through b1 b2, the
// slopes taken as the miter rule takes them; lift is added to y where one
// line is vertical. False when nothing is to be drawn (parallel lines).
bool meet(const DPPoint& a1, const DPPoint& a2, const DPPoint& b1, const DPPoint& b2, float lift,
          DPPoint* out) {
    // A vertical line has no slope to divide out: it gets 0, and its x is the answer's x.
    bool aVertical = near(a1.x, a2.x), bVertical = near(b1.x, b2.x);
    double ma = aVertical ? 0 : (double(a2.y) - a1.y) / (double(a2.x) - a1.x);
    double mb = bVertical ? 0 : (double(b1.y) - b2.y) / (double(b1.x) - b2.x);
    if (aVertical) {
        *out = DPPoint{a1.x, float(b1.y + mb * (double(a1.x) - b1.x) + lift)};
        return true;
    }
    if (bVertical) {
        *out = DPPoint{b1.x, float(a2.y + ma * (double(b1.x) - a2.x) + lift)};
        return true;
    }
    if (std::fabs(ma - mb) < kSame) return false;
    // Both lines are written as y = slope * x + constant and set equal. Through (0,0) (10,10) and
    // (20,0) (30,-10) the slopes are 1 and -1, x is (0 - 10 + 10 + 20) / 2 = 10 and y is 10.
    double x = (double(b1.y) - a2.y + ma * a2.x - mb * b1.x) / (ma - mb);
    *out = DPPoint{float(x), float(a2.y + ma * (x - a2.x))};
    return true;
}

}  // namespace

RipLineParams ripLineParamsOf(const RenderContext* ctx, const EnumPolysRecord* rec) {
    // Held in floating point before it becomes an integer: a huge width
    // would overflow.
    double w = double(rec->lineWidth) * double(ctx->xScale) + 0.5;
    // Written as a negation because NaN fails every comparison and so also ends up as 0.
    if (!(w > 0)) w = 0;
    if (w > kRipMaxLineWidth) w = kRipMaxLineWidth;
    RipLineParams line;
    // The half added above makes this round: width 0.7 at scale 4 gives 3.3 and so 3, width 0.3 at
    // scale 1 gives 0.8 and so 0.
    line.width = int32_t(std::trunc(w));
    // Unknown codes fall back to a butt cap and, below, to a bevel join.
    line.cap = rec->lineCap == 1 ? 1 : rec->lineCap == 2 ? 2 : 0;
    line.join = rec->lineJoin == 0 ? 0 : rec->lineJoin == 1 ? 1 : 2;
    line.tolerance = rec->tolerance;
    return line;
}

void enumPolysWideLine(RenderContext* ctx, EnumPolysRecord* rec, const DPColour* colour,
                       const RipPoint* points) {
    RipLineParams line = ripLineParamsOf(ctx, rec);
    int32_t count = rec->count;
    // One buffer as long as the whole record serves all sub-paths in turn.
    auto* pairs = static_cast<DPPoint*>(
        kvnMalloc(sizeof(DPPoint) * size_t(count > 0 ? count : 1), "enumpolys wideline"));
    if (!pairs) return;
    auto stroke = [&](int32_t from, int32_t to) {
        int32_t n = 0;
        // The range includes to. A closing point would add an edge back to the start that the path
        // did not ask to have stroked.
        for (int32_t i = from; i <= to && i < count; i++)
            if (!points[i].closing) pairs[n++] = DPPoint{points[i].x, points[i].y};
        if (n > 0) DrawGeneralLine(ctx, n, pairs, colour, &line);
    };
    // DrawGeneralLine replaces the context's list around its fill; each
    // sub-path is taken from a copy.
    std::vector<int32_t> ends;
    try {
        if (ctx->subpathEnds)
            ends.assign(ctx->subpathEnds, ctx->subpathEnds + ctx->subpathEndCount);
    } catch (const std::bad_alloc&) {
        free(pairs);
        (void)KVN_FAIL(KVN_ERR_NO_MEMORY, "enumpolys wideline 1");
        return;
    }
    int32_t start = 0;
    for (int32_t end : ends) {
        // An end before start belongs to a range already stroked, as with a repeated entry.
        if (end < start) continue;
        stroke(start, end);
        start = end + 1;
    }
    // Points after the last end form one more sub-path, so a record without ends is a single
    // polyline. With 7 points and ends 2 and 4 the runs are 0..2, 3..4 and 5..6.
    if (start < count) stroke(start, count - 1);
    free(pairs);
}

void DrawGeneralLine(RenderContext* ctx, int32_t count, const DPPoint* points,
                     const DPColour* colour, const RipLineParams* line) {
    if (count < 2) return;
    const int32_t w = line->width;
    // The comparison is exact: a path that merely ends close to its start stays open and keeps its
    // caps.
    bool closed =
        count > 2 && points[0].x == points[count - 1].x && points[0].y == points[count - 1].y;
    // The width is whole, so caps begin at 3 pixels.
    bool caps = line->cap > 0 && !closed && w >= kCapWidth;
    try {
        OutlineList list;
        Outline previous{}, firstReversed{};
        for (int32_t i = 1; i < count; i++) {
            Outline o = outlineOf(points[i - 1], points[i], w);
            bool first = i == 1, last = i == count - 1;
            if (!(caps && (first || last) && addCapped(ctx, &list, o, line, first, last))) {
                // The order is top, left, bottom, right, with top the larger y.
                DPRect box{o.q[0].y, o.q[0].x, o.q[0].y, o.q[0].x};
                for (int k = 1; k < 4; k++) {
                    box.top = std::fmax(box.top, o.q[k].y),
                    box.bottom = std::fmin(box.bottom, o.q[k].y);
                    box.left = std::fmin(box.left, o.q[k].x),
                    box.right = std::fmax(box.right, o.q[k].x);
                }
                // Pattern mode keeps outlines outside the clip box too. Capped outlines never come
                // to this test.
                if (ctx->patternMode || rectOverlap(&box, &ctx->clipBox)) list.add(o.q, 5);
            }
            if (w > 1) {
                // A join needs the outlines on both sides, so it is drawn one segment late, at the
                // point they share, even when the box test dropped those outlines.
                if (!first)
                    ripDrawJoin(ctx, line, colour, previous.q, o.q, points[i - 1].x,
                                points[i - 1].y);
                // The closing join is seen backwards: the reversed first segment arrives at
                // points[0] and the reversed last one leaves it. This swap puts the corners at the
                // joint into A2 A3 and B0 B1, where ripDrawJoin looks for them, and keeps each
                // side paired with the same side.
                if (closed && first)
                    firstReversed.q[0] = o.q[3], firstReversed.q[1] = o.q[2],
                    firstReversed.q[2] = o.q[1], firstReversed.q[3] = o.q[0];
                if (closed && last) {
                    DPPoint reversed[4] = {o.q[3], o.q[2], o.q[1], o.q[0]};
                    ripDrawJoin(ctx, line, colour, firstReversed.q, reversed, points[0].x,
                                points[0].y);
                }
            }
            previous = o;
        }
        if (list.ends.empty()) return;
        // Converted before the context is touched, so running out of memory here leaves the
        // context as it was.
        std::vector<RipPoint> all(list.points.size());
        for (size_t i = 0; i < all.size(); i++)
            all[i] = RipPoint{list.points[i].x, list.points[i].y, 0, 0};
        int32_t* savedEnds = ctx->subpathEnds;
        int32_t savedCount = ctx->subpathEndCount;
        uint16_t savedOp = ctx->paintOp;
        // The context only borrows this array; the old pointer must be back before list is
        // destroyed.
        ctx->subpathEnds = list.ends.data();
        ctx->subpathEndCount = int32_t(list.ends.size());
        ctx->paintOp = DP_PAINT_FILL;
        ripScanFill(ctx, int32_t(all.size()), all.data(), colour, 0);
        ctx->paintOp = savedOp;
        ctx->subpathEnds = savedEnds;
        ctx->subpathEndCount = savedCount;
    } catch (const std::bad_alloc&) {
        (void)KVN_FAIL(KVN_ERR_NO_MEMORY, "drawLines pts");
    }
}

LineCap* ripMakeCap(RenderContext* ctx, int32_t cap, float tolerance, const DPPoint* box) {
    if (cap == 2) {
        auto* c = static_cast<LineCap*>(kvnMalloc(sizeof(LineCap), "capStruct projecting"));
        if (!c) return nullptr;
        c->points =
            static_cast<DPPoint*>(kvnMalloc(2 * sizeof(DPPoint), "capStruct ip projecting"));
        if (!c->points) {
            free(c);
            return nullptr;
        }
        // Just the two projected corners; the caller owns the result.
        c->count = 2;
        c->points[0] = box[2];
        c->points[1] = box[3];
        return c;
    }
    if (cap != 1 || ctx->xScale == 0 || ctx->yScale == 0) return nullptr;
    // The cubic through user space, as the flattener measures its tolerance
    // there, and back into pixels.
    float sx = ctx->xScale, sy = ctx->yScale;
    // The curve starts and ends on the segment's edge and is pulled towards the projected corners.
    // At width 4 these lie 2 pixels out, and the curve reaches 0.75 * 2 = 1.5 pixels.
    DPPoint control[4] = {box[0], box[3], box[2], box[1]};
    for (DPPoint& p : control) p.x /= sx, p.y /= sy;
    RipFlatList flat{};
    if (enumFlattenCubic(&flat, control, nullptr, tolerance, 0.0f, sx, ctx) != 0) return nullptr;
    auto* c = static_cast<LineCap*>(kvnMalloc(sizeof(LineCap), "capStruct round"));
    if (!c) {
        free(flat.points);
        return nullptr;
    }
    // The flattener's buffer now belongs to the cap, and ripFreeCap releases it.
    c->points = flat.points;
    c->count = flat.count;
    for (int32_t i = 0; i < c->count; i++) c->points[i].x *= sx, c->points[i].y *= sy;
    return c;
}

void ripFreeCap(LineCap* cap) {
    if (!cap) return;
    free(cap->points);
    free(cap);
}

void ripDrawJoin(RenderContext* ctx, const RipLineParams* line, const DPColour* colour,
                 const DPPoint* a, const DPPoint* b, float x, float y) {
    const double w = line->width;
    if (line->join == 1) {
        RipCircle disc{x, y, float(0.5 * w)};
        ripFillCircle(ctx, &disc, colour);
        return;
    }
    if (line->join == 0) {
        // Segments along the same axis, or outlines whose left corners already meet, leave no
        // wedge to fill.
        bool bothVertical = near(a[1].x, a[2].x) && near(b[1].x, b[2].x);
        bool bothHorizontal = near(a[1].y, a[2].y) && near(b[1].y, b[2].y);
        if (bothVertical || bothHorizontal || (near(a[2].x, b[1].x) && near(a[2].y, b[1].y)))
            return;
        DPPoint i1, i2;
        // i1 is where the left sides meet, i2 the right sides. At width 2, (0,0) to (10,0) to
        // (10,10) gives i1 = (9,2), one pixel of it from the lift, and i2 = (11,-1); the distance
        // 3.606 is 1.803 widths, so the miter is drawn.
        if (!meet(a[1], a[2], b[1], b[2], 1.0f, &i1)) return;
        if (!meet(a[0], a[3], b[0], b[3], 0.0f, &i2)) return;
        // The miter's length in widths, as a distance: a signed difference
        // would let a sharp join whose two points line up on an axis mitre
        // without limit.
        double dx = double(i2.x) - i1.x, dy = double(i2.y) - i1.y;
        double g = std::sqrt(dx * dx + dy * dy);
        if (w != 0) g /= w;
        if (g <= kMiterLimit) {
            // Holds the tips of both sides, so the same polygon serves left and right turns.
            RipPoint miter[7] = {{a[2].x, a[2].y, 0, 0}, {i1.x, i1.y, 0, 0}, {b[1].x, b[1].y, 0, 0},
                                 {a[3].x, a[3].y, 0, 0}, {i2.x, i2.y, 0, 0}, {b[0].x, b[0].y, 0, 0},
                                 {a[2].x, a[2].y, 0, 0}};
            ripScanFill(ctx, 7, miter, colour, 1);
            return;
        }
    }
    // Reached by bevels and by miters over the limit. The sort puts the corners in scan order, and
    // the fifth entry repeats the first to close the list.
    DPPoint corners[5] = {a[2], a[3], b[0], b[1]};
    shell_sort(corners, 4, sizeof(DPPoint), ripComparePointsYX);
    corners[4] = corners[0];
    ripFillJoinPolygon(ctx, 5, corners, colour, 1);
}

int ripComparePointsYX(const void* pa, const void* pb) {
    const auto* a = static_cast<const DPPoint*>(pa);
    const auto* b = static_cast<const DPPoint*>(pb);
    // Truncation makes differences under one pixel count as level: 10.9 and 10.2 are ordered by x,
    // while 11.3 comes before 10.2.
    if (std::fabs(std::trunc(double(a->y) - b->y)) >= 0.5) return a->y > b->y ? -1 : 1;
    if (a->x < b->x) return -1;
    if (b->x < a->x) return 1;
    return 0;
}
