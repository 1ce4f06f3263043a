/*
 * Mixes runs of a group's pixels into the band bitmap or the current pattern tile, weighted by a
 * mask. ripCompositorFor picks the function for the device, and ripMaskRowDriver cuts the group
 * and mask to their common area and calls it once for each row inside the band. Each compositor
 * goes through forEachPixel, which applies the bounds, mask and clip-map tests and hands the
 * surviving pixels to a small paint function. That function reports whether it wrote, which
 * decides if the tile's coverage is marked. The destination is looked up from the context on each
 * run, so the context must already be back on the enclosing drawing when a group is composited.
 */
#include "rip/group/ripcomposite.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rip/group/ripblend.h"
#include "rip/paint/riptile.h"
#include "rip/write/ripwriters.h"

namespace {

// Where each colour component sits in a pixel (byte index by component),
// and whether the fourth byte is the constant 255.
struct PixelLayout {
    int bytes;
    int comps;
    int8_t at[4];
    bool fourth255;
};
constexpr PixelLayout kGrey{1, 1, {0, 0, 0, 0}, false};
constexpr PixelLayout kRGB{3, 3, {0, 1, 2, 0}, false};
constexpr PixelLayout kRGBA{4, 3, {0, 1, 2, 0}, true};
// Component 0 sits at byte 2 here. With this as source and kRGBA as destination, red is read from
// byte 2 and written to byte 0, which is all the reordering a tile needs.
constexpr PixelLayout kBGRA{4, 3, {2, 1, 0, 0}, true};
constexpr PixelLayout kCMYK{4, 4, {0, 1, 2, 3}, false};

// Half away from zero, held to a byte.
inline uint8_t roundByte(float v) {
    // Written as a negated test so that a NaN also gives 0 and does not reach the cast.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return uint8_t(v + 0.5f);
}

struct Destination {
    uint8_t* pixels;
    int64_t bytes;
    PatternTile* tile;  // pattern drawing: the tile written
};

// A current tile without pixels falls back to the band, and the tile is then null so that no
// coverage is marked.
Destination destinationOf(RenderContext* ctx) {
    PatternTile* t = ctx->patternMode ? ctx->currentTile : nullptr;
    if (t && t->pixels) return Destination{t->pixels, t->pixelBytes, t};
    return Destination{ctx->bandBitmap, ctx->bandBytes, nullptr};
}

// The clip-map-1 byte of a band pixel lets it through (no map: everything).
inline bool clipOpen(const RenderContext* ctx, int64_t column, int64_t row) {
    if (!ctx->clipMap1) return true;
    // Where a map exists, a position outside it counts as closed and is not read.
    int64_t i = row * ctx->clipRowBytes + column;
    return i >= 0 && i < ctx->clipMapBytes && ctx->clipMap1[i] != 0;
}

// Compares the bytes with the value the bitmap started at, so a pixel painted in exactly that
// value also counts as untouched.
inline bool untouched(const uint8_t* g, int bytes, int32_t zeroBackground) {
    uint8_t bg = zeroBackground ? 0 : 255;
    for (int k = 0; k < bytes; k++)
        if (g[k] != bg) return false;
    return true;
}

// The coverage mask is bounded by the tile's own width and height, not by outputWidth; positions
// outside are ignored.
inline void markTile(PatternTile* t, int64_t column, int64_t row) {
    if (!t || !t->coverage || column < 0 || column >= t->rowPixels || row < 0 ||
        row >= t->cellHeight)
        return;
    t->coverage[row * t->rowPixels + column] = 255;
}

// Calls paint(k, destination pixel, mask byte) for each pixel k of the run
// that lies in the band (or tile), whose mask byte is not 0 and whose clip
// map lets it through; pixels painted are marked in the tile's coverage when
// asked.
template <class Paint>
void forEachPixel(RenderContext* ctx, int32_t column, int32_t row, int32_t count,
                  const uint8_t* mask, int bytes, Paint paint, bool markCoverage) {
    if (count <= 0 || !mask) return;
    Destination d = destinationOf(ctx);
    if (!d.pixels) return;
    for (int64_t k = 0; k < count; k++) {
        int64_t x = int64_t(column) + k;
        // Skipped pixels still advance k, which keeps the group and mask bytes in step with the
        // column.
        if (x < 0) continue;
        if (x >= ctx->outputWidth) break;
        int64_t i = (x + int64_t(row) * ctx->outputWidth) * bytes;
        if (i < 0) continue;
        // Later pixels lie further on in the buffer, so the run can stop here.
        if (i + bytes > d.bytes) break;
        uint8_t m = mask[k];
        if (m == 0 || !clipOpen(ctx, x, row)) continue;
        // paint stands first because it must run even when no coverage is wanted.
        if (paint(k, d.pixels + i, m) && markCoverage) markTile(d.tile, x, row);
    }
}

bool keepsSource(int mode) { return mode == 2 || mode == 3 || mode == 4 || mode == 5 || mode == 7; }

// One run: group pixels in layout `src`, destination pixels in `dst`.
void compositeRun(RenderContext* ctx, int32_t column, int32_t row, int32_t count,
                  const uint8_t* group, const uint8_t* mask, int32_t maskKind, int32_t blendMode,
                  int32_t zeroBackground, const PixelLayout& src, const PixelLayout& dst,
                  bool keepRule, bool markCoverage) {
    if (!group) return;
    forEachPixel(
        ctx, column, row, count, mask, dst.bytes,
        [&](int64_t k, uint8_t* p, uint8_t m) {
            const uint8_t* g = group + k * src.bytes;
            if (maskKind == 1 && untouched(g, src.bytes, zeroBackground)) return false;
            if (blendMode == 0) {
                // Normal in whole numbers: (s m + b (255 - m)) / 255, rounded.
                for (int c = 0; c < src.comps; c++) {
                    // Adding half the divisor in doubled form rounds to nearest: s = 200, b = 100
                    // and m = 128 give v = 38300, and 76855 / 510 is 150.
                    int32_t v = int32_t(g[src.at[c]]) * m + int32_t(p[dst.at[c]]) * (255 - m);
                    p[dst.at[c]] = uint8_t((2 * v + 255) / 510);
                }
                if (dst.fourth255) p[3] = 255;
                return true;
            }
            float s[4], b[4], out[4];
            for (int c = 0; c < src.comps; c++) {
                s[c] = float(g[src.at[c]]) / 255.0f;
                b[c] = float(p[dst.at[c]]) / 255.0f;
            }
            // keepRule comes first so that p[3] is read only for layouts with four bytes. Painting
            // sets that byte to 255, so the source is taken unblended only until the first paint
            // of a pixel.
            int keep = keepRule && maskKind != 1 && keepsSource(blendMode) && p[3] == 0;
            ripBlendPixel(blendMode, keep, s, b, src.comps, float(m) / 255.0f, out);
            for (int c = 0; c < src.comps; c++) p[dst.at[c]] = roundByte(out[c] * 255.0f);
            if (dst.fourth255) p[3] = 255;
            return true;
        },
        markCoverage);
}

// Each device's compositor is one instance of the run.
template <const PixelLayout& Src, const PixelLayout& Dst, bool KeepRule, bool Mark>
void compositeAs(RenderContext* ctx, int32_t column, int32_t row, int32_t count,
                 const uint8_t* group, const uint8_t* mask, int32_t maskKind, int32_t blendMode,
                 int32_t zeroBackground) {
    // RipCompositeFn has no parameter for a layout, so the layouts and flags come in as template
    // arguments and every device shares one signature.
    compositeRun(ctx, column, row, count, group, mask, maskKind, blendMode, zeroBackground, Src,
                 Dst, KeepRule, Mark);
}

}  // namespace

