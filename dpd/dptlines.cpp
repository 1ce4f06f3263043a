// Text lines are not built yet: these services report themselves as not
// available.
#include "dpd/dptlines.h"

#include "global/kvnerror.h"

int dpPageFreeTLines(DPPage*) { return KVN_PENDING("dpPageFreeTLines"); }

DPTLine* dpGalleyGetTLine(DPVisObj*) {
    KVN_PENDING("dpGalleyGetTLine");
    return nullptr;
}

int dpTLReflow(DPTLine*) { return KVN_PENDING("dpTLReflow"); }
