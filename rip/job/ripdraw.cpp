/*
 * Paints paths and images into the current band of a page and keeps the clip that limits them.
 * ripBeginPage opens the clip over the band's rows; after that a path is flattened into polygons,
 * which enumPolys hands to the fill or stroke callback, and these write through the current pixel,
 * span and rectangle writers of the context. Swapping those writers is how the same polygon code
 * paints into the band, a pattern tile or the clip map, so whoever swaps them must put them back.
 * The clip is a box plus a map for shapes a box cannot describe; saved states share the map, and a
 * new clip works on its own copy.
 */
#include "rip/job/ripdraw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppagebox.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpname.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "rip/aa/ripaapaths.h"
#include "rip/fill/ripfill.h"
#include "rip/fill/ripspan.h"
#include "rip/image/ripimage.h"
#include "rip/job/ripband.h"
#include "rip/job/ripjob.h"
#include "rip/paint/rippaint.h"
#include "rip/paint/rippattern.h"
#include "rip/paint/riptile.h"
#include "rip/stroke/ripflatten.h"
#include "rip/stroke/riphairline.h"
#include "rip/stroke/ripwideline.h"
#include "rip/text/ripcharmap.h"
#include "rip/write/ripwriters.h"

namespace {

// Tolerance for treating an opacity as 1 and for treating two y values as the same row.
constexpr float kSame = 0.0005f;
// Saves beyond this depth are refused.
constexpr int32_t kMaxClipSaves = 51;
// Device widths up to this are drawn as hairlines.
constexpr float kHairlineWidth = 1.49f;

// Whole pixels, halves away from zero.
DPRect pixelsOf(const DPRect& r) {
    // DPRect is filled in the order top, left, bottom, right, here and wherever a rectangle is
    // built from braces.
    return DPRect{std::round(r.top), std::round(r.left), std::round(r.bottom), std::round(r.right)};
}

// A page-space box through the device matrix, normalised and scaled.
DPRect toDevice(const RenderContext* ctx, const DPRect& box, bool rotate = true) {
    DPRect out = box;
    // Callers whose box must not go through the device matrix pass rotate as false; the scaling
    // below still applies to them.
    if (rotate) dpRectTransform(&out, &ctx->deviceMatrix, &box);
    // A rotation can swap the edges, so they are put in order before the box is compared with
    // anything.
    rectNormalise(&out);
    out.top *= ctx->yScale, out.bottom *= ctx->yScale;
    out.left *= ctx->xScale, out.right *= ctx->xScale;
    return out;
}

// Bounds of the quad in page space. A path object widens them by half its line width, since a
// stroke reaches that far beyond its outline: width 3 adds 1.5. A null object or another kind adds
// nothing.
DPRect quadBox(const DPQuad* quad, DPVisObj* obj) {
    DPRect box{};
    quadBounds(&box, quad);
    rectNormalise(&box);
    float w = obj && obj->kind == DP_VIS_PATH ? dpPathGetLineWidth(obj) : 0.0f;
    if (w != 0) rectInflate(&box, w / 2, w / 2);
    return box;
}

// The clip-map writers in device coordinates: with clipBypass set the
// clip-tested entries hand device columns and rows on unchanged.
void clipMapPixelDevice(RenderContext* ctx, int32_t x, int32_t y, const DPColour* colour) {
    // Row and column are worked out in 64 bits and dropped when they do not fit 32, so the casts
    // below cannot wrap a far-off point back into the map.
    int64_t row = ripBandRowOf(ctx, y);
    int64_t column = int64_t(x) - ctx->deviceBox.left;
    if (row < INT32_MIN || row > INT32_MAX || column < INT32_MIN || column > INT32_MAX) return;
    ripClipMapPixel(ctx, int32_t(column), int32_t(row), colour);
}

// Takes device y values, which grow upwards, and hands on band rows, which grow downwards. The
// larger y therefore gives the top row, and the two y values may come in either order.
void clipMapRectDevice(RenderContext* ctx, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                       const DPColour* colour) {
    int64_t rowTop = ripBandRowOf(ctx, std::max(y0, y1));
    int64_t rowBottom = ripBandRowOf(ctx, std::min(y0, y1));
    int64_t rows = int64_t(ctx->bandEndRow) - ctx->bandTopRow;
    // This test must come before the clamping, which would otherwise pull a rectangle outside the
    // band onto its first or last row.
    if (rowBottom < 0 || rowTop >= rows) return;
    rowTop = std::max<int64_t>(rowTop, 0);
    // The last row is inclusive and so stops at rows - 1, while the right column is exclusive and
    // may equal the output width.
    rowBottom = std::min<int64_t>(rowBottom, rows - 1);
    int64_t left = std::max<int64_t>(int64_t(x0) - ctx->deviceBox.left, 0);
    int64_t right = std::min<int64_t>(int64_t(x1) - ctx->deviceBox.left, ctx->outputWidth);
    if (right < left) return;
    ripClipMapRect(ctx, int32_t(left), int32_t(right), int32_t(rowTop), int32_t(rowBottom), colour);
}

// The writers and clipBypass travel together, because the flag tells which coordinates the writers
// are given. Restoring one without the other would shift the drawing.
struct Writers {
    RipPutPixelFn pixel;
    RipPutSpanFn span;
    RipFillRectFn rect;
    int32_t bypass;
};

Writers takeWriters(const RenderContext* ctx) {
    return Writers{ctx->currentPixel, ctx->currentSpan, ctx->currentRect, ctx->clipBypass};
}

void putWriters(RenderContext* ctx, const Writers& w) {
    ctx->currentPixel = w.pixel;
    ctx->currentSpan = w.span;
    ctx->currentRect = w.rect;
    ctx->clipBypass = w.bypass;
}

// Flattens the path afresh into the record's points: the enumeration turns
// the points into device pixels in place, so each use starts again.
int flatten(RenderContext* ctx, DPVisObj* path, EnumPolysRecord* rec) {
    // Buffer and record are reset together: counts left from the previous use would describe
    // points that are no longer there.
    kvnBufferReset(ctx->pointBuffer);
    rec->count = 0;
    rec->subpathCount = 0;
    rec->circle = 0;
    rec->openSubpath = 0;
    rec->deviceSpace = 0;
    rec->curX = rec->curY = rec->startX = rec->startY = 0;
    // Glyph outlines are relative moves in glyph units, but not inside Type 3
    // glyphs, whose paths are ordinary.
    const DPPathEnumOps* ops =
        ctx->glyphMode && !ctx->type3GlyphMode ? ripGlyphEnumOps() : ripPolyEnumOps();
    if (dpPathEnum(path, ops, rec) != 0) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The enumeration can return 0 with an out-of-memory error recorded; without this check a path
    // cut short would be painted as if whole.
    return kvnErrorCode() == KVN_ERR_NO_MEMORY ? KVN_ERR_NO_MEMORY : 0;
}

// The clip path painted into clip map 2 and merged into clip map 1.
int paintClip(RenderContext* ctx, DPVisObj* path, EnumPolysRecord* rec) {
    // Works in three steps: narrow the clip box, paint the path into clip map 2 with the clip-map
    // writers in place, then merge that into clip map 1. A path outside the band, or one that
    // leaves the box empty, ends early with 0, as an empty clip is a valid result.
    DPRect box{};
    dpPathGetBBox(&box, path);
    DPRect device = toDevice(ctx, box);
    DPRect whole{std::trunc(device.top + 0.5f), std::trunc(device.left + 0.5f),
                 std::trunc(device.bottom + 0.5f), std::trunc(device.right + 0.5f)};
    if (!rectOverlap(&whole, &ctx->bandBox)) {
        // Nothing can be drawn until the state is restored.
        ctx->clipMapFresh = 0;
        // With both boxes zeroed, ripClipIsEmpty makes the visibility tests refuse what follows,
        // so no map has to be painted.
        rectZero(&ctx->clipBox);
        rectZero(&ctx->clipBoxPixels);
        return 0;
    }
    // Passes the page-space box, not the device one above: the function does the transform itself,
    // and giving it the device box would apply the matrix and the scale twice.
    ripClipBoxToDevice(ctx, &box);
    if (ripClipIsEmpty(ctx)) return 0;
    // The saved state holds the map in force: this clip changes a copy.
    // The box is narrowed first, so the copy and the merge cover only the
    // area this clip leaves open.
    if (int rc = ripClipMapOwn(ctx)) return rc;
    // The call with 1 goes before the painting and the call with 0 after it; the second one merges
    // what was painted.
    ripClipMapCombine(ctx, 1);
    Writers before = takeWriters(ctx);
    ctx->currentPixel = clipMapPixelDevice;
    ctx->currentSpan = ripSpanClipMapSet;
    ctx->currentRect = clipMapRectDevice;
    // The clip-map writers above convert from device coordinates themselves, so the clip-tested
    // entries must pass positions on unchanged.
    ctx->clipBypass = 1;
    int rc = flatten(ctx, path, rec);
    DPColour any{};
    if (rc == 0) rc = enumPolys(rec, ctx->callbacks.fillPolygon, &any, ctx, 0, nullptr, path);
    // Restored before the error is looked at; otherwise a failed clip would leave later objects
    // painting into the map.
    putWriters(ctx, before);
    if (rc != 0) return rc;
    // The box does a rectangle's clipping; any other shape needs the map.
    if (!dpPathIsRectangle(path)) ctx->clipMapInUse = 1;
    ripClipMapCombine(ctx, 0);
    // The map now carries a clip: the next one intersects with it.
    ctx->clipMapFresh = 0;
    return 0;
}

// The anti-aliased painters blend one opaque colour straight into the band,
// or into the tile whose cell is being drawn: paths that need the writers'
// compositing, dashes or outlines stay on the own route.
bool strokesAntiAliased(const RenderContext* ctx, DPVisObj* path) {
    // The mask device has no anti-aliased painter: its strokes are filled.
    if (ctx->clipGroupPath || ctx->guidePass || ctx->annotPass || ctx->device == RIP_DEVICE_MASK)
        return false;
    // Inside a pattern cell the painter needs a tile it can write to.
    if (ctx->patternMode && !ripTileTarget(ctx)) return false;
    if (dpGetWireframeMode()) return false;
    DPArray* dashes = dpPathGetDashArray(path);
    if (dashes && dpArrayLen(dashes) > 0) return false;
    // An opacity of 0.9996 counts as opaque here, 0.999 does not.
    return ctx->blendMode == DP_BLEND_NORMAL && std::fabs(ctx->opacity - 1.0f) < kSame;
}

// Takes a page point to device pixels and adds half a pixel on both axes: a transformed x of 10 at
// scale 2 becomes 20.5.
DPPoint deviceCorner(const RenderContext* ctx, const DPPoint& p) {
    float x, y;
    dpMatrixTransformXY(&x, &y, &ctx->deviceMatrix, p.x, p.y);
    return DPPoint{x * ctx->xScale + 0.5f, y * ctx->yScale + 0.5f};
}

}  // namespace

