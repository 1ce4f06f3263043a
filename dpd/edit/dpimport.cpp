// Importing pages from other files is not built yet: this service reports
// itself as not available.
#include "dpd/edit/dpimport.h"

#include "global/kvnerror.h"

DPPage* dpPageImport(DPDOC*, DPDOC*, int32_t, int, int) {
    KVN_PENDING("dpPageImport");
    return nullptr;
}
