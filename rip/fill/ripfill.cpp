// The scan-line polygon filler and the rectangle fill.
#include "rip/fill/ripfill.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppagebox.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/utils_path.h"
#include "rip/fill/ripfillpriv.h"
#include "rip/fill/ripspan.h"
#include "rip/write/ripwriters.h"

namespace {

constexpr float kSame = 0.0005f;

// Runs end columns far beyond any band are held here, so that their
// lengths stay within 32 bits.
constexpr double kColumnLimit = 1073741824.0;

int32_t column(double v) {
    v = std::trunc(v);
    if (!(v > -kColumnLimit)) return int32_t(-kColumnLimit);
    if (v > kColumnLimit) return int32_t(kColumnLimit);
    return int32_t(v);
}

bool evenOdd(uint16_t op) {
    return op == DP_PAINT_EOFILL_STROKE || op == DP_PAINT_EOFILL || op == DP_PAINT_EOCLIP ||
           op == DP_PAINT_EOS_CLIP || op == DP_PAINT_EOFILL_CLIP;
}

// One run of row k from xl to xr, its two end pixels at partial opacity.
void run(RenderContext* ctx, float xl, float xr, int32_t k, const DPColour* colour) {
    int32_t e = column(double(xl) + 1.0);
    int32_t d = column(xr);
    if (int64_t(d) - e > 0) ripPutSpanClipped(ctx, e, k, d - e, colour);
    float o = ctx->opacity;
    ctx->opacity = o * (float(e) - xl);
    ripPutPixelClipped(ctx, column(xl), k, colour);
    ctx->opacity = o * (xr - float(d));
    ripPutPixelClipped(ctx, d, k, colour);
    ctx->opacity = o;
}

void activate(RipEdge* e, int64_t row) {
    e->active = 1;
    e->step = std::fabs(e->xTop - e->xBottom) < kSame
                  ? 0.0f
                  : (e->xBottom - e->xTop) / (e->yTop - e->yBottom);
    // At its top row the edge starts at its top x; a band below starts it
    // where the row-by-row walk would have brought it.
    e->curX =
        row == e->rowTop ? e->xTop : float(e->xTop + double(e->step) * double(e->rowTop - row));
    e->curY = e->yTop - float(e->rowTop - row);
}

int compareRowTop(const void* a, const void* b) {
    const RipEdge* ea = *static_cast<RipEdge* const*>(a);
    const RipEdge* eb = *static_cast<RipEdge* const*>(b);
    return ea->rowTop > eb->rowTop ? -1 : ea->rowTop < eb->rowTop ? 1 : 0;
}

}  // namespace

int64_t ripNearest(double v) {
    // Held to +-2^62 first: beyond 64 bits the conversion has no value, and
    // a held value still lies past every page and band.
    constexpr double kLimit = 4611686018427387904.0;
    if (!(v > -kLimit)) return v != v ? 0 : -int64_t(kLimit);
    if (v >= kLimit) return int64_t(kLimit);
    return int64_t(v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5));
}

bool ripVisibleRows(const RenderContext* ctx, int64_t* top, int64_t* bottom) {
    if (ctx->clipBypass) return false;
    int64_t base = int64_t(ctx->outputHeight) + ctx->deviceBox.bottom;
    *top = std::min<int64_t>(base - ctx->bandTopRow, int64_t(std::floor(ctx->clipBoxPixels.top)));
    *bottom = std::max<int64_t>(base - (int64_t(ctx->bandEndRow) - 1),
                                int64_t(std::ceil(ctx->clipBoxPixels.bottom)) + 1);
    return true;
}

int ripCompareSpanX(const void* pa, const void* pb) {
    const auto* a = static_cast<const RipSpanEntry*>(pa);
    const auto* b = static_cast<const RipSpanEntry*>(pb);
    if (a->x < b->x) return -1;
    if (b->x < a->x) return 1;
    return 0;
}

RipActiveTable* ripAETInsert(RipActiveTable* t, RipEdge* edge) {
    if (t->used >= t->capacity) return nullptr;
    RipAETNode* node = &t->pool[t->used++];
    node->edge = edge;
    node->next = nullptr;
    auto before = [edge](const RipEdge* other) {
        return edge->curX < other->curX ||
               (std::fabs(edge->curX - other->curX) < kSame && other->xBottom >= edge->xBottom);
    };
    if (!t->head || before(t->head->edge)) {
        node->next = t->head;
        t->head = node;
        t->cursor = node;
        return t;
    }
    RipAETNode* prev = t->head;
    while (prev->next && !before(prev->next->edge)) prev = prev->next;
    node->next = prev->next;
    prev->next = node;
    t->cursor = node;
    return t;
}