int ripBeginPage(RenderContext* ctx, const DPRect* mediaBox, const DPRect* cropBox) {
    (void)mediaBox, (void)cropBox;
    // Geometry and band layout are worked out once, on band 1, and reused by the later bands; the
    // allocation, the clearing and the clip reset below run for every band.
    if (ctx->bandNumber == 1) {
        if (int rc = ripSetupGeometry(ctx)) return rc;
        ripComputeBands(ctx);
    }
    if (int rc = ripAllocBands(ctx)) return rc;
    ripBandClear(ctx);
    ctx->clipMapInUse = 0;
    ctx->clipShared = 0;
    ctx->clipOverflow = 0;
    // The band's rows are open until a clip narrows them.
    float top = float(ctx->deviceBox.top - ctx->bandTopRow);
    // Rows count down from the top of the device box while y grows upwards. With a box from 1000
    // down to 0 and a band of rows 900 to 1100, the clip runs from y 100 to max(-100, 0) = 0, so a
    // last band that reaches past the page is cut at its edge.
    float bottom = float(std::max(ctx->deviceBox.top - ctx->bandEndRow, ctx->deviceBox.bottom));
    ctx->bandBox = DPRect{top, float(ctx->deviceBox.left), bottom, float(ctx->deviceBox.right)};
    ctx->clipBox = ctx->bandBox;
    ctx->clipBoxPixels = pixelsOf(ctx->clipBox);
    return 0;
}

