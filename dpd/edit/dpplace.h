// Placing a page of one document onto a page of another as artwork: the
// request the command layer fills, and the placing steps of the page writer.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DPSelect;

enum { DP_PLACE_TEXT_SIZE = 256 };

struct DPPlaceRequest {
    DPDOC* target;
    int32_t targetPage;  // 0-based
    const char* sourcePath;
    int32_t sourcePage;  // 0-based
    DPRect* targetRect;
    DPRect sourceCropBox;  // filled by the placing
    uint8_t kind;          // 4: the imported source page is cached in the request
    uint8_t fitType;       // 1 fill, 2 fit, 3 stretch; 44 set by the keep-size rule
    int32_t rotation;      // degrees
    int32_t mode;          // 0 keep the top-left corner, 1 centre, 2 record the page count
    int32_t sourcePageCount;
    ichar text[DP_PLACE_TEXT_SIZE];
    DPPage* cachedPage;
    int32_t keepSize;        // do not enlarge
    int32_t hAlign, vAlign;  // 'L' 'C' 'M' 'R' / 'B' 'C' 'M' 'T', 0 centre
    int32_t noKeepSize1, noKeepSize2;
    int32_t border;
    float borderWidth;
};

// Draws the imported source page onto the target page as a form; 0 or the
// error code. Not built yet.
int placePagePlace(DPPage* target, DPPage* source, DPPlaceRequest* request, int option);
// Prepares a rotated placement (±90, 180, ±270); 0 or the error code. Not
// built yet.
int placePageRotate(DPSelect* selection, DPPlaceRequest* request, DPPage* source);
