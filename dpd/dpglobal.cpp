// The engine's global record.
#include "dpd/dpglobal.h"

#include <cstdlib>
#include <cstring>

#include "dpd/dpname.h"
#include "global/kvnerror.h"

namespace {

DPGlobal* gGlobal = nullptr;

}  // namespace

int dpdInit() {
    if (gGlobal) return 0;
    auto* g = static_cast<DPGlobal*>(kvnMalloc(sizeof(DPGlobal), "dpdInit"));
    if (!g) return kvnErrorCode();
    memset(g, 0, sizeof *g);
    gGlobal = g;
    g->nameArena = kvnChainCreate(65536);
    if (!g->nameArena) return kvnErrorCode();
    g->uniqueIdsEnabled = 1;
    return dpNameTableCreate();
}

void dpdFree() {
    DPGlobal* g = gGlobal;
    if (!g) return;
    kvnChainDestroy(g->nameArena);
    free(g);
    gGlobal = nullptr;
}

DPGlobal* dpGetGlobal() { return gGlobal; }

int dpGetUniqueIdsEnabled() { return gGlobal ? gGlobal->uniqueIdsEnabled : 0; }

int dpGetKeepUIDs() { return gGlobal ? gGlobal->keepUIDs : 0; }

void dpSetKeepUIDs(int keep) {
    if (gGlobal) gGlobal->keepUIDs = keep;
}