void ripScanFill(RenderContext* ctx, int32_t count, const RipPoint* points, const DPColour* colour,
                 uint8_t single) {
    if (count < 2 || !points) return;
    for (int32_t i = 0; i < count; i++)
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return;

    // The point copy with its closing point.
    auto* pts =
        static_cast<DPPoint*>(kvnMalloc(sizeof(DPPoint) * (size_t(count) + 1), "fillpoly ptsIn"));
    if (!pts) return;
    KVN_ON_EXIT { free(pts); };
    for (int32_t i = 0; i < count; i++) pts[i] = DPPoint{points[i].x, points[i].y};
    int32_t n = count;
    auto differ = [](const DPPoint& a, const DPPoint& b) {
        return std::trunc(double(a.x) + 0.5) != std::trunc(double(b.x) + 0.5) ||
               std::trunc(double(a.y) + 0.5) != std::trunc(double(b.y) + 0.5);
    };
    const int32_t* ends = ctx->subpathEnds;
    int32_t endCount = ends ? ctx->subpathEndCount : 0;
    if (endCount == 0) {
        if (differ(pts[0], pts[n - 1])) pts[n++] = pts[0];
    } else if (!single) {
        int32_t firstOfLast = ends[endCount - 1] + 1;
        if (firstOfLast >= 0 && firstOfLast < count && differ(pts[n - 1], pts[firstOfLast]))
            pts[n++] = pts[firstOfLast];
    }

    // The edge table.
    auto* edges = static_cast<RipEdge*>(kvnMalloc(sizeof(RipEdge) * size_t(n), "EdgeTable Edges"));
    if (!edges) return;
    KVN_ON_EXIT { free(edges); };
    bool eo = evenOdd(ctx->paintOp);
    int32_t edgeCount = 0;
    float yMax = 0.0f, yMin = 1e11f;
    for (int32_t i = 0, j = 0; i + 1 < n; i++) {
        if (!single && j < endCount && i == ends[j]) {
            j++;
            continue;
        }
        const DPPoint& a = pts[i];
        const DPPoint& b = pts[i + 1];
        if (std::fabs(a.y - b.y) < kSame) continue;
        RipEdge& e = edges[edgeCount++];
        memset(static_cast<void*>(&e), 0, sizeof e);
        const DPPoint& top = a.y > b.y ? a : b;
        const DPPoint& bottom = a.y > b.y ? b : a;
        e.xTop = top.x, e.yTop = top.y, e.xBottom = bottom.x, e.yBottom = bottom.y;
        e.rowTop = ripNearest(e.yTop);
        e.rowBottom = ripNearest(e.yBottom);
        yMax = std::max(yMax, e.yTop);
        yMin = std::min(yMin, e.yBottom);
        if (!eo) e.dir = a.y > b.y ? 1 : -1;
    }
    if (edgeCount == 0) {
        ripPutPixelClipped(ctx, column(double(points[0].x) + 0.5),
                           column(double(points[0].y) + 0.5), colour);
        return;
    }

    // Rows beyond the 32-bit range are not drawn.
    if (yMin < -2147483648.0f || yMax > 2147483647.0f) return;
    int64_t rTop = ripNearest(yMax), rBot = ripNearest(yMin);
    if (std::fabs(double(rBot) - double(yMin)) > 1) return;
    // The rows whose centres lie inside (row k spans k - 1 to k), so that
    // shapes meeting at an edge share no row; a shape thinner than that
    // keeps its one row.
    if (rTop > rBot) rBot++;
    // Only the rows this band and clip box show are walked; the pixels are
    // those of a walk over every row.
    int64_t first = rTop, last = rBot;
    int64_t visTop, visBottom;
    if (ripVisibleRows(ctx, &visTop, &visBottom)) {
        first = std::min(first, visTop);
        last = std::max(last, visBottom);
    }
    if (first < last) return;

    RipActiveTable aet{};
    aet.capacity = edgeCount;
    aet.pool = static_cast<RipAETNode*>(
        kvnMalloc(sizeof(RipAETNode) * size_t(edgeCount), "Active edge table"));
    auto* spans =
        static_cast<RipSpanEntry*>(kvnMalloc(sizeof(RipSpanEntry) * size_t(n), "spanTable"));
    auto** order =
        static_cast<RipEdge**>(kvnMalloc(sizeof(RipEdge*) * size_t(edgeCount), "EdgeTable"));
    auto** nodes = static_cast<RipAETNode**>(
        kvnMalloc(sizeof(RipAETNode*) * size_t(edgeCount), "Active edge table"));
    KVN_ON_EXIT {
        free(aet.pool);
        free(spans);
        free(order);
        free(nodes);
    };
    if (!aet.pool || !spans || !order || !nodes) return;
    // Edges in the order they enter: by top row downwards, then as listed.
    for (int32_t i = 0; i < edgeCount; i++) order[i] = &edges[i];
    std::stable_sort(order, order + edgeCount,
                     [](const RipEdge* a, const RipEdge* b) { return compareRowTop(&a, &b) < 0; });
    int32_t next = 0;
    for (; next < edgeCount && order[next]->rowTop >= first; next++) {
        activate(order[next], first);
        if (!ripAETInsert(&aet, order[next])) return;
    }
    for (int64_t k = first; k >= last; k--) {
        // Retire the edges that end above this row.
        for (RipAETNode** link = &aet.head; *link;) {
            if ((*link)->edge->rowBottom >= k)
                *link = (*link)->next;
            else
                link = &(*link)->next;
        }
        int32_t m = 0;
        bool sorted = true;
        for (RipAETNode* node = aet.head; node; node = node->next, m++) {
            nodes[m] = node;
            if (m > 0 && node->edge->curX < nodes[m - 1]->edge->curX) sorted = false;
        }
        if (!sorted) {
            // The table itself is put in x order (equal x keep their order),
            // so that the next row starts all but sorted: edges cross
            // only a few at a time, and a polyline's thousands of outlines
            // would otherwise be sorted afresh on every row.
            for (int32_t i = 1; i < m; i++) {
                RipAETNode* node = nodes[i];
                int32_t j = i;
                for (; j > 0 && node->edge->curX < nodes[j - 1]->edge->curX; j--)
                    nodes[j] = nodes[j - 1];
                nodes[j] = node;
            }
            for (int32_t i = 0; i < m; i++) nodes[i]->next = i + 1 < m ? nodes[i + 1] : nullptr;
            aet.head = m > 0 ? nodes[0] : nullptr;
        }
        for (int32_t i = 0; i < m; i++)
            spans[i] =
                RipSpanEntry{nodes[i]->edge->curX, nodes[i]->edge->dir, nodes[i]->edge->yBottom};
        int32_t row = int32_t(k);
        if (eo) {
            for (int32_t i = 0; i + 1 < m; i += 2)
                run(ctx, spans[i].x, spans[i + 1].x, row, colour);
        } else {
            int32_t sum = 0;
            for (int32_t i = 0; i + 1 < m; i++) {
                sum += spans[i].dir;
                if (sum != 0) run(ctx, spans[i].x, spans[i + 1].x, row, colour);
            }
        }
        // Each row's x is taken from the edge's top, not summed row by row,
        // so that a band that starts lower meets the same pixels.
        for (RipAETNode* node = aet.head; node; node = node->next) {
            RipEdge* e = node->edge;
            e->curX = float(e->xTop + double(e->step) * double(e->rowTop - (k - 1)));
            e->curY -= 1.0f;
        }
        for (; next < edgeCount && order[next]->rowTop + 1 >= k; next++) {
            activate(order[next], order[next]->rowTop);
            if (!ripAETInsert(&aet, order[next])) return;
        }
    }
}

