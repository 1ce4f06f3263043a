// Image quad scanning: the device parallelogram of an image walked row by
// row over the rows of the current band and clip box, each row's covered
// span mapped back to sample coordinates and handed to the draw's row
// renderer; and the two small tests of the row renderers (the clip-map byte
// of a pixel, the colour-key ranges).
#pragma once

#include <cstdint>

#include "rip/image/ripimage.h"

struct DPArray;

// Scans the quad (four device-pixel corners sorted top first: corner 0 the
// highest, 3 the lowest). Row y stands for the pixels between device y - 1
// and y; a row is drawn when its centre lies inside the quad. A cancel of
// the progress object (asked every 50 rows) stops the scan and sets
// st->cancelled.
void ripImageQuadScan(const DPPoint* quad, ImageRenderState* st, RenderContext* ctx);
// One row: the span between edge A and edge B (anchors in the state, the
// given slopes in x per unit of y) at the row's centre, held to the quad's x
// range, its ends mapped to samples; calls the row renderer with the span's
// whole columns [nearest(lo), nearest(hi)).
void ripImageRowSpan(ImageRenderState* st, RenderContext* ctx, const DPPoint* quad, int32_t y,
                     float slopeA, float slopeB);
// Device (x, y) to sample coordinates through the inverse matrix: x divided
// by xScale and y by yScale (when not 0), the unit square's (s, t) held to
// 0..1, u = width x s, v = height x (1 - t).
void ripImageDevToSample(double x, float xScale, double pageY, const ImageRenderState* st,
                         double* u, double* v);
// The clip-map-1 byte of device pixel (x, y), or none outside the band (in
// Type 3 glyph drawing: outside the char map).
uint8_t* ripClipMapByte(RenderContext* ctx, int32_t x, int32_t y);
// 1 when some component of the sample lies outside its range of the
// colour-key array (pairs of integers, on the 0..255 scale; an Indexed
// sample compares its index), 0 when all lie inside (the pixel is keyed
// out) or the colour has no components.
int ripOutsideColourKey(const DPColour* sample, DPArray* ranges);
