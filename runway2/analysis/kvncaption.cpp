// Captions and headlines of a page.
#include "runway2/analysis/kvncaption.h"

#include "global/core/kvnerror.h"

int pageFindCaptions(KVNPage*) { return KVN_PENDING("pageFindCaptions"); }

int pageAssignCaptions(KVNPage*) { return KVN_PENDING("pageAssignCaptions"); }

int captionsReleaseUnattached(KVNPage*) { return KVN_PENDING("captionsReleaseUnattached"); }

int pageMarkHeadlines(KVNPage*, int32_t) { return KVN_PENDING("pageMarkHeadlines"); }
