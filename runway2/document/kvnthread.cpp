// Article threads.
#include "runway2/document/kvnthread.h"

#include "global/core/kvnerror.h"

int pageFindThreadBeads(KVNPage*) { return KVN_PENDING("pageFindThreadBeads"); }
