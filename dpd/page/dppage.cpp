// Page records: the page map built from the /Pages tree at open, pages
// loaded on demand and counted per use, and the page record's life.
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpannoticon.h"
#include "dpd/annot/dpannotlist.h"
#include "dpd/annot/dpinteractiveform.h"
#include "dpd/content/dpgstate.h"
#include "dpd/content/image/dpimage.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpcopy.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/page/dpguides.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextcluster.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlines.h"
#include "dpd/text/dptlrunaround.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"

namespace {

// An edited page stays loaded until the save, so the unused tail of its last
// block is held per page: small blocks keep that tail small.
constexpr uint64_t kObjectArenaBlock = 65536;
constexpr uint64_t kTextLineArenaBlock = 16384;
constexpr uint64_t kSmallArenaBlock = 1024;
constexpr uint64_t kDecorationArenaBlock = 16384;

std::atomic<int64_t> gRecordsAlive{0};

void freeRecord(DPPage* p) {
    gRecordsAlive--;
    dpParseContextFree(p->parseContext);
    free(p->gstateStack);
    free(p->groupStack);
    free(p->groupCounters);
    free(p->markStack);
    free(p->appearance);
    free(p);
}

int32_t walkStamp(DPDict* pages) {
    DPObj* v = dpDictRawValue(pages, "Visited");
    return v && v->type == DP_OPERATOR ? v->u.i + 1 : 0;
}

int putStamp(DPDict* dict, DPName* key, int32_t stamp) {
    DPObj marker{};
    marker.type = DP_OPERATOR;
    marker.u.i = stamp;
    return dpDictPut(dict, key, &marker);
}

// A node of the walk's path: a node with /Kids, the next kid to take and
// the pages met below it so far.
struct TreeFrame {
    DPDict* dict;
    DPArray* kids;
    int32_t next;
    int32_t pages;
};

// One walk of a page tree, iterative so that depth costs no stack. Nodes
// with /Kids are entered once (by the walk's own record and by their Visited
// stamp), so loops and shared nodes end; a page is a page each time it is
// listed. Where the tree is not what the page map will say (a loop, a shared
// node, a /Count that is not the number of pages below, a page listed twice
// or written inside /Kids), the page-tree-changed flag makes the save write
// the tree from the page map.
struct TreeWalk {
    DPDOC* doc;
    KVNBuff* refs;
    DPPageTreeProc callback;
    int32_t stamp;
    void* user;
    DPName* visitedKey;
    std::unordered_set<const DPDict*> nodes;
    // The pages met so far. Each is marked when met (in the dictionary
    // record, not as an entry: pages are the many) with a mark no other walk
    // uses, so the mark alone says whether this walk met a page. Only once
    // the process has walked 2^32 times can marks repeat; from then on the
    // pages are also listed, and a marked page is looked up in a set made
    // from the list when first needed.
    std::vector<const DPDict*> pageList;
    std::unordered_set<const DPDict*> pageSet;
    size_t pagesInSet = 0;
    std::vector<TreeFrame> path;
    uint32_t mark = 0;
    bool listed = false;

    void takeMark() {
        static std::atomic<uint64_t> walks{0};
        uint64_t n = walks.fetch_add(1, std::memory_order_relaxed) + 1;
        mark = uint32_t(n) ? uint32_t(n) : 1;  // 0 is a dictionary's "no mark"
        listed = n >= (uint64_t(1) << 32);
    }

    bool metBefore(const DPDict* dict) {
        if (dict->pageWalkMark != mark) return false;
        if (!listed) return true;
        for (; pagesInSet < pageList.size(); pagesInSet++) pageSet.insert(pageList[pagesInSet]);
        return pageSet.count(dict) != 0;
    }

    int failed() const {
        int code = kvnErrorCode();
        return code ? code : KVN_ERR_CANCEL;
    }