// Paints in the order fill, stroke, clip. The clip comes last because the path's own fill and
// stroke belong under the clip in force before it. An error in one step is kept while the later
// steps still run.
int ripPaintPath(RenderContext* ctx, intptr_t a, intptr_t b, DPVisObj* path, int clip, int second) {
    if (!path || path->kind != DP_VIS_PATH) return 0;
    if (ctx->scratchText) kvnBufferReset(ctx->scratchText);
    // Created on first use and kept in the context; flatten empties it before each use.
    if (!ctx->pointBuffer && !(ctx->pointBuffer = kvnBufferCreateX()))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // On the stack: a fault inside the painting jumps over any clean-up.
    EnumPolysRecord record;
    EnumPolysRecord* rec = &record;
    ripPolyRecordInit(reinterpret_cast<void*>(a), reinterpret_cast<void*>(b), rec, ctx);
    rec->lineWidth = dpPathGetLineWidth(path);
    // The vertical scale alone sets the device width: 0.5 at a yScale of 2 is 1 pixel.
    rec->deviceLineWidth = rec->lineWidth * ctx->yScale;
    float minWidth = dpPathGetMinLineWidth(path);
    // The minimum is in device pixels. A width of 0.2 at scale 2 gives 0.4, which a minimum of 1
    // raises to 1; in outline mode it becomes 0 instead, which the stroke step draws as a
    // hairline.
    if (rec->deviceLineWidth < minWidth)
        rec->deviceLineWidth = dpGetWireframeMode() ? 0.0f : minWidth;
    rec->filled = dpPathIsFilled(path);
    rec->lineJoin = dpPathGetLineJoin(path);
    rec->lineCap = dpPathGetLineCap(path);
    rec->tolerance = float(dpPathGetFlatness(path));
    bool isClip = dpVisObjIsClipPath(path) != 0;
    // drawPath sets the clip flag inside Type 3 glyphs. Those paths take the simpler route unless
    // they clip, since a clip path has to reach the clip step at the end.
    if (clip && !isClip) return ripPaintPathPolygons(ctx, path, rec);

    Writers before = takeWriters(ctx);
    // Covers every return below. A fault skips it, and then restoreObjectState puts the writers
    // back.
    KVN_ON_EXIT { putWriters(ctx, before); };
    // A tenth of the path's flatness, brought to page units: flatness 1 at scale 2 gives 0.05. A
    // scale of 0 is replaced by 1 to avoid the division.
    rec->tolerance = rec->tolerance / (rec->yScale != 0 ? rec->yScale : 1.0f) * 0.1f;
    ctx->paintOp = dpPathGetPaintOp(path);
    DPRect box{};
    dpPathGetBBox(&box, path);
    // A clip path is never skipped for being out of sight: it must still empty the clip, or the
    // objects it should hide would be drawn.
    if (!isClip && !ripBoxInClip(ctx, &box, 0)) return 0;
    DPColour fill{}, stroke{};
    dpPathGetColours(path, &fill, &stroke, 0);
    int result = 0;
    // Keeps the first error and lets the steps go on, so a path whose fill failed still sets its
    // clip.
    auto keep = [&result](int rc) {
        if (rc != 0 && result == 0) result = rc;
    };

    // These two values mean that an anti-aliased entry has handed back one part with the fill
    // already done; filling again would paint it twice.
    bool fills = second != RIP_OWN_STROKE && second != RIP_OWN_CLIP;
    if (fills && ripPaintOpFills(ctx->paintOp) && !ctx->clipGroupPath) {
        int paint = 1;
        // A pushed tile is recognised by comparing the current tile with this one after the colour
        // set-up, and the tiles above it are popped later, on failure too.
        PatternTile* below = ctx->currentTile;
        int rc = ripSetPaintColour(ctx, &fill, &fill, &box, dpPathGetMatrix(path), 1, &paint);
        // A tiling pattern pushed its tile: the fill goes through the
        // pattern writers, and the tile goes when the fill is done.
        bool tiled = ctx->currentTile != below;
        int32_t patternMode = ctx->patternMode;
        if (tiled && rc == 0) {
            ctx->patternMode = 1;
            ctx->currentPixel = ctx->writers.patternPixel;
            ctx->currentSpan = ctx->writers.patternSpan;
            ctx->currentRect = ctx->writers.fillRect;
        }
        // A colour still in the pattern space is filled only when a tile stands behind it; without
        // one there is no plain colour to paint with.
        if (rc == 0 && paint && (fill.space != DP_CS_PATTERN || tiled)) {
            rc = flatten(ctx, path, rec);
            // Flattening can mark the whole path as a circle, which has its own filler in place of
            // the polygon one.
            if (rc == 0 && rec->circle)
                rc = ripFillCirclePath(ctx, rec, &fill);
            else if (rc == 0)
                rc = enumPolys(rec, ctx->callbacks.fillPolygon, &fill, ctx, 0, nullptr, path);
        }
        while (tiled && ctx->currentTile && ctx->currentTile != below) ripPopPatternTile(ctx);
        // Put back here and not left to the exit guard, because the stroke and clip steps below
        // must not write through the pattern writers.
        if (tiled) putWriters(ctx, before);
        ctx->patternMode = patternMode;
        keep(rc);
    }

    // With outlineClipPaths on, a clip path also shows its outline. The annotation and form-field
    // passes switch the flag off while they draw.
    bool outlineClip = isClip && ctx->outlineClipPaths && !dpPathIsClipPaint(path);
    bool strokes = second != RIP_OWN_CLIP && (dpPathIsStroked(path) || outlineClip);
    // The anti-aliased route needs a second flag of 0. When that painter hands the stroke back it
    // calls with RIP_OWN_STROKE, which keeps the path from going round in circles.
    if (strokes && !second && dpPathIsStroked(path) && strokesAntiAliased(ctx, path)) {
        keep(ripAAStrokePath(ctx, a, b, path, clip));
    } else if (strokes) {
        ctx->clipBypass = 0;
        DPColour colour = stroke;
        if (outlineClip) {
            // The outline takes the second default colour and half a pixel of width, so it ends up
            // as a hairline. The page-space width is derived back from that: 0.25 at an xScale of
            // 2.
            colour = ctx->defaultColours[1];
            rec->deviceLineWidth = 0.5f;
            rec->lineWidth = 0.5f / (ctx->xScale != 0 ? ctx->xScale : 1.0f);
        }
        int paint = 1;
        int rc = ripSetPaintColour(ctx, &colour, &colour, &box, dpPathGetMatrix(path), 1, &paint);
        if (rc == 0 && paint && colour.space != DP_CS_PATTERN) {
            // Filling closed the sub-paths for the filler; a stroke keeps
            // them as drawn.
            int filled = rec->filled;
            rec->filled = 0;
            rc = flatten(ctx, path, rec);
            rec->filled = filled;
            // A width of 1.2 pixels goes out as polylines; 1.6 is built into an outline, asked for
            // by the 1 below, and filled like any polygon.
            if (rc == 0 && rec->deviceLineWidth <= kHairlineWidth)
                rc = enumPolys(rec, ctx->callbacks.strokePolygon, &colour, ctx, 0, nullptr, path);
            else if (rc == 0)
                rc = enumPolys(rec, ctx->callbacks.fillPolygon, &colour, ctx, 1, nullptr, path);
        }
        keep(rc);
    }

    // Skipped when only the stroke was handed back, as the clip would then be applied a second
    // time, and for a Clip group's own path.
    if (isClip && !ctx->clipGroupPath && second != RIP_OWN_STROKE) {
        if (!second && clip != 1)
            keep(ripAAClipPath(ctx, path));
        else
            keep(paintClip(ctx, path, rec));
    }
    return result;
}

