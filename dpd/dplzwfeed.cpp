// LZW decode feed. Not built yet: the constructor is a placeholder that
// reports itself as not available.
#include "dpd/dplzwfeed.h"

#include "global/kvnerror.h"

DPFeed* dpLzwFeedCreate(DPFeed*, uint64_t, DPDict*) {
    KVN_PENDING("dpLzwFeedCreate");
    return nullptr;
}
