#include "dpd/text/dptextmarks.h"

#include "global/core/kvnerror.h"

int dpTextWriteAttribs(DPPage*, DPVisObj*, FILE*) { return KVN_PENDING("dpTextWriteAttribs"); }

int dpTLWriteParaStyle(FILE*, DPPage*, DPVisObj*) { return KVN_PENDING("dpTLWriteParaStyle"); }

const char* dpTDToStr(const void*, int, char*, size_t) {
    KVN_PENDING("dpTDToStr");
    return nullptr;
}
