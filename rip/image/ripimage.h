// Image rendering: an image object's samples drawn into the band through
// its device matrix.
#pragma once

#include "rip/job/riprender.h"

// Draws the image whose four device corners are sorted top to bottom; 0 or
// the error. The direct form is the one of Type 3 glyphs.
int ripRenderImage(RenderContext* ctx, DPVisObj* image, DPPicInfo* info, const DPPoint* corners);
int ripRenderImageDirect(RenderContext* ctx, DPVisObj* image, DPPicInfo* info,
                         const DPPoint* corners);
