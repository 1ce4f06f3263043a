// The page map and the /Pages tree: look-ups, page edits in the map, and
// flattening and rebuilding the tree from the map for the writer.
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dpentry.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpinteractiveform.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dptlines.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

// Ancestors followed when an inherited attribute is looked for; deeper
// chains (or /Parent loops) stop here.
constexpr int32_t kMaxParentDepth = DP_PAGE_TREE_MAX_DEPTH;
// Ceiling for the page count in dpDocAppendNewPages. It is tested as n > kMaxPages - count, so the
// int32_t sum count + n is formed only once it is known to fit.
constexpr int32_t kMaxPages = 0x3fffffff;
// The rectangle order is top, left, bottom, right, as in DPRect{height, 0, 0, width} below, so
// this is a box 200 wide and 500 high. It serves when no width is given and no template page can
// be loaded.
const DPRect kNoTemplateBox = {500, 0, 0, 200};

// Resolves the catalogue's /Pages on each call, so a root that was replaced or found again is seen
// at once. A null document, a missing entry or a value that is no dictionary gives none.
DPDict* pagesDict(DPDOC* doc) {
    return doc ? dpObjAsDict(dpDocResolve(doc, dpDictRawValue(doc->catalogue, "Pages"))) : nullptr;
}

// What every edit of the page map does at its end.
void pageMapEdited(DPDOC* doc) {
    // Tells the writer that /Kids is out of step with the map. dpDocRebuildPageTree and
    // dpDocRebuildPageTreeRoot clear it once the tree matches again.
    doc->pageTreeChanged = 1;
    dpDocSetModified(doc);
    if (doc->selection) dpSelectClear(doc->selection);
}

// A blank page: a new indirect /Type /Page dictionary with an empty indirect
// /Resources, its boxes and rotation, parsed with an empty display list.
DPPage* blankPage(DPDOC* doc, int32_t slot, const DPRect& media, const DPRect& crop, int32_t rotate) {
    // If the first dictionary cannot be made the second is not tried, so testing resources alone
    // covers both failures. /Resources goes in as a reference, which needs the object number that
    // an indirect dictionary has.
    DPDict* dict = dpDictCreateIndirect(doc);
    DPDict* resources = dict ? dpDictCreateIndirect(doc) : nullptr;
    if (!resources || dpDictPutNameStr(dict, "Type", "Page")) return nullptr;
    if (dpDictPutRef(dict, "Resources", dpDictGetId(resources))) return nullptr;
    DPPage* page = dpPageFromDict(doc, dict, slot);
    if (!page) return nullptr;
    // The first failing step skips the rest through rc. A rotation of 0 writes no /Rotate, since a
    // page without that key is unrotated anyway.
    int rc = dpPageStoreBox(page, "MediaBox", &media);
    if (!rc) rc = dpPageStoreBox(page, "CropBox", &crop);
    if (!rc && rotate) rc = dpPageSetRotate(page, rotate);
    if (rc) {
        dpPageFree(page);
        return nullptr;
    }
    // The page record keeps its boxes beside the dictionary entries. They must agree, because
    // dpDocInsertNewPage reads these fields, not the dictionary, when this page later serves as
    // template.
    page->mediaBox = media;
    page->cropBox = crop;
    dpPageResetVisualList(page, 1);
    page->parsed = 1;
    kvnErrorTolerate("a new page is whole without guides, which do not load yet");
    return page;
}

