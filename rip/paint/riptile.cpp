/*
 * Renders one cell of a tiling pattern into a pixel buffer of its own and later answers which of
 * its pixels falls on a given band pixel. parseType1Pattern derives the cell's geometry, parses
 * the content into a list, points the render context at the tile as if it were a page of one band,
 * draws the list and puts the context back. While the cell is drawn, the ripTileCell writers store
 * pixels and mark a coverage byte for each, so that unpainted places can be told from painted
 * ones. ripTileLookup then reads both buffers, wrapping device positions by the pattern's step.
 * The writers reach the tile through ctx->currentTile, so it must be current before its cell is
 * rendered.
 */
#include "rip/paint/riptile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/colour/dppattern.h"
#include "dpd/content/dpgstate.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpname.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "rip/job/ripjob.h"
#include "rip/paint/rippaint.h"
#include "rip/paint/rippattern.h"
#include "rip/write/ripwriters.h"

namespace {

// Cuts the fraction off and limits to 0..255. The negated test also sends NaN to 0, so the cast
// never sees a value it cannot hold.
inline uint8_t truncByte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return uint8_t(v);
}

// Old and new mixed at the opacity, rounded half away from zero.
inline uint8_t mixByte(uint8_t old, float v, float a) {
    // Old 200 and new 100 at opacity 0.25 give 150 + 25 = 175.
    float m = float(old) * (1.0f - a) + std::clamp(v, 0.0f, 255.0f) * a;
    return truncByte(std::round(m));
}

// The bytes of a tile pixel: the components in order, the fourth byte 255
// on the RGB devices of four bytes.
int componentsStored(const RenderContext* ctx) {
    return ctx->device == RIP_DEVICE_CMYK ? 4 : ctx->device == RIP_DEVICE_RGB ? 3 : 3;
}

// Marks a run as fully painted, cutting it to the tile first. The sums are 64-bit, so a start near
// the int32 limit plus a long count does not wrap; a run left empty or negative by the caller's
// own clipping marks nothing.
void markCoverage(PatternTile* t, int64_t x, int64_t row, int64_t count) {
    if (!t->coverage || row < 0 || row >= t->cellHeight) return;
    int64_t from = std::max<int64_t>(x, 0), to = std::min<int64_t>(x + count, t->rowPixels);
    if (to > from) memset(t->coverage + row * t->rowPixels + from, 255, size_t(to - from));
}

// Positions outside the tile are dropped here, which lets drawing that hangs over the cell's edge
// go through unclipped. With less than full opacity the colour is mixed with the bytes already in
// the tile, and these are 255 where nothing was painted.
void storePixel(RenderContext* ctx, PatternTile* t, int64_t x, int64_t row, const DPColour* c) {
    if (x < 0 || x >= t->cellWidth || row < 0 || row >= t->cellHeight) return;
    if (t->bytesPerPixel == 0) {
        // Bit tiles keep the leftmost pixel in the highest bit: column 10 is byte 1, mask 0x80 >>
        // 2 = 0x20. Opacity plays no part here; the first component alone sets or clears the bit.
        int64_t i = row * t->rowBytes + x / 8;
        if (i < 0 || i >= t->pixelBytes) return;
        uint8_t bit = uint8_t(0x80 >> (x % 8));
        if (c->comps[0] > 127.0f)
            t->pixels[i] |= bit;
        else
            t->pixels[i] &= uint8_t(~bit);
        return;
    }
    int64_t i = row * t->rowBytes + x * t->bytesPerPixel;
    if (i < 0 || i + t->bytesPerPixel > t->pixelBytes) return;
    uint8_t* p = t->pixels + i;
    bool opaque = ripIsOpaque(ctx->opacity);
    int comps = t->bytesPerPixel == 1 ? 1 : componentsStored(ctx);
    for (int k = 0; k < comps; k++)
        p[k] = opaque ? truncByte(c->comps[k]) : mixByte(p[k], c->comps[k], ctx->opacity);
    if (t->bytesPerPixel == 4 && comps == 3) p[3] = 255;
}

// The tile writers of the cell's device; the packer keeps the component
// order of the tile.
void installTileWriters(RenderContext* ctx) {
    // Starts from the present writers so that the entries not replaced below stay valid. The
    // current pixel, span and rectangle pointers are separate copies and have to follow, or
    // drawing through them would still go to the old target.
    DeviceWriters w = ctx->writers;
    w.putPixel = ripTileCellPixel;
    w.putSpan = ripTileCellSpan;
    w.putRow = ripTileCellRow;
    w.fillRect = ripFillRect;
    w.fillRectAlt = ripFillRect;
    if (ctx->device == RIP_DEVICE_BGRX) w.packPixel = ripPackRGBA;
    ctx->writers = w;
    ctx->currentPixel = w.putPixel;
    ctx->currentSpan = w.putSpan;
    ctx->currentRect = w.fillRect;
}

