// Document services: the catalogue's OpenAction read into the document's
// destination record.
#include "dpd/doc/dpdocserv.h"
#include "dpd/syntax/dpentry.h"

#include <cstdlib>
#include <cstring>

#include "dpd/annot/dpviewdest.h"
#include "dpd/file/dpdoc.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

// Turns the catalogue's OpenAction into a ViewDest kept in doc->openAction. An array is resolved
// directly as a destination, while a dictionary must be a GoTo action. Other actions, and
// destinations that cannot be resolved, answer 0 and leave the earlier record alone.
int dpDocLoadOpenAction(DPDOC* doc) {
    if (!doc) return 0;
    DPObj* action = dpDictValue(doc->catalogue, "OpenAction");
    if (!action) return 0;
    DPDict* dict = action->type == DP_DICT ? action->u.dict : nullptr;
    if (action->type != DP_ARRAY && !dict) return 0;
    if (dict) {
        // Type may be absent, but one that is present must be Action.
        if (DPObj* type = dpDictValue(dict, "Type"); type && !dpObjIsName(type, "Action")) return 0;
        DPObj* s = dpDictValue(dict, "S");
        if (!s) {
            dpDictGet(dict, "S", DP_NAME);  // records what is missing
            return kvnErrorOr(KVN_ERR_MISSING_KEY);
        }
        if (!dpObjIsName(s, "GoTo")) return 0;
    }
    auto* dest = static_cast<ViewDest*>(kvnMalloc(sizeof(ViewDest), "dpDocLoadOpenAction"));
    if (!dest) return 0;
    memset(dest, 0, sizeof *dest);
    int rc = dict ? viewDestFromDict(doc, dict, dest) : viewDestResolve(doc, action, dest);
    if (rc) {
        free(dest);
        return 0;
    }
    if (!dict) dest->kind = 2;
    // The old record is replaced only when the new one is complete.
    free(doc->openAction);
    doc->openAction = dest;
    return 0;
}
