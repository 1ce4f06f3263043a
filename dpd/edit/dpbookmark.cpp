#include "dpd/edit/dpbookmark.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "dpd/doc/dpdocserv.h"
#include "dpd/edit/dpcopy.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dppdfdoc.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"

namespace {

// Outline depth followed; deeper nesting stops the walk there.
constexpr int kMaxDepth = 256;

DPObj nullValue() {
    DPObj v;
    v.type = DP_NULL;
    v.u.raw = 0;
    return v;
}

DPObj dictValue(DPDict* d) {
    DPObj v = nullValue();
    if (d) v.type = DP_DICT, v.u.dict = d;
    return v;
}

DPDict* itemDict(const DPObj* item) { return dpObjDictOrStreamDict(item); }

// The item linked under the key: a dictionary, or a stream's dictionary.
DPDict* linked(DPDict* item, const char* key) {
    return item ? dpObjDictOrStreamDict(dpDictValue(item, key)) : nullptr;
}

int putLink(DPDict* from, const char* key, DPDict* to) {
    if (!to) return 0;
    if (to->id) return dpDictPutRef(from, key, to->id);
    return dpDictPutDict(from, key, to);
}

void markModified(DPDOC* doc) { dpDocSetModified(doc); }

// The descendants of the chain from `first`, each item's /Count set to its
// own; -1 after a failed store.
int32_t countChain(DPDict* first, std::unordered_set<DPDict*>& seen, int depth, int* rc) {
    int32_t total = 0;
    for (DPDict* item = first; item && !*rc && seen.insert(item).second;
         item = linked(item, "Next")) {
        total++;
        DPDict* child = depth < kMaxDepth ? linked(item, "First") : nullptr;
        int32_t below = child ? countChain(child, seen, depth + 1, rc) : 0;
        if (below > 0 && !*rc) *rc = dpDictPutInt(item, "Count", below);
        total += below;
    }
    return total;
}

void filterChain(DPDOC* doc, uint32_t pageObjNum, DPDict* parent, DPDict* first,
                 std::unordered_set<DPDict*>& seen, int depth, int* error) {
    for (DPDict* item = first; item && !*error && seen.insert(item).second;) {
        DPDict* next = linked(item, "Next");
        DPDict* child = linked(item, "First");
        for (const char* key : {"First", "Last", "Next"}) dpDictRemoveKey(item, key);
        DPObj* dest = dpDictValue(item, "Dest");
        DPObj* page = dest && dest->type == DP_ARRAY && dest->u.array && dest->u.array->count > 0
                          ? &dest->u.array->vector[0]
                          : nullptr;
        DPDict* under = parent;
        if (page && page->type == DP_REF && dpObjIdNumber(page->u.id) == pageObjNum) {
            for (const char* key : {"Prev", "Parent"}) dpDictRemoveKey(item, key);
            if (!dpBookmarkAddChild(doc, parent, item)) {
                *error = kvnErrorOr(KVN_ERR_NO_MEMORY);
                return;
            }
            under = item;
        }
        if (child && depth < kMaxDepth)
            filterChain(doc, pageObjNum, under, child, seen, depth + 1, error);
        item = next;
    }
}

// UTF-8 text as UTF-16 (a byte that starts no sequence stands for itself).
std::u16string fromUTF8(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        uint32_t cp = c;
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (n > 1 && i + n <= s.size()) {
            cp = c & (0x7f >> n);
            for (size_t k = 1; k < n; k++) cp = (cp << 6) | (s[i + k] & 0x3f);
        } else {
            n = 1;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3ff));
        } else {
            out += char16_t(cp);
        }
        i += n;
    }
    return out;
}

}  // namespace

DPObj dpDocGetOutlines(DPDOC* doc) {
    DPDict* cat = doc ? dpDocGetCatalog(doc) : nullptr;
    DPObj* v = cat ? dpDictValue(cat, "Outlines") : nullptr;
    kvnErrorTolerate("a document without an outline");
    return dictValue(dpObjDictOrStreamDict(v));
}

DPObj dpBookmarkGetFirst(const DPObj* item) { return dictValue(linked(itemDict(item), "First")); }

DPObj dpBookmarkGetNext(const DPObj* item) { return dictValue(linked(itemDict(item), "Next")); }

int dpBookmarkHasChildren(const DPObj* item) {
    DPDict* d = itemDict(item);
    return d && dpDictRawValue(d, "First") ? 1 : 0;
}

