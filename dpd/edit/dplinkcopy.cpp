/*
 * Replaces named destinations in a target document with explicit destination arrays deep-copied
 * from a source document, so they no longer depend on names that only the source defines. Link
 * annotations and outline items take separate routes. Links are paired with their source links by
 * position on paired pages, and the name is read from the source link. Outline items are walked as
 * a tree in the target, and their own names are looked up in the source. In both routes a name
 * without an array is left alone, and a failed copy or dictionary write ends the run with its
 * code.
 */
#include "dpd/edit/dplinkcopy.h"

#include <unordered_set>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/annot/dppagelinks.h"
#include "dpd/annot/dpviewdest.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/edit/dpbookmark.h"
#include "dpd/edit/dpcopy.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"

namespace {

// The top chain is depth 0, so chains down to depth 64 are handled and a deeper one is skipped
// without an error.
constexpr int kMaxOutlineDepth = 64;

// The array the source's named destination stands for, or none.
DPObj* sourceArray(DPDOC* src, const DPObj* name) {
    DPObj* found = nullptr;
    // A string is looked up in the Dests name tree, a name object in the catalogue's Dests
    // dictionary.
    if (name->type == DP_STRING && name->u.str) {
        char key[128];
        viewDestNameKey(name, key);
        found = dpDocResolve(src, dpDocLookupNameTree(src, "Dests", key));
    } else if (name->type == DP_NAME && name->u.name) {
        found = dpDictValue(dpDictValueDict(src->catalogue, "Dests"), dpNameGetStr(name->u.name));
    }
    // The entry may be a dictionary that wraps the array in D.
    if (DPDict* d = dpObjAsDict(found)) found = dpDictValue(d, "D");
    kvnErrorTolerate("a name the source does not resolve stays as it is");
    return found && found->type == DP_ARRAY ? found : nullptr;
}

// Replaces the named destination under `key` by the source's array.
int makeExplicit(DPDOC* dst, DPDOC* src, DPDict* holder, const char* key) {
    DPObj* value = dpDocResolve(dst, dpDictRawValue(holder, key));
    if (!value || (value->type != DP_STRING && value->type != DP_NAME)) return 0;
    DPObj* array = sourceArray(src, value);
    if (!array) return 0;
    DPObj copy;
    if (int rc = dpObjDeepCopy(dst, src, array, &copy, 1)) return rc;
    return copy.type == DP_ARRAY ? dpDictPutValue(holder, key, &copy) : 0;
}

// Dest is preferred over the action, and only a GoTo action's D is considered.
int fixItem(DPDOC* dst, DPDOC* src, DPDict* item) {
    const char* key = dpDictRawValue(item, "Dest") ? "Dest" : nullptr;
    DPDict* holder = item;
    if (!key) {
        holder = dpDictValueDict(item, "A");
        if (!holder || !dpObjIsName(dpDictValue(holder, "S"), "GoTo")) return 0;
        key = "D";
    }
    // The lookup runs against the target first, so a name defined in both documents keeps the
    // target's meaning.
    DPObj* named = dpDocResolve(dst, dpDictRawValue(holder, key));
    // The target's own items keep what the target's names say.
    bool own =
        named && (named->type == DP_STRING || named->type == DP_NAME) && sourceArray(dst, named);
    if (src && !own)
        if (int rc = makeExplicit(dst, src, holder, key)) return rc;
    // Read again because makeExplicit may just have put an array where the name was.
    DPObj* dest = dpDocResolve(dst, dpDictRawValue(holder, key));
    if (dest && dest->type == DP_ARRAY && dest->u.array->count > 0 &&
        dest->u.array->vector[0].type == DP_NAME)
        return changeArrayPageRefs(dst, dest, 0);
    return 0;
}

// Siblings are looped over and children recursed into. The set is shared by all levels, so a link
// back to any visited item ends that chain instead of looping forever.
int fixChain(DPDOC* dst, DPDOC* src, DPObj first, int depth, std::unordered_set<DPDict*>& seen) {
    if (depth > kMaxOutlineDepth) return 0;
    for (DPObj item = first; DPDict* dict = dpObjAsDict(&item); item = dpBookmarkGetNext(&item)) {
        if (!seen.insert(dict).second) break;
        if (int rc = fixItem(dst, src, dict)) return rc;
        if (dpBookmarkHasChildren(&item))
            if (int rc = fixChain(dst, src, dpBookmarkGetFirst(&item), depth + 1, seen)) return rc;
    }
    return 0;
}

}  // namespace

