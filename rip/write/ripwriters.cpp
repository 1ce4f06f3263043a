/*
 * Writes pixels, rows and rectangles into the band bitmap in each device's byte order, blending
 * with what is already there on the byte-per-component devices. ripInstallWriters fills the
 * context's table for the device, and ripResetCurrentWriters then copies entries of it into the
 * current pointers, so it has to run second. The clip-tested entries turn device coordinates,
 * where y grows upwards, into band columns and rows and pass them on through those pointers or the
 * table. The mask and clip-map functions take the same kinds of arguments but ignore the colour
 * and store coverage bytes.
 */
#include "rip/write/ripwriters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rip/fill/ripspan.h"
#include "rip/group/ripblend.h"
#include "rip/paint/rippattern.h"

namespace {

// A component as a byte: truncated, held to 0..255 (NaN is 0).
inline uint8_t toByte(float v) {
    // Written as a negated test so that NaN, which fails any comparison, ends here too instead of
    // reaching the cast.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return uint8_t(v);
}

// Weighted mean of old and new value, truncated: old 255, s 0 and a 0.5 give 127.5, stored as 127.
inline uint8_t normal(uint8_t old, float s, float a) {
    return toByte((1.0f - a) * float(old) + a * s);
}

// Which colour component each byte of a pixel holds; -1 is the constant 255.
struct Layout {
    int bytes;
    int8_t order[4];
    bool channelOpacity;  // per-channel opacity of sub-pixel glyphs applies
};
constexpr Layout kGray{1, {0, -1, -1, -1}, false};
constexpr Layout kRGB{3, {0, 1, 2, -1}, true};
constexpr Layout kRGBA{4, {0, 1, 2, -1}, false};
// Byte 0 takes component 2 and byte 2 component 0; colours and per-channel opacities stay indexed
// by component, so only this order differs from RGB.
constexpr Layout kBGRA{4, {2, 1, 0, -1}, true};
constexpr Layout kCMYK{4, {0, 1, 2, 3}, false};

// The byte index of a pixel, or -1 when it is not inside the band.
inline int64_t pixelIndex(const RenderContext* ctx, int64_t x, int64_t row, int bytes) {
    // With a width of 100 and 3 bytes, x 5 in row 2 gives (5 + 200) * 3 = 615. Only the ends of
    // the buffer are tested, not the column: an x equal to the width is the first pixel of the
    // next row, so callers must keep x within the row.
    int64_t i = (x + row * int64_t(ctx->outputWidth)) * bytes;
    return i >= 0 && i + bytes <= int64_t(ctx->bandBytes) ? i : -1;
}

// One pixel through rule 1 (Normal, per-channel opacity where the device
// takes it) or, with blend, the blend function over the whole pixel (the
// non-separable modes need every component at once).
void composite(RenderContext* ctx, uint8_t* p, const DPColour* c, const Layout& l, bool blend) {
    // The blend function wants components in colour order and scaled to 0..1, so the bytes are
    // gathered by component and `at` remembers which byte each came from. The constant byte takes
    // no part and is set to 255 afterwards.
    if (blend) {
        float src[4] = {}, back[4] = {}, out[4] = {};
        int n = 0;
        int8_t at[4] = {};
        for (int k = 0; k < l.bytes; k++) {
            int ci = l.order[k];
            if (ci < 0) continue;
            src[ci] = c->comps[ci] / 255.0f;
            back[ci] = float(p[k]) / 255.0f;
            at[ci] = int8_t(k);
            n = std::max(n, ci + 1);
        }
        ripBlendPixel(ctx->blendMode, 0, src, back, n, ctx->opacity, out);
        // Truncated; a whole value that the division by 255 left a hair
        // below stays whole.
        for (int ci = 0; ci < n; ci++) p[at[ci]] = toByte(out[ci] * 255.0f + 0.001f);
        for (int k = 0; k < l.bytes; k++)
            if (l.order[k] < 0) p[k] = 255;
        return;
    }
    for (int k = 0; k < l.bytes; k++) {
        int ci = l.order[k];
        if (ci < 0) {
            p[k] = 255;
            continue;
        }
        float s = c->comps[ci];
        // Indexed by component, not by byte, so blue-green-red pixels get the opacity that belongs
        // to each colour.
        float a =
            l.channelOpacity && ctx->channelOpacityOn ? ctx->channelOpacity[ci] : ctx->opacity;
        p[k] = normal(p[k], s, a);
    }
}

void pixel(RenderContext* ctx, int32_t x, int32_t row, const DPColour* c, const Layout& l) {
    int64_t i = pixelIndex(ctx, x, row, l.bytes);
    if (i < 0) return;
    composite(ctx, ctx->bandBitmap + i, c, l, ripBlendNeedsPixel(ctx->blendMode));
}

// Draws a run already packed in the layout's byte order. The count is held to the band's width,
// not to the columns remaining after x, so the caller must keep x + count within the row.
void row(RenderContext* ctx, const uint8_t* packed, int32_t count, int32_t x, int32_t r,
         const Layout& l) {
    if (count <= 0) return;
    int64_t n = std::min<int64_t>(count, ctx->outputWidth);
    // With Normal blending at full opacity the old pixels do not matter, so the packed bytes are
    // copied whole, constant byte included, and cut at the end of the band.
    if (ctx->blendMode == 0 && ripIsOpaque(ctx->opacity)) {
        int64_t i = pixelIndex(ctx, x, r, l.bytes);
        if (i < 0) return;
        int64_t bytes = std::min<int64_t>(n * l.bytes, int64_t(ctx->bandBytes) - i);
        memcpy(ctx->bandBitmap + i, packed, size_t(bytes));
        return;
    }
    // Otherwise each pixel is unpacked and composited by itself, and one outside the band is
    // skipped without ending the run.
    bool blend = ctx->blendMode != 0;
    for (int64_t k = 0; k < n; k++, packed += l.bytes) {
        int64_t i = pixelIndex(ctx, x + k, r, l.bytes);
        if (i < 0) continue;
        DPColour c{};
        for (int b = 0; b < l.bytes; b++)
            if (l.order[b] >= 0) c.comps[l.order[b]] = packed[b];
        composite(ctx, ctx->bandBitmap + i, &c, l, blend);
    }
}

// Rounds to nearest, where compositing truncates: 127.5 is packed as 128. Returns the place for
// the next pixel.
uint8_t* pack(uint8_t* at, const DPColour* c, const Layout& l) {
    for (int k = 0; k < l.bytes; k++)
        at[k] = l.order[k] < 0 ? 255 : toByte(c->comps[l.order[k]] + 0.5f);
    return at + l.bytes;
}

// Rows start on whole bytes: 10 pixels take 2 bytes.
inline int64_t monoRowBytes(const RenderContext* ctx) {
    return (int64_t(ctx->outputWidth) + 7) / 8;
}

inline int64_t bandRows(const RenderContext* ctx) {
    return int64_t(ctx->bandEndRow) - int64_t(ctx->bandTopRow);
}

}  // namespace

