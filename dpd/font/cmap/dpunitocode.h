// Unicode to code and glyph availability: the code under which a font shows
// a Unicode character, found from the input map, the font's CMaps or its
// glyph names and accepted only when the program really has the glyph.
// Answers, "absent" included, are cached per font in its Unicode-to-code
// table; a zero-width glyph (error 78) is never cached.
#pragma once

#include <cstdint>

struct DPCMap;
struct DPFont;

// Longest candidate list: 20 codes and the closing -1.
enum { DP_UNICODE_CANDIDATES = 21 };

// Stores a value for a Unicode value in the font's table, growing it (a
// failed allocation stores nothing).
void dpMappedUnicodeLutSet(DPFont* font, int unicode, int32_t value);
// The table's value: 0 not yet known, -1 known absent, else the code.
int32_t dpMappedUnicodeLutGet(const DPFont* font, int unicode);

// The font's code for the value, or -1 with error 26. Mode 0 searches;
// other modes only classify: 0, or with mode 1 and U+0020 0xE001 when the
// font's space is a zero-width or space-flagged glyph.
int dpFontUnicodeToCode(DPFont* font, int unicode, int mode);
// The first candidate (list ended by -1) whose glyph exists, or -1 with
// error 26; error 78 with the code for a zero-width Type 1 or CFF glyph.
int dpFontFindCodeWithGlyph(DPFont* font, const int32_t* candidates, int unicode);
// 0 when the font can show the character (`visible` 0 when it shows it
// with no width), error 26 when not. White space other than U+0020 and
// U+2008, U+E001, tab, LF and CR answer 0 without asking the font.
int dpFontCheckUnicodeChar(DPFont* font, int unicode, int byCode, int* visible, int mode);
int dpFontCheckUnicodeCharRaw(DPFont* font, int unicode, int byCode, int* visible, int mode);
// A code through the CMap's reverse look-up (verified for TrueType
// programs); -1 when none, with `err` the verification's error.
int cmapUnicodeToCode(DPFont* font, DPCMap* cmap, int unicode, int* err, int mode);
// For names of symbol fonts (Wingdings, Webdings, Symbol, Dingbats): 1, or
// for a CID TrueType program the FreeType symbol test; else 0. The font may
// be none.
int dpFontIsSymbolicTrueType(DPFont* font, const char* name);
