#include "rip/stroke/ripwideline.h"

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/syntax/dparray.h"
#include "global/core/kvnerror.h"

int ripDrawWideLine(RenderContext* ctx, EnumPolysRecord* rec, const DPColour* colour) {
    (void)ctx, (void)rec, (void)colour;
    return KVN_PENDING("ripDrawWideLine");
}

int ripDashPolygon(RenderContext* ctx, EnumPolysRecord* rec, const DPColour* colour, int allowed,
                   int* dashed) {
    (void)rec, (void)colour;
    *dashed = 0;
    // An undashed path needs nothing more; only a dash pattern is missed.
    DPVisObj* path = ctx->current;
    if (!allowed || !path || path->kind != DP_VIS_PATH) return 0;
    DPArray* dashes = dpPathGetDashArray(path);
    if (!dashes || dpArrayLen(dashes) == 0) return 0;
    // Until dashing exists a dashed stroke is drawn solid; the render records
    // once that it is missing.
    if (!ctx->dashNotAvailable) {
        ctx->dashNotAvailable = 1;
        (void)KVN_PENDING("ripDashPolygon");
    }
    return 0;
}