// ---------------------------------------------------------------------------
// Pixels, rectangles, rows and packers

void ripPixelGray(RenderContext* ctx, int32_t x, int32_t r, const DPColour* c) {
    pixel(ctx, x, r, c, kGray);
}
void ripPixelRGB(RenderContext* ctx, int32_t x, int32_t r, const DPColour* c) {
    pixel(ctx, x, r, c, kRGB);
}
void ripPixelRGBA(RenderContext* ctx, int32_t x, int32_t r, const DPColour* c) {
    pixel(ctx, x, r, c, kRGBA);
}
void ripPixelBGRA(RenderContext* ctx, int32_t x, int32_t r, const DPColour* c) {
    pixel(ctx, x, r, c, kBGRA);
}
void ripPixelCMYK(RenderContext* ctx, int32_t x, int32_t r, const DPColour* c) {
    pixel(ctx, x, r, c, kCMYK);
}

// Sets the bit for a first component above 127 and clears it otherwise; opacity and blend mode are
// not consulted. The leftmost pixel is the high bit, so x 10 is bit 0x20 of the row's second byte.
void ripPixel1Bit(RenderContext* ctx, int32_t x, int32_t r, const DPColour* c) {
    // Division truncates towards zero, so x -1 would otherwise select byte 0 with a negative
    // shift.
    if (x < 0) return;
    int64_t i = int64_t(r) * monoRowBytes(ctx) + x / 8;
    if (i < 0 || i >= int64_t(ctx->bandBytes)) return;
    uint8_t bit = uint8_t(0x80 >> (x % 8));
    if (c->comps[0] > 127.0f)
        ctx->bandBitmap[i] |= bit;
    else
        ctx->bandBitmap[i] &= uint8_t(~bit);
}

