// Page layout analysis: the driver that runs every stage over a page in its
// order, resetting a page's analysis, reading feature bits, and the stages
// not built yet.
#include "runway2/analysis/kvnanalyse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnlog.h"
#include "global/io/kvnprefs.h"
#include "runway2/analysis/kvncaption.h"
#include "runway2/analysis/kvnclassify.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvndraw.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvngalley2.h"
#include "runway2/analysis/kvnhebrew.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnpara.h"
#include "runway2/analysis/kvnstory.h"
#include "runway2/analysis/kvnstorybits.h"
#include "runway2/analysis/kvntabanalyse.h"
#include "runway2/analysis/kvnwordrun.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvnannot.h"
#include "runway2/document/kvnbookmarks.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/document/kvnthread.h"
#include "runway2/output/kvnentity.h"
#include "runway2/pictures/kvnpic.h"

namespace {

// "true" in any case, or an integer above 0, after leading blanks and tabs.
bool featureValueOn(const char* value) {
    while (*value == ' ' || *value == '\t') value++;
    if (strncasecmp(value, "true", 4) == 0 && value[4] == 0) return true;
    return strtol(value, nullptr, 10) > 0;
}

}  // namespace

void prefsReadFeatureBits(const KVNPrefs* prefs, uint32_t* word, const KVNFeatureKey* keys,
                          const char* section) {
    if (!word || !keys) return;
    for (const KVNFeatureKey* row = keys; row->key; row++) {
        char* value = prefs ? prefsGetString(prefs, section, row->key) : nullptr;
        if (!value) continue;
        if (featureValueOn(value))
            *word |= row->bits;
        else
            *word &= ~row->bits;
        free(value);
    }
}

namespace {

// A stage that keeps asking for another pass ends with the last of these.
constexpr int kMaxPasses = 10;

// The stages whose modules are not built yet. Their "not available" answer
// means "nothing found" (no lines, no zone but the page zone, no rules, no
// pictures), so pages analyse now; the driver passes over exactly these.
constexpr const char* kPendingStages[] = {
    "pageMakeSynthBookmarks",
    "docAddLink",
};
static_assert(std::size(kPendingStages) <= 128, "the page keeps 128 bits of pending stages");

// Whether the slot holds the "not available" of a pending stage; if so it is
// recorded on the page and passed over.
bool passOverPending(KVNPage* page) {
    if (kvnErrorCode() != KVN_ERR_NOT_AVAILABLE) return false;
    static const char kTail[] = " is not available yet";
    const char* text = kvnErrorText();
    for (size_t i = 0; i < std::size(kPendingStages); i++) {
        const size_t n = strlen(kPendingStages[i]);
        if (strncmp(text, kPendingStages[i], n) != 0 || strcmp(text + n, kTail) != 0) continue;
        page->pendingStages[i / 64] |= uint64_t(1) << (i % 64);
        kvnErrorTolerate("a stage not built yet finds nothing");
        return true;
    }
    return false;
}

// A stage whose result the pass does not look at.
void run(KVNPage* page, int) { passOverPending(page); }

// One pass over the stages. The error check ends it early on a stage's
// non-zero result: as a success when the slot holds no error, else with it.
struct Pass {
    KVNPage* page;
    int error = 0;

