// Embedded programs by descriptor: the bytes of the FontFile2 or FontFile3
// stream go to the reader their first bytes ask for.
#include "dpd/font/program/dpfontprogram.h"

#include <cstring>
#include <vector>

#include "dpd/filter/dpstream.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpname.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

// Chooses a reader for a font program by its leading bytes and passes the bytes on. A descriptor's
// stream is resolved, its bytes are collected and they go through the same switch as a program
// already in memory, so the key the stream was found under has no say in which reader runs. Fewer
// than 4 bytes, or a start that matches no signature, gives kind 0, which the read step records as
// a parse error.
int dpFontProgramKind(const uint8_t* data, size_t length) {
    if (!data || length < 4) return 0;
    if (memcmp(data, "\0\1\0\0", 4) == 0 || memcmp(data, "true", 4) == 0) return DP_RAW_TRUETYPE;
    if (memcmp(data, "OTTO", 4) == 0) return DP_RAW_CFF;
    // A CFF header: major version 1, header size at least 4, offset size 1-4.
    if (data[0] == 1 && data[2] >= 4 && data[3] >= 1 && data[3] <= 4) return DP_RAW_CFF;
    return 0;
}

RawFontStruct* dpFontProgramRead(DPDOC* doc, const uint8_t* data, size_t length, const char* name) {
    switch (dpFontProgramKind(data, length)) {
    case DP_RAW_TRUETYPE: return dpTrueTypeRawFontFromData(data, length, nullptr);
    case DP_RAW_CFF: return dpType1CRawFontFromData(doc, data, length, name);
    default: KVN_FAIL(KVN_ERR_PARSE, "Cannot parse font file"); return nullptr;
    }
}

RawFontStruct* dpFontProgramFromDescriptor(DPDOC* doc, DPDict* descriptor, uint32_t* streamObj) {
    if (streamObj) *streamObj = 0;
    if (!doc || !descriptor) return nullptr;
    const char* key = "FontFile2";
    // The value is fetched unresolved because the object number can only be taken from the
    // reference itself. FontFile3 is consulted only when FontFile2 is absent.
    DPObj* ref = dpDictRawValue(descriptor, key);
    if (!ref) ref = dpDictRawValue(descriptor, key = "FontFile3");
    if (!ref) return nullptr;
    if (streamObj && ref->type == DP_REF) *streamObj = dpObjIdNumber(ref->u.id);
    DPObj* v = dpDocResolve(doc, ref);
    if (!v || v->type != DP_STREAM) return nullptr;
    std::vector<uint8_t> data;
    dpFontStreamBytes(v->u.stream, &data);
    DPObj* name = dpDocDictValue(doc, descriptor, "FontName");
    // A missing or non-name FontName passes none as the wanted name and does not stop the read.
    const char* text = name && name->type == DP_NAME && name->u.name ? name->u.name->text : nullptr;
    return dpFontProgramRead(doc, data.data(), data.size(), text);
}

int32_t dpRawFontGlyphCount(const RawFontStruct* raw) {
    if (!raw) return 0;
    if (raw->trueType) return raw->trueType->glyphCount;
    if (raw->cff) return raw->cff->glyphCount;
    return 0;
}