// Copies the inheritable attributes a page lacks from its nearest ancestor
// that has them, then points its /Parent at the root.
int flattenPage(DPDOC* doc, DPDict* page, DPObjId rootId) {
    // A page without /Parent has nothing to inherit and is left untouched here.
    // dpDocBuildPagesKids sets the /Parent of the pages it lists, so such a page is still linked
    // later.
    DPObj* parent = dpDictRawValue(page, "Parent");
    if (!parent) return 0;
    for (const char* key : {"Resources", "MediaBox", "CropBox", "Rotate"}) {
        // The page's own entry wins whatever it holds. Only a missing key starts the climb,
        // whereas an ancestor's null entry is passed over below.
        if (dpDictRawValue(page, key)) continue;
        // The set starts with the page itself and is made anew for each key. With nodes A and B
        // that name each other as parent, A and B are inserted, the second A is refused, and the
        // climb ends without a value.
        std::unordered_set<const DPDict*> seen{page};
        DPDict* node = dpObjAsDict(dpDocResolve(doc, dpDictRawValue(page, "Parent")));
        for (int32_t depth = 0; node && depth < kMaxParentDepth && seen.insert(node).second; depth++) {
            if (DPObj* v = dpDictRawValue(node, key); v && v->type != DP_NULL) {
                // The copy is shallow: an inherited reference stays a reference, so pages that
                // took /Resources from one ancestor go on sharing that one object.
                DPObj copy = *v;
                if (int rc = dpDictPutValue(page, key, &copy)) return rc;
                break;
            }
            node = dpObjAsDict(dpDocResolve(doc, dpDictRawValue(node, "Parent")));
        }
    }
    kvnErrorTolerate("an ancestor that cannot be read has nothing to pass on");
    // Must come last: each climb above starts from the page's old /Parent, and pointing it at the
    // root earlier would lose whatever the intermediate nodes hold.
    return dpDictPutRef(page, "Parent", rootId);
}

// Carries the root's id into flattenCallback and a failure out of it. dpDocFlattenPageTree can
// then tell a page that could not be flattened from a code of the walk itself.
struct FlattenWalk {
    DPObjId rootId;
    int failure = 0;
};

// Called by the page tree walk for a page node. 0 lets the walk go on and another value ends it. A
// kid must be a reference to a dictionary to be flattened; others are skipped without failing the
// walk.
int flattenCallback(DPDOC* doc, DPObj* node, void* user) {
    auto* walk = static_cast<FlattenWalk*>(user);
    DPDict* page = node && node->type == DP_REF ? dpObjAsDict(dpDocResolve(doc, node)) : nullptr;
    if (!page) {
        kvnErrorTolerate("a kid that is not a page dictionary is left as it is");
        return 0;
    }
    if (int rc = flattenPage(doc, page, walk->rootId)) {
        walk->failure = rc;
        return rc;
    }
    return 0;
}

// Compares object numbers and ignores the generation, as the caller has only a number to look for.
int findRefCallback(DPDOC*, DPObj* node, void* user) {
    uint32_t sought = *static_cast<uint32_t*>(user);
    if (node && node->type == DP_REF && dpObjIdNumber(node->u.id) == sought) {
        // A hit is reported as an error because that is how a callback stops the walk early.
        // dpDocIsRefInPageTree compares this very text, so the two strings must be changed
        // together.
        return KVN_FAIL(KVN_ERR_CANCEL, "Ref is in Pages Tree");
    }
    return 0;
}

// The first dictionary of the file whose /Type is /Pages becomes the
// catalogue's /Pages.
DPDict* findPagesObject(DPDOC* doc) {
    for (int32_t i = 1; i < dpXRefCount(doc); i++) {
        DPObjId id = dpXRefGetIdAt(doc, i);
        DPObj* v = id ? dpDocGetObj(doc, id) : nullptr;
        if (!v || v->type != DP_DICT || !dpObjIsName(dpDictRawValue(v->u.dict, "Type"), "Pages")) continue;
        // The found root is written into the catalogue, so later calls of pagesDict reach it
        // without another search. Merely counting the pages can therefore change the catalogue.
        if (dpDictPutRef(doc->catalogue, "Pages", id)) return nullptr;
        kvnErrorTolerate("objects that cannot be read are not the page tree");
        return v->u.dict;
    }
    kvnErrorTolerate("objects that cannot be read are not the page tree");
    return nullptr;
}

}  // namespace

