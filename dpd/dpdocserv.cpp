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
