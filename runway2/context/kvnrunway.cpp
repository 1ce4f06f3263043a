// The runway context: creation and release, the nozzle stack, the display
// list and the small accessors.
#include "runway2/context/kvnrunway.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpd/doc/dpglobal.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnlog.h"
#include "global/io/kvnnozzle.h"
#include "global/io/kvnoutputmap.h"
#include "global/io/kvnprefs.h"
#include "global/text/lookup.h"
#include "global/xml/srep.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnhyphen.h"
#include "runway2/document/kvnannot.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnproforma.h"

namespace {

// Ties a limit's slot in the runway to its settings key and its starting value. Creation copies
// each value into limits[index], and kvnRunwayLoadLimits walks the same rows to replace those
// whose key is present. The slot comes from index, not from the row's position: "AngleDiffLimit"
// is the fourteenth row but uses slot 6.
struct LimitRow {
    int32_t index;
    const char* key;
    int32_t value;
};

// Built-in limits, in the order the "LIMITS" section is read.
constexpr LimitRow kLimits[] = {
    {KVN_LIMIT_MAX_WORDS_IN_HEADING, "MaxWordsInHeading", 30},
    {KVN_LIMIT_MIN_BUFF_SIZE, "MinBuffSize", 4096},
    {KVN_LIMIT_BIG_GAP_RATIO, "BigGapRatio", 4},
    {KVN_LIMIT_BREAKOUT_LINES, "BreakOutLines", 6},
    {KVN_LIMIT_BREAKOUT_LEN, "BreakOutLen", 20},
    {KVN_LIMIT_FONT_SIZE_DIFF, "FontSizeDiff", 18},
    {KVN_LIMIT_PARA_FONT_DIFF, "ParaFontDiff", 0},
    {KVN_LIMIT_TABLE_SPACING, "TableSpacingFactor", 1},
    {KVN_LIMIT_MIN_FONT_SIZE, "MinFontSize", 40},
    {KVN_LIMIT_MIN_ANAL_ACCURACY, "MinAnalAccuracy", 0},
    {KVN_LIMIT_SUPERSCRIPT_RATIO, "SuperScriptSizeRatio", 85},
    {KVN_LIMIT_FONT_SIZE_GAP_RATIO, "FontSizeGapRatio", 75},
    {KVN_LIMIT_PAGE_COMPLEXITY, "PageComplexity", 10000},
    {KVN_LIMIT_ANGLE_DIFF, "AngleDiffLimit", 1},
    {KVN_LIMIT_GALLEY_TOLERANCE, "GalleyTolerance", 50},
};

// Accepts 0 to 19. Slots 15 to 19 have no row in kLimits, so they read 0 until kvnRunwaySetLimit
// writes them.
bool limitIndexValid(int index) { return index >= 0 && index < KVN_RUNWAY_LIMIT_SLOTS; }

// Resolves the (macro-expanded) word-list name into wordListPath.
int resolveWordList(Runway* runway, const char* wordList) {
    int length = 0;
    char* name = kvnRunwayExpandText(runway, wordList, &length);
    if (!name) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int rc = 0;
    // The search writes its result straight into wordListPath, so a failed one is wiped. The name
    // is freed only after the error message that prints it.
    if (prefsFindInclude(runway->wordListPath, runway->configPath, name) != 0) {
        runway->wordListPath[0] = 0;
        rc = KVN_FAIL(KVN_ERR_OPEN_FAILED, "Wordlist '%s'", name);
    }
    free(name);
    return rc;
}

}  // namespace

