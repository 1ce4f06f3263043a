// Embedded font programs by their descriptor: the TrueType (FontFile2, or
// an OpenType FontFile3 with glyf outlines) or CFF (FontFile3) program of a
// font descriptor read into a raw font by the matching reader. Inspection
// and the readers' checks use it; fonts reach their programs through the
// raw-font loader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct RawFontStruct;

// Which reader a program's first bytes ask for: DP_RAW_TRUETYPE (sfnt
// version 0x00010000 or "true"), DP_RAW_CFF ("OTTO" or a CFF header), or 0.
int dpFontProgramKind(const uint8_t* data, size_t length);
// Reads a program in memory with the reader its bytes ask for; `name` is
// the PDF font's name for the CFF Name INDEX (or none). None on failure,
// with the reader's error recorded.
RawFontStruct* dpFontProgramRead(DPDOC* doc, const uint8_t* data, size_t length, const char* name);
// The raw font of the descriptor's FontFile2 or FontFile3 program; none
// when it has neither or the program cannot be read. `streamObj` receives
// the program stream's object number (0 for a direct stream).
RawFontStruct* dpFontProgramFromDescriptor(DPDOC* doc, DPDict* descriptor, uint32_t* streamObj);
// The glyph count of a raw font made by the program readers (0 for others).
int32_t dpRawFontGlyphCount(const RawFontStruct* raw);
