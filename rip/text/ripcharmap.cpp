#include "rip/text/ripcharmap.h"

#include <cmath>

#include "global/core/kvnerror.h"

int ripGlyphCharMapSetup(RenderContext* ctx, EnumPolysRecord* rec) {
    (void)ctx, (void)rec;
    return KVN_PENDING("ripGlyphCharMapSetup");
}

int ripMatrixIsTurned(const DPMatrix* m) {
    bool upright = std::fabs(m->b) < 0.0005f && std::fabs(m->c) < 0.0005f && m->a > 0 && m->d > 0;
    return upright ? 0 : 1;
}
