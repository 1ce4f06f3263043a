// The characters a font can map: the codes of a font's program that reach a
// glyph, for font lists, the fall-back search and the font edit commands;
// and their texts as hexadecimal ranges.
#pragma once

#include <cstdint>

#include "dpd/font/system/dpfontlist.h"
#include "dpd/syntax/dptypes.h"

struct DPFont;
struct RawFontStruct;

// A TrueType code with its glyph.
struct DPCodeGlyphPair {
    uint16_t glyph;
    uint16_t code;
};

// Every array below is new; the caller frees it with free(). None (and a
// count of 0) when there is nothing or on failure (error 4 with the tag).

// The codes the font's program can show, by program kind: Type 1 and CFF
// codes 0-255 with a glyph, TrueType cmap codes, CID-keyed codes of the
// encoding's code space (Identity: 0-FFFF) with a glyph (CID TrueType with
// none: its cmap codes), Type 3 codes whose glyph name has a CharProcs
// stream. None without a program.
uint16_t* dpFontGetMappableChars(DPFont* font, int32_t* count);
// The codes of a TrueType program's format-4 segments (else of its direct
// code table) that reach a glyph below the glyph count, code 0 left out; a
// symbol font's codes all in F000-FFFF (fewer than 256) come down to their
// low byte.
uint16_t* dpFontEditGetTrueTypeMappableChars(DPFont* font, RawFontStruct* raw, int32_t* count);
// Every code of the program's cmap with its glyph, sorted by glyph.
DPCodeGlyphPair* dpTrueTypeGetCodeGlyphPairs(DPFont* font, RawFontStruct* raw, int32_t* count);
// Whether a code of a CID-keyed font has a glyph.
int dpFontCIDCodeHasGlyph(DPFont* font, int32_t code);

// "%X " for each code of a zero-terminated array (a new text, caller frees).
char* dpFontListGetMappedChars(const uint16_t* codes);
// The runs of a sorted array as "FIRST LAST" pairs in hexadecimal separated
// by single spaces, no space after the last (a new text, caller frees; an
// empty text for no codes).
char* dpFontListGetMappedCharRange(const uint16_t* codes, int32_t count);
// The mappable characters of entry `index`, loading its font when it has
// none; error 3 and none when it cannot be loaded.
uint16_t* dpFontListGetEntryMappableChars(DPDOC* doc, DPFontList* list, int32_t index,
                                          int32_t* count);
// The range text of every code the given entries map (each code once); an
// entry whose font cannot be loaded is passed over, its error left in the
// slot. None when nothing maps.
char* dpFontListGetEntriesMappedChars(DPDOC* doc, DPFontList* list, const int32_t* entries,
                                      int32_t entryCount);
// The range text of every code mapped by the run of entries from `index` on
// that share its name (each code once); `*last` receives the run's last
// index. None when nothing maps.
char* dpFontListGetMappedCharArray(DPDOC* doc, DPFontList* list, int32_t count, int32_t index,
                                   int32_t* last);
