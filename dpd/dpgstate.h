// The graphics state of a page being parsed. Only the fields the object model
// touches are here so far; the graphics-state module adds the rest.
#pragma once

#include "dpd/dpmatrix.h"

struct DPGState {
    DPMatrix ctm;           // current transformation matrix
    DPMatrix textRender;    // text rendering matrix
    float lineWidth;
};

struct DPPage;

// Frees the opacity ExtGState list of a page.
void dpPageFreeOpacityList(DPPage* page);
// Starts a fresh list of the page's opacity ExtGStates; 0 or the error code.
int dpPageResetOpacityList(DPPage* page);