// New page-map arrays of n slots (at least one) from the document arena.
bool dpDocNewPageMapArrays(DPDOC* doc, int32_t n, DPObjId** ids, DPPage*** pages) {
    // Even an empty map gets a real array, because a non-null pageObjIds is how dpDocGetNumPages
    // and dpDocRebuildPageTreeRoot tell a loaded map from one not loaded yet.
    size_t slots = size_t(n > 0 ? n : 1);
    *ids = static_cast<DPObjId*>(kvnChainAllocr(doc->arena, slots * sizeof(DPObjId)));
    *pages = static_cast<DPPage**>(kvnChainAllocr(doc->arena, slots * sizeof(DPPage*)));
    if (!*ids || !*pages) return false;
    // Zero is a meaningful state in both arrays: id 0 is a slot without a page dictionary, and a
    // null page is one that is not loaded.
    memset(*ids, 0, slots * sizeof(DPObjId));
    memset(*pages, 0, slots * sizeof(DPPage*));
    return true;
}

// The arrays now hold exactly the page count (see dpDocAppendPage).
void dpDocInstallPageMap(DPDOC* doc, DPObjId* ids, DPPage** pages, int32_t count) {
    // The former arrays are not released here: they came from the document's arena and go with it.
    // Pages already loaded keep their records and merely get the number of their new slot.
    doc->pageObjIds = ids;
    doc->pages = pages;
    doc->pageCount = count;
    doc->pageCapacity = 0;
    for (int32_t i = 0; i < count; i++)
        if (pages[i]) pages[i]->pageNum = i;
}

// ---------------------------------------------------------------------------
// Counting

int32_t dpDocGetNumPages(DPDOC* doc) {
    if (!doc) return 0;
    // Once loaded, the map decides. /Count is read before that, so a damaged /Count no longer
    // matters after loading.
    if (doc->pageObjIds) return doc->pageCount;
    DPDict* pages = pagesDict(doc);
    // The search runs only when the catalogue has no /Pages key at all. An entry that is present
    // but leads to no dictionary is reported as an error instead of being replaced.
    if (!pages && doc->catalogue && !dpDictRawValue(doc->catalogue, "Pages")) pages = findPagesObject(doc);
    if (!pages) {
        KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "Page Tree Missing from Dictionary");
        return 0;
    }
    if (dpObjIsName(dpDictRawValue(pages, "Type"), "Page")) return 1;
    DPObj* count = dpDocResolve(doc, dpDictRawValue(pages, "Count"));
    // An integer of 0 or more is accepted; a real number, a negative count or a missing entry
    // gives 0 with an error recorded. A count of 0 records no error, so a caller that must tell
    // the two apart has to look at the error.
    if (!count || count->type != DP_INT || count->u.i < 0) {
        KVN_ERROR(KVN_ERR_UNEXPECTED_FORMAT, "Page tree without a usable /Count");
        return 0;
    }
    return count->u.i;
}

// A missing /Count is not created. The answer is then whatever error is recorded, which may be 0,
// so 0 does not prove that a count was written. dpDocBuildPagesKids does write one.
int dpDocSetPagesCount(DPDOC* doc, int32_t count) {
    DPDict* pages = pagesDict(doc);
    if (!pages || !dpDictRawValue(pages, "Count")) return kvnErrorCode();
    return dpDictPutInt(pages, "Count", count);
}

int dpDocResetPageTreeCount(DPDOC* doc) {
    if (!doc) return 0;
    // Cleared before the root is looked up, so the flag is down even when there is no /Pages.
    // Unlike dpDocSetPagesCount, the write below also creates a missing /Count.
    doc->pageTreeChanged = 0;
    DPDict* pages = pagesDict(doc);
    return pages ? dpDictPutInt(pages, "Count", 1) : kvnErrorCode();
}

// ---------------------------------------------------------------------------
// Look-ups

DPDict* dpDocGetPageDict(DPDOC* doc, int32_t index) {
    if (!doc || !doc->pageObjIds || index < 0 || index >= doc->pageCount) return nullptr;
    DPObjId id = doc->pageObjIds[index];
    DPObj* v = id ? dpDocGetObj(doc, id) : nullptr;
    // An object that cannot be fetched keeps the error of the fetch. The format error below is for
    // an empty slot or an object of another type.
    if (id && !v) return nullptr;
    if (!v || v->type != DP_DICT || !v->u.dict) {
        KVN_ERROR(KVN_ERR_UNEXPECTED_FORMAT, "dpDocGetPage: page dictionary");
        return nullptr;
    }
    return v->u.dict;
}

