// Dashed lines: a flattened device-space polyline cut into the dashes of
// its path's dash pattern, each dash drawn as its own two-point line through
// the thin stroke callback or the wide-line builder.
#pragma once

#include <cstdint>

#include "rip/job/riprender.h"

struct EnumPolysRecord;

// 1 when enabled is not 0 and the current object is a path whose dash
// array has at least one entry; else 0.
int ripPathIsDashed(RenderContext* ctx, int enabled);
// Draws the record's rec->count points as dashes when allowed and the path
// has a dash pattern that advances: 1 when drawn here, 0 when the caller
// draws the stroke solid. Each sub-path starts the pattern at the phase. A
// pattern whose cycle is shorter than a device pixel is drawn solid here at
// the object's opacity times the dashes' share of the cycle.
int ripDashPolygon(RenderContext* ctx, EnumPolysRecord* rec, const DPColour* colour,
                   const RipPoint* points, int allowed);
// Draws the dashes of one polyline of count points: lengths holds the
// device lengths of the entries (even entries dashes, odd ones gaps; an
// even count, every entry at least 0 and a positive sum), phase a device
// length within one cycle. Parts of a segment outside the clip box only
// advance the pattern.
void ripDashPolyline(float phase, RenderContext* ctx, const RipPoint* points, int32_t count,
                     EnumPolysRecord* rec, const DPColour* colour, const float* lengths,
                     int32_t entries);
