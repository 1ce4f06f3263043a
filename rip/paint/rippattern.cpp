#include "rip/paint/rippattern.h"

#include "global/core/kvnerror.h"

int ripResolvePatternColours(RenderContext* ctx, DPVisObj* obj, int fill) {
    (void)ctx, (void)obj, (void)fill;
    return KVN_PENDING("ripResolvePatternColours");
}

void ripTilePixel(RenderContext* ctx, int32_t x, int32_t y, const DPColour* colour) {
    (void)ctx, (void)x, (void)y, (void)colour;
    (void)KVN_PENDING("ripTilePixel");
}

void ripTileSpan(RenderContext* ctx, int32_t x, int32_t y, int32_t count, const DPColour* colour) {
    (void)ctx, (void)x, (void)y, (void)count, (void)colour;
    (void)KVN_PENDING("ripTileSpan");
}

int ripPatternCreate(RenderContext* ctx, DPColour* out, const DPColour* colour, const DPRect* area,
                     const DPMatrix* matrix, int tilingAllowed) {
    (void)ctx, (void)out, (void)colour, (void)area, (void)matrix, (void)tilingAllowed;
    return KVN_PENDING("ripPatternCreate");
}

int ripPatternStroke(RenderContext* ctx, DPColour* out, const DPColour* colour, DPVisObj* path) {
    (void)ctx, (void)out, (void)colour, (void)path;
    return KVN_PENDING("ripPatternStroke");
}
