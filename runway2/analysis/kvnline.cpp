// Lines of a page: the line builder that turns the word list into text
// lines and runs of lines that become paragraph items.
#include "runway2/analysis/kvnline.h"

#include "global/core/kvnerror.h"

int pageCollectLines(KVNPage*, float) { return KVN_PENDING("pageCollectLines"); }

int lineRunSplitAtJumps(KVNPage*, int) { return KVN_PENDING("lineRunSplitAtJumps"); }
