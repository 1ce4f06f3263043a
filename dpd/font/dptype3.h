// Type 3 fonts: the raw font record that lets the rest of the engine treat a
// font whose glyphs are content-stream procedures like any loaded program.
#pragma once

#include "dpd/syntax/dptypes.h"

struct DPFont;
struct RawFontStruct;

// A new raw font of kind 4 for the font's CharProcs dictionary: filled, no
// UniqueID, and a dictionary holding FontName (the font's Name, else
// "Type3Font_%d" from a process-wide counter) and the font's FontMatrix.
// None when an input is missing or the font has no FontMatrix.
RawFontStruct* dpType3RawFontCreate(DPDOC* doc, DPFont* font, DPDict* charProcs);
// The CharProcs dictionary of a Type 3 raw font; none otherwise.
DPDict* dpType3RawFontGetCharProcs(const RawFontStruct* raw);
