// The graphics state of a page being parsed. Only the fields the object model
// touches are here so far; the graphics-state module adds the rest.
#pragma once

#include "dpd/syntax/dpmatrix.h"
#include "global/kvnmem.h"

struct DPGState {
    DPMatrix ctm;           // current transformation matrix
    DPMatrix textRender;    // text rendering matrix
    float lineWidth;
};

struct DPPage;
struct DPColour;

// Frees the opacity ExtGState list of a page.
void dpPageFreeOpacityList(DPPage* page);
// Restarts the opacity ExtGState list before a parse; 0 or the error code.
int dpPageResetOpacityList(DPPage* page);
// Computes the opacity of every object of the page's list.
void dpPageComputeOpacity(DPPage* page);

// Initialises a state: identity matrices, default colours, line width and
// limits; `defaults` may be none.
void dpGStateInit(DPGState* gstate, const void* defaults);
// Clears references to clip objects of the arena from the page's current and
// saved states.
void dpGStateDropClip(DPPage* page, KVNChain* arena);
// The colour becomes the state's fill colour.
void dpGStateSetFillColour(DPGState* gstate, const DPColour* colour);
// q and Q: 0 or the error code.
int dpGStatePush(DPPage* page);
int dpGStatePop(DPPage* page);
// cm: the matrix is concatenated to the page's current transformation and
// text rendering matrices; the line width scales by the smaller scale.
void dpGStateConcatMatrix(DPPage* page, const DPMatrix* m);
