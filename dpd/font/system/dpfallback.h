// Fonts for characters a font lacks: the same-named face among the
// installed and document fonts, a standard substitute name, the installed
// "SimSun" face for CJK characters; substitutes that show a whole string;
// and the large installed face a non-embedded CID font draws with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/font/system/dpfontlist.h"
#include "dpd/syntax/dptypes.h"
#include "global/text/ichar.h"

struct DPFont;
struct RawFontStruct;

// A face chosen for a CID font without its own program must be larger than
// this (an installed "SimSun" face excepted).
enum : int64_t { DP_LARGE_FALLBACK_MIN = 8388607 };

// List searches. The entries whose loose key (normalised, style words kept,
// lower case) equals the name's are loaded in list order (installed entries
// as simple TrueType fonts when `keepSimple`); an entry that fails to load
// is passed over. None when nothing qualifies; the error of a failed load
// stays recorded then.
//
// The first font that maps and draws the character (*drawable 1), else the
// last one that maps it as a blank glyph (*drawable 0), else none.
DPFont* dpFontListFindForChar(DPDOC* doc, DPFontList* list, int32_t count, const char* name,
                              int character, int* drawable, int keepSimple);
// The first font that maps and draws every character (*allFound 1), else the
// last font loaded (*allFound 0); without characters the first font loaded.
DPFont* dpFontListFindForString(DPDOC* doc, DPFontList* list, int32_t count, const char* name,
                                const ichar* characters, int32_t characterCount, int* allFound,
                                int keepSimple);

// A font that shows the character in place of the font named `name` (the
// font itself may be none): the installed and document fonts of that name,
// then of its substitute name (prefix rules; with the font-substitution
// mode 1 the standard name of its class), then a candidate that maps it
// without drawing it, then for U+3000-U+A000 a "SimSun" face. None when
// nothing qualifies.
DPFont* dpDocFindFallbackFont(DPDOC* doc, DPFont* font, const char* name, int character);
// The same with the font's own name normalised with its style words; none
// without document or font.
DPFont* dpFontFindFallbackFont(DPDOC* doc, DPFont* font, int character);
// A font that shows the whole string in place of the font named `name`;
// *allFound tells whether the answer shows every character.
DPFont* dpDocFindSubstituteFont(DPDOC* doc, DPFont* font, const char* name, const ichar* characters,
                                int32_t characterCount, int* allFound);
// The same with the font's BaseFont normalised with its style words; none
// when the font has no BaseFont.
DPFont* dpFontFindSubstituteFont(DPDOC* doc, DPFont* font, const ichar* characters,
                                 int32_t characterCount, int* allFound);
// The standard substitute name of the name's class (monospaced "Courier…",
// sans serif "Arial…", serif "TimesNewRoman…") and style, judged with the
// font's descriptor flags (the font may be none), in `out` (size bytes).
void dpFontStandardSubstituteName(DPFont* font, const char* name, char* out, size_t size);
// The name a substitute search uses in place of `name` by the prefix rules
// ("TimesRoman", "Times", and for fall-backs "Courier"; "HelveticaNeue" and
// "Helvetica" with the Helvetica-to-Arial option), in `out`; 0 when no rule
// applies.
int dpFontPrefixSubstituteName(const char* name, int forFallback, char* out, size_t size);

// The face for CJK fall-backs: the name the document keeps, else an
// installed "SimSun" (or "宋体") face, else the largest single-font file
// below `sizeLimit` bytes; its name is kept by the document. None when there
// is no installed list or no such face.
const char* dpSystemFontFindCJKDefault(DPDOC* doc, int64_t sizeLimit);
// The program of the large installed face a font without its own program
// draws with, given to the font: the one the document keeps, else an
// installed "SimSun" face, else the largest single-font file below
// `sizeLimit` that is larger than DP_LARGE_FALLBACK_MIN and maps more than
// 255 characters (smaller ones are tried in turn). The document keeps the
// program, its path and its name. None when nothing qualifies.
RawFontStruct* dpSystemFontFindForFont(DPDOC* doc, DPFont* font, int64_t sizeLimit);
