// Deep copy and dictionary merge. Not built yet: these services are
// placeholders that report themselves as not available.
#include "dpd/dpcopy.h"

#include "global/kvnerror.h"

int dpObjDeepCopy(DPDOC*, DPDOC*, const DPObj*, DPObj* out, int) {
    int rc = KVN_PENDING("dpObjDeepCopy");
    if (out) out->type = DP_NULL, out->u.raw = 0;
    return rc;
}

int dpDictCopyContents(DPDict*, DPDict*) { return KVN_PENDING("dpDictCopyContents"); }
