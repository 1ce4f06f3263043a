// Document services. Those not built yet report themselves as not available.
#include "dpd/dpdocserv.h"

#include "dpd/dpdoc.h"
#include "dpd/dpselect.h"
#include "dpd/dpxrefpriv.h"
#include "global/kvnerror.h"

int dpDocLoadOpenAction(DPDOC*) { return KVN_PENDING("dpDocLoadOpenAction"); }

DPDict* dpDocGetCatalog(DPDOC* doc) { return doc ? doc->catalogue : nullptr; }

DPDict* dpDocGetEncryptDict(DPDOC* doc) { return xrefEncryptDict(doc, nullptr); }

void dpDocSetModified(DPDOC* doc) {
    if (!doc || doc->suspendModified) return;
    doc->modified = 1;
    if (doc->selection) dpDocBumpSelectChangeCount(doc);
}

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
