// Borders and backgrounds around an object (a galley of text lines, or any
// painted object): ordinary Path objects kept with the object in a Border
// group (children in order: the background, the object, the border), whose
// dictionary says which of the two are present ("Type" /Border, "Border" 1,
// "Background" 2). After the object moves or changes size both are removed
// and drawn again around its new quad, keeping their width and colours.
#pragma once

#include <cstdint>

#include "dpd/content/dpgstate.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/syntax/dptypes.h"

// Part kinds.
enum : int32_t { DP_BORDER_PART_BORDER = 1, DP_BORDER_PART_BACKGROUND = 2 };

// The border: the galley's quad grown by half the style's line width on every
// side along the quad's own axes, stroked in the style's stroke colour (black
// when it has none) with its line width, appended as the group's last child.
// 0 or the error code; nothing without a style.
int dpGalleyDrawBorder(DPPage* page, DPVisObj* group, DPVisObj* galley, DPVGState* style);
// The background: the galley's quad filled DeviceGray 1 (white) or 0, made
// the group's first child. 0 or the error code.
int dpGalleyDrawBackground(DPPage* page, DPVisObj* group, DPVisObj* galley, int white);
// Removes the border (kind 1) or background (kind 2) of the object's Border
// group (the object or its parent). Answers the group when it stays, the
// galley when the group was dissolved (the galley stands in its place), or
// none.
DPVisObj* dpGalleyRemoveBorderPart(DPPage* page, DPVisObj* obj, int32_t kind);
// Draws the part (replacing one that is there), wrapping the object in a new
// Border group first when it has none. Nothing for a guide, a clip path or a
// path that paints nothing. The Border group, or none.
DPVisObj* dpGalleySetBorderPart(DPPage* page, DPVisObj* obj, DPVGState* style, int32_t kind,
                                int white);
// The background path's fill colour (borrowed), or none.
DPColour* dpGalleyGetBackgroundColour(DPVisObj* obj);
// Redraws border and background around the galley's present quad, each with
// the width and colours it had. 0 or the error code; 0 when the object is in
// no Border group.
int dpGalleyDrawBorderBackground(DPPage* page, DPVisObj* obj);
