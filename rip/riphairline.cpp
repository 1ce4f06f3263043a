/*
 * Draws one-pixel lines through the clipped pixel and span writers. A polyline is split into
 * segments: nearly vertical and nearly horizontal ones become plain runs, the rest go to the
 * anti-aliased line, which passes coverage through the context's opacity.
 */
#include "rip/riphairline.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "rip/ripspan.h"
#include "rip/ripwriters.h"

namespace {

// The pixel position the hairline rules use: truncation after adding a half.
inline int32_t pixelOf(float v) { return int32_t(std::trunc(double(v) + 0.5)); }

// Halves round up: 2.0 to 4.5 gives 3.
inline int32_t roundedLength(float a, float b) {
    return int32_t(std::lround(std::fabs(double(b) - double(a))));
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
            // From y 5 to 2, first is 3 and rows is 3, so rows 3, 4 and 5 are drawn; row 2 is left
            // to the next segment.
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
    // Leaves before the opacity is touched; NaN fails the first test too.
    if (!(length > 0) || !std::isfinite(length)) return;
    bool xMajor = std::fabs(dx) >= std::fabs(dy);
    double majorDelta = xMajor ? dx : dy, minorDelta = xMajor ? dy : dx;
    int64_t steps = std::llabs(std::llround(majorDelta));
    int64_t major = steps, minor = std::llabs(std::llround(minorDelta));
    int majorStep = majorDelta < 0 ? -1 : 1, minorStep = minorDelta < 0 ? -1 : 1;
    // k turns the doubled integer error into a distance from the line, and g is the distance
    // between neighbouring pixels across it. For (0,0) to (4,3), length is 5, k 0.1 and g 0.8.
    double k = 1.0 / (2.0 * length);
    double g = std::fabs(2.0 * majorDelta * k);
    float opacity = ctx->opacity;
    int64_t u = std::llround(xMajor ? x0 : y0), v = std::llround(xMajor ? y0 : x0);
    auto plot = [&](int64_t mu, int64_t mv, double factor) {
        if (factor <= 0) return;
        // The pixel writer composes at ctx->opacity, so each plot scales the saved value, not the
        // last one.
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
    // Stops one short of the end pixel, which the next segment starts on.
    for (int64_t s = 1; s < steps; s++) {
        int64_t twoV;
        if (d <= 0) {
            twoV = d + major;
            d += 2 * minor;
        } else {
            // Read before d changes. In the 4 by 3 example d is 2, so twoV is -2 and the distance
            // -0.2: the pixel gets 0.8, its lower neighbour 0.4.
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
