#include "rip/stroke/riphairline.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "rip/fill/ripspan.h"
#include "rip/write/ripwriters.h"

namespace {

// The pixel position the hairline rules use: truncation after adding a half.
inline int32_t pixelOf(float v) { return int32_t(std::trunc(double(v) + 0.5)); }

inline int32_t roundedLength(float a, float b) {
    return int32_t(std::lround(std::fabs(double(b) - double(a))));
}

// Steps a slanted line looks ahead when it asks for its bytes early.
constexpr int64_t kAhead = 16;

// Asks early for the band and clip-map bytes of device pixel (x, y): a steep
// line meets a new row, and so a new cache line of both maps, at every step,
// and without the early request each pixel waits for memory. Only a hint: a
// pixel outside the band asks for nothing, and the pixels drawn are the
// same.
inline void prefetchPixel(const RenderContext* ctx, int64_t x, int64_t y) {
    int64_t row = ripBandRowOf(ctx, y);
    int64_t column = x - ctx->deviceBox.left;
    if (row < 0 || row >= int64_t(ctx->bandEndRow) - ctx->bandTopRow || column < 0 ||
        column >= ctx->outputWidth)
        return;
    int64_t rowBytes = (int64_t(ctx->deviceBitsPerPixel) * ctx->outputWidth + 7) / 8;
    int64_t at = row * rowBytes + column * ctx->deviceBitsPerPixel / 8;
    if (ctx->bandBitmap && at < ctx->bandBytes) __builtin_prefetch(ctx->bandBitmap + at, 1);
    int64_t m = row * ctx->clipRowBytes + column;
    if (ctx->clipMap1 && m < ctx->clipMapBytes) __builtin_prefetch(ctx->clipMap1 + m, 0);
}

}  // namespace

void ripDrawPolyline(RenderContext* ctx, int32_t count, const DPPoint* points,
                     const DPColour* colour) {
    if (count < 2 || !points) return;
    for (int32_t i = 0; i + 1 < count; i++) {
        float xa = points[i].x, ya = points[i].y;
        float xb = points[i + 1].x, yb = points[i + 1].y;
        if (std::fabs(xa - xb) < 1.0f) {
            // Upwards from the lower end: the start row is drawn, the end row not.
            float first = ya <= yb ? ya : yb + 1.0f;
            int32_t rows = roundedLength(ya, yb);
            int32_t column = pixelOf(xa);
            if (rows == 0) {
                ripPutPixelClipped(ctx, column, pixelOf(ya), colour);
                continue;
            }
            for (int32_t k = 0; k < rows; k++)
                ripPutPixelClipped(ctx, column, pixelOf(first + float(k)), colour);
        } else if (std::fabs(ya - yb) < 1.0f) {
            float first = xa <= xb ? xa : xb + 1.0f;
            int32_t length = roundedLength(xa, xb);
            ripPutSpanClipped(ctx, pixelOf(first), pixelOf(ya), length > 0 ? length : 1, colour);
        } else {
            ripDrawAALine(ctx, colour, xa, ya, xb, yb);
        }
    }
}

void ripDrawAALine(RenderContext* ctx, const DPColour* colour, float x0, float y0, float x1,
                   float y1) {
    double dx = double(x1) - x0, dy = double(y1) - y0;
    double length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 0) || !std::isfinite(length)) return;
    bool xMajor = std::fabs(dx) >= std::fabs(dy);
    double majorDelta = xMajor ? dx : dy, minorDelta = xMajor ? dy : dx;
    int64_t steps = std::llabs(std::llround(majorDelta));
    int64_t major = steps, minor = std::llabs(std::llround(minorDelta));
    int majorStep = majorDelta < 0 ? -1 : 1, minorStep = minorDelta < 0 ? -1 : 1;
    double k = 1.0 / (2.0 * length);
    double g = std::fabs(2.0 * majorDelta * k);
    float opacity = ctx->opacity;
    int64_t u = std::llround(xMajor ? x0 : y0), v = std::llround(xMajor ? y0 : x0);
    auto plot = [&](int64_t mu, int64_t mv, double factor) {
        if (factor <= 0) return;
        ctx->opacity = float(double(opacity) * factor);
        int64_t x = xMajor ? mu : mv, y = xMajor ? mv : mu;
        if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return;
        ripPutPixelClipped(ctx, int32_t(x), int32_t(y), colour);
    };
    plot(u, v, 1.0);
    if (g <= 1.0) {
        plot(u, v + minorStep, 1.0 - g);
        plot(u, v - minorStep, 1.0 - g);
    }
    int64_t d = 2 * minor - major;
    // The pixel kAhead steps on, for the early requests: its minor position
    // runs within a pixel of the line's. A shallow line stays in a cache
    // line for several steps, so it asks every fourth step. Lines far off
    // any band ask nothing.
    constexpr int64_t kNear = int64_t(1) << 24;
    bool ahead = !ctx->clipBypass && major > 0 && major < kNear && std::llabs(u) < kNear &&
                 std::llabs(v) < kNear;
    int64_t aheadV = ahead ? (kAhead * minor + major / 2) / major * minorStep : 0;
    for (int64_t s = 1; s < steps; s++) {
        if (ahead && s + kAhead < steps && (!xMajor || (s & 3) == 1)) {
            int64_t au = u + (kAhead + 1) * majorStep, av = v + aheadV;
            if (xMajor) {
                prefetchPixel(ctx, au, av);
                prefetchPixel(ctx, au, av + 1);
                prefetchPixel(ctx, au, av - 1);
            } else {
                prefetchPixel(ctx, av, au);
            }
        }
        int64_t twoV;
        if (d <= 0) {
            twoV = d + major;
            d += 2 * minor;
        } else {
            twoV = d - major;
            d += 2 * (minor - major);
            v += minorStep;
        }
        u += majorStep;
        double distance = double(twoV) * k;
        plot(u, v, 1.0 - std::fabs(distance));
        if (std::fabs(g - distance) <= 1.0) plot(u, v + minorStep, 1.0 - std::fabs(g - distance));
        if (std::fabs(g + distance) <= 1.0) plot(u, v - minorStep, 1.0 - std::fabs(g + distance));
    }
    ctx->opacity = opacity;
}