// Makes `tile` the current tile for just this one pixel and puts the previous one back, so calls
// can nest. A null tile leaves the current one in force.
void ripPutTilePixel(RenderContext* ctx, PatternTile* tile, int32_t x, int32_t y,
                     const DPColour* colour) {
    if (!tile) {
        ctx->writers.putPixel(ctx, x, y, colour);
        return;
    }
    PatternTile* saved = ctx->currentTile;
    ctx->currentTile = tile;
    ctx->writers.putPixel(ctx, x, y, colour);
    ctx->currentTile = saved;
}

void ripFillRect(RenderContext* ctx, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                 const DPColour* colour) {
    // y1 is the last row drawn, except in pattern mode, where it is the row after it: 2 to 5 draws
    // four rows, or three with a pattern. The 64-bit counter lets y1 be the largest int32 without
    // wrapping.
    int64_t last = ctx->patternMode ? int64_t(y1) - 1 : int64_t(y1);
    for (int64_t y = y0; y <= last; y++) {
        // x1 is exclusive for a span, so equal sides would give an empty one; they draw a single
        // pixel column instead.
        if (x0 == x1)
            ctx->currentPixel(ctx, x0, int32_t(y), colour);
        else
            ctx->currentSpan(ctx, x0, int32_t(y), x1 - x0, colour);
    }
}

void ripBeginRun1Bit(RenderContext* ctx, int32_t first, int32_t reference) {
    // C++ remainders take the sign of the dividend: first 3 and reference 8 give -5, which becomes
    // phase 3. ripPack1Bit starts at this bit, and it has to equal the column modulo 8 that
    // ripRow1Bit reads from.
    int32_t phase = (first - reference) % 8;
    ctx->bitPhase = phase < 0 ? phase + 8 : phase;
}

void ripBeginRunNone(RenderContext* ctx, int32_t first, int32_t reference) {
    (void)ctx, (void)first, (void)reference;
}

void ripRowGray(RenderContext* ctx, const uint8_t* p, int32_t n, int32_t x, int32_t r) {
    row(ctx, p, n, x, r, kGray);
}
void ripRowRGB(RenderContext* ctx, const uint8_t* p, int32_t n, int32_t x, int32_t r) {
    row(ctx, p, n, x, r, kRGB);
}
void ripRowRGBA(RenderContext* ctx, const uint8_t* p, int32_t n, int32_t x, int32_t r) {
    row(ctx, p, n, x, r, kRGBA);
}
void ripRowBGRA(RenderContext* ctx, const uint8_t* p, int32_t n, int32_t x, int32_t r) {
    row(ctx, p, n, x, r, kBGRA);
}
void ripRowCMYK(RenderContext* ctx, const uint8_t* p, int32_t n, int32_t x, int32_t r) {
    row(ctx, p, n, x, r, kCMYK);
}

void ripRow1Bit(RenderContext* ctx, const uint8_t* packed, int32_t count, int32_t x, int32_t r) {
    if (count <= 0 || x < 0) return;
    // The source was packed from the same bit position as the destination
    // column; merging bit by bit gives the same bytes as the byte copy of
    // the middle.
    int64_t n = std::min<int64_t>(count, ctx->outputWidth);
    int64_t base = int64_t(r) * monoRowBytes(ctx);
    // For x 5 the first pixel is bit 5 of packed[0] and the fourth is the high bit of packed[1],
    // going to column 8. Light and dark bits are both written, so the run replaces what was there.
    int32_t phase = x % 8;
    for (int64_t k = 0; k < n; k++) {
        int64_t bitIndex = phase + k;
        int64_t i = base + (x + k) / 8;
        if (i < 0 || i >= int64_t(ctx->bandBytes)) continue;
        uint8_t bit = uint8_t(0x80 >> ((x + k) % 8));
        bool light = packed[bitIndex / 8] & (0x80 >> (bitIndex % 8));
        if (light)
            ctx->bandBitmap[i] |= bit;
        else
            ctx->bandBitmap[i] &= uint8_t(~bit);
    }
}

