// Collections are not built yet: these services report themselves as not
// available.
#include "dpd/doc/dpcollection.h"

#include "global/core/kvnerror.h"

int dpDocLoadCollection(DPDOC*) { return KVN_PENDING("dpDocLoadCollection"); }

void dpDocFreeCollection(DPDOC*) { KVN_PENDING("dpDocFreeCollection"); }

DPDOC* dpDocGetCollectionParent(DPDOC*) {
    KVN_PENDING("dpDocGetCollectionParent");
    return nullptr;
}

int dpDocSerialiseCollection(const char*, DPDOC*, int, int, int, int, DPTLineBuilder*) {
    return KVN_PENDING("dpDocSerialiseCollection");
}