// The order of the steps matters: the word-list name is expanded with the registered macros and
// searched for beside configPath, so both must be ready before it is resolved. Every failure after
// the allocation releases the partial runway through kvnRunwayFree.
Runway* kvnRunwayCreate(const char* wordList, KVNRunwayInitFn init, void* user,
                        const char* configPath) {
    auto* runway = static_cast<Runway*>(kvnMalloc(sizeof(Runway), "Runway"));
    if (!runway) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Cannot create Runway");
        return nullptr;
    }
    // Zeroed counts make the loops of kvnRunwayFree run no times, which lets it take a runway that
    // stopped at any later step.
    memset(runway, 0, sizeof *runway);
    // Set before anything can fail, so that a partial runway frees cleanly.
    runway->nozzleTop = -1;
    // Index 0 is a usable pro forma, so "none" needs -1; kvnRunwayResetDisplayList tests for
    // exactly that value.
    runway->activeProForma = -1;
    runway->bookmarkIndex = -1;
    runway->infoFirst = 1;
    // Needed before the word list is resolved beside it.
    if (configPath) snprintf(runway->configPath, sizeof runway->configPath, "%s", configPath);
    // Defaults go in before the init callback, which can therefore override them. They are not
    // marked in limitLoaded.
    for (const LimitRow& row : kLimits) runway->limits[row.index] = row.value;

    if (kvnRunwayRegisterMacros(runway) != 0) {
        kvnRunwayFree(runway);
        return nullptr;
    }
    // Must follow the registration: the mode is stored in the macro registry, and the setter does
    // nothing without one.
    kvnRunwaySetExpandMode(runway, 0);
    // The callback sees the macros, limits and configPath, but the word list, display buffer and
    // image names do not exist yet. When it refuses with a nonzero answer the runway is freed
    // here, so it must not free it itself.
    if (init && init(runway, user) != 0) {
        kvnRunwayFree(runway);
        return nullptr;
    }
    // A null or empty name means no list and is no error. A name that cannot be found fails the
    // creation, unlike a list that is found but cannot be read.
    if (wordList && *wordList && resolveWordList(runway, wordList) != 0) {
        kvnRunwayFree(runway);
        return nullptr;
    }
    kvnEntityDefaults(runway);
    kvnProFormaDefaults(runway);
    // An unreadable list leaves the runway without one; its error goes below.
    runway->wordList = hyphenLoadWordList(&runway->wordCount, runway->wordListPath);

    runway->displayBuffer = kvnBufferCreateX(__FILE__, __LINE__);
    if (!runway->displayBuffer) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Display list buffer");
        kvnRunwayFree(runway);
        return nullptr;
    }
    runway->imageNames = kvnBufferCreateX(__FILE__, __LINE__);
    if (!runway->imageNames) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Image names buffer");
        kvnRunwayFree(runway);
        return nullptr;
    }
    kvnErrorTolerate("an unreadable word list or a missing default leaves the runway without it");
    return runway;
}

// Releases what the runway owns and accepts a partly built one. The active document, style and
// progress are borrowed and stay untouched.
void kvnRunwayFree(Runway* runway) {
    if (!runway) return;
    hyphenFreeWordList(runway->wordList);
    // Nozzles still pushed are destroyed with the runway, from the top down, so pointers to them
    // end here too.
    for (; runway->nozzleTop >= 0; runway->nozzleTop--) {
        kvnNozzleFree(runway->nozzles[runway->nozzleTop]);
    }
    // entityCount is one past the highest id, not a number of entities, so empty slots such as 255
    // are passed on as null.
    for (int32_t i = 0; i < runway->entityCount; i++) kvnEntityFree(runway->entities[i]);
    for (int32_t i = 0; i < runway->proFormaCount; i++) kvnProFormaFree(runway->proFormas[i]);
    for (int32_t i = 0; i < runway->lutCount; i++) {
        kvnLookupFree(runway->luts[i]);
        free(runway->lutNames[i]);
    }
    runway->lutCount = 0;
    annotItemListFree(runway->annotItems);
    // The buffer holds only pointers to list heads; the display items themselves belong to their
    // pages.
    kvnBufferFree(runway->displayBuffer);
    kvnBufferFree(runway->imageNames);
    srepFree(runway->macros);
    free(runway->includeLine);
    free(runway);
}

// Advances first and then returns, so -1 becomes 0 on the first call. The 0 given without a runway
// is therefore also a valid number and does not signal an error.
int32_t runwayNextTargetNumber(Runway* runway) {
    if (!runway) return 0;
    // Held at the largest number rather than wrapped into negative anchors.
    if (runway->bookmarkIndex < INT32_MAX) runway->bookmarkIndex++;
    return runway->bookmarkIndex;
}

// ---------------------------------------------------------------------------
// Limits

int32_t kvnRunwayGetLimit(const Runway* runway, int index) {
    // A 0 is ambiguous: it may be a bad index or a real value, such as the default of
    // "ParaFontDiff".
    return runway && limitIndexValid(index) ? runway->limits[index] : 0;
}

// Leaves limitLoaded alone, so that flag tells only of values read from the settings.
void kvnRunwaySetLimit(Runway* runway, int index, int32_t value) {
    if (runway && limitIndexValid(index)) runway->limits[index] = value;
}

int kvnRunwayLimitLoaded(const Runway* runway, int index) {
    return runway && limitIndexValid(index) ? runway->limitLoaded[index] : 0;
}

void kvnRunwayLoadLimits(Runway* runway, const KVNPrefs* prefs) {
    if (!prefsHasSection(prefs, "LIMITS")) return;
    for (const LimitRow& row : kLimits) {
        char* text = prefsGetString(prefs, "LIMITS", row.key);
        // An absent key keeps the current value and its loaded mark.
        if (!text) continue;
        // Conversion stops at the first character that is no digit: "12abc" gives 12 and "abc"
        // gives 0, and both count as loaded.
        long value = strtol(text, nullptr, 10);
        free(text);
        if (!runway) continue;
        runway->limits[row.index] = int32_t(value);
        runway->limitLoaded[row.index] = 1;
    }
}

