// Page guides are not built yet: these services report themselves as not
// available.
#include "dpd/page/dpguides.h"

#include "global/core/kvnerror.h"

int dpPageLoadGuides(DPPage*) { return KVN_PENDING("dpPageLoadGuides"); }

void dpPageAddGuidePaths(DPPage*) { KVN_PENDING("dpPageAddGuidePaths"); }

void dpPageRebuildGuideLines(DPPage*) { KVN_PENDING("dpPageRebuildGuideLines"); }

void dpPageRotateGuideLines(DPPage*) { KVN_PENDING("dpPageRotateGuideLines"); }

void dpPageFreeGuides(DPPage*) { KVN_PENDING("dpPageFreeGuides"); }

int dpPageBuildGuideLines(DPPage*) { return KVN_PENDING("dpPageBuildGuideLines"); }

int dpPageSaveGuides(DPPage*) {
    KVN_PENDING("dpPageSaveGuides");
    return 0;
}
