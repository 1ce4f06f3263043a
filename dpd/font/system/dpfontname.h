// Font names: reading a font's name (East-Asian names converted to UTF-8),
// the bold, italic and symbol tests, family names and the normalised form
// that font matching compares. The family-name words come from
// "fontFamilyNames.txt" of the built-in fonts directory when it is there;
// built-in rules stand in without it.
#pragma once

#include <cstddef>
#include <cstdint>

struct DPDict;
struct DPFont;

// Room a family name needs: at most this many bytes, the terminator included.
enum { DP_FONT_FAMILY_MAX = 512 };

// What the style tests read of a font descriptor: its Flags and ItalicAngle.
struct DPFontDescValues {
    uint32_t flags;
    int32_t italicAngle;
};

// dpFontGetName, dpFontNameIsSymbolic and dpFontNormaliseName, which the
// lower modules call, are declared in dpfont.h.

// The name dpFontGetName gives, for a font dictionary.
int dpFontDictGetName(DPDict* dict, char* out, size_t size);
// 1 when the name is not 7-bit ASCII and its GB2312 (else Shift-JIS) reading
// is a document name of the East-Asian font-name table: `out` receives that
// reading in UTF-8 (at most size - 1 bytes and a terminator). 0 otherwise.
int dpFontNameConvertCJK(char* out, const char* name, size_t size);

// Style tests. `font` (may be none) caches the answer of the name test;
// `descriptor` (may be none) is read before the name.
int dpFontNameIsBold(DPFont* font, const DPFontDescValues* descriptor, const char* name);
int dpFontNameIsItalic(DPFont* font, const DPFontDescValues* descriptor, const char* name);
// 1 when the font's normalised name (style flag set) contains, in any case,
// "wingdings", "webdings", "symbol" or "dingbats".
int dpFontIsSymbolFont(DPFont* font);
// The interned name without every trailing ".1"; none for no name.
const char* dpFontNameStripCopySuffix(const char* name);

// The family name of `name` in `out` (DP_FONT_FAMILY_MAX bytes), cached in
// the font record when one is given (a cached family is the answer for any
// name).
void dpFontGetFamilyName(DPFont* font, char* out, const char* name);

// The normalised name in `out`, which holds at least as many bytes as the
// name and its terminator (normalising only removes characters). `family`
// (DP_FONT_FAMILY_MAX bytes, may be none) receives the family name; a given
// non-empty `givenFamily` is used instead of deriving one. With `styleFlag`
// the style words after the family are kept and "PS"/"MT" pairs dropped.
// `context` is the font record or none. 0, or error 10 for no name or out.
int dpFontNormaliseNameWithFamily(void* context, char* out, const char* name, char* family,
                                  int styleFlag, const char* givenFamily);
// The font's name (dpFontGetName, 100 bytes) normalised with the style flag
// into `out` (100 bytes).
int dpFontGetNormalisedName(DPFont* font, char* out);
