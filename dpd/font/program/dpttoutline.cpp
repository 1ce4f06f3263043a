// TrueType glyph outlines.
#include "dpd/font/program/dpttoutline.h"

#include "global/core/kvnerror.h"

DPVisObj* dpTrueTypeCharOutline(DPDOC*, DPVisObj*, RawFontStruct*, DPFontPath*, int) {
    (void)KVN_PENDING("dpTrueTypeCharOutline");
    return nullptr;
}
