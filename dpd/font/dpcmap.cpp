// Character maps. The CMap operators and look-ups are not built yet: they
// are placeholders that report themselves as not available; the record's
// reference counting is here so that fonts sharing a CMap free it once.
#include "dpd/font/dpcmap.h"

#include <cstdlib>

#include "global/kvnerror.h"

int dpCMapCodeLength(const DPCMap*, int) {
    KVN_PENDING("dpCMapCodeLength");
    return 2;  // what a byte outside every code-space range gets
}

void dpCMapRetain(DPCMap* cmap) {
    if (cmap) cmap->refCount++;
}

void dpCMapFree(DPCMap* cmap) {
    if (!cmap || --cmap->refCount > 0) return;
    dpCMapFree(cmap->parent);
    kvnChainDestroy(cmap->scratch);
    kvnBufferFree(cmap->mappings);
    free(cmap);
}

DPCMap* dpParseContextGetClosedCMap(DPParseContext*) {
    KVN_PENDING("dpParseContextGetClosedCMap");
    return nullptr;
}

int dpCMapIsManyToOne(DPCMap*, DPFont*) {
    KVN_PENDING("dpCMapIsManyToOne");
    return 0;
}
