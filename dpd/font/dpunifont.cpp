// UniFont fall-back glyphs.
#include "dpd/font/dpunifont.h"

#include "global/core/kvnerror.h"

DPVisObj* dpUniFontGetGlyphPath(DPDOC*, DPVisObj*, RawFontStruct*, DPFontPath*, int) {
    (void)KVN_PENDING("dpUniFontGetGlyphPath");
    return nullptr;
}
