// ASCII85 and ASCIIHex decode feeds. Not built yet: the constructors are
// placeholders that report themselves as not available.
#include "dpd/dpa85feed.h"

#include "global/kvnerror.h"

DPFeed* dpA85FeedCreate(DPFeed*, uint64_t) {
    KVN_PENDING("dpA85FeedCreate");
    return nullptr;
}

DPFeed* dpAHxFeedCreate(DPFeed*, uint64_t) {
    KVN_PENDING("dpAHxFeedCreate");
    return nullptr;
}
