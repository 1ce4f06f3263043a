// Text drawing on the FreeType route: each glyph of a text object rendered
// as a bitmap at the device scale, kept in the document's stored-font cache
// and blitted through the device writers, with the editing marks drawn
// before the glyphs.
#pragma once

#include <cstdint>

#include "rip/job/riprender.h"

// A glyph bitmap placed relative to the glyph origin (device pixels, y
// upwards): rows bottom first, `pitch` bytes apart. Grey bytes are inverted
// (255 paints nothing, 0 paints fully); sub-pixel bitmaps hold three such
// bytes a pixel (red, green, blue); one-bit bitmaps paint their set bits
// (0x80 the leftmost pixel of a byte).
struct RipGlyphBitmap {
    const uint8_t* data;
    int32_t width;  // pixels
    int32_t rows;
    int32_t pitch;
    int32_t left;
    int32_t bottom;
    uint8_t mono;
    uint8_t subPixel;
    uint8_t topDown;  // rows top first (char maps of the outline and Type 3 routes)
};

// The glyph side in device pixels past which a glyph is filled from its
// outline by the scan-line filler instead of being rendered as one bitmap.
enum { RIP_MAX_GLYPH_BITMAP_SIDE = 2048 };

// Draws the bitmap at the pending glyph position through the clip-tested
// pixel entry with the colour: one-bit pixels at the current opacity, a grey
// byte v at opacity x (1 - v / 255), a sub-pixel pixel with one opacity a
// channel (their average as the opacity). Rows outside the band are skipped
// unless clipBypass is set. The opacity is put back afterwards.
void ripDrawGlyphBitmap(RenderContext* ctx, const RipGlyphBitmap* bitmap, const DPColour* colour);
// Glyph bitmaps rendered by FreeType for text so far in this process (the
// stored-font cache's hits render none).
uint64_t ripTextGlyphsRendered();
