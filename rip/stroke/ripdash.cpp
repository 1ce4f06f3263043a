#include "rip/stroke/ripdash.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "rip/job/ripdraw.h"
#include "rip/stroke/ripflatten.h"
#include "rip/stroke/ripwideline.h"

namespace {

constexpr float kSame = 0.0005f;
// Beyond the clip box by this much a thin or butt-ended piece has no pixel.
constexpr double kPixelMargin = 2.0;

int strokeThin(RenderContext* ctx, const RipPoint* points, int32_t count, const DPColour* colour,
               float lineWidth) {
    auto stroke = ctx->callbacks.strokePolygon ? ctx->callbacks.strokePolygon : ripStrokePolygon;
    return stroke(ctx, points, count, colour, lineWidth);
}

// One line of the record's points: the wide-line builder above a device
// pixel, else the thin stroke callback.
void drawLine(RenderContext* ctx, EnumPolysRecord* rec, const DPColour* colour,
              const RipPoint* points, int32_t count) {
    if (rec->deviceLineWidth > 1.0f)
        enumPolysWideLine(ctx, rec, colour, points);
    else
        (void)strokeThin(ctx, points, count, colour, rec->lineWidth);
}

// Where the pattern stands: the entry and what is left of it.
struct DashState {
    const float* lengths;
    int32_t entries;
    double cycle;
    int32_t index;
    double remaining;

    void next() {
        index = (index + 1) % entries;
        remaining = lengths[index];
    }
    // Moves the pattern on by dist without drawing: whole cycles at once.
    void advance(double dist) {
        if (dist < remaining) {
            remaining -= dist;
            return;
        }
        dist -= remaining;
        next();
        dist = std::fmod(dist, cycle);
        for (int32_t g = 0; g <= entries && dist >= remaining; g++) {
            dist -= remaining;
            next();
        }
        remaining = std::max(remaining - dist, 0.0);
    }
};

// The part [t0, t1] of the segment from p (direction u, length l) whose
// pieces can reach the clip box: the box's extent along u grown by reach,
// empty when the box lies farther than side from the line. Unbounded while
// the clip box is bypassed or a tile is drawn.
bool visiblePart(const RenderContext* ctx, double px, double py, double ux, double uy, double reach,
                 double side, double* t0, double* t1) {
    if (ctx->clipBypass || ctx->patternMode) {
        *t0 = -std::numeric_limits<double>::infinity();
        *t1 = std::numeric_limits<double>::infinity();
        return true;
    }
    const DPRect& b = ctx->clipBox;
    double xs[2] = {b.left, b.right}, ys[2] = {b.bottom, b.top};
    double along0 = HUGE_VAL, along1 = -HUGE_VAL, across0 = HUGE_VAL, across1 = -HUGE_VAL;
    for (double x : xs)
        for (double y : ys) {
            double along = (x - px) * ux + (y - py) * uy;
            double across = (y - py) * ux - (x - px) * uy;
            along0 = std::min(along0, along), along1 = std::max(along1, along);
            across0 = std::min(across0, across), across1 = std::max(across1, across);
        }
    if (across0 > side || across1 < -side) return false;
    *t0 = along0 - reach;
    *t1 = along1 + reach;
    return true;
}

}  // namespace

int ripPathIsDashed(RenderContext* ctx, int enabled) {
    DPVisObj* path = ctx->current;
    if (!enabled || !path || path->kind != DP_VIS_PATH) return 0;
    DPArray* dashes = dpPathGetDashArray(path);
    return dashes && dpArrayLen(dashes) > 0 ? 1 : 0;
}