    // True when the pass goes on after a stage that answered rc.
    bool check(int rc) {
        if (rc == 0 || passOverPending(page)) return true;
        error = kvnErrorCode();
        return false;
    }
};

void addZoneBoxes(KVNPage* page) {
    KVNDoc* doc = page->doc;
    const int32_t pages = int32_t(doc->pageCount);
    for (AnnotItem* item =
             annotItemFind(doc->annotItems, "Vandu Zone Box", page->index, pages, nullptr, nullptr);
         item; item = annotItemFind(annotItemNext(item), "Vandu Zone Box", page->index, pages,
                                    nullptr, nullptr)) {
        DPRect box = item->box;
        pageRotRect(page->geometry.frame, &box);
        run(page, pageAddZoneFromBox(page, &box, -1, 0x28));
    }
}

// The box of the first galley widened by every galley of more than one
// line; the page box without galleys.
void setContentBox(KVNPage* page) {
    const GalleyInfo* info = page->galleyInfo;
    if (!info || info->count == 0) {
        page->contentBox = page->geometry.cropBox;
        return;
    }
    DPRect box = info->galleys[0]->box;
    for (int32_t i = 1; i < info->count; i++) {
        if (galleyCountLines(asGalley(info->galleys[i])) > 1)
            rectUnion(&box, &box, &info->galleys[i]->box);
    }
    page->contentBox = box;
}

// Steps 14 onwards of a pass, on a page that has paragraphs.
void passLayout(Pass& pass, KVNPage* page) {
    KVNDoc* doc = page->doc;
    Runway* runway = doc->runway;
    const uint32_t features = doc->features;
    const bool shatter = features & KVN_FEATURE_SHATTER;
    const bool articles = features & KVN_FEATURE_ARTICLE_SORTING;
    const bool captions = features & KVN_FEATURE_CAPTIONS;
    // The newest paragraph joins the galleys.
    if (galleyAppendPara(page, page->paras) != 1) {
        galleyBuildHook(page, page->paras);
        if (!pass.check(galleyAddFromPara(page, page->paras))) return;
    }
    run(page, pageDropThinZones(page));
    run(page, pageSetParaZones(page));
    run(page, pageSetGalleyZones(page));
    run(page, pageSetTableZones(page));
    run(page, pageApplyOrderBoxes(page));
    run(page, pageSplitGalleysAtObstacles(page));
    if (!shatter) run(page, pageAttachMarkers(page));
    pageResetLines(page);
    passOverPending(page);
    run(page, pageEntitiesByFont(page));
    run(page, pageMarkHeadingLines(page));
    run(page, pageMarkBreakOuts(page, kvnRunwayFindEntity(runway, "BreakOut")));
    run(page, galleysMergeSplitLines(page));
    run(page, identifyGalleyChains(page));
    run(page, pageSetPictureZones(page));
    if (captions) run(page, pageFindCaptions(page));
    setContentBox(page);
    if (articles) {
        if (!pass.check(pageMarkBylines(page, kvnRunwayFindEntity(runway, "Byline")))) return;
        run(page, storiesFindHeadlines(page));
        run(page, galleysChainAdjacent(page));
        run(page, galleysLinkByColumns(page));
        run(page, identifyGalleyChains(page));
        run(page, pageBuildStories(page));
        run(page, identifyGalleyChains(page));
        run(page, storiesMarkHeadlines(page, kvnRunwayFindEntity(runway, "Headline")));
    } else {
        run(page, pageMarkHeadlines(page, kvnRunwayFindEntity(runway, "Headline")));
    }
    if (captions) {
        run(page, pageAssignCaptions(page));
        run(page, pageMarkCaptions(page));
        run(page, captionsReleaseUnattached(page));
    }
    run(page, storiesAddSchemeGalleys(page));
    if (articles) {
        run(page, storiesAddPictures(page));
        if (!pass.check(storiesFindBylines(page))) return;
        run(page, storiesHouseStrayPictures(page));
    }
    run(page, identifyGalleyChains(page));
    if (articles && !pass.check(pageCheckAnalysisConfidence(page))) return;
    if (!shatter) {
        if (!runway->threadOutput && !articles) {
            if (!(features & KVN_FEATURE_LAYOUT)) run(page, pageFindThreadBeads(page));
            if (!runway->threadOutput && !pass.check(pageLinkSideChains(page))) return;
        }
        run(page, galleysChainAdjacent(page));
        run(page, identifyGalleyChains(page));
        if (!dpGetForceGalleyMember()) {
            run(page, dpGetDoBidi() ? paraBidiIndentBreaks(page) : paraIndentBreaks(page));
            run(page, paraMergeCentred(page));
            run(page, paraListBreaks(page));
            run(page, paraJoinSplitLines(page));
            run(page, paraShortLineBreaks(page));
            run(page, paraSplitAtBreaks(page));
        }
        run(page, paraMergeHangingIndents(page));
        if (features & KVN_FEATURE_SPEECHMARKS) run(page, paraSpeechMarks(page));
        run(page, pageJoinChainParas(page));
        run(page, pageMarkFootnoteLines(page));
        if (dpGetDoColumns()) {
            const int repaired = pageJoinBrokenLists(page);
            if (!passOverPending(page) && repaired > 0) page->rerun = 1;
        }
    }
    pageAnalysisHook(page);
    if (!page->rerun) {
        galleysClearDone(page);
        if ((features & KVN_FEATURE_SYNTH_BOOKMARKS) && !pass.check(pageMakeSynthBookmarks(page)))
            return;
    }
}

// One pass; 0 or the error that ended it.
int runPass(KVNPage* page, bool wordsReordered) {
    KVNDoc* doc = page->doc;
    KVNProgress* progress = doc->runway ? doc->runway->progress : nullptr;
    Pass pass{page};
    if (!wordsReordered) {
        pageBuildWordList(page, 0);
        kvnErrorClear();  // a failed build leaves an empty word list; the pass goes on
    }
    KVNPageGeometry& g = page->geometry;
    const float step = g.progressShare / 4;
    g.progressShare /= 2;
    run(page, pageAnalyseTableBoxes(page, step));
    run(page, pageAddZoneFromBox(page, &g.cropBox, 0, 0));
    addZoneBoxes(page);
    run(page, pageAnalyseDrawings(page));
    run(page, pageDropCornerRules(page));
    kvnProgressAdd(progress, step);
    if (page->threadMode) run(page, pageAddThreadZones(page));
    run(page, pageZonesFromBoxes(page));
    if (doc->zoneFlags & 1) pageMarkZoneWords(page, 2);
    page->itemIds = 0;
    if (!doc->ignoreImages && pageEnumPictures(page) != 0 && !passOverPending(page)) {
        const int rc = kvnErrorOr(KVN_ERR_INTERNAL);
        kvnPageResetAnalysis(page, 1);
        return rc;
    }
    run(page, pageDropCrossedZones(page));
    run(page, pageDropCoveredPictures(page));
    run(page, pageDropOffPagePictures(page));
    run(page, pageSortPictures(page));
    picScanHook(page);
    run(page, pageDropPictureZones(page));
    // Without memory for a line the pass ends: a page missing words would
    // read as analysed.
    if (!pass.check(pageCollectLines(page, step))) {
        pageResetLines(page);
        return pass.error;
    }
    run(page, lineRunSplitAtJumps(page, 0));
    pageAddPara(page, page->lineHead);
    pageResetLines(page);
    passOverPending(page);
    if (page->paras) passLayout(pass, page);
    kvnProgressAdd(progress, step);
    return pass.error;
}

// Mirrors the page for reading right to left: the transform gets the flip
// and the page box is read again through it.
void installFlip(KVNPage* page) {
    QuadSpace* frame = page->geometry.frame;
    if (frame->map != pageFlipQuadX) {
        frame->innerMap = frame->map;
        frame->map = pageFlipQuadX;
    }
    dpPageGetCropBox(page->enginePage, &page->geometry.cropBox);
    pageRotRect(frame, &page->geometry.cropBox);
}

// Undoes installFlip.
void removeFlip(KVNPage* page) {
    QuadSpace* frame = page->geometry.frame;
    if (!frame || frame->map != pageFlipQuadX) return;
    frame->map = frame->innerMap;
    if (page->enginePage) {
        dpPageGetCropBox(page->enginePage, &page->geometry.cropBox);
        pageRotRect(frame, &page->geometry.cropBox);
    }
}

}  // namespace

