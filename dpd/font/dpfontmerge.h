// Simple Type 1 fonts that embed subsets of one font program (as files
// made by TeX carry one subset per file, so a join of two holds two) made
// one font: one program with the union of their glyphs, whose codes draw
// and read as each of theirs did, so every text of them can use it.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPFont;

// A new font of the document holding every glyph of the `count` font
// dictionaries, each a simple Type 1 font embedding its program under
// FontFile with binary eexec data. Its dictionary, descriptor, program,
// Widths and ToUnicode are new objects; the first dictionary gives the
// name, the program's public part and the other entries. None, with error
// 35 recorded, when they cannot be one font: another kind of font or
// program, a code that two of them draw with different glyphs, widths or
// texts, or a glyph or subroutine of one name drawn differently.
DPFont* dpType1SubsetsMerge(DPDOC* doc, DPDict* const* fonts, int32_t count);
