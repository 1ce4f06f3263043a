// Reachability before a save: every object starts unreachable and the walk
// from the catalogue, the pages of the page map, Info and Encrypt marks what
// they reach; the catalogue entries named by the private CleanUp dictionary
// are hidden for the length of one save. The walk keeps its own list of
// values still to visit, so that long chains (outline items, article beads)
// do not deepen the call stack.
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpoptimise.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "dpd/doc/dpdocserv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagetree.h"
#include "dpd/page/dprespage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/write/dpserialise.h"
#include "dpd/write/dpserialisepriv.h"
#include "global/core/kvnerror.h"

namespace {

// Direct values nested deeper than this are not looked into.
constexpr int32_t kMaxDirectDepth = 256;

struct Pending {
    DPObj value;
    int32_t depth;  // of direct nesting below the last indirect object
};

struct MarkWalk {
    DPDOC* doc;
    std::vector<Pending> pending;
    std::unordered_set<uint32_t> pages;  // object numbers of the page map
    bool pagesKnown = false;
};

MarkWalk* gWalk = nullptr;

DPObjId ownId(const DPObj* v) {
    switch (v->type) {
    case DP_REF: return v->u.id;
    case DP_DICT: return v->u.dict ? v->u.dict->id : 0;
    case DP_ARRAY:
    case DP_PROC: return v->u.array ? v->u.array->id : 0;
    case DP_STREAM: return v->u.stream && v->u.stream->dict ? v->u.stream->dict->id : 0;
    default: return 0;
    }
}

void knowPages(MarkWalk* w) {
    if (w->pagesKnown) return;
    w->pagesKnown = true;
    for (int32_t i = 0; w->doc->pageObjIds && i < w->doc->pageCount; i++)
        w->pages.insert(dpObjIdNumber(w->doc->pageObjIds[i]));
}

void markReachable(DPDOC* doc, DPObjId id) { dpDocSetObjFlag(doc, id, 0); }

void markUnreachable(DPDOC* doc, DPObjId id) {
    dpDocSetObjFlag(doc, id, 1);
    dpXRefMarkEntry(doc, id, DP_XREF_UNREACHABLE);
}

// Steps 1 to 3 of the walk for one value: marks its object and queues what
// remains to be looked into.
int visit(MarkWalk* w, const DPObj* value, int32_t depth) {
    if (dpOptimiseSkipValue(value)) return 0;
    DPDOC* doc = w->doc;
    const DPObj* v = value;
    if (DPObjId id = ownId(v)) {
        // Each object is walked once, so cycles end; hidden objects stay hidden.
        if (dpDocGetObjFlags(doc, id) == 0 || dpXRefGetState(doc, id) == DP_XREF_HIDDEN) return 0;
        markReachable(doc, id);
        depth = 0;
    }
    if (v->type == DP_REF) {
        v = dpDocGetObj(doc, v->u.id);
        if (!v || dpOptimiseSkipValue(v)) return 0;
    }
    if (depth > kMaxDirectDepth) return 0;
    w->pending.push_back({*v, depth});
    return 0;
}

int entryCallback(const char*, DPObj* value, void* user) {
    auto* item = static_cast<std::pair<MarkWalk*, int32_t>*>(user);
    return visit(item->first, value, item->second + 1);
}

// Steps 4 to 7: the contents of the queued values.
int drain(MarkWalk* w) {
    DPDOC* doc = w->doc;
    while (!w->pending.empty()) {
        Pending p = w->pending.back();
        w->pending.pop_back();
        DPDict* dict = nullptr;
        if (p.value.type == DP_STREAM)
            dict = p.value.u.stream ? p.value.u.stream->dict : nullptr;
        else if (p.value.type == DP_DICT)
            dict = p.value.u.dict;
        if (dict) {
            if (dict->doc != doc) continue;
            DPObj* type = dpDictRawValue(dict, "Type");
            if (type && type->type == DP_NAME && strcmp(type->u.name->text, "Page") == 0 && dict->id) {
                knowPages(w);
                if (!w->pages.count(dpObjIdNumber(dict->id)) && !dpDocIsResPageDict(doc, dict)) {
                    // A page taken out of the page tree goes with what only it reaches.
                    markUnreachable(doc, dict->id);
                    continue;
                }
            }
            std::pair<MarkWalk*, int32_t> item{w, p.depth};
            if (int rc = dpDictEnumContents(dict, entryCallback, &item)) return rc;
            continue;
        }
        DPArray* a = p.value.u.array;
        for (int32_t i = 0; a && i < a->count; i++)
            if (int rc = visit(w, &a->vector[i], p.depth + 1)) return rc;
    }
    return 0;
}

// Marks the value's object and everything it reaches, inside the walk that
// is running or in a walk of its own.
int walkValue(DPDOC* doc, const DPObj* value) {
    if (gWalk && gWalk->doc == doc) return visit(gWalk, value, 0);
    MarkWalk walk{doc, {}, {}};
    MarkWalk* outer = gWalk;
    gWalk = &walk;
    int rc = visit(&walk, value, 0);
    if (!rc) rc = drain(&walk);
    gWalk = outer;
    return rc;
}

int walkDictEntries(DPDOC* doc, DPDict* dict) {
    DPObj v{};
    v.type = DP_DICT;
    v.u.dict = dict;
    MarkWalk walk{doc, {}, {}};
    MarkWalk* outer = gWalk;
    gWalk = &walk;
    walk.pending.push_back({v, 0});
    int rc = drain(&walk);
    gWalk = outer;
    return rc;
}

// Keys of a dictionary whose values are (or are not) integers.
std::vector<std::string> keysWhere(DPDict* dict, bool integers) {
    std::vector<std::string> keys;
    for (int32_t i = 0; i < dpDictCount(dict); i++) {
        DPDictEntry* e = dpDictEntryAt(dict, i);
        if ((e->value.type == DP_INT) == integers) keys.emplace_back(e->key);
    }
    return keys;
}

}  // namespace

