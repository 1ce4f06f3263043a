// Text lines are not built yet: this service reports itself as not available.
#include "dpd/dptlines.h"

#include "global/kvnerror.h"

int dpPageFreeTLines(DPPage*) { return KVN_PENDING("dpPageFreeTLines"); }

int dpPageDeleteMarkedLinks(DPPage*) {
    KVN_PENDING("dpPageDeleteMarkedLinks");
    return 0;
}
