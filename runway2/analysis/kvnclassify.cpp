// Galley classification: obstacles, break-out text, bylines, headlines,
// captions and footnote lines.
#include "runway2/analysis/kvnclassify.h"

#include "global/core/kvnerror.h"

int pageSplitGalleysAtObstacles(KVNPage*) { return KVN_PENDING("pageSplitGalleysAtObstacles"); }

int pageMarkBreakOuts(KVNPage*, int32_t) { return KVN_PENDING("pageMarkBreakOuts"); }

int pageMarkBylines(KVNPage*, int32_t) { return KVN_PENDING("pageMarkBylines"); }

int pageMarkCaptions(KVNPage*) { return KVN_PENDING("pageMarkCaptions"); }

int pageMarkFootnoteLines(KVNPage*) { return KVN_PENDING("pageMarkFootnoteLines"); }
