/*
 * Rewrites the page element of link destinations so that links survive a copy of pages, and strips
 * private form widgets from a page. A record walk replaces each page reference it can handle with
 * a PageLinkID name stored on the target page, and a restore walk looks those names up and puts
 * references back. Both go through one walk object that carries the mode, from the page's
 * annotations to the destination array, which is changed in place. Record has to run before the
 * copy and restore after it, while the page dictionaries still carry their ids. Keys made on the
 * way are taken off by the restore over a page range or by freeing the record of pages made.
 */
#include "dpd/annot/dppagelinks.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpviewdest.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_path.h"

bool dpDestIsPageLink(DPDict* dict) {
    DPObj* d = dpDictValue(dict, "D");
    if (!d || d->type != DP_ARRAY || !d->u.array || d->u.array->count < 1) return false;
    // The first element is looked at as it stands, without resolving it, so a reference gives
    // false.
    const DPObj& first = d->u.array->vector[0];
    return first.type == DP_NAME && first.u.name &&
           strncmp(dpNameGetStr(first.u.name), "KVN", 3) == 0;
}

const char* dpDictGetPageLinkID(DPDict* pageDict) {
    if (!pageDict) return nullptr;
    // An id already there is reused whatever its text, so all links to one page agree on its name.
    DPObj* id = dpDictRawValue(pageDict, "PageLinkID");
    if (id && id->type == DP_NAME && id->u.name) return dpNameGetStr(id->u.name);
    // The 26 bytes are the 5 of the prefix, 20 random characters and the final zero.
    char name[26] = "KVNPN";
    randomName(name + 5, sizeof name - 5);
    DPObj v;
    if (dpObjSetName(name, &v)->type != DP_NAME || dpDictPutValue(pageDict, "PageLinkID", &v))
        return nullptr;
    return dpNameGetStr(v.u.name);
}

int dpPageRemoveStaleWidgets(DPDOC* doc, DPPage* page, DPWidgetList* list) {
    if (!page || !page->pageDict) return 0;
    DPObj* annots = dpDocResolve(doc, dpDictRawValue(page->pageDict, "Annots"));
    if (annots && annots->type == DP_ARRAY && annots->u.array) {
        DPArray* a = annots->u.array;
        // The index moves on only past entries that stay: after a deletion the next entry has slid
        // into position i.
        for (int32_t i = 0; i < a->count;) {
            DPObj* entry = &a->vector[i];
            DPDict* annot = dpObjAsDict(dpDocResolve(doc, entry));
            if (!annot || !dpDictRawValue(annot, "AcroFormWidget")) {
                i++;
                continue;
            }
            // The id is noted before the annotation is changed, so when the list cannot grow the
            // widget is still whole in Annots.
            if (list && list->ids && kvnBufferAddInt(list->ids, int32_t(dpDictGetId(annot))))
                return kvnErrorOr(KVN_ERR_NO_MEMORY);
            dpDictRemoveKey(annot, "AcroFormWidget");
            if (dpArrayDelete(a, i)) return kvnErrorOr(KVN_ERR_INTERNAL);
        }
    }
    // The entry is read unresolved because its object id is needed below when it is a reference.
    DPObj* form = dpDictRawValue(page->pageDict, "AcroForm");
    if (form) {
        DPDict* acro = dpObjAsDict(dpDocResolve(doc, form));
        // The first form met wins; later pages sharing the list do not replace it.
        if (list && !list->acroForm) list->acroForm = acro;
        if (form->type == DP_REF) dpDocSetObjFlag(doc, form->u.id, 1);
        dpDictRemoveKey(page->pageDict, "AcroForm");
    }
    kvnErrorClear();  // a page without widgets is no failure
    return 0;
}

// ---------------------------------------------------------------------------
// Link page references across page copies

struct DPLinkIDsMade {
    // Only pages whose key was newly made are listed, so a key that was there before is left
    // alone. The pointers are borrowed: the dictionaries must outlive this record, as freeing it
    // writes to them.
    std::vector<DPDict*> pages;
};

