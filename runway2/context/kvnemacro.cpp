// The entity macro.
#include "runway2/context/kvnemacro.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnoutputmap.h"
#include "global/xml/srep.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnproforma.h"

namespace {

bool isSuffix(ichar c) { return c == '*' || c == '+' || c == '?'; }

// Scans markup for the entity calls it holds, so that they reach the scheme.
void scanMarkup(KVNSrep* macros, const ichar* markup) {
    if (!markup || !*markup) return;
    KVNOutputMap* map = kvnOutputMapCreate();
    if (!map) return;  // the allocator has recorded error 4
    int capacity = 0;
    srepExpandNested(macros, nullptr, &capacity, markup, map);
    kvnOutputMapFree(map);
}

}  // namespace

int registerEntityMacro(Runway* runway) {
    auto* data = static_cast<EntityMacroData*>(kvnMalloc(sizeof(EntityMacroData), "Entity macro"));
    if (!data) return 0;
    data->entity = 0;
    data->repeat = KVN_REPEAT_ONCE;
    data->macros = runway->macros;
    data->runway = runway;
    data->scanDepth = 0;
    KVNMacroSet* set = CreatTarget(entityMacroMatch, entityMacroExpand, nullptr, data);
    if (!set) {
        free(data);
        return 0;
    }
    set->mapOutput = 0;  // items are written through the style's own map
    int rc = srepRegister(runway->macros, set);
    if (rc != 0) {
        free(data);
        free(set);
    }
    return rc;
}

int entityMacroMatch(const ichar* name, void* data) {
    auto* d = static_cast<EntityMacroData*>(data);
    int n = istrlen(name);
    if (n == 0) return 0;
    int32_t repeat = KVN_REPEAT_ONCE;
    if (isSuffix(name[n - 1])) repeat = schemeRepeatMode(name[--n]);

    // Entity names are UTF-8: compare the call's characters in that form.
    char key[KVN_SREP_NAME_MAX * 3 + 1] = "";
    ichar head[KVN_SREP_NAME_MAX + 1] = {};
    istrncpy(head, name, n < KVN_SREP_NAME_MAX ? n : KVN_SREP_NAME_MAX);
    istrtoUTF8(key, sizeof key, head);
    size_t keyLength = strlen(key);

    Runway* runway = d->runway;
    int32_t found = -1;
    for (int32_t id = 0; id < kvnRunwayGetEntityCount(runway) && found < 0; id++) {
        const char* entityName = kvnEntityGetName(runway, id);
        if (entityName && strncmp(entityName, key, keyLength) == 0) found = id;
    }
    if (found < 0) return 0;
    d->entity = found;
    d->repeat = repeat;
    if (kvnRunwayGetExpandMode(runway) == 0) return 1;

    // Scanning a pro forma's Format: the call becomes a node of its scheme.
    if (SchemeNode* node = schemeNodeCreate(found, repeat)) {
        if (kvnProFormaAddEntity(runway, kvnRunwayGetProForma(runway), node) != 0) free(node);
    }
    if (d->scanDepth >= KVN_ENTITY_SCAN_DEPTH ||
        std::find(d->scanning, d->scanning + d->scanDepth, found) != d->scanning + d->scanDepth)
        return 1;
    const ichar* start = nullptr;
    const ichar* end = nullptr;
    kvnEntityGetMarkup(runway, found, &start, &end);
    d->scanning[d->scanDepth++] = found;
    scanMarkup(d->macros, start);
    scanMarkup(d->macros, end);
    d->scanDepth--;
    return 1;
}

int entityMacroExpand(ichar**, ichar*, void*) { return KVN_PENDING("entityMacroExpand"); }
