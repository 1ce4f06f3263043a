// PDF streams. The stream module is not built yet: these services are
// placeholders that report themselves as not available.
#include "dpd/dpstream.h"

#include "global/kvnerror.h"

int dpStreamReset(DPStream*) { return KVN_PENDING("dpStreamReset"); }

int64_t dpStreamReadBytes(DPStream*, void*, uint32_t) {
    KVN_PENDING("dpStreamReadBytes");
    return -1;
}