    int run(DPObj* root) {
        if (int rc = node(root, nullptr, 0)) return rc;
        while (!path.empty()) {
            TreeFrame& f = path.back();
            if (f.next >= f.kids->count) {
                DPObj* count = dpDocResolve(doc, dpDictRawValue(f.dict, "Count"));
                if (!count || count->type != DP_INT || count->u.i != f.pages)
                    doc->pageTreeChanged = 1;
                int32_t below = f.pages;
                path.pop_back();
                if (!path.empty()) path.back().pages += below;
                continue;
            }
            DPArray* kids = f.kids;
            int32_t i = f.next++;
            DPObj kid = kids->vector[i];
            if (kid.type == DP_NULL) {
                DPObj none;
                dpObjSetRef(0, &none);
                if (callback && callback(doc, &none, user)) return failed();
                continue;
            }
            if (int rc = node(&kid, kids, i)) return rc;
        }
        return 0;
    }

    // The dictionary of a node value, with the repair of a node written as
    // an array; none for a value that is passed over.
    DPDict* resolve(DPObj* value, int* rc) {
        if (value->type == DP_DICT) return value->u.dict;
        if (value->type != DP_REF) return nullptr;
        DPObj* v = dpDocGetObj(doc, value->u.id);
        if (!v) {
            // An unresolvable kid: the callback decides what it means.
            if (callback) callback(doc, value, user);
            return nullptr;
        }
        if (v->type == DP_DICT) return v->u.dict;
        if (v->type != DP_ARRAY || !v->u.array) return nullptr;
        // A node written as an array of key/value pairs is repaired.
        DPDict* dict = dpDictFromArray(doc, v->u.array);
        DPObj d{};
        d.type = DP_DICT;
        d.u.dict = dict;
        DPObjId id = value->u.id;
        if (!dict || (*rc = dpDocSetObj(doc, dpObjIdNumber(id), dpObjIdGeneration(id), &d))) {
            if (!*rc) *rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
            return nullptr;
        }
        return dict;
    }

    // A page listed where it cannot be kept as it is (written inside /Kids,
    // or listed again) becomes a page object of its own, and its listing a
    // reference to it. The page itself, or none on failure.
    DPDict* ownObject(DPDict* dict, bool again, DPArray* owner, int32_t index) {
        DPDict* page = again ? dpDictCopy(dict) : dict;
        if (page && again)
            if (DPName* oid = dpNameFind("KVOID")) dpDictRemove(page, oid);
        if (!page || !dpDocRegisterDict(doc, page)) return nullptr;
        DPObj ref;
        dpObjSetRef(dpDictGetId(page), &ref);
        if (owner && dpArraySetObj(owner, index, &ref)) return nullptr;
        doc->pageTreeChanged = 1;
        return page;
    }

