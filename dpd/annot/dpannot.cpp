// Annotations and destinations are not built yet: these services report themselves as not
// available.
#include "dpd/annot/dpannot.h"

#include "global/kvnerror.h"

void dpAnnotListFree(DPAnnot*) { KVN_PENDING("dpAnnotListFree"); }

void dpFormFieldListFree(DPFormField*) { KVN_PENDING("dpFormFieldListFree"); }

int dpAnnotHasSupportedAction(DPDict*) {
    KVN_PENDING("dpAnnotHasSupportedAction");
    return 0;
}

DPObj* dpAnnotGetActionType(DPDict*) {
    KVN_PENDING("dpAnnotGetActionType");
    return nullptr;
}

int viewDestResolve(DPDOC*, const DPObj*, DPDest*) { return KVN_PENDING("viewDestResolve"); }

int viewDestFromDict(DPDOC*, DPDict*, DPDest*) { return KVN_PENDING("viewDestFromDict"); }

int dpAcroFormAddWidget(DPDOC*) {
    KVN_PENDING("dpAcroFormAddWidget");
    return 0;
}

int dpPageWriteAnnotAppearances(DPPage*) {
    KVN_PENDING("dpPageWriteAnnotAppearances");
    return 0;
}

int parseTextAnnot(DPPage*) { return KVN_PENDING("parseTextAnnot"); }

int dpAnnotGetRect(DPDict*, DPRect*) { return KVN_PENDING("dpAnnotGetRect"); }

int dpDictIsVanduStamp(DPDict*) {
    KVN_PENDING("dpDictIsVanduStamp");
    return 0;
}