ichar* dpBookmarkGetiTitle(const DPObj* item) {
    DPDict* d = itemDict(item);
    if (!d) {
        KVN_ERROR(KVN_ERR_TYPE_CHECK, "Dictionary expected in dpBookmarkGetiTitle");
        return nullptr;
    }
    DPObj* title = dpDictValue(d, "Title");
    if (!title || title->type != DP_STRING || !title->u.str) return nullptr;
    return dpICharFromPDFDoc(title->u.str->bytes, title->u.str->length);
}

int32_t dpBookmarkGetVisited(const DPObj* item) {
    DPObj* v = dpDictRawValue(itemDict(item), "Visited");
    return v && (v->type == DP_OPERATOR || v->type == DP_INT) ? v->u.i : 0;
}

void dpBookmarkSetVisited(const DPObj* item, int32_t value) {
    DPDict* d = itemDict(item);
    if (!d) return;
    DPObj v = nullValue();
    v.type = DP_OPERATOR;  // private: never written
    v.u.i = value;
    dpDictPutValue(d, "Visited", &v);
}

DPDict* dpDocCreateOutlinesDict(DPDOC* doc) {
    DPDict* d = dpDictCreateIndirect(doc);
    if (d && dpDictPutNameStr(d, "Type", "Outlines")) return nullptr;
    return d;
}

DPDict* dpBookmarkAddChild(DPDOC* doc, DPDict* parent, DPDict* item) {
    if (!doc || !parent) return nullptr;
    if (!item && !(item = dpDictCreateIndirect(doc))) return nullptr;
    if (DPDict* first = linked(parent, "First")) return dpBookmarkAppendSibling(doc, first, item);
    if (putLink(item, "Parent", parent) || putLink(parent, "First", item) ||
        putLink(parent, "Last", item))
        return nullptr;
    return item;
}

DPDict* dpBookmarkAppendSibling(DPDOC* doc, DPDict* sibling, DPDict* item) {
    if (!doc || !sibling) return nullptr;
    if (!item && !(item = dpDictCreateIndirect(doc))) return nullptr;
    if (DPDict* parent = linked(sibling, "Parent")) {
        DPDict* last = linked(parent, "Last");
        if (!last) last = sibling;
        // A /Last that does not end its chain is followed to the end.
        std::unordered_set<DPDict*> seen;
        while (DPDict* next = linked(last, "Next")) {
            if (!seen.insert(last).second) break;
            last = next;
        }
        if (putLink(parent, "Last", item) || putLink(last, "Next", item) ||
            putLink(item, "Prev", last) || putLink(item, "Parent", parent))
            return nullptr;
        return item;
    }
    std::unordered_set<DPDict*> seen;
    DPDict* last = sibling;
    while (DPDict* next = linked(last, "Next")) {
        if (!seen.insert(last).second) break;
        last = next;
    }
    if (putLink(last, "Next", item) || putLink(item, "Prev", last)) return nullptr;
    return item;
}

int dpBookmarkSetTitleAndDest(DPDOC* doc, DPDict* item, const ichar* title, const DPRect* rect,
                              int32_t pageIndex, float zoom) {
    if (!doc || !item) return 0;
    DPRect r = rect ? *rect : DPRect{};
    if (r.top < r.bottom) std::swap(r.top, r.bottom);
    if (r.right < r.left) std::swap(r.left, r.right);
    bool ascii = true;
    for (const ichar* p = title; p && *p; p++) ascii = ascii && *p < 128;
    int rc = 0;
    if (ascii) {
        std::string bytes;
        for (const ichar* p = title; p && *p; p++) bytes += char(*p);
        rc = dpDictPutBytes(item, "Title", bytes.data(), bytes.size());
    } else {
        rc = dpBookmarkSetiTitle(doc, item, title);
    }
    if (rc) return rc;
    if (pageIndex < 0 || pageIndex >= doc->pageCount)
        return KVN_FAIL(KVN_ERR_RANGE, "Page %d out of range", int(pageIndex + 1));
    DPArray* dest = dpArrayCreateInArena(doc, 5, doc->arena);
    if (!dest) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    dest->count = 0;
    DPObj v;
    const float numbers[3] = {r.left, r.top, zoom};
    if ((rc = dpArrayAppend(dest, dpObjSetRef(doc->pageObjIds[pageIndex], &v))) ||
        (rc = dpArrayAppend(dest, dpObjSetName("XYZ", &v))))
        return rc;
    for (float n : numbers)
        if ((rc = dpArrayAppend(dest, dpObjSetReal(&v, n)))) return rc;
    return dpDictPutValue(item, "Dest", dpObjSetArray(dest, &v));
}

