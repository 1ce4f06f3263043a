// Services of the display list that the rasteriser asks about each object:
// its computed opacity; whether its colours are patterns and whether a clip
// path covers the page's CropBox come from the path module.
#pragma once

#include "dpd/content/dppath.h"

struct DPPage;
struct DPVisObj;

// The opacity the object is drawn with (its own, its ExtGState snapshot's
// and its groups').
float dpVisObjComputeOpacity(DPPage* page, DPVisObj* obj);
