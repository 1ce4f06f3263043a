// Page guides, margins and the grid overlay: layout aids kept in private
// entries of the page (VanduGuides resources: X, Y, XLayers, YLayers;
// the page's Margins array) and shown as guide paths (never written into the
// content) while the engine shows guides. Grid lines live in a list and an
// arena of their own, apart from the page's display list.
#pragma once

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

struct DPVisObj;

// Guide flags of the paths made here.
enum : uint8_t {
    DP_GUIDE_FLAG_STORED = 0x01,    // the position is an element of a guide array
    DP_GUIDE_FLAG_VERTICAL = 0x10,  // else horizontal
    DP_GUIDE_FLAG_HORIZONTAL = 0x20,
};

// Grid lines a page shows at most; a finer grid is cut there.
constexpr int32_t DP_GRID_MAX_LINES = 10000;

// Takes the four guide arrays from the page's VanduGuides resources (X and Y
// only when they are arrays); a missing one becomes a new empty array. The
// page dictionary is not touched. 0 or the error code.
int dpPageLoadGuides(DPPage* page);
// Unless the save is final, writes each guide array into the page's
// VanduGuides resources when it is there already or not empty; 0 or the
// error code.
int dpPageSaveGuides(DPPage* page);
// Empties the arrays found in the page's VanduGuides resources.
void dpPageClearGuides(DPPage* page);
// While guides are shown: a line for every nonzero X and Y entry, then the
// margin frame unless the page suppresses it. Called after a page is parsed.
void dpPageAddGuidePaths(DPPage* page);
// One guide line across the CropBox at the element's position (with the
// layer as its optional content); none for a position of 0 or on failure.
DPVisObj* dpPageAddVerticalGuideLine(DPPage* page, DPObj* element, DPObj* layer);
DPVisObj* dpPageAddHorizontalGuideLine(DPPage* page, DPObj* element, DPObj* layer);
// Adds a guide given in the page's unrotated view (a quarter-turned page
// stores a vertical guide as a horizontal one), with a null layer, draws it
// and marks the page modified. 0 or the error code.
int dpPageAddGuideX(DPPage* page, float x);
int dpPageAddGuideY(DPPage* page, float y);
// Stores the layer (a reference to its dictionary's object, or null) at the
// index of the first X (flags 0x10) or Y entry equal to the position; 1 when
// stored, 0 when flag 0x01 is clear or no entry matches.
int dpPageSetGuideLayer(DPPage* page, uint8_t flags, float position, DPDict* layer);
// Stretches a guide line to the page's present CropBox, writes its position
// back into its array element and recomputes its quad.
void dpPageUpdateGuideLine(DPPage* page, DPVisObj* guide);
// Sets the flag that suppresses the margin frame.
void dpPageSetGuidesChanged(DPPage* page, int value);
// Puts Margins [0 0 0 0] into the page dictionary; 0 or the error code.
int dpPageAddDefaultMargins(DPPage* page);
// The Margins array as insets {top, left, bottom, right}; all 0 when the
// page has none (reading never writes the entry). 0 or the error code of a
// malformed array (the insets then read 0).
int dpPageGetMargins(DPPage* page, DPRect* insets);
// Writes the insets as the Margins array and redraws the margin frame; 0 or
// the error code.
int dpPageSetMargins(DPPage* page, const DPRect* insets);
// The CropBox inset by the margins; an axis whose insets overlap keeps the
// CropBox's extent.
DPRect dpPageGetMarginBox(DPPage* page);
// Adds the margin frame (locked, flags 0x38); none on failure.
DPVisObj* dpPageAddMarginLines(DPPage* page);
// Rebuilds the grid into the page's guide list while the engine's grid
// option is on; spacing or divisions of 0 or below show no grid. 0 or the
// error code.
int dpPageBuildGuideLines(DPPage* page);
// After the page's boxes changed: the grid rebuilt, guide lines stretched to
// the new CropBox, the margin frame redrawn.
void dpPageRebuildGuideLines(DPPage* page);
// After the page's rotation changed: the grid and the margin frame redrawn.
void dpPageRotateGuideLines(DPPage* page);
// Empties the guide list and releases its arena.
void dpPageFreeGuides(DPPage* page);
