// PDFDocEncoding, the single-byte encoding of PDF text strings (outline
// titles, document information): the codes that differ from ISO Latin-1 and
// the conversion of such strings to UTF-16.
#pragma once

#include <cstdint>

#include "global/ichar.h"

// The text as a new zero-terminated UTF-16 string: big-endian UTF-16 after a
// leading FE FF, else PDFDocEncoding. The caller frees it (free); none when
// memory runs out (error 4).
ichar* dpICharFromPDFDoc(const uint8_t* bytes, uint64_t length);
// The Unicode value of a PDFDocEncoding code (the code itself where the two
// encodings agree).
ichar dpPDFDocToUnicode(uint8_t code);
// The first code whose table entry is that Unicode value; -1 when none
// (codes without an entry are not considered).
int dpPDFDocFromUnicode(ichar unicode);
