// The runway document: creation over a path or a handed-over engine
// document, pages on demand, features and settings.
#include "runway2/document/kvndoc.h"

#include <cstdlib>
#include <atomic>
#include <cstring>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppagetree.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_cstr.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvngridded.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvnannot.h"
#include "runway2/document/kvnbookmarks.h"
#include "runway2/document/kvnlinks.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnproforma.h"
#include "runway2/output/kvnstyle.h"

namespace {

// Builds, serves and tears down the per-document record around an engine document. Creation takes
// the engine document from a path or from the hooks in serverHooks, sizes the per-page arrays by
// its page count, sets defaults and loads the annotation items; failures after the arrays exist go
// through kvnDocDestroy. Pages are made on first request and shared through pageMap by hold
// counts. Analysis and template output work on the finished record and also change state outside
// it: the runway's active document and style, the engine's column switch and the error slot.
KVNServerDocHooks serverHooks{};

// Preference names for the bits of the feature word, ended by a null key. Two bits of the header's
// enum, 0x20000 (synthetic bookmarks) and 0x800000 (tag entities), have no entry here. "Ignore
// Text" is 0x100 and 0x80000000 together, the same bits as "Render Text" plus "Remove Rendered
// Text".
constexpr KVNFeatureKey kFeatureKeys[] = {
    {"De-hyphenation", 0x1},
    {"Para Gaps", 0x4},
    {"Captions", 0x10},
    {"Article Sorting", 0x20},
    {"XY Sorting", 0x40},
    {"Column Sorting", 0x10000000},
    {"No Sorting", 0x20000000},
    {"Illustrations", 0x80},
    {"Render Text", 0x100},
    {"Remove Rendered Text", 0x80000000},
    {"SpanGalleys", 0x800},
    {"Galley Gaps", 0x1000},
    {"Layout", 0x2000},
    {"ClassMarkup", 0x4000},
    {"Line Breaks", 0x8000},
    {"Drop Caps", 0x40000},
    {"Tab Table", 0x80000},
    {"Speechmark Recognition", 0x100000},
    {"Crop white", 0x200000},
    {"Collapse Spaces", 0x400000},
    {"Split Words", 0x1000000},
    {"Shatter Document", 0x2000000},
    {"Split Lines", 0x200},
    {"Full Page Render Zone", 0x4000000},
    {"Remove Overprint", 0x400},
    {"Hebrew", 0x8000000},
    {"Auto Crop Render", 0x40000000},
    {"Raw Map Words", 0x10000},
    {"Ignore Text", 0x80000100},
    {nullptr, 0},
};

// Names for the second word. Its default of 7 is 1 + 2 + 4, so all three start switched on.
constexpr KVNFeatureKey kXFeatureKeys[] = {
    {"List Breaks", 0x1},
    {"Italic Skew", 0x2},
    {"Ignore Clips", 0x4},
    {nullptr, 0},
};

// Closes the engine document only when this record opened it.
void closeOwned(KVNDoc* doc) {
    // A borrowed engine document is left open for its owner; the pointer is dropped in both cases
    // so the record cannot reach it again.
    if (doc->ownsEngineDoc) dpDocFree(doc->engineDoc);
    doc->engineDoc = nullptr;
}

// Frees each slot and then the array itself. The pointer comes in by value, so the record's own
// field still holds the old address afterwards; this must be the last use of the array.
void freePerPage(void** lists, uint32_t count) {
    if (!lists) return;
    for (uint32_t i = 0; i < count; i++) free(lists[i]);
    free(lists);
}

// Does the work of creation without regard to the caller's earlier error, which docCreate looks
// after. Until the page count is known a failure frees the bare record by hand; after that
// kvnDocDestroy takes it apart.
KVNDoc* docCreateBody(Runway* runway, const char* path, uint32_t features) {
    if (!runway) {
        KVN_ERROR(KVN_ERR_NOT_READY, "Toolkit not ready");
        return nullptr;
    }
    auto* doc = static_cast<KVNDoc*>(kvnMalloc(sizeof(KVNDoc), "KVNDoc"));
    if (!doc) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Not enough Memory");
        return nullptr;
    }
    // The later code counts on this zeroing: ownsEngineDoc is 0 for a borrowed document, path is
    // empty, and the owned pointers are null, so destruction can pass unused ones to free.
    memset(doc, 0, sizeof *doc);
    // Numbering starts at 1, which keeps it apart from the 0 of a zeroed record. Atomic, so two
    // creations cannot draw the same number.
    static std::atomic<uint64_t> nextSerial{1};
    doc->serial = nextSerial++;
    doc->runway = runway;
    if (path) {
        doc->engineDoc = dpDocOpen(path, nullptr, 0);
        // Copied before the result of the open is checked, because the failure message below
        // prints doc->path.
        kvnStrncpy(doc->path, path, KVN_DOC_PATH_SIZE - 1);
        doc->ownsEngineDoc = 1;
    } else if (serverHooks.pending && serverHooks.get && serverHooks.pending()) {
        doc->engineDoc = serverHooks.get(nullptr);
        // Nothing handed over must not look like a success.
        if (!doc->engineDoc) KVN_ERROR(KVN_ERR_NOT_EXIST, "No document handed over to open");
    } else {
        KVN_ERROR(KVN_ERR_NOT_EXIST, "No document handed over to open");
    }
    if (!doc->engineDoc) {
        // An error already recorded by the open or by the branches above says more than this
        // general one, so it is not overwritten.
        if (!kvnErrorCode()) KVN_ERROR(KVN_ERR_OPEN_FAILED, "Could not open '%s'", doc->path);
        free(doc);
        return nullptr;
    }
    int32_t pages = dpDocGetNumPages(doc->engineDoc);
    // Also guards the cast below: a negative count turned into uint32_t would ask for huge arrays.
    // closeOwned closes the engine document only if it was opened from a path.
    if (pages <= 0) {
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "Document has no pages");
        closeOwned(doc);
        free(doc);
        return nullptr;
    }
    doc->pageCount = uint32_t(pages);
    doc->statMap = static_cast<uint8_t*>(kvnMalloc(doc->pageCount, "Stat Map"));
    doc->usageMap = static_cast<uint8_t*>(kvnMalloc(doc->pageCount, "Usage Map"));
    doc->pageMap = static_cast<KVNPage**>(kvnMalloc(doc->pageCount * sizeof(KVNPage*), "Page map"));
    doc->hyperDests =
        static_cast<void**>(kvnMalloc(doc->pageCount * sizeof(void*), "HyperDest Array"));
    doc->hyperSrcs =
        static_cast<void**>(kvnMalloc(doc->pageCount * sizeof(void*), "HyperSrc Array"));
    doc->genSets = kvnBufferCreateX(__FILE__, __LINE__);
    doc->arena = kvnChainCreate(16384);
    if (!doc->statMap || !doc->usageMap || !doc->pageMap || !doc->hyperDests || !doc->hyperSrcs ||
        !doc->genSets || !doc->arena) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Document creation");
        kvnDocDestroy(doc);
        return nullptr;
    }
    memset(doc->statMap, 0, doc->pageCount);
    memset(doc->usageMap, 0, doc->pageCount);
    memset(doc->pageMap, 0, doc->pageCount * sizeof(KVNPage*));
    memset(doc->hyperDests, 0, doc->pageCount * sizeof(void*));
    memset(doc->hyperSrcs, 0, doc->pageCount * sizeof(void*));
    doc->xFeatures = KVN_DOC_XFEATURES_DEFAULT;
    doc->defaultSizeStat = 4.0f;
    // -1 stands for none here, as 0 could be taken for the first entry.
    doc->bodyStat = -1;
    doc->defaultSpacing = 1.2f;
    // Not 0, since 0 is a forced rotation of zero quarter turns; -1 leaves the rotation unforced.
    doc->rotation = -1;
    // A word of 0 cannot be asked for at creation, as it selects the default 0x740401. To run with
    // no feature bits, call kvnDocSetFeatures afterwards, which stores 0 as given.
    doc->features = features ? features : KVN_DOC_FEATURES_DEFAULT;
    doc->zoneFlags = 1;
    doc->genSetData = kvnBufferGetData(doc->genSets);
    doc->tagged = dpDocIsTagged(doc->engineDoc) ? 1 : 0;
    if (kvnDocLoadAnnotItems(doc) != 0) {
        kvnDocDestroy(doc);
        return nullptr;
    }
    // Page 0 is the first page, so -1 is needed to say that no page is current; kvnDocCurrentPage
    // answers null until a page is made or set.
    doc->currentPage = -1;
    doc->currentThread = -1;
    doc->pendingDestNumber = -1;
    // This call and the next take no document: they set the engine as a whole, and later documents
    // meet the same settings until something changes them.
    if ((doc->features & KVN_FEATURE_ARTICLE_SORTING) && runway->pdfPath[0]) dpSetTextAdjustment(0);
    dpSetComplexityLimit(kvnRunwayGetLimit(runway, KVN_LIMIT_PAGE_COMPLEXITY));
    return doc;
}

