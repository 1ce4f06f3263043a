// DCTDecode feed. Not built yet: the constructor is a placeholder that
// reports itself as not available.
#include "dpd/filter/dpdctfeed.h"

#include "global/kvnerror.h"

DPFeed* dpDCTFeedCreate(DPFeed*, uint64_t) {
    KVN_PENDING("dpDCTFeedCreate");
    return nullptr;
}
