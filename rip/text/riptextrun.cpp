#include "rip/text/riptextrun.h"

#include "global/core/kvnerror.h"

int ripDrawTextRun(RenderContext* ctx, DPVisObj* text, RipCallbacks* callbacks, DPVisObj** last) {
    (void)ctx, (void)text, (void)callbacks;
    if (last) *last = nullptr;
    return KVN_PENDING("ripDrawTextRun");
}
