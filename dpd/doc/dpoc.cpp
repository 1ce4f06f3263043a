// Optional content is not built yet: this service reports itself as not available.
#include "dpd/doc/dpoc.h"

#include "global/kvnerror.h"

int dpDocLoadOCProperties(DPDOC*) { return KVN_PENDING("dpDocLoadOCProperties"); }

int dpOCDictIsOff(DPDOC*, DPDict*) {
    KVN_PENDING("dpOCDictIsOff");
    return 0;
}
