// Text runs: the glyphs of text objects handed to the text drawing slot,
// glyphs blitted from the stored-font cache, and the space marks of
// positions without a glyph.
#pragma once

#include "dpd/font/dpcachetree.h"
#include "rip/job/riprender.h"

// Draws the text object through the text slot (slot 1) with its glyph list
// looked up in the font's program. Text that needs the outline route (Type 3
// and the engine's kind-32 fonts, pattern drawing) or whose program FreeType
// refuses records 26 "ripDrawGlyphs" and is left out. 0 or the error; `last`
// is set to none (a run is one object).
int ripDrawTextRun(RenderContext* ctx, DPVisObj* text, RipCallbacks* callbacks, DPVisObj** last);
// Draws a cached glyph (its bitmap, else its map) at the pending glyph
// position with the colour; a slot with neither draws nothing. `mono` and
// `subPixel` say how the bitmap is laid out. Always 0.
int ripBlitGlyph(RenderContext* ctx, const CachedGlyph* glyph, const GlyphMetrics* metrics,
                 const DPColour* colour);
// Fills the two-pixel square that marks a space in `box` (page space; none
// draws nothing): centred across the box, 1 / 2.5 of its height above its
// bottom, in the first default colour, after turning the box by the page's
// rotation. 0 or the fill's error.
int ripDrawSpaceMark(RenderContext* ctx, DPVisObj* text, const DPRect* box);
