// The tag catalogue. Not built yet: placeholders that report themselves as
// not available.
#include "dpd/doc/dptags.h"

#include "global/core/kvnerror.h"

int dpTagCatalogueAdd(DPTagCatalogue*, const DPObj*) { return KVN_PENDING("dpTagCatalogueAdd"); }

DPTagCatalogue* dpDocLoadTagInfo(DPDOC*) {
    KVN_PENDING("dpDocLoadTagInfo");
    return nullptr;
}

void dpTagCatalogueFree(DPTagCatalogue*) { KVN_PENDING("dpTagCatalogueFree"); }

int dpTagCatalogueGetArray(DPTagCatalogue*, const char* const** names, int32_t* count) {
    if (names) *names = nullptr;
    if (count) *count = 0;
    return KVN_PENDING("dpTagCatalogueGetArray");
}

int dpTagResolveMCID(DPPage*, const DPObj*, DPDict*) { return KVN_PENDING("dpTagResolveMCID"); }
