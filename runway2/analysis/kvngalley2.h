// Galley chains, links and merging: where galleys stand towards each other,
// whether one continues another, the passes that chain them into reading
// order (neighbours, vertical lines, side-by-side chains), paragraphs split
// by a column or page break, the column analysis of a page, split-off lines
// merged back and the order boxes that fix column numbers.
//
// Every walk along chain links stops after as many steps as the page has
// galleys, so no damaged chain turns a walk endless.
#pragma once

#include <cstdint>

struct DItem;
struct DPRect;
struct Galley;
struct KVNPage;

// Relation codes: where B lies relative to A.
enum : int {
    KVN_REL_ABOVE = 1,
    KVN_REL_BELOW = 2,
    KVN_REL_RIGHT = 4,
    KVN_REL_LEFT = 8,
    KVN_REL_OVERLAP = 16,
};
// The relation code of B to A; for a side relation, *overlap (may be null)
// gets the vertical overlap percentage of the smaller height (else 0).
int galleyRelation(const Galley* a, const Galley* b, float* overlap = nullptr);
// The distance between the boxes in sizes of B's first line, rounded.
int32_t galleyDistanceInEms(const Galley* a, const Galley* b);
// 1 when that distance exceeds 30.
int galleyDistanceFar(const Galley* a, const Galley* b);

// 1 when B may follow A in a chain by the neighbour tests; on some answers
// of 1 *code gets the overlap code the tests ended with.
int galleysCanChain(Galley* a, Galley* b, int* code);
// 1 when the neighbour pass links A to B.
int galleysShouldChain(Galley* a, Galley* b);
// 1 when B may follow A by the vertical-line tests; strict asks one of them
// to be body text.
int galleysCanLink(Galley* a, Galley* b, int strict);
// 1 when following chain next from the galley, or chain previous, comes
// back to it or does not end within the page's galley count.
int galleyChainHasCycle(const Galley* galley);

// The linking passes. Each: 0 or the error code.
int galleysChainAdjacent(KVNPage* page);
int galleysLinkByColumns(KVNPage* page);
// Only on a single-column page: chains standing side by side at the same
// height and in the same font are joined left to right.
int pageLinkSideChains(KVNPage* page);
// Rebuilds the page's chain heads: in array order every galley without a
// chain previous, not reached from an earlier head and not a footnote
// line; every galley of the chains is left marked written. 0, or 4
// "identifyGalleyChains".
int identifyGalleyChains(KVNPage* page);

// Paragraphs split by a chain link: with "SpanGalleys", B's first line
// loses its paragraph start when it continues A's last paragraph, or gets
// one with the reason when it does not. Each: 0.
int pageJoinChainParas(KVNPage* page);
int galleyJoinParasIfSpanning(Galley* galley);
int galleyJoinParaAcrossPages(Galley* a, Galley* b);

// Column analysis: 1 for a single-column page (one group of galleys sharing
// a column holds more than 90 percent of the words), else 0; the page's
// column state is set, and with "Column Sorting" galley column numbers.
int pageColumnAnalysis(KVNPage* page);
// 1 or 0, analysing first when not done; a page with tables is never one
// column.
int pageIsSingleColumn(KVNPage* page);
// New arrays (malloc'ed, the caller frees; null with 4 "No memory for
// VLine" or "GalleysInRect"), sorted by the bottom of the first line, highest
// first. On a vertical line: on a single-column page every galley, else the
// galleys of the zone whose left < x < right. In a rectangle: galleys more
// than 98 percent inside, or when none the one most covered; footnote
// galleys and galleys of table zones are left out.
Galley** galleysOnVerticalLine(KVNPage* page, int32_t zone, float x, int32_t* count);
Galley** galleysInRect(KVNPage* page, const DPRect* rect, int32_t* count);

// Merges galley i+1 into galley i (nothing when together they would hold
// 150 paragraphs or more: 1): its paragraphs appended, links to it cleared,
// the later galleys moved down; then the chain heads are rebuilt.
int galleysMerge(KVNPage* page, int32_t i);
// A one-line "Text" galley between two galleys of its font, size, width and
// zone takes the galley below it. 0 or the error code.
int galleysMergeSplitLines(KVNPage* page);
// Galleys inside a "Vandu Order Box" of the page take its value + 1 as
// column number. 0.
int pageApplyOrderBoxes(KVNPage* page);

// qsort comparators over pointers to galleys: by the bottom of the first
// line, higher first; over column groups (pointers to their representative
// galleys): by left edge, whole points.
int compareGalleysByFirstLineY(const void* a, const void* b);
int compareColumnsByLeft(const void* a, const void* b);