uint8_t* ripPackGray(RenderContext*, uint8_t* at, DPColour* c) { return pack(at, c, kGray); }
uint8_t* ripPackRGB(RenderContext*, uint8_t* at, DPColour* c) { return pack(at, c, kRGB); }
uint8_t* ripPackRGBA(RenderContext*, uint8_t* at, DPColour* c) {
    // This changes the caller's colour as well; the packed byte is 255 through the layout in any
    // case.
    c->comps[3] = 255.0f;
    return pack(at, c, kRGBA);
}
uint8_t* ripPackBGRA(RenderContext*, uint8_t* at, DPColour* c) { return pack(at, c, kBGRA); }
uint8_t* ripPackCMYK(RenderContext*, uint8_t* at, DPColour* c) { return pack(at, c, kCMYK); }

// Changes one bit and leaves the others in the byte alone. The pointer moves on only after the
// eighth bit: ten pixels from phase 3 advance it by one byte and leave phase 5, so the last byte
// is still part filled.
uint8_t* ripPack1Bit(RenderContext* ctx, uint8_t* at, DPColour* c) {
    int32_t phase = ctx->bitPhase & 7;
    uint8_t bit = uint8_t(0x80 >> phase);
    if (c->comps[0] > 127.0f)
        *at |= bit;
    else
        *at &= uint8_t(~bit);
    if (phase == 7) {
        ctx->bitPhase = 0;
        return at + 1;
    }
    ctx->bitPhase = phase + 1;
    return at;
}

// ---------------------------------------------------------------------------
// The writer table

void ripInstallWriters(RenderContext* ctx) {
    // Starts empty, so an unknown device keeps null pixel, span, row and pack entries. The current
    // pointers are not touched here.
    DeviceWriters w{};
    w.putTilePixel = ripPutTilePixel;
    w.fillRect = ripFillRect;
    w.fillRectAlt = ripFillRect;
    w.beginRun = ripBeginRunNone;
    w.patternPixel = ripTilePixel;
    w.patternSpan = ripTileSpan;
    switch (ctx->device) {
    case RIP_DEVICE_MONO:
        w.putPixel = ripPixel1Bit, w.putSpan = ripSpan1Bit, w.putRow = ripRow1Bit;
        w.packPixel = ripPack1Bit, w.beginRun = ripBeginRun1Bit;
        break;
    case RIP_DEVICE_GREY:
    case RIP_DEVICE_GREY_DITHER:
        w.putPixel = ripPixelGray, w.putSpan = ripSpanGray, w.putRow = ripRowGray;
        w.packPixel = ripPackGray;
        break;
    case RIP_DEVICE_RGB:
        w.putPixel = ripPixelRGB, w.putSpan = ripSpanRGB, w.putRow = ripRowRGB;
        w.packPixel = ripPackRGB;
        break;
    case RIP_DEVICE_RGBX:
        w.putPixel = ripPixelRGBA, w.putSpan = ripSpanRGBA, w.putRow = ripRowRGBA;
        w.packPixel = ripPackRGBA;
        break;
    case RIP_DEVICE_BGRX:
        w.putPixel = ripPixelBGRA, w.putSpan = ripSpanBGRA, w.putRow = ripRowBGRA;
        w.packPixel = ripPackBGRA;
        break;
    case RIP_DEVICE_CMYK:
        w.putPixel = ripPixelCMYK, w.putSpan = ripSpanCMYK, w.putRow = ripRowCMYK;
        w.packPixel = ripPackCMYK;
        break;
    default: break;
    }
    ctx->writers = w;
}

void ripResetCurrentWriters(RenderContext* ctx) {
    ctx->currentPixel = ctx->writers.putPixel;
    ctx->currentSpan = ctx->writers.putSpan;
    ctx->currentRect = ctx->writers.fillRect;
}

// ---------------------------------------------------------------------------
// Clip-tested entries

int64_t ripBandRowOf(const RenderContext* ctx, int64_t y) {
    // Device y grows upwards and rows downwards. With height 100, box bottom 0 and band top 50, y
    // 50 is row 0 and y 1 is row 49. Rows above the band come out negative.
    return int64_t(ctx->outputHeight) + ctx->deviceBox.bottom - y - ctx->bandTopRow;
}

