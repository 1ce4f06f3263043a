// Fuzz target: the fuzzer's bytes as an embedded font program, given to the
// TrueType reader and to the CFF reader (an "OTTO" program reaches the CFF
// reader through its "CFF " table). What each reader made is then used: the
// cmap look-ups, glyph names and glyf outlines (every glyph drawn) of the
// TrueType data, the glyph names, local
// subroutines and font dictionaries of the CFF data. The bytes also run as a
// Type 1 program through the interpreter. Every glyph the CFF reader and the
// Type 1 run made is drawn through the charstring interpreter, and the bytes
// themselves run as a Type 2 and as a Type 1 charstring whose local and
// global subroutines are the pieces of the bytes between return operators.
// Last the bytes are loaded as the document's UniFont file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontpath.h"
#include "dpd/font/dpunifont.h"
#include "dpd/font/dptype1.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/program/dpttoutline.h"
#include "dpd/font/program/dptype1exec.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"

namespace {

struct DrawAll {
    DPDOC* doc;
    RawFontStruct* raw;
    DPFontPath* fp;
};

int drawGlyph(const char* key, DPObj*, void* user) {
    auto* walk = static_cast<DrawAll*>(user);
    dpFontPathReset(walk->fp);
    dpType1GlyphOutline(walk->doc, nullptr, nullptr, walk->raw, walk->fp, key, nullptr);
    return 0;
}

// Draws every CharStrings entry of the raw font (at most 4096).
void drawAll(DPDOC* doc, RawFontStruct* raw) {
    if (!raw->charStrings || dpDictCount(raw->charStrings) > 4096) return;
    DrawAll walk{doc, raw, dpFontPathCreate(nullptr, nullptr)};
    if (!walk.fp) return;
    dpDictEnumContents(raw->charStrings, drawGlyph, &walk);
    dpFontPathFree(walk.fp);
}

// The bytes as one charstring of the kind, with the pieces between return
// operators as its subroutines.
void runBytes(DPDOC* doc, const uint8_t* data, size_t size, uint8_t kind) {
    DPDict* top = dpDictCreate(doc);
    DPDict* priv = dpDictCreate(doc);
    DPArray* subrs = dpArrayCreate(doc, 0);
    if (!top || !priv || !subrs) return;
    for (size_t start = 0, i = 0; i <= size && subrs->count < 64; i++) {
        if (i < size && data[i] != 11) continue;
        DPObj v;
        DPSTRING* piece = dpStringCreate(doc->arena, data + start, i - start + (i < size));
        if (!piece || dpArrayAppend(subrs, dpObjSetString(piece, &v))) return;
        start = i + 1;
    }
    DPObj v;
    dpDictPutValue(priv, "Subrs", dpObjSetArray(subrs, &v));
    dpDictPutValue(top, "GSubrs", dpObjSetArray(subrs, &v));
    dpDictPutInt(priv, "Bias", 107);
    dpDictPutInt(top, "Bias", 107);
    dpDictPutInt(priv, "lenIV", -1);
    dpDictPutInt(priv, "defaultWidthX", 500);
    RawFontStruct raw{};
    raw.kind = kind;
    raw.dict = top;
    raw.privateDict = priv;
    DPFontPath* fp = dpFontPathCreate(nullptr, nullptr);
    if (!fp) return;
    DPCharStringExec exec;
    dpCharStringExecInit(&exec, doc, nullptr, &raw, priv, fp);
    dpCharStringRun(&exec, data, size);
    dpFontPathFree(fp);
}

// The bytes as the UniFont file: written to a file of the process's own,
// loaded and closed.
void loadUniFont(DPDOC* doc, const uint8_t* data, size_t size) {
    static char path[64];
    if (!path[0]) {
        snprintf(path, sizeof path, "/tmp/fuzz_fontprog_unifont.%d", int(getpid()));
        dpSetUnifontPath(path);
    }
    FILE* f = fopen(path, "wb");
    if (!f) return;
    fwrite(data, 1, size, f);
    fclose(f);
    dpFontLoadUniFont(doc, nullptr);
    dpDocCloseUniFont(doc);
}

}  // namespace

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
        if (DPFontPath* fp = dpFontPathCreate(nullptr, nullptr)) {
            for (int32_t g = 0; g < tt->glyphCount && g < 4096; g++) {
                dpFontPathReset(fp);
                dpTrueTypeGlyphOutline(nullptr, nullptr, raw, fp, g);
            }
            dpFontPathFree(fp);
        }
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
        if (cff->cidKeyed) raw->kind = DP_RAW_CID_CFF;
        drawAll(doc, raw);
        dpRawFontFree(raw);
    }
    // The same bytes as a Type 1 program run by the interpreter.
    if (RawFontStruct* raw = dpRawFontLoadType1Data(doc, data, size, "fuzz")) {
        dpRawFontGetUniqueID(raw);
        drawAll(doc, raw);
        dpRawFontFree(raw);
    }
    runBytes(doc, data, size, DP_RAW_CFF);
    runBytes(doc, data, size, DP_RAW_TYPE1);
    loadUniFont(doc, data, size);
    dpDocFree(doc);
    return 0;
}
