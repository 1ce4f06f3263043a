// The cross-reference reader is not built yet: these services report
// themselves as not available.
#include "dpd/dpxref.h"

#include "global/kvnerror.h"

DPDict* dpDocGetTrailer(DPDOC*) {
    KVN_PENDING("dpDocGetTrailer");
    return nullptr;
}

void dpXRefSetEncryptId(DPXRef*, DPObjId) { KVN_PENDING("dpXRefSetEncryptId"); }