    int node(DPObj* value, DPArray* owner, int32_t index) {
        if (!value) return 0;
        int rc = 0;
        DPDict* dict = resolve(value, &rc);
        if (rc) return rc;
        // Streams and values of other kinds among the kids are passed over.
        if (!dict) {
            kvnErrorTolerate("streams and values of other kinds among the kids are passed over");
            return 0;
        }
        bool byRef = value->type == DP_REF;
        DPObj* kidsValue = dpDocResolve(doc, dpDictRawValue(dict, "Kids"));
        // Taken now: stamping the node below may move its entries.
        DPArray* kids = kidsValue && kidsValue->type == DP_ARRAY ? kidsValue->u.array : nullptr;
        if (kids) {
            if (!nodes.insert(dict).second) {
                doc->pageTreeChanged = 1;
                return 0;
            }
            DPObj* mark = dpDictGetEntry(dict, visitedKey)
                              ? &dpDictGetEntry(dict, visitedKey)->value
                              : nullptr;
            if (mark && mark->type == DP_OPERATOR && mark->u.i == stamp) return 0;
            putStamp(dict, visitedKey, stamp);
            doc->pageTreeHasRoot = 1;
            if (byRef && refs && kvnBufferAddInt(refs, value->u.id)) return kvnErrorCode();
            if (path.size() >= size_t(DP_PAGE_TREE_MAX_DEPTH))
                return KVN_FAIL(KVN_ERR_LIMIT, "Page tree deeper than %d levels",
                                DP_PAGE_TREE_MAX_DEPTH);
            path.push_back({dict, kids, 0, 0});
            return 0;
        }
        bool direct = !byRef && !dpDictGetId(dict);
        bool again = metBefore(dict);
        if (!again && listed) pageList.push_back(dict);
        if (direct || again) {
            dict = ownObject(dict, again, owner, index);
            if (!dict) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            if (listed) pageList.push_back(dict);
        }
        dict->pageWalkMark = mark;
        if (!path.empty()) path.back().pages++;
        DPObj page = *value;
        if (!byRef || direct || again) dpObjSetRef(dpDictGetId(dict), &page);
        if (callback && callback(doc, &page, user)) return failed();
        // The catalogue's /Pages is itself a page: it gets a proper /Pages node.
        if (!doc->pageTreeHasRoot && path.empty() && dpDocRebuildPageTreeRoot(doc))
            kvnErrorTolerate("the page is found all the same; its /Pages node can be made later");
        return 0;
    }
};

int mapPage(DPDOC* doc, DPObj* node, void* user) {
    auto* ids = static_cast<std::vector<DPObjId>*>(user);
    DPObjId id = node && node->type == DP_REF ? node->u.id : 0;
    DPObj* v = id ? dpDocGetObj(doc, id) : nullptr;
    if (v && v->type == DP_DICT) {
        ids->push_back(id);
    } else {
        // A missing page: the writer rebuilds /Pages from the page map.
        doc->pageTreeChanged = 1;
        kvnErrorTolerate("a missing page is dropped from the rebuilt tree");
    }
    return 0;
}

void destroyContents(DPPage* p);

// A blank page standing in for one whose dictionary is lost with the tree,
// the size of `model` (the first recovered page) or US Letter: the page
// count the file states is kept, and the page opens, parses and saves like
// any other. Answers its id, or 0.
DPObjId lostPageStandIn(DPDOC* doc, DPDict* model) {
    float box[4] = {0, 0, 612, 792};
    DPObj* media = model ? dpDocResolve(doc, dpDictRawValue(model, "MediaBox")) : nullptr;
    if (media && media->type == DP_ARRAY && media->u.array && media->u.array->count == 4) {
        for (int i = 0; i < 4; i++) {
            DPObj* n = dpDocResolve(doc, &media->u.array->vector[i]);
            if (!n || (n->type != DP_INT && n->type != DP_REAL)) break;
            box[i] = n->type == DP_INT ? float(n->u.i) : n->u.r;
        }
    }
    DPDict* dict = dpDictCreateIndirect(doc);
    DPDict* resources = dict ? dpDictCreate(doc) : nullptr;
    DPArray* array = resources ? dpArrayCreate(doc, 4) : nullptr;
    if (!array) return 0;
    DPObj v;
    for (int i = 0; i < 4; i++)
        if (dpArraySetObj(array, i, dpObjSetReal(&v, box[i]))) return 0;
    DPName* mediaKey = dpNameCreate("MediaBox");
    if (!mediaKey || dpDictPutNameStr(dict, "Type", "Page") || dpDictPut(dict, mediaKey, dpObjSetArray(array, &v)) ||
        dpDictPutDict(dict, "Resources", resources))
        return 0;
    return dpDictGetId(dict);
}

// The root of the page tree is lost: the pages are the page dictionaries
// among the document's objects, a linearized file's first page first and
// the others by object number. The page count a linearized file states
// keeps places for pages that are lost with the tree, filled by blank pages.
void pagesFromObjects(DPDOC* doc, std::vector<DPObjId>* ids) {
    int64_t stated = 0;
    DPObjId first = 0;
    std::unordered_set<DPObjId> taken;
    for (int32_t i = 1; i < dpXRefCount(doc); i++) {
        // Only entries that place an object somewhere can hold a page.
        const DPXRefEntry& e = doc->xref->entries[i];
        if (e.type == DP_XREF_OFFSET && (e.offset == 0 || e.offset == DP_XREF_NEW)) continue;
        DPObjId id = dpXRefGetIdAt(doc, i);
        DPObj* v = id ? dpDocGetObj(doc, id) : nullptr;
        if (!v || v->type != DP_DICT || !v->u.dict) continue;
        DPDict* d = v->u.dict;
        if (dpDictRawValue(d, "Linearized")) {
            DPObj* n = dpDictRawValue(d, "N");
            DPObj* o = dpDictRawValue(d, "O");
            if (n && n->type == DP_INT && n->u.i > 0 && n->u.i <= 100000) stated = n->u.i;
            if (o && o->type == DP_INT && o->u.i > 0 && uint32_t(o->u.i) <= DP_OBJ_NUMBER_MAX)
                first = dpObjIdMake(uint32_t(o->u.i), 0);
        }
        if (dpObjIsName(dpDictRawValue(d, "Type"), "Page") && taken.insert(id).second) ids->push_back(id);
    }
    auto it = std::find(ids->begin(), ids->end(), first);
    if (first && it != ids->end()) std::rotate(ids->begin(), it, it + 1);
    if (int64_t(ids->size()) < stated) {
        DPObj* model = ids->empty() ? nullptr : dpDocGetObj(doc, ids->front());
        DPDict* modelDict = dpObjAsDict(model);
        while (int64_t(ids->size()) < stated) ids->push_back(lostPageStandIn(doc, modelDict));
    }
    if (!ids->empty()) doc->pageTreeChanged = 1;
    kvnErrorTolerate("objects that cannot be read are not pages");
}

}  // namespace

