// Page layout analysis: reading feature bits, resetting a page's analysis,
// and the stages not built yet.
#include "runway2/analysis/kvnanalyse.h"

#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnprefs.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/document/kvnpage.h"

namespace {

// "true" in any case, or an integer above 0, after leading blanks and tabs.
bool featureValueOn(const char* value) {
    while (*value == ' ' || *value == '\t') value++;
    if (strncasecmp(value, "true", 4) == 0 && value[4] == 0) return true;
    return strtol(value, nullptr, 10) > 0;
}

void freeZoneList(PageZone* zone) {
    while (zone) {
        PageZone* next = zone->next;
        free(zone);
        zone = next;
    }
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

void kvnPageResetAnalysis(KVNPage* page, int freeWords) {
    if (!page) return;
    KVNPageGeometry& geometry = page->geometry;
    if (freeWords) {
        free(geometry.words);
        geometry.words = nullptr;
        geometry.wordCount = 0;
        kvnChainDestroy(geometry.arena);
        geometry.arena = nullptr;
    }
    ginfoClear(page->galleyInfo);
    pageFreeParas(page);
    if (page->storyCount > 0) pageClearStories(page);
    if (page->pictures) pageFreePictures(page);
    pageFreeAllZones(page);
    pageFreeZones(page);
    pageFreeTables(page);
    if (page->tabInfo) pageFreeTabInfo(page);
    if (page->lineHead) pageResetLines(page);
    page->analysed = 0;
    page->paraCount = 0;
}

void pageFreeAllZones(KVNPage* page) {
    if (!page) return;
    freeZoneList(page->geometry.zones);
    page->geometry.zones = nullptr;
    page->zoneCounter = 0;
}

void pageFreeZones(KVNPage* page) {
    if (!page) return;
    freeZoneList(page->candidateBoxes);
    page->candidateBoxes = nullptr;
}

void pageFreeDeadZones(KVNPage* page) {
    if (!page) return;
    freeZoneList(page->deadZones);
    page->deadZones = nullptr;
}

int kvnPageAnalyse(KVNPage*) { return KVN_PENDING("kvnPageAnalyse"); }

int pageBuildWordList(KVNPage*, int) { return KVN_PENDING("pageBuildWordList"); }

int pageMarkWordsInRect(KVNPage*, const DPRect*, int) { return KVN_PENDING("pageMarkWordsInRect"); }

void lineChainGetBox(DPRect* out, Line*) {
    if (out) *out = DPRect{};
    KVN_PENDING("lineChainGetBox");
}

void pageResetLines(KVNPage*) { KVN_PENDING("pageResetLines"); }

int galleyFirstLineSize(DItem*, float*) { return KVN_PENDING("galleyFirstLineSize"); }

int compareGalleysByPosition(const void*, const void*) {
    (void)KVN_PENDING("compareGalleysByPosition");
    return 0;
}

int pageAddZone(KVNPage*, uint32_t, const DPRect*) { return KVN_PENDING("pageAddZone"); }

int32_t galleyFindZone(KVNPage*, const DPRect*) {
    KVN_PENDING("galleyFindZone");
    return 0;
}

void tableFree(DItem*) { KVN_PENDING("tableFree"); }

void pageFreeTabInfo(KVNPage*) { KVN_PENDING("pageFreeTabInfo"); }

void pageFreePictures(KVNPage*) { KVN_PENDING("pageFreePictures"); }

void pageClearStories(KVNPage*) { KVN_PENDING("pageClearStories"); }

void lineChainFree(Line*) { KVN_PENDING("lineChainFree"); }

int kvnDocScanPageFonts(KVNDoc*, int32_t) { return KVN_PENDING("kvnDocScanPageFonts"); }

int docComputeFontStats(KVNDoc*) { return KVN_PENDING("docComputeFontStats"); }
