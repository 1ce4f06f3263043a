// Output of a runway document through a style: bookmarks, sections, zones
// of its pages.
#include "runway2/document/kvndoc.h"

#include <cstdlib>

#include "dpd/doc/dpdocserv.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnnozzle.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvnannot.h"
#include "runway2/document/kvnbookmarks.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnoutput.h"

// Turns parts of a document into text through a style, and gathers a few facts about its pages.
// The two functions that return text follow one path: a memory nozzle is pushed on the runway, the
// document is made current, the output runs, and the text is taken before the nozzle is popped.
// The page functions work on the page's own lists instead, linking lines into paragraphs and
// passing over its zones.
ichar* kvnDocBookmarksToText(KVNDoc* doc, StyleObject* style, int* length, int synthetic) {
    if (length) *length = 0;
    if (!doc) return nullptr;
    Runway* runway = doc->runway;
    KVNNozzle* nozzle = kvnRunwayPushMemNozzle(runway);
    if (!nozzle) return nullptr;
    kvnRunwaySetDoc(runway, doc);
    kvnRunwaySetStyle(runway, style);
    int rc = synthetic ? kvnDocOutputSynthBookmarks(doc, style) : kvnDocOutputBookmarks(doc, style);
    // Text is taken from the nozzle while it is still pushed, and not at all when the output
    // failed.
    ichar* text = rc == 0 ? kvnMemNozzleGetText(nozzle, length) : nullptr;
    if (!text && length) *length = 0;
    KVNErrorKeeper kept;  // popping must not hide why the output failed
    kvnRunwayPopNozzle(runway);
    return text;
}

int kvnDocCountBookmarks(KVNDoc* doc) {
    int count = 0;
    // The -1 keeps a failed count apart from an outline with no items, which gives 0.
    return kvnDocCountOutlineItems(doc, &count) == 0 ? count : -1;
}

int kvnDocWriteSectionActive(KVNDoc* doc, StyleObject* style, int32_t section, int start) {
    if (!doc) return KVN_ERR_INVALID_ARG;
    // The runway's document is put back after the section whether or not it succeeded, since rc is
    // returned only afterwards.
    KVNDoc* previous = kvnRunwayGetDoc(doc->runway);
    kvnRunwaySetDoc(doc->runway, doc);
    int rc = kvnDocWriteSection(doc, style, section, start);
    kvnRunwaySetDoc(doc->runway, previous);
    return rc;
}

int32_t kvnDocGetThreadCount(const KVNDoc* doc) {
    return doc ? dpDocGetThreadCount(doc->engineDoc) : 0;
}

ichar* kvnPageOutputToText(KVNPage* page, int32_t zone, StyleObject* style, int* length) {
    if (length) *length = 0;
    if (!page) return nullptr;
    // Analysis comes before the push, so a failure here leaves no nozzle to pop.
    if (kvnPageEnsureAnalysed(page) != 0) return nullptr;
    KVNDoc* doc = page->doc;
    Runway* runway = doc->runway;
    KVNNozzle* nozzle = kvnRunwayPushMemNozzle(runway);
    if (!nozzle) return nullptr;
    kvnRunwaySetDoc(runway, doc);
    doc->currentPage = page->index;
    page->geometry.textPos = DPPoint{};
    kvnRunwayClearDisplayList(runway);
    int rc = kvnPageOutputZone(page, zone, style, page->geometry.progressShare);
    ichar* text = rc == 0 ? kvnMemNozzleGetText(nozzle, length) : nullptr;
    if (!text && length) *length = 0;
    KVNErrorKeeper kept;  // popping must not hide why the output failed
    kvnRunwayPopNozzle(runway);
    return text;
}

void pageAddPara(KVNPage* page, Line* first) {
    if (!page || !first) return;
    auto* para = reinterpret_cast<ParaInfo*>(dItemCreate(KVN_DITEM_PARA, page));
    if (!para) return;
    // New paragraphs go in at the head, so the list runs from the newest to the oldest.
    para->item.next = page->paras;
    page->paras = &para->item;
    para->lines = first;
    for (Line* line = first; line; line = line->next) line->paragraph = &para->item;
    // The box has to be filled before the zone is looked up, because galleyFindZone is given that
    // box.
    lineChainGetBox(&para->item.box, first);
    para->item.zone = (page->doc->zoneFlags & 1) ? galleyFindZone(page, &para->item.box) : 0;
    page->paraCount++;
}

void pageMarkZoneWords(KVNPage* page, uint32_t kind) {
    if (!page) return;
    for (PageZone* zone = page->geometry.zones; zone; zone = zone->next) {
        // Just the low 8 bits are compared: flags 0x102 match kind 0x02.
        if (uint8_t(zone->flags) == uint8_t(kind)) pageMarkWordsInRect(page, &zone->box, 0);
    }
}

int32_t pageFindTableBoxes(KVNPage* page) {
    if (!page || !page->doc) return 0;
    KVNDoc* doc = page->doc;
    if (page->index < 0 || uint32_t(page->index) >= doc->pageCount) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "Invalid page number specified");
        // An error gives -1, while a missing page or document gives 0.
        return -1;
    }
    int32_t count = 0;
    const int32_t pages = int32_t(doc->pageCount);
    // Each search resumes after the last hit, otherwise it would find the same item again.
    for (AnnotItem* item = annotItemFind(doc->annotItems, "Vandu Table Box", page->index, pages,
                                         nullptr, nullptr);
         item; item = annotItemFind(annotItemNext(item), "Vandu Table Box", page->index, pages,
                                    nullptr, nullptr))
        count++;
    return count;
}
