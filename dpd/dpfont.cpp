// Font records. The font module is not built yet: its services are
// placeholders that report themselves as not available.
#include "dpd/dpfont.h"

#include "global/kvnerror.h"

int dpFontNormaliseName(void*, char* out, const char*, char*, int) {
    int rc = KVN_PENDING("dpFontNormaliseName");
    if (out) *out = 0;
    return rc;
}
