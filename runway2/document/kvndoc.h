// The runway's view of one PDF document: it wraps the engine document and
// holds what analysis, template output, editing and the server need per
// document: the pages (made on demand), per-page status bytes, the feature
// words that steer the analysis, font statistics, link and bookmark lists,
// annotation items, output state and footnotes. The server makes one per
// job over the document it opened; a converter makes one over a path.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct AnnotItem;
struct DPDOC;
struct FontStat;
struct KVNBuff;
struct KVNChain;
struct KVNOutputMap;
struct KVNPage;
struct KVNPrefs;
struct KVNProgress;
struct Runway;
struct StyleObject;

enum : uint32_t {
    KVN_DOC_FEATURES_DEFAULT = 0x740401,
    KVN_DOC_XFEATURES_DEFAULT = 7,
    KVN_FEATURE_DEHYPHENATE = 0x1,
    KVN_FEATURE_PARA_GAPS = 0x4,
    KVN_FEATURE_GALLEY_GAPS = 0x1000,
    KVN_FEATURE_LINE_BREAKS = 0x8000,
    KVN_FEATURE_CAPTIONS = 0x10,
    KVN_FEATURE_ARTICLE_SORTING = 0x20,
    KVN_FEATURE_XY_SORTING = 0x40,
    KVN_FEATURE_ILLUSTRATIONS = 0x80,
    KVN_FEATURE_RENDER_TEXT = 0x100,
    KVN_FEATURE_REMOVE_OVERPRINT = 0x400,
    KVN_FEATURE_SPLIT_LINES = 0x200,
    KVN_FEATURE_SPAN_GALLEYS = 0x800,
    KVN_FEATURE_LAYOUT = 0x2000,
    KVN_FEATURE_CLASS_MARKUP = 0x4000,
    KVN_FEATURE_SYNTH_BOOKMARKS = 0x20000,
    KVN_FEATURE_DROP_CAPS = 0x40000,
    KVN_FEATURE_RAW_MAP_WORDS = 0x10000,
    KVN_FEATURE_TAB_TABLE = 0x80000,
    KVN_FEATURE_SPEECHMARKS = 0x100000,
    KVN_FEATURE_CROP_WHITE = 0x200000,
    KVN_FEATURE_COLLAPSE_SPACES = 0x400000,
    KVN_FEATURE_TAG_ENTITIES = 0x800000,
    KVN_FEATURE_SPLIT_WORDS = 0x1000000,
    KVN_FEATURE_SHATTER = 0x2000000,
    KVN_FEATURE_FULL_PAGE_RENDER = 0x4000000,
    KVN_FEATURE_HEBREW = 0x8000000,
    KVN_FEATURE_COLUMN_SORTING = 0x10000000,
    KVN_FEATURE_NO_SORTING = 0x20000000,
    KVN_FEATURE_AUTO_CROP_RENDER = 0x40000000,
    KVN_FEATURE_REMOVE_RENDERED_TEXT = 0x80000000,
    KVN_XFEATURE_LIST_BREAKS = 0x1,
    KVN_XFEATURE_ITALIC_SKEW = 0x2,
    KVN_XFEATURE_IGNORE_CLIPS = 0x4,
};

enum {
    KVN_DOC_PATH_SIZE = 512,
    KVN_DOC_MAX_FONT_STATS = 2000,
    KVN_DOC_TAG_PATH = 300,
    KVN_DOC_FOOTNOTES = 999,
    KVN_DOC_MAX_COLOURS = 255,
};

struct DPDict;
struct FontFamily;
struct LineSpacing;