// A const at namespace scope would be local to this source; the extern declarations in the header
// make these visible to others.
const RipCompositeFn ripCompositeGrey = compositeAs<kGrey, kGrey, false, false>;
const RipCompositeFn ripCompositeRGB = compositeAs<kRGB, kRGB, false, false>;
const RipCompositeFn ripCompositeRGBA = compositeAs<kRGBA, kRGBA, true, false>;
const RipCompositeFn ripCompositeBGRA = compositeAs<kBGRA, kBGRA, true, false>;
const RipCompositeFn ripCompositeCMYK = compositeAs<kCMYK, kCMYK, false, false>;
const RipCompositeFn ripCompositeGreyTile = compositeAs<kGrey, kGrey, false, true>;
const RipCompositeFn ripCompositeRGBTile = compositeAs<kRGB, kRGB, false, true>;
const RipCompositeFn ripCompositeRGBATile = compositeAs<kRGBA, kRGBA, true, true>;
// The tiles of this device hold red, green, blue, 255.
const RipCompositeFn ripCompositeBGRATile = compositeAs<kBGRA, kRGBA, false, true>;
const RipCompositeFn ripCompositeCMYKTile = compositeAs<kCMYK, kCMYK, false, true>;

namespace {

// Replaces the destination byte and does not mix with what it held, so the blend mode has no
// effect. A mask byte of 128 with maskFillByte 200 stores 100.
template <bool markCoverage>
void compositeMaskAs(RenderContext* ctx, int32_t column, int32_t row, int32_t count,
                     const uint8_t* group, const uint8_t* mask, int32_t maskKind, int32_t blendMode,
                     int32_t zeroBackground) {
    (void)blendMode;
    if (!group) return;
    forEachPixel(
        ctx, column, row, count, mask, 1,
        [&](int64_t k, uint8_t* p, uint8_t m) {
            if (maskKind == 1 && group[k] == (zeroBackground ? 0 : 255)) return false;
            *p = uint8_t(int(m) * int(ctx->maskFillByte) / 255);
            return true;
        },
        markCoverage);
}

}  // namespace

