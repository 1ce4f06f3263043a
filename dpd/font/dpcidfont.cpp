// Type 0 fonts and CID widths. Not built yet: placeholders that report
// themselves as not available.
#include "dpd/font/dpcidfont.h"

#include "global/kvnerror.h"

DPFont* dpType0FontLoad(DPDOC*, DPDict*, DPCMap*) {
    KVN_PENDING("dpType0FontLoad");
    return nullptr;
}

int dpCIDFontLoadWidths(DPDOC*, DPFont*) { return KVN_PENDING("dpCIDFontLoadWidths"); }
