// Raw fonts. The program readers are not built yet: loading a program is a
// placeholder that reports itself as not available, so fonts take the
// branches for fonts without a program.
#include "dpd/doc/dprawfont.h"

#include <cstdlib>

#include "dpd/font/dpcff.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dptruetype.h"
#include "global/ichar.h"
#include "global/kvnerror.h"

RawFontStruct* dpFontLoadRawFont(DPFont* font, const char*) {
    if (font && font->rawFont) return font->rawFont;
    KVN_PENDING("dpFontLoadRawFont");
    return nullptr;
}

RawFontStruct* dpRawFontCreateType1(DPDOC*, const char*) {
    KVN_PENDING("dpRawFontCreateType1");
    return nullptr;
}

RawFontStruct* dpFontGetRawFont(DPFont* font) { return font ? font->rawFont : nullptr; }

DPDict* dpRawFontGetDict(RawFontStruct* raw) { return raw ? raw->dict : nullptr; }

void dpRawFontFree(RawFontStruct* raw) {
    if (!raw) return;
    dpTrueTypeDataFree(raw->trueType);
    dpCFFDataFree(raw->cff);
    free(raw);
}

int dpRawFontClassifyCharStrings(RawFontStruct*) {
    return KVN_PENDING("dpRawFontClassifyCharStrings");
}

int compareIStrings(const void* a, const void* b) {
    const ichar* x = *static_cast<const ichar* const*>(a);
    const ichar* y = *static_cast<const ichar* const*>(b);
    if (!x || !y) return x ? -1 : y ? 1 : 0;
    return istrcmp(x, y);
}