int pagePassOverPending(KVNPage* page) { return page && passOverPending(page) ? 1 : 0; }

void kvnPageGetPendingStages(const KVNPage* page, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = 0;
    if (!page) return;
    size_t used = 0;
    for (size_t i = 0; i < std::size(kPendingStages); i++) {
        if (!(page->pendingStages[i / 64] & (uint64_t(1) << (i % 64)))) continue;
        const int n = snprintf(out + used, size - used, "%s%s", used ? "," : "", kPendingStages[i]);
        if (n < 0 || size_t(n) >= size - used) break;
        used += size_t(n);
    }
}

int kvnPageAnalyse(KVNPage* page) {
    if (!page || !page->doc) return KVN_ERR_INVALID_ARG;
    KVNDoc* doc = page->doc;
    if (dpPageIsParsed(page->enginePage)) {
        if (page->analysed) {
            run(page, identifyGalleyChains(page));
            galleysClearDone(page);
            return 0;
        }
    } else {
        page->analysed = 0;
    }
    if (!kvnDocGetPageStat(doc, page->index)) {
        // The page stays unanalysed and the caller hears why.
        if (int rc = kvnDocScanPageFonts(doc, page->index)) return rc;
    }
    docComputeFontStats(doc);
    KVNProgress* progress = doc->runway ? doc->runway->progress : nullptr;
    const float start = kvnProgressGet(progress);
    kvnProgressMessage(progress, 0, "Analysing page %d", page->index + 1);
    page->pendingStages[0] = page->pendingStages[1] = 0;
    pageClearStories(page);
    const bool hebrew = doc->features & KVN_FEATURE_HEBREW;
    int result = 0;
    int hebrewPass = 0;
    for (int pass = 1;; pass++) {
        result = runPass(page, hebrew && hebrewPass > 0);
        // A failed pass ends the analysis with its lines standing; they point
        // into the word list, which the right-to-left steps replace.
        if (hebrew && result == 0) {
            if (hebrewPass == 0) {
                kvnProgressMessage(progress, 0, "Re-ordering words");
                installFlip(page);
                run(page, pageReorderWords(page));
                page->rerun = 1;
                hebrewPass = 1;
            } else if (hebrewPass == 1 && page->threadMode) {
                kvnProgressMessage(progress, 0, "Adjusting Latin words");
                run(page, pageAdjustLatinWords(page));
                hebrewPass = 3;
            } else if (hebrewPass == 1) {
                kvnProgressMessage(progress, 0, "Re-sorting columns");
                run(page, pageResortColumns(page));
                page->rerun = 1;
                hebrewPass = 2;
            } else if (hebrewPass == 2) {
                // Once only: the adjustment turns word texts in place, so a
                // later pass asked for by another stage would turn them back.
                kvnProgressMessage(progress, 0, "Adjusting Latin words");
                run(page, pageAdjustLatinWords(page));
                hebrewPass = 3;
            }
        }
        if (result != 0 || !page->rerun) break;
        if (pass == kMaxPasses) {
            kvnDiag(__FILE__, __LINE__, "analyse", "page %d still asks for a pass after %d",
                    page->index + 1, kMaxPasses);
            break;
        }
        kvnProgressSet(progress, start);
        page->rerun = 0;
        page->itemIds = 0;
        // A right-to-left page keeps its reordered words.
        kvnPageResetAnalysis(page, hebrew ? 0 : 1);
        doc->statsDirty = 1;
        docComputeFontStats(doc);
    }
    page->rerun = 0;
    if (result == 0) {
        page->analysed = 1;
        for (DItem* item = page->paras; item; item = item->next) {
            lineChainGetBox(&item->box, reinterpret_cast<ParaInfo*>(item)->lines);
            passOverPending(page);
        }
        page->currentPicture = nullptr;
    }
    page->geometry.analysedEditCount = dpPageGetEditCount(page->enginePage);
    return result;
}

