// Patterns and shadings as paint colours.
#pragma once

#include "rip/riprender.h"

// Resolves the pattern colours of a path or text object (the fill colour
// too when `fill`) and stores them back; 0 or the error.
int ripResolvePatternColours(RenderContext* ctx, DPVisObj* obj, int fill);