// Works on the map alone and loads no page. Empty slots are skipped so that number 0 does not
// match them, and when several slots hold the same object the lowest one is given. A map not yet
// loaded gives -1.
int32_t dpDocFindPageByObjNum(DPDOC* doc, uint32_t objNum) {
    for (int32_t i = 0; doc && doc->pageObjIds && i < doc->pageCount; i++)
        if (doc->pageObjIds[i] && dpObjIdNumber(doc->pageObjIds[i]) == objNum) return i;
    return -1;
}

uint32_t dpDocGetPageObjNum(DPDOC* doc, int32_t index) {
    if (!doc || !doc->pageObjIds || index < 0 || index >= doc->pageCount) return 0;
    return dpObjIdNumber(doc->pageObjIds[index]);
}

// Reads page dictionaries without loading the pages. /GIDArray itself may be a reference, but its
// elements are compared as direct integers; a reference among them does not match.
int32_t dpDocFindPageOfGalley(DPDOC* doc, int32_t galleyId) {
    for (int32_t i = 0; doc && i < doc->pageCount; i++) {
        DPDict* dict = dpDocGetPageDict(doc, i);
        DPObj* gids = dict ? dpDocResolve(doc, dpDictRawValue(dict, "GIDArray")) : nullptr;
        DPArray* a = gids && gids->type == DP_ARRAY ? gids->u.array : nullptr;
        for (int32_t k = 0; a && k < a->count; k++)
            if (a->vector[k].type == DP_INT && a->vector[k].u.i == galleyId) return i;
    }
    kvnErrorTolerate("pages that cannot be read hold no galley");
    return -1;
}

// Compares dictionary pointers, not contents or object numbers, so the caller must pass the
// dictionary held by the document's object table, not a copy.
int32_t dpDocGetPageNumFromDict(DPDOC* doc, DPDict* dict) {
    for (int32_t i = 0; doc && i < doc->pageCount; i++)
        if (dpDocGetPageDict(doc, i) == dict) return i;
    KVN_ERROR(KVN_ERR_NOT_EXIST, "unable to get page number from dict");
    return -1;
}

DPPage* dpDocGetPageByObjNum(DPDOC* doc, uint32_t objNum) {
    if (!doc) return nullptr;
    // First tries the number with generation 0. If that gives no dictionary, the map is searched
    // by number alone and its full id is used: a page stored as object 12, generation 3, is found
    // by that second way when generation 0 yields nothing.
    DPObj* v = dpDocGetObj(doc, dpObjIdMake(objNum, 0));
    DPDict* dict = dpObjAsDict(v);
    if (dict) {
        // The generation is the object's own, whatever the number held.
        for (int32_t i = 0; i < doc->pageCount; i++)
            if (doc->pageObjIds[i] && dpObjIdNumber(doc->pageObjIds[i]) == objNum && dpDocGetPageDict(doc, i) == dict)
                return dpDocGetPage(doc, i);
    } else {
        int32_t i = dpDocFindPageByObjNum(doc, objNum);
        if (i >= 0 && dpDocGetPageDict(doc, i)) return dpDocGetPage(doc, i);
    }
    KVN_ERROR(KVN_ERR_NOT_EXIST, "unable to get page number from dict");
    return nullptr;
}

int dpDocIsRefInPageTree(DPDOC* doc, uint32_t objNum) {
    if (!doc) return 0;
    int rc = dpDocWalkPageTree(doc, findRefCallback, &objNum);
    // Both the code and the text are tested, since a cancel raised elsewhere during the walk would
    // carry the same code without meaning that the object was met.
    bool found = rc == KVN_ERR_CANCEL && strcmp(kvnErrorText(), "Ref is in Pages Tree") == 0;
    kvnErrorTolerate("the walk stops with an error when it meets the object: that is the answer");
    return found ? 1 : 0;
}

// Looks at loaded pages only: an object in memory belongs to the storage of a page that is loaded,
// so nothing has to be loaded for the search.
DPPage* dpDocFindPageOfObject(DPDOC* doc, const DPVisObj* obj) {
    for (int32_t i = 0; doc && doc->pages && obj && i < doc->pageCount; i++)
        if (doc->pages[i] && dpPageOwnsObject(doc->pages[i], obj)) return doc->pages[i];
    return nullptr;
}

