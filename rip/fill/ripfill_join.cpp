// The integer filler of wide-line joins.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dpd/content/visual/dpvisual.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "rip/fill/ripfill.h"
#include "rip/fill/ripfillpriv.h"
#include "rip/fill/ripspan.h"
#include "rip/write/ripwriters.h"

namespace {

// A vertex on the pixel grid; exact equality finds repeated points and outlines that are already
// closed after rounding.
struct IPoint {
    int64_t x, y;
    bool operator==(const IPoint& o) const { return x == o.x && y == o.y; }
};

// One level stretch of the outline. With no step from row to row it stays out of the edge table
// and goes into a list of its own.
struct HorizontalEdge {
    int64_t left, y, right;
};

// One row's copy of an active edge with its x rounded to a column, so that sorting a row leaves
// the active table's own order alone.
struct JoinSpan {
    int64_t x;
    int32_t winding;
    int64_t lowerY;
    uint8_t vertical;
};

// Columns are held within 2^30 so that run lengths stay within 32 bits.
int32_t clampColumn(int64_t v) {
    const int64_t limit = int64_t(1) << 30;
    return int32_t(std::clamp(v, -limit, limit));
}

// A run between two integer ends; one pixel when they meet.
void paint(RenderContext* ctx, int64_t xa, int64_t xb, int64_t y, const DPColour* colour) {
    if (y < INT32_MIN || y > INT32_MAX) return;
    int32_t a = clampColumn(xa), b = clampColumn(xb);
    // The span leaves out its right end: 3 to 7 paints columns 3 to 6, so runs that abut share no
    // column. Ends that meet would give a count of 0, hence the single pixel.
    if (a == b)
        ripPutPixelClipped(ctx, a, int32_t(y), colour);
    else
        ripPutSpanClipped(ctx, a, int32_t(y), b - a, colour);
}

bool evenOdd(uint16_t op) {
    return op == DP_PAINT_EOFILL_STROKE || op == DP_PAINT_EOFILL || op == DP_PAINT_EOCLIP ||
           op == DP_PAINT_EOS_CLIP || op == DP_PAINT_EOFILL_CLIP;
}

// Starts the edge at a row that may lie below its upper end. From (10, 8) to (16, 5) the step is 6
// / 3 = 2, and at row 6 curX is 10 + 2 * 2 = 14.
void activate(RipJoinEdge* e, int64_t row) {
    e->added = 1;
    e->rowsLeft = e->yUpper;
    e->step = e->yUpper == e->yLower || e->xUpper == e->xLower
                  ? 0.0f
                  : float(double(e->xLower - e->xUpper) / double(e->yUpper - e->yLower));
    e->curX = float(double(e->xUpper) + double(e->step) * double(e->yUpper - row));
}

}  // namespace

// There is no capacity test: the array must have room for one more entry, and curX must stand for
// the same row in all edges. ripFillJoinPolygon allots one slot per edge and uses the added flag
// to let each in once.
RipJoinActive* ripEdgeTableInsert(RipJoinActive* table, RipJoinEdge* edge) {
    int32_t at = 0;
    while (at < table->count) {
        const RipJoinEdge* other = table->edges[at];
        if (other->curX > edge->curX ||
            (other->curX == edge->curX && other->xLower >= edge->xLower))
            break;
        at++;
    }
    memmove(table->edges + at + 1, table->edges + at,
            sizeof(RipJoinEdge*) * size_t(table->count - at));
    table->edges[at] = edge;
    table->count++;
    return table;
}

