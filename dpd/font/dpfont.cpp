// Font records. The font module is not built yet: apart from starting and
// stopping FreeType, its services are placeholders that report themselves as
// not available.
#include "dpd/font/dpfont.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include "global/kvnerror.h"

int dpFontNormaliseName(void*, char* out, const char*, char*, int) {
    int rc = KVN_PENDING("dpFontNormaliseName");
    if (out) *out = 0;
    return rc;
}

FT_LibraryRec_* dpFtInit() {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        KVN_ERROR(KVN_ERR_CREATE_FAILED, "Freetype library could not be started");
        return nullptr;
    }
    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version(library, &major, &minor, &patch);
    if (major < 2 || (major == 2 && minor < 8)) {
        FT_Done_FreeType(library);
        KVN_ERROR(KVN_ERR_CREATE_FAILED, "Freetype library not 2.8 or greater");
        return nullptr;
    }
    return library;
}

void dpFtDone(FT_LibraryRec_* library) {
    if (library) FT_Done_FreeType(library);
}

int dpFontDictGetFontType(DPDict*) {
    KVN_PENDING("dpFontDictGetFontType");
    return DP_FONT_KIND_UNKNOWN;
}

DPFont* dpDocCreateEditControlFont(DPDOC*) {
    KVN_PENDING("dpDocCreateEditControlFont");
    return nullptr;
}

void dpDocCheckFlaggedFonts(DPDOC*) { KVN_PENDING("dpDocCheckFlaggedFonts"); }

void dpFontListDestroy(DPFontList*, int32_t) { KVN_PENDING("dpFontListDestroy"); }

void dpDocFreeFonts(DPDOC*) { KVN_PENDING("dpDocFreeFonts"); }

void dpDocCloseUniFont(DPDOC*) { KVN_PENDING("dpDocCloseUniFont"); }

DPFont* dpFontListGetFont(DPFontList*, int32_t) {
    KVN_PENDING("dpFontListGetFont");
    return nullptr;
}

DPFont** dpFontChainLink(DPFont*) {
    KVN_PENDING("dpFontChainLink");
    return nullptr;
}

int dpDocUnembedFonts(DPDOC*) {
    KVN_PENDING("dpDocUnembedFonts");
    return 0;
}

int dpDocSubsetFonts(DPDOC*, int) {
    KVN_PENDING("dpDocSubsetFonts");
    return 0;
}

int dpDocConvertFontsToPDFA(DPDOC*) { return KVN_PENDING("dpDocConvertFontsToPDFA"); }

int dpDocUpdateFontMaps(DPDOC*) {
    KVN_PENDING("dpDocUpdateFontMaps");
    return 0;
}

int dpFontListIsResPage(DPFontList*, int32_t) {
    KVN_PENDING("dpFontListIsResPage");
    return 0;
}

DPDict* dpFontGetDict(DPFont*) {
    KVN_PENDING("dpFontGetDict");
    return nullptr;
}

int dpFontGetName(DPFont*, char* out, size_t size) {
    if (out && size) out[0] = 0;
    return KVN_PENDING("dpFontGetName");
}
