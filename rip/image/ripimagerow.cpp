/*
 * Draws one device row of an image or image mask for pattern painting and for Type 3 glyphs. The
 * exported functions are thin entries to two shared walks, which step across the span and find the
 * sample under each pixel centre. Each painted pixel is packed into st->line, and a flush writes
 * the pending run wherever a gap, a partly masked pixel or the row's end breaks it. The caller
 * must have set the span ends, their sample coordinates and the line buffer beforehand. A separate
 * hook redirects the row writer for masks filled with a pattern.
 */
#include "rip/image/ripimagerow.h"

#include <algorithm>
#include <cmath>

#include "dpd/content/image/dpimage.h"
#include "rip/paint/rippaint.h"
#include "rip/paint/riptile.h"
#include "rip/write/ripwriters.h"

namespace {

// A run of packed pixels from column `start`.
struct Run {
    // Where the next packed pixel goes in st->line; it returns to the buffer's start at each
    // flush.
    uint8_t* at;
    int32_t start;
    int32_t count;
};

// Writes the pending pixels, if there are any, then restarts the run at column next. An empty run
// writes nothing and only moves its start, so a stretch of unpainted pixels can call this for each
// column. The run must be flushed before ctx->opacity changes, or pixels already packed would be
// written at the wrong opacity.
void flush(RenderContext* ctx, ImageRenderState* st, Run* run, int32_t y, int32_t next) {
    if (run->count > 0) ripPutRowClipped(ctx, st->line, run->count, run->start, y);
    run->at = st->line;
    run->start = next;
    run->count = 0;
    ctx->writers.beginRun(ctx, next, ctx->deviceBox.left);
}

// The pattern-mode walk; `upright` keeps the first sample row, `stencil`
// paints the mask's colour where the sample is 0.
void patternRow(ImageRenderState* st, RenderContext* ctx, int32_t y, int32_t x0, int32_t x1,
                bool upright, bool stencil) {
    const int64_t left = ctx->deviceBox.left;
    const int64_t right = left + ctx->outputWidth;
    // Adding 0.5 before truncating rounds a positive glyph offset to the nearest column: 3.6 gives
    // 4, 3.4 gives 3.
    int64_t shift = ctx->type3GlyphMode ? int64_t(std::trunc(ctx->pendingGlyphX + 0.5f)) : 0;
    if (std::max(x0, x1) < left || x0 > right || x1 == x0) return;
    double span = st->spanHi - st->spanLo;
    // Samples per device pixel. A span of nearly zero width gets a step of 0 instead of a division
    // by almost nothing.
    double du = span > 1e-9 ? (st->ub - st->ua) / span : 0.0;
    double dv = upright || !(span > 1e-9) ? 0.0 : (st->vb - st->va) / span;
    // The shift moves only the destination; the sample position below still comes from the
    // unshifted x0. With x0 = 10 and a shift of 5, column 15 shows the sample meant for column 10.
    int64_t from = x0 + shift;
    int64_t first = std::max(from, left), end = std::min<int64_t>(x1 + shift, right);
    if (end <= first) return;
    // Distance from the span's true start to the first pixel's centre. With spanLo 10.25, spanHi
    // 60.25, ua 0 and ub 100, du is 2; for x0 = 10 the distance is 0.25, so u starts at 0.5.
    double at = double(x0) + 0.5 - st->spanLo;
    double u = st->ua + at * du, v = st->va + at * dv;
    Run run{st->line, int32_t(first), 0};
    ctx->writers.beginRun(ctx, int32_t(first), int32_t(left));
    const float opacity = ctx->opacity;
    // Starts at the unclipped column so that u and v also advance over pixels left of the box;
    // starting at first would slide the image sideways.
    for (int64_t x = from; x < end; x++, u += du, v += dv) {
        if (x < left) continue;
        int64_t byte;
        int32_t bit;
        bool paint = ripImageSamplePosition(st, u, v, &byte, &bit);
        // The alpha of an image's chained mask (1 without one).
        float alpha = paint && !stencil ? ripImageMaskAlpha(st, u, v, du, dv) : 1.0f;
        // Alpha that would round to 0 of 255 counts as a gap, and alpha above 254.5 of 255 as
        // opaque. So 0.001 paints nothing, 0.5 takes the separate path below, and 0.999 joins the
        // ordinary run.
        if (alpha < 0.5f / 255.0f) paint = false;
        if (paint) {
            ripImageSample(st, byte, bit, du, dv, u, v);
            int paints = 1;
            DPColour in = st->sample;
            paint = ripSetPaintColour(ctx, &st->device, &in, nullptr, nullptr, 1, &paints) == 0 &&
                    paints;
            // A stencil sample only decides whether to paint; the colour packed later is
            // st->paint.
            if (paint && stencil) paint = st->device.comps[0] == 0.0f;
        }
        if (!paint) {
            flush(ctx, st, &run, y, int32_t(x + 1));
            continue;
        }
        if (alpha <= 254.5f / 255.0f) {
            // A partly masked pixel is its own run at its own opacity; in a
            // tile it covers that part of the tile pixel.
            flush(ctx, st, &run, y, int32_t(x));
            // Scales the saved opacity, not the current one, so successive masked pixels do not
            // compound: alpha 0.5 at opacity 0.8 gives 0.4 each time.
            ctx->opacity = alpha * opacity;
            if (ripTileTarget(ctx)) {
                // The pixel writer is swapped for this one pixel and put back at once, so later
                // pixels keep the draw's own writer.
                RipPutPixelFn pixel = ctx->currentPixel;
                ctx->currentPixel = ripTileCellCoverPixel;
                ripPutPixelClipped(ctx, int32_t(x), y, &st->device);
                ctx->currentPixel = pixel;
            } else {
                run.at = ctx->writers.packPixel(ctx, run.at, &st->device);
                run.count = 1;
                flush(ctx, st, &run, y, int32_t(x + 1));
            }
            ctx->opacity = opacity;
            run.start = int32_t(x + 1);
            continue;
        }
        run.at = ctx->writers.packPixel(ctx, run.at, stencil ? &st->paint : &st->device);
        run.count++;
    }
    flush(ctx, st, &run, y, int32_t(end));
}

// The upright run of Type 3 glyph drawing.
void type3Run(ImageRenderState* st, RenderContext* ctx, int32_t y, int32_t x0, int32_t x1,
              bool masked) {
    if (ctx->drawGlyphsDirect) {
        int32_t shift = int32_t(std::trunc(ctx->pendingGlyphX + 0.5f));
        x0 += shift, x1 += shift;
    }
    const int64_t left = ctx->deviceBox.left;
    const int64_t right = left + ctx->outputWidth;
    if (std::max(x0, x1) < left || x0 > right || (masked && x0 == x1)) return;
    double span = st->spanHi - st->spanLo;
    double du = x1 != x0 && span > 1e-9 ? (st->ub - st->ua) / span : 0.0;
    int64_t first = std::max<int64_t>(x0, left), end = std::min<int64_t>(x1, right);
    double u = st->ua + (double(x0) + 0.5 - st->spanLo) * du;
    // The whole run reads a single sample row, so only u advances.
    const double v = st->va;
    Run run{st->line, int32_t(first), 0};
    ctx->writers.beginRun(ctx, int32_t(first), int32_t(left));
    const float opacity = ctx->opacity;
    for (int64_t x = x0; x < end; x++, u += du) {
        if (x < left) continue;
        int64_t byte;
        int32_t bit;
        bool paint = ripImageSamplePosition(st, u, v, &byte, &bit);
        // The alpha of an image's chained mask (1 without one).
        float alpha = paint && !masked ? ripImageMaskAlpha(st, u, v, du, 0) : 1.0f;
        if (alpha < 0.5f / 255.0f) paint = false;
        if (paint) {
            ripImageSample(st, byte, bit, du, 0, u, v);
            // A mask paints wherever the averaged sample is below 1, so a footprint that is only
            // partly 0, say 0.75, still paints.
            if (masked)
                paint = st->sample.comps[0] < 1.0f;
            else
                paint = ripImageConvertSample(st, ctx) == 0 && st->devicePaints;
        }
        if (!paint) {
            // A gap: the pending run is written and the next starts after it.
            flush(ctx, st, &run, y, int32_t(x + 1));
            continue;
        }
        if (alpha <= 254.5f / 255.0f) {
            // A partly masked pixel is its own run at its own opacity.
            flush(ctx, st, &run, y, int32_t(x));
            ctx->opacity = alpha * opacity;
            run.at = ctx->writers.packPixel(ctx, run.at, &st->device);
            run.count = 1;
            flush(ctx, st, &run, y, int32_t(x + 1));
            ctx->opacity = opacity;
            continue;
        }
        run.at = ctx->writers.packPixel(ctx, run.at, masked ? &st->paint : &st->device);
        run.count++;
    }
    // Writes the run still pending when the row ends; without it the last painted stretch would be
    // lost.
    flush(ctx, st, &run, y, int32_t(end));
}

// Each packed pixel to the pattern pixel writer: 4-byte pixels as c2, c1,
// c0, narrower ones in their own order.
void patternPixelRow(RenderContext* ctx, const uint8_t* packed, int32_t count, int32_t x,
                     int32_t row) {
    // At least one byte, so that the walk still advances when the depth is under 8 bits.
    const int bytes = std::max(ctx->deviceBitsPerPixel / 8, 1);
    for (int32_t k = 0; k < count; k++, packed += bytes) {
        DPColour c{};
        c.count = uint8_t(std::min(bytes, 3));
        // A 4-byte pixel starting 10, 20, 30 becomes components 30, 20, 10.
        for (int i = 0; i < c.count; i++) c.comps[i] = packed[bytes == 4 ? 2 - i : i];
        ctx->writers.patternPixel(ctx, x + k, row, &c);
    }
}

}  // namespace

