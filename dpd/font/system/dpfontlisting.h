// Font listings: the accessors over a font list that the font commands and
// the converter list fonts with (name, file, kind, glyph count, style), the
// embedding tests, the plain-text listing of a document's fonts, and the
// few special characters a font record keeps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/font/system/dpfontlist.h"
#include "dpd/syntax/dptypes.h"

struct DPFont;

// Accessors: a null list or a negative index answers the value in brackets.
// dpFontListGetFont and dpFontListIsResPage are declared in dpfont.h.
const char* dpFontListEntryName(const DPFontList* entry);              // ""
const char* dpFontListGetName(const DPFontList* list, int32_t index);  // ""
const char* dpFontListGetPath(const DPFontList* list, int32_t index);  // none
// The first of `count` entries whose font record is the font (none also
// for no font or a count of 0).
DPFontList* dpFontListFindFont(DPFontList* list, int32_t count, DPFont* font);
// 1 when the entry's font record has the document's own program and that
// program is embedded [0].
int dpFontListEntryIsEmbedded(DPFontList* list, int32_t index);

// Whether the font's program is embedded: 0 for none and for Unicode-coded
// fonts, else dpFontDictIsEmbedded on its dictionary.
int dpFontIsEmbedded(DPDOC* doc, DPFont* font);
// 1 when the FontDescriptor holds a FontFile3, FontFile2 or FontFile
// stream; for Type0 and CIDFontType2 fonts the first descendant's
// descriptor (CIDFontType2: FontFile2 or FontFile; CIDFontType0:
// FontFile3); a font without BaseFont when it has CharProcs.
int dpFontDictIsEmbedded(DPDOC* doc, DPDict* dict);

// The number of glyphs of an entry: the cached count, else a TrueType
// program's own count, else the mappable characters' (cached), else the
// FreeType face's (cached); an installed entry without a record reads its
// file [0].
int32_t dpFontListGetGlyphCount(DPFontList* list, int32_t index);
// The number of characters the font can map; 0 without a font or program.
int32_t dpFontGetGlyphCount(DPFont* font);
// The sub-family (style) of an entry: the cached one, else the part of its
// name (subset tag dropped, letters and digits only) after the family
// (`family`, else the entry's own), "Regular" when nothing follows it.
// Cached in the entry (its subFamily) and answered; none (and the cache
// cleared) without a family.
const char* dpFontComputeFamilyName(DPFontList* list, int32_t index, const char* family);
// The kind text of an entry's font: "Type 1", "Type 1 compact", "Truetype",
// "Truetype (CID)", "Type 1 (CID)", "Type 3", "Unknown font type", or
// "Error occured" (no font or no Subtype).
const char* dpFontGetTypeName(const DPFontList* list, int32_t index);
// The kind text of an entry's font file in `out` ("Truetype", "Type 1"
// for CFF outlines, with " (CID)" above 255 glyphs); answers the file's
// glyph count (0 when it cannot be read, and `out` empty).
int32_t dpFontListGetTypeName(const DPFontList* list, int32_t index, char* out, size_t size);

// One line per font of the document's chain, numbered from 0:
// "%2d. NAME(SHOWN) :WORDS (ENCODING) unicoded" (see the implementation), as
// a new text the caller frees; a font list whose build stopped early adds
// its warning as a last line. None when memory runs out.
char* dpDocDumpFonts(DPDOC* doc);

// Adds the character to the font's special characters unless held; at
// most nine are kept.
void dpFontAddSpecialChar(DPFont* font, uint16_t character);
