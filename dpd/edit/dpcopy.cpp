// Deep copy between documents. References are not followed recursively:
// each newly met source object gets its destination number at once (so that
// cycles and shared objects resolve to it) and is copied from a work list,
// which keeps long chains (outline items, page links) off the call stack.
#include "dpd/edit/dpcopy.h"

#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "dpd/annot/dppagelinks.h"
#include "dpd/edit/dpimport.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"

// One source document's imports into a destination: source id → destination id.
struct XRefImports {
    char source[DP_DOC_ID_SIZE];
    std::unordered_map<DPObjId, DPObjId> pairs;
    XRefImports* next;
};

namespace {

// Direct values nested deeper than this are not copied (no real file comes near).
constexpr int kMaxNesting = 256;

DPObj nullValue() {
    DPObj v;
    v.type = DP_NULL;
    v.u.raw = 0;
    return v;
}

XRefImports* findNode(DPDOC* dst, DPDOC* src) {
    if (!dst || !dst->xref || !src) return nullptr;
    for (XRefImports* n = dst->xref->imports; n; n = n->next)
        if (strncmp(n->source, src->docId, DP_DOC_ID_SIZE) == 0) return n;
    return nullptr;
}

bool isPageDict(const DPObj* v) {
    DPDict* d = dpObjAsDict(v);
    return d && dpObjIsName(dpDictRawValue(d, "Type"), "Page");
}

bool inImportMap(DPDOC* src, DPObjId id) {
    uint32_t number = dpObjIdNumber(id);
    for (int32_t i = 0; i < src->importMapCount; i++)
        if (uint32_t(src->importMap[i]) == number) return true;
    return false;
}

struct Copier {
    DPDOC* dst;
    DPDOC* src;
    int flag;
    XRefImports* node = nullptr;  // the source's node in the destination's list
    std::vector<std::pair<DPObjId, DPObjId>> pending;  // source id, reserved destination id