int dpOptimiseSkipValue(const DPObj* value) {
    if (!value) return 1;
    switch (value->type) {
    case DP_DICT: return value->u.dict ? 0 : 1;
    case DP_ARRAY:
    case DP_PROC: return value->u.array ? 0 : 1;
    case DP_STREAM: return value->u.stream ? 0 : 1;
    case DP_REF: return 0;
    default: return 1;
    }
}

int dpOptimiseMarkUsedCB(const char*, DPObj* value, void* doc) {
    return doc ? walkValue(static_cast<DPDOC*>(doc), value) : 0;
}

int dpOptimiseUnmarkCB(DPDOC* doc, DPDict* dict, void*) {
    if (DPObjId id = dpDictGetId(dict)) markReachable(doc, id);
    return 0;
}

int dpOptimiseMarkCB(DPDOC* doc, DPDict* dict, void*) {
    if (DPObjId id = dpDictGetId(dict)) dpDocSetObjFlag(doc, id, 1);
    return 0;
}

int dpDictMarkUsed(DPDict* dict) {
    if (!dict || !dict->doc) return 0;
    if (dict->id) markReachable(dict->doc, dict->id);
    return walkDictEntries(dict->doc, dict);
}

int dpDocMarkUsedObjects(DPDOC* doc) {
    if (!doc) return 0;
    markReachable(doc, dpDocGetRootId(doc));
    // The page dictionaries are walked as they stand: loading page records
    // here would undo what the save did to them.
    for (int32_t i = 0; i < doc->pageCount; i++) {
        kvnErrorClear();  // a new page: start clean
        DPDict* dict = dpDocGetPageDict(doc, i);
        // Leaving a page out would drop what only it reaches.
        if (!dict) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        if (DPObjId id = dpDictGetId(dict)) markReachable(doc, id);
        if (int rc = walkDictEntries(doc, dict)) return rc;
    }
    if (doc->catalogue)
        if (int rc = walkDictEntries(doc, doc->catalogue)) return rc;
    // The named styles join the private dictionary only when the file is
    // written, after this walk: the indirect styles they list (fields) are
    // used all the same.
    if (doc->namedStyles)
        if (int rc = walkDictEntries(doc, doc->namedStyles)) return rc;
    kvnErrorTolerate("references the walk cannot follow reach nothing");
    if (DPDict* info = szInfoDict(doc)) {
        if (info->id) markReachable(doc, info->id);
        if (int rc = walkDictEntries(doc, info)) return rc;
    }
    DPDict* encrypt = dpDocGetEncryptDict(doc);
    kvnErrorTolerate("a document without Encrypt");
    if (encrypt && encrypt->id) {
        markReachable(doc, encrypt->id);
        if (int rc = walkDictEntries(doc, encrypt)) return rc;
    }
    return 0;
}

