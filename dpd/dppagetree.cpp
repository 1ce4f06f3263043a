// Page map look-ups. The page-tree edits are not built yet: their services
// report themselves as not available.
#include "dpd/dppagetree.h"

#include "dpd/dpdoc.h"
#include "dpd/dpobjtable.h"
#include "global/kvnerror.h"

DPDict* dpDocGetPageDict(DPDOC* doc, int32_t index) {
    if (!doc || !doc->pageObjIds || index < 0 || index >= doc->pageCount) return nullptr;
    DPObjId id = doc->pageObjIds[index];
    DPObj* v = id ? dpDocGetObj(doc, id) : nullptr;
    if (id && !v) return nullptr;
    if (!v || v->type != DP_DICT || !v->u.dict) {
        KVN_ERROR(KVN_ERR_UNEXPECTED_FORMAT, "dpDocGetPage: page dictionary");
        return nullptr;
    }
    return v->u.dict;
}

int dpDocRebuildPageTreeRoot(DPDOC*) { return KVN_PENDING("dpDocRebuildPageTreeRoot"); }

int32_t dpDocFindPageByObjNum(DPDOC*, uint32_t) {
    KVN_PENDING("dpDocFindPageByObjNum");
    return -1;
}

int dpDocFlattenPageTree(DPDOC*, int) { return KVN_PENDING("dpDocFlattenPageTree"); }
