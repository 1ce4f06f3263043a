// Pages from other files: importing for placing, inserting a page range,
// the import map, objects by unique id, and joining files.
#include <algorithm>
#include <cstring>
#include <string>

#include "dpd/annot/dppagelinks.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/doc/dpinfo.h"
#include "dpd/edit/dpbookmark.h"
#include "dpd/edit/dpcopy.h"
#include "dpd/edit/dpimport.h"
#include "dpd/edit/dplinkcopy.h"
#include "dpd/edit/dppageplace.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"

namespace {

// Brings pages of one document into another: singly, for placing as objects, or as a range spliced
// into the target's page map. A source named by path is opened once and then listed with its
// target, so later requests for that path reuse the open document. Single imports are kept on the
// target's list of removed pages, while the range insert builds new page map arrays beside the old
// ones and installs them only when the whole range has been imported. The import map belongs to
// the source document and is replaced by each call that fills it.
DPDOC* findSource(DPDOC* target, const char* path) {
    for (DPDocNode* n = target ? target->sourceDocs : nullptr; n; n = n->next)
        if (n->doc && strcmp(n->doc->path, path) == 0) return n->doc;
    return nullptr;
}

// The source of that path among the target's, else opened and added.
DPDOC* sourceFor(DPDOC* target, const char* path, const ichar* password = nullptr,
                 uint64_t passwordLength = 0) {
    if (DPDOC* known = findSource(target, path)) return known;
    DPDOC* src = dpDocOpen(path, password, passwordLength);
    if (!src) return nullptr;
    // A nonzero result means the target did not take the source, so the document just opened has
    // no other holder and is freed here.
    if (target && dpDocAddSourceDoc(target, src)) {
        dpDocFree(src);
        return nullptr;
    }
    return src;
}

int keepRemovedPage(DPDOC* target, DPPage* page) {
    auto* node = static_cast<DPPageNode*>(kvnMalloc(sizeof(DPPageNode), "dpDocImportPageFromDoc"));
    if (!node) return kvnErrorCode();
    node->page = page;
    node->next = target->removedPages;
    target->removedPages = node;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Import map and unique ids

int dpDocImportPagesRange(DPDOC* src, int32_t first, int32_t last) {
    if (!src) return 0;
    // The old map goes before the range is checked, so a refused range leaves the source with an
    // empty map, not with the previous one.
    dpDocFreeImportMap(src);
    int32_t n = last - first + 1;
    if (first < 0 || n <= 0 || last >= src->pageCount)
        return KVN_FAIL(KVN_ERR_RANGE, "Page range %d-%d", first + 1, last + 1);
    auto* map = static_cast<int32_t*>(
        kvnMalloc(size_t(n) * sizeof(int32_t), "dpDocImportPagesForExtraction"));
    if (!map) return kvnErrorCode();
    for (int32_t i = 0; i < n; i++) map[i] = int32_t(dpObjIdNumber(src->pageObjIds[first + i]));
    src->importMap = map;
    src->importMapCount = n;
    return 0;
}

// Entries keep the order of the list, repeats included: {3, 0, 3} gives a map of three entries.
// The map is attached to the source only after every index has passed, so a bad index leaves the
// source with none.
int dpDocImportPagesList(DPDOC* src, const int32_t* pages, int32_t count) {
    if (!src) return 0;
    dpDocFreeImportMap(src);
    if (count <= 0 || !pages) return KVN_FAIL(KVN_ERR_RANGE, "No pages to import");
    auto* map = static_cast<int32_t*>(
        kvnMalloc(size_t(count) * sizeof(int32_t), "dpDocImportPagesForExtraction"));
    if (!map) return kvnErrorCode();
    for (int32_t i = 0; i < count; i++) {
        if (pages[i] < 0 || pages[i] >= src->pageCount) {
            free(map);
            return KVN_FAIL(KVN_ERR_RANGE, "Document only has %d pages\n", int(src->pageCount));
        }
        map[i] = int32_t(dpObjIdNumber(src->pageObjIds[pages[i]]));
    }
    src->importMap = map;
    src->importMapCount = count;
    return 0;
}

int dpDocImportPagesForExtraction(DPDOC* src) {
    if (!src || src->pageCount <= 0) return 0;
    return dpDocImportPagesRange(src, 0, src->pageCount - 1);
}

void dpDocFreeImportMap(DPDOC* src) {
    if (!src) return;
    free(src->importMap);
    src->importMap = nullptr;
    src->importMapCount = 0;
}

// Tries dpXRefFindUID first and dpDocFindDictByUID only when that finds nothing. Null comes back
// in two ways: without an error when the id is empty or unknown, and with one when an object was
// found for it but cannot be loaded or has no dictionary.
DPDict* dpDocGetDictByUid(DPDOC* doc, const char* uid) {
    if (!doc || !uid || !*uid) return nullptr;
    DPObjId id = dpXRefFindUID(doc, uid);
    if (!id) id = dpDocFindDictByUID(doc, uid, 0);
    if (!id) {
        kvnErrorClear();  // no object with that id is no failure
        return nullptr;
    }
    DPObj* v = dpDocGetObj(doc, id);
    if (!v) {
        KVN_ERROR(KVN_ERR_MISMATCH, "Cannot find dict for uid: %s", uid);
        return nullptr;
    }
    DPDict* d = dpObjDictOrStreamDict(v);
    if (!d) KVN_ERROR(KVN_ERR_MISMATCH, "Non dict/stream found for uid: %s", uid);
    return d;
}

// ---------------------------------------------------------------------------
// Single pages and placing

DPPage* dpDocImportPageFromDoc(DPDOC* target, DPDOC* src, int32_t pageNum, int flag) {
    if (!src) return nullptr;
    // The old state has to be tested before validStructure is cleared: structureInvalidated
    // records that a valid structure was given up. A later call finds validStructure 0 and leaves
    // that mark alone.
    if (flag) {
        if (src->validStructure) src->structureInvalidated = 1;
        src->validStructure = 0;
    }
    if (target && dpDocAddSourceDoc(target, src)) return nullptr;
    DPPage* page = dpDocImportPage(target, src, pageNum, 1, 0);
    // The list node holds the same pointer that is returned, so a caller that passed a target must
    // not free the page. It is released here only when no node could be made.
    if (page && target && keepRemovedPage(target, page)) {
        dpPageFree(page);
        return nullptr;
    }
    return page;
}

DPPage* dpDocImportPageFromFile(DPDOC* target, const char* path, int32_t pageNum, int flag) {
    if (!target || !path) return nullptr;
    DPDOC* src = sourceFor(target, path);
    return src ? dpDocImportPageFromDoc(target, src, pageNum, flag) : nullptr;
}

int dpPagePlacePDF(DPPlaceInfo* r, int option) {
    if (!r || !r->target) return 0;
    DPPage* target = dpDocGetPage(r->target, r->targetPage);
    if (!target) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVN_ON_EXIT { dpPageFree(target); };
    DPPage* source = r->cachedPage;
    DPDOC* src = nullptr;
    // A cached page was turned when it was imported: its objects stay turned.
    const bool cached = source != nullptr;
    if (!source) {
        src = r->sourcePath ? sourceFor(r->target, r->sourcePath) : nullptr;
        if (!src) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
        source = dpDocImportPageFromDoc(r->target, src, r->sourcePage, r->mode == 1);
        if (!source) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        // For kind 4 the page is kept in the request, so the next call with the same request skips
        // both the import and the turn.
        if (r->kind == 4) r->cachedPage = source;
        if (r->mode == 2 && r->target->sourceDocs)
            r->sourcePageCount = r->target->sourceDocs->doc->pageCount;
    }
    int angle = r->rotation;
    if (!cached && (angle == 90 || angle == 180 || angle == 270 || angle == -90 || angle == -180 ||
                    angle == -270))
        if (int rc = dpPageRotateObjects(r->target->selection, r, source, angle)) return rc;
    r->text[0] = 0;
    // The page's own StampURL string comes first and the source's Subject is the fallback. With a
    // cached page src is null, so there is no fallback and the text may stay empty.
    DPObj* stamp = dpDictValue(source->pageDict, "StampURL");
    ichar* text = nullptr;
    if (stamp && stamp->type == DP_STRING)
        text = dpObjGetIString(stamp, nullptr);
    else if (src)
        text = dpDocGetiInfoStr(src, "Subject");
    kvnErrorTolerate("a page without a stamp text");
    // The terminator is written after each character, so the text is closed wherever the loop
    // ends. Stopping at DP_PLACE_TEXT_SIZE - 1 leaves room for it; longer text is cut.
    for (int i = 0; text && text[i] && i < DP_PLACE_TEXT_SIZE - 1; i++)
        r->text[i] = text[i], r->text[i + 1] = 0;
    free(text);
    r->sourceCropBox = source->cropBox;
    if (r->targetRect) {
        DPRect& t = *r->targetRect;
        float w = source->cropBox.right - source->cropBox.left,
              h = source->cropBox.top - source->cropBox.bottom;
        bool centre = r->mode == 1 && (r->kind == 0 || (r->kind != 2 && r->kind != 4));
        // Writes to the caller's rectangle: the top left corner stays and the size becomes that of
        // the crop box. Left 100, top 700 and a page of 200 by 50 give right 300 and bottom 650.
        if (r->kind == 0 && r->mode == 0) {
            t.right = t.left + w;
            t.bottom = t.top - h;
        } else if (centre) {
            // Here the centre stays and the size is replaced: left 0, right 400 and w = 100 give a
            // centre of 200 and edges at 150 and 250.
            float cx = (t.left + t.right) / 2, cy = (t.top + t.bottom) / 2;
            t = DPRect{cy + h / 2, cx - w / 2, cy - h / 2, cx + w / 2};
        }
    }
    int rc = dpPagePlaceObjects(target, source, r, option);
    if (!rc) dpPageSetModified(target);
    return rc;
}

// ---------------------------------------------------------------------------
// Inserting a page range

int dpDocInsertPagesFromFile(DPDOC* target, const char* path, int32_t position, int before,
                             int32_t* firstOut, int32_t first, int32_t last, int markModified,
                             const ichar* password, uint64_t passwordLength) {
    if (!target || !path) return 0;
    DPDOC* src = sourceFor(target, path, password, passwordLength);
    if (!src) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    // Either end being -1 selects the whole source. An empty source then gets last = -1 and is
    // refused by the next test.
    if (first == -1 || last == -1) first = 0, last = src->pageCount - 1;
    const int32_t count = target->pageCount;
    if (first < 0 || last < first || last >= src->pageCount)
        return KVN_FAIL(KVN_ERR_RANGE, "Pages %d-%d not in the %d pages of '%s'", first + 1,
                        last + 1, int(src->pageCount), path);
    if (position < 0 || (count > 0 && position >= count) || (count == 0 && position != 0))
        return KVN_FAIL(KVN_ERR_RANGE, "Position %d not in the %d pages of the document",
                        position + 1, int(count));
    const int32_t n = last - first + 1;
    DPObjId* ids;
    DPPage** pages;
    if (!dpDocNewPageMapArrays(target, count + n, &ids, &pages))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The new arrays are filled in three stretches: old pages up to the position, imported pages,
    // old pages behind. With 5 pages, position 2, before 0 and n = 3, old pages 0-2 keep their
    // places, the new ones take 3-5 and old 3-4 move to 6-7. With before set, the new ones take
    // 2-4 and old 2-4 follow at 5-7.
    int32_t at = 0;
    for (; at < position; at++)
        ids[at] = target->pageObjIds[at], pages[at] = target->pages ? target->pages[at] : nullptr;
    if (!before && position < count) {
        ids[at] = target->pageObjIds[position];
        pages[at] = target->pages ? target->pages[position] : nullptr;
        at++;
    }
    const int32_t firstInserted = at;
    if (int rc = dpDocImportPagesRange(src, first, last)) return rc;
    // Exit blocks run in reverse order of their declaration: on failure the imported pages are
    // released first, then the source's links are restored, and the import map is emptied last.
    KVN_ON_EXIT { dpDocFreeImportMap(src); };
    // Links name their target pages by link ids while the pages travel; the
    // source gets its references (and loses the ids) back whatever happens.
    DPLinkIDsMade* made = dpLinkIDsMadeCreate();
    if (!made) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT {
        KVNErrorKeeper kept;
        dpDocLinksFromPageIDs(src, first, last + 1);
        dpLinkIDsMadeFree(made);
    };
    // The end of the range is exclusive, hence last + 1. The block that undoes the change is in
    // place before this call, so it also runs when the conversion itself fails.
    if (int rc = dpDocLinksToPageIDsNoting(src, first, last + 1, made)) return rc;
    // Until the arrays are installed a failure releases what was imported.
    bool installed = false;
    KVN_ON_EXIT {
        if (installed) return;
        KVNErrorKeeper kept;
        for (int32_t i = firstInserted; i < firstInserted + n; i++) dpPageFree(pages[i]);
    };
    KVNProgress* progress = dpGetProgress();
    for (int32_t i = 0; i < n; i++) {
        kvnProgressMessage(progress, 1, "Inserting page %d of %d...", int(i + 1), int(n));
        if (kvnProgressCancelled(progress)) return KVN_FAIL(KVN_ERR_CANCEL, "Insert cancelled");
        DPPage* page = dpDocImportPage(target, src, first + i, 1, 0);
        if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        // Storing the page at once puts it under the release block above, should a later page fail
        // or the user cancel.
        pages[firstInserted + i] = page;
        ids[firstInserted + i] = dpDictGetId(page->pageDict);
        if (markModified) dpPageSetModified(page);
    }
    kvnProgressMessage(progress, 1, "%s", "");
    at = firstInserted + n;
    for (int32_t from = before ? position : position + 1; from < count; from++, at++) {
        ids[at] = target->pageObjIds[from];
        pages[at] = target->pages ? target->pages[from] : nullptr;
    }
    // From here the imported pages belong to the target's page map; setting installed next keeps
    // the exit block from freeing them.
    dpDocInstallPageMap(target, ids, pages, count + n);
    installed = true;
    dpDocSetPagesCount(target, count + n);
    kvnErrorTolerate("a tree without /Count is given one when it is rebuilt");
    target->pageTreeChanged = 1;
    dpDocSetModified(target);
    if (firstOut) *firstOut = firstInserted;
    if (int rc = dpDocLinksMakeNamedExplicit(target, firstInserted, src, first, n)) return rc;
    int rc = dpBookmarkCopyTree(target, src, position, before, -1);
    if (!rc) rc = dpDocOutlineMakeNamedExplicit(target, src);
    if (rc) {
        KVNErrorKeeper kept;  // the copy's failure is the one reported
        dpDocLinksFromPageIDs(target, firstInserted, firstInserted + n);
        return rc;
    }
    // The inserted pages still carry link ids. These are turned back into page references over the
    // new index range as the last step, after the named targets and the bookmarks have been dealt
    // with.
    return dpDocLinksFromPageIDs(target, firstInserted, firstInserted + n);
}