void ripFillRectPolygon(RenderContext* ctx, const RipPoint* c, const DPColour* colour) {
    float ya = c[0].y, yb = c[3].y;
    if (std::fabs(ya - yb) < kSame) yb = c[1].y;
    float xa = c[0].x, xb = c[1].x;
    if (std::fabs(xa - xb) < kSame) xb = c[3].x;
    DPRect r{float(ripNearest(std::max(ya, yb))), float(ripNearest(std::min(xa, xb))),
             float(ripNearest(std::min(ya, yb))), float(ripNearest(std::max(xa, xb)))};
    if (!(ctx->current && dpVisObjIsClipPath(ctx->current))) {
        DPRect bound{};
        if (!ctx->patternMode && !ctx->type3GlyphMode && ctx->page) {
            DPRect crop{};
            dpPageGetCropBox(ctx->page, &crop);
            dpRectTransform(&bound, &ctx->deviceMatrix, &crop);
            rectNormalise(&bound);
            bound.top *= ctx->yScale, bound.bottom *= ctx->yScale;
            bound.left *= ctx->xScale, bound.right *= ctx->xScale;
        } else {
            bound = DPRect{float(ctx->deviceBox.top), float(ctx->deviceBox.left),
                           float(ctx->deviceBox.bottom), float(ctx->deviceBox.right)};
        }
        if (!rectOverlap(&r, &bound)) return;
        rectIntersect(&r, &r, &bound);
        // A pattern cell's right edge is the tile's last column plus one:
        // a rectangle reaching it fills that column, as the cell repeats
        // without a seam.
        if (r.right == bound.right && !ctx->patternMode) r.right -= 1;
        if (r.right < r.left) return;
    }
    // As for polygons: the rows whose centres lie inside, at least one.
    if (r.top > r.bottom) r.bottom += 1;
    if (!ctx->clipBypass) {
        if (r.left == r.right) r.right = r.left + 1;
        if (ctx->clipMapInUse) {
            int32_t left = column(r.left), width = column(double(r.right) - double(r.left));
            int64_t bottom = int64_t(r.bottom), top = int64_t(r.top);
            int64_t visTop, visBottom;
            if (ripVisibleRows(ctx, &visTop, &visBottom))
                top = std::min(top, visTop), bottom = std::max(bottom, visBottom);
            for (int64_t y = bottom; y <= top; y++)
                ripPutSpanClipped(ctx, left, int32_t(y), width, colour);
            return;
        }
    }
    ripFillDeviceRect(ctx, r.left, r.right, r.bottom, r.top, colour);
}
