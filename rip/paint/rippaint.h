// Paint-colour set-up, joinable path runs of the one-bit devices, and the
// preview step that reports changed band areas to an area-update hook.
#pragma once

#include <cstdint>

#include "global/geom/pathshape.h"
#include "rip/job/riprender.h"

// Resolves a pattern colour (with a reference) or converts any other colour
// to a device colour (paintFlag 0: a colour that paints nothing), puts the
// device's writers back unless the result is a Pattern, and converts to the
// device's model: grey for 99, 100 and 101, RGB for 5, 15 and 39, CMYK for
// 211. Components stay 0..1. 0 or the error.
int ripPrepareColour(RenderContext* ctx, DPColour* out, const DPColour* colour, const DPRect* area,
                     const DPMatrix* matrix, int tilingAllowed, int* paintFlag);
// ripPrepareColour, then (unless a Pattern) each component times 255; the
// colour set-up every painter calls. `colour` may be `source`.
int ripSetPaintColour(RenderContext* ctx, DPColour* colour, const DPColour* source,
                      const DPRect* area, const DPMatrix* matrix, int tilingAllowed,
                      int* paintFlag);
// For a Pattern or Shade colour with a pattern reference, the colour the
// pattern code makes (into out); otherwise the colour itself. *rc is 0 or
// the error.
const DPColour* ripPatternColourFor(RenderContext* ctx, DPColour* out, const DPColour* colour,
                                    const DPRect* area, const DPMatrix* matrix, int tilingAllowed,
                                    int* rc);
const DPColour* ripPatternStrokeColourFor(RenderContext* ctx, DPColour* out, const DPColour* colour,
                                          DPVisObj* path, int* rc);
// 1 when `next` can join the run of `path` (a plain fill of the same
// segment kinds whose colour differs by at most 0.005 a component; any
// difference clears *identical), else 0, or the error of the colour set-up.
int ripPathsJoinable(RenderContext* ctx, DPVisObj* path, DPVisObj* next, int* identical);
// On one-bit devices: marks a run of 50 or more nearly equal successors
// (not all equal) so that one-bit renders skip it; the run's last object,
// or the path itself.
DPVisObj* ripMarkJoinableRun(RenderContext* ctx, DPVisObj* path);

// Segment-signature callbacks: one code byte per segment (9 moveto, 8
// lineto, 4 curveto, 13 y-curve, 12 v-curve, 11 rectangle, 14 circle, 7
// closepath); the user pointer is a RipPathSignature.
struct RipPathSignature {
    uint8_t* codes;
    int32_t count;
    int32_t capacity;
};
int pathSigMoveTo(const DPPoint* p, void* user);
int pathSigLineTo(const DPPoint* p, void* user);
int pathSigCurveTo(const DPPoint* c1, const DPPoint* c2, const DPPoint* end, void* user);
int pathSigYCurveTo(const DPPoint* c1, const DPPoint* end, void* user);
int pathSigVCurveTo(const DPPoint* c2, const DPPoint* end, void* user);
int pathSigRect(const DPPoint* corner, const DPPoint* opposite, void* user);
int pathSigCircle(void* user, float cx, float cy, float radius);
int pathSigClosePath(void* user);

// The area-update hook a request may carry as its extra writer: told the
// band, the changed area in band pixels (x, row, cols, rows), the output
// width and the band's end row; non-zero fails the render.
typedef int (*RipAreaUpdateFn)(void* data1, void* data2, const uint8_t* band, int32_t x,
                               int32_t row, int32_t cols, int32_t rows, int32_t width,
                               int32_t bandEndRow);
struct RipAreaHook {
    RipAreaUpdateFn update;
    void* data1;
    void* data2;
};
// Mode 0 after each drawn object: gathers its grown box and reports at most
// every half second of processor time; mode 1 at the end of a pass reports
// what is pending. Without a hook nothing. 0 or the error.
int ripPreviewStep(RenderContext* ctx, DPVisObj* obj, int mode);
// Reports the page-space area, cut to the band; 0 or the error.
int ripReportPreviewArea(RenderContext* ctx, const DPRect* area);