// Fills and then strokes with the record the caller prepared. Unlike ripPaintPath it stops at the
// first error, and it sets no clip and does no anti-aliasing.
int ripPaintPathPolygons(RenderContext* ctx, DPVisObj* path, EnumPolysRecord* rec) {
    Writers before = takeWriters(ctx);
    // clipBypass ends up 0 whatever it was on entry, since the line after the restore overrides
    // the saved value.
    KVN_ON_EXIT {
        putWriters(ctx, before);
        ctx->clipBypass = 0;
    };
    // A fixed tolerance replaces the one taken from the path's flatness.
    rec->tolerance = 0.013888889f;
    ctx->paintOp = dpPathGetPaintOp(path);
    DPColour fill{}, stroke{};
    dpPathGetColours(path, &fill, &stroke, 0);
    DPRect box{};
    dpPathGetBBox(&box, path);
    if (rec->filled) {
        int paint = 1;
        if (int rc = ripSetPaintColour(ctx, &fill, &fill, &box, dpPathGetMatrix(path), 1, &paint))
            return rc;
        if (int rc = flatten(ctx, path, rec)) return rc;
        if (int rc = enumPolys(rec, ctx->callbacks.fillPolygon, &fill, ctx, 0, nullptr, path))
            return rc;
    }
    if (dpPathIsStrokedEx(path, 1)) {
        int paint = 1;
        if (int rc =
                ripSetPaintColour(ctx, &stroke, &stroke, &box, dpPathGetMatrix(path), 1, &paint))
            return rc;
        // As in ripPaintPath, the stroke needs the sub-paths left open, so the path is flattened
        // again with filled off. The record keeps that 0 on return.
        rec->filled = 0;
        if (int rc = flatten(ctx, path, rec)) return rc;
        bool thin = rec->deviceLineWidth <= kHairlineWidth;
        return enumPolys(rec, thin ? ctx->callbacks.strokePolygon : ctx->callbacks.fillPolygon,
                         &stroke, ctx, thin ? 0 : 1, nullptr, path);
    }
    return 0;
}

