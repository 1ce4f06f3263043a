// Image rows drawn outside the band's ordinary route: the four row
// renderers used while a tiling pattern's cell is drawn (sampled images and
// image masks, upright and general), the upright runs of images inside
// Type 3 glyphs, and the row writer that hands a pattern-painted mask's
// pixels to the pattern pixel writer.
#pragma once

#include <cstdint>

#include "rip/image/ripimage.h"

// Pattern-mode rows over the device box's columns: every sample goes
// through the colour set-up (tiling allowed); no clip map and no colour key
// is consulted. The stencil variants paint the mask's colour exactly where
// the converted sample is 0 and leave a gap elsewhere. The upright variants
// keep the span's first sample row.
void ripPatternImageRowUpright(ImageRenderState* st, RenderContext* ctx, const DPPoint* quad,
                               int32_t y, int32_t x0, int32_t x1);
void ripPatternImageRow(ImageRenderState* st, RenderContext* ctx, const DPPoint* quad, int32_t y,
                        int32_t x0, int32_t x1);
void ripPatternStencilRowUpright(ImageRenderState* st, RenderContext* ctx, const DPPoint* quad,
                                 int32_t y, int32_t x0, int32_t x1);
void ripPatternStencilRow(ImageRenderState* st, RenderContext* ctx, const DPPoint* quad, int32_t y,
                          int32_t x0, int32_t x1);

// One run of an upright image inside a Type 3 glyph (shifted by the pending
// glyph position in the direct route), written once at its start. The
// masked variant (image masks) leaves a gap at every sample of 1.
void ripType3ImageRun(ImageRenderState* st, RenderContext* ctx, const DPPoint* quad, int32_t y,
                      int32_t x0, int32_t x1);
void ripType3ImageRunMasked(ImageRenderState* st, RenderContext* ctx, const DPPoint* quad,
                            int32_t y, int32_t x0, int32_t x1);

// For an image mask painted with a pattern on devices 5, 15, 100 and 211
// while the pattern pixel writer is current: the context's row writer
// becomes one that sends each packed pixel through the pattern pixel
// writer. The caller puts the row writer back after the draw.
void ripImagePatternRowWriter(RenderContext* ctx, const ImageRenderState* st);
