// Deep copy and dictionary merge. The deep copy is not built yet: its
// services report themselves as not available.
#include "dpd/edit/dpcopy.h"

#include <cstring>

#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "global/kvnerror.h"

int dpObjDeepCopy(DPDOC*, DPDOC*, const DPObj*, DPObj* out, int) {
    int rc = KVN_PENDING("dpObjDeepCopy");
    if (out) out->type = DP_NULL, out->u.raw = 0;
    return rc;
}

int dpDictCopyContents(DPDict* dst, DPDict* src) {
    if (!dst || !src) return 0;
    return dpDictEnumContents(
        src,
        [](const char* key, DPObj* value, void* target) {
            if (strcmp(key, "KVUID") == 0) return 0;
            DPName* name = dpNameFind(key);
            return name ? dpDictPut(static_cast<DPDict*>(target), name, value) : 0;
        },
        dst);
}

void dpXRefFreeImports(XRefImports*) { KVN_PENDING("dpXRefFreeImports"); }
