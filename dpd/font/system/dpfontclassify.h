// Replacement fonts chosen by language: the Noto families meant for a
// language, narrowed to the one closest in style (serif or sans, monospaced,
// condensed, bold, italic, weight) to the font being replaced. Candidates
// are font-list entries handled through arrays of pointers; every array
// answered below is new and the caller frees it with free().
#pragma once

#include <cstdint>

#include "dpd/font/system/dpfontlist.h"

// Classification bits of a name: each of these patterns found in the name,
// ignoring case, sets its bit (patterns are substrings: "Sans-Serif" has
// the serif bit).
enum {
    DP_CLASS_MONO = 0x1,        // "mono"
    DP_CLASS_SERIF = 0x2,       // "serif"
    DP_CLASS_CONDENSED = 0x10,  // "condensed", "narrow"
    DP_CLASS_ITALIC = 0x40,     // "italic", "obliq"
    DP_CLASS_WIDE = 0x100,      // "wide", "extended"
    DP_CLASS_BOLD = 0x200,      // "bold"
    DP_CLASS_THIN = 0x400,      // "thin"
    DP_CLASS_LIGHT = 0x800,     // "light"
    DP_CLASS_MEDIUM = 0x1000,   // "medium"
    DP_CLASS_BLACK = 0x4000,    // "black"
    DP_CLASS_EXTRA = 0x80000,   // "extra"
    DP_CLASS_SEMI = 0x100000,   // "semi"
};
uint32_t dpFontClassifyBits(const char* name);

// The name of the entry chosen to replace the font named `name` for text in
// `language` (a language code or name; none or empty: any Noto font of no
// language): the candidates of the language, else the Noto fonts of no
// language; the first with exactly the name's bits, else the closest. A
// pointer into the list, or none.
const char* dpFontClassifyChooseFont(DPFontListEntry* entries, int32_t count, const char* name,
                                     const char* language);

// The index of the first entry whose normalised, lower-cased name (style
// words dropped) contains the family's, and in *run that entry and the
// following ones that match (the list is sorted by name, so the scan stops
// at the first entry that does not match after a match). -1 and 0 when
// none; entries with an empty name are passed over.
int32_t findFontsByFamily(DPFontListEntry** entries, int32_t count, const char* family,
                          int32_t* run);
// For every rule of the language table whose code or language name equals
// the language ignoring case, in table order, the run of its family.
DPFontListEntry** classifyByLanguage(DPFontListEntry** entries, int32_t count, const char* language,
                                     int32_t* outCount);
// The entries whose name contains "Noto" (any case), less the runs of every
// rule that names a language.
DPFontListEntry** classifyNotoFonts(DPFontListEntry** entries, int32_t count, int32_t* outCount);
// The entries whose classification bits equal `bits` exactly.
DPFontListEntry** classifyFilterByBits(DPFontListEntry** entries, int32_t count, uint32_t bits,
                                       int32_t* outCount);
// The name of the candidate closest to the wanted bits: same mono bit and
// the most bits in common, fewer bits of its own on a tie; when none shares
// a bit, the one with the same mono bit and the fewest bits. None when no
// candidate has the same mono bit.
const char* classifyBestByBits(DPFontListEntry** entries, int32_t count, uint32_t bits);