// Creating leaves the error slot as the caller had it; a failure records
// its own error.
KVNDoc* docCreate(Runway* runway, const char* path, uint32_t features) {
    KVNErrorKeeper kept;
    // Remembered before the body runs, because loading the annotation items clears the error slot
    // on its way.
    const bool had = kept.code() != 0;
    KVNDoc* doc = docCreateBody(runway, path, features);
    if (!doc) {
        // The keeper would otherwise put the caller's earlier state back over the error that
        // explains this failure.
        kept.dismiss();
        return nullptr;
    }
    if (!had) kvnErrorTolerate("what the annotation items could not read leaves them out");
    return doc;
}

}  // namespace

void kvnDocSetServerHooks(const KVNServerDocHooks* hooks) {
    // The table is copied, so the caller's struct need not outlive the call. Null removes both
    // hooks, after which creation without a path fails with KVN_ERR_NOT_EXIST.
    serverHooks = hooks ? *hooks : KVNServerDocHooks{};
}

KVNDoc* kvnDocCreate(Runway* runway, const char* path, uint32_t features) {
    return docCreate(runway, path, features);
}

namespace {
// The engine document passed from kvnDocCreateOver to overGet. It is set only while that call
// runs, so calls must not overlap.
DPDOC* overDoc = nullptr;
int overPending() { return 1; }
DPDOC* overGet(void*) { return overDoc; }
}  // namespace