// Everything the cell's drawing re-targets, saved before and put back after.
struct Target {
    DPRect renderArea, clipBox, clipBoxPixels, bandBox;
    RipDeviceBox deviceBox;
    int32_t outputWidth, outputHeight, bandTopRow, bandEndRow, bandHeight, bandBytes;
    uint8_t *bandBitmap, *clipMap1, *clipMap2;
    int32_t clipMapBytes, clipRowBytes, clipMapFresh, clipMapInUse, clipDepth, clipOverflow;
    int32_t clipBypass, spareClipMapCount;
    uint8_t clipShared;
    uint8_t* spareClipMaps[RIP_SPARE_CLIP_MAPS];
    ClipState* clipStack;  // heap copy
    DeviceWriters writers;
    RipPutPixelFn currentPixel;
    RipPutSpanFn currentSpan;
    RipFillRectFn currentRect;
    void* currentExtra;
    int32_t patternMode;
    DPMatrix deviceMatrix;
    KVNBuff* scratchText;
    float opacity;
    uint8_t blendMode;
    uint16_t paintOp;
    DPVisObj *current, *previous;
    DPPageRotation rotation;
    uint8_t rotationCode;
};

void saveTarget(RenderContext* ctx, Target* s) {
    // Copies values and pointers only. The clip stack is not taken here: the caller makes its heap
    // copy, and while s->clipStack is null restoreTarget leaves the context's stack alone.
    s->renderArea = ctx->renderArea, s->clipBox = ctx->clipBox;
    s->clipBoxPixels = ctx->clipBoxPixels, s->bandBox = ctx->bandBox;
    s->deviceBox = ctx->deviceBox;
    s->outputWidth = ctx->outputWidth, s->outputHeight = ctx->outputHeight;
    s->bandTopRow = ctx->bandTopRow, s->bandEndRow = ctx->bandEndRow;
    s->bandHeight = ctx->bandHeight, s->bandBytes = ctx->bandBytes;
    s->bandBitmap = ctx->bandBitmap, s->clipMap1 = ctx->clipMap1, s->clipMap2 = ctx->clipMap2;
    s->clipMapBytes = ctx->clipMapBytes, s->clipRowBytes = ctx->clipRowBytes;
    s->clipMapFresh = ctx->clipMapFresh, s->clipMapInUse = ctx->clipMapInUse;
    s->clipDepth = ctx->clipDepth, s->clipOverflow = ctx->clipOverflow;
    s->clipBypass = ctx->clipBypass, s->clipShared = ctx->clipShared;
    s->spareClipMapCount = ctx->spareClipMapCount;
    memcpy(s->spareClipMaps, ctx->spareClipMaps, sizeof s->spareClipMaps);
    s->writers = ctx->writers;
    s->currentPixel = ctx->currentPixel, s->currentSpan = ctx->currentSpan;
    s->currentRect = ctx->currentRect, s->currentExtra = ctx->currentExtra;
    s->patternMode = ctx->patternMode, s->deviceMatrix = ctx->deviceMatrix;
    s->scratchText = ctx->scratchText;
    s->opacity = ctx->opacity, s->blendMode = ctx->blendMode, s->paintOp = ctx->paintOp;
    s->current = ctx->current, s->previous = ctx->previous;
    // The rotation belongs to the page, not the context, and is cleared while the cell is drawn.
    // Both the rotation and its stored code are needed to set it again.
    dpPageGetRotation(ctx->page, &s->rotation);
    s->rotationCode = dpPageGetStoredRotation(ctx->page);
}

