// The tag catalogue. Not built yet: a placeholder that reports itself as not
// available.
#include "dpd/dptags.h"

#include "global/kvnerror.h"

int dpTagCatalogueAdd(DPTagCatalogue*, const DPObj*) { return KVN_PENDING("dpTagCatalogueAdd"); }
