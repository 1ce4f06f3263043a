// Right-to-left pages: the words in reading order, columns re-sorted, runs
// of Latin words turned back.
#include "runway2/analysis/kvnhebrew.h"

#include "global/core/kvnerror.h"

int pageReorderWords(KVNPage*) { return KVN_PENDING("pageReorderWords"); }

int pageResortColumns(KVNPage*) { return KVN_PENDING("pageResortColumns"); }

int pageAdjustLatinWords(KVNPage*) { return KVN_PENDING("pageAdjustLatinWords"); }
