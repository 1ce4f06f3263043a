// Constant font data: the glyph-name list, the standard encodings, the
// built-in metrics of the standard and URW fonts and the composite
// characters of the standard text fonts. Written by
// scripts/gen_font_tables.py into dpfonttables_gen.cpp.
#pragma once

#include <cstdint>

// One width entry of a font: a code, its width in glyph units (1/1000) and
// the glyph-list index of its glyph (0 when not known).
struct DPFontWidth {
    int32_t code;
    float width;
    int32_t glyph;
};

// The built-in metrics of one font: one record per code from firstChar to
// lastChar in the font's built-in encoding; a code the encoding leaves
// empty has width 0 and the glyph ".notdef".
struct DPBuiltInFont {
    const char* name;
    int32_t firstChar;
    int32_t lastChar;
    int32_t count;
    const DPFontWidth* records;
};

// An accented glyph built from a base glyph and an accent, each placed at an
// offset (glyph units); glyphs are glyph-list indices.
struct DPCompositeRecord {
    int32_t glyph;
    int32_t base;
    int32_t baseX;
    int32_t baseY;
    int32_t accent;
    int32_t accentX;
    int32_t accentY;
};

struct DPCompositeFont {
    const char* name;
    int32_t count;
    const DPCompositeRecord* records;
};

enum { DP_BUILTIN_FONT_COUNT = 49, DP_COMPOSITE_FONT_COUNT = 12 };

// Glyph names sorted by byte value (strcmp order).
extern const char* const kDpGlyphNames[];
extern const int32_t kDpGlyphNameCount;
// Glyph-list indices of codes 0-255 in the columns 0 Standard, 1 MacRoman,
// 2 WinAnsi, 3 PDFDoc; rows 0-23 hold 0 and name no glyph.
extern const uint16_t kDpStdEncoding[256][4];
extern const DPBuiltInFont kDpBuiltInFonts[DP_BUILTIN_FONT_COUNT];
extern const DPCompositeFont kDpCompositeFonts[DP_COMPOSITE_FONT_COUNT];
