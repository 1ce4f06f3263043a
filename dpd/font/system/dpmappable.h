// The characters a font can map: the codes of a font's program that reach a
// glyph, for font lists and the font edit commands.
#pragma once

#include <cstdint>

struct DPFont;
struct RawFontStruct;

// The codes of a TrueType program's (3,0) or (3,1) cmap that reach a glyph,
// as a new array (caller frees with free) of `*count` codes; none when there
// are none or on failure. Not available yet: error 26 and none.
uint32_t* dpFontEditGetTrueTypeMappableChars(DPFont* font, RawFontStruct* raw, int32_t* count);
