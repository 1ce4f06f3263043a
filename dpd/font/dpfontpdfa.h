// The font entries PDF/A asks for: a CIDSet stream in the descriptor of an
// embedded CID font, a CIDToGIDMap on CIDFontType2 fonts and a CharSet
// string in the descriptor of a Type 1 or CFF font, added for the fonts
// the pages' text uses before a PDF/A save (dpDocConvertFontsToPDFA, in
// dpfont.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPFont;

// Stores the bytes as a new compressed stream under /CIDSet in the
// descriptor of the font's first descendant. 0, or the error code (no
// descendant or descriptor: the current error, else 16).
int dpCIDFontAddCIDSetStreamToDescriptor(DPDOC* doc, DPFont* font, const uint8_t* bytes,
                                         size_t length);
// The two fonts' names (dpFontGetName, 100 bytes) compared without letter
// case: below, at or above 0.
int dpFontNameCompare(DPFont* a, DPFont* b);
// -1 when a < b, else 1 (equal values compare as greater).
int cmpUInt16(uint16_t a, uint16_t b);

// The CIDSet bits of a set of CIDs: one bit per CID, most significant bit
// first in each byte, as many bytes as the largest CID needs.
void dpCIDSetBits(const uint16_t* cids, size_t count, uint8_t** bytes, size_t* length);
// "/name" for every glyph name of the program's CharStrings but ".notdef",
// in byte order of the names; a new string (free), none for no program.
char* dpFontProgramCharSetAlloc(DPFont* font);