// Frees the clip maps the cell made (each once) and puts the target back.
void restoreTarget(RenderContext* ctx, Target* s) {
    // Holds the stack entries, the two current maps and the spares without a bounds check in add,
    // so a new place that keeps clip maps needs more room here.
    uint8_t* maps[RIP_CLIP_STACK_SIZE + 3 + RIP_SPARE_CLIP_MAPS];
    int32_t n = 0;
    // One map can be referenced from several of these places, and collecting distinct pointers
    // keeps it from being freed twice.
    auto add = [&](uint8_t* m) {
        if (!m) return;
        for (int32_t i = 0; i < n; i++)
            if (maps[i] == m) return;
        maps[n++] = m;
    };
    for (int32_t i = 0; i < ctx->clipDepth && i < RIP_CLIP_STACK_SIZE; i++)
        add(ctx->clipStack[i].clipMap);
    add(ctx->clipMap1);
    add(ctx->clipMap2);
    for (int32_t i = 0; i < ctx->spareClipMapCount; i++) add(ctx->spareClipMaps[i]);
    // Must come before the fields are put back: until then the context names the cell's maps,
    // afterwards those of the outer target.
    for (int32_t i = 0; i < n; i++) free(maps[i]);
    if (s->clipStack) {
        memcpy(ctx->clipStack, s->clipStack, sizeof ctx->clipStack);
        free(s->clipStack);
        s->clipStack = nullptr;
    }
    ctx->renderArea = s->renderArea, ctx->clipBox = s->clipBox;
    ctx->clipBoxPixels = s->clipBoxPixels, ctx->bandBox = s->bandBox;
    ctx->deviceBox = s->deviceBox;
    ctx->outputWidth = s->outputWidth, ctx->outputHeight = s->outputHeight;
    ctx->bandTopRow = s->bandTopRow, ctx->bandEndRow = s->bandEndRow;
    ctx->bandHeight = s->bandHeight, ctx->bandBytes = s->bandBytes;
    ctx->bandBitmap = s->bandBitmap, ctx->clipMap1 = s->clipMap1, ctx->clipMap2 = s->clipMap2;
    ctx->clipMapBytes = s->clipMapBytes, ctx->clipRowBytes = s->clipRowBytes;
    ctx->clipMapFresh = s->clipMapFresh, ctx->clipMapInUse = s->clipMapInUse;
    ctx->clipDepth = s->clipDepth, ctx->clipOverflow = s->clipOverflow;
    ctx->clipBypass = s->clipBypass, ctx->clipShared = s->clipShared;
    ctx->spareClipMapCount = s->spareClipMapCount;
    memcpy(ctx->spareClipMaps, s->spareClipMaps, sizeof s->spareClipMaps);
    ctx->writers = s->writers;
    ctx->currentPixel = s->currentPixel, ctx->currentSpan = s->currentSpan;
    ctx->currentRect = s->currentRect, ctx->currentExtra = s->currentExtra;
    ctx->patternMode = s->patternMode, ctx->deviceMatrix = s->deviceMatrix;
    // The cell draws with a text buffer of its own, which ends here; the comparison keeps the
    // outer buffer alive if the two are the same.
    if (ctx->scratchText != s->scratchText) kvnBufferFree(ctx->scratchText);
    ctx->scratchText = s->scratchText;
    ctx->opacity = s->opacity, ctx->blendMode = s->blendMode, ctx->paintOp = s->paintOp;
    ctx->current = s->current, ctx->previous = s->previous;
    dpPageSetRotation(ctx->page, &s->rotation, s->rotationCode);
}

// Accepts integer objects only: a real such as 1.0 counts as missing. On false the output keeps
// its value.
bool readInt(DPDict* d, const char* key, int32_t* out) {
    DPObj* v = dpDictValue(d, key);
    if (!v || v->type != DP_INT) return false;
    *out = v->u.i;
    return true;
}

bool readNumber(DPDict* d, const char* key, float* out) {
    DPObj* v = dpDictValue(d, key);
    if (!v || (v->type != DP_INT && v->type != DP_REAL)) return false;
    *out = v->type == DP_INT ? float(v->u.i) : v->u.r;
    return true;
}

// The box of all four corners of the rectangle through the matrix.
DPRect boundsThrough(const DPMatrix& m, const DPRect& r) {
    // Starts inside out, in the order top, left, bottom, right, so the first corner sets all four
    // sides. NaN loses every comparison and leaves the 1e30 start values, which the range check in
    // parseType1Pattern then refuses.
    DPRect out{-1e30f, 1e30f, 1e30f, -1e30f};
    for (float x : {r.left, r.right})
        for (float y : {r.bottom, r.top}) {
            float tx = 0, ty = 0;
            dpMatrixTransformXY(&tx, &ty, &m, x, y);
            out.left = std::min(out.left, tx), out.right = std::max(out.right, tx);
            out.bottom = std::min(out.bottom, ty), out.top = std::max(out.top, ty);
        }
    return out;
}

// Copies of a cell drawn into one tile where cells overlap, in each
// direction at most.
constexpr double kMaxOverlap = 63;

}  // namespace

// Frees the tile and its two buffers but neither the tile below nor the context's pointer to this
// one; the caller unlinks it first.
void ripTileFree(PatternTile* tile) {
    if (!tile) return;
    free(tile->pixels);
    free(tile->coverage);
    free(tile);
}

