// Built-in fonts: the Type 1 font files beside the program that stand in for
// fonts a document neither embeds nor finds installed. The directory's
// "fonts.dir" lists them with family, weight, slant and set width; each
// document reads it once into its table, and the best-guess loaders choose an
// entry by the font's name and descriptor and load its program as the font's
// raw font, shared by every font that chooses the same entry.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPFont;
struct RawFontStruct;

// One font of the table. Texts are heap blocks owned by the table; the raw
// font is loaded on first use and then shared with the font records that
// chose the entry (the document's font clean-up frees it once).
struct DPBuiltInFontEntry {
    char* family;    // lower case, no spaces ("times", "zapfdingbats")
    char* fileName;  // inside the directory
    char* weight;    // lower case ("medium", "bold", "demi")
    char* setWidth;  // lower case ("normal", "condensed")
    uint8_t italic;  // slant "i" or "o"
    RawFontStruct* rawFont;
};

struct DPBuiltInFontTable {
    int32_t count;
    DPBuiltInFontEntry* entries;
};

// Reads "fonts.dir" of `directory` into the empty table: error 5 with the
// path when the file cannot be opened, 14 when its count is below 1, 4 when
// memory runs out. On failure the table may hold part of the entries; free
// it with dpBuiltInFontTableFree.
int dpReadFontsDir(DPBuiltInFontTable* table, const char* directory);
// Frees the entries' texts, the entries and the table (not their raw fonts,
// which the font records own); none is allowed.
void dpBuiltInFontTableFree(DPBuiltInFontTable* table);

// The raw font of the built-in font whose family the name (the font's
// BaseFont when none) best matches, loaded on first use; none when no
// directory, no table, no matching family or the program does not load.
// Gives the font record the raw font, the file's path and program source 2.
RawFontStruct* loadBestGuessFont(DPDOC* doc, DPFont* font, const char* name, const char* directory);
// The same for the font's BaseFont, falling back on the descriptor (or the
// name's hints) when no family matches: always some entry of a table that
// loads. None for a font without BaseFont (error 34).
RawFontStruct* loadBestGuessFontFromDescriptor(DPDOC* doc, DPFont* font, DPDict* descriptor,
                                               const char* directory);
// The file name of the entry chosen for `name` (any case) with the
// descriptor (or none); `family` (may be none) receives the entry's family
// and `index` its index. None for an empty table.
const char* matchBuiltInFontByDescriptor(DPFont* font, DPBuiltInFontTable* table, const char* name,
                                         DPDict* descriptor, const char** family, int32_t* index);

// Among the candidate entry indices (count at least 1): for a name holding
// "italic" or "oblique" the first italic entry, for any other the first
// upright one, else the first candidate. Case-sensitive.
int32_t pickStyledCandidate(const DPBuiltInFontTable* table, const char* name,
                            const int32_t* candidates, int32_t count);
// The first entry whose family contains `familyPattern`, whose weight
// contains "bold" (for a name holding "bold", "black" or "demi") or else
// "medium", and whose slant is the wanted one (italic for a name holding
// "italic" or "oblique", or when forced); 0 when none. Case-sensitive.
int32_t matchBuiltInFontStyle(int32_t count, const DPBuiltInFontEntry* entries, const char* name,
                              const char* familyPattern, int forceItalic);

// Runs a Type 1 font file (PFA, or PFB from its first "%") through the
// document's interpreter, which defines its font; the font is kept in the
// interpreter's font directory under the path, where dpRawFontCreateType1
// (doc, path) answers its record (the caller's to own). 0 or the run's
// error code.
int dpLoadType1FontFile(DPDOC* doc, const char* path);
// Frees the document's built-in font table and clears its pointer. A raw
// font no font record holds any longer is freed here; the others go with
// the font records (dpDocFreeFonts).
void dpDocFreeBuiltInFonts(DPDOC* doc);
// 1 when some entry of the document's table holds the raw font.
int dpDocBuiltInFontsHold(DPDOC* doc, const RawFontStruct* raw);

// Bracket the loading of a raw font; nothing needs guarding here, so the
// begin always answers 1.
int dpFontLoadGuardBegin(DPDOC* doc, const char* file, int line);
void dpFontLoadGuardEnd(DPDOC* doc);