// ---------------------------------------------------------------------------
// Annotation items

void kvnRunwaySetAnnotItems(Runway* runway, AnnotItem* list) {
    if (runway) runway->annotItems = list;
}

int kvnRunwayAddAnnotItem(Runway* runway, const char* subtype, const char* range,
                          const DPRect* box) {
    if (!runway) return 0;
    AnnotItem* item = annotItemCreate(subtype, range, box, 0, nullptr);
    if (!item) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Prepending changes the head, so the returned pointer must be stored. The list is freed with
    // the runway.
    runway->annotItems = annotItemPrepend(runway->annotItems, item);
    return 0;
}

// ---------------------------------------------------------------------------
// Display list

void kvnRunwayClearDisplayList(Runway* runway) {
    if (!runway) return;
    // Only the references are dropped, no item is freed. Pointer, count and buffer must be cleared
    // together, as the pointer looks into the buffer.
    runway->displayItems = nullptr;
    runway->displayCount = 0;
    kvnBufferReset(runway->displayBuffer);
}

// Copies the head pointers, not the items, so the pages must outlive the list or it must be
// cleared first.
int kvnRunwayAddDisplayItems(Runway* runway, DItem** heads, int32_t count) {
    if (!runway || count <= 0) return 0;
    if (int rc = kvnBufferAddData(runway->displayBuffer, heads, sizeof(DItem*) * size_t(count))) {
        return rc;
    }
    // Fetched again after each append because a growing buffer may move its data; a displayItems
    // pointer saved earlier must not be used after this call.
    runway->displayItems = static_cast<DItem**>(kvnBufferGetData(runway->displayBuffer));
    runway->displayCount += count;
    return 0;
}

void kvnRunwayResetDisplayList(Runway* runway) {
    if (!runway) return;
    if (runway->displayCount > 0) dItemListsClearDone(runway->displayItems, runway->displayCount);
    // The active pro forma's scheme keeps counts of its own, which have to restart along with the
    // items' done marks.
    if (runway->activeProForma != -1) {
        schemeClearCounts(kvnProFormaGetScheme(runway, runway->activeProForma));
    }
}