// Gives the current tile only while drawing goes straight into its pixels. If bandBitmap points to
// another buffer, or the tile has no coverage yet or holds single bits, the result is null.
PatternTile* ripTileTarget(const RenderContext* ctx) {
    PatternTile* t = ctx->patternMode ? ctx->currentTile : nullptr;
    if (!t || !t->pixels || !t->coverage || t->bytesPerPixel == 0) return nullptr;
    return t->pixels == ctx->bandBitmap ? t : nullptr;
}

// Turns a band pixel into a device position, takes off the cell's origin and the start of its
// repeat, and reads what is left as column and row in the tile. False means there is nothing to
// paint; *index and *bit are then untouched, but *cover may already be set.
bool ripTileLookup(const RenderContext* ctx, const PatternTile* t, int32_t x, int32_t row,
                   int64_t* index, uint8_t* bit, uint8_t* cover) {
    if (!t->pixels || t->stepX < 1 || t->stepY < 1) return false;
    // Device y counts upwards while band rows count downwards. In an output 100 rows high with its
    // bottom at 0, row 0 of the first band has its top edge at 100 and is looked up as 99.
    int64_t devY = int64_t(ctx->outputHeight) + ctx->deviceBox.bottom - int64_t(ctx->bandTopRow) -
                   int64_t(row);
    int64_t devX = int64_t(x) + ctx->deviceBox.left;
    // Repeat k starts at the whole pixel below k steps from the origin; a
    // pixel row is placed by its bottom edge, one below its top.
    double sx = t->stepXExact > 0 ? t->stepXExact : double(t->stepX);
    double sy = t->stepYExact > 0 ? t->stepYExact : double(t->stepY);
    int64_t relX = devX - int64_t(t->offsetX), relY = devY - 1 - int64_t(t->offsetY);
    // With a step of 10.7, repeat 1 starts at pixel 10. Position 21 still belongs to it, as 21 /
    // 10.7 is 1.96, and gives column 11, the last one of the 12 columns such a tile gets when
    // cells overlap. Floor also keeps positions left of the origin right: -1 falls in repeat -1,
    // which starts at -11, and gives column 10.
    int64_t cx = relX - int64_t(std::floor(std::floor(double(relX) / sx) * sx));
    int64_t cy = relY - int64_t(std::floor(std::floor(double(relY) / sy) * sy));
    // When the step is larger than the cell, positions in the gap between two cells end here and
    // stay unpainted.
    if (cx < 0 || cx >= t->cellWidth || cy < 0 || cy >= t->cellHeight) return false;
    // The tile's rows run from the top down, cy from the bottom up, so cy 0 is the last row.
    int64_t r = t->cellHeight - 1 - cy;
    uint8_t covered = t->coverage ? t->coverage[r * t->rowPixels + cx] : 255;
    if (covered == 0) return false;
    if (cover) *cover = covered;
    int64_t i =
        t->bytesPerPixel == 0 ? r * t->rowBytes + cx / 8 : r * t->rowBytes + cx * t->bytesPerPixel;
    if (i < 0 || i + std::max(t->bytesPerPixel, 1) > t->pixelBytes) return false;
    *index = i;
    *bit = uint8_t(0x80 >> (cx % 8));
    return true;
}

// Marks full coverage whatever the opacity, since the colour has already been mixed with the
// tile's bytes. ripTileCellCoverPixel instead keeps the opacity in the coverage.
void ripTileCellPixel(RenderContext* ctx, int32_t x, int32_t row, const DPColour* colour) {
    PatternTile* t = ctx->currentTile;
    if (!t || !t->pixels) return;
    storePixel(ctx, t, x, row, colour);
    markCoverage(t, x, row, 1);
}

// Lays the colour over the tile with coverage as the alpha channel, the stored colour not
// multiplied by it. A first mark of 200 at opacity 0.5 on an unpainted pixel stores 200 with
// coverage 128, so the initial 255 of the pixel does not lighten it.
void ripTileCellCoverPixel(RenderContext* ctx, int32_t x, int32_t row, const DPColour* colour) {
    PatternTile* t = ctx->currentTile;
    if (!t || !t->pixels || !t->coverage || t->bytesPerPixel == 0) return;
    if (x < 0 || x >= t->cellWidth || row < 0 || row >= t->cellHeight) return;
    int64_t i = int64_t(row) * t->rowBytes + int64_t(x) * t->bytesPerPixel;
    if (i < 0 || i + t->bytesPerPixel > t->pixelBytes) return;
    uint8_t* p = t->pixels + i;
    uint8_t* a = t->coverage + int64_t(row) * t->rowPixels + x;
    float k = std::clamp(ctx->opacity, 0.0f, 1.0f), below = float(*a) / 255.0f;
    float total = k + below * (1.0f - k);
    // Opacity 0 on an unpainted pixel gives a total of 0, which the colour formula below would
    // divide by.
    if (!(total > 0.0f)) return;
    int comps = t->bytesPerPixel == 1 ? 1 : componentsStored(ctx);
    for (int c = 0; c < comps; c++) {
        float v = std::clamp(colour->comps[c], 0.0f, 255.0f);
        p[c] = truncByte(std::round((v * k + float(p[c]) * below * (1.0f - k)) / total));
    }
    if (t->bytesPerPixel == 4 && comps == 3) p[3] = 255;
    *a = truncByte(std::round(total * 255.0f));
}

