// The document's colour catalogue.
#include "dpd/content/colour/dpswatch.h"

#include "global/core/kvnerror.h"

// Neither call reads its arguments; both raise KVN_PENDING, and the index lookup answers -2.
int dpDocAddSwatch(DPDOC*, const DPColour*, int) { return KVN_PENDING("dpDocAddSwatch"); }

int32_t dpDocGetSwatchIndex(DPDOC*, const DPColour*) {
    KVN_PENDING("dpDocGetSwatchIndex");
    return -2;
}
