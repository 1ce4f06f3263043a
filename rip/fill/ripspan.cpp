/*
 * Paints horizontal runs of one colour into the band or into a mask. The clipped entry cuts a run
 * to the clip box, the band and the row width, splits it where clip map 1 is zero, and passes each
 * piece to the context's current span painter in band coordinates; under clipBypass it passes the
 * run on untouched. The colour painters store bytes directly when opacity and blend mode allow it
 * and otherwise go through the pixel writer of the same layout. The mask painters write fixed
 * bytes and ignore colour, opacity and blend mode.
 */
#include "rip/fill/ripspan.h"

#include <algorithm>
#include <cstring>

#include "rip/write/ripwriters.h"

namespace {

// The negated test also sends NaN to 0, and both bounds are settled before the conversion, which
// is undefined for values out of range. Fractions are cut off: 127.9 gives 127.
inline uint8_t toByte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return uint8_t(v);
}

inline bool direct(const RenderContext* ctx) {
    return ripIsOpaque(ctx->opacity) && !ripBlendNeedsPixel(ctx->blendMode);
}

// bandEndRow is exclusive, so valid band rows run from 0 to this count less one.
inline int64_t bandRows(const RenderContext* ctx) {
    return int64_t(ctx->bandEndRow) - int64_t(ctx->bandTopRow);
}

void perPixel(RenderContext* ctx, int32_t x, int32_t row, int32_t count, const DPColour* c,
              RipPutPixelFn pixel) {
    for (int64_t k = 0; k < count; k++) pixel(ctx, int32_t(x + k), row, c);
}

// Opaque 3- or 4-byte pixels stored one by one, each with the band test.
void storeEach(RenderContext* ctx, int32_t x, int32_t row, int32_t count, const uint8_t* px,
               int bytes) {
    // Rows follow each other without padding: at width 100, column 5 of row 2 in 3-byte pixels
    // starts at (5 + 200) * 3 = 615.
    int64_t i = (int64_t(x) + int64_t(row) * ctx->outputWidth) * bytes;
    for (int64_t k = 0; k < count; k++, i += bytes)
        if (i >= 0 && i + bytes <= ctx->bandBytes) memcpy(ctx->bandBitmap + i, px, size_t(bytes));
}

// Opaque 4-byte pixels filled from the run's first pixel to its end or the
// band's end. A start before the band skips the pixels before it (they
// belong to no row of this band).
void fill4(RenderContext* ctx, int32_t x, int32_t row, int32_t count, const uint8_t* px) {
    int64_t first = int64_t(x) + int64_t(row) * ctx->outputWidth;
    int64_t n = count;
    // The count shrinks with the start: a start of -3 and a count of 10 leave 7 pixels from 0. A
    // count that ends up negative writes nothing, as the loop does not run.
    if (first < 0) {
        n += first;
        first = 0;
    }
    n = std::min<int64_t>(n, int64_t(ctx->bandBytes) / 4 - first);
    uint8_t* p = ctx->bandBitmap + first * 4;
    for (int64_t k = 0; k < n; k++, p += 4) memcpy(p, px, 4);
}

}  // namespace

void ripPutSpanClipped(RenderContext* ctx, int32_t x, int32_t y, int32_t count,
                       const DPColour* colour) {
    if (ctx->clipBypass) {
        ctx->currentSpan(ctx, x, y, count, colour);
        return;
    }
    const DPRect& box = ctx->clipBoxPixels;
    int64_t sx = x, n = count;
    if (float(sx) > box.right || float(y) < box.bottom || float(sx + n) < box.left ||
        float(y) > box.top)
        return;
    // The right bound is exclusive. With a box from 10 to 20, a run of 15 at column 8 becomes 13
    // at column 10 and then 10, covering columns 10 to 19.
    int64_t left = int64_t(box.left), right = int64_t(box.right);
    if (sx < left) {
        n -= left - sx;
        sx = left;
    }
    if (sx + n >= right) n = right - sx;
    int64_t row = ripBandRowOf(ctx, y);
    if (row < 0 || row >= bandRows(ctx)) return;
    // From here sx is a column of the band, which is also the index into the clip map row. The
    // cuts may leave n at zero or below, so the test for an empty run comes after all of them.
    sx -= ctx->deviceBox.left;
    if (sx < 0) {
        n += sx;
        sx = 0;
    }
    if (sx + n > ctx->outputWidth) n = ctx->outputWidth - sx;
    if (n <= 0) return;
    if (!ctx->clipMapInUse || !ctx->clipMap1) {
        ctx->currentSpan(ctx, int32_t(sx), int32_t(row), int32_t(n), colour);
        return;
    }
    // A nonzero map byte counts as fully inside; its value does not scale the colour. Bytes 0,
    // 255, 255, 0, 9 give two pieces: 2 pixels at offset 1 and 1 pixel at offset 4.
    const uint8_t* map = ctx->clipMap1 + row * ctx->clipRowBytes;
    int64_t k = 0;
    while (k < n) {
        while (k < n && map[sx + k] == 0) k++;
        int64_t start = k;
        while (k < n && map[sx + k] != 0) k++;
        if (k > start)
            ctx->currentSpan(ctx, int32_t(sx + start), int32_t(row), int32_t(k - start), colour);
    }
}

