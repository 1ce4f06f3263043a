// Device pixel writers: the byte layout of each colour device, the pixel,
// rectangle, packed-row and packer writers with their compositing rules, the
// per-device writer table, the clip-tested pixel, row and rectangle entries,
// the writers of mask bitmaps and clip maps, and the 3 x 3 reduction of
// oversampled glyph maps. The span writers and the clipped span entry live
// in rip/fill/ripspan.h.
//
// Band layout: rows follow one another without gaps, top row first. Pixel
// (x, band row r) starts at byte (x + r x width) x bytes-per-pixel; on the
// one-bit device it is bit 0x80 >> (x mod 8) of byte r x ((width + 7) / 8) +
// x / 8 (1 light, 0 dark). Every writer skips a pixel whose byte index is not
// inside the band. Colours hold device components on the 0..255 scale.
#pragma once

#include <cstdint>

#include "rip/job/riprender.h"

// An object counts as opaque when its opacity is within this of 1.
constexpr float kRipOpaqueTolerance = 0.0005f;

// Fills ctx->writers for ctx->device (100 stands for 101 as well).
void ripInstallWriters(RenderContext* ctx);
// The trio the clipped entries call becomes the device's plain writers.
void ripResetCurrentWriters(RenderContext* ctx);

// True for an object drawn at full opacity.
inline bool ripIsOpaque(float opacity) {
    float d = opacity - 1.0f;
    return (d < 0 ? -d : d) < kRipOpaqueTolerance;
}

// Pixel writers (band column, band row).
void ripPixel1Bit(RenderContext* ctx, int32_t x, int32_t row, const DPColour* colour);
void ripPixelGray(RenderContext* ctx, int32_t x, int32_t row, const DPColour* colour);
void ripPixelRGB(RenderContext* ctx, int32_t x, int32_t row, const DPColour* colour);
void ripPixelRGBA(RenderContext* ctx, int32_t x, int32_t row, const DPColour* colour);
void ripPixelBGRA(RenderContext* ctx, int32_t x, int32_t row, const DPColour* colour);
void ripPixelCMYK(RenderContext* ctx, int32_t x, int32_t row, const DPColour* colour);

// With a tile, makes it current for one putPixel call; without, putPixel.
void ripPutTilePixel(RenderContext* ctx, PatternTile* tile, int32_t x, int32_t y,
                     const DPColour* colour);
// Rows y0 to y1 inclusive (to y1 - 1 in pattern mode): one currentPixel at x0
// when x0 = x1, else a currentSpan of x1 - x0 pixels from x0.
void ripFillRect(RenderContext* ctx, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                 const DPColour* colour);

// Before a packed run: the one-bit device remembers the bit phase of the
// run's first pixel; the others do nothing.
void ripBeginRun1Bit(RenderContext* ctx, int32_t first, int32_t reference);
void ripBeginRunNone(RenderContext* ctx, int32_t first, int32_t reference);

// Row writers: count packed device pixels into band row `row` from column x.
void ripRow1Bit(RenderContext* ctx, const uint8_t* packed, int32_t count, int32_t x, int32_t row);
void ripRowGray(RenderContext* ctx, const uint8_t* packed, int32_t count, int32_t x, int32_t row);
void ripRowRGB(RenderContext* ctx, const uint8_t* packed, int32_t count, int32_t x, int32_t row);
void ripRowRGBA(RenderContext* ctx, const uint8_t* packed, int32_t count, int32_t x, int32_t row);
void ripRowBGRA(RenderContext* ctx, const uint8_t* packed, int32_t count, int32_t x, int32_t row);
void ripRowCMYK(RenderContext* ctx, const uint8_t* packed, int32_t count, int32_t x, int32_t row);

// Packers: append one colour to a packed row; the next write position.
uint8_t* ripPack1Bit(RenderContext* ctx, uint8_t* at, DPColour* colour);
uint8_t* ripPackGray(RenderContext* ctx, uint8_t* at, DPColour* colour);
uint8_t* ripPackRGB(RenderContext* ctx, uint8_t* at, DPColour* colour);
uint8_t* ripPackRGBA(RenderContext* ctx, uint8_t* at, DPColour* colour);
uint8_t* ripPackBGRA(RenderContext* ctx, uint8_t* at, DPColour* colour);
uint8_t* ripPackCMYK(RenderContext* ctx, uint8_t* at, DPColour* colour);

// Clip-tested entries in device coordinates (y upwards). The pixel entry
// tests the clip box, the band and clip map 1; the row entry only the band
// (image code clips its own runs); the rectangle entry the float clip box,
// then hands band-relative values to currentRect. With clipBypass set all
// three pass their arguments on unchanged.
void ripPutPixelClipped(RenderContext* ctx, int32_t x, int32_t y, const DPColour* colour);
void ripPutRowClipped(RenderContext* ctx, const uint8_t* packed, int32_t count, int32_t x,
                      int32_t y);
void ripFillDeviceRect(RenderContext* ctx, float x0, float x1, float y0, float y1,
                       const DPColour* colour);
// The band row of device row y (may lie outside the band).
int64_t ripBandRowOf(const RenderContext* ctx, int64_t y);

// Writers of the mask bitmap (the band bitmap of a mask context, one byte a
// pixel): they store maskFillByte and read no opacity.
void ripMaskPixel(RenderContext* ctx, int32_t x, int32_t row, const DPColour* colour);
void ripMaskRect(RenderContext* ctx, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                 const DPColour* colour);
void ripMaskRow(RenderContext* ctx, const uint8_t* packed, int32_t count, int32_t x, int32_t row);
uint8_t* ripMaskPack(RenderContext* ctx, uint8_t* at, DPColour* colour);
// Writers of clip building: 255 into clip map 2 at band pixels.
void ripClipMapPixel(RenderContext* ctx, int32_t x, int32_t row, const DPColour* colour);
void ripClipMapRect(RenderContext* ctx, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                    const DPColour* colour);

// A byte map: data, size and row stride in bytes.
struct RipByteMap {
    uint8_t* data;
    int32_t width;
    int32_t height;
    int32_t stride;
};
// Reduces a map drawn at three times the resolution: each whole 3 x 3 block
// (corners at multiples of 3) becomes one byte, weighted (1 3 1 / 3 5 3 /
// 1 3 1) / 21 and rounded, at dst row r / 3, column c / 3.
void ripDownsample3x3(const RipByteMap* src, RipByteMap* dst);
