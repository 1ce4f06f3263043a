// PDF/A output is not built yet: its services report themselves as not
// available, so that no file claims a conformance it does not have.
#include "dpd/write/dppdfa.h"

#include "global/core/kvnerror.h"

int dpDocAddPDFAMetaData(DPDOC*) { return KVN_PENDING("dpDocAddPDFAMetaData"); }
