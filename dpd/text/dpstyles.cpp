// Named styles are not built yet: these services report themselves as not
// available and answer what a document without styles answers.
#include "dpd/text/dpstyles.h"

#include "global/core/kvnerror.h"

int dpDocStylesAreCurrent(DPDOC*) {
    KVN_PENDING("dpDocStylesAreCurrent");
    return 0;
}

int dpDocHasNamedStyles(DPDOC*) {
    KVN_PENDING("dpDocHasNamedStyles");
    return 0;
}

DPDict* dpDocLoadNamedStyles(DPDOC*) {
    KVN_PENDING("dpDocLoadNamedStyles");
    return nullptr;
}

int dpDocSaveNamedStyles(DPDOC*) {
    KVN_PENDING("dpDocSaveNamedStyles");
    return 0;
}

int dpDocStampStyles(DPDOC*) {
    KVN_PENDING("dpDocStampStyles");
    return 0;
}

int dpStyleRegisterMarkDict(DPPage*, DPDict*) { return KVN_PENDING("dpStyleRegisterMarkDict"); }