namespace {

// Any other mode restores.
constexpr int kRecord = 1;

// One walk over links: its mode, the pages given new ids (record) and the
// pages by link id (restore, made on first need).
struct LinkWalk {
    DPDOC* doc;
    int mode;
    DPLinkIDsMade* made;
    // Kept apart from the map being empty, so that a document without any link ids is scanned once
    // and not at every lookup.
    bool indexed = false;
    // Keyed by the address of the name, which relies on equal names sharing one DPName in the name
    // table.
    std::unordered_map<const DPName*, DPDict*> pages;

    LinkWalk(DPDOC* d, int m, DPLinkIDsMade* noted) : doc(d), mode(m), made(noted) {}

    // The page dictionary carrying the PageLinkID (the first in page order),
    // or none.
    DPDict* pageWithLinkID(const DPName* id) {
        if (!indexed) {
            indexed = true;
            // Going backwards lets the earlier page overwrite the later one: if pages 2 and 5
            // carry the same id, 5 is entered first and 2 replaces it. Ids added after this scan
            // are not seen by the same walk.
            for (int32_t i = doc->pageCount - 1; i >= 0; i--) {
                DPDict* page = dpDocGetPageDict(doc, i);
                DPObj* v = page ? dpDictRawValue(page, "PageLinkID") : nullptr;
                if (v && v->type == DP_NAME) pages[v->u.name] = page;
            }
            kvnErrorTolerate("pages without a dictionary carry no link id");
        }
        auto it = pages.find(id);
        return it == pages.end() ? nullptr : it->second;
    }
};

// Changes element 0 of the array in place. An array that is missing or empty, or whose element
// needs no change in this mode, counts as success.
int changeArray(LinkWalk& w, DPObj* dest) {
    DPDOC* doc = w.doc;
    DPArray* a = dest && dest->type == DP_ARRAY ? dest->u.array : nullptr;
    if (!a || a->count < 1) return 0;
    DPObj* first = &a->vector[0];
    DPObj v;
    if (w.mode == kRecord) {
        // A page already named by its link id was recorded by an earlier walk.
        if (first->type == DP_NAME || first->type == DP_NULL) return 0;
        DPObj* target = dpDocResolve(doc, first);
        if (!target) return 0;
        DPDict* page = dpObjAsDict(target);
        if (!page)
            return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT,
                            "array element not dict for changeArrayPageRefs");
        // A page held directly in the array has no reference to read, so its own object id is
        // taken.
        DPObjId id = first->type == DP_REF ? first->u.id : dpDictGetId(page);
        // A target that is not in the page tree keeps its reference: a restore finds pages through
        // the tree and could never match its id.
        if (!id || !dpDocIsRefInPageTree(doc, dpObjIdNumber(id))) return 0;
        // This must be read before the id is asked for, since that call creates the key and every
        // page would then look old.
        const bool fresh = !dpDictRawValue(page, "PageLinkID");
        const char* name = dpDictGetPageLinkID(page);
        if (!name) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        if (fresh && w.made) w.made->pages.push_back(page);
        return dpArraySetObj(a, 0, dpObjSetName(name, &v));
    }
    // A page still given by reference (or none) is live already.
    if (first->type == DP_REF || first->type == DP_NULL) return 0;
    if (first->type != DP_NAME || !first->u.name)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "page number not DPName for changeArrayPageRefs");
    const DPName* id = first->u.name;
    DPDict* page = w.pageWithLinkID(id);
    // A reference needs an object id, so a page found without one is treated like a page not found
    // and the element becomes null.
    if (page && dpDictGetId(page)) return dpArraySetObj(a, 0, dpObjSetRef(dpDictGetId(page), &v));
    // The null is stored before the report, so the id name does not stay in the array even though
    // the link has lost its page.
    int rc = dpArraySetObj(a, 0, dpObjNull());
    if (rc) return rc;
    if (!page) {
        KVN_ERROR(KVN_ERR_NOT_EXIST, "Unable to find page ref for link ID %s", dpNameGetStr(id));
        kvnDiag(__FILE__, __LINE__, "links", "%s", kvnErrorText());
        kvnErrorTolerate("a link to a page that was not copied keeps its annotation with no page");
    }
    return 0;
}

