// The id index of named-style arrays.
#include "dpd/text/dpstyleindex.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"

namespace {

struct IdIndex {
    const DPDOC* doc = nullptr;
    std::vector<DPObj> entries;                   // the raw entries as indexed
    std::unordered_map<int64_t, int32_t> newest;  // id -> last position holding it
};

std::unordered_map<const DPArray*, IdIndex>& indexes() {
    static std::unordered_map<const DPArray*, IdIndex> all;
    return all;
}

// The style's "ID" when it is an integer (a reference followed).
bool styleId(DPDict* style, int64_t* id) {
    DPObj* v = style ? dpDictValue(style, "ID") : nullptr;
    if (!v || v->type != DP_INT) return false;
    *id = v->u.i;
    return true;
}

DPDict* entryStyle(DPDOC* doc, DPObj* entry) { return dpObjAsDict(dpDocResolve(doc, entry)); }

// Indexes the entries from `from` on.
void extend(DPDOC* doc, DPArray* styles, IdIndex& index, int32_t from) {
    for (int32_t i = from; i < styles->count; i++) {
        int64_t id = 0;
        if (styleId(entryStyle(doc, &styles->vector[i]), &id)) index.newest[id] = i;
    }
    index.entries.insert(index.entries.end(), styles->vector + from,
                         styles->vector + styles->count);
}

// The index brought up to the array's entries.
IdIndex& current(DPDOC* doc, DPArray* styles) {
    IdIndex& index = indexes()[styles];
    auto kept = int32_t(index.entries.size());
    // Byte for byte: entries copied whole compare equal, and a difference
    // in padding alone costs only a rebuild.
    bool prefix = index.doc == doc && kept <= styles->count &&
                  (kept == 0 || memcmp(index.entries.data(), styles->vector,
                                       size_t(kept) * sizeof(DPObj)) == 0);
    if (prefix && kept == styles->count) return index;
    if (!prefix) {
        index.doc = doc;
        index.entries.clear();
        index.newest.clear();
        kept = 0;
    }
    extend(doc, styles, index, kept);
    return index;
}

// The style at the position when its "ID" is still the id.
DPDict* checkedAt(DPDOC* doc, DPArray* styles, int32_t at, int64_t id) {
    DPDict* style = entryStyle(doc, &styles->vector[at]);
    int64_t now = 0;
    return styleId(style, &now) && now == id ? style : nullptr;
}

}  // namespace

DPDict* dpStyleIndexFind(DPDOC* doc, DPArray* styles, int64_t id) {
    if (!doc || !styles || styles->count <= 0) return nullptr;
    IdIndex& index = current(doc, styles);
    auto found = index.newest.find(id);
    if (found == index.newest.end()) return nullptr;
    if (DPDict* style = checkedAt(doc, styles, found->second, id)) return style;
    // The style's id changed in place: index the array afresh.
    index.entries.clear();
    index.newest.clear();
    IdIndex& again = current(doc, styles);
    found = again.newest.find(id);
    return found == again.newest.end() ? nullptr : checkedAt(doc, styles, found->second, id);
}

void dpStyleIndexForget(const DPDOC* doc) {
    auto& all = indexes();
    for (auto it = all.begin(); it != all.end();) {
        if (doc && it->second.doc != doc)
            ++it;
        else
            it = all.erase(it);
    }
}
