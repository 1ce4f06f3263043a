// The graphics state is not built yet: these services report themselves as
// not available. Initialising a state still gives identity matrices and a
// line width of 1, so that cm works on parsed pages.
#include "dpd/content/dpgstate.h"

#include <algorithm>
#include <cmath>

#include "dpd/page/dppage.h"
#include "global/kvnerror.h"

void dpPageFreeOpacityList(DPPage*) { KVN_PENDING("dpPageFreeOpacityList"); }

int dpPageResetOpacityList(DPPage*) {
    KVN_PENDING("dpPageResetOpacityList");
    return 0;
}

void dpPageComputeOpacity(DPPage*) { KVN_PENDING("dpPageComputeOpacity"); }

void dpGStateInit(DPGState* gstate, const void*) {
    KVN_PENDING("dpGStateInit");
    if (!gstate) return;
    dpMatrixIdentity(&gstate->ctm);
    dpMatrixIdentity(&gstate->textRender);
    gstate->lineWidth = 1;
}

void dpGStateDropClip(DPPage*, KVNChain*) { KVN_PENDING("dpGStateDropClip"); }

void dpGStateSetFillColour(DPGState*, const DPColour*) { KVN_PENDING("dpGStateSetFillColour"); }

int dpGStatePush(DPPage*) { return KVN_PENDING("dpGStatePush"); }

int dpGStatePop(DPPage*) { return KVN_PENDING("dpGStatePop"); }

void dpGStateConcatMatrix(DPPage* page, const DPMatrix* m) {
    DPGState* gs = &page->gstate;
    float sx = 0, sy = 0;
    dpMatrixGetScale(m, &sx, &sy);
    gs->lineWidth *= std::min(std::fabs(sx), std::fabs(sy));
    dpMatrixConcat(&gs->ctm, m, &gs->ctm);
    dpMatrixConcat(&gs->textRender, m, &gs->textRender);
}
