/*
 * Sets the caller's last object to null, when asked for, and returns KVN_PENDING's result.
 */
#include "rip/riptextrun.h"

#include "global/kvnerror.h"

int ripDrawTextRun(RenderContext* ctx, DPVisObj* text, RipCallbacks* callbacks, DPVisObj** last) {
    (void)ctx, (void)text, (void)callbacks;
    if (last) *last = nullptr;
    return KVN_PENDING("ripDrawTextRun");
}
