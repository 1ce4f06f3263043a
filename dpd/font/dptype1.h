// Glyph outlines of Type 1 and CFF fonts: one character of a text object
// becomes a path object in glyph units (through the charstring
// interpreter), an accented glyph a composite record, and the glyph-path
// record receives the hinting state the rasteriser reads (stem edges, the
// vertical stem width to snap to, BlueScale, blue top and bottom). TrueType
// and UniFont characters go to their own outline builders; Type 3 has no
// outline here. Also the small glyph look-ups by coded names and codes.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPDictEntry;
struct DPFont;
struct DPFontPath;
struct DPVisObj;
struct RawFontStruct;

// The glyph of a character code: the path object (in the record's arena, or
// none) with the hinting state in the record. `text` is the text object
// being drawn (its font and graphics state; may be none), `encoding` the
// standard encoding (DP_ENC_*) for coded-name look-ups. Raw kinds 2, 3 and 8
// run charstrings; 5 and 16 the TrueType outline builder; 32 the UniFont
// one; others have no outline. A glyph without a charstring, font
// dictionary or Private dictionary, or past an interpreter limit, has none;
// nothing is reported. An accented glyph that draws nothing of its own
// answers none and leaves its composite record in the record.
DPVisObj* dpFontGetCharPath(DPDOC* doc, DPVisObj* text, RawFontStruct* raw, DPFontPath* fp,
                            int code, int encoding);
// The path object of a named glyph of a Type 1 or CFF font (kinds 2 and 3);
// ".notdef", a name missing from CharStrings or a glyph that draws nothing
// answer none.
DPVisObj* dpType1CharToOutline(DPDOC* doc, DPVisObj* text, RawFontStruct* raw, DPFontPath* fp,
                               const char* glyphName);
// The glyph of one CharStrings key (a glyph name, or for kind 8 a CID in
// decimal) without fall-backs; for listing a program's glyphs. `font` gives
// the descriptor flags that choose the composite table (may be none).
// `found` (may be none) is set to whether the key has a charstring.
DPVisObj* dpType1GlyphOutline(DPDOC* doc, DPVisObj* text, DPFont* font, RawFontStruct* raw,
                              DPFontPath* fp, const char* key, int* found);

// The CharStrings entry whose key is the letter followed by the code: in
// hexadecimal (upper case) for code-name classes 1 and 4, else decimal;
// `digits` 1 as many as needed, 2 at least two, 4 at least four. None when
// absent.
DPDictEntry* dpCharStringsFindCodedName(DPDict* charStrings, int code, char letter, int digits,
                                        int codeNameClass);
// The first coded name found: G and g with two digits, G and g unpadded, C
// and c with two digits, C and c unpadded, G and g with four digits, C and c
// with four digits.
DPDictEntry* dpCharStringsFindCodedGlyph(DPDict* charStrings, int code, int codeNameClass);
// For a name other than ".notdef": the coded names of the name's code in
// the standard encoding, then of the code; otherwise the code's, then the
// name's code's.
DPDictEntry* dpCharStringsFindGlyph(DPDict* charStrings, const char* name, int code,
                                    int codeNameClass, int encoding);
// The substitute base-14 font of descriptor flags, written into `buffer` (at
// least 25 bytes) and answered: Courier when Serif and FixedPitch are set,
// Times when only Serif is, else Helvetica; the italic form for Italic.
const char* dpFontBase14NameByFlags(uint32_t flags, char* buffer);
// The charstring of a code of a simple Type 1 or CFF font: by the font's
// glyph name, then by coded names (programs with code names or fonts with
// unknown glyph names), then ".notdef" (kinds 2 and 3). Only string values
// count; none when nothing is found.
DPSTRING* dpType1GetCharString(DPDOC* doc, DPFont* font, int code, RawFontStruct* raw);
// The code whose glyph name is the name; 0 when none.
int dpFontCodeOfGlyphName(const DPFont* font, const char* name);
// 1 when the program has no Encoding of at least 256 entries or all its
// entries are ".notdef" (cached in the raw font), else 0.
int dpRawFontEncodingIsEmpty(RawFontStruct* raw);
// The position in the program's own Encoding of the font's glyph name for
// the code; -1 above 255, without a name, for ".notdef" or an empty
// Encoding. A name the Encoding lacks: "quoteright" looks for
// "apostrophemod", "quoteleft" for "commaturnedmod", "f_l" for "fl" (0 when
// that is missing too); any other gives 0 for a program with code names,
// else -1.
int dpRawFontCodeOfGlyphName(DPFont* font, RawFontStruct* raw, int code);
