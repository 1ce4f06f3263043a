// New blank documents: a catalogue, an empty page tree and an Info
// dictionary with no file behind them; pages are appended to the page map.
#include "dpd/file/dpdoc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/doc/dpinfo.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpsecurity.h"
#include "dpd/file/dpxref.h"
#include "dpd/file/dpxrefpriv.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpparse.h"
#include "global/core/kvnerror.h"
#include "global/text/utils_path.h"

namespace {

constexpr uint64_t kNewDocArenaBlock = 0xc000;
constexpr int32_t kFirstPageCapacity = 100;
constexpr int32_t kMaxPages = 0x3fffffff;

// Catalogue, page tree root and Info, in that order, all indirect.
int makeObjects(DPDOC* doc) {
    DPDict* catalogue = dpDictCreateIndirect(doc);
    DPDict* pages = catalogue ? dpDictCreateIndirect(doc) : nullptr;
    DPDict* info = pages ? dpDictCreateIndirect(doc) : nullptr;
    if (!info) return kvnErrorOr(KVN_ERR_NO_MEMORY);

    DPArray* kids = dpArrayCreate(doc, 0);
    if (!kids) return kvnErrorCode();
    DPObj kidsValue;
    DPName* kidsKey = dpNameCreate("Kids");
    if (!kidsKey) return kvnErrorCode();
    int rc = 0;
    if ((rc = dpDictPutNameStr(catalogue, "Type", "Catalog")) || (rc = dpDictPutRef(catalogue, "Pages", dpDictGetId(pages))) ||
        (rc = dpDictPutNameStr(pages, "Type", "Pages")) ||
        (rc = dpDictPut(pages, kidsKey, dpObjSetArray(kids, &kidsValue))) || (rc = dpDictPutInt(pages, "Count", 0)) ||
        (rc = dpDocFillNewInfo(info)))
        return rc;
    doc->catalogue = catalogue;
    dpXRefSetRootInfo(doc, dpDictGetId(catalogue), dpDictGetId(info));
    return 0;
}

// Frees a partly made document, keeping the error that ended its making.
DPDOC* failNew(DPDOC* doc) {
    KVNErrorKeeper reason;
    dpDocFree(doc);
    return nullptr;
}

// Page arrays of the capacity from the document arena, holding the first
// `count` slots of the current ones.
bool growPageArrays(DPDOC* doc, int32_t capacity) {
    auto* ids = static_cast<DPObjId*>(kvnChainAllocr(doc->arena, size_t(capacity) * sizeof(DPObjId)));
    auto* pages = static_cast<DPPage**>(kvnChainAllocr(doc->arena, size_t(capacity) * sizeof(DPPage*)));
    if (!ids || !pages) return false;
    memset(ids, 0, size_t(capacity) * sizeof(DPObjId));
    memset(pages, 0, size_t(capacity) * sizeof(DPPage*));
    if (doc->pageCount > 0 && doc->pageObjIds) memcpy(ids, doc->pageObjIds, size_t(doc->pageCount) * sizeof(DPObjId));
    if (doc->pageCount > 0 && doc->pages) memcpy(pages, doc->pages, size_t(doc->pageCount) * sizeof(DPPage*));
    doc->pageObjIds = ids;
    doc->pages = pages;
    doc->pageCapacity = capacity;
    return true;
}

}  // namespace

DPDOC* dpDocNew() {
    kvnErrorClear();  // a new document: start clean
    auto* doc = static_cast<DPDOC*>(kvnMalloc(sizeof(DPDOC), "DPDoc"));
    if (!doc) return nullptr;
    memset(doc, 0, sizeof *doc);
    doc->arena = kvnChainCreate(kNewDocArenaBlock);
    if (!doc->arena) {
        free(doc);
        return nullptr;
    }
    randomName(doc->docId, sizeof doc->docId);
    // New documents are not encrypted; both security records start as those
    // of an opened unencrypted file.
    dpSecurityDocInit(doc);
    doc->parseContext = dpParseContextCreate(doc, nullptr, doc->arena);
    if (doc->parseContext) dpParseContextReset(doc->parseContext);
    doc->objTable = doc->parseContext ? dpObjTableCreate() : nullptr;
    doc->sharedData = dpGetSharedDocData();
    if (!doc->objTable || dpXRefCreate(doc) || makeObjects(doc)) return failNew(doc);
    DPDict* bottom = dpDictCreate(doc);
    if (!bottom || dpParseContextDictPush(doc->parseContext, bottom)) return failNew(doc);
    dpParseContextDictLock(doc->parseContext);  // the bottom dictionary stays for the document's life
    if (!growPageArrays(doc, kFirstPageCapacity)) return failNew(doc);
    doc->validStructure = 1;
    // Text typed into a new document steps through the same default stops
    // as in an opened one.
    if (dpDocGetHooks().createDefaultTabs(doc)) return failNew(doc);
    return doc;
}

int dpDocAppendPage(DPDOC* doc, DPPage* page) {
    if (!doc || !page) return 0;
    DPObjId id = dpDocGetHooks().pageDictId(page);
    if (!id) return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpDocAppendPage: page dictionary without object number");
    // The arrays of an opened document hold its pages and no more.
    int32_t capacity = doc->pageCapacity > 0 ? doc->pageCapacity : doc->pageCount;
    if (doc->pageCount + 1 >= capacity || !doc->pages) {
        if (doc->pageCount >= kMaxPages) return KVN_FAIL(KVN_ERR_LIMIT, "dpDocAppendPage: %d pages", doc->pageCount);
        int32_t grown = std::max(std::min(capacity, kMaxPages / 2) * 2, doc->pageCount + 2);
        if (!growPageArrays(doc, grown)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    doc->pageObjIds[doc->pageCount] = id;
    dpDocGetHooks().setPageIndex(page, doc->pageCount++);
    doc->pageTreeChanged = 1;
    return 0;
}
