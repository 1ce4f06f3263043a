// File feed.
#include "dpd/dpfilefeed.h"

#include "global/kvnerror.h"

int dpFileFeedSameFile(DPFeed* a, DPFeed* b) {
    KVN_PENDING("dpFileFeedSameFile");
    return 0;
}
