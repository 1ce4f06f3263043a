#include "dpd/annot/dpinteractiveform.h"

#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"

namespace {

// The page's annotation array when it lists any.
DPArray* annotsOf(DPPage* page) {
    DPObj* annots = page && page->pageDict ? dpDictValue(page->pageDict, "Annots") : nullptr;
    DPArray* list = annots ? dpObjGetArray(annots) : nullptr;
    return list && dpArrayLen(list) > 0 ? list : nullptr;
}

// Form fields show through their widget annotations.
bool hasWidgets(DPPage* page) {
    DPArray* list = annotsOf(page);
    for (int32_t i = 0; list && i < dpArrayLen(list); i++) {
        DPDict* annot = dpObjAsDict(dpDocResolve(page->doc, dpArrayGetObj(list, i)));
        if (annot && dpObjIsName(dpDictValue(annot, "Subtype"), "Widget")) return true;
    }
    return false;
}

}  // namespace

DPFormField* dpPageGetFormFields(DPPage* page) {
    if (hasWidgets(page)) KVN_PENDING("dpPageGetFormFields");
    return nullptr;
}

DPFormField* dpFormFieldGetNext(DPFormField*) {
    KVN_PENDING("dpFormFieldGetNext");
    return nullptr;
}

const DPRect* dpFormFieldGetRect(DPFormField*) {
    KVN_PENDING("dpFormFieldGetRect");
    return nullptr;
}

DPVisObj* dpFormFieldGetVisList(DPFormField*, DPRect* box, KVNChain** chain) {
    if (chain) *chain = nullptr;
    if (box) *box = DPRect{};
    KVN_PENDING("dpFormFieldGetVisList");
    return nullptr;
}

int dpFormFieldIsHidden(DPFormField*) {
    KVN_PENDING("dpFormFieldIsHidden");
    return 1;
}

int dpFormFieldIsEditableText(DPFormField*) {
    KVN_PENDING("dpFormFieldIsEditableText");
    return 0;
}

void dpFormFieldListFree(DPPage*, DPFormField*) { KVN_PENDING("dpFormFieldListFree"); }

int dpAcroFormAddWidget(DPDOC*) {
    KVN_PENDING("dpAcroFormAddWidget");
    return 0;
}
