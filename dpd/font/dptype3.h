// Type 3 fonts: the raw font record that lets the rest of the engine treat a
// font whose glyphs are content-stream procedures like any loaded program.
#pragma once

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"

struct DPColour;
struct DPFont;
struct DPVisObj;
struct RawFontStruct;

// A new raw font of kind 4 for the font's CharProcs dictionary: filled, no
// UniqueID, and a dictionary holding FontName (the font's Name, else
// "Type3Font_%d" from a process-wide counter) and the font's FontMatrix.
// None when an input is missing or the font has no FontMatrix.
RawFontStruct* dpType3RawFontCreate(DPDOC* doc, DPFont* font, DPDict* charProcs);
// The CharProcs dictionary of a Type 3 raw font; none otherwise.
DPDict* dpType3RawFontGetCharProcs(const RawFontStruct* raw);
// The objects a glyph procedure paints: the procedure parsed as an extra
// content stream of the page (parsed first when it is not), with the font
// dictionary as its form resources, into the arena, the matrix concatenated
// first; `fill` is the start fill colour (the text's colour for an
// uncoloured glyph), or none. The error slot starts clean; none when the
// page cannot be parsed, an input is missing or the procedure paints
// nothing.
DPVisObj* dpType3CharRun(DPPage* page, DPFont* font, DPStream* proc, KVNChain* arena,
                         const DPMatrix* matrix, const DPColour* fill);