const RipCompositeFn ripCompositeMask = compositeMaskAs<false>;
const RipCompositeFn ripCompositeMaskTile = compositeMaskAs<true>;

// Callers test for a null result: the group code then draws the object straight, without a group
// bitmap.
RipCompositeFn ripCompositorFor(const RenderContext* ctx) {
    bool tile = ctx->patternMode && ctx->currentTile;
    switch (ctx->device) {
    case RIP_DEVICE_GREY:
        if (ctx->deviceBitsPerPixel != 8) return nullptr;
        return tile ? ripCompositeGreyTile : ripCompositeGrey;
    case RIP_DEVICE_RGB: return tile ? ripCompositeRGBTile : ripCompositeRGB;
    case RIP_DEVICE_RGBX: return tile ? ripCompositeRGBATile : ripCompositeRGBA;
    case RIP_DEVICE_BGRX: return tile ? ripCompositeBGRATile : ripCompositeBGRA;
    case RIP_DEVICE_CMYK: return tile ? ripCompositeCMYKTile : ripCompositeCMYK;
    case RIP_DEVICE_MASK: return tile ? ripCompositeMaskTile : ripCompositeMask;
    default: return nullptr;
    }
}

int ripMaskRowDriver(RenderContext* ctx, const TransparencyGroup* group,
                     const TransparencyGroup* mask, RipCompositeFn composite) {
    // A null compositor is accepted and draws nothing, so the result of ripCompositorFor can be
    // passed in directly.
    if (!group || !mask || !group->bitmap || !mask->bitmap || !composite) return 0;
    if (group->width <= 0 || group->rows <= 0 || mask->width <= 0 || mask->rows <= 0) return 0;
    int64_t bytesPerPixel = std::max(group->bitsPerPixel / 8, 1);
    // Must match the row size ripBeginGroup allocates, which rounds up to whole bytes in the same
    // way.
    int64_t groupStride = (int64_t(group->bitsPerPixel) * group->width + 7) / 8;
    int64_t maskStride = (int64_t(mask->bitsPerPixel) * mask->width + 7) / 8;
    int64_t gl = std::llround(group->box.left), gb = std::llround(group->box.bottom);
    int64_t ml = std::llround(mask->box.left), mb = std::llround(mask->box.bottom);
    // Row r of a bitmap is device row bottom + rows - r (a row is named by
    // its upper edge, as the band's rows are).
    const DPRect& clip = ctx->clipBoxPixels;
    // Rows named by their upper edge start one above the bottom: a box with bottom 10 and 5 rows
    // covers 11 to 15, where row 15 reads bitmap row 0 and row 11 reads bitmap row 4.
    int64_t yLo = std::max({gb + 1, mb + 1, int64_t(std::floor(clip.bottom)) + 1});
    int64_t yHi = std::min({gb + group->rows, mb + mask->rows, int64_t(std::floor(clip.top))});
    // Columns are named by their left edge and the right limit is exclusive: a clip from 2.3 to 5
    // leaves columns 3 and 4. Starting no further left than deviceBox.left keeps the band column
    // passed on from being negative.
    int64_t xLo = std::max({gl, ml, int64_t(std::ceil(clip.left)), int64_t(ctx->deviceBox.left)});
    int64_t xHi = std::min({gl + group->width, ml + mask->width, int64_t(std::ceil(clip.right)),
                            int64_t(ctx->deviceBox.left) + ctx->outputWidth});
    if (xHi <= xLo) return 0;
    int64_t bandRows = int64_t(ctx->bandEndRow) - ctx->bandTopRow;
    for (int64_t y = yHi; y >= yLo; y--) {
        // The band may hold only some of the rows, so those outside it are passed over one by one.
        int64_t bandRow = ripBandRowOf(ctx, y);
        if (bandRow < 0 || bandRow >= bandRows) continue;
        // The limits above keep y and xLo inside both boxes, so neither pointer starts outside its
        // bitmap. The mask is stepped one byte a pixel, whatever the group's depth.
        const uint8_t* g =
            group->bitmap + (gb + group->rows - y) * groupStride + (xLo - gl) * bytesPerPixel;
        const uint8_t* m = mask->bitmap + (mb + mask->rows - y) * maskStride + (xLo - ml);
        composite(ctx, int32_t(xLo - ctx->deviceBox.left), int32_t(bandRow), int32_t(xHi - xLo), g,
                  m, mask->maskKind, group->blendMode, group->zeroBackground);
    }
    return 0;
}