void ripPutPixelClipped(RenderContext* ctx, int32_t x, int32_t y, const DPColour* colour) {
    // With the bypass on, x and y are taken as band column and row already and passed on
    // unchanged.
    if (ctx->clipBypass) {
        ctx->currentPixel(ctx, x, y, colour);
        return;
    }
    // The box includes its left and top edges but not its right and bottom ones, so neighbouring
    // boxes do not share a pixel.
    const DPRect& box = ctx->clipBoxPixels;
    if (!(box.left <= float(x) && float(x) < box.right && box.bottom < float(y) &&
          float(y) <= box.top))
        return;
    int64_t r = ripBandRowOf(ctx, y);
    if (r < 0 || r >= bandRows(ctx)) return;
    int64_t bx = int64_t(x) - ctx->deviceBox.left;
    if (bx < 0 || bx >= ctx->outputWidth) return;
    if (ctx->clipMap1) {
        // The map has one byte per band pixel, with rows clipRowBytes apart; zero blocks the pixel
        // and any other value lets it through at full strength.
        int64_t m = r * ctx->clipRowBytes + bx;
        if (m < 0 || m >= ctx->clipMapBytes || ctx->clipMap1[m] == 0) return;
    }
    ctx->currentPixel(ctx, int32_t(bx), int32_t(r), colour);
}

// Tests only the row and the starting column. The clip box and clip map are not consulted, so the
// run must be cut to them beforehand.
void ripPutRowClipped(RenderContext* ctx, const uint8_t* packed, int32_t count, int32_t x,
                      int32_t y) {
    if (ctx->clipBypass) {
        ctx->writers.putRow(ctx, packed, count, x, y);
        return;
    }
    int64_t r = ripBandRowOf(ctx, y);
    if (r < 0 || r >= bandRows(ctx)) return;
    int64_t bx = int64_t(x) - ctx->deviceBox.left;
    if (bx < 0 || bx >= ctx->outputWidth) return;
    ctx->writers.putRow(ctx, packed, count, int32_t(bx), int32_t(r));
}

void ripFillDeviceRect(RenderContext* ctx, float x0, float x1, float y0, float y1,
                       const DPColour* colour) {
    // Truncates and saturates, because casting a float outside the int32 range is undefined. NaN
    // fails the first test and gives INT32_MIN.
    auto toInt = [](double v) {
        if (!(v > -2147483648.0)) return INT32_MIN;
        if (v >= 2147483647.0) return INT32_MAX;
        return int32_t(v);
    };
    if (ctx->clipBypass) {
        ctx->currentRect(ctx, toInt(x0), toInt(x1), toInt(y0), toInt(y1), colour);
        return;
    }
    const DPRect& clip = ctx->clipBox;
    double left = std::max(x0, clip.left), right = std::min(x1, clip.right);
    // The clip's lowest row is the one above its bottom edge.
    double bottom = std::max(double(y0), double(ctx->clipBoxPixels.bottom) + 1),
           top = std::min(y1, clip.top);
    if (!(left <= right && bottom <= top)) return;
    double base = double(ctx->outputHeight) + ctx->deviceBox.bottom - ctx->bandTopRow;
    // Flipping y swaps the edges: with base 50, y 10 to 20 becomes rows 30 to 40, and the upper
    // edge gives the first row.
    double rowTop = base - top, rowBottom = base - bottom;
    // Rows outside the band would reach the span writers' band-start rule;
    // within the band the rows drawn are the same.
    double last = double(bandRows(ctx) - 1);
    if (rowBottom < 0 || rowTop > last) return;
    rowTop = std::max(rowTop, 0.0);
    // Compared after truncation, as toInt will do: with last row 49, a bottom of 49.7 still means
    // row 49 and is left alone.
    if (std::trunc(rowBottom) > last) rowBottom = last;
    // Pattern mode's writer stops a row before the bottom it is given: it
    // is given the row after the last.
    if (ctx->patternMode) rowBottom += 1;
    ctx->currentRect(ctx, toInt(left - ctx->deviceBox.left), toInt(right - ctx->deviceBox.left),
                     toInt(rowTop), toInt(rowBottom), colour);
}

// ---------------------------------------------------------------------------
// Mask bitmaps and clip building