int kvnRunwayOutputDisplayList(Runway* runway, StyleObject* style) {
    if (!runway || runway->displayCount == 0) return 0;
    // Clears the marks left by an earlier output, so the same list can be written more than once.
    kvnRunwayResetDisplayList(runway);
    // The walk along each list, item by item, belongs to the display-item
    // writer until the display-item record is built.
    for (int32_t i = 0; i < runway->displayCount; i++) {
        // The first failure ends the output, and the remaining lists are not written.
        if (int rc = dItemOutput(runway->displayItems[i], style, 0)) return rc;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Active document, style and mode

void kvnRunwaySetDoc(Runway* runway, KVNDoc* doc) {
    if (runway) runway->activeDoc = doc;
}

KVNDoc* kvnRunwayGetDoc(const Runway* runway) { return runway ? runway->activeDoc : nullptr; }

void kvnRunwaySetStyle(Runway* runway, StyleObject* style) {
    if (runway) runway->activeStyle = style;
}

StyleObject* kvnRunwayGetStyle(const Runway* runway) {
    return runway ? runway->activeStyle : nullptr;
}

void kvnRunwaySetExpandMode(Runway* runway, int mode) {
    if (runway && runway->macros) runway->macros->scanOnly = mode;
}

// Returns the old setting so that a caller can put it back afterwards, which keeps nested switches
// correct.
int kvnRunwaySetNameExpansion(Runway* runway, int on) {
    if (!runway) return 0;
    const int previous = runway->nameExpansion;
    // Reduced to 0 or 1 before narrowing: a plain cast of 256 to uint8_t would give 0 and turn the
    // guard off.
    runway->nameExpansion = uint8_t(on != 0);
    return previous;
}

int kvnRunwayGetExpandMode(const Runway* runway) {
    return runway && runway->macros ? runway->macros->scanOnly : 0;
}

// ---------------------------------------------------------------------------
// Nozzle stack

int kvnRunwayPushNozzle(Runway* runway, KVNNozzle* nozzle) {
    if (!runway) return 0;
    // With nozzleTop at 39 all 40 slots are taken and the push is refused before anything changes.
    if (runway->nozzleTop + 1 >= KVN_RUNWAY_MAX_NOZZLES) {
        return KVN_FAIL(KVN_ERR_STACK_OVERFLOW, "Too many nozzles");
    }
    runway->nozzles[++runway->nozzleTop] = nozzle;
    return 0;
}

KVNNozzle* kvnRunwayPushMemNozzle(Runway* runway) {
    KVNNozzle* nozzle = kvnMemNozzleCreate(1);
    if (!nozzle) {
        // Keeps a more precise error that the creation may already have recorded.
        if (!kvnErrorCode()) KVN_ERROR(KVN_ERR_NO_MEMORY, "Memory nozzle");
        return nullptr;
    }
    // kvnRunwayPushNozzle answers 0 for a null runway without taking the nozzle, so that case is
    // tested separately; otherwise a nozzle without an owner would be returned.
    if (!runway || kvnRunwayPushNozzle(runway, nozzle) != 0) {
        if (!runway) KVN_ERROR(KVN_ERR_INVALID_ARG, "kvnRunwayPushMemNozzle");
        kvnNozzleFree(nozzle);
        return nullptr;
    }
    return nozzle;
}

int kvnRunwayPopNozzle(Runway* runway) {
    if (!runway) return 0;
    if (runway->nozzleTop < 0) return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "Nozzle stack");
    kvnNozzleFree(runway->nozzles[runway->nozzleTop]);
    runway->nozzles[runway->nozzleTop--] = nullptr;
    return 0;
}

int kvnRunwayWriteToNozzles(Runway* runway, KVNOutputMap* map, const ichar* text) {
    if (!runway || !text) return 0;
    if (runway->nozzleTop < 0) {
        KVNNozzle* nozzle = kvnFileNozzleCreate("output.txt", 0, 1);
        if (!nozzle) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
        // Stored directly, since an empty stack has room. It remains at the bottom, so later
        // writes reuse it.
        runway->nozzles[++runway->nozzleTop] = nozzle;
    }
    int result = 0;
    for (int32_t i = runway->nozzleTop; i >= 0; i--) {
        KVNNozzle* nozzle = runway->nozzles[i];
        if (!nozzle) continue;
        // The two writers report differently: the map run gives nonzero on failure, the plain put
        // a negative number. Both become a zero or nonzero rc.
        int rc = map ? kvnOutputMapRunToNozzle(map, nozzle, text)
                     : (kvnNozzlePutIString(nozzle, text) < 0 ? -1 : 0);
        // Only the first error is kept, and the loop goes on to the nozzles below.
        if (rc != 0 && result == 0) result = kvnErrorOr(KVN_ERR_WRITE_FAILED);
        // Tested even after a failed write. With three nozzles and the middle one final, the top
        // and middle get the text and the bottom one does not.
        if (nozzle->isFinal) break;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Progress, input map, images, paths

void kvnRunwaySetProgress(Runway* runway, KVNProgress* progress) {
    if (runway) runway->progress = progress;
    // Passed on even without a runway, as the document layer keeps its own progress setting.
    dpSetProgress(progress);
}

KVNProgress* kvnRunwayGetProgress(const Runway* runway) {
    return runway ? runway->progress : nullptr;
}

// Fonts carry their own serif and monospace flags; no map overrides them.
void kvnRunwaySetInputMap(Runway*, KVNInputMap*) {}

KVNInputMap* kvnRunwayGetInputMap(const Runway*) { return nullptr; }

int kvnRunwayAddImageName(Runway* runway, const char* name) {
    if (!runway || !name) return 0;
    // The terminator is stored too, because it is what separates the names: "a.png" adds 6 bytes.
    // The count rises only on success, so it matches the buffer.
    int rc = kvnBufferAddData(runway->imageNames, name, strlen(name) + 1);
    if (rc == 0) runway->imageCount++;
    return rc;
}

int kvnRunwaySetFontsDir(Runway* runway, const char* directory) {
    // A null directory empties the setting, and a path longer than 511 characters is cut to fit.
    if (runway)
        snprintf(runway->fontsDir, sizeof runway->fontsDir, "%s", directory ? directory : "");
    return 0;
}

void kvnRunwaySetPdfPath(Runway* runway, const ichar* path) {
    if (!runway) return;
    runway->pdfPath[0] = 0;
    if (path) {
        // Copying at most 511 units leaves room for the terminator set at the returned count.
        int n = istrncpy(runway->pdfPath, path, KVN_RUNWAY_PATH_SIZE - 1);
        runway->pdfPath[n] = 0;
    }
}

const ichar* kvnRunwayGetPdfPath(const Runway* runway) {
    return runway ? runway->pdfPath : nullptr;
}

void kvnRunwaySetWordCallback(Runway* runway, KVNWordCheckFn callback, void* data) {
    if (!runway) return;
    runway->wordCheck = callback;
    runway->wordCheckData = data;
}

KVNWordCheckFn kvnRunwayGetWordCallback(const Runway* runway, void** data) {
    if (!runway) return nullptr;
    // Without a runway the caller's pointer is not written, so it should be initialised
    // beforehand.
    if (data) *data = runway->wordCheckData;
    return runway->wordCheck;
}
