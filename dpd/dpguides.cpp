// Page guides are not built yet: these services report themselves as not
// available.
#include "dpd/dpguides.h"

#include "global/kvnerror.h"

int dpPageLoadGuides(DPPage*) { return KVN_PENDING("dpPageLoadGuides"); }

void dpPageFreeGuides(DPPage*) { KVN_PENDING("dpPageFreeGuides"); }

int dpPageBuildGuideLines(DPPage*) { return KVN_PENDING("dpPageBuildGuideLines"); }
