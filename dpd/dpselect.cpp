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
