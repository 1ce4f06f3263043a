#include "rip/aa/ripaaclip.h"

#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "global/core/kvnerror.h"
#include "rip/aa/ripaaengine.h"
#include "rip/aa/ripaapaths.h"
#include "rip/job/ripband.h"
#include "rip/job/ripdraw.h"
#include "rip/job/ripjob.h"

namespace {

// How far the outline may reach outside the path's box: half a pixel of
// offset, and a mitred corner of the offset outline up to four times that.
constexpr int32_t kOutlineReach = 2;

bool evenOdd(DPVisObj* path) {
    uint16_t op = dpPathGetPaintOp(path);
    return op == DP_PAINT_EOCLIP || op == DP_PAINT_EOS_CLIP || op == DP_PAINT_EOFILL_CLIP;
}

int paintClip(RenderContext* ctx, AggPathArray* array, DPVisObj* path, const DPRect* box,
              int fourthRoot) {
    if (!dpVisObjIsClipPath(path)) return 0;
    if (!ripDeviceBoxIntersects(ctx, box, &ctx->bandBox)) {
        // Nothing can be drawn until the clip state is restored.
        ctx->clipMapFresh = 0;
        ctx->clipBox = DPRect{};
        ctx->clipBoxPixels = DPRect{};
        return 0;
    }
    ripClipBoxToDevice(ctx, box);
    if (ripClipIsEmpty(ctx)) return 0;
    if (int rc = ripClipMapOwn(ctx)) return rc;
    ripClipMapCombine(ctx, 1);
    RipClipArea area = ripClipArea(ctx);
    if (area.top > area.bottom) return 0;
    RipAAEngine* engine = ripAAEngineOf(ctx);
    if (!engine) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int32_t rows = ctx->bandEndRow - ctx->bandTopRow;
    int32_t width = std::min(ctx->outputWidth, ctx->clipRowBytes);
    // The scratch map is painted a little beyond the clip area, where the
    // outline may reach, and cleared there first; the merge takes the area.
    RipClipArea wide{
        std::max(area.top - kOutlineReach, 0), std::min(area.bottom + kOutlineReach, rows - 1),
        std::max(area.left - kOutlineReach, 0), std::min(area.right + kOutlineReach, width)};
    for (int32_t r = wide.top; r <= wide.bottom; r++)
        memset(ctx->clipMap2 + int64_t(r) * ctx->clipRowBytes + wide.left, 0,
               size_t(wide.right - wide.left));
    int32_t curve[256];
    coverageCurve(curve, fourthRoot);
    try {
        engine->target.attach(ctx->clipMap2, unsigned(width), unsigned(rows), ctx->clipRowBytes);
        ripAAPrepareRasteriser(engine, ctx, curve, evenOdd(path));
        agg::renderer_base<agg::pixfmt_gray8> base(engine->gray);
        base.clip_box(wide.left, wide.top, wide.right - 1, wide.bottom);
        agg::renderer_scanline_aa_solid<agg::renderer_base<agg::pixfmt_gray8>> solid(base);
        solid.color(agg::gray8(255, 255));
        for (int32_t i = 0; i < std::max(array->capacity, 1); i++) {
            const AggPathRecord* rec = array->records[i];
            if (!rec) continue;
            ripAASelectRecord(engine, rec);
            engine->rasteriser.reset();
            engine->rasteriser.add_path(engine->contour);
            agg::render_scanlines(engine->rasteriser, engine->scanline, solid);
        }
    } catch (const std::bad_alloc&) {
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "anti-aliased clip");
    }
    ripClipMapCombine(ctx, 0);
    // The map now carries a clip: the next one intersects with it.
    ctx->clipMapFresh = 0;
    return 0;
}

}  // namespace

void coverageCurve(int32_t curve[256], int fourthRoot) {
    for (int c = 0; c < 256; c++) {
        double v = c / 255.0;
        v = fourthRoot ? std::sqrt(std::sqrt(v)) : v * v;
        curve[c] = int32_t(v * 255.0 + 0.5);
    }
}

int ripAAClipCMYK(RenderContext* ctx, AggPathArray* array, DPVisObj* path, const DPRect* box) {
    return paintClip(ctx, array, path, box, 0);
}

int ripAAClipGray(RenderContext* ctx, AggPathArray* array, DPVisObj* path, const DPRect* box) {
    return paintClip(ctx, array, path, box, 0);
}

int ripAAClipRGB(RenderContext* ctx, AggPathArray* array, DPVisObj* path, const DPRect* box) {
    return paintClip(ctx, array, path, box, 0);
}

int ripAAClip32(RenderContext* ctx, AggPathArray* array, DPVisObj* path, const DPRect* box) {
    return paintClip(ctx, array, path, box, 1);
}
