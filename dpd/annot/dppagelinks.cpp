#include "dpd/annot/dppagelinks.h"

#include <cstring>

#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/text/utils_path.h"

bool dpDestIsPageLink(DPDict* dict) {
    DPObj* d = dpDictValue(dict, "D");
    if (!d || d->type != DP_ARRAY || !d->u.array || d->u.array->count < 1) return false;
    const DPObj& first = d->u.array->vector[0];
    return first.type == DP_NAME && first.u.name &&
           strncmp(dpNameGetStr(first.u.name), "KVN", 3) == 0;
}

const char* dpDictGetPageLinkID(DPDict* pageDict) {
    if (!pageDict) return nullptr;
    DPObj* id = dpDictRawValue(pageDict, "PageLinkID");
    if (id && id->type == DP_NAME && id->u.name) return dpNameGetStr(id->u.name);
    char name[26] = "KVNPN";
    randomName(name + 5, sizeof name - 5);
    DPObj v;
    if (dpObjSetName(name, &v)->type != DP_NAME || dpDictPutValue(pageDict, "PageLinkID", &v))
        return nullptr;
    return dpNameGetStr(v.u.name);
}

int dpPageRemoveStaleWidgets(DPDOC* doc, DPPage* page, DPWidgetList* list) {
    if (!page || !page->pageDict) return 0;
    DPObj* annots = dpDocResolve(doc, dpDictRawValue(page->pageDict, "Annots"));
    if (annots && annots->type == DP_ARRAY && annots->u.array) {
        DPArray* a = annots->u.array;
        for (int32_t i = 0; i < a->count;) {
            DPObj* entry = &a->vector[i];
            DPDict* annot = dpObjAsDict(dpDocResolve(doc, entry));
            if (!annot || !dpDictRawValue(annot, "AcroFormWidget")) {
                i++;
                continue;
            }
            if (list && list->ids && kvnBufferAddInt(list->ids, int32_t(dpDictGetId(annot))))
                return kvnErrorOr(KVN_ERR_NO_MEMORY);
            dpDictRemoveKey(annot, "AcroFormWidget");
            if (dpArrayDelete(a, i)) return kvnErrorOr(KVN_ERR_INTERNAL);
        }
    }
    DPObj* form = dpDictRawValue(page->pageDict, "AcroForm");
    if (form) {
        DPDict* acro = dpObjAsDict(dpDocResolve(doc, form));
        if (list && !list->acroForm) list->acroForm = acro;
        if (form->type == DP_REF) dpDocSetObjFlag(doc, form->u.id, 1);
        dpDictRemoveKey(page->pageDict, "AcroForm");
    }
    kvnErrorClear();  // a page without widgets is no failure
    return 0;
}
