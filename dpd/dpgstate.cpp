// The graphics state is not built yet: this service reports itself as not
// available.
#include "dpd/dpgstate.h"

#include "global/kvnerror.h"

void dpPageFreeOpacityList(DPPage*) { KVN_PENDING("dpPageFreeOpacityList"); }

int dpPageResetOpacityList(DPPage*) {
    KVN_PENDING("dpPageResetOpacityList");
    return 0;
}