int ripDashPolygon(RenderContext* ctx, EnumPolysRecord* rec, const DPColour* colour,
                   const RipPoint* points, int allowed) {
    if (!ripPathIsDashed(ctx, allowed)) return 0;
    DPVisObj* path = ctx->current;
    DPArray* dashes = dpPathGetDashArray(path);
    int32_t n = dpArrayLen(dashes);
    // An odd count repeats with dashes and gaps swapped: [3] is 3 on, 3 off.
    int32_t entries = n % 2 ? 2 * n : n;
    auto* lengths = static_cast<float*>(kvnMalloc(sizeof(float) * size_t(entries), "dash array"));
    if (!lengths) return 0;
    KVN_ON_EXIT { free(lengths); };
    bool any = false, stalls = false;
    double cycle = 0, on = 0;
    for (int32_t i = 0; i < entries; i++) {
        float v = dpObjGetReal(dpArrayGetObj(dashes, i % n)) * ctx->xScale;
        lengths[i] = v;
        any = any || std::fabs(v) >= kSame;
        stalls = stalls || !(v >= 0) || !std::isfinite(v);
        cycle += v;
        if (i % 2 == 0) on += v;
    }
    // A pattern that cannot advance the walk strokes solid.
    if (!any || stalls || !(cycle > 0) || !std::isfinite(cycle)) return 0;
    double phase = std::fmod(double(dpPathGetDashPhase(path)) * ctx->xScale, cycle);
    if (!std::isfinite(phase)) phase = 0;
    if (phase < 0) phase += cycle;

    if (cycle < 1.0) {
        // Dashes finer than a pixel: the line solid, as dark as their share.
        float opacity = ctx->opacity;
        ctx->opacity = float(opacity * (on / cycle));
        drawLine(ctx, rec, colour, points, rec->count);
        ctx->opacity = opacity;
        return 1;
    }
    int32_t listed = ctx->subpathEnds ? ctx->subpathEndCount : 0;
    if (listed == 0) {
        ripDashPolyline(float(phase), ctx, points, rec->count, rec, colour, lengths, entries);
        return 1;
    }
    auto* copy = static_cast<RipPoint*>(
        kvnMalloc(sizeof(RipPoint) * size_t(rec->count > 0 ? rec->count : 1), "dashed line 1"));
    if (!copy) return 1;
    KVN_ON_EXIT { free(copy); };
    int32_t total = rec->count;
    auto dashRange = [&](int32_t from, int32_t to) {
        int32_t m = 0;
        for (int32_t i = from; i <= to && i < total; i++)
            if (!points[i].closing) copy[m++] = points[i];
        ctx->subpathEndCount = 0;
        ripDashPolyline(float(phase), ctx, copy, m, rec, colour, lengths, entries);
        ctx->subpathEndCount = listed;
    };
    int32_t start = 0;
    for (int32_t e = 0; e < listed; e++) {
        int32_t end = ctx->subpathEnds[e];
        if (end < start) continue;
        dashRange(start, end);
        start = end + 1;
    }
    if (start < total) dashRange(start, total - 1);
    return 1;
}

void ripDashPolyline(float phase, RenderContext* ctx, const RipPoint* points, int32_t count,
                     EnumPolysRecord* rec, const DPColour* colour, const float* lengths,
                     int32_t entries) {
    if (count < 2 || entries < 1) return;
    int32_t saved = rec->count;
    rec->count = 2;
    KVN_ON_EXIT { rec->count = saved; };
    DashState dash{lengths, entries, 0, 0, lengths[0]};
    for (int32_t i = 0; i < entries; i++) dash.cycle += lengths[i];
    double skip = phase;
    for (int32_t g = 0; skip > 0 && g <= 2 * entries; g++) {
        if (skip < dash.remaining) {
            dash.remaining -= skip;
            break;
        }
        skip -= dash.remaining;
        dash.next();
    }

    // How far a piece's pixels reach beyond its ends and beside its line.
    double side = kPixelMargin, reach = kPixelMargin;
    if (rec->deviceLineWidth > 1.0f) {
        RipLineParams line = ripLineParamsOf(ctx, rec);
        side += 0.5 * line.width;
        if (line.cap != 0) reach += 0.5 * line.width;
    }
    for (int32_t j = 1; j < count; j++) {
        double x0 = points[j - 1].x, y0 = points[j - 1].y;
        double dx = double(points[j].x) - x0, dy = double(points[j].y) - y0;
        double length = std::sqrt(dx * dx + dy * dy);
        if (!(length > 0) || !std::isfinite(length)) continue;
        double a = std::atan2(dy, dx), ux = std::cos(a), uy = std::sin(a);
        double t0, t1;
        if (!visiblePart(ctx, x0, y0, ux, uy, reach, side, &t0, &t1) || t1 <= 0 || t0 >= length) {
            dash.advance(length);
            continue;
        }
        double t = 0;
        if (t0 > 0) {
            dash.advance(t0);
            t = t0;
        }
        RipPoint piece[2] = {{float(x0 + t * ux), float(y0 + t * uy), 0, 0}, {0, 0, 0, 0}};
        while (t < length) {
            if (t >= t1) {
                dash.advance(length - t);
                break;
            }
            double left = length - t;
            if (left <= dash.remaining) {
                dash.remaining -= left;
                t = length;
            } else {
                t += dash.remaining;
                dash.remaining = 0;
            }
            piece[1] = RipPoint{float(x0 + t * ux), float(y0 + t * uy), 0, 0};
            if (dash.index % 2 == 0) drawLine(ctx, rec, colour, piece, 2);
            piece[0] = piece[1];
            if (dash.remaining <= 0) dash.next();
        }
    }
}
