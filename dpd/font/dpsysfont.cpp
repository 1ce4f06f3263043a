// Installed fonts as programs. Not available yet: no face is found.
#include "dpd/font/dpsysfont.h"

#include "global/kvnerror.h"

RawFontStruct* loadSystemFont(DPDOC*, DPFont*, const char*, int) {
    KVN_PENDING("loadSystemFont");
    return nullptr;
}
