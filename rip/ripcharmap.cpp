/*
 * Hands back the KVN_PENDING result for its own name, reading neither argument.
 */
#include "rip/ripcharmap.h"

#include "global/kvnerror.h"

int ripGlyphCharMapSetup(RenderContext* ctx, EnumPolysRecord* rec) {
    (void)ctx, (void)rec;
    return KVN_PENDING("ripGlyphCharMapSetup");
}
