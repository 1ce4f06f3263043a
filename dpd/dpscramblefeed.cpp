// The private scramble feed. Not built yet: the constructor is a placeholder
// that reports itself as not available.
#include "dpd/dpscramblefeed.h"

#include "global/kvnerror.h"

DPFeed* dpScrambleFeedCreate(DPFeed*, uint64_t) {
    KVN_PENDING("dpScrambleFeedCreate");
    return nullptr;
}
