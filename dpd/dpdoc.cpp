// The document services are not built yet: these report themselves as not
// available.
#include "dpd/dpdoc.h"

#include "global/kvnerror.h"

DPDict* dpDocGetCatalog(DPDOC*) {
    KVN_PENDING("dpDocGetCatalog");
    return nullptr;
}

DPDict* dpDocGetEncryptDict(DPDOC*) {
    KVN_PENDING("dpDocGetEncryptDict");
    return nullptr;
}

void dpDocSetModified(DPDOC*) { KVN_PENDING("dpDocSetModified"); }