// There is no direct store here: even an opaque run goes through the pixel writer.
void ripSpan1Bit(RenderContext* ctx, int32_t x, int32_t row, int32_t count, const DPColour* c) {
    perPixel(ctx, x, row, count, c, ripPixel1Bit);
}

void ripSpanGray(RenderContext* ctx, int32_t x, int32_t row, int32_t count, const DPColour* c) {
    if (count <= 0) return;
    if (!direct(ctx)) return perPixel(ctx, x, row, count, c, ripPixelGray);
    int64_t i = int64_t(x) + int64_t(row) * ctx->outputWidth;
    // A run that starts outside the band is dropped whole, unlike in fill4, which cuts off its
    // head.
    if (i < 0 || i >= ctx->bandBytes) return;
    // Reached without the clipped entry, the run is still held to the band.
    int64_t n = std::min<int64_t>(count, int64_t(ctx->bandBytes) - i);
    memset(ctx->bandBitmap + i, toByte(c->comps[0]), size_t(n));
}

void ripSpanRGB(RenderContext* ctx, int32_t x, int32_t row, int32_t count, const DPColour* c) {
    if (count <= 0) return;
    if (!direct(ctx)) return perPixel(ctx, x, row, count, c, ripPixelRGB);
    const uint8_t px[3] = {toByte(c->comps[0]), toByte(c->comps[1]), toByte(c->comps[2])};
    storeEach(ctx, x, row, count, px, 3);
}

void ripSpanRGBA(RenderContext* ctx, int32_t x, int32_t row, int32_t count, const DPColour* c) {
    if (count <= 0) return;
    if (!direct(ctx)) return perPixel(ctx, x, row, count, c, ripPixelRGBA);
    const uint8_t px[4] = {toByte(c->comps[0]), toByte(c->comps[1]), toByte(c->comps[2]), 255};
    storeEach(ctx, x, row, count, px, 4);
}

void ripSpanBGRA(RenderContext* ctx, int32_t x, int32_t row, int32_t count, const DPColour* c) {
    if (count <= 0) return;
    if (!direct(ctx)) return perPixel(ctx, x, row, count, c, ripPixelBGRA);
    // The components come in R, G, B order and are stored reversed; the alpha byte is full because
    // this path is taken for opaque runs.
    const uint8_t px[4] = {toByte(c->comps[2]), toByte(c->comps[1]), toByte(c->comps[0]), 255};
    fill4(ctx, x, row, count, px);
}

void ripSpanCMYK(RenderContext* ctx, int32_t x, int32_t row, int32_t count, const DPColour* c) {
    if (count <= 0) return;
    if (!direct(ctx)) return perPixel(ctx, x, row, count, c, ripPixelCMYK);
    const uint8_t px[4] = {toByte(c->comps[0]), toByte(c->comps[1]), toByte(c->comps[2]),
                           toByte(c->comps[3])};
    fill4(ctx, x, row, count, px);
}

void ripSpanMaskByte(RenderContext* ctx, int32_t x, int32_t row, int32_t count, const DPColour*) {
    if (count <= 0) return;
    int64_t i = int64_t(row) * ctx->outputWidth + x;
    int64_t n = count;
    if (i < 0) {
        n += i;
        i = 0;
    }
    n = std::min<int64_t>(n, int64_t(ctx->bandBytes) - i);
    if (n > 0) memset(ctx->bandBitmap + i, ctx->maskFillByte, size_t(n));
}

// Takes device coordinates and converts them itself, unlike the painters that expect a band row.
// It marks clip map 2 while the clipped entry tests map 1, so a run being added does not alter
// that test. With the device box starting at 10, a run of 8 at column 7 sets columns 0 to 4.
void ripSpanClipMapSet(RenderContext* ctx, int32_t x, int32_t y, int32_t count, const DPColour*) {
    if (!ctx->clipMap2) return;
    int64_t row = ripBandRowOf(ctx, y);
    if (row < 0 || row >= bandRows(ctx)) return;
    int64_t from = std::max<int64_t>(int64_t(x) - ctx->deviceBox.left, 0);
    int64_t to = std::min<int64_t>(int64_t(x) - ctx->deviceBox.left + count, ctx->outputWidth);
    if (to > from) memset(ctx->clipMap2 + row * ctx->clipRowBytes + from, 255, size_t(to - from));
}

void ripSpanMaskClear(RenderContext* ctx, int32_t x, int32_t row, int32_t count, const DPColour*) {
    if (!ctx->maskStack || ctx->maskIndex < 0) return;
    // The limits and the row stride come from the current mask's own size, not from the band.
    const RipMaskBitmap& m = ctx->maskStack[ctx->maskIndex];
    if (!m.bytes || row < 0 || row >= m.height) return;
    int64_t from = std::max<int64_t>(x, 0);
    int64_t to = std::min<int64_t>(int64_t(x) + count, m.width);
    if (to > from) memset(m.bytes + int64_t(row) * m.width + from, 0, size_t(to - from));
}