void ripPatternImageRowUpright(ImageRenderState* st, RenderContext* ctx, const DPPoint*, int32_t y,
                               int32_t x0, int32_t x1) {
    patternRow(st, ctx, y, x0, x1, true, false);
}
void ripPatternImageRow(ImageRenderState* st, RenderContext* ctx, const DPPoint*, int32_t y,
                        int32_t x0, int32_t x1) {
    patternRow(st, ctx, y, x0, x1, false, false);
}
void ripPatternStencilRowUpright(ImageRenderState* st, RenderContext* ctx, const DPPoint*,
                                 int32_t y, int32_t x0, int32_t x1) {
    patternRow(st, ctx, y, x0, x1, true, true);
}
void ripPatternStencilRow(ImageRenderState* st, RenderContext* ctx, const DPPoint*, int32_t y,
                          int32_t x0, int32_t x1) {
    patternRow(st, ctx, y, x0, x1, false, true);
}

void ripType3ImageRun(ImageRenderState* st, RenderContext* ctx, const DPPoint*, int32_t y,
                      int32_t x0, int32_t x1) {
    type3Run(st, ctx, y, x0, x1, false);
}
void ripType3ImageRunMasked(ImageRenderState* st, RenderContext* ctx, const DPPoint*, int32_t y,
                            int32_t x0, int32_t x1) {
    type3Run(st, ctx, y, x0, x1, true);
}

// Does nothing unless an image mask has a pattern as its fill colour, the device is one of the
// four listed and the pattern pixel writer is already the current one. The replaced putRow stays
// in ctx after the return.
void ripImagePatternRowWriter(RenderContext* ctx, const ImageRenderState* st) {
    if (!st->isMask || !st->info || st->info->stencilColour.space != DP_CS_PATTERN) return;
    bool device = ctx->device == RIP_DEVICE_RGB || ctx->device == RIP_DEVICE_BGRX ||
                  ctx->device == RIP_DEVICE_GREY || ctx->device == RIP_DEVICE_CMYK;
    if (!device || !ctx->writers.patternPixel || ctx->currentPixel != ctx->writers.patternPixel)
        return;
    ctx->writers.putRow = patternPixelRow;
}
