// Paint-colour set-up and the joinable path runs of the one-bit devices.
#pragma once

#include "rip/riprender.h"

// Makes `colour` current for painting (device model, components 0..255);
// 0 or the error.
int ripSetPaintColour(RenderContext* ctx, DPColour* colour, const DPColour* source,
                      const DPRect* area, const DPMatrix* matrix, int tilingAllowed,
                      int* paintFlag);
// Marks a long run of nearly equal filled paths from `path` on so that the
// walk skips it; the last object of the run (the path itself when none).
DPVisObj* ripMarkJoinableRun(RenderContext* ctx, DPVisObj* path);