KVNDoc* kvnDocCreateOver(Runway* runway, DPDOC* engineDoc, uint32_t features) {
    // Handed over as the server hands its document over; the hooks in force
    // are put back.
    const KVNServerDocHooks kept = serverHooks;
    overDoc = engineDoc;
    // Borrowing the hook route gives this form the same ownership as a server document:
    // ownsEngineDoc stays 0. A null engineDoc makes overGet answer null and creation fails as if
    // nothing had been handed over.
    serverHooks = KVNServerDocHooks{overPending, overGet};
    KVNDoc* doc = docCreate(runway, nullptr, features);
    serverHooks = kept;
    overDoc = nullptr;
    return doc;
}

KVNDoc* kvnDocCreateFromCurrent(Runway* runway, void*, uint32_t features) {
    return docCreate(runway, nullptr, features);
}

// Takes the record apart from the outside in: first the places that refer to it, then its pages,
// then the engine document, then the lists. It also serves records whose creation stopped partway.
// Holds still out do not stop it, so page pointers obtained earlier are invalid afterwards.
void kvnDocDestroy(KVNDoc* doc) {
    if (!doc) return;
    // Freeing leaves the error slot as the caller had it.
    KVNErrorKeeper kept;
    const bool had = kept.code() != 0;
    // One thread, and nothing here raises the count: waiting could only hang.
    if (doc->useCount > 0)
        kvnLogWrite(nullptr, "Document freed while still in use (%d)", doc->useCount);
    // The runway only borrows its active document: a freed one is no longer it.
    if (doc->runway && kvnRunwayGetDoc(doc->runway) == doc) kvnRunwaySetDoc(doc->runway, nullptr);
    // A document made later at this address must measure its own grid.
    griddedForgetDoc(doc);
    if (doc->pageMap) {
        for (uint32_t i = 0; i < doc->pageCount; i++) {
            // Each release that frees the page empties the slot.
            while (KVNPage* page = doc->pageMap[i]) {
                // With two holds, the loop releases twice and the second release empties the slot,
                // which ends it. A page without holds has none to release and is freed directly.
                if (page->refCount <= 0) {
                    pageFree(page);
                    break;
                }
                kvnPageRelease(page);
            }
            // After the break the slot may still hold the address of the page just freed.
            doc->pageMap[i] = nullptr;
        }
    }
    free(doc->usageMap);
    free(doc->statMap);
    free(doc->pageMap);
    // kvnDocCurrentPage and kvnDocReleasePages test for a null map, so they answer quietly if
    // reached during the rest of the teardown.
    doc->pageMap = nullptr;
    // Comes after the page loop so that the pages are gone before the engine document they were
    // made from is closed.
    closeOwned(doc);
    kvnChainDestroy(doc->arena);
    kvnBufferFree(doc->genSets);
    kvnDocFreeAnnotItems(doc);
    kvnDocFreeSynthBookmarks(doc);
    free(doc->currentBookmarkTitle);
    // Texts sit in slots 1 to footnoteCount, hence the inclusive bound: a count of 3 visits slots
    // 0 to 3, and freeing the null slot 0 does nothing. The second test keeps the loop inside the
    // array.
    for (int32_t i = 0; i <= doc->footnoteCount && i <= KVN_DOC_FOOTNOTES; i++)
        free(doc->footnotes[i]);
    free(doc->families);
    free(doc->spacings);
    for (ichar* slot : doc->runMarkup) free(slot);
    kvnDocFreeHyperSrcs(doc);
    kvnDocFreeHyperDests(doc);
    freePerPage(doc->hyperDests, doc->pageCount);
    freePerPage(doc->hyperSrcs, doc->pageCount);
    free(doc);
    if (!had) kvnErrorTolerate("freeing a document reports nothing to its caller");
}