int ripSaveClip(RenderContext* ctx) {
    // A refused save still returns 0 and is counted, so saves and restores stay paired. After 53
    // saves, 51 are stored and the first two restores just count down.
    if (ctx->clipDepth >= kMaxClipSaves) {
        ctx->clipOverflow++;
        return 0;
    }
    ClipState& entry = ctx->clipStack[ctx->clipDepth++];
    entry.clipMap = ctx->clipMap1;
    entry.clipBox = ctx->clipBox;
    entry.clipMapInUse = ctx->clipMapInUse;
    // From here the map belongs to the saved state as well; the flag makes the next clip take its
    // own copy instead of changing the saved one.
    ctx->clipShared = 1;
    return 0;
}

int ripRestoreClip(RenderContext* ctx) {
    // A restore paired with a refused save leaves the clip as it is.
    if (ctx->clipOverflow > 0) {
        ctx->clipOverflow--;
        return 0;
    }
    // A restore without a save is ignored.
    if (ctx->clipDepth <= 0) return 0;
    ClipState& entry = ctx->clipStack[ctx->clipDepth - 1];
    // ripFreeClipMap clears the entries of a map it frees. Such an entry has nothing to give back:
    // it is popped and the clip in force stays.
    if (entry.clipMap) {
        // A different pointer means a clip made a private copy since the save, and that copy is
        // finished with. The same pointer is the saved map itself and must survive.
        if (ctx->clipMap1 != entry.clipMap) ripClipMapRelease(ctx, ctx->clipMap1);
        ctx->clipMap1 = entry.clipMap;
        // The context holds the map again, so the popped entry must not keep a second reference to
        // it.
        entry.clipMap = nullptr;
        ctx->clipBox = entry.clipBox;
        ctx->clipBoxPixels = dpRectIsNull(&entry.clipBox) ? entry.clipBox : pixelsOf(entry.clipBox);
        ctx->clipMapInUse = entry.clipMapInUse;
    }
    // The entry is popped before the sharing test, which has to look at the save below. Two saves
    // with no clip between them hold one map, so after the inner restore it still counts as
    // shared.
    ctx->clipDepth--;
    ctx->clipBypass = 0;
    // The restored map is shared again when the save below holds it too.
    ctx->clipShared =
        ctx->clipDepth > 0 && ctx->clipStack[ctx->clipDepth - 1].clipMap == ctx->clipMap1;
    return 0;
}

