// The selection store is not built yet: these services report themselves as
// not available.
#include "dpd/dpselect.h"

#include "global/kvnerror.h"

DPSelect* dpSelectCreate(DPDOC*) {
    KVN_PENDING("dpSelectCreate");
    return nullptr;
}

void dpSelectFree(DPSelect*) { KVN_PENDING("dpSelectFree"); }

void dpSelectUndoForgetPage(DPSelect*, DPPage*) { KVN_PENDING("dpSelectUndoForgetPage"); }

void dpDocBumpSelectChangeCount(DPDOC*) { KVN_PENDING("dpDocBumpSelectChangeCount"); }

DPRedaction* dpSelectUndoGetRedactions(DPSelect*, int32_t* count) {
    KVN_PENDING("dpSelectUndoGetRedactions");
    if (count) *count = 0;
    return nullptr;
}

DPSTRING* dpRedactString(void*, const DPSTRING*, const DPRedaction*, int32_t) {
    KVN_PENDING("dpRedactString");
    return nullptr;
}
