// Article threads, read only.
#include "dpd/doc/dpthread.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "dpd/doc/dpdocserv.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

// The most bytes of an information text that are read.
constexpr size_t kInfoBytes = 1024;

// A dictionary that is a bead or, without "Type", may be one.
bool beadTyped(DPDict* dict) {
    if (!dict) return false;
    DPObj* type = dpDictValue(dict, "Type");
    return !type || dpObjIsName(type, "Bead");
}

// The beads a walk has met; a bead met twice ends the walk.
using BeadSet = std::unordered_set<const DPDict*>;

}  // namespace

DPObj* dpDocGetThread(DPDOC* doc, int32_t n) {
    DPObj* threads = doc ? dpDictValue(dpDocGetCatalog(doc), "Threads") : nullptr;
    if (!threads || threads->type != DP_ARRAY) return nullptr;
    DPArray* list = threads->u.array;
    if (n < 0 || n >= dpArrayLen(list)) {
        KVN_ERROR(KVN_ERR_RANGE, "Array index out of bounds");
        return nullptr;
    }
    return dpDocResolve(doc, dpArrayGetObj(list, n));
}

DPDict* dpThreadGetFirstBead(DPObj* thread) {
    DPDict* dict = dpObjAsDict(thread);
    DPDict* first = dict ? dpDictValueDict(dict, "F") : nullptr;
    return beadTyped(first) ? first : nullptr;
}

int32_t dpThreadGetiInfo(DPObj* thread, const char* key, ichar* out, int32_t max) {
    if (!thread || !key || !out || max < 1) return -1;
    out[0] = 0;
    DPDict* info = dpDictValueDict(dpObjAsDict(thread), "I");
    if (!info) return -1;
    DPObj* v = dpDictValue(info, key);
    if (!v || v->type != DP_STRING || !v->u.str || !v->u.str->bytes) return 0;
    auto* work = static_cast<char*>(kvnMalloc(kInfoBytes, "dpThreadGetiInfo"));
    if (!work) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpThreadGetiInfo");
        return -1;
    }
    size_t n = v->u.str->length < kInfoBytes ? size_t(v->u.str->length) : kInfoBytes;
    memcpy(work, v->u.str->bytes, n);
    ichar text[kInfoBytes + 1];
    int units = istrncpyc(text, work, int(n));
    free(work);
    int32_t copied = units < max ? units : max;
    memcpy(out, text, size_t(copied) * sizeof(ichar));
    if (copied < max) out[copied] = 0;
    return copied;
}

DPDict* dpBeadGetNext(DPDict* bead) {
    DPDict* next = bead ? dpDictValueDict(bead, "N") : nullptr;
    return beadTyped(next) ? next : nullptr;
}

DPPage* dpBeadGetPage(DPDOC* doc, DPDict* bead) {
    if (!doc || !bead) return nullptr;
    BeadSet seen;
    DPDict* at = bead;
    for (;;) {
        DPObj* p = dpDictRawValue(at, "P");
        if (p && p->type == DP_REF) {
            int32_t index = dpDocFindPageByObjNum(doc, dpObjIdNumber(p->u.id));
            if (index < 0) {
                KVN_ERROR(KVN_ERR_NOT_AVAILABLE, "Page ref missing from document");
                return nullptr;
            }
            return dpDocGetPage(doc, index);
        }
        seen.insert(at);
        DPObj* next = dpDictGet(at, "N", DP_DICT);
        if (!next) return nullptr;
        at = next->u.dict;
        if (seen.count(at)) {
            KVN_ERROR(KVN_ERR_MISSING_KEY, "No Page reference in article");
            return nullptr;
        }
    }
}

int32_t dpBeadGetIndex(DPDict* bead) {
    if (!bead) return -1;
    BeadSet seen;
    DPDict* at = bead;
    DPObj* thread = nullptr;
    while (!(thread = dpDictValue(at, "T"))) {
        seen.insert(at);
        DPObj* prev = dpDictGet(at, "V", DP_DICT);
        if (!prev || seen.count(prev->u.dict)) return -1;
        at = prev->u.dict;
    }
    DPDict* first = dpThreadGetFirstBead(thread);
    if (!first) return -1;
    seen.clear();
    int32_t index = 0;
    for (DPDict* b = first; b != bead; index++) {
        seen.insert(b);
        b = dpDictValueDict(b, "N");
        if (!b || seen.count(b)) {
            KVN_ERROR(KVN_ERR_NOT_AVAILABLE, "Bead not part of thread");
            return -1;
        }
    }
    return index;
}