void kvnDocFree(KVNDoc* doc) { kvnDocDestroy(doc); }

void kvnDocFreeKeepEngineDoc(KVNDoc* doc) {
    if (!doc) return;
    // With ownership withdrawn, closeOwned only drops the pointer, and closing the engine document
    // becomes the caller's duty.
    doc->ownsEngineDoc = 0;
    kvnDocDestroy(doc);
}

void kvnDocSetOwnsEngineDoc(KVNDoc* doc) {
    // The record takes over closing the engine document, so the previous owner must no longer do
    // it.
    if (doc) doc->ownsEngineDoc = 1;
}

void kvnDocReleasePages(KVNDoc* doc) {
    if (!doc || !doc->pageMap) return;
    // A page freed by its release leaves the map itself; one still held
    // elsewhere stays in it, so its last release or the document's
    // destruction still finds and frees it.
    for (uint32_t i = 0; i < doc->pageCount; i++) kvnPageRelease(doc->pageMap[i]);
}

KVNPage* kvnDocCurrentPage(const KVNDoc* doc) {
    // kvnDocSetCurrentPage stores its index unchecked, so the range is tested here at the point of
    // use.
    if (!doc || doc->currentPage < 0 || uint32_t(doc->currentPage) >= doc->pageCount)
        return nullptr;
    return doc->pageMap ? doc->pageMap[doc->currentPage] : nullptr;
}

// Asking twice for page 4 gives the same pointer with two holds, and each needs its own release.
// Only a newly made page becomes current; finding one in the map leaves currentPage alone.
KVNPage* kvnDocGetPage(KVNDoc* doc, int32_t index) {
    if (!doc) return nullptr;
    if (index < 0 || uint32_t(index) >= doc->pageCount) {
        KVN_ERROR(KVN_ERR_RANGE, "Invalid page number - %d", index);
        return nullptr;
    }
    if (KVNPage* page = doc->pageMap[index]) {
        kvnPageRetain(page);
        return page;
    }
    KVNPage* page = pageCreate(doc, index);
    // The slot is still null at this point, so a later call tries again to make the page.
    if (!page) return nullptr;
    kvnPageRetain(page);
    doc->pageMap[index] = page;
    doc->currentPage = index;
    return page;
}

int kvnDocHasPage(const KVNDoc* doc, int32_t index) {
    // Only looks: it neither makes the page nor adds a hold.
    return doc && index >= 0 && uint32_t(index) < doc->pageCount && doc->pageMap[index];
}

uint32_t kvnDocGetPageCount(const KVNDoc* doc) { return doc ? doc->pageCount : 0; }

void kvnDocSetCurrentPage(KVNDoc* doc, int32_t index) {
    if (doc) doc->currentPage = index;
}

void kvnDocSetOidPage(KVNDoc* doc, int32_t index) {
    if (doc) doc->oidPage = index;
}

void kvnDocSetCurrentThread(KVNDoc* doc, int32_t index) {
    if (doc) doc->currentThread = index;
}

void kvnDocSetPageStat(KVNDoc* doc, int32_t index, int32_t status) {
    if (!doc || index < 0 || uint32_t(index) >= doc->pageCount) return;
    // The map keeps the low 8 bits while lastPageStat keeps the whole number, so a status must
    // stay within 0 to 255 for the two to agree; 256 would read back as 0.
    doc->statMap[index] = uint8_t(status);
    doc->lastPageStat = status;
    // A page scanned anew changes what the statistics derive.
    if (status) doc->statsDirty = 1;
}

