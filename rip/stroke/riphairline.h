// Hairlines: strokes thinner than a device pixel and image outlines, drawn
// pixel by pixel through the clip-tested writers, slanted segments
// anti-aliased by opacity.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"
#include "rip/job/riprender.h"

// Draws the polyline of count device points (y upwards): vertical and
// horizontal segments as runs that include their start and exclude their
// end, others through ripDrawAALine. Fewer than 2 points draw nothing.
void ripDrawPolyline(RenderContext* ctx, int32_t count, const DPPoint* points,
                     const DPColour* colour);
// One slanted segment, Gupta-Sproull with a linear profile: the pixel on
// the line at the object's opacity scaled by its distance, its two
// neighbours across the minor axis fainter; the end point is excluded. The
// object's opacity is the same afterwards.
void ripDrawAALine(RenderContext* ctx, const DPColour* colour, float x0, float y0, float x1,
                   float y1);
