// Deep copy. It is not built yet: its services report themselves as not
// available.
#include "dpd/edit/dpcopy.h"

#include "global/kvnerror.h"

int dpObjDeepCopy(DPDOC*, DPDOC*, const DPObj*, DPObj* out, int) {
    int rc = KVN_PENDING("dpObjDeepCopy");
    if (out) out->type = DP_NULL, out->u.raw = 0;
    return rc;
}

void dpXRefFreeImports(XRefImports*) { KVN_PENDING("dpXRefFreeImports"); }
