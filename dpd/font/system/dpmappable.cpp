// The characters a font can map.
#include "dpd/font/system/dpmappable.h"

#include "global/core/kvnerror.h"

uint32_t* dpFontEditGetTrueTypeMappableChars(DPFont*, RawFontStruct*, int32_t* count) {
    if (count) *count = 0;
    KVN_PENDING("dpFontEditGetTrueTypeMappableChars");
    return nullptr;
}
