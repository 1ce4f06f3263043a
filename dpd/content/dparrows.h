// Arrow heads: the heads drawn at the ends of a line that sits as the first
// child of an Arrows group, as the group's dictionary asks ("SA" the start
// kind, "EA" the end kind, 0 to 10), removed and drawn again whenever the
// line changes; and the small pieces other drawing code shares: groups with a
// typed dictionary, integer entries of such dictionaries and segment adders.
//
// Drawing a head pulls the line's end point into the line by the head's
// inset; removing the heads puts the end points back exactly as they were
// when the heads were drawn (kept by the process while the heads stand), or,
// for heads it did not draw itself (read from a file), pushes them out again
// by the inset.
#pragma once

#include <cstdint>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"

struct DPPathSeg;

// Head kinds of the Arrows dictionary.
enum : int32_t {
    DP_ARROW_NONE = 0,
    DP_ARROW_BAR = 1,
    DP_ARROW_SQUARE_FILLED = 2,
    DP_ARROW_SQUARE = 3,
    DP_ARROW_CIRCLE_FILLED = 4,
    DP_ARROW_CIRCLE = 5,
    DP_ARROW_NOTCHED = 6,
    DP_ARROW_TRIANGLE = 7,
    DP_ARROW_TRIANGLE_NARROW = 8,
    DP_ARROW_OPEN = 9,
    DP_ARROW_OPEN_NARROW = 10,
};

// The path's parent when that is an Arrows group, else none.
DPVisObj* dpPathGetArrowsGroup(DPVisObj* path);
// Draws the heads the group's dictionary asks for (end heads, then start
// heads), for a Path with segments that is no guide and whose parent is an
// Arrows group; the group is locked with a locked line and its quad
// recomputed. 0 or the error code.
int dpArrowsBuildHeads(DPPage* page, DPVisObj* line);
// Unlinks every object after the line in its group (the heads) and restores
// the line's end points; nothing for a locked line or one outside an Arrows
// group. 0 or the error code.
int dpArrowsRemoveHeads(DPPage* page, DPVisObj* line);
// Sets the heads' paint after the paint of the changed object (nothing when
// it is the line itself): End when the line does not stroke, else EoF with
// the line's stroke colour for a filled kind and S for a stroked one. 0.
int dpArrowsGroupUpdateHeadPaint(DPVisObj* group, DPVisObj* changed);

// One head at end point `end` (read and moved in place; x, y of a segment's
// coordinates) with `direction` the neighbouring point. Restore only: the end
// point moves back out and nothing is drawn. Kinds 0 and above 10 do
// nothing. 0 or the error code.
int dpArrowDrawHead(DPPage* page, DPVisObj* line, float* end, const float* direction, int32_t kind,
                    int restoreOnly);
// The head of the kind at the end / the start of every subpath of the line.
int dpArrowDrawEndHeads(DPPage* page, DPVisObj* line, int32_t kind, int restoreOnly);
int dpArrowDrawStartHeads(DPPage* page, DPVisObj* line, int32_t kind, int restoreOnly);
// The end head of one subpath from its last points: `ring` holds up to ten
// point addresses, `index` the slot after the newest, `count` how many are
// valid.
int dpArrowDrawEndAt(DPPage* page, DPVisObj* line, int32_t kind, int restoreOnly, float** ring,
                     int32_t index, int32_t count);
// The builders of kinds 4-5 (circle), 2-3 (square) and 7-10 (angle: wings at
// +-degrees, `size` the wing length). `pivot` is the point the head is built
// around, `angle` the direction into the line in radians. The new head, or
// none (error recorded).
DPVisObj* dpArrowDrawCircleHead(DPPage* page, DPVisObj* line, const DPPoint* pivot, int filled,
                                double angle, float radius);
DPVisObj* dpArrowDrawSquareHead(DPPage* page, DPVisObj* line, const DPPoint* pivot, int filled,
                                double angle, float size);
DPVisObj* dpArrowDrawAngleHead(DPPage* page, DPVisObj* line, const DPPoint* pivot, int filled,
                               double angle, float size, double degrees);

// Makes the group when none is given (the kind, the first child and the
// child's matrix) and gives it a new dictionary with "Type" set to the name.
// The group, or none (error recorded).
DPVisObj* dpGroupCreateWithType(DPPage* page, DPVisObj* group, uint8_t groupKind,
                                DPVisObj* firstChild, const char* typeName);
// Wraps the object in a new typed group that takes the object's place in the
// display list. The group, or none (error recorded; the object unchanged).
DPVisObj* dpGroupWrapWithType(DPPage* page, DPVisObj* obj, uint8_t groupKind, const char* typeName);
// An integer stored under a key given as text (nothing without a
// dictionary): 0 or the error code. The integer under the key, or -1.
int dpDictPutIntC(DPDict* dict, const char* key, int32_t value);
int32_t dpDictGetIntC(DPDict* dict, const char* key);

// A move (code 9), line (8) or close (7) node carved from the arena and
// linked after the previous node (when given). The node, or none (error 4).
DPPathSeg* dpPathAddMoveTo(KVNChain* arena, const DPPoint* point, DPPathSeg* previous);
DPPathSeg* dpPathAddLineTo(KVNChain* arena, const DPPoint* point, DPPathSeg* previous);
DPPathSeg* dpPathAddClose(KVNChain* arena, DPPathSeg* previous);
