// Tab stops are not built yet: this service reports itself as not available.
#include "dpd/text/dptabs.h"

#include "global/core/kvnerror.h"

int dpDocCreateDefaultTabs(DPDOC*) { return KVN_PENDING("dpDocCreateDefaultTabs"); }
