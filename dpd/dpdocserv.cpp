// The document services are not built yet: these services report themselves
// as not available and answer what a document without the state answers.
#include "dpd/dpdocserv.h"

#include "global/kvnerror.h"

int dpDocLoadOpenAction(DPDOC*) { return KVN_PENDING("dpDocLoadOpenAction"); }

DPDict* dpDocGetPrivateDict(DPDOC*) {
    KVN_PENDING("dpDocGetPrivateDict");
    return nullptr;
}

int dpDocAddChangeInfo(DPDOC*) {
    KVN_PENDING("dpDocAddChangeInfo");
    return 0;
}

int dpDocSaveGridSettings(DPDOC*) {
    KVN_PENDING("dpDocSaveGridSettings");
    return 0;
}

char* dpDocLoadDocUid(DPDOC*) {
    KVN_PENDING("dpDocLoadDocUid");
    return nullptr;
}

int32_t dpDocLoadTargetLang(DPDOC*) {
    KVN_PENDING("dpDocLoadTargetLang");
    return 0;
}

int dpDocRemovePerms(DPDOC*) {
    KVN_PENDING("dpDocRemovePerms");
    return 0;
}

void dpDocFreeSwatches(DPDOC*) { KVN_PENDING("dpDocFreeSwatches"); }