    int value(const DPObj* v, DPObj* out, int depth);
    DPDict* dict(DPDict* d, int depth, int* rc);
    int reference(DPObjId r, DPObj* out);
    int drain();
};

// Keys whose values hold addresses of this process's records: they never
// leave their document.
bool addressEntry(const char* key) {
    return strcmp(key, "PicInfo") == 0 || strcmp(key, "FunkyCache") == 0;
}

DPDict* Copier::dict(DPDict* d, int depth, int* rc) {
    *rc = 0;
    DPDict* copy = dpDictCreate(dst);
    if (!copy) {
        *rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    if (!d) return copy;
    DPObj* type = dpDictRawValue(d, "Type");
    bool page = dpObjIsName(type, "Page");
    bool dropDest = false;
    if (!type && flag == 0) {
        DPObj* s = dpDocResolve(src, dpDictRawValue(d, "S"));
        dropDest = (dpObjIsName(s, "GoTo") || dpObjIsName(s, "GoToR")) && !dpDestIsPageLink(d);
    }
    struct Walk {
        Copier* self;
        DPDict* copy;
        bool page, dropDest;
        int depth;
        int rc;
    } w{this, copy, page, dropDest, depth, 0};
    dpDictEnumContents(
        d,
        [](const char* key, DPObj* v, void* user) {
            auto* w = static_cast<Walk*>(user);
            if (w->page && (strcmp(key, "Parent") == 0 || strcmp(key, "B") == 0)) return 0;
            if (w->dropDest && strcmp(key, "D") == 0) return 0;
            if (addressEntry(key)) return 0;
            DPObj c;
            if ((w->rc = w->self->value(v, &c, w->depth + 1))) return 1;
            if (c.type == DP_NULL) return 0;  // null entries and lost objects are not carried over
            DPName* name = dpNameFind(key);
            if (!name) name = dpNameCreate(key);
            if (!name || (w->rc = dpDictPut(w->copy, name, &c))) {
                w->rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
                return 1;
            }
            return 0;
        },
        &w);
    *rc = w.rc;
    return w.rc ? nullptr : copy;
}

int Copier::value(const DPObj* v, DPObj* out, int depth) {
    *out = nullValue();
    if (!v) return 0;
    if (depth > kMaxNesting) return KVN_FAIL(KVN_ERR_LIMIT, "Values nested too deeply to copy");
    switch (v->type) {
    case DP_NULL:
    case DP_NAME:
    case DP_BOOL:
    case DP_INT:
    case DP_REAL:
    case DP_ARRAY_MARK:
    case DP_DICT_MARK:
    case DP_MARK:
    case DP_OPERATOR:
    case DP_STOP:
    case DP_LOOP_MARK: *out = *v; return 0;
    case DP_DICT: {
        int rc = 0;
        DPDict* d = dict(v->u.dict, depth, &rc);
        if (rc) return rc;
        out->type = DP_DICT;
        out->u.dict = d;
        return 0;
    }
    case DP_STRING: {
        DPSTRING* s = v->u.str;
        DPSTRING* c = dpStringCreate(dst->arena, s ? s->bytes : nullptr, s ? s->length : 0);
        if (!c) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        dpObjSetString(c, out);
        return 0;
    }
    case DP_ARRAY:
    case DP_PROC: {
        DPArray* a = v->u.array;
        int32_t n = a ? a->count : 0;
        DPArray* c = dpArrayCreateInArena(dst, n > 0 ? n : 1, dst->arena);
        if (!c) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        c->count = 0;
        for (int32_t i = 0; i < n; i++) {
            DPObj e;
            if (int rc = value(&a->vector[i], &e, depth + 1)) return rc;
            if (int rc = dpArrayAppend(c, &e)) return rc;
        }
        dpObjSetArray(c, out);  // a procedure becomes a plain array
        return 0;
    }
    case DP_STREAM: {
        DPStream* s = v->u.stream;
        if (!s) return 0;
        DPStream* c = dpStreamCreate(dst, dst->arena);
        if (!c) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        dpStreamCopy(c, s);
        if (s->chain && !c->chain)
            return kvnErrorCode()
                       ? kvnErrorCode()
                       : KVN_FAIL(KVN_ERR_READ_FAILED, "A stream's data cannot be copied");
        int rc = 0;
        c->dict = dict(s->dict, depth, &rc);
        if (rc) {
            dpStreamFreeFeeds(c);
            return rc;
        }
        out->type = DP_STREAM;
        out->u.stream = c;
        return 0;
    }
    case DP_REF: return reference(v->u.id, out);
    default: return 0;
    }
}

int Copier::reference(DPObjId r, DPObj* out) {
    *out = nullValue();
    // Pages that are not taken along are not copied through references (nor
    // reached through a copy made earlier).
    DPObj* v = nullptr;
    if (src->importMap) {
        if (!(v = dpDocGetObj(src, r))) {
            kvnErrorTolerate("an object that cannot be loaded is copied as null");
            return 0;
        }
        if (isPageDict(v) && !inImportMap(src, r)) return 0;
    }
    if (node) {
        auto it = node->pairs.find(r);
        if (it != node->pairs.end()) {
            dpObjSetRef(it->second, out);
            return 0;
        }
    }
    if (!v && !(v = dpDocGetObj(src, r))) {
        kvnErrorTolerate("an object that cannot be loaded is copied as null");
        return 0;
    }
    if (DPObjId found = dpXRefImportFind(dst, src, r)) {
        dpObjSetRef(found, out);
        return 0;
    }
    DPObj placeholder = nullValue();
    DPObjId id = 0;
    if (!dpDocAddObj(dst, &placeholder, &id) || !id) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = dpXRefImportAdd(dst, id, src, r)) return rc;
    if (!node) node = findNode(dst, src);
    try {
        pending.emplace_back(r, id);
    } catch (const std::bad_alloc&) {
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpObjDeepCopy");
    }
    dpObjSetRef(id, out);
    return 0;
}

int Copier::drain() {
    for (size_t i = 0; i < pending.size(); i++) {
        auto [r, id] = pending[i];
        DPObj* v = dpDocGetObj(src, r);
        if (!v) {
            kvnErrorTolerate("an object that cannot be loaded is copied as null");
            continue;
        }
        DPObj copy;
        if (int rc = value(v, &copy, 0)) return rc;
        if (int rc = dpDocSetObj(dst, dpObjIdNumber(id), dpObjIdGeneration(id), &copy)) return rc;
    }
    pending.clear();
    return 0;
}

}  // namespace

