// Article threads.
#include "runway2/document/kvnthread.h"

#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpthread.h"
#include "dpd/page/dppage.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvngalley2.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"

namespace {

using BeadSet = std::unordered_set<DPDict*>;

int badThreadIndex(int32_t count) {
    return KVN_FAIL(KVN_ERR_RANGE, "Doc has only %d threads", int(count));
}

bool threadIndexValid(const KVNDoc* doc, int32_t index) {
    return index >= 0 && index < dpDocGetThreadCount(doc->engineDoc);
}

// The run's items: galleys in a row continue the galley chain of the run
// so far (a table or picture between them ends it), every item is marked
// written and joined. Each item is its own head on the display list, so
// the page's picture and table lists keep their links. The run's last
// galley, or null when the items end with another kind.
Galley* joinRun(DItem** items, int32_t count, Galley* last) {
    for (int32_t i = 0; i < count; i++) {
        DItem* item = items[i];
        if (Galley* g = asGalley(item)) {
            g->chainPrev = last;
            g->chainNext = nullptr;
            if (last) last->chainNext = g;
            last = g;
        } else {
            last = nullptr;
        }
        item->written = 1;
        item->flags |= KVN_DITEM_JOINED;
    }
    return last;
}

// The items under one bead's rectangle added to the run; 0 or the error.
int gatherBead(KVNPage* page, DPDict* bead, int32_t index, Galley** last) {
    DPRect box;
    if (dpAnnotGetRect(bead, &box) != 0) {
        kvnErrorTolerate("a bead without a rectangle holds no items");
        return 0;
    }
    pageRotRect(page->geometry.frame, &box);
    Runway* runway = page->doc->runway;
    kvnProgressMessage(runway ? runway->progress : nullptr, 1, "Gathering article beads...%d",
                       int(index + 1));
    KVNOwned<KVNBuff, kvnBufferFree> buffer(kvnBufferCreateX());
    if (!buffer) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    collectGalleysInRect(buffer.get(), page, &box);
    collectTablesInRect(buffer.get(), page, &box);
    collectPicturesInRect(buffer.get(), page, &box);
    auto* found = static_cast<DItem**>(kvnBufferGetData(buffer.get()));
    const size_t n = kvnBufferGetLength(buffer.get()) / sizeof(DItem*);
    std::vector<DItem*> items;
    for (size_t i = 0; i < n; i++)
        if (!found[i]->written) items.push_back(found[i]);
    if (items.empty()) return 0;
    qsort(items.data(), items.size(), sizeof(DItem*), compareItemsByPosition);
    *last = joinRun(items.data(), int32_t(items.size()), *last);
    return kvnRunwayAddDisplayItems(runway, items.data(), int32_t(items.size()));
}

// pageGatherThreadBeads with the walk's beads kept in `seen`. `analyse`
// false: the page is being analysed (its galleys stand), so it is not
// analysed again from inside its own analysis. *next gets the first bead on
// another page, or null.
int gatherPage(KVNPage* page, DPDict* bead, DPDict* first, Galley** last, BeadSet& seen,
               bool analyse, DPDict** next) {
    *next = nullptr;
    page->threadMode = 1;
    // A page met before in this walk keeps what its beads took: analysing
    // it again would clear the written marks and take the items twice.
    if (analyse && !page->analysed) {
        // The analysis identifies the galley chains and leaves them unwritten.
        if (int rc = kvnPageAnalyse(page)) return rc;
        if (int rc = kvnPageAnalyseTables(page)) return rc;
    }
    DPDOC* engine = page->doc->engineDoc;
    while (bead) {
        seen.insert(bead);
        const int32_t index = dpBeadGetIndex(bead);
        // A bead its thread does not list ends the page with what it has.
        if (index == -1) {
            kvnErrorClear();  // the bead is passed over, not a failure
            return 0;
        }
        if (int rc = gatherBead(page, bead, index, last)) return rc;
        DPDict* following = dpBeadGetNext(bead);
        if (!following || following == first || seen.count(following) ||
            dpBeadGetIndex(following) == -1) {
            kvnErrorClear();  // the thread ends here
            return 0;
        }
        if (beadPageIndex(engine, following) != page->index) {
            *next = following;
            return 0;
        }
        bead = following;
    }
    return 0;
}

// Steps shared by the writer and the picture list: thread output on, the
// thread current, the display list emptied and filled.
int collectForOutput(KVNDoc* doc, int32_t index) {
    Runway* runway = doc->runway;
    runway->threadOutput = 1;
    kvnDocSetCurrentThread(doc, index);
    kvnRunwayClearDisplayList(runway);
    return docCollectThread(doc, dpDocGetThread(doc->engineDoc, index));
}

void clearWritten(Runway* runway) {
    if (runway->displayCount > 0) dItemListsClearDone(runway->displayItems, runway->displayCount);
}

}  // namespace

int32_t beadPageIndex(DPDOC* doc, DPDict* bead) {
    DPPage* page = dpBeadGetPage(doc, bead);
    const int32_t index = page ? dpPageGetPageNum(page) : -1;
    dpPageFree(page);
    if (index < 0) kvnErrorClear();  // a bead without a page ends a walk
    return index;
}

DPDict* pageGatherThreadBeads(KVNPage* page, DPDict* bead, DPDict* firstBead, Galley** last) {
    if (!page || !bead || !last) return nullptr;
    BeadSet seen;
    DPDict* next = nullptr;
    if (gatherPage(page, bead, firstBead, last, seen, true, &next)) return nullptr;
    return next;
}

