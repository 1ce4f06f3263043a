// Path objects of the display list: walking their elements, paint ops and
// path tests. Not built yet: the services report themselves as not available.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/pathshape.h"

// Paint ops of a path.
enum : uint16_t { DP_PAINT_FILL = 5, DP_PAINT_EOFILL = 6, DP_PAINT_END = 10, DP_PAINT_STROKE = 15 };

// Calls the handler of each element's kind in order with the element's
// points; a handler returning 0 stops the walk.
int dpPathEnum(const DPVisObj* path, const DPPathEnumOps* ops, void* user);

uint16_t dpPathGetPaintOp(DPVisObj* path);
// A path whose fill (when it fills) and stroke (when it strokes) are white.
int dpPathIsWhite(DPPage* page, DPVisObj* path);
// The margin frame among the page guides.
int dpPathIsPageGuide(DPVisObj* path);
// Nonzero for a guide line.
uint8_t dpPathGetGuideFlags(DPVisObj* path);
int dpPathIsRectangle(DPVisObj* path);
int dpPathIsStroked(DPVisObj* path);
int dpPathIsFilled(DPVisObj* path);
// The line width when the path strokes, else 0.
float dpPathGetLineWidth(DPVisObj* path);
// 1 when the path's geometry touches the rectangle.
int dpPathIntersectsRect(DPVisObj* path, const DPRect* rect);
