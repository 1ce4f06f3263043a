// Imposition: the pages of a source document placed onto the sheets of an
// output document, n-up in one of four reading orders or in an explicit
// booklet order, each page fitted into its cell as a form.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPImposeRecord;

// One sheet side of a booklet: 0-based source page numbers, -1 an empty
// cell (the caller owns the array).
struct DPImposeSide {
    const int32_t* pages;
    int32_t count;
};

// The source of an imposition; sides are read by booklets only.
struct DPImposeSource {
    DPDOC* doc;
    const DPImposeSide* sides;
    int32_t sideCount;
};

// Reading orders of the cells.
enum : int32_t {
    DP_IMPOSE_LEFT_RIGHT = 0,
    DP_IMPOSE_RIGHT_LEFT = 1,
    DP_IMPOSE_COLUMNS_LEFT_RIGHT = 2,  // top to bottom, columns left to right
    DP_IMPOSE_COLUMNS_RIGHT_LEFT = 4,  // top to bottom, columns right to left
    DP_IMPOSE_BOOKLET = 5,
};

// What the command layer fills. The output document's page 0 CropBox is the
// sheet.
struct DPImposeRequest {
    DPDOC* outDoc;
    DPImposeSource* source;
    int32_t pagesPerSheet;    // 2, 4, 6, 9 or 16
    int32_t layout;           // DP_IMPOSE_*; other values read left to right
    int32_t singleSheet;      // -1 all sheets; else only that sheet, on output page 0
    int32_t numOutputPages;   // -1: enough sheets for the source's pages
    int32_t rotateAlternate;  // booklets: odd sheets turned by 180 degrees
    float marginTop, marginLeft, marginBottom, marginRight;  // inset of every cell
    float border;  // -1 none; else the width of the frame drawn round each page
};

// Adds the blank sheets the imposition needs (all but the first, each the
// size of output page 0's CropBox; none for a single sheet) and imposes:
// booklets by their sides, the rest n-up. 0; 25 "Invalid pagesPerSheet
// argument to dpImposeDocuments" before anything changes; 24 for an empty
// sheet, cell or source page box; 19 when the pages need more sheets than
// there are; a placing failure as it came (sheets filled before stay).
int dpCombinePages(DPImposeRequest* request);
// The n-up imposition onto the existing sheets; 0 or the error code.
int dpImposeDocuments(DPImposeRequest* request, DPDOC* outDoc, DPImposeSource* source,
                      int32_t layout, int32_t pagesPerSheet, int32_t singleSheet);
// The booklet imposition, side by side; 0 or the error code.
int dpImposeBooklet(DPImposeRequest* request, DPDOC* outDoc, DPImposeSource* source,
                    int32_t pagesPerSheet, int32_t rotateAlternate, int32_t singleSheet);
// The first imposition record of the page's number and, in `*count`, how
// many consecutive records are the page's; none and 0 when there is none.
const DPImposeRecord* dpPageGetImposeRecords(const DPPage* page, int32_t* count);
