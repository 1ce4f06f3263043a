// Patterns and shadings as paint colours.
#pragma once

#include "rip/job/riprender.h"

// Resolves the pattern colours of a path or text object (the fill colour
// too when `fill`) and stores them back; 0 or the error.
int ripResolvePatternColours(RenderContext* ctx, DPVisObj* obj, int fill);
// The writers of the pattern-tile slots: one pixel and a run of the
// current tile at band column x, band row y.
void ripTilePixel(RenderContext* ctx, int32_t x, int32_t y, const DPColour* colour);
void ripTileSpan(RenderContext* ctx, int32_t x, int32_t y, int32_t count, const DPColour* colour);
// The paint colour of a Pattern or Shade colour with a pattern reference
// (into out); 0 or the error.
int ripPatternCreate(RenderContext* ctx, DPColour* out, const DPColour* colour, const DPRect* area,
                     const DPMatrix* matrix, int tilingAllowed);
// The stroke colour of a Pattern colour along the path; 0 or the error.
int ripPatternStroke(RenderContext* ctx, DPColour* out, const DPColour* colour, DPVisObj* path);
