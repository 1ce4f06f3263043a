// Text runs: the glyphs of text objects handed to the text drawing slot.
#pragma once

#include "rip/job/riprender.h"

// Draws the text object (with a clipping run, the run's following objects
// too, the last of them in `last`); 0 or the error.
int ripDrawTextRun(RenderContext* ctx, DPVisObj* text, RipCallbacks* callbacks, DPVisObj** last);