int dpObjDeepCopy(DPDOC* dst, DPDOC* src, const DPObj* value, DPObj* out, int flag) {
    return dpDocCopyObj(dst, src, value, out, flag);
}

int dpDocCopyObj(DPDOC* dst, DPDOC* src, const DPObj* value, DPObj* out, int flag) {
    if (!out) return 0;
    *out = nullValue();
    if (!dst || !src || !value) return 0;
    if (!dst->arena) return KVN_FAIL(KVN_ERR_INTERNAL, "dpObjDeepCopy");
    Copier c{dst, src, flag, nullptr, {}};
    c.node = findNode(dst, src);
    DPObj copy;
    int rc = c.value(value, &copy, 0);
    if (!rc) rc = c.drain();
    if (rc) return rc;
    *out = copy;
    return 0;
}

DPDict* dpDocCopyDict(DPDOC* dst, DPDOC* src, DPDict* dict, int flag) {
    if (!dst || !src || !dict) return nullptr;
    Copier c{dst, src, flag, nullptr, {}};
    c.node = findNode(dst, src);
    int rc = 0;
    DPDict* copy = c.dict(dict, 0, &rc);
    if (!rc) rc = c.drain();
    return rc ? nullptr : copy;
}

DPObjId dpXRefImportFind(DPDOC* dst, DPDOC* src, DPObjId srcId) {
    if (!dst || !src) return 0;
    if (dst == src) return srcId;
    if (XRefImports* n = findNode(dst, src)) {
        auto it = n->pairs.find(srcId);
        if (it != n->pairs.end()) return it->second;
    }
    DPObj* v = dpDocGetObj(src, srcId);
    if (!v || (v->type != DP_DICT && v->type != DP_STREAM)) {
        kvnErrorTolerate("an object that cannot be loaded has no match");
        return 0;
    }
    char uid[DP_UID_SIZE];
    if (!dpObjGetUIDStr(uid, sizeof uid, v)) return 0;
    DPDict* match = dpDocGetDictByUid(dst, uid);
    if (!match || !match->id) {
        kvnErrorTolerate("a unique id the destination does not hold is copied");
        return 0;
    }
    if (dpXRefImportAdd(dst, match->id, src, srcId)) return 0;
    return match->id;
}

int dpXRefImportAdd(DPDOC* dst, DPObjId dstId, DPDOC* src, DPObjId srcId) {
    if (!dst || !src) return 0;
    if (!dst->xref) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    XRefImports* n = findNode(dst, src);
    try {
        if (!n) {
            n = new XRefImports{};
            memcpy(n->source, src->docId, DP_DOC_ID_SIZE);
            n->next = dst->xref->imports;
            dst->xref->imports = n;
        }
        auto it = n->pairs.find(srcId);
        if (it == n->pairs.end() || it->second == 0) n->pairs[srcId] = dstId;
    } catch (const std::bad_alloc&) {
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "XRefImports");
    }
    return 0;
}

void dpXRefFreeImports(XRefImports* imports) {
    while (imports) {
        XRefImports* next = imports->next;
        delete imports;
        imports = next;
    }
}

// ---------------------------------------------------------------------------
// Within one document

