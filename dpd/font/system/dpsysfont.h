// Installed fonts as programs of document fonts and as new document fonts:
// the installed-font list (dpinstalled.h) searched by name, a face's program
// given to an existing font record, or a face loaded as a new embedded
// TrueType font of the document.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPFont;
struct DPFontList;
struct RawFontStruct;

// Gives the font record the program of the installed face whose loose key
// (normalised name, style words kept, lower-cased) equals that of `name`,
// or, when not `exact`, the shortest key containing it; answers the raw
// font (the record's program source becomes 1). None when no face matches,
// when the name's key is two characters or shorter or only a style word
// ("Bold", "Italic", "BoldItalic", "Black"), or when the face cannot be
// loaded. The program is not added to the document.
RawFontStruct* loadSystemFont(DPDOC* doc, DPFont* font, const char* name, int exact);

// The loose key of a font name (normalised with the style words kept,
// lower-cased) in `out`, cut to size - 1 bytes; 1, or 0 for an empty key.
int dpFontLooseKey(const char* name, char* out, size_t size);

// Writes face `index` of a collection file as a font file of its own, a new
// temporary file whose path goes to `outPath` (512 bytes); the caller
// deletes it (or registers it with its document). 0 or the error code.
int extractTruetypeCollectionFont(char* outPath, const char* collectionPath, int32_t index);

// The installed face named `name` (its loose key when `normalised`, else
// its list name ignoring case) loaded as a font of the document: the first
// matching entry of `list` (none: the document's installed list, loaded
// when needed). Loading the same entry again answers the same record.
DPFont* dpSystemFontLoadByName(DPFontList* list, int32_t count, DPDOC* doc, const char* name,
                               int normalised, int keepSimple);

// The installed face read from the file `path` (of a collection, the entry
// whose kept program is `raw` when one is), loaded as a new embedded Type 0
// font of the document: the first matching entry of `list` (none: the
// document's installed list). None when no entry has that file or the face
// cannot be loaded.
DPFont* dpSystemFontLoadExact(DPFontList* list, int32_t count, DPDOC* doc, const char* path,
                              const RawFontStruct* raw);

// The entry's font record: a document entry's own, or the installed face
// loaded as a new embedded simple TrueType font of the document (kept in the
// entry). None, with the error recorded, when it cannot be loaded.
DPFont* dpFontListLoadEntry(DPDOC* doc, DPFontList* entry);

// A font of that name: the document's font list first (a subset tag is
// skipped on both sides), then the installed fonts, then "Times"; without a
// document font list only the installed fonts are asked.
DPFont* dpDocGetFontByName(DPDOC* doc, const char* name, int normalised, int keepSimple);

// The font new text gets when no font is named: "Helvetica", else "Arial".
DPFont* dpDocLoadDefaultFont(DPDOC* doc);
