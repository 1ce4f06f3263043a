// Path objects of the display list: their segment lists, walking their
// elements, paint ops and path tests. Only the segment record, the guide
// flags and the paint op are built so far; the other services report
// themselves as not available.
#pragma once

#include <cstdint>

#include "dpd/content/dpvisual.h"
#include "dpd/syntax/dptypes.h"
#include "global/pathshape.h"

// One node of a segment list: (operation << 24) | number of floats that
// follow, the next node, and the coordinates in page space.
struct DPPathSeg {
    uint32_t code;
    DPPathSeg* next;
    float coords[];
};

// Segment operations.
enum : uint32_t {
    DP_SEG_CURVE = 4,
    DP_SEG_CLOSE = 7,
    DP_SEG_LINE = 8,
    DP_SEG_MOVE = 9,
    DP_SEG_RECT = 11,
    DP_SEG_CURVE_V = 12,
    DP_SEG_CURVE_Y = 13,
    DP_SEG_CIRCLE = 14,
    DP_SEG_QUAD = 24,
};

inline uint32_t dpPathSegOp(const DPPathSeg* seg) { return seg->code >> 24; }
inline uint32_t dpPathSegCount(const DPPathSeg* seg) { return seg->code & 0xffffff; }
// A node of the operation with its floats from the arena (the tagged
// allocator without one); none without memory.
DPPathSeg* dpPathSegCreate(KVNChain* arena, uint32_t op, const float* coords, uint32_t count);

// Calls the handler of each element's kind in order with the element's
// points; a handler returning 0 stops the walk.
int dpPathEnum(const DPVisObj* path, const DPPathEnumOps* ops, void* user);

uint16_t dpPathGetPaintOp(DPVisObj* path);
// A path whose fill (when it fills) and stroke (when it strokes) are white.
int dpPathIsWhite(DPPage* page, DPVisObj* path);
// The margin frame among the page guides.
int dpPathIsPageGuide(DPVisObj* path);
// Nonzero for a guide line; 0 for other kinds.
uint8_t dpPathGetGuideFlags(DPVisObj* path);
int dpPathIsRectangle(DPVisObj* path);
int dpPathIsStroked(DPVisObj* path);
int dpPathIsFilled(DPVisObj* path);
// The line width when the path strokes, else 0.
float dpPathGetLineWidth(DPVisObj* path);
// 1 when the path's geometry touches the rectangle.
int dpPathIntersectsRect(DPVisObj* path, const DPRect* rect);
// The paint op's name ("FS", "EoS", "F", ... "EoFillClip"), "Unknown" for
// any other code.
const char* dpPathPaintOpName(uint16_t op);
