// Wide lines: strokes wider than the hairline route drawn as filled
// outlines. Each segment of a sub-path becomes a quadrilateral of the line's
// whole-pixel width; the open ends get butt, round or projecting caps;
// consecutive segments are connected by miter, round or bevel joins. All
// outlines of one polyline are filled in one non-zero fill, each as its own
// sub-path; the joins are filled one by one while the outlines are built.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"
#include "rip/job/riprender.h"

struct EnumPolysRecord;

// What DrawGeneralLine draws with.
struct RipLineParams {
    int32_t width;    // whole device pixels
    int32_t cap;      // 0 butt, 1 round, 2 projecting
    int32_t join;     // 0 miter, 1 round, 2 bevel
    float tolerance;  // flatness of round caps, user units
};

// A cap's points in device pixels; freed with ripFreeCap.
struct LineCap {
    int32_t count;
    DPPoint* points;
};

// Widest line drawn, in device pixels: wider widths are held here, which
// still covers every page.
constexpr double kRipMaxLineWidth = 16777216.0;

// The line parameters of the record: its line width times xScale, rounded
// to whole pixels (held to 0..kRipMaxLineWidth, not finite: 0), and its cap
// and join codes.
RipLineParams ripLineParamsOf(const RenderContext* ctx, const EnumPolysRecord* rec);
// Splits the record's rec->count device points at the context's sub-path
// ends and strokes each sub-path with DrawGeneralLine; closing points are
// left out.
void enumPolysWideLine(RenderContext* ctx, EnumPolysRecord* rec, const DPColour* colour,
                       const RipPoint* points);
// Strokes one polyline of count device points with the line's caps and
// joins: one non-zero fill of all its segment outlines (uncapped ones outside
// the clip box left out), the joins filled as they are met. A polyline whose
// last point equals its first (more than two points) is closed: no caps, a
// join at its first point.
void DrawGeneralLine(RenderContext* ctx, int32_t count, const DPPoint* points,
                     const DPColour* colour, const RipLineParams* line);
// The cap over the cap box {c0, c1, c2, c3, c0} (c0 c1 the segment's end,
// c2 c3 the projected corners): projecting gives c2, c3; round the flattened
// cubic c0, c3, c2, c1; other codes (and round with a zero scale) none.
LineCap* ripMakeCap(RenderContext* ctx, int32_t cap, float tolerance, const DPPoint* box);
void ripFreeCap(LineCap* cap);
// Fills the join of the previous outline prev {A0..A3} and the next outline
// next {B0..B3} at the joint: round a disc of half the width; miter the
// polygon reaching the two sides' intersections unless the miter is longer
// than 3.864 widths, when (as for bevel) the four inner corners are filled.
void ripDrawJoin(RenderContext* ctx, const RipLineParams* line, const DPColour* colour,
                 const DPPoint* prev, const DPPoint* next, float x, float y);
// Order of the bevel corners (DPPoint): the larger y first when the y differ
// by a whole pixel, else the smaller x first; -1, 0 or 1.
int ripComparePointsYX(const void* a, const void* b);