// ---------------------------------------------------------------------------
// The page tree and the page map

int dpPageTreeWalk(DPDOC* doc, DPObj* node, KVNBuff* refs, DPPageTreeProc callback, int32_t stamp, void* user) {
    if (!doc || !node) return 0;
    DPName* key = dpNameCreate("Visited");
    if (!key) return kvnErrorCode();
    TreeWalk walk{doc, refs, callback, stamp, user, key, {}, {}, {}, 0, {}};
    walk.takeMark();
    return walk.run(node);
}

int dpDocWalkPageTree(DPDOC* doc, DPPageTreeProc callback, void* user) {
    if (!doc) return 0;
    DPObj* root = dpDictRawValue(doc->catalogue, "Pages");
    if (!root) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Page Tree Missing from Dictionary");
    DPObj* pagesValue = dpDocResolve(doc, root);
    DPDict* pages = dpObjAsDict(pagesValue);
    int32_t stamp = walkStamp(pages);
    DPObj start = *root;
    int rc = dpPageTreeWalk(doc, &start, nullptr, callback, stamp, user);
    if (pages) putStamp(pages, dpNameCreate("Visited"), stamp);
    return rc;
}

int dpDocLoadPageMap(DPDOC* doc) {
    if (!doc) return 0;
    if (doc->catalogue && !dpDictRawValue(doc->catalogue, "Pages")) {
        // The catalogue lost its page tree: the file's /Pages dictionary
        // takes its place when there is one, and the save writes the tree.
        dpDocGetNumPages(doc);
        kvnErrorTolerate("without a /Pages dictionary the pages are found among the objects");
        doc->pageTreeChanged = 1;
    }
    // /Count is a hint only: every leaf of the tree is a page.
    std::vector<DPObjId> ids;
    DPObj* root = dpDictRawValue(doc->catalogue, "Pages");
    DPObj* pages = dpDocResolve(doc, root);
    DPObj* count = pages && pages->type == DP_DICT ? dpDocResolve(doc, dpDictRawValue(pages->u.dict, "Count")) : nullptr;
    if (count && count->type == DP_INT && count->u.i > 0) ids.reserve(size_t(count->u.i < 100000 ? count->u.i : 100000));
    // The root's /Kids may have grown the operand stack to megabytes; the
    // opening runs no parse here, so it goes back before the pages load.
    dpParseContextTrimOps(doc->parseContext);
    if (root)
        if (int rc = dpDocWalkPageTree(doc, mapPage, &ids)) return rc;
    if (!pages || pages->type != DP_DICT) {
        pagesFromObjects(doc, &ids);
    } else if (ids.empty()) {
        // A tree that leads to no page (a node listing itself as its kid)
        // while the file holds page objects: those are the pages, as when
        // the tree is lost.
        pagesFromObjects(doc, &ids);
        if (!ids.empty()) {
            KVN_ERROR(KVN_ERR_UNEXPECTED_FORMAT,
                      "The page tree leads to no page; %d page objects of the file are the pages",
                      int(ids.size()));
            kvnProgressMessage(dpGetProgress(), 0, "%s\n", kvnErrorText());
            kvnErrorTolerate("the pages are found among the objects");
        }
    }
    if (!root && ids.empty())
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Page Tree Missing from Dictionary");
    auto* map = static_cast<DPObjId*>(kvnChainAllocr(doc->arena, (ids.size() + 1) * sizeof(DPObjId)));
    if (!map) return kvnErrorCode();
    if (!ids.empty()) memcpy(map, ids.data(), ids.size() * sizeof(DPObjId));
    doc->pageObjIds = map;
    doc->pageCount = int32_t(ids.size());
    return 0;
}

