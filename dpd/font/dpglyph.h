// Glyph names: the engine's constant glyph-name list, the four standard
// encodings (Standard, MacRoman, WinAnsi, PDFDoc) and the Symbol and
// ZapfDingbats built-in encodings, and the conversions between codes, glyph
// names and list indices.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPFont;

// Encoding kinds of a font.
enum {
    DP_ENC_STANDARD = 0,
    DP_ENC_MACROMAN = 1,
    DP_ENC_WINANSI = 2,
    DP_ENC_PDFDOC = 3,
    DP_ENC_SYMBOL = 4,
    DP_ENC_ZAPFDINGBATS = 5,
    DP_ENC_CUSTOM = 6,
};

// Clears the 256 names, then names codes from the encoding of the kind:
// kinds 0-3 codes 24-255 from the standard table, 4 and 5 from the Symbol and
// ZapfDingbats metrics records; other kinds leave every name null. Answers
// `names`. The texts are the list's own constants.
const char** dpGlyphFillEncodingNames(const char** names, int kind);
// The code of the same glyph in another standard encoding: 0 unless the code
// is below 256 and both kinds below 4, or when no code of `to` holds it.
int dpGlyphRecodeChar(int code, int from, int to);
// The glyph-list index at (code, kind); 0 when kind > 3 or code > 255.
int dpGlyphEncodingIndex(int code, int kind);
// The glyph name of a code in PDFDocEncoding; none above 255.
const char* dpGlyphPDFDocName(int code);
// The code of a glyph name in the font's encoding; -1 when none (see the
// rules in the implementation). An empty name answers 0.
int dpGlyphNameToCode(const DPFont* font, const char* name);
// Whether the name is in the glyph-name list.
int dpGlyphNameIsKnown(const char* name);
// The list's own copy of the name; the name itself when it is not listed.
const char* dpGlyphNameIntern(const char* name);
// The name at a list index; none outside the list.
const char* dpGlyphListName(int index);
// The index of a name by a linear scan; -1 when absent or for no name.
int dpGlyphListFind(const char* name);
// The index of a name by binary search; -1 when absent.
int dpGlyphListSearch(const char* name);
// The first code whose entry in column `kind` is the name's index; 0 when
// kind > 3, when the name is not listed or when no code holds it.
int dpGlyphNameToEncodingCode(const char* name, int kind);
// 1 for letters, digits and '#', '.', ';', '_'.
int dpGlyphNameCharOK(int c);
// Glyph name of a code for text export into `out` (at least 64 bytes):
// 0xE002 reads as 0, 0xE001 is "space", codes above 255 and codes without a
// name are "notdef". Answers the number of bytes copied.
int dpFontGetCharName(const DPFont* font, int code, char* out);
// A new 512-byte text naming the glyph of a code from the font's program
// (the caller frees it); none without a raw font or when memory runs out.
char* dpFontGetGlyphName(const DPFont* font, int code);
// makeOddFormatCharName's text when the program dictionary's CharStrings
// has a glyph of that name, else none (the caller frees the text).
char* getOddFormatCharName(DPDict* programDict, int code, int prefix, int longForm, int style);
// "G" and the code as "%02X" for a font of hexadecimal code names (style 1),
// else "%02d"; a new 20-byte block the caller frees.
char* dpFontGetGnnCharName(const DPFont* font, int code);
// The prefix and the code formatted "%c%02X" (style 1 or 4) or "%c%02d",
// or with `longForm` "%c%X" / "%c%d"; a new 20-byte block the caller frees.
char* makeOddFormatCharName(int code, int prefix, int longForm, int style);