// The array a named destination stands for in the document, or none.
DPObj* namedArray(DPDOC* doc, DPObj* dest, int* rc) {
    *rc = 0;
    // A string is looked up in the Dests name tree, a name in the catalogue's Dests dictionary.
    // The result is the document's own array and not a copy, so a change to it reaches every link
    // using that name.
    DPObj* found = nullptr;
    if (dest->type == DP_STRING && dest->u.str) {
        char key[128];
        viewDestNameKey(dest, key);
        found = dpDocResolve(doc, dpDocLookupNameTree(doc, "Dests", key));
        if (!found) kvnErrorTolerate("a name missing from the tree names no page to keep");
    } else if (dest->type == DP_NAME && dest->u.name) {
        DPDict* dests = dpDictValueDict(doc->catalogue, "Dests");
        if (!dests) {
            *rc =
                KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT,
                         "Dests dictionary not found in document for dpAnnotChangeActionPageRefs");
            return nullptr;
        }
        found = dpDictValue(dests, dpNameGetStr(dest->u.name));
    } else {
        KVN_ERROR(KVN_ERR_UNEXPECTED_FORMAT,
                  "Require string for dest not name for dpAnnotChangeActionPageRefs");
        return nullptr;
    }
    // Either lookup may give a dictionary that holds the array under D.
    if (DPDict* d = dpObjAsDict(found)) found = dpDictValue(d, "D");
    return found && found->type == DP_ARRAY ? found : nullptr;
}

// A name that leads to no array is passed over as success. When two links use one name, the second
// record visit finds element 0 already a name and leaves it.
int changeNamed(LinkWalk& w, DPObj* dest) {
    if (!dest) return 0;
    int rc = 0;
    DPObj* array = namedArray(w.doc, dest, &rc);
    if (rc) return rc;
    return array ? changeArray(w, array) : 0;
}

int changePage(LinkWalk& w, DPDict* pageDict) {
    DPDOC* doc = w.doc;
    DPObj* annots = pageDict ? dpDocResolve(doc, dpDictRawValue(pageDict, "Annots")) : nullptr;
    if (!annots || annots->type != DP_ARRAY) return 0;
    DPArray* list = annots->u.array;
    for (int32_t i = 0; i < list->count; i++) {
        DPObj* entry = &list->vector[i];
        DPObj* resolved = dpDocResolve(doc, entry);
        // This is the one link failure that ends the page's walk; the errors gathered in rc below
        // are logged and passed over.
        if (!resolved) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        DPDict* annot = dpObjAsDict(resolved);
        if (!annot || !dpAnnotHasSupportedAction(annot)) continue;
        DPObj* type = dpAnnotGetActionType(annot);
        if (!dpObjIsName(type, "GoTo") && !dpObjIsName(type, "GoToR")) continue;
        int rc = 0;
        // Dest comes before D, and the action A is used only when both are missing. The raw value
        // is tested, so an entry that is there but does not resolve is an error and does not fall
        // through to A.
        DPObj* raw = dpDictRawValue(annot, "Dest");
        if (!raw) raw = dpDictRawValue(annot, "D");
        if (raw) {
            DPObj* dest = dpDocResolve(doc, raw);
            if (!dest)
                rc = kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
            else if (dest->type == DP_ARRAY)
                rc = changeArray(w, dest);
            else
                rc = changeNamed(w, dest);
        } else if (DPDict* action = dpDictValueDict(annot, "A")) {
            DPObj* s = dpDictValue(action, "S");
            if (!s || s->type != DP_NAME) {
                rc = KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT,
                              "'S' missing from action dict for changeActionDictPageRefs");
            } else if (!dpObjIsName(s, "GoTo")) {
                // Through A only GoTo is rewritten. Any other action type is logged below and the
                // link is left as it was.
                rc = KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT,
                              "Cannot deal with '%s' action for changeActionDictPageRefs",
                              dpNameGetStr(s->u.name));
            } else {
                // An action whose D is missing or null has nothing to rewrite and is no error.
                DPObj* d = dpDictValue(action, "D");
                if (d && d->type == DP_ARRAY)
                    rc = changeArray(w, d);
                else if (d && d->type != DP_NULL)
                    rc = changeNamed(w, d);
            }
        } else {
            rc = KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT,
                          "Destination missing from hyperlink for dpAnnotChangeActionPageRefs");
        }
        // Only an annotation held by reference has an object id here to set the flag on.
        if (rc == 0 && entry->type == DP_REF) dpDocSetObjFlag(doc, entry->u.id, 0);
        // The failure is settled here, so one bad link does not keep the rest of the page from
        // being rewritten.
        if (rc) {
            kvnDiag(__FILE__, __LINE__, "links", "%s", kvnErrorText());
            kvnErrorTolerate("a link that cannot be rewritten keeps what it had; the others go on");
        }
    }
    return 0;
}

}  // namespace