struct KVNDoc {
    DPDOC* engineDoc;
    // Unique in the process: tells this document's records from those of a
    // freed one that stood at the same address.
    uint64_t serial;
    char path[KVN_DOC_PATH_SIZE];  // "" when adopted from the server
    uint32_t ownsEngineDoc;        // 1: closed when this record is freed
    // 1: the analysis reads the engine pages without removing text from
    // their content (text lines are built from what it finds, and every
    // char must stay editable and saved)
    uint32_t keepsContent;
    KVNPage** pageMap;             // one slot per page, null until asked for
    uint8_t* statMap;              // non-zero once the page's fonts were scanned
    uint8_t* usageMap;
    uint32_t pageCount;  // fixed at creation
    int32_t useCount;
    // Font statistics.
    FontStat* fontStats[KVN_DOC_MAX_FONT_STATS];
    int32_t fontStatCount;
    int32_t lastPageStat;
    uint64_t totalChars;
    uint64_t fontUses;
    uint64_t wordArea;
    // General settings: combinations of font, size and colour.
    KVNBuff* genSets;
    void* genSetData;
    int32_t genSetCount;
    KVNOutputMap* outputMap;  // of the template expansion in progress
    int32_t currentPage;      // -1: none
    int32_t oidPage;          // 0: the current page
    uint32_t features;
    uint32_t xFeatures;
    float defaultSizeStat;
    // Output state of the bookmark, link and font-change writers.
    void* prevFont;
    float prevSize;
    int32_t prevColour;
    int32_t bookmarkLevel;
    int32_t bookmarkTarget;
    uint8_t bookmarksStarted;
    int32_t currentThread;  // -1: none
    int32_t linksGathered;
    void** hyperDests;  // one PageTarget list per page
    void** hyperSrcs;   // one HyperSrc list per page
    void* linkAnnots;   // the annotations gathered so far (a set, kvnlinks.cpp)
    // What the link and bookmark macros print: the bookmark title being
    // written (owned by the outline writer meanwhile), the current target's
    // page and number, the anchor form of article threads, the current
    // link's text (borrowed from its link source), and the destination
    // written last (number -1: none pending).
    ichar* currentBookmarkTitle;
    int32_t currentTargetPage;
    int32_t currentTargetNumber;
    uint8_t articleMode;
    const char* currentLinkText;
    int32_t pendingDestPage;
    int32_t pendingDestNumber;
    KVNChain* arena;  // font statistic entries
    void* synthBookmarks;
    void* synthBookmarksTail;
    void* bookmarkTargets;
    AnnotItem* annotItems;  // own items, then the runway's joined behind
    int32_t rotation;       // -1: none; 0 to 3 quarter turns force every frame
    int32_t storyState;
    uint8_t tagged;
    uint8_t zoneFlags;
    int32_t linkCounter;
    int32_t linkCount;  // links gathered so far, for progress messages
    void* tagPath[KVN_DOC_TAG_PATH];
    Runway* runway;  // owns the document's configuration
    int32_t ignoreImages;
    // Footnote texts numbered 1 to KVN_DOC_FOOTNOTES (slot 0 unused), each
    // with its use count.
    ichar* footnotes[KVN_DOC_FOOTNOTES + 1];
    int32_t footnoteUses[KVN_DOC_FOOTNOTES + 1];
    int32_t footnoteCount;
    // What docComputeFontStats derives (defaultSizeStat is the body size),
    // recomputed when statsDirty is set.
    int32_t bodyStat;  // -1: none
    float smallestSize;
    float largestSize;  // capped at 3 x the body size
    uint8_t statsDirty;
    // Font families, line spacings by size and text colours met while
    // scanning (families and spacings made with their first entry).
    FontFamily* families;
    int32_t familyCount;
    LineSpacing* spacings;
    int32_t spacingCount;
    float defaultSpacing;
    uint32_t colours[KVN_DOC_MAX_COLOURS];
    int32_t colourCount;
    // Line building: the Para dictionary and galley id of the text being
    // joined into lines (borrowed from the engine document).
    DPDict* currentPara;
    int32_t currentGalleyId;
    // Numbers the document's pictures as they are made (modulo 1,000,000).
    int32_t pictureCounter;
    // The page analysis's confidence, kept when it fell below the limit
    // "MinAnalAccuracy" (whole number).
    int32_t analysisConfidence;
    // Markup written before each part of the text run being written
    // (styleWriteRunMarkup); new texts, freed by the writer. Slots from
    // runMarkupCount on are null, so freeing need not visit all of them.
    ichar* runMarkup[300];
    int32_t runMarkupCount;
};

// How a document handed over by the server reaches kvnDocCreate without a
// path: the server registers these at start-up (tests register their own).
// `pending` answers 1 when a document waits; `get` returns it (the server
// keeps ownership).
struct KVNServerDocHooks {
    int (*pending)();
    DPDOC* (*get)(void* ignored);
};
void kvnDocSetServerHooks(const KVNServerDocHooks* hooks);

// Creation: over a path, or without one over the server's handed-over
// document (not owned). Feature word 0 means the default. Null on failure
// with the error recorded: 27 "Toolkit not ready", 4, the open's error, 5
// "Document has no pages", 15 when nothing was handed over.
KVNDoc* kvnDocCreate(Runway* runway, const char* path, uint32_t features);
KVNDoc* kvnDocCreateFromCurrent(Runway* runway, void* ignored, uint32_t features);
// Over an engine document the caller keeps (not owned), as the server's
// handed-over one is; null on failure as above.
KVNDoc* kvnDocCreateOver(Runway* runway, DPDOC* engineDoc, uint32_t features);
// Null allowed. The Keep form leaves the engine document open.
void kvnDocFree(KVNDoc* doc);
void kvnDocFreeKeepEngineDoc(KVNDoc* doc);
void kvnDocSetOwnsEngineDoc(KVNDoc* doc);
void kvnDocDestroy(KVNDoc* doc);
// Releases each page in the page map once; a page that this frees leaves the
// map, one still held elsewhere stays in it until its last release.
void kvnDocReleasePages(KVNDoc* doc);

