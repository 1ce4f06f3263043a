// Type 0 fonts: the record of a composite font built from its CIDFont
// descendant, its encoding, ToUnicode and UCS2 CMaps, and the widths of CID
// fonts (W, DW, DW2; widths added at run time and written back).
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPCMap;
struct DPFont;
struct RawFontStruct;

// One W entry: first to last CID, with one width (count 1) or `count`
// widths, one per CID. Made in the document's arena.
struct DPWidthRange {
    uint16_t first;
    uint16_t last;
    int32_t count;
    float widths[1];  // `count` entries, reals kept
};

// One width added at run time (12 bytes).
struct DPAddedWidth {
    uint16_t code;
    uint16_t code2;
    int32_t one;
    int32_t width;
};

// The record of a Type 0 font dictionary, built from its first descendant
// and holding the given ToUnicode CMap (the record takes the reference);
// none when there is no descendant (no error) or it cannot be built.
DPFont* dpType0FontLoad(DPDOC* doc, DPDict* dict, DPCMap* toUnicode);
// Descendant `index` of /DescendantFonts, references resolved; or none.
DPDict* dpType0GetDescendantAt(DPDOC* doc, DPDict* dict, int index);
DPDict* dpType0GetDescendantFont(DPDOC* doc, DPFont* font);
// The raw font of the descendant's program; the program readers are not
// built yet (error 26).
RawFontStruct* dpType0RawFontLoad(DPDOC* doc, DPFont* font, const char* name);
// The CMap named Registry-Ordering-UCS2 of the dictionary's CIDSystemInfo
// (each part at most 111 bytes), or none with the error recorded.
DPCMap* dpCMapLoadUCS2(DPDOC* doc, DPDict* dict);
// Copies the CIDSystemInfo Ordering of the ToUnicode CMap into the raw
// font; when there is none or it names an Identity ordering, the
// descendant's Ordering replaces it (each only when shorter than 512 bytes).
void dpRawFontSetOrdering(DPFont* font, RawFontStruct* raw, DPDict* descendant);
// Reads W, DW and DW2 of the record's CIDFont dictionary; 0 or the error code.
int dpCIDFontLoadWidths(DPDOC* doc, DPFont* font);
// The width of the CID (its integer part), or -1 when no range and no added
// entry holds it; `zero` (when given) becomes 1 when the width found is 0.
int dpFontGetCIDWidth(DPFont* font, int cid, int* zero);
// The width of a character code in 1/1000 em: from the W ranges or the
// added widths (through the encoding CMap's CID), else 0 for a combining
// mark of a font that is not a CID CFF program (`mark` becomes 1), else DW
// (`dflt` becomes 1). U+E001 is measured as the font's space code.
float dpFontGetUnicodeCharWidth(DPFont* font, int code, int* dflt, int* mark);
// Records a width for a code that has none; 0 or the error code.
int dpFontAddCIDWidth(DPFont* font, int code, int width);
// Moves the added widths into the descendant's W and reloads the widths;
// 0 or the error code.
int dpCIDFontWriteAddedWidths(DPFont* font);
// Nonzero for a combining mark or a private-use value.
int dpUnicodeIsCombiningMark(uint32_t u);
int dpFontIsIdentity(DPFont* font);
int dpFontEncodingIsIdentity(DPFont* font);
