// PDFDocEncoding, the single-byte encoding of PDF text strings (outline
// titles, document information) and the common ground into which the glyph
// names of simple fonts are read: the engine-wide table of the codes that
// differ from ISO Latin-1, and the conversion of strings and code strings
// to UTF-16.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

// Builds the engine's table (a cleared table first); run by dpdInit. The
// current error code.
int dpPDFDocToUnicodeInit();
// Frees the table's entries; run by dpdFree.
void dpPDFDocToUnicodeFree();
// The text as a new zero-terminated UTF-16 string: a copy of big-endian
// UTF-16 after a leading FE FF, else PDFDocEncoding with each code that has
// a table entry replaced by the entry's units. The caller frees it (free);
// none when memory runs out (error 4).
ichar* dpICharFromPDFDoc(const uint8_t* bytes, uint64_t length);
// The first unit of a code's entry; the code itself where the two
// encodings agree.
ichar dpPDFDocToUnicode(uint8_t code);
// The first code whose table entry starts with that Unicode value; -1 when
// none (codes without an entry are not considered).
int dpPDFDocFromUnicode(ichar unicode);
// A new heap code string (free) in which every entry whose first value is a
// code with a table entry becomes one entry per unit of that entry (both
// values the unit, the rest copied); other entries are copied. None for no
// input or when memory runs out.
CharString* dpPDFDocCharStringToUnicode(const CharString* string);