void ripFreeClipMap(RenderContext* ctx, uint8_t** map) {
    if (!map || !*map) return;
    // Goes through the whole stack before the map is freed, because several saves may hold it and
    // a later restore would otherwise bring back a freed pointer.
    for (ClipState& entry : ctx->clipStack)
        if (entry.clipMap == *map) entry.clipMap = nullptr;
    free(*map);
    *map = nullptr;
}

void ripClipBoxToDevice(RenderContext* ctx, const DPRect* box) {
    // An empty clip stays empty; intersecting can only narrow it.
    if (ripClipIsEmpty(ctx)) return;
    DPRect device = toDevice(ctx, *box);
    DPRect out{};
    if (rectIntersect(&out, &ctx->clipBox, &device)) {
        ctx->clipBox = out;
        ctx->clipBoxPixels = pixelsOf(out);
    } else {
        // A box that misses the clip leaves a zeroed one, the form in which ripClipIsEmpty
        // recognises that nothing is open.
        rectZero(&ctx->clipBox);
        rectZero(&ctx->clipBoxPixels);
    }
}

int ripDrawImage(RenderContext* ctx, DPQuad* quad, DPVisObj* image, DPPicInfo* info) {
    if (!ctx->bandBitmap) return KVN_FAIL(KVN_ERR_NOT_EXIST, "render offscreen is NULL");
    // Inside a Type 3 glyph both visibility tests are skipped and the image is drawn.
    if (!ctx->type3GlyphMode &&
        !(ripQuadInClip(ctx, quad, nullptr) && ripQuadInBand(ctx, quad, nullptr)))
        return 0;
    const DPPoint corners[4] = {quad->p0, quad->p1, quad->p2, quad->p3};
    if (ctx->imagePlaceholders && !ctx->type3GlyphMode) {
        DPColour colour{};
        const DPName* name = nullptr;
        if (image && (image->kind == DP_VIS_IMAGE || image->kind == DP_VIS_INLINE_IMAGE))
            name = static_cast<DPImageObj*>(image)->resName;
        const char* text = name ? dpNameGetStr(name) : nullptr;
        if (text && *text) {
            // Each character from '0' up adds its distance from '0' to ten
            // times the running value.
            uint32_t index = 0;
            // For the name "Im12" the value runs 25, 311, 3111, 31112. Characters below '0' are
            // passed over, and a long name wraps round in 32 bits, which is harmless for a palette
            // index.
            for (const char* c = text; *c; c++)
                if (uint8_t(*c) >= 48) index = index * 10 + uint32_t(uint8_t(*c) - 48);
            // The mask drops the top bit so that the index is not negative as an int.
            dpColourFromIndex(&colour, int(index & 0x7fffffff));
            // The engine's palette hands its components over on the 0..255
            // scale; the colour set-up takes 0..1.
            bool wide = false;
            // One component above 1 marks the whole colour as 0..255: (255, 128, 0) becomes about
            // (1, 0.5, 0).
            for (int i = 0; i < colour.count; i++) wide = wide || colour.comps[i] > 1.0f;
            if (wide)
                for (int i = 0; i < colour.count; i++) colour.comps[i] /= 255.0f;
        } else {
            colour.space = DP_CS_DEVICE_RGB;
            colour.count = 3;
            for (int i = 0; i < 3; i++) colour.comps[i] = 150.0f / 255.0f;
        }
        int paint = 1;
        if (int rc = ripSetPaintColour(ctx, &colour, &colour, nullptr, nullptr, 0, &paint))
            return rc;
        RipPoint points[4];
        for (int i = 0; i < 4; i++) {
            DPPoint p = deviceCorner(ctx, corners[i]);
            points[i] = RipPoint{p.x, p.y, 0, 0};
        }
        return ripFillPolygon(ctx, points, 4, &colour, 0);
    }
    DPVisObj* parent = image ? dpVisObjGetParent(image) : nullptr;
    // Images in a text clip group are drawn as usual even in outline mode.
    if (dpGetWireframeMode() && !(parent && dpGroupIsTextClip(parent))) {
        // A copy, because the page rotation is applied to it and the caller's quad must stay as it
        // is.
        DPQuad rotated = *quad;
        DPPageRotation rotation{};
        if (ctx->page) {
            dpPageGetRotation(ctx->page, &rotation);
            pageRotQuad(&rotation, &rotated);
        }
        const DPPoint q[4] = {rotated.p0, rotated.p1, rotated.p2, rotated.p3};
        DPPoint outline[8];
        // One stroke without lifting: 1-2-3-0-1 goes round the four sides, 1-3 is a diagonal, 3-2
        // retraces a side and 2-0 is the other diagonal.
        const int order[8] = {1, 2, 3, 0, 1, 3, 2, 0};
        for (int i = 0; i < 8; i++)
            outline[i] =
                DPPoint{q[order[i]].x * ctx->xScale + 0.5f, q[order[i]].y * ctx->yScale + 0.5f};
        // The outline colour of outline mode, which paths report there too.
        DPColour colour{};
        colour.space = DP_CS_DEVICE_RGB;
        colour.count = 3;
        colour.comps[0] = 0.7f, colour.comps[1] = 0.7f, colour.comps[2] = 0.95f;
        int paint = 1;
        if (int rc = ripSetPaintColour(ctx, &colour, &colour, nullptr, nullptr, 0, &paint))
            return rc;
        ripDrawPolyline(ctx, 8, outline, &colour);
        return 0;
    }
    DPPoint device[4];
    for (int i = 0; i < 4; i++)
        dpMatrixTransformXY(&device[i].x, &device[i].y, &ctx->deviceMatrix, corners[i].x,
                            corners[i].y);
    // Sorting loses track of which corner is which, so the matrix below is built from the quad and
    // not from this array.
    qsort(device, 4, sizeof(DPPoint), ripCompareCornersYX);
    // The image's matrix takes the unit square onto its quad (corners 0, 1,
    // 2, 3 at (0, 0), (0, 1), (1, 1), (1, 0)); through the device matrix
    // it gives the device image matrix the renderer inverts.
    DPMatrix unit{quad->p3.x - quad->p0.x,
                  quad->p3.y - quad->p0.y,
                  quad->p1.x - quad->p0.x,
                  quad->p1.y - quad->p0.y,
                  quad->p0.x,
                  quad->p0.y};
    // Corners 0, 1 and 3 fix the matrix. The point (1, 1) lands on p1 + p3 - p0, which is corner 2
    // when the quad is a parallelogram.
    DPMatrix both{};
    dpMatrixConcat(&both, &unit, &ctx->deviceMatrix);
    const float six[6] = {both.a, both.b, both.c, both.d, both.e, both.f};
    RipInverseMatrix* inverse = ripCalcInverseMatrix(six);
    // Without an inverse, device pixels cannot be traced back to the image, so it is left out and
    // 0 returned.
    if (!inverse) return 0;
    KVN_ON_EXIT { free(inverse); };
    (void)info;
    if (ctx->type3GlyphMode) return ripRenderImageDirect(device, image, ctx, inverse);
    return ripRenderImage(device, image, ctx, inverse);
}

