// Page guides are not built yet: these services report themselves as not
// available.
#include "dpd/dpguides.h"

#include "global/kvnerror.h"

int dpPageLoadGuides(DPPage*) { return KVN_PENDING("dpPageLoadGuides"); }

void dpPageAddGuidePaths(DPPage*) { KVN_PENDING("dpPageAddGuidePaths"); }

void dpPageBuildGuideLines(DPPage*) { KVN_PENDING("dpPageBuildGuideLines"); }

void dpPageRebuildGuideLines(DPPage*) { KVN_PENDING("dpPageRebuildGuideLines"); }

void dpPageRotateGuideLines(DPPage*) { KVN_PENDING("dpPageRotateGuideLines"); }
