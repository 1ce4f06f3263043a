// Cubic Bezier curves of path objects split until flat, and what is built on
// them: flattening a path into a point list, where a horizontal line crosses
// a path (runaround profiles) and whether a path touches a rectangle (hit
// tests). All coordinates are page space.
#pragma once

#include <cstdint>

#include "dpd/content/dppath.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"

// One curve piece; pieces of a subdivided curve are linked in order.
struct DPBezCurve {
    DPPoint p0, p1, p2, p3;
    DPRect bbox;
    DPBezCurve* next;
};

// A zeroed piece (tag "dpBezCurveCreate"), none without memory.
DPBezCurve* dpBezCurveCreate();
// Frees the piece and all that follow it.
void dpBezCurveFree(DPBezCurve* curve);
// The points of a segment of the operation (4, 12 v, 13 y) from start; the
// box is recomputed.
void dpBezCurveSet(DPBezCurve* curve, const DPPoint* start, const float* coords, uint32_t op);
// The curve's middle lies within the tolerance of its control polygon's.
int dpBezCurveIsFlat(const DPBezCurve* curve, float tolerance);
// Splits at t = 0.5: the piece keeps the first half, a new piece after it the
// second. Nothing changes without memory.
void dpBezCurveDivide(DPBezCurve* curve);
// A curve piece list from the segment, each piece flat within 1.0 (split to
// a bounded depth; non-finite points are never split). None without memory.
DPBezCurve* dpBezCurveFlatten(const DPPoint* start, const float* coords, uint32_t op);

// A flattened path point.
struct DPBezPoint {
    float x, y;
    int32_t startsSubpath;
};
// The path's points with curves flattened (a KVNBuff of DPBezPoint the caller
// frees); with close, the last subpath ends at its start. None without memory.
KVNBuff* dpPathBuildBezList(const DPPathSeg* segs, int32_t* count, int close);

struct DPCrossing {
    float x, y;
    uint8_t direction;  // 1 rising (or level), 0 falling, 2 horizontal
};
// Where the edge meets the horizontal line at y.
void dpEdgeCrossHorizontal(float x0, float y0, float x1, float y1, float fallbackX, float y,
                           DPCrossing* out);
// The outermost crossings of the horizontal line at y with the point list's
// edges (each edge taken as a band of 2 x width when width > 0); 1 when two
// or more were found.
int pointIsInPath(DPPoint* first, DPPoint* last, const DPBezPoint* points, int32_t count, float y,
                  float width);
// The first and last crossings of the path with the horizontal line through
// the point, in the frame turned by angle degrees about it.
int dpPathIntersectHorizontal(DPPoint* first, DPPoint* last, DPVisObj* path, const DPPoint* point,
                              double angle, float width);
// The segment a-b crosses one of the quad's edges or its box overlaps the
// rectangle.
int dpSegmentHitsQuad(const DPQuad* quad, const DPRect* rect, const DPPoint* a, const DPPoint* b);
