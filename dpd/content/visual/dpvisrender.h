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
// Multiplies the opacity of the list's painting objects by the factor and
// sets their opacity mode (1 while an annotation is drawn, 0 after).
void dpVisListScaleOpacity(DPVisObj* first, int mode, float factor);
// A Form group wrapping the run from `first` to `last` (included) in a new
// form XObject, drawn with a new opacity graphics state of the blend mode
// and opacity 1 (`reserved` is 0); none on failure.
DPVisObj* dpOpacityGroupCreate(DPPage* page, DPVisObj* first, DPVisObj* last, int blendMode,
                               int reserved);
