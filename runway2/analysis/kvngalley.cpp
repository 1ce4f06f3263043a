// Galley building: paragraphs joined into galleys, broken lists repaired.
#include "runway2/analysis/kvngalley.h"

#include "global/core/kvnerror.h"

int galleyAppendPara(KVNPage*, DItem*) { return KVN_PENDING("galleyAppendPara"); }

int galleyAddFromPara(KVNPage*, DItem*) { return KVN_PENDING("galleyAddFromPara"); }

int pageJoinBrokenLists(KVNPage*) { return KVN_PENDING("pageJoinBrokenLists"); }
