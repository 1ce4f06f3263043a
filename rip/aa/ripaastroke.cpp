/*
 * Paints the records of a stroke into the band, or into the tile of a pattern cell, through AGG
 * and the clip map. The four entries differ only in pixel layout and in the flag for the coverage
 * curve; paintStroke settles colour, width and clip area, attaches the engine's buffers and picks
 * the pixel format. strokeRecords then sends each record through a stroke converter, the
 * rasteriser and a scanline renderer. These converters, the rasteriser and the buffers belong to
 * the context's engine and outlive the call, so they are set up anew for each paint.
 */
#include "rip/aa/ripaastroke.h"

#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "dpd/content/dppath.h"
#include "global/core/kvnerror.h"
#include "rip/aa/ripaaclip.h"
#include "rip/aa/ripaaengine.h"
#include "rip/aa/ripaapaths.h"
#include "rip/job/ripband.h"
#include "rip/paint/rippaint.h"
#include "rip/paint/riptile.h"

namespace {

enum class Layout { Cmyk, Gray, Rgb, Bgra, Rgba, Tile };

agg::line_cap_e capOf(uint8_t cap) {
    return cap == 1 ? agg::round_cap : cap == 2 ? agg::square_cap : agg::butt_cap;
}

// Joins other than 1 and 2 are mitred; past the miter limit AGG's revert form falls back to a
// plain bevel.
agg::line_join_e joinOf(uint8_t join) {
    return join == 1 ? agg::round_join : join == 2 ? agg::bevel_join : agg::miter_join_revert;
}

template <class Stroke>
void configure(Stroke& stroke, double width, agg::line_cap_e cap, agg::line_join_e join,
               double miter) {
    stroke.width(width);
    stroke.line_cap(cap);
    stroke.line_join(join);
    stroke.miter_limit(miter);
}

// Clamps, then cuts off the fraction: -3 gives 0, 127.9 gives 127 and 300 gives 255. The clamp
// must come first, as the narrowing to 8 bits would wrap.
agg::int8u component(const DPColour& colour, int i) {
    float v = colour.comps[i];
    return agg::int8u(v <= 0 ? 0 : v >= 255 ? 255 : int(v));
}

template <class Masked, class Colour>
void strokeRecords(RipAAEngine* engine, AggPathArray* array, DPVisObj* path, Masked& masked,
                   const Colour& colour, const RipClipArea& area, double width, double miter) {
    // AGG's clip box includes its last column and row. The area's right edge is exclusive, so 0 to
    // 100 becomes columns 0 to 99, while its bottom is already the last row.
    agg::renderer_base<Masked> base(masked);
    // Clip map 1 holds the clip only within the clip area.
    base.clip_box(area.left, area.top, area.right - 1, area.bottom);
    agg::renderer_scanline_aa_solid<agg::renderer_base<Masked>> solid(base);
    solid.color(colour);
    for (int32_t i = 0; i < array->capacity; i++) {
        const AggPathRecord* rec = array->records[i];
        if (!rec) continue;
        agg::line_cap_e cap = capOf(dpPathGetLineCap(path));
        agg::line_join_e join = joinOf(dpPathGetLineJoin(path));
        // Each record is rasterised and painted on its own.
        engine->rasteriser.reset();
        // The record is selected before add_path, which reads the vertices at once. Configuring
        // happens per record, since only the converter that fits its commands is used.
        ripAASelectRecord(engine, rec);
        if (rec->hasCurves) {
            configure(engine->strokeCurved, width, cap, join, miter);
            engine->rasteriser.add_path(engine->strokeCurved);
        } else {
            configure(engine->strokePlain, width, cap, join, miter);
            engine->rasteriser.add_path(engine->strokePlain);
        }
        agg::render_scanlines(engine->rasteriser, engine->scanline, solid);
    }
}

int paintStroke(RenderContext* ctx, AggPathArray* array, DPVisObj* path, const DPRect* box,
                Layout layout, int fourthRoot) {
    DPColour fill{}, colour{};
    dpPathGetColours(path, &fill, &colour, 0);
    if (!dpPathIsStrokedEx(path, 1)) return 0;
    int paint = 1;
    if (int rc = ripSetPaintColour(ctx, &colour, &colour, box, dpPathGetMatrix(path), 1, &paint))
        return rc;
    // A pattern colour the set-up did not resolve paints nothing here, as on
    // the own route.
    if (!paint || colour.space == DP_CS_PATTERN) return 0;
    float m = dpPathGetMiterLimit(path);
    // A limit of 0 counts like 10, since both give AGG a limit of 5; other limits are halved.
    double miter = m == 0 ? 5.0 : double(m) * 0.5;
    // A width of practically 0 becomes one pixel: 0.0004 gives 1.0, while 0.001 stays as it is.
    double width = std::fabs(array->lineWidth) < 0.0005f ? 1.0 : double(array->lineWidth);
    RipClipArea area = ripClipArea(ctx);
    // Equal top and bottom still mean one row, so only a top beyond the bottom is empty.
    if (area.top > area.bottom || !ctx->bandBitmap || !ctx->clipMap1) return 0;
    RipAAEngine* engine = ripAAEngineOf(ctx);
    if (!engine) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int32_t rows = ctx->bandEndRow - ctx->bandTopRow;
    int32_t width32 = ctx->outputWidth;
    // Inside a pattern cell the target is the tile, in its own layout.
    PatternTile* tile = ripTileTarget(ctx);
    if (tile) layout = Layout::Tile;
    // The tile's own pixel size wins over the device's. It also sets the row length below: rows
    // follow one another without padding, so 100 pixels of 3 bytes take 300.
    int bytes = tile                     ? tile->bytesPerPixel
                : layout == Layout::Gray ? 1
                : layout == Layout::Rgb  ? 3
                                         : 4;
    int32_t curve[256];
    coverageCurve(curve, fourthRoot);
    // A tile's coverage is kept as it is: the pattern lays the tile over
    // the page by it, as the peers' anti-aliasing does.
    if (tile)
        for (int c = 0; c < 256; c++) curve[c] = c;
    try {
        engine->target.attach(ctx->bandBitmap, unsigned(width32), unsigned(rows), width32 * bytes);
        engine->maskBuffer.attach(ctx->clipMap1, unsigned(width32), unsigned(rows),
                                  ctx->clipRowBytes);
        ripAAPrepareRasteriser(engine, ctx, curve, 0);
        agg::int8u c0 = component(colour, 0), c1 = component(colour, 1), c2 = component(colour, 2),
                   c3 = component(colour, 3);
        switch (layout) {
        case Layout::Cmyk:
            strokeRecords(engine, array, path, engine->maskedCmyk, RipCmyk8{c0, c1, c2, c3}, area,
                          width, miter);
            break;
        case Layout::Gray:
            strokeRecords(engine, array, path, engine->maskedGray, agg::gray8(c0, 255), area, width,
                          miter);
            break;
        case Layout::Rgb:
            strokeRecords(engine, array, path, engine->maskedRgb, agg::rgba8(c0, c1, c2, 255), area,
                          width, miter);
            break;
        case Layout::Bgra:
            strokeRecords(engine, array, path, engine->maskedBgra, agg::rgba8(c0, c1, c2, 255),
                          area, width, miter);
            break;
        case Layout::Rgba:
            strokeRecords(engine, array, path, engine->maskedRgba, agg::rgba8(c0, c1, c2, 255),
                          area, width, miter);
            break;
        case Layout::Tile:
            // The component count can be lower than the pixel size: a 4-byte tile has 4 components
            // on the CMYK device and 3 elsewhere, a 1-byte tile has 1. The coverage plane must be
            // attached before the records are painted.
            engine->tile.attachTile(tile->coverage, tile->rowPixels, bytes,
                                    bytes == 1                       ? 1
                                    : ctx->device == RIP_DEVICE_CMYK ? 4
                                                                     : 3);
            strokeRecords(engine, array, path, engine->maskedTile, RipTile8{{c0, c1, c2, c3}}, area,
                          width, miter);
            break;
        }
    } catch (const std::bad_alloc&) {
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "anti-aliased stroke");
    }
    return 0;
}

}  // namespace

int ripAAStrokeCMYK(RenderContext* ctx, AggPathArray* array, DPVisObj* path, const DPRect* box) {
    return paintStroke(ctx, array, path, box, Layout::Cmyk, 0);
}

int ripAAStrokeGray(RenderContext* ctx, AggPathArray* array, DPVisObj* path, const DPRect* box) {
    return paintStroke(ctx, array, path, box, Layout::Gray, 0);
}

int ripAAStrokeRGB(RenderContext* ctx, AggPathArray* array, DPVisObj* path, const DPRect* box) {
    return paintStroke(ctx, array, path, box, Layout::Rgb, 1);
}

// strokePainter sends both 32-bit devices here, so the device is looked at again to choose the
// byte order.
int ripAAStroke32(RenderContext* ctx, AggPathArray* array, DPVisObj* path, const DPRect* box) {
    return paintStroke(ctx, array, path, box,
                       ctx->device == RIP_DEVICE_RGBX ? Layout::Rgba : Layout::Bgra, 1);
}
