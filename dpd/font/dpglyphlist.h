// The Unicode value of each name of the glyph-name list and back, and
// Unicode characters written in PDFDocEncoding with fall-backs (base letters
// for accented letters, ASCII forms of compatibility characters), for fonts
// whose Differences or programs must be searched for a character. Also the
// two small routines of the document's UniFont record.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

// One pair of the glyph-list Unicode table: a glyph-list index (dpglyph.h)
// and the Adobe Glyph List value of its name.
struct DPGlyphUnicode {
    uint16_t index;
    uint16_t unicode;
};
// Ordered by index, at most one pair per index (dpglyphlist_gen.cpp).
extern const DPGlyphUnicode kDpGlyphUnicode[];
extern const int32_t kDpGlyphUnicodeCount;

// The lowest glyph-list index paired with the value; -1 when none.
int dpGlyphListIndexOfUnicode(int unicode);
// The value paired with the index; -1 when none.
int dpGlyphListIndexToUnicode(int index);
// Writes the character's PDFDocEncoding form into `out` (room bytes) and
// answers the bytes written: 0 when it has no form, or when an expansion
// does not fit with room to spare (the text must be shorter than the room).
int dpUnicodeToPDFDocFallback(int unicode, uint8_t* out, int room);

// The comparison of the UniFont's sorted tables: the two 32-bit unsigned
// keys subtracted.
int dpUniFontCompareKeys(const void* key, const void* item);
