/*
 * Entry points for group drawing, blending and soft masks: the first three ignore their arguments
 * and return KVN_PENDING's result, so ripBlend leaves *out unwritten, while ripGroupTakesMasks
 * answers 0 with or without a group state.
 */
#include "rip/paint/ripgroup.h"

#include "global/core/kvnerror.h"

int ripDrawTransparencyGroup(RenderContext* ctx, DPVisObj* obj, RipCallbacks* callbacks, intptr_t a,
                             intptr_t b, int nested) {
    (void)ctx, (void)obj, (void)callbacks, (void)a, (void)b, (void)nested;
    return KVN_PENDING("ripDrawTransparencyGroup");
}

int ripBlend(int mode, float s, float b, float opacity, float* out) {
    (void)mode, (void)s, (void)b, (void)opacity, (void)out;
    return KVN_PENDING("ripBlend");
}

int drawColKeyMask(RenderContext* ctx, DPVisObj* obj) {
    (void)ctx, (void)obj;
    return KVN_PENDING("drawColKeyMask");
}

int ripGroupTakesMasks(const RenderContext* ctx) {
    // Only the group drawing sets a group state; outside one nothing takes
    // the masks.
    if (!ctx->groupState) return 0;
    KVN_PENDING("ripGroupTakesMasks");
    return 0;
}
