// The front of the anti-aliased route for strokes and clip paths: the two
// entries decide whether a path can take it, turn the engine path into path
// records in band-relative device pixels (rows downwards), hand them to the
// painter of the render's colour device and free them again. A path that
// cannot take the route goes back to ripPaintPath on the own route.
#pragma once

#include <cstdint>

#include "global/geom/pathshape.h"
#include "rip/job/riprender.h"

struct DPVisObj;

// One sub-path of a stroke, or the whole clip path. Its vertices (AGG
// commands: move 1, line 2, curve control points 3 and 4, close 79) live in
// the engine's path storage from `first` on, `count` of them.
struct AggPathRecord {
    uint32_t first;
    uint32_t count;
    float curX, curY;      // the last point added
    float startX, startY;  // the point of the last move
    int32_t hasCurves;
    int32_t isCircle;  // made by a circle segment (drawn as four Bezier arcs)
    float circleX, circleY;
    float circleRadius;  // in path units
};

// Allocated with tag "CreatePathArray", its record pointers with
// "CreatePathArray paths" (zeroed; a null entry has no record).
struct AggPathArray {
    RenderContext* context;
    AggPathRecord** records;
    int32_t capacity;  // the counted sub-paths (stroke), 1 (clip)
    int32_t current;   // the entry receiving segments
    float lineWidth;   // device pixels (stroke), 0 (clip)
    int32_t single;    // 1: every sub-path into one record (clip)
    int32_t failure;   // the error a building callback recorded, else 0
};

// Strokes the path anti-aliased: 0 when done (also when nothing was drawn),
// else an error code. The one-bit device and paths with a coordinate beyond
// +-10,000 units go back to ripPaintPath for the own stroke, with a and b
// and the clip flag handed on.
int ripAAStrokePath(RenderContext* ctx, intptr_t a, intptr_t b, DPVisObj* path, int clip);
// Makes the clip path the new clip, anti-aliased: 0 or an error code. The
// one-bit device, paths beyond +-10,000 units and clips of two or more
// sub-paths go back to ripPaintPath for the own clip painter.
int ripAAClipPath(RenderContext* ctx, DPVisObj* path);

// Counting: a move, a rectangle and a circle each add a sub-path; big is set
// by a move, line, cubic curve or rectangle coordinate beyond +-10,000.
struct AggPathCount {
    int32_t count;
    int32_t big;
};
int countAggMoveTo(const DPPoint* p, void* counter);
int countAggPoint(const DPPoint* p, void* counter);
int countAggThreePoints(const DPPoint* c1, const DPPoint* c2, const DPPoint* end, void* counter);
int countAggTwoPoints(const DPPoint* c, const DPPoint* end, void* counter);
int countAggRect(const DPPoint* corner, const DPPoint* opposite, void* counter);
int countAggCircle(void* counter, float cx, float cy, float radius);

// Building: the user pointer is the AggPathArray. Each returns 1 to go on,
// 0 to stop (no array, no record where one is needed, or an error recorded).
int enumAggMoveTo(const DPPoint* p, void* array);
int enumAggLineTo(const DPPoint* p, void* array);
int enumAggCurveTo(const DPPoint* c1, const DPPoint* c2, const DPPoint* end, void* array);
int enumAggCurveToY(const DPPoint* c1, const DPPoint* end, void* array);
int enumAggCurveToV(const DPPoint* c2, const DPPoint* end, void* array);
int enumAggRect(const DPPoint* corner, const DPPoint* opposite, void* array);
int enumAggCircle(void* array, float cx, float cy, float radius);
int enumAggQuadTo(const DPPoint* control, const DPPoint* end, void* array);
int enumAggClosePath(void* array);
int enumAggEndPath(void* array);

// The counting pass into *counter (zeroed first).
void ripAACountPath(DPVisObj* path, AggPathCount* counter);
// Builds the records of the path: *out receives the array (to be released
// with ripAAReleasePathArray, also on failure when not null). 0, or 4 with
// the tag when the array cannot be allocated, or the error of the building.
int CreatePathArray(RenderContext* ctx, DPVisObj* path, int32_t capacity, float lineWidth,
                    int32_t single, AggPathArray** out);
// Frees the records, the pointer array and the array; null does nothing.
void ripAAReleasePathArray(AggPathArray* array);
// Frees the context's AGG working set (with ripFreeContext).
void ripAAReleaseEngine(RenderContext* ctx);
