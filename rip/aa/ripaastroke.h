// Anti-aliased stroke painters: each sub-path record of a stroke widened by
// AGG's stroker, rasterised with the device's coverage curve, its coverage
// scaled by clip map 1 as an alpha mask, and the opaque stroke colour
// blended straight into the band in the device's pixel layout (no pixel
// writers: opacity and blend mode are left to the own route).
#pragma once

#include "rip/job/riprender.h"

struct AggPathArray;
struct DPVisObj;

// Each (context, array, stroked path, the path's box in page space) -> 0
// when done (also when nothing was painted), else the error of the colour
// set-up. The miter limit is halved (a limit of 0 becomes 5) and a join
// beyond it is a bevel; a width below 0.0005 pixel is drawn 1 pixel wide.
// A sub-path with curves is stroked along its outline offset half a pixel.
// Device 211, squared curve, bytes C, M, Y, K.
int ripAAStrokeCMYK(RenderContext* ctx, AggPathArray* array, DPVisObj* path, const DPRect* box);
// Devices 100 and 101, squared curve, one grey byte.
int ripAAStrokeGray(RenderContext* ctx, AggPathArray* array, DPVisObj* path, const DPRect* box);
// Device 5, fourth-root curve, bytes R, G, B.
int ripAAStrokeRGB(RenderContext* ctx, AggPathArray* array, DPVisObj* path, const DPRect* box);
// Devices 15 (B, G, R, A) and 39 (R, G, B, A), fourth-root curve; the A byte
// moves toward 255 by the coverage.
int ripAAStroke32(RenderContext* ctx, AggPathArray* array, DPVisObj* path, const DPRect* box);