// Pages. Get adds a hold (the caller releases with kvnPageRelease); a new
// page becomes the current page. 19 "Invalid page number - %d".
KVNPage* kvnDocGetPage(KVNDoc* doc, int32_t index);
// The page made for the current page (no hold added), or null when there
// is none or it was not made.
KVNPage* kvnDocCurrentPage(const KVNDoc* doc);
int kvnDocHasPage(const KVNDoc* doc, int32_t index);
uint32_t kvnDocGetPageCount(const KVNDoc* doc);
void kvnDocSetCurrentPage(KVNDoc* doc, int32_t index);
void kvnDocSetOidPage(KVNDoc* doc, int32_t index);
void kvnDocSetCurrentThread(KVNDoc* doc, int32_t index);
void kvnDocSetPageStat(KVNDoc* doc, int32_t index, int32_t status);
int kvnDocGetPageStat(const KVNDoc* doc, int32_t index);
// The page-access table the engine's text-line editing calls back through:
// begin editing page N, release page N, drop every hold on page N, each
// given `user` (the KVNDoc); 0 or an error code.
typedef int (*KVNPageAccessFn)(void* user, int32_t index);
struct KVNPageOps {
    KVNPageAccessFn beginEdit;
    KVNPageAccessFn release;
    KVNPageAccessFn dropHolds;
    void* user;
};
// Fills the table (nothing when it is null).
void kvnDocGetPageOps(KVNDoc* doc, KVNPageOps* ops);
int pageBeginEditCallback(void* doc, int32_t index);
int pageReleaseCallback(void* doc, int32_t index);
int pageDropHoldsCallback(void* doc, int32_t index);

// Scans the fonts of pages first..last, then derives the statistics and the
// tag entities. 19 "Invalid page range - %d, %d"; 31 on a cancel.
int kvnDocAnalysePages(KVNDoc* doc, int32_t first, int32_t last, KVNProgress* progress, float step);
// The lock calls of the page map: one thread, so they always succeed.
int kvnDocLock(KVNDoc* doc, const char* file, int line);
void kvnDocUnlock(KVNDoc* doc);

// Features and settings.
void kvnDocSetFeatures(KVNDoc* doc, uint32_t features, uint32_t xFeatures);
void kvnDocGetFeatures(const KVNDoc* doc, uint32_t* features, uint32_t* xFeatures);
uint32_t kvnDocDefaultFeatures();
uint32_t kvnDocDefaultXFeatures();
// The names of the feature bits and of the extra-feature bits in their table
// order, each list ended by a null key ("Ignore Text" holds two bits).
const struct KVNFeatureKey* kvnDocFeatureKeys();
const struct KVNFeatureKey* kvnDocXFeatureKeys();
// "DOCUMENT FEATURES" and "DOCUMENT XFEATURES" into *word.
void kvnPrefsReadDocFeatures(const KVNPrefs* prefs, uint32_t* word);
void kvnPrefsReadDocXFeatures(const KVNPrefs* prefs, uint32_t* word);
// 0, 90, 180, 270 force that rotation on every page frame made later; else
// 19 "Angle must be 0,90,180 or 270".
int kvnDocSetRotation(KVNDoc* doc, int32_t degrees);
void kvnDocSetUseZones(KVNDoc* doc, uint8_t flags);
// 1: the analysis leaves the engine pages' content whole (see keepsContent).
void kvnDocSetKeepsContent(KVNDoc* doc, int keep);
void kvnDocSetIgnoreImages(KVNDoc* doc, int32_t value);
const char* kvnDocGetPath(const KVNDoc* doc);
void kvnDocSetPath(KVNDoc* doc, const char* path);
DPDOC* kvnDocGetEngineDoc(const KVNDoc* doc);
void** kvnDocGetHyperSrcs(const KVNDoc* doc);

// Annotation items: the document's own, then the runway's configured ones.
int kvnDocLoadAnnotItems(KVNDoc* doc);
int kvnDocFreeAnnotItems(KVNDoc* doc);

// Template expansion for the document with no current page: a new ichar
// text (caller frees) or null. A null template clears the error slot.
ichar* kvnDocExpandTemplateStyle(KVNDoc* doc, StyleObject* style, const ichar* text, int* length);
ichar* kvnDocExpandTemplateC(KVNDoc* doc, StyleObject* style, const char* text, int* length);
// Writes each page alone as a new PDF, named by the template expanded with
// that page current (so "[PAGENUM]" numbers it) through an empty output
// map; the folder of the name is made. `report` (may be null) hears each
// page and path before it is written. The first failure stops and answers
// its code: a macro error as template expansion gives it, 13 for a name of
// 512 bytes or more, the extraction's error. The current page is restored.
typedef void (*KVNPageFileReportFn)(int32_t page, const char* path, void* user);
int kvnDocSavePagePerFile(KVNDoc* doc, const char* pattern, KVNPageFileReportFn report, void* user);
// Pro forma output through a style; 19 "ProForma id out of range".
int kvnDocOutputProForma(KVNDoc* doc, int32_t id, StyleObject* style);

// The bookmark tree (or, with `synthetic`, the synthetic bookmarks) written
// through the style into a new ichar text (caller frees); null with length 0
// on failure.
ichar* kvnDocBookmarksToText(KVNDoc* doc, StyleObject* style, int* length, int synthetic);
// Outline items whose destination resolves; -1 when counting fails.
int kvnDocCountBookmarks(KVNDoc* doc);
// One section written with the document active, the previous one restored.
int kvnDocWriteSectionActive(KVNDoc* doc, StyleObject* style, int32_t section, int start);
// Number of article threads of the engine document.
int32_t kvnDocGetThreadCount(const KVNDoc* doc);
