// JBIG2Decode feed. Not built yet: the constructor is a placeholder that
// reports itself as not available.
#include "dpd/filter/dpjbig2feed.h"

#include "global/kvnerror.h"

DPFeed* dpJBIG2FeedCreate(DPFeed*, uint64_t, DPDict*) {
    KVN_PENDING("dpJBIG2FeedCreate");
    return nullptr;
}
