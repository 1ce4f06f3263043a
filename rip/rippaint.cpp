/*
 * Zeroes the paint flag when one is given and returns the KVN_PENDING result for a paint colour; a
 * joinable run is answered with the path itself.
 */
#include "rip/rippaint.h"

#include "dpd/content/dpvisual.h"
#include "global/kvnerror.h"

int ripSetPaintColour(RenderContext* ctx, DPColour* colour, const DPColour* source,
                      const DPRect* area, const DPMatrix* matrix, int tilingAllowed,
                      int* paintFlag) {
    (void)ctx, (void)colour, (void)source, (void)area, (void)matrix, (void)tilingAllowed;
    if (paintFlag) *paintFlag = 0;
    return KVN_PENDING("ripSetPaintColour");
}

// Both exits return path, so a caller continuing after the result passes over no other object.
DPVisObj* ripMarkJoinableRun(RenderContext* ctx, DPVisObj* path) {
    // Only the one-bit routes join runs, and only a path with a successor.
    if ((ctx->device != RIP_DEVICE_MONO && ctx->deviceBitsPerPixel != 1) || !dpVisObjWalkNext(path))
        return path;
    KVN_PENDING("ripMarkJoinableRun");
    return path;
}
