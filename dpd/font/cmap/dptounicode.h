// Text decoding: the codes of a shown string, and codes to Unicode through
// the engine's input map, the ToUnicode CMap (with ligature folding and box
// splitting), the encoding and UCS2 CMaps of CID fonts, symbol-font
// pass-through, or glyph names read through PDFDocEncoding; the WinAnsi case
// fix-up; and the space codes of a font (which codes act as spaces and read
// as the placeholder U+E001).
//
// Results are heap code strings (CharString) that the caller frees with
// free: each entry's first value is the Unicode value, its second the code
// that produced it, its box the code's box (split evenly when one code
// yields several letters).
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"
#include "global/text/ichar.h"

struct DPCMap;
struct DPFont;

enum {
    DP_UNICODE_SPACE = 0xE001,       // a code that acts as a space
    DP_CMAP_UNITS_MAX = 100,         // units one code may yield
    DP_LARGE_SPACE_CODES_MAX = 256,  // space codes above 255 a font lists
};

// The character codes of a shown string, in the arena (or the heap for
// none); none for an empty string or no font.
CharString* dpFontStringToCodes(KVNChain* arena, DPFont* font, const DPSTRING* string);
// The Unicode values of the codes; none for no font, no codes or when memory
// runs out.
CharString* dpFontCodesToUnicode(DPFont* font, const CharString* codes);
// The same with the case fix-up applied.
CharString* dpFontCodesToUnicodeChecked(DPFont* font, const CharString* codes);
// One Unicode value (cached per font for codes 33-255): the code itself for
// no font or a Unicode-coded font, 32 for U+E001 and for values below 32, 0
// when the mapping fails.
int dpFontCodeToUnicode(DPFont* font, int code);
// The same without reading the cache (but filling it).
int dpFontCodeToUnicodeUncached(DPFont* font, int code);
// The code's Unicode text as a new zero-terminated string (free), a single
// character going through the space update first (U+E001 reads as a
// space); none when the mapping fails. The flag is passed on.
ichar* dpFontCodeToUnicodeStr(DPFont* font, int code, int flag);
// The WinAnsi case fix-up: in a font whose ToUnicode maps many codes to one
// letter, a code whose value is its own letter in another case reads as
// itself, and the CMap is corrected to say so.
void dpFontFixUnicodeCase(DPFont* font, CharString* result, const CharString* input);
// The Unicode value of the first ligature-table entry whose text (Windows-1252
// bytes, zero-terminated) equals the text; -1 when none.
int dpLigatureLookup(const char* text);
// The ligature that `n` UTF-16 units spell, each read as its Windows-1252
// byte; -1 when they spell none or a unit has no such byte.
int dpLigatureOfUnits(const uint16_t* units, int n);
// The codes mapped through the font's glyph names (values still to be read
// as PDFDocEncoding).
CharString* dpFontCodesToUnicodeByName(DPFont* font, const CharString* codes);
// The codes mapped through a CMap (an unmapped code reads as itself; at most
// DP_CMAP_UNITS_MAX units per code).
CharString* mapCodesThroughCMap(DPCMap* cmap, DPFont* font, const CharString* codes);
// The text of a code that the input map does not cover (free), or none; the
// fall-back the input map asks (`font` is the DPFont).
ichar* inputMapFallback(ichar code, void* font);

// Space codes.
//
// Records whether a code acts as a space (right-to-left characters never
// do; at most DP_LARGE_SPACE_CODES_MAX codes above 255 are listed).
void dpFontSetCharIsSpace(DPFont* font, int code, int value);
// 1 when the code acts as a space (U+E001 always does), else 0.
int dpFontCharIsSpace(DPFont* font, int code);
// 1 or 0, or DP_FONT_SPACE_UNKNOWN (0xC7) while it is not known; callers
// test for 1. No font: 0.
int dpFontGetCharSpaceState(DPFont* font, int code);
// 1 when the ToUnicode maps the code to U+0020 alone, or, without one, when
// the code's glyph is named "space".
int dpFontCodeIsSpace(DPFont* font, int code);
// Decides the unknown codes of a decoded string by their outlines and turns
// the entries of codes that act as spaces into U+E001. The flag is unused.
void dpFontUpdateSpaceChars(DPFont* font, CharString* string, int flag);