DPLinkIDsMade* dpLinkIDsMadeCreate() {
    // The allocation failure is turned into the module's error and a null result, so no exception
    // reaches the caller.
    try {
        return new DPLinkIDsMade;
    } catch (const std::bad_alloc&) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpLinkIDsMadeCreate");
        return nullptr;
    }
}

void dpLinkIDsMadeFree(DPLinkIDsMade* made) {
    if (!made) return;
    // The keys go before the record does; it is the only list of which pages were given one.
    for (DPDict* page : made->pages) dpDictRemoveKey(page, "PageLinkID");
    delete made;
}

int changeActionDictPageRefs(DPDOC* doc, DPDict* pageDict, int32_t, int mode) {
    if (!doc) return 0;
    // Each call has its own walk, so a restore by this route scans the document's pages anew when
    // it first needs an id. The range functions share one walk over all their pages.
    LinkWalk w(doc, mode, nullptr);
    return changePage(w, pageDict);
}

int dpAnnotChangeActionPageRefs(DPDOC* doc, DPObj* dest, int mode) {
    if (!doc) return 0;
    LinkWalk w(doc, mode, nullptr);
    return changeNamed(w, dest);
}

int changeArrayPageRefs(DPDOC* doc, DPObj* dest, int mode) {
    if (!doc) return 0;
    LinkWalk w(doc, mode, nullptr);
    return changeArray(w, dest);
}

int dpDocLinksToPageIDs(DPDOC* doc, int32_t first, int32_t end) {
    return dpDocLinksToPageIDsNoting(doc, first, end, nullptr);
}

int dpDocLinksToPageIDsNoting(DPDOC* doc, int32_t first, int32_t end, DPLinkIDsMade* made) {
    if (!doc) return 0;
    if (end > doc->pageCount) end = doc->pageCount;
    LinkWalk w(doc, kRecord, made);
    // The page dictionaries are all the walk needs: no page record is made.
    for (int32_t i = first < 0 ? 0 : first; i < end; i++) {
        DPDict* page = dpDocGetPageDict(doc, i);
        if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        // A failure leaves the earlier pages recorded. The ids made so far are already in the
        // caller's record and can still be removed through it.
        if (int rc = changePage(w, page)) return rc;
    }
    return 0;
}

int dpDocLinksFromPageIDs(DPDOC* doc, int32_t first, int32_t end) {
    if (!doc) return 0;
    if (end > doc->pageCount) end = doc->pageCount;
    if (first < 0) first = 0;
    int rc = 0;
    // The lookup covers the whole document, not just first to end, so a link may lead to a page
    // outside the range.
    LinkWalk w(doc, 0, nullptr);
    for (int32_t i = first; i < end && !rc; i++) {
        DPDict* page = dpDocGetPageDict(doc, i);
        if (!page) break;
        rc = changePage(w, page);
    }
    // The keys go whatever the walk did: they must not reach a saved file.
    {
        KVNErrorKeeper kept;
        for (int32_t i = first; i < end; i++)
            dpDictRemoveKey(dpDocGetPageDict(doc, i), "PageLinkID");
    }
    // After a failed walk the error is left for the caller; it is dropped only on success.
    if (!rc) kvnErrorTolerate("pages without a dictionary have no key to remove");
    return rc;
}
