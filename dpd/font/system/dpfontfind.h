// Fonts asked for by name: the document's fonts first, then the installed
// faces (loaded as new fonts of the document when chosen), with the style
// vocabulary (regular, bold, italic, bold italic) that picks a face within
// a family. Names compare in three strengths: the list name as stored; the
// exact key (normalised, style words dropped, lower case); the loose key
// (normalised with the style words kept, lower case).
#pragma once

#include <cstdint>

#include "dpd/font/system/dpfontlist.h"
#include "dpd/syntax/dptypes.h"

struct DPFont;

// Style values.
enum { DP_STYLE_REGULAR = 0, DP_STYLE_BOLD = 1, DP_STYLE_ITALIC = 2, DP_STYLE_BOLD_ITALIC = 3 };

// The style of the name (none: the font's BaseFont, else Name; both none:
// 0) by the bold and italic name tests.
int dpFontGetNameStyle(const char* name, DPFont* font);
// The same, but without a name the font's name is normalised first.
int dpFontGetStyle(const char* name, DPFont* font);
int dpFontStyleIsBold(int style);
int dpFontStyleIsItalic(int style);
// "Normal", "Bold", "Italic", "Bold Italic"; any other value "Unknown".
const char* dpFontStyleName(int style);
// Whether the name's style is the wanted kind (1 bold only, 2 italic only,
// 3 both; any other value: neither).
int dpFontNameHasStyle(const char* name, DPFont* font, int wanted);

// Look-ups; each answers a font record or none, and sets no error of its
// own when nothing matches. Loading an installed entry makes it a font of
// the document (dpFontListLoadEntry); a document entry answers its record.

// The first entry of the list whose key (exact when `exact`, else loose)
// equals the name's that loads. The characters are those the caller wants
// shown (the present loader embeds the whole face).
DPFont* dpFontListLoadByName(DPDOC* doc, DPFontList* list, int32_t count, const char* name,
                             int exact, const uint16_t* chars, int32_t charCount);
// The document's font list, exact keys.
DPFont* dpDocFindFontByName(DPDOC* doc, const char* name);
// Document exact, installed exact, document loose, installed loose.
DPFont* dpFontFindByName(DPDOC* doc, const char* name);
// With `docFirst` as dpFontFindByName; otherwise installed exact, document
// exact, installed loose, document loose.
DPFont* dpFontFindByNameInLists(DPDOC* doc, const char* name, int docFirst);
// Installed exact, installed loose, then the lists with the document first.
DPFont* dpFontFindInstalledFirst(DPDOC* doc, const char* name);
// The next font answering the font's BaseFont by the loose key: document
// entries after the one holding the font, then installed entries after the
// one holding it (all of them when none does).
DPFont* dpFontFindNextWithSameName(DPDOC* doc, DPFont* font);

// dpSystemFontLoadByName with keepSimple 0.
DPFont* dpSystemFontLoad(DPFontList* list, int32_t count, DPDOC* doc, const char* name,
                         int normalised);
// The first installed entry whose file path equals the path ignoring case.
DPFont* dpSystemFontLoadByPath(DPFontList* list, int32_t count, DPDOC* doc, const char* path);
// The first document entry of the family (ignoring case) whose normalised
// name has the style; with `vanduOnly` its dictionary must hold a boolean
// VanduFont.
DPFont* dpDocFindFontByFamilyStyle(DPDOC* doc, const char* family, int style, int vanduOnly);
// The first installed face of the family (an East-Asian document name is
// replaced by its installed name) that, loaded, has the style; faces loaded
// on the way stay in the document.
DPFont* dpSystemFontLoadStyled(DPFontList* list, int32_t count, DPDOC* doc, const char* family,
                               int style);
// A font of the font's family with the wanted kind: the font itself, a
// document entry, or an installed face. With `found` given an installed hit
// only sets *found to 1 and answers none (nothing is loaded).
DPFont* dpDocFindStyledFont(DPDOC* doc, DPFont* font, int wanted, int* found);
// The fonts of the list whose key (the name itself when `exact`, else the
// loose key) equals the name's, filtered by style (boldMode -1: all; bold 1
// and italic 1: bold italic; bold 1: bold only; italic 1: italic only;
// otherwise neither), each loaded in list order (a failed load stores
// none). A new array the caller frees with free(); none with count 0 when
// nothing passes.
DPFont** dpSystemFontGetMatchingFontsArray(DPDOC* doc, int32_t* outCount, const char* name,
                                           DPFontList* list, int32_t count, int exact, int boldMode,
                                           int italicMode);
DPFont** dpDocGetMatchingFontsArray(DPDOC* doc, int32_t* outCount, const char* name, int exact,
                                    int boldMode, int italicMode);

// 1 when the two fonts' names, normalised without style words and
// lower-cased, are equal.
int dpFontCompareNormalisedNames(DPFont* a, DPFont* b);

// The installed-font list of the document, read or scanned when needed.
DPFontList* dpFontFindInstalledList(DPDOC* doc, int32_t* count);
