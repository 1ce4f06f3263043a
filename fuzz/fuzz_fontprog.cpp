// Fuzz target: the fuzzer's bytes as an embedded font program, given to the
// TrueType reader and to the CFF reader (an "OTTO" program reaches the CFF
// reader through its "CFF " table). What each reader made is then used: the
// cmap look-ups and glyph names of the TrueType data, the glyph names, local
// subroutines and font dictionaries of the CFF data. The bytes also run as a
// Type 1 program through the interpreter.
#include <cstdint>
#include <cstdlib>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!kvnInit(nullptr) || dpdInit() != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kvnErrorClear();  // each input starts clean
    if (RawFontStruct* raw = dpTrueTypeRawFontFromData(data, size, nullptr)) {
        const DPTrueTypeData* tt = raw->trueType;
        for (int32_t c = 0; c < 0x300; c++) dpTrueTypeCmapLookup(tt, c);
        dpTrueTypeCmapLookup(tt, 0xFFFF);
        for (int32_t g = 0; g < tt->glyphCount && g < 4096; g++) dpTrueTypeGlyphName(tt, g);
        dpTrueTypeGlyphNameIndex(tt, "A");
        dpRawFontFree(raw);
    }
    DPDOC* doc = dpDocNew();
    if (!doc) return 0;
    if (RawFontStruct* raw = dpType1CRawFontFromData(doc, data, size, "ABCDEF+Font")) {
        DPCFFData* cff = raw->cff;
        for (int32_t g = 0; g < cff->glyphCount && g < 4096; g++) dpType1CGlyphName(cff, g);
        for (size_t fd = 0; fd < cff->fontDicts.size() && fd < 64; fd++) {
            cff->currentFD = int32_t(fd);
            dpType1CLoadFontDict(doc, cff, int32_t(fd));
            dpType1CLoadSubr(doc, cff, 0);
        }
        for (int32_t s = 0; s < 64; s++) dpType1CLoadSubr(doc, cff, s);
        dpCFFGetGlyphIndex(raw, 1);
        dpRawFontFree(raw);
    }
    // The same bytes as a Type 1 program run by the interpreter.
    if (RawFontStruct* raw = dpRawFontLoadType1Data(doc, data, size, "fuzz")) {
        dpRawFontGetUniqueID(raw);
        dpRawFontFree(raw);
    }
    dpDocFree(doc);
    return 0;
}
