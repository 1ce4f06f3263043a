// Arrow heads: the heads drawn at the ends of a line that sits as the first
// child of an Arrows group, as the group's dictionary asks.
#pragma once

#include "dpd/content/visual/dpvisual.h"

// The path's parent when that is an Arrows group, else none.
DPVisObj* dpPathGetArrowsGroup(DPVisObj* path);
// Draws the heads the group's dictionary asks for; 0 or the error code.
int dpArrowsBuildHeads(DPPage* page, DPVisObj* line);
// Removes the heads and restores the line's end points; 0 or the error code.
int dpArrowsRemoveHeads(DPPage* page, DPVisObj* line);
// Sets the heads' paint after the paint of the changed object changed;
// 0 or the error code.
int dpArrowsGroupUpdateHeadPaint(DPVisObj* group, DPVisObj* changed);