namespace {

int deepCopyIn(DPDOC* doc, const DPObj* v, DPObj* out, int depth);

int deepCopyDictIn(DPDOC* doc, DPDict* dst, DPDict* src, int depth) {
    struct Walk {
        DPDOC* doc;
        DPDict* dst;
        int depth;
        int rc;
    } w{doc, dst, depth, 0};
    dpDictEnumContents(
        src,
        [](const char* key, DPObj* v, void* user) {
            auto* w = static_cast<Walk*>(user);
            if (strcmp(key, "KVUID") == 0) return 0;
            DPObj c;
            if ((w->rc = deepCopyIn(w->doc, v, &c, w->depth + 1))) return 1;
            w->rc = dpDictPutValue(w->dst, key, &c);
            return w->rc ? 1 : 0;
        },
        &w);
    return w.rc;
}

int deepCopyIn(DPDOC* doc, const DPObj* v, DPObj* out, int depth) {
    *out = *v;
    if (depth > kMaxNesting) return KVN_FAIL(KVN_ERR_LIMIT, "Values nested too deeply to copy");
    switch (v->type) {
    case DP_STRING: {
        DPSTRING* s = v->u.str;
        DPSTRING* c = dpStringCreate(doc->arena, s ? s->bytes : nullptr, s ? s->length : 0);
        if (!c) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        c->hex = s ? s->hex : 0;
        dpObjSetString(c, out);
        return 0;
    }
    case DP_ARRAY: {
        DPArray* a = v->u.array;
        int32_t n = a ? a->count : 0;
        DPArray* c = dpArrayCreateInArena(doc, n > 0 ? n : 1, doc->arena);
        if (!c) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        c->count = 0;
        for (int32_t i = 0; i < n; i++) {
            DPObj e;
            if (int rc = deepCopyIn(doc, &a->vector[i], &e, depth + 1)) return rc;
            if (int rc = dpArrayAppend(c, &e)) return rc;
        }
        dpObjSetArray(c, out);
        return 0;
    }
    case DP_DICT: {
        DPDict* c = dpDictCreate(doc);
        if (!c) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        if (int rc = deepCopyDictIn(doc, c, v->u.dict, depth)) return rc;
        out->u.dict = c;
        return 0;
    }
    default: return 0;
    }
}

int mergeIn(DPDOC* doc, DPDict* dst, DPDict* src, int depth) {
    if (depth > kMaxNesting)
        return KVN_FAIL(KVN_ERR_LIMIT, "Dictionaries nested too deeply to merge");
    struct Walk {
        DPDOC* doc;
        DPDict* dst;
        int depth;
        int rc;
    } w{doc, dst, depth, 0};
    dpDictEnumContents(
        src,
        [](const char* key, DPObj* v, void* user) {
            auto* w = static_cast<Walk*>(user);
            if (strcmp(key, "KVUID") == 0) return 0;
            DPDict* from = dpObjAsDict(dpDocResolve(w->doc, v));
            DPDict* into = dpObjAsDict(dpDocResolve(w->doc, dpDictRawValue(w->dst, key)));
            if (from && into && from != into)
                w->rc = mergeIn(w->doc, into, from, w->depth + 1);
            else
                w->rc = dpDictPutValue(w->dst, key, v);
            return w->rc ? 1 : 0;
        },
        &w);
    return w.rc;
}

}  // namespace

int dpValueDeepCopy(DPDOC* doc, const DPObj* value, DPObj* out) {
    if (!out) return 0;
    if (!doc || !value) {
        *out = nullValue();
        return 0;
    }
    return deepCopyIn(doc, value, out, 0);
}

int dpDictDeepCopyContents(DPDOC* doc, DPDict* dst, DPDict* src) {
    if (!doc || !dst || !src) return 0;
    return deepCopyDictIn(doc, dst, src, 0);
}

int dpDictMergeDeep(DPDOC* doc, DPDict* dst, DPDict* src) {
    if (!doc || !dst || !src) return 0;
    return mergeIn(doc, dst, src, 0);
}

int dpGetOnStateNameCB(const char* key, DPObj*, void* record) {
    if (strcmp(key, "Off") == 0) return 0;
    if (record) *static_cast<DPName**>(record) = dpNameFind(key);
    return KVN_ERR_CANCEL;
}