int dpBookmarkSetiTitle(DPDOC* doc, DPDict* item, const ichar* title) {
    if (!doc || !item) return 0;
    std::string bytes = "\xFE\xFF";
    for (const ichar* p = title; p && *p; p++) {
        if (*p == 0xE000) continue;
        bytes += char(*p >> 8);
        bytes += char(*p & 0xff);
    }
    if (int rc = dpDictPutBytes(item, "Title", bytes.data(), bytes.size())) return rc;
    markModified(doc);
    return 0;
}

int dpBookmarkUpdateCounts(DPDOC* doc, DPDict* root) {
    if (!doc || !root) return 0;
    std::unordered_set<DPDict*> seen{root};
    int rc = 0;
    int32_t total = countChain(linked(root, "First"), seen, 0, &rc);
    if (rc) return rc;
    return dpDictPutInt(root, "Count", total);
}

int dpDocCreateOutlinesWithItem(DPDOC* doc, DPDict* item) {
    if (!doc || !item) return 0;
    DPDict* root = dpDocCreateOutlinesDict(doc);
    if (!root || !dpBookmarkAddChild(doc, root, item)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = dpBookmarkUpdateCounts(doc, root)) return rc;
    return dpDocSetOutlines(doc, root);
}

int dpDocSetOutlines(DPDOC* doc, DPDict* root) {
    DPDict* cat = doc ? dpDocGetCatalog(doc) : nullptr;
    if (!cat || !root) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    if (int rc = putLink(cat, "Outlines", root)) return rc;
    markModified(doc);
    return 0;
}

void dpBookmarkFilterByPage(DPDOC* doc, uint32_t pageObjNum, DPDict* newParent, DPDict* first,
                            int* error) {
    int rc = 0;
    std::unordered_set<DPDict*> seen;
    if (newParent) seen.insert(newParent);
    filterChain(doc, pageObjNum, newParent, first, seen, 0, &rc);
    if (error) *error = rc;
}

int dpBookmarkCopyTree(DPDOC* target, DPDOC* source, int32_t, int, int32_t pageIndex) {
    if (!target || !source) return 0;
    DPDict* cat = dpDocGetCatalog(source);
    DPObj* raw = cat ? dpDictRawValue(cat, "Outlines") : nullptr;
    DPObj outlines = dpDocGetOutlines(source);
    if (!raw || outlines.type == DP_NULL) return 0;
    DPObj copy;
    // Flag 1: destinations keep their pages, which map to the imported ones.
    if (int rc = dpObjDeepCopy(target, source, raw, &copy, 1)) return rc;
    DPDict* root =
        dpObjDictOrStreamDict(copy.type == DP_REF ? dpDocGetObj(target, copy.u.id) : &copy);
    if (!root) return 0;
    if (!root->id && !dpDocRegisterDict(target, root)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The copied root is an item now.
    dpDictRemoveKey(root, "Type");
    dpDictRemoveKey(root, "Parent");
    if (pageIndex != -1) {
        DPDict* first = linked(root, "First");
        for (const char* key : {"First", "Last", "Next"}) dpDictRemoveKey(root, key);
        int rc = 0;
        if (pageIndex >= 0 && pageIndex < target->pageCount)
            dpBookmarkFilterByPage(target, dpObjIdNumber(target->pageObjIds[pageIndex]), root,
                                   first, &rc);
        if (rc) return rc;
    }
    std::string name = source->path;
    if (size_t slash = name.find_last_of('/'); slash != std::string::npos)
        name = name.substr(slash + 1);
    std::u16string title = fromUTF8("Bookmarks from " + name);
    if (int rc = dpBookmarkSetiTitle(target, root, title.c_str())) return rc;
    DPObj existing = dpDocGetOutlines(target);
    DPDict* targetRoot = dpObjDictOrStreamDict(&existing);
    if (!targetRoot) return dpDocCreateOutlinesWithItem(target, root);
    if (!dpBookmarkAddChild(target, targetRoot, root)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return dpBookmarkUpdateCounts(target, targetRoot);
}
