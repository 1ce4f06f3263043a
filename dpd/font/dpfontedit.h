// Bringing a font's saved mappings up to date with what the engine now
// reads for its codes: after the ToUnicode CMap was changed at run time
// (UniGid maps, new code values) a simple Type 1 or CFF font without a
// ToUnicode stream gets a new Differences encoding, any other font a new
// ToUnicode CMap stream, so that the saved document extracts the same text.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPFont;
struct KVNOutputMap;

enum { DP_CODE_UNITS_MAX = 100 };

// The Unicode text the font now gives one code, every unit of it, into
// `out` (room for DP_CODE_UNITS_MAX units): the ToUnicode CMap's
// destination when it maps the code, else the font's decoding of the code.
// 0 when the code reads as nothing (an empty destination, no glyph of a
// simple font, or a zero value).
int dpFontCodeUnits(DPFont* font, int code, uint16_t* out);
// 1 when the font's codes are two bytes long (composite fonts), else 0.
int dpFontHasTwoByteCodes(const DPFont* font);

// Rewrites the font's encoding or ToUnicode stream when its ToUnicode CMap
// is marked modified. 0 when done or when nothing needed doing (the CMap is
// not modified); 31 when there was nothing to rewrite (no error recorded);
// otherwise the error code, the font dictionary left as it was.
int dpFontUpdateEncoding(DPFont* font);
// The rewrite itself, reading the code texts from the engine's input map
// table of the font's name: a new Differences encoding for a Type 1 or CFF
// program without a ToUnicode entry whose glyph names are known, else a
// ToUnicode stream with one-byte codes (simple fonts) or two-byte codes
// (composite fonts). 0, 31 (nothing to do, no error recorded) or an error
// code.
int loadExistingDifferencesArray(DPDOC* doc, DPFont* font);
// Writes a ToUnicode CMap named after `name` ("R" and the name for one-byte
// codes, the name and "-UCS" for two-byte codes; in PDF name syntax, spaces
// as "-") from the table's entries, in bfchar blocks of at most 100 codes
// sharing their high byte, as a new Flate-compressed stream of the
// document, and makes it the font's /ToUnicode (the font's CMap is read
// again from it). A code without a U+0020 pair gains the font's code for
// U+0020. 0 or the error code; on failure the font dictionary is unchanged.
int dpFontWriteToUnicodeCMap(DPDOC* doc, DPFont* font, KVNOutputMap* table, const char* name,
                             int oneByte);
