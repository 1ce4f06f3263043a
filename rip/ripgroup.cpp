/*
 * Returns the KVN_PENDING result for a transparency group; context, object and callbacks stay as
 * they were.
 */
#include "rip/ripgroup.h"

#include "global/kvnerror.h"

int ripDrawTransparencyGroup(RenderContext* ctx, DPVisObj* obj, RipCallbacks* callbacks, intptr_t a,
                             intptr_t b, int nested) {
    (void)ctx, (void)obj, (void)callbacks, (void)a, (void)b, (void)nested;
    return KVN_PENDING("ripDrawTransparencyGroup");
}