// ---------------------------------------------------------------------------
// Getting pages

DPPage* dpDocGetPage(DPDOC* doc, int32_t pageNum) {
    if (!doc) return nullptr;
    if (!doc->pages) {
        size_t n = size_t(doc->pageCount > 0 ? doc->pageCount : 1);
        doc->pages = static_cast<DPPage**>(kvnChainAllocr(doc->arena, n * sizeof(DPPage*)));
        if (!doc->pages) return nullptr;
        memset(doc->pages, 0, n * sizeof(DPPage*));
    }
    if (pageNum < 0 || pageNum >= doc->pageCount) {
        KVN_ERROR(KVN_ERR_RANGE, "dpDocGetPage: pageNum (%d)", pageNum + 1);
        return nullptr;
    }
    if (DPPage* loaded = doc->pages[pageNum]) {
        loaded->useCount++;
        return loaded;
    }
    DPDict* dict = dpDocGetPageDict(doc, pageNum);
    if (!dict) {
        // The page map stays as it is; the caller learns which page failed.
        KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "Page %d", pageNum + 1);
        return nullptr;
    }
    DPPage* page = dpPageFromDict(doc, dict, pageNum);
    if (!page) return nullptr;
    doc->pages[pageNum] = page;
    page->useCount = 1;
    return page;
}

DPPage* dpDocGetLoadedPage(DPDOC* doc, int32_t pageNum) {
    if (!doc) return nullptr;
    if (pageNum < 0 || pageNum >= doc->pageCount) {
        KVN_ERROR(KVN_ERR_RANGE, "dpDocGetPage: pageNum (%d)", pageNum + 1);
        return nullptr;
    }
    DPPage* page = doc->pages ? doc->pages[pageNum] : nullptr;
    if (!page) KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "Page %d is not alive", pageNum + 1);
    return page;
}

// ---------------------------------------------------------------------------
// Page records