namespace {

// The link annotations of a page dictionary, in Annots order.
std::vector<DPDict*> linksOf(DPDOC* doc, DPDict* page) {
    // Other annotations are skipped, so an index counts links only; the caller's pairing relies on
    // this.
    std::vector<DPDict*> out;
    DPObj* annots = page ? dpDocResolve(doc, dpDictRawValue(page, "Annots")) : nullptr;
    for (int32_t k = 0; annots && annots->type == DP_ARRAY && k < annots->u.array->count; k++) {
        DPDict* annot = dpObjAsDict(dpDocResolve(doc, &annots->u.array->vector[k]));
        if (annot && dpObjIsName(dpDictValue(annot, "Subtype"), "Link")) out.push_back(annot);
    }
    return out;
}

// The source link's named destination, deep-copied as the array it stands
// for into the copy (whose action lost a D that was no page link).
int explicitLink(DPDOC* dst, DPDict* copy, DPDOC* src, DPDict* link) {
    // The source link decides between Dest and D, and the copy is written under the same key.
    const char* key = dpDictRawValue(link, "Dest") ? "Dest" : nullptr;
    DPDict* holder = link;
    DPDict* target = copy;
    if (!key) {
        holder = dpDictValueDict(link, "A");
        target = dpDictValueDict(copy, "A");
        if (!holder || !target || !dpObjIsName(dpDictValue(holder, "S"), "GoTo")) return 0;
        key = "D";
    }
    DPObj* value = dpDocResolve(src, dpDictRawValue(holder, key));
    if (!value || (value->type != DP_STRING && value->type != DP_NAME)) return 0;
    DPObj* array = sourceArray(src, value);
    if (!array) return 0;
    DPObj made;
    if (int rc = dpObjDeepCopy(dst, src, array, &made, 1)) return rc;
    return made.type == DP_ARRAY ? dpDictPutValue(target, key, &made) : 0;
}

}  // namespace

int dpDocLinksMakeNamedExplicit(DPDOC* dst, int32_t dstFirst, DPDOC* src, int32_t srcFirst,
                                int32_t count) {
    if (!dst || !src) return 0;
    for (int32_t i = 0; i < count; i++) {
        // With dstFirst 3, count 4 and five target pages, pages 3 and 4 are handled and i = 2
        // stops the loop.
        if (dstFirst + i >= dst->pageCount || srcFirst + i >= src->pageCount) break;
        std::vector<DPDict*> copies = linksOf(dst, dpDocGetPageDict(dst, dstFirst + i));
        std::vector<DPDict*> links = linksOf(src, dpDocGetPageDict(src, srcFirst + i));
        // Surplus links on either side stay untouched.
        for (size_t k = 0; k < copies.size() && k < links.size(); k++)
            if (int rc = explicitLink(dst, copies[k], src, links[k])) return rc;
    }
    kvnErrorTolerate("pages and links that cannot be read keep what they had");
    return 0;
}

// Without a source no name is replaced, but arrays starting with a name still reach
// changeArrayPageRefs.
int dpDocOutlineMakeNamedExplicit(DPDOC* dst, DPDOC* src) {
    if (!dst) return 0;
    DPObj root = dpDocGetOutlines(dst);
    if (root.type == DP_NULL) return 0;
    std::unordered_set<DPDict*> seen;
    int rc = fixChain(dst, src, dpBookmarkGetFirst(&root), 0, seen);
    if (!rc) kvnErrorTolerate("outline items that cannot be read keep what they had");
    return rc;
}
