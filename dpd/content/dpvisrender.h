// Services of the display list that the rasteriser asks about each object:
// its computed opacity, whether its colours are patterns, and whether a clip
// path covers the page's CropBox.
#pragma once

struct DPPage;
struct DPVisObj;

// The opacity the object is drawn with (its own, its ExtGState snapshot's
// and its groups').
float dpVisObjComputeOpacity(DPPage* page, DPVisObj* obj);
// The fill / stroke colour of a path or text object is a pattern.
int dpVisObjFillIsPattern(DPVisObj* obj);
int dpVisObjStrokeIsPattern(DPVisObj* obj);
// 1 when the path is a rectangle (one rectangle element, or a closed run of
// four axis-parallel sides) holding the whole CropBox, so clipping to it
// restricts nothing.
int dpPathCoversCropBox(DPPage* page, DPVisObj* path);