DPPage* dpPageAlloc(DPDOC* doc) {
    auto* p = static_cast<DPPage*>(calloc(1, sizeof(DPPage)));
    if (!p) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "DPPage");
        return nullptr;
    }
    gRecordsAlive++;
    p->doc = doc;
    p->formResTop = -1;
    p->groupTop = -1;
    p->markTop = -1;
    p->listGeneration = 1;
    p->objectArena = kvnChainCreate(kObjectArenaBlock);
    p->parseContext = p->objectArena ? dpParseContextCreate(doc, p, p->objectArena) : nullptr;
    p->rotation = static_cast<DPPageRotation*>(kvnMalloc(sizeof(DPPageRotation), "dpPageFromDict qs2"));
    if (p->rotation) memset(p->rotation, 0, sizeof *p->rotation);
    p->textLineArena = kvnChainCreate(kTextLineArenaBlock);
    p->smallArena = kvnChainCreate(kSmallArenaBlock);
    p->decorationArena = kvnChainCreate(kDecorationArenaBlock);
    p->pageBuffer = kvnBufferCreateX();
    if (!p->parseContext || !p->rotation || !p->textLineArena || !p->smallArena || !p->decorationArena ||
        !p->pageBuffer) {
        destroyContents(p);
        freeRecord(p);
        return nullptr;
    }
    return p;
}

int64_t dpPageRecordsAlive() { return gRecordsAlive.load(); }

DPPage* dpPageFromDict(DPDOC* doc, DPDict* pageDict, int32_t pageNum) {
    if (!doc || !pageDict) return nullptr;
    DPPage* page = dpPageAlloc(doc);
    if (!page) return nullptr;
    page->pageNum = pageNum;
    page->pageDict = pageDict;
    auto fail = [page]() -> DPPage* {
        page->useCount = 0;
        page->editCount = 0;
        destroyContents(page);
        freeRecord(page);
        return nullptr;
    };
    if (pageDict->doc != doc) {
        KVN_ERROR(KVN_ERR_CREATE_FAILED, "Cannot create page");
        return fail();
    }
    // The page owns its Resources dictionary from now on.
    DPObj* own = dpDocResolve(doc, dpDictRawValue(pageDict, "Resources"));
    if (own && own->type == DP_DICT && own->u.dict) {
        page->resources = own->u.dict;
        for (const char* key : {"tmpResMap", "tmpResCounter"})
            if (DPName* name = dpNameFind(key)) dpDictRemove(page->resources, name);
    } else {
        DPDict* resources = dpDictCreate(doc);
        if (!resources) return fail();
        DPObj* inherited = dpPageGetInheritedAttr(page, "Resources");
        if (inherited && inherited->type == DP_DICT && dpDictCopyContents(resources, inherited->u.dict))
            return fail();
        if (dpDictPutDict(pageDict, "Resources", resources)) return fail();
        page->resources = resources;
    }
    if (dpPageLoadBoxes(page)) return fail();
    DPObj* gids = dpDocResolve(doc, dpDictRawValue(pageDict, "GIDArray"));
    if (gids && gids->type == DP_ARRAY) page->gidArray = gids->u.array;
    DPObj* fids = dpDocResolve(doc, dpDictRawValue(pageDict, "FIDArray"));
    if (fids && fids->type == DP_ARRAY) page->fidArray = fids->u.array;
    kvnErrorTolerate("page arrays that cannot be read leave the page without them");
    dpPageLoadGuides(page);
    if (kvnErrorCode() == KVN_ERR_NO_MEMORY) return fail();
    if (!doc->validStructure) dpPageSetValidStructure(page, 0);
    return page;
}

