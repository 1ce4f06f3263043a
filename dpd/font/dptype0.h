// CIDToGID maps of CIDFontType2 fonts (loaded, used both ways, extended for
// new glyphs and written back), W arrays built from widths, and the blue
// zone look-up of the CFF glyph drivers.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPFont;
struct RawFontStruct;

enum {
    DP_CIDTOGID_MAX = 65536,        // entries a loaded map may hold
    DP_CIDTOGID_EXTENDED = 0xF900,  // entries of an extended map
    DP_CID_FIRST_NEW = 0xE003,      // CIDs handed out for new glyphs start here
};

// Loads the dictionary's /CIDToGIDMap stream into the record once (an
// /Identity name leaves it without a map).
void loadCidToGidMap(DPFont* font, RawFontStruct* raw, DPDict* cidFont);
// The CID showing the glyph: the hint when it does, else the first; the
// glyph itself without a map; -1 when none.
int dpFontGIDToCID(DPFont* font, int gid, int hint);
// The code the ToUnicode CMap's reverse map gives for the Unicode value
// when that CID shows the glyph (through the map, or equal to the glyph
// without one); -1 otherwise.
int dpFontUnicodeGlyphToCID(DPFont* font, int gid, int unicode);
// The CID now mapped to the glyph (a new one from 0xE003 when cid is -1),
// or -1; widens the map and marks it for rebuilding.
int dpFontExtendCIDToGID(DPFont* font, int cid, int gid);
// Puts back the map as it was before its first extension.
void dpFontRestoreCIDToGID(DPFont* font);
// Writes an extended map as a new /CIDToGIDMap stream; 0 or the error code.
int dpFontRebuildCIDToGIDMap(DPFont* font);
// Sets /W and /DW of the dictionary from widths by CID; 0 or the error code.
int dpCIDFontBuildWidthRanges(DPDOC* doc, DPDict* dict, const int32_t* widths, int32_t count,
                              int32_t dw);
// The TrueType cmap and glyph-advance builders wait for the program readers.
int dpFontAddCidToGIDMap(DPDOC* doc, DPDict* cidFont, RawFontStruct* raw);
int dpCIDType2FontAddWidthsArray(DPDOC* doc, DPFont* font, DPDict* cidFont, DPFont* source);
// The blue-zone answer for a value over pairs (lower, upper).
int dpBlueZoneLookup(const int32_t* zones, int value, int count);