void kvnPageResetAnalysis(KVNPage* page, int freeWords) {
    if (!page) return;
    KVNPageGeometry& geometry = page->geometry;
    if (freeWords) {
        free(geometry.words);
        geometry.words = nullptr;
        geometry.wordCount = 0;
        kvnChainDestroy(geometry.arena);
        geometry.arena = nullptr;
        // Words read again must come through the page's own transform: the
        // right-to-left flow mirrors them itself once they are reordered.
        removeFlip(page);
    }
    ginfoClear(page->galleyInfo);
    pageFreeParas(page);
    pageClearStories(page);
    if (page->pictures) pageFreePictures(page);
    pageFreeAllZones(page);
    pageFreeZones(page);
    pageFreeTables(page);
    if (page->tabInfo) pageFreeTabInfo(page);
    if (page->lineHead) pageResetLines(page);
    pageFreeRules(page);
    page->dropCapPending = page->dropCapFound = page->linesBuilt = 0;
    page->lastTag = nullptr;
    page->currentCell = page->paraCell = nullptr;
    page->currentTable = nullptr;
    page->analysed = 0;
    page->paraCount = 0;
    page->columnState = 0;
}

int galleyFirstLineSize(DItem* item, float* size) {
    const Galley* g = asGalley(item);
    if (!g || !size) return KVN_ERR_INVALID_ARG;
    *size = g->paraCount > 0 && g->paras[0] ? g->paras[0]->size : 0;
    return 0;
}