void ripMaskPixel(RenderContext* ctx, int32_t x, int32_t r, const DPColour*) {
    // Mask bitmaps hold one byte per pixel, so the index needs no pixel size.
    int64_t i = int64_t(x) + int64_t(r) * ctx->outputWidth;
    if (i >= 0 && i < ctx->bandBytes) ctx->bandBitmap[i] = ctx->maskFillByte;
}

// Here y1 is exclusive whatever the mode: rows 2 to 5 fill 2, 3 and 4.
void ripMaskRect(RenderContext* ctx, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                 const DPColour*) {
    if (y0 < 0) y0 = 0;
    if (y1 < 0) y1 = 0;
    if (y0 == 0 && y1 == 0) return;
    int64_t width = ctx->outputWidth;
    // Each row ends before the buffer's last byte.
    int64_t limit = int64_t(ctx->bandBytes) - 1;
    for (int64_t r = y0; r < y1; r++) {
        int64_t from = std::max<int64_t>(r * width + x0, 0);
        int64_t to = std::min<int64_t>(r * width + x1, limit);
        if (to > from) memset(ctx->bandBitmap + from, ctx->maskFillByte, size_t(to - from));
    }
}

// Copies the bytes as packed; ripMaskPack has already put the fill byte in them.
void ripMaskRow(RenderContext* ctx, const uint8_t* packed, int32_t count, int32_t x, int32_t r) {
    if (count <= 0) return;
    int64_t n = std::min<int64_t>(count, ctx->outputWidth);
    int64_t i = int64_t(x) + int64_t(r) * ctx->outputWidth;
    if (i < 0 || i >= ctx->bandBytes) return;
    n = std::min<int64_t>(n, int64_t(ctx->bandBytes) - i);
    memcpy(ctx->bandBitmap + i, packed, size_t(n));
}

uint8_t* ripMaskPack(RenderContext* ctx, uint8_t* at, DPColour*) {
    *at = ctx->maskFillByte;
    return at + 1;
}

// Marks go to clipMap2, while ripPutPixelClipped tests clipMap1. Columns are checked as well as
// rows, so a mark cannot run into a neighbouring row.
void ripClipMapPixel(RenderContext* ctx, int32_t x, int32_t r, const DPColour*) {
    if (!ctx->clipMap2 || x < 0 || x >= ctx->outputWidth || r < 0 || r >= bandRows(ctx)) return;
    int64_t i = int64_t(r) * ctx->clipRowBytes + x;
    if (i < ctx->clipMapBytes) ctx->clipMap2[i] = 255;
}

// Both y0 and y1 are filled, and x1 is exclusive, but a zero-width rectangle still marks one
// column. The map must hold clipRowBytes for each band row, as its size is not tested here.
void ripClipMapRect(RenderContext* ctx, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                    const DPColour*) {
    if (!ctx->clipMap2) return;
    if (x1 == x0) x1 = x0 + 1;
    int64_t from = std::max<int64_t>(x0, 0), to = std::min<int64_t>(x1, ctx->outputWidth);
    int64_t r0 = std::max<int64_t>(y0, 0), r1 = std::min<int64_t>(y1, bandRows(ctx) - 1);
    if (to <= from) return;
    for (int64_t r = r0; r <= r1; r++)
        memset(ctx->clipMap2 + r * ctx->clipRowBytes + from, 255, size_t(to - from));
}

// ---------------------------------------------------------------------------

void ripDownsample3x3(const RipByteMap* src, RipByteMap* dst) {
    // The weights add up to 21, the divisor below, so a block of all 255 stays 255. A lone 255 in
    // the centre gives 5 * 255 / 21 = 60.7, stored as 61, and one in a corner gives 12.
    static const int kWeights[9] = {1, 3, 1, 3, 5, 3, 1, 3, 1};
    // Only whole blocks are reduced: a height of 8 gives rows from 0 and 3, and the last two
    // source rows are left out. The target needs a third of each side, rounded down.
    for (int64_t r = 0; r + 1 < int64_t(src->height) - 1; r += 3) {
        for (int64_t c = 0; c + 1 < int64_t(src->width) - 1; c += 3) {
            int sum = 0;
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++)
                    sum += kWeights[i * 3 + j] * src->data[(r + i) * src->stride + c + j];
            dst->data[(r / 3) * dst->stride + c / 3] = uint8_t(double(sum) / 21.0 + 0.5);
        }
    }
}