int dpDocHideCleanUp(DPDOC* doc) {
    if (!doc) return 0;
    DPName* key = dpNameCreate("CleanUp");
    DPObj* raw = dpDictRawValue(doc->catalogue, "CleanUp");
    DPDict* cleanUp = dpObjAsDict(dpDocResolve(doc, raw));
    for (int32_t i = 0; i < dpXRefCount(doc); i++)
        if (DPObjId id = dpXRefGetIdAt(doc, i)) markUnreachable(doc, id);
    if (cleanUp) {
        // Over a copy of the keys: hiding removes catalogue entries.
        for (const std::string& k : keysWhere(doc->catalogue, true))
            if (int rc = dpOptimiseHideEntryCB(k.c_str(), nullptr, doc)) return rc;
        for (const std::string& k : keysWhere(doc->catalogue, false))
            if (int rc = dpOptimiseHideEntryCB(k.c_str(), nullptr, doc)) return rc;
        DPObj marker{};
        marker.type = DP_OPERATOR;
        marker.u.raw = reinterpret_cast<uint64_t>(cleanUp);
        if (int rc = dpDictPut(doc->catalogue, key, &marker)) return rc;
    }
    return dpDocMarkUsedObjects(doc);
}

int dpDocRestoreCleanUp(DPDOC* doc) {
    if (!doc || !doc->catalogue) return 0;
    DPObj* raw = dpDictRawValue(doc->catalogue, "CleanUp");
    if (!raw) return 0;
    DPDict* cleanUp = raw->type == DP_OPERATOR ? reinterpret_cast<DPDict*>(raw->u.raw) : dpObjAsDict(dpDocResolve(doc, raw));
    if (!cleanUp) return 0;
    if (raw->type == DP_OPERATOR) {
        DPObj v{};
        v.type = DP_DICT;
        v.u.dict = cleanUp;
        if (int rc = dpDictPutValue(doc->catalogue, "CleanUp", &v)) return rc;
    }
    for (const std::string& k : keysWhere(cleanUp, false)) {
        DPName* name = dpNameCreate(k.c_str());
        DPDictEntry* e = name ? dpDictGetEntry(cleanUp, name) : nullptr;
        if (!e) continue;
        DPObj value = e->value;
        if (int rc = dpOptimiseRestoreEntryCB(k.c_str(), &value, doc->catalogue)) return rc;
    }
    return 0;
}

int dpOptimiseHideEntryCB(const char* key, DPObj*, void* user) {
    auto* doc = static_cast<DPDOC*>(user);
    if (!doc || !key || strcmp(key, "CleanUp") == 0) return 0;
    DPDict* cleanUp = dpObjAsDict(dpDocResolve(doc, dpDictRawValue(doc->catalogue, "CleanUp")));
    DPObj* flag = dpDictRawValue(cleanUp, key);
    if (!flag || flag->type != DP_INT) return 0;
    DPName* name = dpNameCreate(key);
    DPDictEntry* e = name ? dpDictGetEntry(doc->catalogue, name) : nullptr;
    if (!e) return 0;
    DPObj value = e->value;
    if (int rc = dpDictPut(cleanUp, name, &value)) return rc;
    dpDictRemove(doc->catalogue, name);
    if (DPObjId id = ownId(&value)) dpXRefMarkEntry(doc, id, DP_XREF_HIDDEN);
    return 0;
}

int dpOptimiseRestoreEntryCB(const char* key, DPObj* value, void* user) {
    auto* catalogue = static_cast<DPDict*>(user);
    if (!catalogue || !key || !value || value->type == DP_INT) return 0;
    DPDOC* doc = catalogue->doc;
    DPDict* cleanUp = dpObjAsDict(dpDocResolve(doc, dpDictRawValue(catalogue, "CleanUp")));
    DPName* name = dpNameCreate(key);
    if (!name || !cleanUp) return kvnErrorCode();
    DPObj copy = *value;
    if (int rc = dpDictPut(catalogue, name, &copy)) return rc;
    if (DPObjId id = ownId(&copy)) dpXRefSetInUse(doc, id, 1);
    kvnErrorTolerate("an entry whose object the cross-reference does not list");
    DPObj one;
    return dpDictPut(cleanUp, name, dpObjSetInt(1, &one));
}

int dpResaveFile(const char* source, const char* target) {
    DPDOC* doc = dpDocOpen(source, nullptr, 0);
    if (!doc) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    int rc = dpDocSerialise(target, doc, 0, 0, 0, 0, nullptr, 0);
    dpDocFree(doc);
    return rc;
}
