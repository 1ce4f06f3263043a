// The glyph-path record of a Type 1 or CFF text run: what the glyph builder
// hands the rasteriser for one glyph at a time (the glyph's path object,
// advance, composite record, stem edges and blue zones) and what the
// rasteriser keeps in it for the run (page, font dictionary, the object
// being drawn, per-character output, current point).
//
// The record owns an arena: segments, the path object, composite records
// and hint arrays of the current glyph live there until dpFontPathReset.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"

struct CharString;
struct DPCompositeRecord;
struct DPFont;
struct DPPathSeg;
struct DPVisObj;

struct DPFontPath {
    // Working fields of the glyph builder.
    KVNChain* arena;     // owned
    DPPathSeg* segHead;  // the current glyph's relative segments
    DPPathSeg* segTail;
    DPVisObj* pathObject;                // made at endchar; none for an empty glyph
    const DPCompositeRecord* composite;  // an accented glyph: base and accent
    float nominalWidth;                  // Type 2 nominalWidthX
    DPPoint advance;                     // advance of the current glyph
    DPPoint accumulatedAdvance;
    DPPoint sidebearing;
    // State block of the builder.
    int32_t state[3];
    // Current point.
    DPPoint position;
    // Blue zones: blue top and blue bottom (count 2) and BlueScale.
    int32_t* blueValues;
    int32_t blueCount;
    float blueScale;
    // Horizontal stem edges (y holds the edge).
    DPPoint* hStems;
    int32_t hStemCount;
    // Vertical stem edges (x holds the edge) and the stem width to snap to.
    DPPoint* vStems;
    int32_t vStemCount;
    float vStemScale;
    float hStemScale;
    DPVisObj* visual;  // the object being drawn
    void* charData;    // per-character output of the run
    DPPage* page;
    DPDict* fontDict;
};

// A new zeroed record with its own arena, holding the page and the font
// dictionary (either may be none); none when memory runs out. Freed with
// dpFontPathFree (none is allowed).
DPFontPath* dpFontPathCreate(DPPage* page, DPDict* fontDict);
void dpFontPathFree(DPFontPath* fp);
// Between glyphs: resets the arena and empties the path object, composite
// record, segment chain, stem arrays and blue zones.
void dpFontPathReset(DPFontPath* fp);

// Accessors; every one accepts none (getters then leave their outputs).
// The state block; without a record a shared block, zeroed on every call.
int32_t* dpFontPathGetState(DPFontPath* fp);
void dpFontPathSetVisual(DPFontPath* fp, DPVisObj* visual);
DPVisObj* dpFontPathGetVisual(DPFontPath* fp);
void dpFontPathSetCharData(DPFontPath* fp, void* data);
void* dpFontPathGetCharData(DPFontPath* fp);
void dpFontPathGetPosition(DPPoint* out, const DPFontPath* fp);
void dpFontPathSetPosition(DPFontPath* fp, const DPPoint* point);
// Each output given is written; one given as none is skipped.
void dpFontPathGetBlueZones(const DPFontPath* fp, int32_t** values, int32_t* count, float* scale);
void dpFontPathGetVStems(const DPFontPath* fp, DPPoint** values, int32_t* count, float* scale);
void dpFontPathGetHStems(const DPFontPath* fp, DPPoint** values, int32_t* count, float* scale);

// Rewrites the glyph segment chains of a text object's characters in place
// into page coordinates (dpfontpath_absolute.cpp): each character's chain
// (paths[i], one record per character of `chars`, none for a character
// without one) starts at the character's start point (x0, y0), its
// displacements taken through the font matrix (the raw font's FontMatrix,
// else the font record's; no translation) and then the text matrix (no
// translation); a close goes before every move that follows an open
// subpath and after the last segment unless it is a close (the chain of a
// lone move only gets the close). A close leaves the current point where it
// is, as a charstring's closepath does.
// Closes are allocated in each record's arena. The characters' path objects
// in a new array the caller frees (tag "dpFontPathArrayConvertToAbsolute");
// none for an empty character string, with error 15 "RawFont pointer is
// NULL" for a font without its raw font, and with error 4 when memory runs
// out.
// The matrix that takes a glyph's displacements to page space: the font
// matrix (the raw font's FontMatrix, else the font record's), then the text
// object's text matrix, both without translation. 0, or 15 "RawFont pointer
// is NULL" for a font without its raw font.
int dpFontPathGlyphMatrix(DPVisObj* text, DPFont* font, DPMatrix* out);
DPVisObj** dpFontPathArrayConvertToAbsolute(DPVisObj* text, DPFont* font, const CharString* chars,
                                            DPFontPath** paths);