void ripTileCellSpan(RenderContext* ctx, int32_t x, int32_t row, int32_t count,
                     const DPColour* colour) {
    PatternTile* t = ctx->currentTile;
    if (!t || !t->pixels || count <= 0) return;
    // Cutting the run to the cell first bounds the loop by the tile's width, however long the
    // count is.
    int64_t from = std::max<int64_t>(x, 0),
            to = std::min<int64_t>(int64_t(x) + count, t->cellWidth);
    for (int64_t k = from; k < to; k++) storePixel(ctx, t, k, row, colour);
    markCoverage(t, from, row, to - from);
}

// Takes pixels already packed for the device. The right end is cut to the cell, but a run starting
// left of column 0 is refused whole, because nothing here skips into the packed data.
void ripTileCellRow(RenderContext* ctx, const uint8_t* packed, int32_t count, int32_t x,
                    int32_t row) {
    PatternTile* t = ctx->currentTile;
    if (!t || !t->pixels || count <= 0 || x < 0 || row < 0 || row >= t->cellHeight) return;
    int64_t n = std::min<int64_t>(count, int64_t(t->cellWidth) - x);
    if (n <= 0) return;
    if (t->bytesPerPixel == 0) {
        // The run was packed from the bit position of its first column.
        int32_t phase = x % 8;
        // For a run starting at column 10 the phase is 2: the first pixel is read from bit 2 of
        // packed[0] and written to bit 2 of byte 1 in the row.
        for (int64_t k = 0; k < n; k++) {
            int64_t bitIndex = phase + k;
            int64_t i = int64_t(row) * t->rowBytes + (x + k) / 8;
            uint8_t b = uint8_t(0x80 >> ((x + k) % 8));
            if (packed[bitIndex / 8] & (0x80 >> (bitIndex % 8)))
                t->pixels[i] |= b;
            else
                t->pixels[i] &= uint8_t(~b);
        }
    } else {
        int64_t at = int64_t(row) * t->rowBytes + int64_t(x) * t->bytesPerPixel;
        int64_t bytes = std::min<int64_t>(n * t->bytesPerPixel, t->pixelBytes - at);
        if (bytes <= 0) return;
        if (ripIsOpaque(ctx->opacity)) {
            memcpy(t->pixels + at, packed, size_t(bytes));
        } else {
            for (int64_t k = 0; k < bytes; k++)
                t->pixels[at + k] = mixByte(t->pixels[at + k], packed[k], ctx->opacity);
        }
    }
    markCoverage(t, x, row, n);
}

int ripRenderPatternTile(RenderContext* ctx, DPColour* out, const DPColour* colour,
                         PatternTile* tile) {
    DPRect area = ctx->renderArea;
    tile->softMaskSeen = 0;
    int rc = parseType1Pattern(ctx, out, colour, tile);
    ctx->renderArea = area;
    // Comes after the cell has been rendered because parseType1Pattern puts the outer opacity back
    // on its way out. The value set here therefore outlives the call and holds for what is painted
    // next.
    if (rc == 0 && tile->softMaskSeen) ctx->opacity = 0.2f;
    return rc;
}

