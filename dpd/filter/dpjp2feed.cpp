// JPXDecode feed.
#include "dpd/filter/dpjp2feed.h"

#include "global/kvnerror.h"

int dpJP2FeedGetImage(DPFeed* feed, DPPicInfo* info) { return KVN_PENDING("dpJP2FeedGetImage"); }

DPFeed* dpJP2FeedCreate(DPFeed*, uint64_t) {
    KVN_PENDING("dpJP2FeedCreate");
    return nullptr;
}

// The generic feed interface's way to the decoded image; lives here so that
// the feed core needs no decoder.
int dpFeedGetJPXImage(DPFeed* f, DPPicInfo* info) {
    if (!f || f->kind != DP_FEED_JPX) return 0;
    return dpJP2FeedGetImage(f, info);
}