int dpDocAssignPageOids(DPDOC* doc) {
    for (int32_t i = 0; doc && i < doc->pageCount; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        char oid[20];
        // Called for its effect on the page; the text is thrown away. Each page is released before
        // the next is loaded, and pages handled before a failure keep their ids.
        dpPageGetOidStr(page, oid, sizeof oid);
        dpPageFree(page);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Page edits

int dpDocInsertNewPage(DPDOC* doc, int32_t position, int mode, int32_t templateIndex, float width, float height) {
    if (!doc) return 0;
    // The position must name an existing page, so a document without pages cannot grow this way;
    // dpDocAppendNewPages serves there.
    if (position < 0 || position >= doc->pageCount) {
        return KVN_FAIL(KVN_ERR_RANGE, "Invalid page number to insert new page");
    }
    int32_t count = doc->pageCount;
    DPObjId* ids;
    DPPage** pages;
    // The new map is built aside and installed once the page exists. Until then a failure leaves
    // the document's map as it was.
    if (!dpDocNewPageMapArrays(doc, count + 1, &ids, &pages)) return kvnErrorOr(KVN_ERR_NO_MEMORY);

    DPPage* templ = doc->pages && templateIndex >= 0 && templateIndex < count ? doc->pages[templateIndex] : nullptr;
    DPPage* loadedTemplate = nullptr;
    if (!templ) {
        loadedTemplate = dpDocGetPage(doc, 0);
        templ = loadedTemplate;
        kvnErrorTolerate("without a first page the new page takes the default size");
    }
    DPRect media = kNoTemplateBox;
    DPRect crop = kNoTemplateBox;
    // Exactly -1 selects the template's boxes, and height is then ignored. Otherwise 200 by 500
    // gives {500, 0, 0, 200} for both boxes.
    if (width != -1.0f) {
        media = crop = DPRect{height, 0, 0, width};
    } else if (templ) {
        media = templ->mediaBox;
        crop = templ->cropBox;
    }
    // Brings the rotation to 0, 90, 180 or 270: -90 becomes 270, 450 becomes 90, and 45 becomes 0.
    // It is taken from the template even when the size is given by the caller.
    int32_t rotate = templ ? dpPageGetRotate(templ) % 360 : 0;
    if (rotate < 0) rotate += 360;
    if (rotate != 90 && rotate != 180 && rotate != 270) rotate = 0;
    // Released before the slots are copied: a page loaded only for this may
    // go from the map again.
    if (loadedTemplate) dpPageFree(loadedTemplate);
    kvnErrorTolerate("a template rotation that cannot be read counts as none");

    // Any mode but 1 inserts after. With three pages and position 1, mode 1 gives slot 1 and old
    // pages 0, 1, 2 go to 0, 2, 3; mode 0 gives slot 2 and they go to 0, 1, 3. The copy loop steps
    // over the new slot.
    int32_t newSlot = mode == 1 ? position : position + 1;
    for (int32_t from = 0, to = 0; from < count; from++, to++) {
        if (to == newSlot) to++;
        ids[to] = doc->pageObjIds[from];
        pages[to] = doc->pages ? doc->pages[from] : nullptr;
    }
    DPPage* page = blankPage(doc, newSlot, media, crop, rotate);
    if (!page) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    ids[newSlot] = dpDictGetId(page->pageDict);
    pages[newSlot] = page;
    page->useCount = 1;  // the map's own use: the page stays loaded

    // Installing also renumbers the loaded pages that moved up behind the new one.
    dpDocInstallPageMap(doc, ids, pages, count + 1);
    dpDocSetPagesCount(doc, count + 1);
    kvnErrorTolerate("a tree without /Count is given one when it is rebuilt");
    pageMapEdited(doc);
    return 0;
}

int dpDocAppendNewPages(DPDOC* doc, int32_t n, float width, float height) {
    if (!doc || n <= 0) return 0;
    int32_t count = doc->pageCount;
    if (n > kMaxPages - count) return KVN_FAIL(KVN_ERR_LIMIT, "dpDocAppendNewPages: %d pages", n);
    DPObjId* ids;
    DPPage** pages;
    if (!dpDocNewPageMapArrays(doc, count + n, &ids, &pages)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The guard keeps the copies away from a map that may not exist when there are no pages.
    // Without a pages array the old slots stay null, that is, not loaded.
    if (count > 0) {
        memcpy(ids, doc->pageObjIds, size_t(count) * sizeof(DPObjId));
        if (doc->pages) memcpy(pages, doc->pages, size_t(count) * sizeof(DPPage*));
    }
    // Here -1 has no special meaning: the width and height are used as they come. The new pages
    // are unrotated and share nothing with existing pages.
    DPRect box{height, 0, 0, width};
    for (int32_t i = count; i < count + n; i++) {
        DPPage* page = blankPage(doc, i, box, box, 0);
        if (!page) {
            // The pages made so far are not in the map: they go with the
            // document's removed pages.
            for (int32_t k = count; k < i; k++) dpPageFree(pages[k]);
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
        ids[i] = dpDictGetId(page->pageDict);
        pages[i] = page;
        page->useCount = 1;
    }
    dpDocInstallPageMap(doc, ids, pages, count + n);
    dpDocSetPagesCount(doc, count + n);
    kvnErrorTolerate("a tree without /Count is given one when it is rebuilt");
    pageMapEdited(doc);
    return 0;
}

int dpDocDeletePage(DPDOC* doc, int32_t index) {
    if (!doc || index < 0) return 0;
    if (index >= doc->pageCount) return KVN_FAIL(KVN_ERR_RANGE, "Bad pagenumber");
    // Read before anything changes, because the slot is overwritten when the map closes up. An id
    // of 0 means there is no object to delete and no sharing to look for.
    DPObjId id = doc->pageObjIds[index];
    bool shared = false;
    for (int32_t i = 0; id && i < doc->pageCount && !shared; i++)
        shared = i != index && doc->pageObjIds[i] == id;
    // The page's annotations go with it, and its widgets leave the form: a
    // saved file would otherwise list fields whose objects are gone. Read
    // while the page's objects are still in the file; a page dictionary
    // another slot still shows keeps them.
    if (id && !shared) {
        if (DPPage* page = dpDocGetPage(doc, index)) {
            dpPageDeleteAllAnnots(page);
            if (int rc = dpDocDeleteWidgetsForPage(doc, page)) {
                dpPageFree(page);
                return rc;
            }
            dpPageFree(page);
        } else {
            kvnErrorTolerate("a page that cannot be loaded is deleted without its annotations");
        }
    }
    // Taken after the annotation work, because loading and releasing the page there may have
    // changed what this slot holds.
    DPPage* deleted = doc->pages ? doc->pages[index] : nullptr;
    // Nothing may keep pointing into the deleted page's storage.
    for (int32_t i = 0; doc->pages && i < doc->pageCount; i++) {
        DPPage* p = doc->pages[i];
        if (!p || p == deleted) continue;
        // Adoption comes before the page leaves the map, so a failure here returns with the slots
        // still in place. Pages not parsed, or parsed without edits, are passed over.
        if (p->parsed && p->editCount)
            if (int rc = dpPageAdoptObjects(p)) return rc;
        if (deleted) dpPageTrimGalleyLinks(p, deleted);
    }
    if (id && !shared)
        if (int rc = dpXRefDeleteObj(doc, id)) return rc;

    // The page record is not freed, since callers may still hold it. It moves to the document's
    // list of removed pages with a single use, that of the list, and with its edits forgotten.
    if (deleted) {
        auto* node = static_cast<DPPageNode*>(malloc(sizeof(DPPageNode)));
        if (!node) return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpDocDeletePage");
        deleted->useCount = 1;
        deleted->editCount = 0;
        node->page = deleted;
        node->next = doc->removedPages;
        doc->removedPages = node;
    }
    // Closes the gap in place: deleting page 1 of four moves slots 2 and 3 to 1 and 2. The last
    // slot is then cleared, so that no page is listed twice.
    for (int32_t i = index; i + 1 < doc->pageCount; i++) {
        doc->pageObjIds[i] = doc->pageObjIds[i + 1];
        if (doc->pages) {
            doc->pages[i] = doc->pages[i + 1];
            if (doc->pages[i]) doc->pages[i]->pageNum = i;
        }
    }
    doc->pageCount--;
    doc->pageObjIds[doc->pageCount] = 0;
    if (doc->pages) doc->pages[doc->pageCount] = nullptr;
    // The map is already complete at this point, so pageMapEdited runs whatever the result. An
    // error returned from here concerns /Count alone, and the page is gone all the same.
    int rc = dpDocSetPagesCount(doc, doc->pageCount);
    pageMapEdited(doc);
    return rc;
}

// ---------------------------------------------------------------------------
// Flattening and rebuilding

int dpDocFlattenPageTree(DPDOC* doc, int deleteRoot) {
    if (!doc) return 0;
    DPObj* rootRef = dpDictRawValue(doc->catalogue, "Pages");
    DPDict* root = pagesDict(doc);
    // A lost tree has nothing to flatten: the rebuild makes a new one from
    // the page map.
    if (!rootRef || !root) return kvnErrorCode();
    // The id comes from the catalogue's reference, or from the dictionary itself when /Pages is
    // held directly. Pages get it as their /Parent, and the clean-up uses it to recognise the
    // root.
    DPObjId rootId = rootRef->type == DP_REF ? rootRef->u.id : dpDictGetId(root);
    KVNBuff* refs = kvnBufferCreateX();
    if (!refs) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // A pass number for the walk, kept in the root as a value of operator type. A stored 4 makes
    // this pass 5, and a root without a stamp starts at 0. It is written back afterwards, even on
    // failure, so that the next pass gets a different number.
    DPObj* stamp = dpDictRawValue(root, "Visited");
    int32_t fresh = stamp && stamp->type == DP_OPERATOR ? stamp->u.i + 1 : 0;
    FlattenWalk walk{rootId};
    // Repair is held off while the tree is walked, and the caller's setting is put back before any
    // result is looked at.
    int32_t noRepair = doc->noRepair;
    doc->noRepair = 1;
    DPObj start = *rootRef;
    int rc = dpPageTreeWalk(doc, &start, refs, flattenCallback, fresh, &walk);
    doc->noRepair = noRepair;
    if (DPName* key = dpNameCreate("Visited")) {
        DPObj marker{};
        marker.type = DP_OPERATOR;
        marker.u.i = fresh;
        dpDictPut(root, key, &marker);
    }
    if (walk.failure) rc = walk.failure;
    // Nodes are deleted only after the whole walk succeeded: until the last page is flattened, any
    // of them may still hold an attribute that a page has to inherit.
    if (!rc) {
        kvnErrorTolerate("kids the walk passed over do not fail the flattening");
        auto* nodes = static_cast<DPObjId*>(kvnBufferGetData(refs));
        int32_t n = int32_t(kvnBufferGetLength(refs) / sizeof(DPObjId));
        std::unordered_set<DPObjId> done;
        for (int32_t i = 0; i < n; i++) {
            DPObjId id = nodes[i];
            // The list can name a node twice or hold an id without a valid number; both are
            // skipped. The root stays unless deleteRoot is set, because the pages now point at it.
            if (dpObjIdNumber(id) < 1 || (id == rootId && !deleteRoot) || !done.insert(id).second) continue;
            dpDocSetObjFlag(doc, id, 1);
            dpDocFreeObj(doc, id);
            dpXRefDeleteObj(doc, id);
        }
        kvnErrorTolerate("an old tree node that cannot be removed stays as an unused object");
    }
    kvnBufferFree(refs);
    return rc;
}

namespace {

// Slots of pages lost with a damaged tree (no dictionary, nothing loaded)
// leave the map when the tree is rebuilt from it: the file cannot list them.
void dropLostPages(DPDOC* doc) {
    int32_t kept = 0;
    for (int32_t i = 0; doc->pageObjIds && i < doc->pageCount; i++) {
        DPPage* page = doc->pages ? doc->pages[i] : nullptr;
        // A slot goes only when it has neither an id nor a loaded page. Ids 5, 0, 7 with nothing
        // loaded become 5, 7, and the count falls from 3 to 2.
        if (!doc->pageObjIds[i] && !page) continue;
        doc->pageObjIds[kept] = doc->pageObjIds[i];
        if (doc->pages) {
            doc->pages[kept] = page;
            if (page) page->pageNum = kept;
        }
        kept++;
    }
    for (int32_t i = kept; i < doc->pageCount; i++) {
        doc->pageObjIds[i] = 0;
        if (doc->pages) doc->pages[i] = nullptr;
    }
    doc->pageCount = kept;
}

}  // namespace

DPDict* dpDocBuildPagesKids(DPDOC* doc, DPDict* pages, int32_t last) {
    if (!doc) return nullptr;
    // When the range reaches the end of the map, lost slots are dropped first and last is worked
    // out again from the smaller count. A partial range leaves the map alone, so the caller's slot
    // numbers stay valid.
    if (last >= doc->pageCount - 1) {
        dropLostPages(doc);
        last = doc->pageCount - 1;
    }
    if (!pages) pages = dpDictCreateIndirect(doc);
    // The pages' /Parent entries are references, so the node needs an object number; a direct
    // dictionary is refused.
    DPObjId pagesId = pages ? dpDictGetId(pages) : 0;
    if (!pagesId) {
        if (pages) KVN_ERROR(KVN_ERR_INVALID_ARG, "dpDocBuildPagesKids: /Pages without object number");
        return nullptr;
    }
    if (last >= doc->pageCount) last = doc->pageCount - 1;
    DPArray* kids = dpArrayCreate(doc, last + 1 > 0 ? last + 1 : 0);
    if (!kids) return nullptr;
    int32_t count = 0;
    for (int32_t i = 0; i <= last; i++) {
        DPObjId id = doc->pageObjIds[i];
        // Slots without an id are left out of /Kids but do not leave holes. Slots 5, 0, 7 in a
        // partial range give two kids and a /Count of 2, which is right because every kid is a
        // page directly under this node.
        if (!id) continue;
        DPObj ref;
        dpObjSetRef(id, &ref);
        if (dpPageObjSetParent(doc, &ref, pagesId) || dpArraySetObj(kids, count, &ref)) return nullptr;
        count++;
    }
    kids->count = count;  // made with a slot for every page
    DPObj v;
    // Written after all kids are in place, so a failure in the loop leaves the node's old /Kids,
    // though some pages may already point at the new parent.
    if (dpDictPutValue(pages, "Kids", dpObjSetArray(kids, &v)) || dpDictPutNameStr(pages, "Type", "Pages") ||
        dpDictPutInt(pages, "Count", count))
        return nullptr;
    return pages;
}

int dpDocRebuildPageTree(DPDOC* doc) {
    if (!doc) return 0;
    DPDict* pages = pagesDict(doc);
    if (!pages) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    if (!dpDocBuildPagesKids(doc, pages, doc->pageCount - 1)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Cleared after success only; a failed rebuild leaves the flag for the next try. This way
    // keeps the existing /Pages object, while dpDocRebuildPageTreeRoot makes a new one.
    doc->pageTreeChanged = 0;
    return 0;
}

int dpDocRebuildPageTreeRoot(DPDOC* doc) {
    if (!doc || !doc->catalogue) return 0;
    // Met while the page map is being loaded (the catalogue's /Pages is a
    // page): the writer builds the root once the map is there.
    if (!doc->pageObjIds) {
        doc->pageTreeChanged = 1;
        return 0;
    }
    DPDict* pages = dpDocBuildPagesKids(doc, nullptr, doc->pageCount - 1);
    if (!pages) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    doc->pageTreeChanged = 0;
    if (int rc = dpDictPutRef(doc->catalogue, "Pages", dpDictGetId(pages))) return rc;
    // Records that the catalogue now has a root built from the map. The setter below changes just
    // this flag and does not touch the tree.
    doc->pageTreeHasRoot = 1;
    return 0;
}

void dpDocSetPageTreeHasRoot(DPDOC* doc, int value) {
    if (doc) doc->pageTreeHasRoot = value ? 1 : 0;
}

int dpDocGetPageTreeHasRoot(DPDOC* doc) { return doc ? doc->pageTreeHasRoot : 0; }
