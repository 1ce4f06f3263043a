// Installed font files loaded as complete, embedded PDF fonts: the font
// dictionary, descriptor, embedded program and widths, as a Type 0 font
// with Identity-H by default, or as a simple TrueType (or Type1C) font.
#pragma once

#include <cstdint>

#include "dpd/font/system/dpfontlist.h"
#include "dpd/syntax/dptypes.h"
#include "global/text/ichar.h"

struct DPFont;

// What dpLoadFontFileFont loads; fields not set are zero.
struct DPFontLoadRequest {
    DPDOC* document;
    DPFontListEntry* list;  // the list holding the face, or none
    int32_t index;          // the entry of the list
    const char* path;       // the font file when no list is given (or instead of the entry's)
    DPFont* existingFont;   // the font the new one stands in for, or none
    int32_t convertWhenReplacing;  // with an existing font, still make a Type 0 font
    int32_t keepSimple;            // never make a Type 0 font
    int32_t markWithoutEntry;      // set OffDisc even without a list entry
    int32_t keepCodeRange;         // FirstChar and LastChar of the existing font
    int32_t codesFromZero;         // FirstChar 0
    int32_t ownWidths;  // widths from the program, the existing ToUnicode reused; 0: its Widths
    // A simple font whose dictionary and descriptor take every entry of the
    // existing font's but its name and program: codes, widths and text read
    // exactly as before (a subset put in the existing font's place).
    int32_t readLikeExisting;
    const ichar* characters;  // a subset load of these characters: the entry is left alone
    int32_t characterCount;
};

// The face as a new font of the document, its dictionary a new indirect
// object (OffDisc 1 marks a dictionary from an installed file). Loading the
// same entry again without characters answers the same record. None, with
// the error recorded, when the face cannot be read or converted; temporary
// files are deleted with the document.
DPFont* dpLoadFontFileFont(const DPFontLoadRequest* request);
