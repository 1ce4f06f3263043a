// Glyph widths of a font record: the Widths table, built-in standard
// metrics, CID widths and program metrics behind one look-up with a per-font
// cache for codes 0 to 255, and the zero-width and defaulted flags that tell
// a genuine width of 0 from a missing one.
#pragma once

#include "dpd/syntax/dptypes.h"

struct DPFont;

// Zero-width flag values.
enum {
    DP_ZERO_WIDTH_NONE = 0,
    DP_ZERO_WIDTH_GENUINE = 1,     // a width of 0 is the glyph's own
    DP_ZERO_WIDTH_NO_OUTLINE = 2,  // the glyph draws no outline
};

// The width of the code in glyph units (0 when none). `defaulted` (may be
// none) is set when a Unicode-keyed look-up fell back to the default width;
// `zero` (may be none) becomes 1 for a TrueType combining mark.
float dpFontGetWidthsEntry(DPFont* font, int code, int* defaulted, int* zero);
// The same through the cache, a code for U+00A0 without a width measuring as
// the font's space; `unicode` is the code's Unicode value (-1: unknown).
// `zero` (may be none) receives the zero-width flag of the code.
float dpFontGetGlyphWidth(DPFont* font, int code, int unicode, int* defaulted, int* zero);
// The glyph width with the default-width rule applied: 0 becomes the default
// width unless the zero-width flag allows 0 (never for U+E001 codes). 0 for
// code -1.
float dpFontCharWidth(DPFont* font, int code, int* defaulted);
// The zero-width flag of a code (see DP_ZERO_WIDTH_*).
int dpFontGetZeroWidthFlag(DPFont* font, int code);
// The width a code without one takes: DW of a CID font, else the missing
// width.
float dpFontGetDefaultWidth(const DPFont* font);
// The code that shows a space (the font's answer to Unicode 32, else code
// 32 of a simple font that reads it as a space), or -1; kept in the font
// until its Unicode caches are reset.
int dpFontSpaceCode(DPFont* font);
// 1 when every width is the same.
int dpFontHasUniformWidths(DPFont* font);
// 1 for a font of the text-line engine (the top bit of its kind byte).
int dpFontIsChartwell(const DPFont* font);
