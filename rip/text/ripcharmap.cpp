/*
 * Turns glyph outlines into cached byte maps. The enumeration callbacks follow a glyph's path with
 * a running pen and append transformed points to an EnumPolysRecord, whose matrix
 * ripGlyphRecordInit sets from the font and the text object. ripGlyphMapSetup measures those
 * points, moves them into map pixels and allocates the maps of the cache slot; ripGlyphPaintCached
 * fills the map afterwards and may first rescale the outline to the font's heights. For painting,
 * ripMapTargetBegin points the whole render context at a map, and a Begin that succeeds must be
 * paired with ripMapTargetEnd, which brings the saved state back.
 */
#include "rip/text/ripcharmap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpcachetree.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "rip/stroke/ripflatten.h"
#include "rip/text/ripstoredfont.h"
#include "rip/write/ripdevice.h"
#include "rip/write/ripwriters.h"

namespace {

// Matrix entries smaller than this count as zero when a glyph is tested for being upright.
constexpr float kSame = 0.0005f;

EnumPolysRecord* recOf(void* p) { return static_cast<EnumPolysRecord*>(p); }

// Fetched anew after appends instead of being kept, since a growing buffer may move.
RipPoint* pointsOf(EnumPolysRecord* r) {
    return static_cast<RipPoint*>(kvnBufferGetData(r->points));
}

// Returns 0 on success and an error code otherwise, with count raised only on success. The
// callbacks report the other way round: 1 to go on, 0 to stop.
int append(EnumPolysRecord* r, float x, float y, int32_t closing = 0) {
    RipPoint p{x, y, 0, closing};
    if (int rc = kvnBufferAddData(r->points, &p, sizeof p)) return rc;
    r->count++;
    return 0;
}

// Adds the delta (times the glyph scale) to the pen and places the pen.
DPPoint step(EnumPolysRecord* r, const DPPoint* d) {
    // The pen stays in glyph space and only the returned point goes through the matrix, so the
    // deltas add up independently of it. The matrix has no translation.
    r->penX += d->x * r->glyphScale;
    r->penY += d->y * r->glyphScale;
    const float* m = r->glyphMatrix;
    DPMatrix gm{m[0], m[1], m[2], m[3], 0, 0};
    DPPoint p;
    dpMatrixTransformXY(&p.x, &p.y, &gm, r->penX, r->penY);
    return p;
}

// Halves away from zero.
int32_t nearest(double v) { return int32_t(std::lround(v)); }

// The one-bit grey device makes no one-third bitmap.
bool oneBitGrey(const RenderContext* ctx) {
    return ctx->device == RIP_DEVICE_GREY && ctx->deviceBitsPerPixel == 1;
}

// Clearing the pointers lets later code test map for null and makes a second call harmless.
void freeMaps(CachedGlyph* g) {
    free(g->map);
    free(g->bitmap);
    g->map = g->bitmap = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Enumeration callbacks

int enumGlyphMoveTo(const DPPoint* delta, void* user) {
    EnumPolysRecord* r = recOf(user);
    // A filled sub-path left open gets its start point again, marked as closing so that a stroke
    // of the same points can leave it out.
    if (r->filled && r->count > 0 && (r->startX != r->curX || r->startY != r->curY))
        if (append(r, r->startX, r->startY, 1)) return 0;
    // openSubpath means that only a move has been made since the last sub-path. When it is 0,
    // drawing has taken place and the last point ends that sub-path.
    if (!r->openSubpath && r->count > 0) {
        pointsOf(r)[r->count - 1].subpathEnd = 1;
        r->subpathCount++;
    }
    DPPoint p = step(r, delta);
    if (!r->openSubpath || r->count == 0) {
        if (append(r, p.x, p.y)) return 0;
    } else {
        // A move straight after a move replaces the lone start point, so no one-point sub-path is
        // left behind; the pen has still taken both deltas.
        RipPoint& last = pointsOf(r)[r->count - 1];
        last.x = p.x, last.y = p.y;
    }
    r->curX = r->startX = p.x;
    r->curY = r->startY = p.y;
    r->openSubpath = 1;
    return 1;
}

int enumGlyphLineTo(const DPPoint* delta, void* user) {
    EnumPolysRecord* r = recOf(user);
    DPPoint p = step(r, delta);
    if (append(r, p.x, p.y)) return 0;
    r->curX = p.x, r->curY = p.y;
    // From here on the next move has to end this sub-path instead of overwriting its point.
    r->openSubpath = 0;
    return 1;
}

int enumGlyphCurveTo(const DPPoint* d1, const DPPoint* d2, const DPPoint* d3, void* user) {
    EnumPolysRecord* r = recOf(user);
    // Each delta counts from the point before it, so the three steps must run in this order. From
    // a pen at (0,0) with an identity matrix and scale 1, the deltas (1,0), (1,1), (0,1) give the
    // points (1,0), (2,1), (2,2).
    DPPoint c1 = step(r, d1);
    DPPoint c2 = step(r, d2);
    DPPoint end = step(r, d3);
    return enumCurveTo(&c1, &c2, &end, user);
}

int enumGlyphQuadTo(const DPPoint* d1, const DPPoint* d2, void* user) {
    EnumPolysRecord* r = recOf(user);
    DPPoint c = step(r, d1);
    DPPoint end = step(r, d2);
    return enumQuadTo(&c, &end, user);
}

int enumGlyphClosePath(void* user) {
    EnumPolysRecord* r = recOf(user);
    // A sub-path of a move alone has nothing to close.
    if (r->openSubpath || r->count == 0) return 1;
    // Not marked as closing, unlike the point enumGlyphMoveTo adds: this edge was asked for and
    // belongs to a stroke as well. The pen is not moved, so the next delta still counts from the
    // last drawn point.
    if (append(r, r->startX, r->startY)) return 0;
    r->openSubpath = 0;
    r->curX = r->startX, r->curY = r->startY;
    return 1;
}

const DPPathEnumOps* ripGlyphEnumOps() {
    static const DPPathEnumOps kOps{
        enumGlyphMoveTo, enumGlyphLineTo, enumGlyphCurveTo,   nullptr, nullptr, nullptr,
        nullptr,         enumGlyphQuadTo, enumGlyphClosePath, nullptr};
    return &kOps;
}

// ---------------------------------------------------------------------------
// The record's glyph part

void ripGlyphRecordInit(DPVisObj* text, DPFont* font, EnumPolysRecord* rec, RenderContext* ctx) {
    // Without a text object, or without a matrix in it, the identity is used.
    DPMatrix m{1, 0, 0, 1, 0, 0};
    if (DPMatrix* tm = text ? dpTextGetMatrix(text) : nullptr) m = *tm;
    // The text's translation is kept apart, in pixels, and is cleared before the matrices are
    // joined.
    rec->originX = m.e * ctx->xScale;
    rec->originY = m.f * ctx->yScale;
    DPMatrix f{1, 0, 0, 1, 0, 0};
    bool found = false;
    RawFontStruct* raw = font ? font->rawFont : nullptr;
    if (DPDict* d = raw ? dpRawFontGetDict(raw) : nullptr) {
        DPArray* a = dpObjGetArray(dpDictGet(d, "FontMatrix", 0));
        // Only the first four entries are read, so an offset in FontMatrix is dropped. A shorter
        // array counts as missing, and the font's own matrix is taken below.
        if (a && dpArrayLen(a) >= 4) {
            float v[4];
            for (int i = 0; i < 4; i++) v[i] = dpObjGetReal(dpArrayGetObj(a, i));
            f = DPMatrix{v[0], v[1], v[2], v[3], 0, 0};
            found = true;
        }
    }
    if (!found && font) {
        const DPMatrix* fm = dpFontGetMatrixPtr(font);
        f = DPMatrix{fm->a, fm->b, fm->c, fm->d, 0, 0};
    }
    m.e = m.f = 0;
    DPMatrix g;
    dpMatrixConcat(&g, &f, &m);
    // Products of the diagonals alone: a FontMatrix of 0.001 with a text matrix of 12 gives 0.012.
    rec->glyphXScale = f.a * m.a;
    rec->glyphYScale = f.d * m.d;
    const float six[6] = {g.a, g.b, g.c, g.d, 0, 0};
    memcpy(rec->glyphMatrix, six, sizeof six);
    // A scale of zero or less would collapse or mirror the outline, so 1 takes its place.
    rec->glyphScale = ctx->glyphScale > 0 ? ctx->glyphScale : 1.0f;
}

// ---------------------------------------------------------------------------
// Char maps

CachedGlyph* ripGlyphCachedSlot(RenderContext* ctx) {
    auto* font = static_cast<StoredFont*>(ctx->currentFont);
    // Null tells the callers that this glyph is not cached. Otherwise the result points into the
    // stored font, which keeps owning it.
    if (ctx->drawGlyphsDirect || ctx->type3GlyphMode || !font) return nullptr;
    if (ctx->glyphSlot < 0 || ctx->glyphSlot >= RIP_STORED_FONT_MAX_GLYPHS) return nullptr;
    return &font->glyphs[ctx->glyphSlot];
}

// Returns 0 also when no map could be made; callers learn that from the slot's null map.
int ripGlyphMapSetup(RenderContext* ctx, EnumPolysRecord* rec) {
    if (rec->deviceSpace || rec->count <= 0) return 0;
    RipPoint* pts = pointsOf(rec);
    auto shift = [&](float dx, float dy) {
        if (dx == 0 && dy == 0) return;
        for (int32_t i = 0; i < rec->count; i++) pts[i].x += dx, pts[i].y += dy;
    };
    float minX = pts[0].x, maxX = pts[0].x, minY = pts[0].y, maxY = pts[0].y;
    for (int32_t i = 1; i < rec->count; i++) {
        minX = std::min(minX, pts[i].x), maxX = std::max(maxX, pts[i].x);
        minY = std::min(minY, pts[i].y), maxY = std::max(maxY, pts[i].y);
    }
    CachedGlyph* slot = ripGlyphCachedSlot(ctx);
    if (!slot) {
        // Outside the cache the points either stay as they are, in this mode, or move to the
        // pending position below.
        if (ctx->type3GlyphMode && !ctx->drawGlyphsDirect) return 0;
        float x = ctx->pendingGlyphX;
        // Centring takes off half the pixel width: an extent of 7.2 counts as 7 + 1 = 8 pixels and
        // moves the glyph left by 4.
        if (ctx->drawGlyphsDirect && !ctx->type3GlyphMode && ctx->centreGlyph)
            x -= float(std::trunc(double(maxX) - minX + 0.5) + 1) * 0.5f;
        shift(x, ctx->pendingGlyphY);
        return 0;
    }
    // The size is the rounded extent plus one, made even, plus the offset when the minimum is
    // positive. From 2.6 to 11.2 the extent 8.6 gives 9 + 1 = 10, left is 3 and the width becomes
    // 13.
    int64_t width = int64_t(std::trunc(double(maxX) - minX + 0.5)) + 1;
    int64_t rows = int64_t(std::trunc(double(maxY) - minY + 0.5)) + 1;
    width += width & 1;
    rows += rows & 1;
    int32_t left = nearest(minX), top = nearest(minY);
    // Kept from before the shift, because ripGlyphPaintCached compares these with the font's
    // heights.
    slot->yExtent[0] = minY, slot->yExtent[1] = maxY;
    if (minX > 0) width += left;
    if (minY > 0) rows += top;
    // Emptied before the early returns below, so a glyph that gets no map does not leave an older
    // one in the slot.
    freeMaps(slot);
    slot->mapWidth = slot->mapRows = 0;
    slot->width = slot->rows = slot->stride = 0;
    // A map past 64 MiB is not made: the caller draws such a glyph from its
    // outline into the page.
    if (width <= 0 || rows <= 0 || width * rows > (int64_t(64) << 20)) return 0;
    // From here the points are in map pixels; mapLeft and mapTop keep the offset that was taken
    // away.
    shift(float(-left), float(-top));
    slot->map = static_cast<uint8_t*>(kvnMalloc(size_t(width * rows), "charMap"));
    if (!slot->map) return 0;
    // The bytes start at 255 because the fill writes only where there is ink.
    memset(slot->map, 255, size_t(width * rows));
    slot->mapWidth = int32_t(width), slot->mapRows = int32_t(rows);
    slot->mapLeft = left, slot->mapTop = top;
    if (oneBitGrey(ctx) || !ctx->oversampledMap) return 0;
    // Sizes are cut down and positions rounded: a map 14 wide gives a bitmap 4 wide, and a left of
    // 5 becomes 2.
    int32_t w3 = int32_t(width / 3), r3 = int32_t(rows / 3);
    slot->width = slot->stride = w3;
    slot->rows = r3;
    slot->left = nearest(left / 3.0);
    slot->top = nearest(top / 3.0);
    // A map under 3 pixels in either direction keeps its full-size map but gets no bitmap.
    if (w3 <= 0 || r3 <= 0) return 0;
    slot->bitmap = static_cast<uint8_t*>(kvnMalloc(size_t(w3) * size_t(r3), "charMap2"));
    if (slot->bitmap) memset(slot->bitmap, 255, size_t(w3) * size_t(r3));
    return 0;
}

namespace {

// Fills the record's points (map pixels) into the slot's char map in ink.
int paintIntoMap(RenderContext* ctx, EnumPolysRecord* rec, CachedGlyph* slot) {
    if (!slot->map) return 0;
    RipMapTarget saved;
    // If Begin fails it has changed nothing, so there is nothing to end.
    if (int rc = ripMapTargetBegin(ctx, &saved, slot->map, slot->mapWidth, slot->mapRows, 0))
        return rc;
    DPColour ink{};
    int rc = ctx->callbacks.fillPolygon
                 ? ctx->callbacks.fillPolygon(ctx, pointsOf(rec), rec->count, &ink, 0)
                 : 0;
    // The context goes back to its old target even when the fill failed; only then is the result
    // returned.
    ripMapTargetEnd(ctx, &saved);
    return rc;
}

}  // namespace

int ripGlyphPaintCached(RenderContext* ctx, EnumPolysRecord* rec, DPVisObj* path, int* handled) {
    *handled = 0;
    // Without a slot handled stays 0 and the caller has to draw the glyph itself. With one it
    // becomes 1 even if there is no map to paint.
    CachedGlyph* slot = ctx->glyphMode ? ripGlyphCachedSlot(ctx) : nullptr;
    if (!slot || rec->deviceSpace) return 0;
    *handled = 1;
    if (!slot->map) return 0;  // too large: drawn from its outline instead
    const float* gm = rec->glyphMatrix;
    bool upright = std::fabs(gm[1]) < kSame && std::fabs(gm[2]) < kSame && gm[0] > 0 && gm[3] > 0;
    // Fitting is tried once per record: heightFitted is set before the second pass, so that pass
    // cannot start another.
    bool fits = !rec->heightFitted && ctx->glyphSlot <= 399 && upright && rec->count > 0 &&
                ctx->heightFitting;
    if (!fits) return paintIntoMap(ctx, rec, slot);
    // Fifteen percent of the map's rows, held to 1..4 pixels: 20 rows allow 3, 40 rows allow 4
    // instead of 6.
    double tolerance = std::clamp(slot->mapRows * 0.15, 1.0, 4.0);
    double s = double(ctx->yScale) * rec->glyphYScale;
    // Both font heights in whole pixels. At s = 0.03, heights of 700 and 0 give f = 21 and h = 0,
    // so 21 is expected.
    int32_t h = int32_t(std::trunc(ctx->blueHeights[1] * s + 0.5));
    int32_t f = int32_t(std::trunc(ctx->blueHeights[0] * s + 0.5));
    int32_t expected = f - h;
    float minY = slot->yExtent[0], maxY = slot->yExtent[1];
    int32_t actual = nearest(maxY) - nearest(minY);
    // The size already agrees, so only the map's position is set to the font's height, in place of
    // the rounded minY.
    if (expected == actual) {
        slot->mapTop = h;
        slot->top = nearest(h / 3.0);
        return paintIntoMap(ctx, rec, slot);
    }
    // Too far off to be a rounding difference, so the glyph keeps its own shape. At a tolerance of
    // 1 a difference of one pixel is already too much.
    if (std::abs(expected - actual) >= tolerance) return paintIntoMap(ctx, rec, slot);
    // Close to the zones: scale the outline to them and paint it again.
    kvnBufferReset(rec->points);
    // The callbacks append points and add deltas to the pen, so both must start from nothing or
    // the second outline would follow on from the first.
    rec->count = 0;
    rec->openSubpath = 0;
    rec->subpathCount = 0;
    rec->curX = rec->curY = rec->startX = rec->startY = 0;
    rec->penX = rec->penY = 0;
    rec->heightFitted = 1;
    // These ends index the points just thrown away.
    free(ctx->subpathEnds);
    ctx->subpathEnds = nullptr;
    ctx->subpathEndCount = 0;
    float span = maxY - minY;
    // Extents of 0.3 to 20.1 span 19.8, and 21 expected pixels give v = 1.06. Width and height are
    // scaled alike, so the proportions stay. A flat outline keeps its size instead of dividing by
    // zero.
    float v = span != 0 ? float(std::abs(h - f)) / span : 1.0f;
    rec->glyphXScale *= v, rec->glyphYScale *= v;
    // The other two entries were found to be near zero, so the diagonal is enough.
    rec->glyphMatrix[0] *= v, rec->glyphMatrix[3] *= v;
    freeMaps(slot);
    dpPathEnum(path, ripGlyphEnumOps(), rec);
    DPColour ink{};
    int rc = enumPolys(rec, ctx->callbacks.fillPolygon, &ink, ctx, 0, nullptr, path);
    // Set after the second pass, because setting up a new map writes its own tops.
    slot->mapTop = h;
    slot->top = nearest(h / 3.0);
    return rc;
}

// Upright also rules out mirrored glyphs: both diagonal entries must be positive.
int ripMatrixIsTurned(const DPMatrix* m) {
    bool upright = std::fabs(m->b) < kSame && std::fabs(m->c) < kSame && m->a > 0 && m->d > 0;
    return upright ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Retargeting at a byte map

int ripMapTargetBegin(RenderContext* ctx, RipMapTarget* s, uint8_t* map, int32_t width,
                      int32_t rows, int clipMaps) {
    size_t bytes = size_t(width) * size_t(rows);
    uint8_t* clip1 = nullptr;
    uint8_t* clip2 = nullptr;
    // Allocated before anything is saved or replaced, so a failure leaves the context untouched
    // and must not be followed by ripMapTargetEnd.
    if (clipMaps) {
        clip1 = static_cast<uint8_t*>(kvnMalloc(bytes, "type3 clipMap1"));
        clip2 = clip1 ? static_cast<uint8_t*>(kvnMalloc(bytes, "type3 clipMap2")) : nullptr;
        if (!clip1 || !clip2) {
            // At least one allocation failed, and clip2 is null in either case, so clip1 is all
            // there is to free.
            free(clip1);
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
        memset(clip1, 255, bytes);
        memset(clip2, 255, bytes);
    }
    // The fields saved here and those restored in ripMapTargetEnd must match; one missing there
    // would keep the map's value after the drawing is over.
    s->bandBitmap = ctx->bandBitmap;
    s->clipMap1 = ctx->clipMap1;
    s->clipMap2 = ctx->clipMap2;
    s->clipMapBytes = ctx->clipMapBytes;
    s->clipRowBytes = ctx->clipRowBytes;
    s->clipMapFresh = ctx->clipMapFresh;
    s->clipBypass = ctx->clipBypass;
    s->bandTopRow = ctx->bandTopRow;
    s->bandEndRow = ctx->bandEndRow;
    s->bandBytes = ctx->bandBytes;
    s->bandHeight = ctx->bandHeight;
    s->deviceBox = ctx->deviceBox;
    s->clipBox = ctx->clipBox;
    s->clipBoxPixels = ctx->clipBoxPixels;
    s->bandBox = ctx->bandBox;
    s->outputWidth = ctx->outputWidth;
    s->outputHeight = ctx->outputHeight;
    s->deviceMatrix = ctx->deviceMatrix;
    // Copied by value because the live stack is cleared below, so that clips made while drawing
    // into the map start from an empty one.
    memcpy(s->clipStack, ctx->clipStack, sizeof s->clipStack);
    memcpy(s->spareClipMaps, ctx->spareClipMaps, sizeof s->spareClipMaps);
    s->spareClipMapCount = ctx->spareClipMapCount;
    s->clipShared = ctx->clipShared;
    s->clipMapInUse = ctx->clipMapInUse;
    s->clipDepth = ctx->clipDepth;
    s->clipOverflow = ctx->clipOverflow;
    s->device = ctx->device;
    s->deviceBitsPerPixel = ctx->deviceBitsPerPixel;
    s->ditherGray = ctx->ditherGray;
    s->glyphOversampling = ctx->glyphOversampling;
    s->deviceComponents = ctx->deviceComponents;
    s->writers = ctx->writers;
    s->currentPixel = ctx->currentPixel;
    s->currentSpan = ctx->currentSpan;
    s->currentRect = ctx->currentRect;
    s->currentExtra = ctx->currentExtra;
    s->extraWriter = ctx->extraWriter;
    s->currentTile = ctx->currentTile;
    s->opacity = ctx->opacity;
    s->blendMode = ctx->blendMode;
    s->forceOpaque = ctx->forceOpaque;
    s->channelOpacityOn = ctx->channelOpacityOn;
    s->groupState = ctx->groupState;
    s->maskStack = ctx->maskStack;
    s->maskIndex = ctx->maskIndex;
    s->pendingGlyphX = ctx->pendingGlyphX;
    s->pendingGlyphY = ctx->pendingGlyphY;
    s->ownClipMaps = clipMaps ? 1 : 0;

    // Only after the saves, since the new device brings its own writers and pixel format.
    ripInstallDevice(ctx, RIP_DEVICE_GREY);
    ripResetCurrentWriters(ctx);
    // The page's oversampling is set again in case installing the device changed it.
    ctx->glyphOversampling = s->glyphOversampling;
    ctx->bandBitmap = map;
    // Fits in 32 bits for glyph maps, which ripGlyphMapSetup keeps to 64 MiB.
    ctx->bandBytes = int32_t(bytes);
    ctx->clipMap1 = clip1;
    ctx->clipMap2 = clip2;
    ctx->clipMapBytes = clipMaps ? int32_t(bytes) : 0;
    ctx->clipRowBytes = width;
    ctx->clipMapFresh = 1;
    ctx->clipBypass = 0;
    // The band is the whole map, rows 0 up to but not including rows.
    ctx->bandTopRow = 0;
    ctx->bandEndRow = rows;
    ctx->bandHeight = rows;
    ctx->deviceBox = RipDeviceBox{rows, 0, 0, width};
    ctx->outputWidth = width;
    ctx->outputHeight = rows;
    ctx->bandBox = DPRect{float(rows), 0, 0, float(width)};
    ctx->clipBox = ctx->bandBox;
    ctx->clipBoxPixels = ctx->bandBox;
    // The points are already in map pixels and must not be scaled again.
    dpMatrixIdentity(&ctx->deviceMatrix);
    memset(static_cast<void*>(ctx->clipStack), 0, sizeof ctx->clipStack);
    ctx->spareClipMapCount = 0;
    ctx->clipShared = 0;
    ctx->clipMapInUse = 0;
    ctx->clipDepth = 0;
    ctx->clipOverflow = 0;
    ctx->extraWriter = nullptr;
    ctx->currentTile = nullptr;
    // Opacity, blending, groups and masks of the page are switched off while the map is painted.
    ctx->opacity = 1.0f;
    ctx->blendMode = 0;
    ctx->channelOpacityOn = 0;
    ctx->groupState = nullptr;
    ctx->maskStack = nullptr;
    ctx->maskIndex = 0;
    return 0;
}

void ripMapTargetEnd(RenderContext* ctx, RipMapTarget* s) {
    // Clip maps the drawing made privately, and those its restores gave back.
    for (int32_t i = 0; i < ctx->spareClipMapCount; i++) free(ctx->spareClipMaps[i]);
    // The depth is held to the array's size so that the loop stays inside the stack.
    int32_t depth = std::min<int32_t>(ctx->clipDepth, RIP_CLIP_STACK_SIZE);
    for (int32_t i = 0; i < depth; i++) {
        uint8_t* m = ctx->clipStack[i].clipMap;
        // The current map is left for the frees below, and the page's own map is never freed here.
        if (m && m != ctx->clipMap1 && m != s->clipMap1) {
            // Several levels may share one map; clearing the later entries keeps it from being
            // freed twice.
            for (int32_t j = i + 1; j < depth; j++)
                if (ctx->clipStack[j].clipMap == m) ctx->clipStack[j].clipMap = nullptr;
            free(m);
        }
    }
    // Without own maps this still frees a map that clipping made during the drawing; if there was
    // none, the pointer is the null that Begin set.
    if (s->ownClipMaps || ctx->clipMap1 != s->clipMap1) free(ctx->clipMap1);
    if (s->ownClipMaps) free(ctx->clipMap2);
    // Restoring comes after the frees, which need the live pointers to tell the drawing's maps
    // from the page's.
    ctx->bandBitmap = s->bandBitmap;
    ctx->clipMap1 = s->clipMap1;
    ctx->clipMap2 = s->clipMap2;
    ctx->clipMapBytes = s->clipMapBytes;
    ctx->clipRowBytes = s->clipRowBytes;
    ctx->clipMapFresh = s->clipMapFresh;
    ctx->clipBypass = s->clipBypass;
    ctx->bandTopRow = s->bandTopRow;
    ctx->bandEndRow = s->bandEndRow;
    ctx->bandBytes = s->bandBytes;
    ctx->bandHeight = s->bandHeight;
    ctx->deviceBox = s->deviceBox;
    ctx->clipBox = s->clipBox;
    ctx->clipBoxPixels = s->clipBoxPixels;
    ctx->bandBox = s->bandBox;
    ctx->outputWidth = s->outputWidth;
    ctx->outputHeight = s->outputHeight;
    ctx->deviceMatrix = s->deviceMatrix;
    memcpy(static_cast<void*>(ctx->clipStack), s->clipStack, sizeof s->clipStack);
    memcpy(ctx->spareClipMaps, s->spareClipMaps, sizeof s->spareClipMaps);
    ctx->spareClipMapCount = s->spareClipMapCount;
    ctx->clipShared = s->clipShared;
    ctx->clipMapInUse = s->clipMapInUse;
    ctx->clipDepth = s->clipDepth;
    ctx->clipOverflow = s->clipOverflow;
    ctx->device = s->device;
    ctx->deviceBitsPerPixel = s->deviceBitsPerPixel;
    ctx->ditherGray = s->ditherGray;
    ctx->glyphOversampling = s->glyphOversampling;
    ctx->deviceComponents = s->deviceComponents;
    ctx->writers = s->writers;
    ctx->currentPixel = s->currentPixel;
    ctx->currentSpan = s->currentSpan;
    ctx->currentRect = s->currentRect;
    ctx->currentExtra = s->currentExtra;
    ctx->extraWriter = s->extraWriter;
    ctx->currentTile = s->currentTile;
    ctx->opacity = s->opacity;
    ctx->blendMode = s->blendMode;
    ctx->forceOpaque = s->forceOpaque;
    ctx->channelOpacityOn = s->channelOpacityOn;
    ctx->groupState = s->groupState;
    ctx->maskStack = s->maskStack;
    ctx->maskIndex = s->maskIndex;
    // Drawing into the map may have changed the pending position, which the page still needs.
    ctx->pendingGlyphX = s->pendingGlyphX;
    ctx->pendingGlyphY = s->pendingGlyphY;
}
