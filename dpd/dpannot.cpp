// Annotations and destinations are not built yet: these services report themselves as not
// available.
#include "dpd/dpannot.h"

#include "global/kvnerror.h"

void dpAnnotListFree(DPAnnot*) { KVN_PENDING("dpAnnotListFree"); }

void dpFormFieldListFree(DPFormField*) { KVN_PENDING("dpFormFieldListFree"); }

int viewDestResolve(DPDOC*, const DPObj*, DPDest*) { return KVN_PENDING("viewDestResolve"); }

int viewDestFromDict(DPDOC*, DPDict*, DPDest*) { return KVN_PENDING("viewDestFromDict"); }