// Needs the tile to be on top of the tile stack with its buffers not yet allocated. On an error
// the buffers made so far stay with the tile, for ripTileFree to release. The out colour is
// changed only for PaintType 2 with a base colour.
int parseType1Pattern(RenderContext* ctx, DPColour* out, const DPColour* colour,
                      PatternTile* tile) {
    DPPage* page = ctx->page;
    DPDict* d = colour->patternDict;
    if (!page || !d) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "invalid pattern: no dictionary");
    int32_t paintType = 0, tilingType = 0, length = 0;
    float xStep = 0, yStep = 0;
    DPRect bbox{};
    // PaintType, TilingType, Length, both steps, BBox and a content stream are required, and each
    // has its own error. Only Matrix is optional, with the identity in its place.
    if (!readInt(d, "PaintType", &paintType))
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "invalid pattern: no paint type in dict\n");
    if (!readInt(d, "TilingType", &tilingType))
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "invalid pattern: no tiling type in dict\n");
    if (!readInt(d, "Length", &length))
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "invalid pattern: no length in dict\n");
    if (!readNumber(d, "XStep", &xStep))
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "invalid pattern: no xstep type in dict\n");
    if (!readNumber(d, "YStep", &yStep))
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "ystep for a pattern\n");
    DPObj* bboxValue = dpDictValue(d, "BBox");
    if (!bboxValue || dpRectFromArrayObj(&bbox, bboxValue) != 0)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "invalid pattern: no bbox in dict\n");
    rectNormalise(&bbox);
    DPMatrix matrix;
    if (dpPatternGetMatrix(d, &matrix) != 0) dpMatrixIdentity(&matrix);
    if (!colour->patternStream)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "invalid pattern: no content stream");
    tile->paintType = uint8_t(paintType);
    tile->tilingType = uint8_t(tilingType);
    tile->length = length;

    // Pattern space to the page's displayed space, then to device pixels.
    // The tile is already current: the space is that of the one below.
    PatternTile* self = ctx->currentTile;
    ctx->currentTile = tile->below;
    DPMatrix base = ripPatternBase(ctx), toPage;
    ctx->currentTile = self;
    dpMatrixConcat(&toPage, &matrix, &base);
    dpMatrixConcat(&toPage, &toPage, &ctx->deviceMatrix);
    DPMatrix toDevice = toPage;
    dpMatrixScale(&toDevice, 1, 1);
    DPMatrix scale{ctx->xScale, 0, 0, ctx->yScale, 0, 0};
    dpMatrixConcat(&toDevice, &toPage, &scale);
    DPRect device = boundsThrough(toDevice, bbox);
    // Keeps the origin in a range where its later conversion to integers is defined. Right and top
    // need only be finite here, as the tile's size is limited separately below.
    if (!std::isfinite(device.left) || !std::isfinite(device.right) ||
        !std::isfinite(device.bottom) || !std::isfinite(device.top) ||
        std::fabs(device.left) > 1e9f || std::fabs(device.bottom) > 1e9f)
        return KVN_FAIL(KVN_ERR_LIMIT, "pattern cell out of range");
    // The origin is a whole pixel and the box keeps the fraction. A cell from 12.3 to 20.9 gets
    // offset 12 and box 0.3 to 8.9, which round to 0 and 9: nine columns.
    tile->offsetX = std::floor(device.left);
    tile->offsetY = std::floor(device.bottom);
    tile->box = DPRect{device.top - tile->offsetY, device.left - tile->offsetX,
                       device.bottom - tile->offsetY, device.right - tile->offsetX};
    // The cell's own points: the device offset taken back out of the scale.
    DPMatrix shift{1,
                   0,
                   0,
                   1,
                   ctx->xScale != 0 ? -tile->offsetX / ctx->xScale : 0,
                   ctx->yScale != 0 ? -tile->offsetY / ctx->yScale : 0};
    dpMatrixConcat(&tile->cellMatrix, &toPage, &shift);
    tile->clippedBox = boundsThrough(tile->cellMatrix, bbox);
    tile->clippedBox.left = std::max(tile->clippedBox.left, 0.0f);
    tile->clippedBox.bottom = std::max(tile->clippedBox.bottom, 0.0f);
    float sx = 0, sy = 0;
    dpMatrixGetScale(&toDevice, &sx, &sy);
    auto step = [](double v) {
        // The sign of a step is dropped, as the repetition is the same in both directions. The
        // negated test turns NaN into 1 as well.
        double r = std::round(std::fabs(v));
        if (!(r >= 1)) return int32_t(1);
        return r > 1e9 ? int32_t(1000000000) : int32_t(r);
    };
    tile->stepX = step(double(xStep) * sx);
    tile->stepY = step(double(yStep) * sy);
    // The unrounded steps place the repeats. With 10.4 rounded to 10, the tenth repeat would
    // already lie four pixels off.
    tile->stepXExact = std::clamp(std::fabs(double(xStep) * sx), 1.0, 1e9);
    tile->stepYExact = std::clamp(std::fabs(double(yStep) * sy), 1.0, 1e9);
    double w = std::fabs(std::trunc(double(tile->box.right) + 0.5) -
                         std::trunc(double(tile->box.left) + 0.5));
    double h = std::fabs(std::trunc(double(tile->box.top) + 0.5) -
                         std::trunc(double(tile->box.bottom) + 0.5));
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    // Cells closer together than their size overlap: the tile is then one
    // step wide (or high), and the cell is drawn into it once more for each
    // earlier neighbour that reaches into it.
    // A repeat starts on the whole pixel at or below its exact place, so
    // the tile then reaches a pixel past the step, which the next cell
    // fills.
    int32_t overlapX = 0, overlapY = 0, nextX = 0, nextY = 0;
    if (tile->stepXExact < w) {
        // A cell 25 wide with a step of 10 gives (25 - 1) / 10 = 2 earlier neighbours. The tile
        // becomes 10 wide and the cell is drawn at -20, -10, 0 and 10, the last one outside the
        // tile. The 1 taken off leaves out a neighbour that would end exactly at the tile's edge.
        overlapX = int32_t(std::min((w - 1) / tile->stepXExact, kMaxOverlap));
        w = std::floor(tile->stepXExact) == tile->stepXExact ? tile->stepXExact
                                                             : std::ceil(tile->stepXExact) + 1;
        nextX = 1;
    }
    if (tile->stepYExact < h) {
        overlapY = int32_t(std::min((h - 1) / tile->stepYExact, kMaxOverlap));
        h = std::floor(tile->stepYExact) == tile->stepYExact ? tile->stepYExact
                                                             : std::ceil(tile->stepYExact) + 1;
        nextY = 1;
    }
    int bits = std::max<int>(ctx->deviceBitsPerPixel, 1);
    // Rows are padded to whole bytes and no further: 10 pixels take 2 bytes at 1 bit and 30 bytes
    // at 24 bits.
    double rowBytes = std::floor((w * bits + 7) / 8);
    double bytes = h * rowBytes;
    if (bytes <= 0) return KVN_FAIL(KVN_ERR_CREATE_FAILED, "pattern buffer");
    // Tested in double before anything is narrowed to int32. The pixel count has its own test
    // because coverage and both clip maps take a byte per pixel, eight times the pixels' size on a
    // 1-bit device.
    if (bytes > double(kRipMaxTileBytes) || w * h > double(kRipMaxTileBytes))
        return KVN_FAIL(KVN_ERR_LIMIT, "The tile of pattern /%s (%.0f x %.0f pixels) is too large",
                        colour->patternName ? dpNameGetStr(colour->patternName) : "", w, h);
    tile->cellWidth = int32_t(w);
    tile->cellHeight = int32_t(h);
    tile->rowPixels = tile->cellWidth;
    tile->rowBytes = int32_t(rowBytes);
    // Zero marks a tile of packed bits, and the writers and the lookup branch on it.
    tile->bytesPerPixel = bits >= 8 ? bits / 8 : 0;
    tile->pixelBytes = int64_t(bytes);
    tile->coverageSize = tile->cellWidth * tile->cellHeight;
    tile->pixels =
        static_cast<uint8_t*>(kvnMalloc(size_t(tile->pixelBytes), "kvnPattern image data"));
    if (!tile->pixels) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    memset(tile->pixels, 255, size_t(tile->pixelBytes));

    // The accompanying colour of an uncoloured pattern, for the device.
    if (paintType == 2 && colour->base) {
        // The base supplies the colour space and the pattern colour the component values.
        DPColour acc = *colour->base;
        acc.count = colour->base->count;
        for (int i = 0; i < acc.count && i < DP_COLOUR_MAX_COMPS; i++)
            acc.comps[i] = colour->comps[i];
        DPColour device{};
        int paints = 1;
        if (int rc = ripSetPaintColour(ctx, &device, &acc, nullptr, nullptr, 0, &paints))
            return kvnErrorOr(rc);
        // The space stays Pattern, so the colour is still painted through the tile, while the
        // components are now device values.
        out->space = DP_CS_PATTERN;
        out->count = device.count;
        for (int i = 0; i < DP_COLOUR_MAX_COMPS; i++) out->comps[i] = device.comps[i];
    }

    // Holds the objects of the cell's list. Exit blocks run in reverse order, so the list's images
    // are released and the context restored before this memory goes.
    KVNChain* arena = kvnChainCreate(16384);
    if (!arena) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT {
        dpGStateDropClip(page, arena);
        kvnChainDestroy(arena);
    };
    // Parsing the cell uses the page's own marking state. It is set aside here and comes back on
    // every return, so the content around the pattern goes on unaffected.
    int32_t markIndex = 0;
    void* marking = dpPageSaveMarking(page, &markIndex);
    KVN_ON_EXIT { dpPageRestoreMarking(page, marking, markIndex); };
    dpPageResetMarking(page);
    dpPageResetVisualList(page, 0);
    DPVisObj* list = dpPageParseStreamToVisList(page, colour->patternStream, arena, nullptr,
                                                &tile->cellMatrix, ctx->current);
    if (!list) {
        // Nothing drawn, or content that failed: an empty cell.
        kvnErrorTolerate("a pattern cell without content paints nothing");
        return 0;
    }

    Target saved{};
    saveTarget(ctx, &saved);
    saved.clipStack =
        static_cast<ClipState*>(kvnMalloc(sizeof ctx->clipStack, "parseType1Pattern"));
    if (!saved.clipStack) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    memcpy(saved.clipStack, ctx->clipStack, sizeof ctx->clipStack);
    // The cell starts without clips, and the outer maps are out of the context before
    // restoreTarget is armed. If an allocation below fails, it can therefore free only what the
    // cell made.
    memset(ctx->clipStack, 0, sizeof ctx->clipStack);
    ctx->clipDepth = 0;
    ctx->clipOverflow = 0;
    ctx->spareClipMapCount = 0;
    ctx->clipMap1 = ctx->clipMap2 = nullptr;
    ctx->scratchText = nullptr;
    KVN_ON_EXIT {
        dpVisListReleaseImages(dpPageGetDoc(page), list);
        restoreTarget(ctx, &saved);
    };
    const int32_t W = tile->cellWidth, H = tile->cellHeight;
    // Zeroed, as 0 means never painted; the pixels' own 255 cannot tell an untouched place from a
    // painted one.
    tile->coverage = static_cast<uint8_t*>(calloc(size_t(W) * size_t(H), 1));
    ctx->clipMap1 = static_cast<uint8_t*>(kvnMalloc(size_t(W) * size_t(H), "clipmap1"));
    ctx->clipMap2 = static_cast<uint8_t*>(calloc(size_t(W) * size_t(H), 1));
    if (!tile->coverage || !ctx->clipMap1 || !ctx->clipMap2)
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "pattern clipmap");
    memset(ctx->clipMap1, 255, size_t(W) * size_t(H));
    ctx->scratchText = kvnBufferCreateX();
    ctx->renderArea = tile->clippedBox;
    ctx->deviceBox = RipDeviceBox{H, 0, 0, W};
    ctx->outputWidth = W, ctx->outputHeight = H;
    // The tile is a single band that starts at row 0, so band rows and tile rows are the same
    // numbers for the writers.
    ctx->bandTopRow = 0, ctx->bandEndRow = H, ctx->bandHeight = H;
    ctx->bandBytes = int32_t(std::min<int64_t>(tile->pixelBytes, INT32_MAX));
    ctx->bandBitmap = tile->pixels;
    ctx->clipMapBytes = W * H, ctx->clipRowBytes = W;
    ctx->clipMapFresh = 1, ctx->clipMapInUse = 0, ctx->clipShared = 0, ctx->clipBypass = 0;
    ctx->bandBox = DPRect{float(H), 0, 0, float(W)};
    ctx->clipBox = ctx->bandBox;
    ctx->clipBoxPixels = ctx->bandBox;
    ctx->patternMode = 1;
    // The outer device matrix is already part of cellMatrix, through which the content was parsed;
    // leaving it in place would apply it twice.
    dpMatrixIdentity(&ctx->deviceMatrix);
    dpPageClearRotation(page);
    installTileWriters(ctx);
    // The cell is drawn at full opacity of its own. The opacity and blend mode of the object being
    // painted return with restoreTarget.
    ctx->opacity = 1.0f;
    ctx->blendMode = 0;
    dpVisListComputeOpacity(page, list);
    // Goes from the lowest, leftmost neighbour upwards and to the right, so where cells overlap
    // the later one lies on top.
    for (int32_t j = -overlapY; j <= nextY; j++) {
        for (int32_t i = -overlapX; i <= nextX; i++) {
            // The steps are in pixels and this matrix works before the output scale, hence the
            // division: a step of 20 pixels at scale 2 moves the cell by 10.
            dpMatrixInitTranslate(&ctx->deviceMatrix,
                                  float(double(i) * tile->stepXExact / ctx->xScale),
                                  float(double(j) * tile->stepYExact / ctx->yScale));
            // Each drawing starts with the whole tile open.
            ctx->clipBox = ctx->clipBoxPixels = ctx->bandBox;
            // A clip left by one copy would otherwise cut the next, which lies elsewhere in the
            // tile.
            ctx->clipMapInUse = 0;
            ctx->clipMapFresh = 1;
            if (ctx->clipMap1) memset(ctx->clipMap1, 255, size_t(W) * size_t(H));
            if (int rc = ripDrawVisList(ctx, list, &ctx->callbacks, 0, 0, 1)) return rc;
        }
    }
    return 0;
}
