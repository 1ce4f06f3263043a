// The object table. Not built yet: these services are placeholders that
// report themselves as not available.
#include "dpd/dpobjtable.h"

#include "global/kvnerror.h"

DPObj* dpDocGetObj(DPDOC*, DPObjId) {
    KVN_PENDING("dpDocGetObj");
    return nullptr;
}

DPObjId dpDocNewObjId(DPDOC*) {
    KVN_PENDING("dpDocNewObjId");
    return 0;
}

int dpDocSetObj(DPDOC*, uint32_t, uint32_t, const DPObj*) { return KVN_PENDING("dpDocSetObj"); }

int dpXRefSetUID(DPDOC*, DPObjId, const char*) { return KVN_PENDING("dpXRefSetUID"); }

int64_t dpObjTableIndex(DPDOC*, DPObjId) {
    KVN_PENDING("dpObjTableIndex");
    return -1;
}
