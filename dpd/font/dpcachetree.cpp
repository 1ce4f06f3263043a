#include "dpd/font/dpcachetree.h"

#include "global/kvnerror.h"

int dpDocCreateFontCache(DPDOC* doc) {
    (void)doc;
    return KVN_PENDING("dpDocCreateFontCache");
}
