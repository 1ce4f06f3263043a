// Thick strokes: the wide-line builder (outlines of lines with caps and
// joins, filled by the polygon fillers) and dashing of flattened paths.
#pragma once

#include "rip/job/riprender.h"

struct EnumPolysRecord;

// Draws the record's device points as a line of the record's device width
// with its caps and joins; 0 or the error.
int ripDrawWideLine(RenderContext* ctx, EnumPolysRecord* rec, const DPColour* colour);
// Offers the record's points to dashing. *dashed says whether the path was
// drawn as dashes (only when allowed); 0 or the error.
int ripDashPolygon(RenderContext* ctx, EnumPolysRecord* rec, const DPColour* colour, int allowed,
                   int* dashed);
