// Type 3 glyphs: each glyph's procedure run into a visual list and drawn by
// the ordinary drawing callbacks, either once into a char map at
// glyphOversampling times the resolution held by a slot of the current
// stored font (reduced 3 x 3 into a coverage map that every occurrence is
// blitted from), or straight into the band at the glyph's place.
#pragma once

#include <cstdint>

#include "rip/job/riprender.h"

struct CharStringEntry;
struct DPFont;
struct RawFontStruct;

// Char-map and coverage sizes of a glyph box of width x height oversampled
// pixels: sides rounded to whole pixels and up to multiples of 3, 5 slack
// rows under each map.
struct RipType3MapSize {
    int32_t mapWidth, mapRows;
    uint64_t mapBytes;
    int32_t width, rows, stride;
    uint64_t bitmapBytes;
};
void ripType3MapGeometry(double width, double height, RipType3MapSize* out);
// Char maps past this size are not made: such glyphs are drawn directly.
constexpr uint64_t kRipType3MaxMapBytes = uint64_t(64) << 20;

// One glyph of a Type 3 text at the pending glyph position (device pixels):
// 0xE002 draws nothing, 0xE001 a space mark when marks are shown. With
// drawGlyphsDirect set the procedure is drawn straight into the band;
// otherwise the glyph is found in, or rendered into, the current stored
// font (id `id`) and blitted in the colour (document colour, converted
// here). 0 or the error.
int ripDrawType3Glyph(DPFont* font, DPVisObj* text, RawFontStruct* raw, RenderContext* ctx,
                      const CharStringEntry* entry, int32_t id, const DPColour* colour);
// Runs and draws one glyph procedure (codes of 256 and above, and codes
// without a name or procedure, draw nothing): into the slot `glyphSlot` of
// the current stored font in the cached route, at `entry`'s start point in
// the direct route. Neither the page's edit count nor the document's
// modified flag changes. 0 or the drawing's error.
int ripDrawType3Char(DPFont* font, DPVisObj* text, RawFontStruct* raw, RenderContext* ctx,
                     int32_t code, const DPColour* colour, const CharStringEntry* entry);
// Frees the parsed glyphs the direct route kept for the render.
void ripType3FreeDirect(RenderContext* ctx);
// After a fault: puts back every band state that cached glyphs saved since
// `upTo` (the context's saved-state pointer when the object started).
void ripType3Unwind(RenderContext* ctx, void* upTo);
