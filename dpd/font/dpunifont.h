// The document's UniFont record: the fall-back glyph font file open for a
// document, its cross-reference and its raw font.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dptypes.h"

struct RawFontStruct;

// One cross-reference entry: a character and the file offset of its glyph.
struct DPUniFontXRef {
    uint32_t code;
    uint32_t offset;
};

// Made on the document's first need (heap), kept by the document, freed by
// dpDocCloseUniFont.
struct DPUniFont {
    DPDOC* doc;
    RawFontStruct* raw;  // heap
    FILE* file;
    DPUniFontXRef* xrefs;  // heap, sorted by code
    int32_t xrefCount;
    DPMatrix matrix;
    const char* missingGlyph;  // the filled box drawn for a character the file lacks
};

struct DPFont;
struct DPFontPath;
struct DPVisObj;

// The document's UniFont raw font (kind 32), opening the file at the
// Unifont path on the document's first request; a later request answers the
// same record without reading the file. None when the file cannot be
// opened (no error) or is damaged: error 14 for a bad first line, a missing
// cross-reference start, cross-reference count or entry (an entry, count or
// offset the file's size cannot hold is one), 11 for a cross-reference cut
// short, 35 and 34 for a font dictionary that is none or lacks FontMatrix.
RawFontStruct* dpFontLoadUniFont(DPDOC* doc, DPFont* font);

// The path object of a character of the UniFont fall-back font (raw kind 32)
// in the glyph-path record's arena: the file's program for the character,
// or a filled box for a character the file lacks, parsed on the record's
// page (none without one) and kept as relative segments in glyph units
// (FontMatrix), painted as the text object. None for the space; error 15
// when the document has no UniFont, 14 for a damaged glyph record or a
// program that draws something other than a path.
DPVisObj* dpUniFontGetGlyphPath(DPDOC* doc, DPVisObj* text, RawFontStruct* raw, DPFontPath* fp,
                                int code);
