// JPXDecode feed.
#include "dpd/filter/dpjp2feed.h"

#include "global/kvnerror.h"

int dpJP2FeedGetImage(DPFeed* feed, DPPicInfo* info) { return KVN_PENDING("dpJP2FeedGetImage"); }

DPFeed* dpJP2FeedCreate(DPFeed*, uint64_t) {
    KVN_PENDING("dpJP2FeedCreate");
    return nullptr;
}