namespace {

void destroyArena(KVNChain*& arena) {
    if (arena) kvnChainDestroy(arena);
    arena = nullptr;
}

void freeBuffer(KVNBuff*& b) {
    kvnBufferFree(b);
    b = nullptr;
}

// Releases everything the record holds but the record and its parse context.
// The glyph clusters shaping gave the page's chars are heap blocks their
// objects own: freed before the arena holding the objects goes, for the
// chars of the page's lines (some may be out of the display list while
// edited) and for every text object of the list.
void freeClusters(DPPage* p) {
    // Pages of documents never shaped (nearly all) are not walked at all.
    if (!dpTextClustersLive()) return;
    for (DPVisObj* o = p->galleys; o; o = dpGalleyOf(o)->nextGalley)
        for (DPTLine* l = dpGalleyGetTLine(o); l && l->galley == o; l = l->next)
            for (int32_t i = 0; l->page == p && i < l->count; i++) dpTextFreeClusters(l->chars[i]);
    for (DPVisObj* o = p->listRoot.next; o; o = dpVisObjWalkNext(o)) dpTextFreeClusters(o);
}

void destroyContents(DPPage* p) {
    DPDOC* doc = p->doc;
    if (p->annotations) dpAnnotListFree(p->annotations);
    p->annotations = nullptr;
    if (doc && doc->pages && p->pageNum >= 0 && p->pageNum < doc->pageCount && doc->pages[p->pageNum] == p)
        doc->pages[p->pageNum] = nullptr;
    if (p->formFields) dpFormFieldListFree(p, p->formFields);
    p->formFields = nullptr;
    freeClusters(p);
    if (p->galleys) dpPageFreeTLines(p);
    // Also the profiles of galleys no longer in the page's list: their
    // addresses die with the arena below.
    dpPageFreeRunaround(p);
    if (doc && doc->selection) dpSelectUndoForgetPage(doc->selection, p);
    destroyArena(p->objectArena);
    destroyArena(p->smallArena);
    destroyArena(p->appearanceArena);
    dpPageFreeAnnotDrawings(p);
    free(p->rotation);
    p->rotation = nullptr;
    for (auto& path : p->tempFiles) dpDocAddTempFile(doc, path);
    destroyArena(p->textLineArena);
    if (p->opacityStates) dpPageFreeOpacityList(p);
    destroyArena(p->guidesArena);
    freeBuffer(p->pageBuffer);
    freeBuffer(p->annotQueue);
    freeBuffer(p->tables);
    freeBuffer(p->textFieldObjects);
    freeBuffer(p->drawnObjects);
    p->drawnObjectsBuilt = 0;
    destroyArena(p->decorationArena);
    dpPageDeleteImageFiles(p);
}

}  // namespace

int dpPageRelease(DPPage* page) {
    if (!page) return 0;
    if (page->useCount > 0) page->useCount--;
    if (page->editCount) {
        // An edited page stays loaded, held by the document.
        if (page->useCount == 0) page->useCount = 1;
        return 0;
    }
    if (page->useCount > 0) return 0;
    destroyContents(page);
    return 1;
}

void dpPageFree(DPPage* page) {
    if (page && dpPageRelease(page)) freeRecord(page);
}

void dpPageRetain(DPPage* page) {
    if (page) page->useCount++;
}

void dpPageDropUse(DPPage* page) {
    if (page && page->useCount > 0) page->useCount--;
}

int32_t dpPageGetUseCount(const DPPage* page) { return page ? page->useCount : 0; }

int32_t dpPageGetPageNum(const DPPage* page) { return page ? page->pageNum : 0; }

DPDOC* dpPageGetDoc(const DPPage* page) { return page ? page->doc : nullptr; }

int dpPageHasValidStructure(DPPage* page) {
    if (!page) return 1;
    if (!page->doc || !page->doc->validStructure) return 0;
    DPObj* v = dpDictRawValue(page->pageDict, "KVNValidStructure");
    if (!v) return 1;
    return v->type == DP_INT ? v->u.i : 1;
}

int dpPageSetValidStructure(DPPage* page, int flag) {
    if (!page || !page->pageDict) return 0;
    DPName* name = dpNameCreate("KVNValidStructure");
    if (!name) return kvnErrorCode();
    if (flag) {
        dpDictRemove(page->pageDict, name);
        return 0;
    }
    DPObj zero;
    return dpDictPut(page->pageDict, name, dpObjSetInt(0, &zero));
}

// ---------------------------------------------------------------------------
// Display-list tidying: not built yet

int dpPageTidyMarkedContent(DPPage*) {
    KVN_PENDING("dpPageTidyMarkedContent");
    return 0;
}
