// Encodings of simple fonts: the 256 glyph names of a font record from its
// Encoding entry (a standard encoding, a BaseEncoding with Differences, the
// program's own encoding, or a guess from the font's name and the program
// that produced the document), the encoding kind, the unknown-names flag and
// the glyph-name style.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPFont;
struct RawFontStruct;

// Fills the font's glyph names and encoding state; always 0. `keepAll`
// (metrics from a built-in table or an installed font) keeps the names of
// codes outside FirstChar..LastChar.
int dpFontLoadEncoding(DPDOC* doc, DPFont* font, int keepAll);
// 1 MacRomanEncoding, 2 WinAnsiEncoding, 0 StandardEncoding,
// AdobeStandardEncoding, PDFDocEncoding and Identity-H, else 6.
int dpEncodingKindFromName(const char* name);
// The kind of a font whose Encoding names none: Symbol and ZapfDingbats by
// name, else by the producing platform (fonts without built-in metrics) or
// Standard. Stores it in the font.
int dpFontGuessEncodingKind(DPDOC* doc, DPFont* font);
// 1 when the Info Producer mentions "mac" or "solaris", 2 "windows", else 0.
int dpDocGuessPlatformEncoding(DPDOC* doc);
// Takes the names of the program's own encoding; the kind becomes Custom.
void dpFontLoadRawEncoding(DPFont* font);
// Applies a Differences array to the names; answers the unknown-names flag.
int dpGlyphLoadDifferences(DPFont* font, const char** names, DPArray* diffs);
// Differences of a font whose program names glyphs after codes.
int dpGlyphLoadDifferencesCoded(const char** names, DPFont* font, RawFontStruct* raw,
                                DPArray* diffs, int codeNameClass, int encodingKind);