int kvnDocGetPageStat(const KVNDoc* doc, int32_t index) {
    if (!doc || index < 0 || uint32_t(index) >= doc->pageCount) return 0;
    return doc->statMap[index];
}

// Both ends are included and count from 0: first 2 and last 4 scan three pages, reported as 3, 4
// and 5. The statistics and tag entities are derived only after the whole range was scanned, in
// that order, and the first failure ends the call with its code.
int kvnDocAnalysePages(KVNDoc* doc, int32_t first, int32_t last, KVNProgress* progress,
                       float step) {
    if (!doc) return KVN_ERR_INVALID_ARG;
    if (first < 0 || last < first || uint32_t(last) >= doc->pageCount)
        return KVN_FAIL(KVN_ERR_RANGE, "Invalid page range - %d, %d", first, last);
    doc->totalChars = 0;
    // The column switch belongs to the engine, not to this document. The loop leaves by break
    // rather than by return so that the saved value is put back on failure and on cancel too.
    const int columns = dpGetDoColumns();
    dpSetDoColumns(0);
    bool complete = true;
    for (int32_t i = first; i <= last; i++) {
        if (progress) kvnProgressMessage(progress, 0, "Analysing page...%d", i + 1);
        if (kvnDocScanPageFonts(doc, i) != 0) {
            complete = false;
            break;
        }
        // Tested after the scan, so a cancel takes effect once the page in hand is finished.
        if (progress && (kvnProgressAdd(progress, step) != 0 || kvnProgressCancelled(progress))) {
            complete = false;
            break;
        }
    }
    dpSetDoColumns(columns);
    // A failed scan and a cancel both arrive here: a recorded error code wins, and without one the
    // answer is KVN_ERR_CANCEL.
    if (!complete) return kvnErrorOr(KVN_ERR_CANCEL);
    if (int rc = docComputeFontStats(doc)) return rc;
    return kvnDocLoadTagEntities(doc);
}

int kvnDocLock(KVNDoc*, const char*, int) { return 1; }

void kvnDocUnlock(KVNDoc*) {}

void kvnDocSetFeatures(KVNDoc* doc, uint32_t features, uint32_t xFeatures) {
    if (!doc) return;
    // Both words are replaced whole, not merged; to change one bit, read them with
    // kvnDocGetFeatures first.
    doc->features = features;
    doc->xFeatures = xFeatures;
}

void kvnDocGetFeatures(const KVNDoc* doc, uint32_t* features, uint32_t* xFeatures) {
    if (!doc) return;
    if (features) *features = doc->features;
    if (xFeatures) *xFeatures = doc->xFeatures;
}

uint32_t kvnDocDefaultFeatures() { return KVN_DOC_FEATURES_DEFAULT; }

uint32_t kvnDocDefaultXFeatures() { return KVN_DOC_XFEATURES_DEFAULT; }

const KVNFeatureKey* kvnDocFeatureKeys() { return kFeatureKeys; }

const KVNFeatureKey* kvnDocXFeatureKeys() { return kXFeatureKeys; }

void kvnPrefsReadDocFeatures(const KVNPrefs* prefs, uint32_t* word) {
    prefsReadFeatureBits(prefs, word, kFeatureKeys, "DOCUMENT FEATURES");
}

void kvnPrefsReadDocXFeatures(const KVNPrefs* prefs, uint32_t* word) {
    prefsReadFeatureBits(prefs, word, kXFeatureKeys, "DOCUMENT XFEATURES");
}

int kvnDocSetRotation(KVNDoc* doc, int32_t degrees) {
    if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270)
        return KVN_FAIL(KVN_ERR_RANGE, "Angle must be 0,90,180 or 270");
    // Stored as quarter turns, so 270 becomes 3. Passing 0 forces an unturned frame and does not
    // bring back the -1 of creation. A valid angle with a null document still answers 0.
    if (doc) doc->rotation = degrees / 90;
    return 0;
}

void kvnDocSetUseZones(KVNDoc* doc, uint8_t flags) {
    if (doc) doc->zoneFlags = flags;
}

void kvnDocSetKeepsContent(KVNDoc* doc, int keep) {
    if (doc) doc->keepsContent = keep ? 1 : 0;
}

