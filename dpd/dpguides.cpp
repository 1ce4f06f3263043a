// Page guides are not built yet: this service reports itself as not available.
#include "dpd/dpguides.h"

#include "global/kvnerror.h"

int dpPageLoadGuides(DPPage*) { return KVN_PENDING("dpPageLoadGuides"); }

int dpPageSaveGuides(DPPage*) {
    KVN_PENDING("dpPageSaveGuides");
    return 0;
}
