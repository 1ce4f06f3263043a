// Galley building: paragraphs joined into galleys (text columns) as they are
// closed, the measures later stages take of galleys (line overlap, shared
// columns, position order, alignment, base font, body text), absorbed
// footnote paragraphs dropped and broken lists repaired.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"

struct DItem;
struct Galley;
struct GalleyInfo;
struct KVNPage;
struct Line;

// 1 when the paragraph continues the page's last galley, else 0. A galley id
// of the document's private marks met on the paragraph's first word becomes
// the document's current one.
int isPartOfGalley(GalleyInfo* info, DItem* para);
// Appends the paragraph to the page's last galley when it continues it
// (isPartOfGalley): 1 when appended, else 0.
int galleyAppendPara(KVNPage* page, DItem* para);
// A new galley for the paragraph; 0 or the error code (4 "Failed to add to
// GalleyInfo", the galley released).
int galleyAddFromPara(KVNPage* page, DItem* para);
// Called before each new galley is made; 0.
int galleyBuildHook(KVNPage* page, DItem* para);
// Called by the driver after the page passes; nothing to do.
void pageAnalysisHook(KVNPage* page);

// The character-weighted mean size of the line's words (a drop cap left out
// with "Drop Caps"); not a number for a line without characters.
float lineMeanFontSize(const Line* line);

// Overlap codes of two galleys.
enum {
    KVN_OVERLAP_NONE = 1,         // the boxes do not overlap
    KVN_OVERLAP_INTERLEAVED = 2,  // lines of both overlap
    KVN_OVERLAP_ABOVE = 3,        // the first sits on top of the second
    KVN_OVERLAP_BOXES = 4,        // the boxes overlap, no lines do
};
// 2, 3 or 4 from the first overlapping pair of lines.
int galleyLineOverlap(const Galley* a, const Galley* b);
// 1 when the boxes do not overlap, else galleyLineOverlap.
int galleyOverlapKind(const Galley* a, const Galley* b);
// 1 when the two galleys stand in one column.
int galleysShareColumn(const Galley* a, const Galley* b);
// 1 when a rule of the page crosses the segment between the box centres.
int galleysSeparatedByRule(const Galley* a, const Galley* b);
int pageRuleCrosses(const KVNPage* page, const DPRect* a, const DPRect* b);
// Galleys stacked in a column by top, higher first; others by left edge
// (qsort comparator over pointers to galley items).
int compareGalleysByPosition(const void* a, const void* b);

// Alignment of a galley's lines: 1 steady edges, 2 left aligned, 4 left
// edges moving, 1024 right edges moving.
enum {
    KVN_ALIGN_JUSTIFIED = 1,
    KVN_ALIGN_LEFT = 2,
    KVN_ALIGN_RAGGED_LEFT = 4,
    KVN_ALIGN_RAGGED_RIGHT = 1024,
};
int galleyAlignment(const Galley* galley);

// One entry of a font histogram: characters set in a font at a size.
struct FontHistEntry {
    char name[128];
    float size;
    int32_t count;
};
enum { KVN_FONT_HIST_SIZE = 49 };
// Counts the characters of the chain's words by font and size into the
// histogram (words without a font name left out); the new entry count.
int32_t fontHistogramAdd(const Line* chain, FontHistEntry* hist, int32_t count);
// The most used font of the galley (of its chain; of the page's lines
// inside the rectangle) that the font statistics know: its statistics name
// (borrowed) and size; "" and 0 when none.
const char* galleyGetBaseFontSize(const Galley* galley, float* size);
const char* galleyChainBaseFont(const Galley* galley, float* size);
const char* rectBaseFont(KVNPage* page, const DPRect* rect, float* size);
// 1 when the base fonts match (slant words aside) in name and size and the
// widths differ by less than a tenth.
int galleysSameBaseFont(const Galley* a, const Galley* b);

// 1 when the galley holds body text; a galley of heading lines with more
// words than "MaxWordsInHeading" is body and its fonts become body fonts.
int galleyIsBody(Galley* galley);
// 1 when the galley is a headline: its entity names a head, or it holds no
// body text, every word of it and its chain is in its first line's font,
// and its base size exceeds the document's body size by more than 5
// percent.
int galleyIsHeadline(Galley* galley);
// Removes from galleys of two or more paragraphs the paragraphs absorbed
// into another line (footnote numbers, drop caps), freeing their items.
void galleysDropFootnoteParas(KVNPage* page);
// List markers cut from their text by a column rule of the engine page: the
// rule is removed and the marker's text object marked; the number repaired.
int pageJoinBrokenLists(KVNPage* page);