void kvnDocSetIgnoreImages(KVNDoc* doc, int32_t value) {
    if (doc) doc->ignoreImages = value;
}

const char* kvnDocGetPath(const KVNDoc* doc) { return doc ? doc->path : nullptr; }

void kvnDocSetPath(KVNDoc* doc, const char* path) {
    // Changes only the recorded name; the engine document already open stays the same. A null path
    // leaves the old name in place.
    if (doc && path) kvnStrncpy(doc->path, path, KVN_DOC_PATH_SIZE - 1);
}

DPDOC* kvnDocGetEngineDoc(const KVNDoc* doc) { return doc ? doc->engineDoc : nullptr; }

void** kvnDocGetHyperSrcs(const KVNDoc* doc) { return doc ? doc->hyperSrcs : nullptr; }

int kvnDocLoadAnnotItems(KVNDoc* doc) {
    if (!doc) return KVN_ERR_INVALID_ARG;
    // A list already there makes a repeated call harmless, and keeps the runway's items from being
    // joined on twice.
    if (doc->annotItems) return 0;
    kvnErrorClear();  // building the list starts clean; its code is the answer
    doc->annotItems = kvnDocGetAnnotItems(doc);
    // What was built so far is already on the record, so kvnDocDestroy can free it when creation
    // gives up.
    if (int rc = kvnErrorCode()) return rc;
    doc->annotItems = kvnAnnotJoinLists(doc->annotItems, doc->runway->annotItems);
    return kvnErrorCode();
}

int kvnDocFreeAnnotItems(KVNDoc* doc) {
    if (!doc) return 0;
    annotItemListFree(doc->annotItems);
    // Cleared so that a second free finds nothing and a later kvnDocLoadAnnotItems builds the list
    // anew.
    doc->annotItems = nullptr;
    return 0;
}

ichar* kvnDocExpandTemplateStyle(KVNDoc* doc, StyleObject* style, const ichar* text, int* length) {
    if (length) *length = 0;
    if (!doc) return nullptr;
    // The runway is left pointing at this document and style after the call, even when text is
    // null; a caller that needs the previous ones must set them again.
    kvnRunwaySetDoc(doc->runway, doc);
    doc->currentPage = -1;
    kvnRunwaySetStyle(doc->runway, style);
    if (!text) {
        kvnErrorClear();  // no template asks for no text, which is no failure
        return nullptr;
    }
    kvnRunwaySetExpandMode(doc->runway, 0);
    return kvnDocExpandTemplate(doc, style ? styleGetOutputMap(style) : nullptr, text, length);
}

ichar* kvnDocExpandTemplateC(KVNDoc* doc, StyleObject* style, const char* text, int* length) {
    if (length) *length = 0;
    // Passed on rather than answered here, so a null template has the same effects in both forms:
    // the runway's document and style are set and the error slot is cleared.
    if (!text) return kvnDocExpandTemplateStyle(doc, style, nullptr, length);
    ichar* copy = istrdupc(text);
    if (!copy) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Template copy");
        return nullptr;
    }
    ichar* result = kvnDocExpandTemplateStyle(doc, style, copy, length);
    // Only the widened copy of the template is freed here; the result is the caller's to free.
    free(copy);
    return result;
}

// Selects a pro forma, takes the current page from the display list, and writes the pro forma's
// format through the style. The id is checked first, so a bad one is reported even when there is
// nothing to display.
int kvnDocOutputProForma(KVNDoc* doc, int32_t id, StyleObject* style) {
    if (!doc) return KVN_ERR_INVALID_ARG;
    Runway* runway = doc->runway;
    if (id < 0 || id >= kvnRunwayGetProFormaCount(runway))
        return KVN_FAIL(KVN_ERR_RANGE, "ProForma id out of range");
    // No display items means nothing to write, which counts as success. The return also protects
    // the read of displayItems[0] below.
    if (runway->displayCount == 0) return 0;
    dItemListsClearDone(runway->displayItems, runway->displayCount);
    runway->activeProForma = id;
    // The page is taken before the display list is reset. A first item that is null or has no page
    // leaves currentPage as it was; otherwise the change remains after the call.
    if (DItem* first = runway->displayItems[0]; first && first->page)
        doc->currentPage = first->page->index;
    kvnRunwayResetDisplayList(runway);
    const ichar* format = nullptr;
    if (int rc = kvnProFormaGetFormat(runway, id, &format)) return rc;
    return kvnDocWriteTemplate(doc, style, format);
}
