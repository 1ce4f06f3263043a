// Geometry queries on the display list: what clips an object, whether it
// touches or lies in a rectangle, how far a run of objects extends, what is
// painted behind an area, where a ruling line is, and whether a rectangular
// clip clips anything at all. Coordinates are page space; rectangles are
// DPRect (top, left, bottom, right); "overlap" is strict and "within" allows
// 0.1 (rectOverlap, rectWithin).
#pragma once

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

struct DPVisObj;

// The clip path (first child) of the nearest enclosing Clip group; for a
// clip path or clip text the search starts above its own group. None when
// nothing clips the object.
DPVisObj* dpVisObjGetClipPath(DPVisObj* obj);
// The page's CropBox cut by the boxes of every enclosing clip path; 1 when
// something is left, else 0 (and an all-zero rectangle).
int dpVisObjGetClipRect(DPPage* page, DPVisObj* obj, DPRect* out);
// 1 when the object touches the rectangle: Text and images through their
// clips and box, a Path by its geometry, a group by its children.
int dpVisObjIntersectsRect(DPVisObj* obj, const DPRect* rect);
// 1 when some object of the chain touches the rectangle (a Shade group's
// chain by its first child only); 0 without a rectangle.
int dpVisListIntersectsRect(DPVisObj* first, const DPRect* rect);
// The normalised box overlaps the rectangle and lies within it or the
// object touches it.
int dpVisObjHitTestRect(DPVisObj* obj, const DPRect* rect);
// The object's box cut by the boxes of its enclosing clip paths lies within
// the rectangle.
int dpVisObjBoxInRect(DPVisObj* obj, const DPRect* rect);
// The union of the boxes of the drawn objects from first up to and including
// end, in paint order (into groups and out of them); all zero when none.
void dpVisListGetBBox(DPRect* out, DPVisObj* first, DPVisObj* end);
// The box painted by the siblings from first up to (not including) end:
// suppressed, locked and non-drawing objects left out, a Clip group by what
// it holds. All zero when none.
void dpVisListGetPaintBBox(DPRect* out, DPVisObj* first, DPVisObj* end);
// Unites the boxes of the group's drawn descendants into the rectangle, each
// grown by half its line width when grow is set.
void dpGroupAddChildBoxes(DPVisObj* group, DPRect* rect, int grow);
// Walking back in paint order from start (included) to stop (excluded): the
// first painting Path (no clip, no End) or image whose box overlaps the
// rectangle; Text is passed over. None when there is none.
DPVisObj* dpVisListFirstMarking(const DPRect* rect, DPVisObj* stop, DPVisObj* start);
// 1 and the end points of the chain's first stroke-only two-point straight
// path (groups searched but Shade, Control, Arrows and Border); else 0.
int dpVisListFindStrokedLine(DPVisObj* first, DPPoint* p1, DPPoint* p2);
// Removes a rectangular clip path whose Clip group's drawn content all lies
// within it (nested Clip groups are simplified first). Answers where the
// caller's walk continues: the object two steps before the clip in paint
// order when it was removed, the object before it for a clip that is no
// rectangle, none for a rectangle that clips something.
DPVisObj* dpClipRemoveIfRedundant(DPPage* page, DPVisObj* clip);
