// The document services are not built yet: this service reports itself as
// not available.
#include "dpd/dpdocserv.h"

#include "global/kvnerror.h"

int dpDocLoadOpenAction(DPDOC*) { return KVN_PENDING("dpDocLoadOpenAction"); }
