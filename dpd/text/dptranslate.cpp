// The translation exporter is not built yet: these services report
// themselves as not available.
#include "dpd/text/dptranslate.h"

#include "global/core/kvnerror.h"

DPTranslate* dpTranslateBegin(DPDOC*, const char*, int) {
    KVN_PENDING("dpTranslateBegin");
    return nullptr;
}

DPTranslate* dpTranslateOpen(DPDOC*, const char*, int) {
    KVN_PENDING("dpTranslateOpen");
    return nullptr;
}

void dpTLSelectChain(DPTranslate*, DPVisObj*) { KVN_PENDING("dpTLSelectChain"); }

int dpTranslateExportPara(DPTranslate*) { return KVN_PENDING("dpTranslateExportPara"); }

const ichar* dpTranslateGetBuffer(DPTranslate*) {
    KVN_PENDING("dpTranslateGetBuffer");
    return nullptr;
}

void dpTranslateEnd(DPTranslate*) { KVN_PENDING("dpTranslateEnd"); }
