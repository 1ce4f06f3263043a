// Interned PDF names.
#include "dpd/syntax/dpname.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dpd/doc/dpglobal.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

const DPName* nameOf(const RBNode* n) {
    return reinterpret_cast<const DPName*>(reinterpret_cast<const char*>(n) -
                                           offsetof(DPName, node));
}

int32_t compareNodes(const RBNode* a, const RBNode* b) {
    return strcmp(nameOf(a)->text, nameOf(b)->text);
}

RBTree* nameTable() {
    DPGlobal* g = dpGetGlobal();
    return g ? g->nameTable : nullptr;
}

// Names met recently, by a hash of their text, in front of the tree: most
// names of a file are the same few dozen keys.
struct NameCache {
    const RBTree* table;
    DPName* slots[4096];
};
NameCache gCache;

size_t cacheSlot(const char* text, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++) h = (h ^ uint8_t(text[i])) * 16777619u;
    return (h ^ (h >> 12)) & 4095;
}

DPName* cached(const RBTree* table, const char* text, size_t n, size_t slot) {
    DPName* hit = gCache.table == table ? gCache.slots[slot] : nullptr;
    return hit && memcmp(hit->text, text, n) == 0 && hit->text[n] == 0 ? hit : nullptr;
}

void remember(const RBTree* table, DPName* name, size_t slot) {
    if (gCache.table != table) {
        memset(&gCache, 0, sizeof gCache);
        gCache.table = table;
    }
    gCache.slots[slot] = name;
}

// Short texts asked for that are no name yet (private keys most files lack,
// looked up on every page), by the same hash: each would otherwise search
// the whole tree. Making the name clears its slot. Such texts are few, so
// the cache is small.
struct MissCache {
    const RBTree* table;
    char texts[512][24];  // an empty text: nothing remembered
};
MissCache gMisses;

char* missSlot(size_t slot) { return gMisses.texts[slot % 512]; }

bool knownMissing(const RBTree* table, const char* text, size_t n, size_t slot) {
    if (!n || n >= sizeof gMisses.texts[0] || gMisses.table != table) return false;
    const char* miss = missSlot(slot);
    return memcmp(miss, text, n) == 0 && miss[n] == 0;
}

void rememberMissing(const RBTree* table, const char* text, size_t n, size_t slot) {
    if (!n || n >= sizeof gMisses.texts[0]) return;
    if (gMisses.table != table) {
        memset(&gMisses, 0, sizeof gMisses);
        gMisses.table = table;
    }
    memcpy(missSlot(slot), text, n);
    missSlot(slot)[n] = 0;
}

// The search key: the first 255 bytes of the text.
void makeKey(DPName* key, const char* text) {
    size_t n = strnlen(text, DP_NAME_MAX);
    memcpy(key->text, text, n);
    key->text[n] = 0;
}

}  // namespace

int dpNameTableCreate() {
    DPGlobal* g = dpGetGlobal();
    if (!g) return KVN_ERR_NOT_READY;
    auto* t = static_cast<RBTree*>(kvnChainAllocr(g->nameArena, sizeof(RBTree)));
    if (!t) return kvnErrorCode();
    rbTreeInit(t, compareNodes, 0);
    g->nameTable = t;
    memset(&gCache, 0, sizeof gCache);
    memset(&gMisses, 0, sizeof gMisses);
    return 0;
}

DPName* dpNameCreate(const char* text) {
    RBTree* table = nameTable();
    if (!table || !text) return nullptr;
    size_t n = strnlen(text, DP_NAME_MAX + 1);
    if (n > DP_NAME_MAX) {
        KVN_ERROR(KVN_ERR_LIMIT, "Name too long");
        return nullptr;
    }
    size_t slot = cacheSlot(text, n);
    if (DPName* hit = cached(table, text, n, slot)) return hit;
    DPName key;
    makeKey(&key, text);
    if (RBNode* found = rbTreeFind(&key.node, table)) {
        DPName* name = const_cast<DPName*>(nameOf(found));
        remember(table, name, slot);
        return name;
    }
    auto* name = static_cast<DPName*>(kvnChainAllocr(dpGetGlobal()->nameArena, sizeof(DPName)));
    if (!name) return nullptr;
    memset(&name->node, 0, sizeof name->node);
    memcpy(name->text, key.text, sizeof name->text);
    name->order = 0;
    for (size_t i = 0; i < 8; i++)
        name->order = (name->order << 8) | (i < n ? uint8_t(text[i]) : 0);
    rbTreeInsert(&name->node, table);
    remember(table, name, slot);
    if (gMisses.table == table) missSlot(slot)[0] = 0;
    return name;
}

DPName* dpNameFind(const char* text) {
    RBTree* table = nameTable();
    if (!table || !text) return nullptr;
    size_t n = strnlen(text, DP_NAME_MAX + 1);
    size_t slot = 0;
    if (n <= DP_NAME_MAX) {
        slot = cacheSlot(text, n);
        if (DPName* hit = cached(table, text, n, slot)) return hit;
        if (knownMissing(table, text, n, slot)) return nullptr;
    }
    DPName key;
    makeKey(&key, text);
    RBNode* found = rbTreeFind(&key.node, table);
    if (!found && n <= DP_NAME_MAX) rememberMissing(table, text, n, slot);
    return found ? const_cast<DPName*>(nameOf(found)) : nullptr;
}

const char* dpNameGetStr(const DPName* name) { return name ? name->text : "<NULL>"; }

int dpNameCompare(const DPName* a, const DPName* b) {
    return strcmp(dpNameGetStr(a), dpNameGetStr(b));
}
