// The outline route of text drawing: Type 3 fonts, the engine's kind-32
// fonts, text in pattern cells and fonts FreeType refuses are drawn from
// glyph outlines (the charstring interpreter's paths) or Type 3 glyph
// procedures. Filled outline glyphs are rendered once into a slot of the
// stored font and blitted; stroked and clipping text goes the path route;
// text without a font program shows placeholder boxes.
#pragma once

#include <cstdint>

#include "rip/job/riprender.h"

struct CachedGlyph;
struct CharString;
struct CharStringEntry;
struct DPFont;
struct DPFontPath;

// Draws the glyphs of the text object (`font` a DPFont, `rawFont` its
// RawFontStruct or none for placeholder boxes; the glyphs are the text's own
// codes, `glyphs` is not read) in its render mode. Makes the document's
// glyph cache when there is none. Not drawn: fonts with flag 0x80 outside
// edit-mark mode, text (not Type 3, not clipping, outside pattern drawing)
// whose quad misses the clip. 15 "render offscreen is NULL" without a band;
// otherwise 0 or the first error of a glyph.
int ripDrawGlyphs(RenderContext* ctx, DPVisObj* text, DPQuad* quad, void* font, void* rawFont,
                  void* glyphs, void* collect);

// A glyph interpreter for the page (dpFontPathFree frees it), position
// (0, 0), the context's interpreter state set; none when the document has
// no glyph cache or memory runs out.
DPFontPath* ripGlyphExecCreate(DPDOC* doc, RenderContext* ctx);

// One glyph through the current stored font: rendered into a new slot the
// first time (an accented glyph as its base and accent, each cached under
// its own code, none kept for itself; an empty program cached blank), then
// blitted with the device colour at the glyph's start point (centred
// between `entry` and `end` when the raw font's option byte is set and the
// text is upright). With no stored font (or id -1) the outline is filled
// straight into the band. 0 or the error of the painting.
int ripDrawOutlineGlyph(DPVisObj* text, RenderContext* ctx, DPFontPath* exec,
                        const CharStringEntry* entry, const CharStringEntry* end, int32_t id,
                        const DPColour* colour);

// The path route of one glyph (stroked or clipping text): the outline drawn
// at the glyph's start point with the colours given (none leaves that part
// undrawn); in render mode 7 nothing is drawn and the interpreter keeps the
// glyph for the text clip. 0 or the error.
int ripDrawGlyphPath(DPVisObj* text, DPFont* font, RenderContext* ctx, DPFontPath* exec,
                     const CharStringEntry* entry, const CharStringEntry* end, const DPColour* fill,
                     const DPColour* stroke);
// Loads the glyph's outline into the interpreter and paints it (at the
// pending glyph position) unless it is empty or the text clips. 0 or the
// error.
int ripDrawType1GlyphPath(DPFont* font, DPVisObj* text, RenderContext* ctx, DPFontPath* exec,
                          int32_t code, const DPColour* fill, const DPColour* stroke);

// Adds the glyphs' outlines (one interpreter per entry of `chars`, none for
// a glyph left out) to the context's pending text clip in page space; the
// first path carries the current object's header and the text's quad and
// box. 0 or the error of the conversion.
int ripAddGlyphToTextClip(RenderContext* ctx, DPVisObj* text, DPFont* font, const CharString* chars,
                          DPFontPath** paths);

// The placeholder of a glyph whose font cannot be drawn: a half-em square
// outline (500 glyph units) from the glyph's start point, in black. 0 or
// the error.
int ripDrawGlyphBox(DPFont* font, DPVisObj* text, RenderContext* ctx, const CharStringEntry* entry);

// Draws a slot made by the outline or Type 3 route (its one-third bitmap,
// else its map; rows top first, bottom edge at `top`) at the pending glyph
// position with the device colour; nothing for a slot with neither.
void ripBlitGlyphSlot(RenderContext* ctx, const CachedGlyph* slot, const DPColour* colour);
