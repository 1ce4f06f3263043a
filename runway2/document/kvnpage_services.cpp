// Page services over the analysis: the page's text, its pictures and
// galleys, marking a page written, thread zones, and the page-access table
// the engine's text-line editing calls back through (its callbacks are
// begin-edit's, runway2/edit/kvnedit.cpp).
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "dpd/annot/dpannot.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpthread.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvntabanalyse.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/document/kvnthread.h"
#include "runway2/pictures/kvnpic.h"

// Answers requests about a page from its analysis: its text, pictures, galleys and tables, plus
// marking and zoning. Requests for pictures, galleys, tables or written marks first make sure the
// page is analysed, while the text needs just the word list and pageAddThreadZones starts no
// analysis itself. The picture and galley arrays are newly allocated, but their entries point at
// the page's own items. The function here fills the engine's callback table and passes the
// document as the user value; a null table is ignored.
void kvnDocGetPageOps(KVNDoc* doc, KVNPageOps* ops) {
    if (!ops) return;
    ops->beginEdit = pageBeginEditCallback;
    ops->release = pageReleaseCallback;
    ops->dropHolds = pageDropHoldsCallback;
    ops->user = doc;
}

// Sets the written mark on the galleys and suppresses the text object behind each word, passing
// over words that have none. An analysis error is returned before anything is marked.
int kvnPageMarkAllWritten(KVNPage* page) {
    if (!page) return KVN_ERR_INVALID_ARG;
    if (int rc = kvnPageEnsureAnalysed(page)) return rc;
    if (GalleyInfo* info = page->galleyInfo) {
        for (int32_t i = 0; i < info->count; i++) info->galleys[i]->written = 1;
    }
    for (uint64_t i = 0; i < page->geometry.wordCount; i++) {
        if (DPVisObj* obj = page->geometry.words[i].textObject) dpVisObjSetSuppressed(obj, 1);
    }
    return 0;
}

ichar* kvnPageGetText(KVNPage* page) {
    if (!page || !page->doc) return nullptr;
    // Text the crop box hides counts too: a search must find every word.
    Runway* runway = page->doc->runway;
    // The runway outlives this call, so its setting is saved here and put back on both ways out,
    // including a failed word list.
    const int32_t cropped = runway ? runway->includeCroppedText : 0;
    if (runway) runway->includeCroppedText = 1;
    KVN_ON_EXIT {
        if (runway) runway->includeCroppedText = cropped;
    };
    if (pageBuildWordList(page, 0) != 0) return nullptr;
    std::basic_string<ichar> text;
    for (uint64_t i = 0; i < page->geometry.wordCount; i++) {
        if (const ichar* word = page->geometry.words[i].text)
            text.append(word, size_t(istrlen(word)));
    }
    return expandLigatures(text.c_str());
}

// The count tells the null results apart: -1 means the analysis or the allocation failed, 0 means
// no picture matched. Zone 0 takes pictures from the whole page. Without limits, a picture needs
// at least 2 pixels each way, so one of 1 by 50 is left out.
DItem** kvnPageGetImages(KVNPage* page, int32_t zone, int32_t* count,
                         const KVNImageLimits* limits) {
    int32_t scratch = 0;
    if (!count) count = &scratch;
    *count = -1;
    if (!page || kvnPageEnsureAnalysed(page) != 0) return nullptr;
    const int32_t minWidth = limits ? limits->minWidth : 2;
    const int32_t minHeight = limits ? limits->minHeight : 2;
    auto wanted = [&](const DItem* item) {
        const auto* pic = reinterpret_cast<const PicItem*>(item);
        return pic->pixelWidth >= minWidth && pic->pixelHeight >= minHeight &&
               (zone == 0 || item->zone == zone);
    };
    int32_t n = 0;
    for (DItem* item = page->pictures; item; item = item->next) n += wanted(item);
    if (n == 0) {
        *count = 0;
        kvnErrorClear();  // no pictures is an answer, not a failure
        return nullptr;
    }
    auto* items = static_cast<DItem**>(kvnMalloc(sizeof(DItem*) * size_t(n), "kvnPageGetImages"));
    if (!items) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "KVNImage location array");
        return nullptr;
    }
    // This pass has to apply the same test as the counting pass, because the array holds exactly
    // the number counted.
    n = 0;
    for (DItem* item = page->pictures; item; item = item->next) {
        if (wanted(item)) items[n++] = item;
    }
    *count = n;
    return items;
}

// Unlike kvnPageGetImages, this leaves the count at 0 for a failure as well as for no match.
DItem** kvnPageGetGalleys(KVNPage* page, int32_t zone, int32_t* count) {
    int32_t scratch = 0;
    if (!count) count = &scratch;
    *count = 0;
    if (!page || kvnPageEnsureAnalysed(page) != 0 || !page->galleyInfo) return nullptr;
    const GalleyInfo* info = page->galleyInfo;
    int32_t n = 0;
    for (int32_t i = 0; i < info->count; i++) n += zone == 0 || info->galleys[i]->zone == zone;
    if (n == 0) return nullptr;
    auto* items = static_cast<DItem**>(kvnMalloc(sizeof(DItem*) * size_t(n), "kvnPageGetGalleys"));
    if (!items) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Galley Array");
        return nullptr;
    }
    n = 0;
    for (int32_t i = 0; i < info->count; i++) {
        if (zone == 0 || info->galleys[i]->zone == zone) items[n++] = info->galleys[i];
    }
    qsort(items, size_t(n), sizeof *items, compareGalleysByPosition);
    *count = n;
    return items;
}

int kvnPageAnalyseTables(KVNPage* page) {
    if (!page) return KVN_ERR_INVALID_ARG;
    if (int rc = kvnPageEnsureAnalysed(page)) return rc;
    return pageAnalyseTables(page, 0, 0);
}

// Turns the article beads lying on this page into zones and marks the words inside them. An error
// stops the walk at once, and zones added before it stay.
int pageAddThreadZones(KVNPage* page) {
    if (!page || !page->doc) return KVN_ERR_INVALID_ARG;
    DPDOC* engine = page->doc->engineDoc;
    const int32_t threads = dpDocGetThreadCount(engine);
    for (int32_t t = 0; t < threads; t++) {
        DPDict* first = dpThreadGetFirstBead(dpDocGetThread(engine, t));
        std::unordered_set<DPDict*> seen;
        // The set ends a chain that loops without returning to its first bead: in A, B, C, B the
        // second B stops the walk.
        for (DPDict* bead = first; bead && seen.insert(bead).second; bead = dpBeadGetNext(bead)) {
            if (dpBeadGetIndex(bead) == -1) break;
            DPRect box;
            // A bead on another page, or one whose rectangle can't be read, is skipped and the
            // walk goes on.
            if (beadPageIndex(engine, bead) == page->index && dpAnnotGetRect(bead, &box) == 0) {
                // The box is turned in place, so the zone and the word marking use the same
                // rectangle.
                pageRotRect(page->geometry.frame, &box);
                if (pageAddZone(page, &box, 0x11) == 0) return kvnErrorOr(KVN_ERR_NO_MEMORY);
                if (int rc = pageMarkWordsInRect(page, &box, 1)) return rc;
            }
            if (dpBeadGetNext(bead) == first) break;
        }
    }
    kvnErrorClear();  // the walks' ends are no failure
    return 0;
}
