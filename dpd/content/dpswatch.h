// The document's colour catalogue (swatches): the colours that objects of
// the document use, each under a small index that text attributes refer to.
#pragma once

#include "dpd/content/dpcolour.h"
#include "dpd/syntax/dptypes.h"

// Appends a heap copy of the colour when it is new (nothing for a
// default-marked colour); textFlag tells whether a text object uses it.
// 0 or the error code.
int dpDocAddSwatch(DPDOC* doc, const DPColour* colour, int textFlag);
