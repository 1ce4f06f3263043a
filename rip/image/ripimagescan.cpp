/*
 * Turns an image's device parallelogram into runs of pixels, one row at a time from the top down.
 * The scan cuts the quad at its corners into up to three stretches with constant edge slopes, and
 * each stretch is held to the rows that can be seen. For every row the span between edges A and B
 * is worked out, its ends are stored in the state as sample coordinates, and the row renderer held
 * in the state is called. The edge anchors, x limits and inverse matrix must be in the state
 * before the scan begins. The clip-map and colour-key tests at the end stand apart from the scan.
 */
#include "rip/image/ripimagescan.h"

#include <algorithm>
#include <cmath>

#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpobj.h"
#include "global/io/kvnlog.h"
#include "rip/write/ripwriters.h"

namespace {

constexpr int32_t kCancelRows = 50;

int64_t nearest(double v) {
    // The negated test also catches NaN, which becomes 0. Halves round away from zero: 2.5 gives 3
    // and -2.5 gives -3.
    if (!(v > -4e18)) return v != v ? 0 : int64_t(-4e18);
    if (v >= 4e18) return int64_t(4e18);
    return int64_t(v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5));
}

// The highest row whose centre lies at or below v.
int64_t rowAtOrBelow(double v) { return int64_t(std::floor(std::clamp(v, -4e18, 4e18) + 0.5)); }

// The device rows a scan may touch: the band's, within the clip box (all
// rows in Type 3 glyph drawing).
void visibleRows(const RenderContext* ctx, int64_t* top, int64_t* bottom) {
    // These extremes leave the min and max in stretch without effect, so the quad alone sets the
    // rows.
    if (ctx->type3GlyphMode) {
        *top = INT64_MAX / 4;
        *bottom = INT64_MIN / 4;
        return;
    }
    // Band rows count downwards while device y grows upwards. With height 800, box bottom 0 and
    // band rows 100 to 199, the scan covers y 700 down to 601.
    int64_t base = int64_t(ctx->outputHeight) + ctx->deviceBox.bottom;
    *top = base - ctx->bandTopRow;
    *bottom = base - (int64_t(ctx->bandEndRow) - 1);
    *top = std::min(*top, rowAtOrBelow(double(ctx->clipBox.top)));
    *bottom = std::max(
        *bottom, int64_t(std::ceil(std::clamp(double(ctx->clipBox.bottom), -4e18, 4e18) + 0.5)));
}

// Rows from `from` down to `to` (inclusive) with the two slopes; false once
// the progress object cancels.
bool stretch(ImageRenderState* st, RenderContext* ctx, const DPPoint* quad, int64_t from,
             int64_t to, float slopeA, float slopeB) {
    int64_t top, bottom;
    visibleRows(ctx, &top, &bottom);
    from = std::min(from, top);
    to = std::max(to, bottom);
    for (int64_t y = from; y >= to; y--) {
        // The test is on the row number itself, so a short stretch may pass without asking.
        if (y % kCancelRows == 0 && ctx->progressObj && kvnProgressCancelled(ctx->progressObj)) {
            st->cancelled = 1;
            return false;
        }
        ripImageRowSpan(st, ctx, quad, int32_t(y), slopeA, slopeB);
    }
    return true;
}

}  // namespace

void ripImageDevToSample(double x, float xScale, double pageY, const ImageRenderState* st,
                         double* u, double* v) {
    if (xScale != 0) x /= xScale;
    const RipInverseMatrix* m = st->inverse;
    double s = double(m->a) * x + double(m->c) * pageY + double(m->e);
    double t = double(m->b) * x + double(m->d) * pageY + double(m->f);
    // The hold to 0..1 keeps slightly outlying span ends on the image. An end at exactly 1 still
    // gives u equal to the width, one past the last sample index.
    s = std::clamp(s, 0.0, 1.0);
    t = std::clamp(t, 0.0, 1.0);
    *u = double(st->width) * s;
    *v = double(st->height) * (1.0 - t);
}

void ripImageRowSpan(ImageRenderState* st, RenderContext* ctx, const DPPoint* quad, int32_t y,
                     float slopeA, float slopeB) {
    double yc = double(y) - 0.5;
    double xA = (yc - st->edgeAy) * slopeA + st->edgeAx;
    double xB = (yc - st->edgeBy) * slopeB + st->edgeBx;
    double lo = std::max(std::min(xA, xB), double(st->minX));
    double hi = std::min(std::max(xA, xB), double(st->maxX));
    // Written this way round so that a NaN bound is dropped along with an empty span.
    if (!(hi > lo)) return;
    double pageY = ctx->yScale != 0 ? yc / ctx->yScale : yc;
    st->spanLo = lo;
    st->spanHi = hi;
    // The unrounded ends are mapped, so ua and ub belong to spanLo and spanHi, not to the whole
    // columns x0 and x1.
    ripImageDevToSample(lo, ctx->xScale, pageY, st, &st->ua, &st->va);
    ripImageDevToSample(hi, ctx->xScale, pageY, st, &st->ub, &st->vb);
    int64_t x0 = nearest(lo), x1 = nearest(hi);
    // Columns past the 32-bit range lie outside every band.
    x0 = std::clamp<int64_t>(x0, INT32_MIN / 2, INT32_MAX / 2);
    x1 = std::clamp<int64_t>(x1, INT32_MIN / 2, INT32_MAX / 2);
    // A span of 10.4 to 12.6 draws columns 10, 11 and 12; one of 10.1 to 10.4 rounds to nothing.
    if (x1 > x0) st->rowRenderer(st, ctx, quad, y, int32_t(x0), int32_t(x1));
}

