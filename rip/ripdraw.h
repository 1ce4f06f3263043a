// The drawing callbacks of slots 0 to 7: band set-up, paths, clips, images
// and polygons.
#pragma once

#include "rip/riprender.h"

// Sizes the output on the first band, allocates and clears the band and
// opens the clip over the whole band; 0 or the error.
int ripBeginPage(RenderContext* ctx, const DPRect* mediaBox, const DPRect* cropBox);
int ripDrawText(RenderContext* ctx, DPVisObj* text, DPQuad* quad, void* font, void* rawFont,
                void* glyphs, void* collect);
int ripPaintPath(RenderContext* ctx, intptr_t a, intptr_t b, DPVisObj* path, int clip, int second);
int ripSaveClip(RenderContext* ctx);
int ripRestoreClip(RenderContext* ctx);
int ripDrawImage(RenderContext* ctx, DPQuad* quad, DPVisObj* image, DPPicInfo* info);
int ripStrokePolygon(RenderContext* ctx, const RipPoint* points, int32_t count,
                     const DPColour* colour, float lineWidth);
int ripFillPolygon(RenderContext* ctx, const RipPoint* points, int32_t count,
                   const DPColour* colour, float lineWidth);
