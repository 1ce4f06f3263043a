// Anti-aliased clip painters: the one record of a clip path rasterised into
// clip map 2 as a coverage map (0 outside, 255 inside, the curve-mapped
// coverage on the edges) and merged into clip map 1, the clip of every
// later write of the band. The colour device chooses only the coverage
// curve.
#pragma once

#include <cstdint>

#include "rip/job/riprender.h"

struct AggPathArray;
struct DPVisObj;

// The coverage curve applied to each raw coverage c (0 to 255): squared,
// truncate((c / 255)^2 x 255 + 0.5), thins partial edge pixels (128 gives
// 64); fourth root, truncate((c / 255)^0.25 x 255 + 0.5), thickens them
// (128 gives 215, 1 gives 64).
void coverageCurve(int32_t curve[256], int fourthRoot);

// Each (context, array, clip path, the path's box in page space) -> 0, or
// the error when clip map 1 cannot be given its private copy (the clip left
// as it was). Not a clip path: 0 and nothing. A box that misses the band
// empties the clip. The outline is offset half a pixel to the left of its
// direction of travel on the image (a counter-clockwise rectangle is inset,
// a clockwise one outset); the even-odd clip ops (W*) use the even-odd
// rule, the others non-zero.
int ripAAClipCMYK(RenderContext* ctx, AggPathArray* array, DPVisObj* path, const DPRect* box);
int ripAAClipGray(RenderContext* ctx, AggPathArray* array, DPVisObj* path, const DPRect* box);
int ripAAClipRGB(RenderContext* ctx, AggPathArray* array, DPVisObj* path, const DPRect* box);
// Devices 15 and 39: the fourth-root curve.
int ripAAClip32(RenderContext* ctx, AggPathArray* array, DPVisObj* path, const DPRect* box);
