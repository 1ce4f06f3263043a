// Fonts embedded from installed faces as Type 0 fonts with Identity-H: the
// Type 0 dictionary, its one CID-keyed descendant (CIDFontType2 with a
// CIDToGIDMap and W for TrueType faces, CIDFontType0 with the program
// rewritten as CIDFontType0C for CFF faces), the ToUnicode stream, and
// streams made from files.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/text/ichar.h"

struct DPFont;

// A scratch record (the caller frees it with free) whose dict is a new
// Type 0 dictionary standing for `source`, the simple font just built from
// a face (its dictionary, descriptor, program stream and raw font). With
// `characters` the descendant gets its own copy of the descriptor and a CFF
// program holds only their glyphs. `bbox` receives a CFF program's FontBBox
// (left, bottom, right, top; untouched for TrueType). None with the error
// recorded: no BaseFont, no descriptor, no FontFile3 for a CFF face, a
// missing CMap file or a failed conversion (objects already added stay).
DPFont* dpFontConvertToCIDFont(DPDOC* doc, DPFont* source, const char* programPath, int isCFF,
                               float* bbox, const ichar* characters, int32_t count);
// The same from the source's codes (CIDs for a CID-keyed source) instead
// of characters: with codes, the descendant gets its own descriptor and a
// CFF program holds only their glyphs. `scale` (when given) receives the
// CFF program's scale against 1000-unit glyph space (1 for TrueType).
DPFont* dpFontConvertCodesToCIDFont(DPDOC* doc, DPFont* source, const char* programPath, int isCFF,
                                    float* bbox, double* scale, const int32_t* codes,
                                    int32_t count);

// A new temporary file (registered with the document) holding the identity
// ToUnicode CMap named after the font: every two-byte code to the Unicode
// value equal to it. The path, which the caller frees, or none.
char* dpType0FontCreateToUnicodeFile(DPDOC* doc, const char* fontName);

// The CMap text of dpType0FontCreateToUnicodeFile, for tests and tools;
// the caller frees it.
char* dpType0IdentityToUnicodeTextAlloc(const char* fontName);

// A font name as a PDF name's characters (without "/"): spaces become "-",
// delimiters, white space, "#" and bytes outside 0x21 to 0x7E become #xx.
// Writes at most `size` bytes with the terminator.
void dpCMapNameEscape(const char* name, char* out, size_t size);

// A new indirect stream object over the file, uncompressed: the file is
// `name` itself when `absolute`, else the plain file name `name` in the
// CMaps directory (names holding "/", "\\" or "..", and empty names, are
// refused). Length is the file's size. None with error 5 naming the path
// for a missing or empty file.
DPStream* dpStreamFromFile(DPDOC* doc, const char* name, int absolute);
