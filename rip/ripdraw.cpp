/*
 * Prepares a band for drawing: the page geometry and band division are worked out on band 1, then
 * every band gets its buffer, is cleared and has its clip opened. The other drawing callbacks
 * leave their arguments alone and return the KVN_PENDING result.
 */
#include "rip/ripdraw.h"

#include "global/kvnerror.h"
#include "rip/ripband.h"

int ripBeginPage(RenderContext* ctx, const DPRect* mediaBox, const DPRect* cropBox) {
    (void)mediaBox, (void)cropBox;
    // Later bands rely on the geometry and band division left in the context by band 1, so bands
    // must start with number 1.
    if (ctx->bandNumber == 1) {
        if (int rc = ripSetupGeometry(ctx)) return rc;
        ripComputeBands(ctx);
    }
    if (int rc = ripAllocBands(ctx)) return rc;
    ripBandClear(ctx);
    // The whole band is open until a clip narrows it.
    ctx->clipBox = DPRect{float(ctx->deviceBox.top), float(ctx->deviceBox.left),
                          float(ctx->deviceBox.bottom), float(ctx->deviceBox.right)};
    // All three boxes start equal, so clipping begins at the full device box.
    ctx->clipBoxPixels = ctx->clipBox;
    ctx->bandBox = ctx->clipBox;
    return 0;
}

int ripDrawText(RenderContext* ctx, DPVisObj* text, DPQuad* quad, void* font, void* rawFont,
                void* glyphs, void* collect) {
    (void)ctx, (void)text, (void)quad, (void)font, (void)rawFont, (void)glyphs, (void)collect;
    return KVN_PENDING("ripDrawText");
}

int ripPaintPath(RenderContext* ctx, intptr_t a, intptr_t b, DPVisObj* path, int clip, int second) {
    (void)ctx, (void)a, (void)b, (void)path, (void)clip, (void)second;
    return KVN_PENDING("ripPaintPath");
}

int ripSaveClip(RenderContext* ctx) {
    (void)ctx;
    return KVN_PENDING("ripSaveClip");
}

int ripRestoreClip(RenderContext* ctx) {
    (void)ctx;
    return KVN_PENDING("ripRestoreClip");
}

int ripDrawImage(RenderContext* ctx, DPQuad* quad, DPVisObj* image, DPPicInfo* info) {
    (void)ctx, (void)quad, (void)image, (void)info;
    return KVN_PENDING("ripDrawImage");
}

// strokeThin in ripdash.cpp falls back to this when the context has no strokePolygon callback, so
// the signatures must stay compatible.
int ripStrokePolygon(RenderContext* ctx, const RipPoint* points, int32_t count,
                     const DPColour* colour, float lineWidth) {
    (void)ctx, (void)points, (void)count, (void)colour, (void)lineWidth;
    return KVN_PENDING("ripStrokePolygon");
}

int ripFillPolygon(RenderContext* ctx, const RipPoint* points, int32_t count,
                   const DPColour* colour, float lineWidth) {
    (void)ctx, (void)points, (void)count, (void)colour, (void)lineWidth;
    return KVN_PENDING("ripFillPolygon");
}