int ripStrokePolygon(RenderContext* ctx, const RipPoint* points, int32_t count,
                     const DPColour* colour, float lineWidth) {
    (void)lineWidth;
    if (!ctx->bandBitmap) return KVN_FAIL(KVN_ERR_NOT_EXIST, "render offscreen is NULL");
    // A count of 0 or less is an empty path, not an error.
    if (count <= 0) return 0;
    // Room for every point is enough, as each sub-path is copied to the start of the same buffer
    // and drawn before the next.
    auto* line = static_cast<DPPoint*>(kvnMalloc(sizeof(DPPoint) * size_t(count),
                                                 ctx->subpathEndCount ? "drawPoly2" : "drawPoly1"));
    if (!line) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { free(line); };
    // Each sub-path is its own polyline; closing points are left out.
    auto draw = [&](int32_t from, int32_t to) {
        int32_t n = 0;
        // The test against count protects the read from a recorded end that lies past the last
        // point.
        for (int32_t i = from; i <= to && i < count; i++)
            if (!points[i].closing) line[n++] = DPPoint{points[i].x, points[i].y};
        ripDrawPolyline(ctx, n, line, colour);
    };
    int32_t start = 0;
    // Each recorded end is the index of a sub-path's last point. With 10 points and ends 3 and 7,
    // the runs are 0 to 3 and 4 to 7, and the line after the loop draws 8 to 9. Without ends, all
    // points form one polyline.
    for (int32_t e = 0; e < ctx->subpathEndCount && ctx->subpathEnds; e++) {
        int32_t end = ctx->subpathEnds[e];
        // An end before the current start would give an empty run and move the start backwards,
        // drawing points again.
        if (end < start) continue;
        draw(start, end);
        start = end + 1;
    }
    if (start < count) draw(start, count - 1);
    return 0;
}