int docCollectThread(KVNDoc* doc, DPObj* thread) {
    if (!doc) return KVN_ERR_INVALID_ARG;
    DPDict* first = dpThreadGetFirstBead(thread);
    if (!first) {
        kvnErrorClear();  // a thread without beads holds nothing
        return 0;
    }
    if (int rc = kvnDocScanThreadFonts(doc, thread)) return rc;
    BeadSet seen;
    std::unordered_set<int32_t> held;
    Galley* last = nullptr;
    for (DPDict* bead = first; bead;) {
        const int32_t index = beadPageIndex(doc->engineDoc, bead);
        if (index < 0) break;
        KVNPage* page = kvnDocGetPage(doc, index);
        if (!page) return kvnErrorOr(KVN_ERR_INTERNAL);
        // One hold per page: the document's release of its pages frees them.
        if (!held.insert(index).second) kvnPageRelease(page);
        DPDict* next = nullptr;
        if (int rc = gatherPage(page, bead, first, &last, seen, true, &next)) return rc;
        bead = next;
    }
    Runway* runway = doc->runway;
    if (doc->features & KVN_FEATURE_SPAN_GALLEYS) {
        for (int32_t i = 0; i < runway->displayCount; i++)
            if (Galley* g = asGalley(runway->displayItems[i])) galleyJoinParasIfSpanning(g);
    }
    return 0;
}

int kvnDocOutputThread(KVNDoc* doc, StyleObject* style, int32_t index) {
    if (!doc || !doc->runway) return KVN_ERR_INVALID_ARG;
    if (!threadIndexValid(doc, index)) return badThreadIndex(dpDocGetThreadCount(doc->engineDoc));
    Runway* runway = doc->runway;
    int rc = collectForOutput(doc, index);
    clearWritten(runway);
    kvnProgressMessage(runway->progress, 1, "Outputting text");
    if (rc == 0) {
        rc = kvnDocWriteSection(doc, style, KVN_SECTION_THREAD, 1);
        if (rc == 0) rc = kvnRunwayOutputDisplayList(runway, style);
        if (rc == 0) rc = kvnDocWriteSection(doc, style, KVN_SECTION_THREAD, 0);
    }
    KVNErrorKeeper kept;  // the clean-up must not hide why the output failed
    clearWritten(runway);
    runway->threadOutput = 0;
    kvnRunwayClearDisplayList(runway);
    kvnDocReleasePages(doc);
    return rc;
}

DItem** kvnDocGetThreadImages(KVNDoc* doc, int32_t index, int32_t* count) {
    int32_t scratch = 0;
    if (!count) count = &scratch;
    *count = 0;
    if (!doc || !doc->runway) return nullptr;
    if (!threadIndexValid(doc, index)) {
        badThreadIndex(dpDocGetThreadCount(doc->engineDoc));
        return nullptr;
    }
    Runway* runway = doc->runway;
    const int rc = collectForOutput(doc, index);
    clearWritten(runway);
    runway->threadOutput = 0;
    if (rc) return nullptr;
    int32_t n = 0;
    for (int32_t i = 0; i < runway->displayCount; i++)
        n += runway->displayItems[i]->kind == KVN_DITEM_PICTURE;
    kvnErrorClear();  // a thread without pictures is no failure
    if (n == 0) return nullptr;
    auto* items = static_cast<DItem**>(kvnMalloc(sizeof(DItem*) * size_t(n), "Thread Image array"));
    if (!items) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "No memory for thread image store");
        return nullptr;
    }
    n = 0;
    for (int32_t i = 0; i < runway->displayCount; i++)
        if (runway->displayItems[i]->kind == KVN_DITEM_PICTURE)
            items[n++] = runway->displayItems[i];
    *count = n;
    return items;
}

int kvnDocGetThreadTitle(KVNDoc* doc, int32_t index, ichar* out) {
    if (!doc || !out) return KVN_ERR_INVALID_ARG;
    out[0] = 0;
    if (!threadIndexValid(doc, index)) return badThreadIndex(dpDocGetThreadCount(doc->engineDoc));
    const int32_t n =
        dpThreadGetiInfo(dpDocGetThread(doc->engineDoc, index), "Title", out, KVN_THREAD_TITLE_MAX);
    out[n > 0 ? n : 0] = 0;
    kvnErrorClear();  // a missing Title is an empty one
    return 0;
}

int pageFindThreadBeads(KVNPage* page) {
    if (!page || !page->doc) return KVN_ERR_INVALID_ARG;
    KVNDoc* doc = page->doc;
    if (doc->features & KVN_FEATURE_NO_SORTING) return 0;
    DPDOC* engine = doc->engineDoc;
    Runway* runway = doc->runway;
    const int32_t threads = dpDocGetThreadCount(engine);
    // The gathering marks the page as analysed for a thread; it ends as it
    // began (a page analysed in thread mode stays in it).
    const uint8_t mode = page->threadMode;
    int rc = 0;
    for (int32_t t = 0; t < threads && rc == 0; t++) {
        DPDict* first = dpThreadGetFirstBead(dpDocGetThread(engine, t));
        BeadSet walked;
        DPDict* here = nullptr;
        for (DPDict* bead = first; bead && walked.insert(bead).second; bead = dpBeadGetNext(bead)) {
            if (beadPageIndex(engine, bead) == page->index) {
                here = bead;
                break;
            }
            if (dpBeadGetNext(bead) == first) break;
        }
        kvnErrorClear();  // a walk that found no bead here is no failure
        if (!here) continue;
        kvnRunwayClearDisplayList(runway);
        page->threadSeen = 1;
        BeadSet seen;
        Galley* last = nullptr;
        DPDict* next = nullptr;
        rc = gatherPage(page, here, first, &last, seen, false, &next);
        clearWritten(runway);
        kvnRunwayClearDisplayList(runway);
    }
    page->threadMode = mode;
    return rc;
}
