/*
 * Returns the KVN_PENDING result without touching the object's colours.
 */
#include "rip/rippattern.h"

#include "global/kvnerror.h"

int ripResolvePatternColours(RenderContext* ctx, DPVisObj* obj, int fill) {
    (void)ctx, (void)obj, (void)fill;
    return KVN_PENDING("ripResolvePatternColours");
}
