// Importing pages from other files is not built yet: these services report
// themselves as not available.
#include "dpd/dpimport.h"

#include "global/kvnerror.h"

int dpDocAddSourceDoc(DPDOC*, DPDOC*) { return KVN_PENDING("dpDocAddSourceDoc"); }

DPPage* dpPageImport(DPDOC*, DPDOC*, int32_t, int, int) {
    KVN_PENDING("dpPageImport");
    return nullptr;
}
