// Interned PDF names.
#include "dpd/dpname.h"

#include <cstddef>
#include <cstring>

#include "dpd/dpglobal.h"
#include "global/kvnerror.h"
#include "global/kvnmem.h"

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
    return 0;
}

DPName* dpNameCreate(const char* text) {
    RBTree* table = nameTable();
    if (!table || !text) return nullptr;
    if (strnlen(text, DP_NAME_MAX + 1) > DP_NAME_MAX) {
        KVN_ERROR(KVN_ERR_LIMIT, "Name too long");
        return nullptr;
    }
    DPName key;
    makeKey(&key, text);
    if (RBNode* found = rbTreeFind(&key.node, table)) return const_cast<DPName*>(nameOf(found));
    auto* name = static_cast<DPName*>(kvnChainAllocr(dpGetGlobal()->nameArena, sizeof(DPName)));
    if (!name) return nullptr;
    memset(&name->node, 0, sizeof name->node);
    memcpy(name->text, key.text, sizeof name->text);
    rbTreeInsert(&name->node, table);
    return name;
}

DPName* dpNameFind(const char* text) {
    RBTree* table = nameTable();
    if (!table || !text) return nullptr;
    DPName key;
    makeKey(&key, text);
    RBNode* found = rbTreeFind(&key.node, table);
    return found ? const_cast<DPName*>(nameOf(found)) : nullptr;
}

const char* dpNameGetStr(const DPName* name) { return name ? name->text : "<NULL>"; }

int dpNameCompare(const DPName* a, const DPName* b) {
    return strcmp(dpNameGetStr(a), dpNameGetStr(b));
}
