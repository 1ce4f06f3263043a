// Runs of one colour: the clip-tested span entry that every filler calls,
// the span writers of the six colour devices (the putSpan slot, composed by
// the rules of rip/write/ripwriters.h) and the span writers of mask bitmaps and
// clip maps.
#pragma once

#include <cstdint>

#include "rip/job/riprender.h"

// Draws the run of count pixels from device (x, y), y upwards, through
// currentSpan: cut to the clip box (columns left to right exclusive, rows
// bottom to top inclusive), the band and the row width; with clipMapInUse
// set, split into the runs whose clip-map-1 bytes are not zero. With
// clipBypass set the arguments go to currentSpan unchanged.
void ripPutSpanClipped(RenderContext* ctx, int32_t x, int32_t y, int32_t count,
                       const DPColour* colour);

// Blend modes the span writers draw pixel by pixel through the blend
// function: every mode but Normal (a mode other than Darken and Lighten
// composited as Normal would paint over what it should blend with).
inline bool ripBlendNeedsPixel(int mode) { return mode != 0; }

// Device span writers (band column, band row): opaque Normal runs are
// stored directly, everything else pixel by pixel.
void ripSpan1Bit(RenderContext* ctx, int32_t x, int32_t row, int32_t count, const DPColour* colour);
void ripSpanGray(RenderContext* ctx, int32_t x, int32_t row, int32_t count, const DPColour* colour);
void ripSpanRGB(RenderContext* ctx, int32_t x, int32_t row, int32_t count, const DPColour* colour);
void ripSpanRGBA(RenderContext* ctx, int32_t x, int32_t row, int32_t count, const DPColour* colour);
void ripSpanBGRA(RenderContext* ctx, int32_t x, int32_t row, int32_t count, const DPColour* colour);
void ripSpanCMYK(RenderContext* ctx, int32_t x, int32_t row, int32_t count, const DPColour* colour);

// maskFillByte into count bytes of the band bitmap (a mask context's).
void ripSpanMaskByte(RenderContext* ctx, int32_t x, int32_t row, int32_t count,
                     const DPColour* colour);
// 255 into clip map 2 along the run; y is a device row, upwards.
void ripSpanClipMapSet(RenderContext* ctx, int32_t x, int32_t y, int32_t count,
                       const DPColour* colour);
// Zeroes the run on the current bitmap of the mask stack.
void ripSpanMaskClear(RenderContext* ctx, int32_t x, int32_t row, int32_t count,
                      const DPColour* colour);
