// The rasteriser's solid fillers: the scan-line polygon filler with the
// non-zero and even-odd rules and partial end pixels, the rectangle fill,
// and the integer filler of wide-line joins. All drawing goes through the
// clip-tested entries; coordinates are device pixels, y upwards.
#pragma once

#include <cstdint>

#include "rip/job/riprender.h"

// One non-horizontal edge of the polygon filler; top is the end with the
// larger y.
struct RipEdge {
    float xTop, yTop, xBottom, yBottom;
    uint8_t active;
    float curY, curX;
    float step;         // change of x for one row down
    int32_t dir;        // +1 when the edge runs downwards in point order, -1 up; 0 even-odd
    int64_t rowTop;     // nearest(yTop)
    int64_t rowBottom;  // nearest(yBottom)
};

struct RipAETNode {
    RipEdge* edge;
    RipAETNode* next;
};

// The active edge table: a list ordered by current x, its nodes taken from
// a pool sized once per fill.
struct RipActiveTable {
    RipAETNode* head;
    RipAETNode* cursor;
    RipAETNode* pool;
    int32_t used;
    int32_t capacity;
};

// One entry of a row's span table.
struct RipSpanEntry {
    float x;
    int32_t dir;
    float yBottom;
};

// Fills the polygon (count RipPoint records, device pixels) in the colour
// under the rule of the context's paint operation (even-odd for EoS, EoF,
// EoClip, EoSClip, EoFillClip), using the context's sub-path end list
// unless single is set; the two end pixels of each run are drawn at the
// share of the pixel the run covers. Fewer than 2 points draw nothing.
void ripScanFill(RenderContext* ctx, int32_t count, const RipPoint* points, const DPColour* colour,
                 uint8_t single);
// Inserts the edge at its place by current x (ties: the smaller bottom x
// first, a newer edge before an equal one); the table, or none when its
// pool is spent.
RipActiveTable* ripAETInsert(RipActiveTable* table, RipEdge* edge);
// Span-table order by x: -1, 0 or 1.
int ripCompareSpanX(const void* a, const void* b);
// Fills the axis-aligned rectangle given as four corners, cut to the
// CropBox (device box in pattern or Type 3 mode) unless the current object
// is a clip path.
void ripFillRectPolygon(RenderContext* ctx, const RipPoint* corners, const DPColour* colour);

// The integer edge of the join filler; upper end first.
struct RipJoinEdge {
    int64_t xUpper, yUpper, xLower, yLower;
    uint8_t added;
    int64_t rowsLeft;
    float curX;
    float step;
    int32_t winding;
};

struct RipJoinActive {
    RipJoinEdge** edges;  // ordered by current x
    int32_t count;
};

// Fills the join polygon with its vertices rounded to whole pixels: whole
// runs at the current opacity, single pixels where a run's ends meet, some
// horizontal edges painted as runs.
void ripFillJoinPolygon(RenderContext* ctx, int32_t count, const DPPoint* points,
                        const DPColour* colour, int closed);
// Inserts before the first edge with a larger current x, or an equal one
// whose lower x is not below the new edge's; the table.
RipJoinActive* ripEdgeTableInsert(RipJoinActive* table, RipJoinEdge* edge);
