// Group compositors: a group bitmap drawn in isolation mixed into the band
// (or, in pattern drawing, into the current pattern tile) through its
// one-byte-per-pixel mask with the group's blend mode, one run of a row at
// a time, and the row driver that places the group's rows over the band.
#pragma once

#include <cstdint>

#include "rip/job/riprender.h"

// One group or mask bitmap: its box in device pixels of the band it was
// drawn for (whole numbers, y upwards), rows of (bitsPerPixel x width + 7)
// / 8 bytes, row 0 at the top of the box.
struct TransparencyGroup {
    DPRect box;
    int32_t width;
    int32_t rows;
    int32_t bitsPerPixel;
    uint8_t* bitmap;   // owned by the group's drawing code
    int32_t maskKind;  // mask groups: 1 Luminosity, 0 alpha or shape
    int32_t blendMode;
    int32_t zeroBackground;  // the bitmap started at 0, not 255
};

// A compositor: count pixels of one band row from band column `column`,
// group pixels in the device's layout, one mask byte a pixel. Pixels whose
// mask byte is 0, whose clip-map-1 byte is 0 or that lie outside the band
// are left alone.
typedef void (*RipCompositeFn)(RenderContext* ctx, int32_t column, int32_t row, int32_t count,
                               const uint8_t* group, const uint8_t* mask, int32_t maskKind,
                               int32_t blendMode, int32_t zeroBackground);

// Per colour device. Luminosity masks (maskKind 1) take the mask byte as
// alpha and skip the group pixels the drawing did not touch (all bytes 255,
// or 0 with zeroBackground). The 4-byte RGB devices let a band pixel whose
// fourth byte is 0 take the source under Darken, Screen, Lighten, Overlay
// and HardLight.
extern const RipCompositeFn ripCompositeGrey;
extern const RipCompositeFn ripCompositeRGB;
extern const RipCompositeFn ripCompositeRGBA;
extern const RipCompositeFn ripCompositeBGRA;
extern const RipCompositeFn ripCompositeCMYK;
// Pattern drawing: the same into the current tile, whose coverage mask then
// holds 255 at every pixel written. The BGRA variant reads the group's
// blue-green-red pixels into the tile's red-green-blue order.
extern const RipCompositeFn ripCompositeGreyTile;
extern const RipCompositeFn ripCompositeRGBTile;
extern const RipCompositeFn ripCompositeRGBATile;
extern const RipCompositeFn ripCompositeBGRATile;
extern const RipCompositeFn ripCompositeCMYKTile;
// The mask device: each pixel becomes mask byte x maskFillByte / 255,
// truncated (Luminosity masks skip untouched group bytes).
extern const RipCompositeFn ripCompositeMask;
extern const RipCompositeFn ripCompositeMaskTile;

// The compositor of the context's colour device, the tile variant in
// pattern drawing with a current tile; none for devices that do not
// composite (one bit).
RipCompositeFn ripCompositorFor(const RenderContext* ctx);

// Walks every device row where the group and the mask overlap, cut to the
// clip box and the band, and hands each row's run to the compositor with
// the matching group pixels and mask bytes; runs starting left of the band
// drop the pixels before column 0. 0.
int ripMaskRowDriver(RenderContext* ctx, const TransparencyGroup* group,
                     const TransparencyGroup* mask, RipCompositeFn composite);
