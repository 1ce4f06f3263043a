// Annotations and destinations are not built yet: these services report themselves as not
// available.
#include "dpd/annot/dpannot.h"

#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"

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

int changeActionDictPageRefs(DPDOC* doc, DPDict* pageDict, int32_t, int) {
    // A page without link annotations has nothing to record.
    DPObj* annots = pageDict ? dpDocResolve(doc, dpDictRawValue(pageDict, "Annots")) : nullptr;
    for (int32_t i = 0; annots && annots->type == DP_ARRAY && i < annots->u.array->count; i++) {
        DPDict* annot = dpObjAsDict(dpDocResolve(doc, &annots->u.array->vector[i]));
        if (annot && dpObjIsName(dpDictValue(annot, "Subtype"), "Link"))
            return KVN_PENDING("changeActionDictPageRefs");
    }
    kvnErrorTolerate("a page without annotations or an unreadable one records nothing");
    return 0;
}
