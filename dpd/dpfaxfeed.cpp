// CCITT fax decode feeds. Not built yet: the constructors are placeholders
// that report themselves as not available.
#include "dpd/dpfaxfeed.h"

#include "global/kvnerror.h"

DPFeed* dpFaxFeedCreate(DPFeed*, int32_t, int, int, int) {
    KVN_PENDING("dpFaxFeedCreate");
    return nullptr;
}

DPFeed* dpFax4FeedCreate(DPFeed*, int32_t, int, int, int) {
    KVN_PENDING("dpFax4FeedCreate");
    return nullptr;
}
