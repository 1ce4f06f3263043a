#include "rip/text/ripcharmap.h"

#include "global/core/kvnerror.h"

int ripGlyphCharMapSetup(RenderContext* ctx, EnumPolysRecord* rec) {
    (void)ctx, (void)rec;
    return KVN_PENDING("ripGlyphCharMapSetup");
}
