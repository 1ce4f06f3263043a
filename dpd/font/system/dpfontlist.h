// Font lists: flat arrays of entries, one per font, with the count kept
// beside the array. The document's font list and the installed-font list
// (dpinstalled.h) use the same entry record; a list is a pointer to its
// first entry.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPFont;
struct RawFontStruct;

enum { DP_FONT_LIST_NAME_SIZE = 128 };

struct DPFontList {
    // Document fonts: BaseFont (else Name); installed fonts: the face name.
    char name[DP_FONT_LIST_NAME_SIZE];
    DPDict* fontDict;          // document fonts; not owned
    DPFont* font;              // the record built or loaded for it; owned by the font chain
    DPStream* fontFileStream;  // the embedded program, or none
    RawFontStruct* rawFont;    // installed program kept for reuse; owned by the font chain
    char* filePath;            // owned: the font file (installed fonts)
    char* family;              // owned: family name read from the file
    char* subFamily;           // owned: style name read from the file
    char* familyKey;           // owned: family part of the normalised name; none from the cache
    int32_t symbolic;          // the cmap has a Microsoft Symbol subtable
    char normName[DP_FONT_LIST_NAME_SIZE];  // loose key, filled on first use
    int32_t glyphCount;                     // 0 = not yet known
    int32_t ttcIndex;                       // face of a collection; 0 for single-font files
    int32_t fromResPage;
    // An installed entry made from the alias file: a name documents use for
    // a metric-compatible face, not the face's own name.
    int32_t alias;
};
using DPFontListEntry = DPFontList;

// A zeroed list of `count` entries; none for count 0 (or error 4).
DPFontList* dpFontListCreate(int32_t count);
// Frees the owned texts of every entry and sets them to none; the array
// stays. Fonts, dictionaries, streams and raw fonts are only referenced.
void dpFontListFree(DPFontList* list, int32_t count);
// dpFontListFree and the array itself (declared in dpfont.h; none allowed).
void dpFontListDestroy(DPFontList* list, int32_t count);

// Font-list order: named entries first, names starting with "." after the
// others, then the normalised names (style words kept) ignoring case.
int dpFontListCompare(const DPFontList* a, const DPFontList* b);
// Sorts the list in place in font-list order (not stable).
void dpFontListSort(DPFontList* list, int32_t count);
