// Text to outlines: the text objects of a page range replaced by their glyph
// outlines, one path a glyph painted as the text was, so that the pages no
// longer depend on their fonts. Text groups are dissolved into their parent
// list; the pages are marked modified and written from their lists.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

struct DPPathSeg;
struct DPVisObj;

// Converts pages first..last (0-based; both 0: the whole document) and
// clears the progress message. 0; 35 "Invalid arguments to function
// dpDocCreateTextOutlines" without a document; otherwise as
// dpDocConvertTextToOutlines.
int dpDocCreateTextOutlines(DPDOC* doc, int32_t first, int32_t last);
// The conversion of the range, reporting "converting text on page %d...".
// 19 "StartPage or endPage invalid for dpDocConvertTextToOutlines" for a
// page outside the document; a last page below the first converts nothing.
// A failure ends the conversion at that page (pages before stay converted).
// 0 or the error code.
int dpDocConvertTextToOutlines(DPDOC* doc, int32_t first, int32_t last);
// Converts the sibling list from `first` and everything below it. 0 or the
// error code.
int dpVisListTextToOutlines(DPPage* page, DPVisObj* first);
// Replaces one text object by its glyph paths. Text that draws nothing
// (render mode 3), that clips (modes 4 to 7: a clip made of separate
// glyph paths would intersect them), or in a Type 3 font stays text, and so
// does text whose font program cannot be loaded (with a progress warning
// naming the font). 0 or the error code.
int dpTextToOutlines(DPPage* page, DPVisObj* text);
// Finishes one glyph: its relative outline (segment chain of
// displacements in glyph units) is taken through `glyph` (the font and text
// matrices, dpFontPathGlyphMatrix) from `position` into page space, every
// open subpath closed (a close leaves the current point, as a charstring's
// closepath does), and becomes a copy of `templ` (the text's paint, line
// and graphics-state settings) in the page's object arena with its own
// quad and box, linked after `after`. The new path; `after` when the
// outline draws nothing; none (error recorded) when memory runs out.
DPVisObj* dpOutlineAppendPath(DPPage* page, const DPPathSeg* outline, const DPPoint* position,
                              const DPMatrix* glyph, DPVisObj* templ, DPVisObj* after);
