// Gridded text: a page, or a rectangle of it, written as plain text on a
// fixed character grid, so that its columns line up in a monospaced
// rendering. Every text line becomes an element at the row and column its
// position gives; empty grid positions become spaces and vertical gaps blank
// lines. The text goes through the style's output map and the line writer,
// so markup and character mapping apply as in other outputs.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct DPRect;
struct KVNDoc;
struct KVNPage;
struct StyleObject;

enum {
    KVN_GRID_MAX_ROWS = 1024,
    // The character width is raised so that a grid is never wider.
    KVN_GRID_MAX_COLUMNS = 4096,
};

// The page (or the region, in the runway's {top, bottom, left, right}
// order; null for the page's crop box) analysed and written between the
// style's PAGE Start and End texts into a new ichar text (caller frees),
// its length in *length. Null on failure with the error recorded.
ichar* griddedTextOutput(KVNPage* page, StyleObject* style, const DPRect* region, int* length);
// Writes the grid of the lines lying more than 65 percent inside the region
// (a DPRect) to the runway's current nozzles; a region without such lines
// writes nothing. 0, 4 "Gridded Text Elements" or "Gridded output Left
// edges" without memory, or the error of a write.
int assignElementsToLines(KVNPage* page, StyleObject* style, const DPRect* region,
                          float progressShare);

// The character width remembered from the document's last grid, which a
// later page of it keeps while its own width is within 20 percent; 0 when
// none is remembered for that document.
float griddedRememberedWidth(const KVNDoc* doc);
// Forgets the width remembered for the document (called when it is freed,
// so that a new document at the same address starts afresh).
void griddedForgetDoc(const KVNDoc* doc);
