// Character maps. The CMap module is not built yet: its services are
// placeholders that report themselves as not available.
#include "dpd/font/dpcmap.h"

#include "global/kvnerror.h"

int dpCMapCodeLength(const DPCMap*, int) {
    KVN_PENDING("dpCMapCodeLength");
    return 2;  // what a byte outside every code-space range gets
}