void ripFillJoinPolygon(RenderContext* ctx, int32_t n, const DPPoint* points,
                        const DPColour* colour, int closed) {
    if (n <= 1 || !points) return;
    // Vertices beyond the 32-bit pixel range (or not finite) have no pixel.
    for (int32_t i = 0; i < n; i++)
        if (!(std::fabs(points[i].x) < 2147483647.0f && std::fabs(points[i].y) < 2147483647.0f))
            return;
    auto* pts = static_cast<IPoint*>(kvnMalloc(sizeof(IPoint) * (size_t(n) + 1), "fillpoly ptsIn"));
    if (!pts) return;
    KVN_ON_EXIT { free(pts); };
    // Halves go up, also below zero: -2.5 becomes -2, where ripNearest gives -3.
    for (int32_t i = 0; i < n; i++)
        pts[i] = IPoint{int64_t(std::floor(double(points[i].x) + 0.5)),
                        int64_t(std::floor(double(points[i].y) + 0.5))};
    int32_t m = n;
    const int32_t* ends = ctx->subpathEnds;
    int32_t endCount = ends ? ctx->subpathEndCount : 0;
    // Without a sub-path list the outline is closed whatever the flag says; with one, the last
    // sub-path is closed here unless the flag is set. The spare slot in pts is for this point.
    if (endCount == 0) {
        if (!(pts[0] == pts[m - 1])) pts[m++] = pts[0];
    } else if (!closed) {
        int32_t first = ends[endCount - 1] + 1;
        if (first >= 0 && first < n && !(pts[first] == pts[m - 1])) pts[m++] = pts[first];
    }

    auto* edges =
        static_cast<RipJoinEdge*>(kvnMalloc(sizeof(RipJoinEdge) * size_t(m), "EdgeTable Edges"));
    auto* horiz = static_cast<HorizontalEdge*>(
        kvnMalloc(sizeof(HorizontalEdge) * size_t(m), "horize edge table"));
    KVN_ON_EXIT {
        free(edges);
        free(horiz);
    };
    if (!edges) return;
    bool eo = evenOdd(ctx->paintOp);
    int32_t edgeCount = 0, horizCount = 0;
    int64_t highest = INT64_MIN, lowest = INT64_MAX;
    for (int32_t i = 0, j = 0; i + 1 < m; i++) {
        // The step from one sub-path's last point to the next one's first is no edge. The end
        // indices must ascend, as j moves on when its entry is met.
        if (!closed && j < endCount && i == ends[j]) {
            j++;
            continue;
        }
        const IPoint& p = pts[i];
        const IPoint& q = pts[i + 1];
        if (p == q) continue;
        if (p.y == q.y) {
            // A failed list allocation drops the horizontal edges.
            if (!horiz) continue;
            // A level edge that sets out from the right end of a listed one is merged into it: 2
            // to 6, then 6 to 9, becomes 2 to 9.
            int32_t k = 0;
            while (k < horizCount && !(horiz[k].y == p.y && horiz[k].right == p.x)) k++;
            if (k < horizCount) {
                horiz[k].left = std::min(horiz[k].left, q.x);
                horiz[k].right = std::max(horiz[k].right, q.x);
                continue;
            }
            HorizontalEdge h{std::min(p.x, q.x), p.y, std::max(p.x, q.x)};
            // Descending y puts the edges of one row side by side, which the neighbour comparison
            // further down relies on.
            int32_t at = 0;
            while (at < horizCount && horiz[at].y > h.y) at++;
            memmove(horiz + at + 1, horiz + at, sizeof(HorizontalEdge) * size_t(horizCount - at));
            horiz[at] = h;
            horizCount++;
            continue;
        }
        RipJoinEdge& e = edges[edgeCount++];
        memset(static_cast<void*>(&e), 0, sizeof e);
        const IPoint& upper = p.y > q.y ? p : q;
        const IPoint& lower = p.y > q.y ? q : p;
        e.xUpper = upper.x, e.yUpper = upper.y, e.xLower = lower.x, e.yLower = lower.y;
        highest = std::max(highest, e.yUpper);
        lowest = std::min(lowest, e.yLower);
        if (!eo) e.winding = q.y < p.y ? 1 : -1;
    }

    for (int32_t k = 0; k + 1 < horizCount; k++) {
        const HorizontalEdge& a = horiz[k];
        const HorizontalEdge& b = horiz[k + 1];
        if (a.y == b.y) {
            paint(ctx, a.left, a.right, a.y, colour);
            paint(ctx, b.left, b.right, b.y, colour);
        } else if (b.y == lowest) {
            paint(ctx, b.left, b.right, b.y, colour);
        }
    }
    // No edge crosses from one row to another, as when all vertices round to one point; the shape
    // still leaves a pixel.
    if (edgeCount == 0) {
        paint(ctx, pts[0].x, pts[0].x, pts[0].y, colour);
        return;
    }

    auto** active = static_cast<RipJoinEdge**>(
        kvnMalloc(sizeof(RipJoinEdge*) * size_t(edgeCount), "Active edge table"));
    auto* spans =
        static_cast<JoinSpan*>(kvnMalloc(sizeof(JoinSpan) * size_t(edgeCount), "spanTable"));
    KVN_ON_EXIT {
        free(active);
        free(spans);
    };
    if (!active || !spans) return;
    RipJoinActive table{active, 0};
    // Only the rows this band and clip box show are walked.
    int64_t y = highest, stop = lowest;
    int64_t visTop, visBottom;
    if (ripVisibleRows(ctx, &visTop, &visBottom)) {
        y = std::min(y, visTop);
        stop = std::max(stop, visBottom - 1);
    }
    // Edges that start above the first walked row enter with x already moved down to it; those
    // that also end above it drop out in the first pass.
    for (int32_t i = 0; i < edgeCount; i++)
        if (edges[i].yUpper >= y) activate(&edges[i], y), ripEdgeTableInsert(&table, &edges[i]);
    for (; y >= stop; y--) {
        // An edge leaves at the row of its lower end. Where an edge from 9 to 5 meets one from 5
        // to 2, row 5 sees just the second, so the shared vertex counts once.
        int32_t kept = 0;
        for (int32_t i = 0; i < table.count; i++)
            if (table.edges[i]->yLower < y) table.edges[kept++] = table.edges[i];
        table.count = kept;
        bool sorted = true;
        for (int32_t i = 0; i < table.count; i++) {
            const RipJoinEdge* e = table.edges[i];
            spans[i] = JoinSpan{int64_t(std::floor(double(e->curX) + 0.5)), e->winding, e->yLower,
                                uint8_t(e->xUpper == e->xLower)};
            if (i > 0 && spans[i].x < spans[i - 1].x) sorted = false;
        }
        if (!sorted)
            std::stable_sort(spans, spans + table.count,
                             [](const JoinSpan& a, const JoinSpan& b) { return a.x < b.x; });
        if (eo) {
            for (int32_t i = 0; i + 1 < table.count; i += 2)
                paint(ctx, spans[i].x, spans[i + 1].x, y, colour);
        } else {
            // Windings 1, 1, -1, -1 give sums 1, 2, 1, so all three gaps are painted; the even-odd
            // pairing above would leave the middle one open.
            int32_t sum = 0;
            for (int32_t i = 0; i + 1 < table.count; i++) {
                sum += spans[i].winding;
                if (sum != 0) paint(ctx, spans[i].x, spans[i + 1].x, y, colour);
            }
        }
        for (int32_t i = 0; i < table.count; i++) {
            table.edges[i]->rowsLeft--;
            table.edges[i]->curX += table.edges[i]->step;
        }
        // The edges already in the table have stepped to row y - 1 by now, so the new ones are
        // placed among x values of the same row.
        for (int32_t i = 0; i < edgeCount; i++)
            if (!edges[i].added && edges[i].yUpper == y - 1)
                activate(&edges[i], y - 1), ripEdgeTableInsert(&table, &edges[i]);
    }
}
