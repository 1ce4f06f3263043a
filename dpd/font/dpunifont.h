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

struct DPFontPath;
struct DPVisObj;

// The path object of a character of the UniFont fall-back font (raw kind 32)
// in the glyph-path record's arena; none when the character has no glyph.
DPVisObj* dpUniFontGetGlyphPath(DPDOC* doc, DPVisObj* text, RawFontStruct* raw, DPFontPath* fp,
                                int code);