int ripFillPolygon(RenderContext* ctx, const RipPoint* points, int32_t count,
                   const DPColour* colour, float lineWidth) {
    (void)lineWidth;
    DPVisObj* current = ctx->current;
    // Skips an object lying wholly outside the crop box. Clip paths are exempt because they must
    // take effect anyway; pattern cells, Type 3 glyphs and groups are exempt too.
    if (!ctx->patternMode && !ctx->type3GlyphMode && current && ctx->page &&
        !dpVisObjIsClipPath(current) && !ctx->groupState) {
        DPRect crop{}, box = current->bbox;
        dpPageGetCropBox(ctx->page, &crop);
        rectNormalise(&crop);
        rectNormalise(&box);
        if (!rectOverlap(&box, &crop)) return 0;
    }
    if (count <= 0) return 0;
    auto* pts = static_cast<RipPoint*>(kvnMalloc(sizeof(RipPoint) * size_t(count), "fillPoly3"));
    if (!pts) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { free(pts); };
    // The painters below work on a copy, so the caller's points stay unchanged.
    memcpy(pts, points, sizeof(RipPoint) * size_t(count));
    int32_t n = count;
    // Drops one repeated end point, so that a line given as three points with the last two equal
    // is still seen as two points.
    if (n >= 2 && pts[n - 1].x == pts[n - 2].x && pts[n - 1].y == pts[n - 2].y) n--;
    // Whether it is a rectangle is asked of the current object, not of the points, so the object
    // being walked must be the one these points came from.
    if (n >= 4 && current && current->kind == DP_VIS_PATH && dpPathIsRectangle(current) &&
        !ctx->type3GlyphMode) {
        ripFillRectPolygon(ctx, pts, colour);
        return 0;
    }
    // Two or three points on one row enclose no area, and are drawn as a single run of pixels
    // instead.
    bool flat = (n == 2 && std::fabs(pts[0].y - pts[1].y) < kSame) ||
                (n == 3 && std::fabs(pts[1].y - pts[0].y) < kSame &&
                 std::fabs(pts[2].y - pts[0].y) < kSame);
    if (flat) {
        float lo = pts[0].x, hi = pts[0].x;
        for (int32_t i = 1; i < n; i++) lo = std::min(lo, pts[i].x), hi = std::max(hi, pts[i].x);
        double from = std::round(double(lo)), to = std::round(double(hi));
        // At least one pixel is drawn: 3.2 to 3.4 rounds to 3 and 3, giving a run of 1, while 2.6
        // to 7.4 gives 4 pixels from 3.
        double run = std::max(to - from, 1.0);
        // The limits keep the casts below within 32 bits; a run beyond them is not drawn.
        if (std::fabs(from) < 2e9 && run < 2e9 && std::fabs(pts[0].y) < 2e9)
            ripPutSpanClipped(ctx, int32_t(from), int32_t(std::round(pts[0].y)), int32_t(run),
                              colour);
        return 0;
    }
    ripScanFill(ctx, n, pts, colour, 0);
    return 0;
}

int ripQuadInClip(RenderContext* ctx, const DPQuad* quad, DPVisObj* obj) {
    if (ripClipIsEmpty(ctx)) return 0;
    DPRect device = toDevice(ctx, quadBox(quad, obj));
    return rectOverlap(&device, &ctx->clipBox);
}

// Like ripQuadInClip, but leaves out the device matrix and applies just the scale.
int ripQuadInClipUnrotated(RenderContext* ctx, const DPQuad* quad, DPVisObj* obj) {
    if (ripClipIsEmpty(ctx)) return 0;
    DPRect device = toDevice(ctx, quadBox(quad, obj), false);
    return rectOverlap(&device, &ctx->clipBox);
}

int ripQuadInBand(RenderContext* ctx, const DPQuad* quad, DPVisObj* obj) {
    if (ripClipIsEmpty(ctx)) return 0;
    DPRect device = toDevice(ctx, quadBox(quad, obj));
    // Turns upward y values into rows counted from the top: with a height of 1000 and a bottom of
    // 0, y 900 to 950 becomes rows 50 to 100. With clipBypass set the values are compared as they
    // are.
    if (!ctx->clipBypass) {
        float base = float(ctx->outputHeight + ctx->deviceBox.bottom);
        device = DPRect{base - device.bottom, device.left, base - device.top, device.right};
    }
    // Rows grow downwards: the box's rows must meet the band's.
    float first = std::min(device.top, device.bottom), last = std::max(device.top, device.bottom);
    // Both ends are inclusive, so a box that just touches the band's edge is still drawn.
    return last >= float(ctx->bandTopRow) && first <= float(ctx->bandEndRow);
}

int ripBoxInClipOrClipPath(RenderContext* ctx, DPVisObj* obj, const DPRect* box, float margin) {
    if (ripClipIsEmpty(ctx)) return 0;
    // A clip path passes wherever it lies, since it has to narrow the clip even from outside.
    if (obj && dpVisObjIsClipPath(obj)) return 1;
    return ripBoxInClip(ctx, box, margin);
}

int ripBoxInClip(RenderContext* ctx, const DPRect* box, float margin) {
    if (ripClipIsEmpty(ctx)) return 0;
    DPRect device = toDevice(ctx, *box);
    // The margin is added after scaling and so counts in device pixels, doubled: a margin of 1
    // passes 2 on for each direction.
    rectInflate(&device, 2 * margin, 2 * margin);
    return rectOverlap(&device, &ctx->clipBox);
}

int ripDeviceBoxIntersects(RenderContext* ctx, const DPRect* box, const DPRect* other) {
    if (ripClipIsEmpty(ctx)) return 0;
    DPRect device = toDevice(ctx, *box);
    // The box is brought to whole pixels first; for positive edges this rounds to the nearest,
    // 10.5 becoming 11. The other box is used as given and must already be in device pixels.
    device = DPRect{std::trunc(device.top + 0.5f), std::trunc(device.left + 0.5f),
                    std::trunc(device.bottom + 0.5f), std::trunc(device.right + 0.5f)};
    return rectIntersects(&device, other);
}
