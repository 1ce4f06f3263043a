// RunLength decode feed. Not built yet: the constructor is a placeholder that
// reports itself as not available.
#include "dpd/dprlefeed.h"

#include "global/kvnerror.h"

DPFeed* dpRleFeedCreate(DPFeed*, uint64_t) {
    KVN_PENDING("dpRleFeedCreate");
    return nullptr;
}
