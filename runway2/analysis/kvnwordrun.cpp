// Word widths of lines, footnote markers and drop caps.
#include "runway2/analysis/kvnwordrun.h"

#include "global/core/kvnerror.h"

int pageAttachMarkers(KVNPage*) { return KVN_PENDING("pageAttachMarkers"); }