void ripImageQuadScan(const DPPoint* q, ImageRenderState* st, RenderContext* ctx) {
    const double y0 = q[0].y, y1 = q[1].y, y2 = q[2].y, y3 = q[3].y;
    const float x0 = q[0].x, x1 = q[1].x, x2 = q[2].x;
    // Rows whose centre lies in (below, above]; the last stretch takes its
    // bottom row too.
    auto topRow = [](double above) { return rowAtOrBelow(above); };
    // Keeps neighbouring stretches from sharing a row. For a corner at 10.5 the upper stretch ends
    // at row 12 and the next starts at row 11, whose centre is exactly 10.5.
    auto rowAbove = [](double below) { return int64_t(std::floor(below + 0.5)) + 1; };
    auto firstRowAtOrAbove = [](double below) { return int64_t(std::ceil(below + 0.5)); };
    if (y0 == y1 && y2 == y3) {
        // Two horizontal edges: one stretch between the two slanted ones.
        if (y1 == y2) return;
        float l = float((x0 - x2) / (y0 - y2));
        stretch(st, ctx, q, topRow(y0), firstRowAtOrAbove(y2), l, l);
    } else if (y2 != y0) {
        // Opposite sides of a parallelogram have equal slopes, so when the top side is level the
        // bottom one supplies h; the branch above has already taken the case where both are level.
        float h = y0 != y1 ? float((x0 - x1) / (y0 - y1)) : float((x0 - x1) / (y2 - y3));
        float l = float((x2 - x0) / (y2 - y0));
        bool going = true;
        if (y0 != y1) going = stretch(st, ctx, q, topRow(y0), rowAbove(y1), h, l);
        // Edge A now follows the long slope. Its anchor has to be corner 1, which lies on both of
        // its sides, so it needs no change between stretches.
        if (going && y1 != y2) going = stretch(st, ctx, q, topRow(y1), rowAbove(y2), l, l);
        if (going && !(ctx->progressObj && kvnProgressCancelled(ctx->progressObj))) {
            // Edge B turns at corner 2 onto the side that ends in corner 3, so it is anchored
            // there for the last stretch.
            st->edgeBx = q[3].x;
            st->edgeBy = q[3].y;
            stretch(st, ctx, q, topRow(y2), firstRowAtOrAbove(y3), l, h);
        } else if (going) {
            st->cancelled = 1;
        }
    }
    // Edge B goes back to corner 0, where the first stretch needs it if the state is used for
    // another scan.
    st->edgeBx = q[0].x;
    st->edgeBy = q[0].y;
}

uint8_t* ripClipMapByte(RenderContext* ctx, int32_t x, int32_t y) {
    if (!ctx->clipMap1) return nullptr;
    int64_t column = int64_t(x) - ctx->deviceBox.left;
    int64_t row = int64_t(ctx->outputHeight) - (int64_t(y) - ctx->deviceBox.bottom);
    if (column < 0 || column >= ctx->outputWidth) return nullptr;
    int64_t at;
    if (ctx->type3GlyphMode) {
        bool inside = row >= 0 && (row < ctx->outputHeight ||
                                   (row == ctx->outputHeight && ctx->deviceBox.bottom < 0));
        if (!inside) return nullptr;
        at = column + row * ctx->clipRowBytes;
    } else {
        if (row < ctx->bandTopRow || row >= ctx->bandEndRow) return nullptr;
        at = column + (row - ctx->bandTopRow) * ctx->clipRowBytes;
    }
    // The column was tested against the output width, not the map's stride, and Type 3 drawing can
    // admit one extra row, so the final offset is tested as well.
    if (at < 0 || at >= ctx->clipMapBytes) return nullptr;
    return ctx->clipMap1 + at;
}

int ripOutsideColourKey(const DPColour* sample, DPArray* ranges) {
    // A missing sample or array gives the same 0 as a sample inside every range, so the result has
    // meaning just where a colour key exists.
    if (!sample || !ranges) return 0;
    for (int i = 0; i < sample->count && i < DP_COLOUR_MAX_COMPS; i++) {
        int32_t lo = dpObjGetInt(dpArrayGetObj(ranges, 2 * i));
        int32_t hi = dpObjGetInt(dpArrayGetObj(ranges, 2 * i + 1));
        int32_t value;
        // An index is compared unscaled. Other components are scaled first: 0.5 becomes 127.5,
        // rounds to 128 and lies inside a range of 120 to 130.
        if (sample->space == DP_CS_INDEXED)
            value = int32_t(sample->comps[i]);
        else
            value = int32_t(nearest(double(sample->comps[i]) * 255.0) & 0xff);
        if (value < lo || value > hi) return 1;
    }
    return 0;
}
