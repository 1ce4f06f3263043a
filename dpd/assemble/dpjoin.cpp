// Joining files into one: the first file is streamed to a temporary file
// while the others are appended one at a time, so that memory holds one
// source; the result is then saved to the output.
#include "dpd/assemble/dppagefiles.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "dpd/annot/dppagelinks.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpbookmark.h"
#include "dpd/edit/dpimport.h"
#include "dpd/edit/dplinkcopy.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpsecurity.h"
#include "dpd/file/dpxref.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"

namespace {

struct Join {
    DPDOC* doc = nullptr;
    SerialisationInfo* sz = nullptr;
    DPObjId pagesId = 0;
    std::unordered_set<DPObjId> held;

    // The catalogue, /Pages and every outline item stay in memory, unwritten,
    // until the end: later files change them.
    void hold() {
        held.clear();
        held.insert(dpDocGetRootId(doc));
        held.insert(pagesId);
        DPDict* cat = dpDocGetCatalog(doc);
        DPObj* raw = cat ? dpDictRawValue(cat, "Outlines") : nullptr;
        if (!raw || raw->type != DP_REF) return;
        std::vector<DPObjId> todo{raw->u.id};
        while (!todo.empty()) {
            DPObjId id = todo.back();
            todo.pop_back();
            if (!held.insert(id).second) continue;
            DPDict* item = dpObjDictOrStreamDict(dpDocGetObj(doc, id));
            for (const char* key : {"First", "Next"}) {
                DPObj* v = item ? dpDictRawValue(item, key) : nullptr;
                if (v && v->type == DP_REF) todo.push_back(v->u.id);
            }
        }
    }
    // Writes every object not yet written, except those held.
    int writeReady(bool all) {
        if (!all) hold();
        for (int32_t i = 0; i < dpXRefCount(doc); i++) {
            DPObjId id = dpXRefGetIdAt(doc, i);
            if (!id || (!all && held.count(id))) continue;
            if (int rc = szWriteObject(sz, id)) return kvnErrorOr(rc);
        }
        return 0;
    }
};

int appendFile(Join& j, const char* path, int32_t k, int32_t files, const ichar* password,
               uint64_t passwordLength) {
    DPDOC* doc = j.doc;
    DPDOC* src = dpDocOpen(path, password, passwordLength);
    if (!src) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    KVN_ON_EXIT { dpDocFree(src); };
    KVNProgress* progress = dpGetProgress();
    kvnProgressMessage(progress, 1, "Joining file %d of %d", int(k + 1), int(files));
    kvnProgressPercent(progress, 0, k, files);
    if (int rc = dpDocImportPagesForExtraction(src)) return rc;
    KVN_ON_EXIT { dpDocFreeImportMap(src); };
    // Links travel naming their pages by link ids; the joined file turns
    // them back into references once every page is in.
    if (int rc = dpDocLinksToPageIDs(src, 0, src->pageCount)) return rc;
    const int32_t count = doc->pageCount, n = src->pageCount;
    DPObjId* ids;
    DPPage** pages;
    if (!dpDocNewPageMapArrays(doc, count + n, &ids, &pages)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    memcpy(ids, doc->pageObjIds, size_t(count) * sizeof(DPObjId));
    if (doc->pages) memcpy(pages, doc->pages, size_t(count) * sizeof(DPPage*));
    DPWidgetList widgets{kvnBufferCreateX(), nullptr};
    KVN_ON_EXIT { kvnBufferFree(widgets.ids); };
    for (int32_t i = 0; i < n; i++) {
        kvnProgressMessage(progress, 2, "importing page %d of %d...", int(i + 1), int(n));
        if (kvnProgressCancelled(progress)) return KVN_FAIL(KVN_ERR_CANCEL, "Join cancelled");
        DPPage* page = dpDocImportPageEx(doc, src, i, 1, 0, &widgets);
        if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        ids[count + i] = dpDictGetId(page->pageDict);
        int rc = dpDictPutRef(page->pageDict, "Parent", j.pagesId);
        // The page's dictionary and objects are all the join needs: the record
        // (its parse context and arenas) goes as soon as the page is in.
        dpPageFree(page);
        if (rc) return rc;
    }
    dpDocInstallPageMap(doc, ids, pages, count + n);
    dpDocSetPagesCount(doc, count + n);
    kvnErrorTolerate("a tree without /Count is given one at the end");
    doc->pageTreeChanged = 1;
    dpDocSetModified(doc);
    if (int rc = dpDocLinksMakeNamedExplicit(doc, count, src, 0, n)) return rc;
    if (int rc = dpBookmarkCopyTree(doc, src, count, 0, -1)) return rc;
    if (int rc = dpDocOutlineMakeNamedExplicit(doc, src)) return rc;
    return j.writeReady(false);
}

// /Kids and /Count of /Pages from the page map (the pages point at it already).
int finishPages(Join& j) {
    DPDict* pages = dpObjAsDict(dpDocGetObj(j.doc, j.pagesId));
    if (!pages) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    DPArray* kids = dpArrayCreateInArena(j.doc, std::max(j.doc->pageCount, 1), j.doc->arena);
    if (!kids) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    kids->count = 0;
    DPObj v;
    for (int32_t i = 0; i < j.doc->pageCount; i++)
        if (int rc = dpArrayAppend(kids, dpObjSetRef(j.doc->pageObjIds[i], &v))) return rc;
    if (int rc = dpDictPutValue(pages, "Kids", dpObjSetArray(kids, &v))) return rc;
    if (int rc = dpDictPutInt(pages, "Count", j.doc->pageCount)) return rc;
    return dpDictPutNameStr(pages, "Type", "Pages");
}

}  // namespace

int dpDocMergeFiles(const char* const* paths, int32_t count, const char* outPath,
                    const ichar* password, uint64_t passwordLength) {
    if (!paths || count < 1) return 0;
    if (!outPath) return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpDocMergeFiles");
    Join j;
    j.doc = dpDocOpen(paths[0], password, passwordLength);
    if (!j.doc) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    KVN_ON_EXIT { dpDocFree(j.doc); };
    char tmp[KVN_PATH_SIZE];
    if (kvnTempFile(tmp)) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    KVN_ON_EXIT { kvnDeleteFile(tmp); };

    DPDOC* doc = j.doc;
    dpDocClearObjFlags(doc);
    doc->exporting = 1;
    if (int rc = dpDocCreateEncryptDict(doc, &doc->saveSecurity)) return rc;
    if (int rc = dpDocFlattenPageTree(doc, 0)) return rc;
    dpDocRemovePerms(doc);
    kvnErrorTolerate("a document without permissions to remove");
    doc->noRepair = 1;
    DPObj* pagesRef = dpDictRawValue(dpDocGetCatalog(doc), "Pages");
    if (!pagesRef || pagesRef->type != DP_REF)
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "No page tree in '%s'", paths[0]);
    j.pagesId = pagesRef->u.id;
    j.sz = addTarvoCreator(nullptr, tmp, doc);
    if (!j.sz) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    // Until szFinish takes it, the context is ours to release.
    KVN_ON_EXIT {
        if (j.sz) szFree(j.sz);
    };
    if (int rc = j.writeReady(false)) return rc;
    for (int32_t k = 1; k < count; k++)
        if (int rc = appendFile(j, paths[k], k, count, password, passwordLength)) return rc;
    if (int rc = finishPages(j)) return rc;
    if (int rc = j.writeReady(true)) return rc;
    SerialisationInfo* sz = j.sz;
    j.sz = nullptr;
    if (int rc = szFinish(sz, 0)) return rc;
    // Everything joined is in the temporary file now: the documents it came
    // from go before it is read again.
    dpDocFree(j.doc);
    j.doc = nullptr;

    DPDOC* joined = dpDocOpen(tmp, password, passwordLength);
    if (!joined) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    KVN_ON_EXIT { dpDocFree(joined); };
    if (int rc = dpDocLinksFromPageIDs(joined, 0, joined->pageCount)) return rc;
    return dpDocSerialise(outPath, joined, 0, 0, 0, 0, nullptr, 0);
}
