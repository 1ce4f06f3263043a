// The runway context: the one per-process record of the document-analysis
// and template-output engine. It holds the analysis limits, named lookup
// tables, entities and pro formas, the configured annotation items, the macro
// registry every macro family plugs into, the nozzle stack that receives
// template output, the runway display list, and the document, style and pro
// forma for which macros are being expanded.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct AnnotItem;
struct DItem;
struct DPRect;
struct Entity;
struct KVNBuff;
struct KVNDoc;
struct KVNInputMap;
struct KVNLookup;
struct KVNNozzle;
struct KVNOutputMap;
struct KVNPrefs;
struct KVNProgress;
struct KVNSrep;
struct ProForma;
struct Runway;
struct StyleObject;

enum {
    KVN_RUNWAY_PATH_SIZE = 512,
    KVN_RUNWAY_MAX_ENTITIES = 999,
    KVN_RUNWAY_PROFORMA_SLOTS = 50,  // at most 49 are used
    KVN_RUNWAY_MAX_PROFORMAS = 49,
    KVN_RUNWAY_MAX_LUTS = 50,
    KVN_RUNWAY_LIMIT_SLOTS = 20,
    KVN_RUNWAY_MAX_NOZZLES = 40,
    // Expansion of configuration values gives up above this many characters.
    KVN_RUNWAY_EXPAND_MAX = 2072575,
    // Expansion buffers never start below this, whatever MinBuffSize says.
    KVN_RUNWAY_MIN_EXPAND = 256,
};

// Indexes of the analysis limits.
enum : int32_t {
    KVN_LIMIT_MAX_WORDS_IN_HEADING = 0,
    KVN_LIMIT_MIN_BUFF_SIZE = 1,
    KVN_LIMIT_BIG_GAP_RATIO = 2,
    KVN_LIMIT_BREAKOUT_LINES = 3,
    KVN_LIMIT_BREAKOUT_LEN = 4,
    KVN_LIMIT_FONT_SIZE_DIFF = 5,
    KVN_LIMIT_ANGLE_DIFF = 6,
    KVN_LIMIT_SUPERSCRIPT_RATIO = 7,
    KVN_LIMIT_PARA_FONT_DIFF = 8,
    KVN_LIMIT_TABLE_SPACING = 9,
    KVN_LIMIT_MIN_FONT_SIZE = 10,
    KVN_LIMIT_MIN_ANAL_ACCURACY = 11,
    KVN_LIMIT_FONT_SIZE_GAP_RATIO = 12,
    KVN_LIMIT_PAGE_COMPLEXITY = 13,
    KVN_LIMIT_GALLEY_TOLERANCE = 14,
};

// Answers 0 to accept the new runway (the Lorvi converter installs its
// settings here).
typedef int (*KVNRunwayInitFn)(Runway* runway, void* user);
// Whether a word (UTF-16) is a known word; used by the hyphen-keeping check.
typedef int (*KVNWordCheckFn)(const ichar* word, void* data);

struct Runway {
    char configPath[KVN_RUNWAY_PATH_SIZE];  // "" when none was given
    char wordListPath[KVN_RUNWAY_PATH_SIZE];
    char** wordList;  // sorted words, from hyphenLoadWordList
    int32_t wordCount;
    KVNWordCheckFn wordCheck;
    void* wordCheckData;
    // Indexed by id; slot 255 stays empty (id 255 means "no entity").
    Entity* entities[KVN_RUNWAY_MAX_ENTITIES];
    int32_t entityCount;  // one past the highest id in use
    ProForma* proFormas[KVN_RUNWAY_PROFORMA_SLOTS];
    int32_t proFormaCount;
    KVNLookup* luts[KVN_RUNWAY_MAX_LUTS];
    char* lutNames[KVN_RUNWAY_MAX_LUTS];
    int32_t lutCount;
    AnnotItem* annotItems;  // the configured items (owned)
    int32_t limits[KVN_RUNWAY_LIMIT_SLOTS];
    uint8_t limitLoaded[KVN_RUNWAY_LIMIT_SLOTS];
    uint8_t threadOutput;  // 1 while an article thread is written
    DItem** displayItems;  // list heads: the data of displayBuffer
    int32_t displayCount;
    KVNBuff* displayBuffer;
    int32_t activeProForma;    // -1 for none
    KVNDoc* activeDoc;         // borrowed
    StyleObject* activeStyle;  // borrowed
    KVNSrep* macros;
    void* valueMacros;
    // Borrowed: the image object (DPVisObj) being written, the current
    // visual object of IMAGE_NUM and IMAGE_TAG; none otherwise.
    void* exportImage;
    // 1 while a file name is expanded: text taken from the document (Info
    // entries, image names) has "/" and "\" turned into "_", so a name
    // stays in the folder its template names.
    uint8_t nameExpansion;
    KVNNozzle* nozzles[KVN_RUNWAY_MAX_NOZZLES];
    int32_t nozzleTop;      // -1 when the stack is empty
    KVNProgress* progress;  // borrowed
    KVNInputMap* inputMap;  // always null
    KVNBuff* imageNames;    // each name followed by a zero byte
    int32_t imageCount;
    char fontsDir[KVN_RUNWAY_PATH_SIZE];
    ichar pdfPath[KVN_RUNWAY_PATH_SIZE];
    int32_t includeCroppedText;
    int32_t highlightState;
    int32_t bookmarkNesting;
    int32_t bookmarkCount;
    int32_t bookmarkIndex;  // -1 after creation
    ichar* includeLine;
    int32_t infoRow;
    uint8_t infoRunning;
    uint8_t infoFirst;  // 1 after creation
};

// Creation and release. `wordList` may hold macros; it is resolved beside
// `configPath`. Null on failure with the error recorded (4, or 5
// "Wordlist '%s'"). The error slot is clear after a success.
Runway* kvnRunwayCreate(const char* wordList, KVNRunwayInitFn init, void* user,
                        const char* configPath);
void kvnRunwayFree(Runway* runway);

// The next number of the target counter (anchors "t%d" of destinations and
// links): it starts at -1 and is never reset, so the first number is 0 and
// numbers stay unique across every document of the runway.
int32_t runwayNextTargetNumber(Runway* runway);

// Limits: 0 (or nothing) without a runway or for an index outside the table.
int32_t kvnRunwayGetLimit(const Runway* runway, int index);
void kvnRunwaySetLimit(Runway* runway, int index, int32_t value);
int kvnRunwayLimitLoaded(const Runway* runway, int index);
// Section "LIMITS": each known key sets its limit (unparsable text gives 0)
// and marks it loaded; other keys are ignored.
void kvnRunwayLoadLimits(Runway* runway, const KVNPrefs* prefs);

// Lookup tables by name. A table loaded under an existing name replaces it;
// a 51st name fails with 28 "Too many luts loaded".
int kvnRunwayLoadLut(Runway* runway, const char* path, const char* name);
// Section "LOOKUPS": key = table name, value = file path.
int kvnRunwayLoadLookups(Runway* runway, const KVNPrefs* prefs);
// Borrowed; exact, case-sensitive name.
KVNLookup* kvnRunwayGetLut(const Runway* runway, const char* name);
int kvnRunwayLookupsLoaded(Runway* runway);

// Entities and pro formas (records in runway2/output/kvnentity.h, kvnproforma.h).
int32_t kvnRunwayGetEntityCount(const Runway* runway);
// Id of the first entity with exactly that name, -1 for none.
int32_t kvnRunwayFindEntity(const Runway* runway, const char* name);
// Empties every entity's markup and font targets.
int kvnRunwayClearEntities(Runway* runway);
int32_t kvnRunwayGetProFormaCount(const Runway* runway);
int32_t kvnRunwayFindProForma(const Runway* runway, const char* name);
int32_t kvnRunwayGetProForma(const Runway* runway);

// Annotation items. Set replaces the pointer only (the old list is not
// freed); Add creates an item without data text and puts it first.
void kvnRunwaySetAnnotItems(Runway* runway, AnnotItem* list);
int kvnRunwayAddAnnotItem(Runway* runway, const char* subtype, const char* range,
                          const DPRect* box);

// The runway display list: heads of display-item lists, borrowed from their
// pages.
void kvnRunwayClearDisplayList(Runway* runway);
int kvnRunwayAddDisplayItems(Runway* runway, DItem** heads, int32_t count);
int kvnRunwayOutputDisplayList(Runway* runway, StyleObject* style);
void kvnRunwayResetDisplayList(Runway* runway);

// Active document, style and expansion mode (0 output, 1 name tests only).
void kvnRunwaySetDoc(Runway* runway, KVNDoc* doc);
KVNDoc* kvnRunwayGetDoc(const Runway* runway);
void kvnRunwaySetStyle(Runway* runway, StyleObject* style);
StyleObject* kvnRunwayGetStyle(const Runway* runway);
void kvnRunwaySetExpandMode(Runway* runway, int mode);
// Switches the file-name guard of document texts; the previous setting.
int kvnRunwaySetNameExpansion(Runway* runway, int on);
int kvnRunwayGetExpandMode(const Runway* runway);

// Nozzle stack. Push takes the nozzle over: 20 "Too many nozzles" at 40
// (the nozzle stays the caller's). Pop destroys the top one: 21
// "Nozzle stack" when empty.
int kvnRunwayPushNozzle(Runway* runway, KVNNozzle* nozzle);
int kvnRunwayPopNozzle(Runway* runway);
// A new final memory nozzle pushed on the stack (borrowed: popping frees
// it); null with the error recorded when it cannot be made or pushed.
KVNNozzle* kvnRunwayPushMemNozzle(Runway* runway);
// Writes text to the top nozzle and down the stack, stopping after the first
// final nozzle; through `map` when given, else unchanged. An empty stack
// first gets a final file nozzle on "output.txt" in the working folder,
// which stays. 0, or the error of the first nozzle that failed (the others
// are still written); when "output.txt" cannot be made nothing is written.
int kvnRunwayWriteToNozzles(Runway* runway, KVNOutputMap* map, const ichar* text);

// Progress, input map, image names, paths, word check.
void kvnRunwaySetProgress(Runway* runway, KVNProgress* progress);
KVNProgress* kvnRunwayGetProgress(const Runway* runway);
void kvnRunwaySetInputMap(Runway* runway, KVNInputMap* map);
KVNInputMap* kvnRunwayGetInputMap(const Runway* runway);
int kvnRunwayAddImageName(Runway* runway, const char* name);
int kvnRunwaySetFontsDir(Runway* runway, const char* directory);
void kvnRunwaySetPdfPath(Runway* runway, const ichar* path);
const ichar* kvnRunwayGetPdfPath(const Runway* runway);
void kvnRunwaySetWordCallback(Runway* runway, KVNWordCheckFn callback, void* data);
KVNWordCheckFn kvnRunwayGetWordCallback(const Runway* runway, void** data);

// Macro registry and expansion.
int kvnRunwayRegisterMacros(Runway* runway);
// The text with its macros expanded, as a new byte string (caller frees);
// `length` gets its character count. Null with length 0 when the expansion
// needs more than KVN_RUNWAY_EXPAND_MAX characters or memory runs out.
char* kvnRunwayExpandText(Runway* runway, const char* text, int* length);
// Calls `fn` for every section whose name starts with `prefix`, in file
// order, with the rest of the name less its leading blanks; stops at the
// first nonzero answer and returns it.
typedef int (*KVNRunwaySectionFn)(Runway* runway, const KVNPrefs* prefs, const char* section,
                                  const char* name);
int kvnRunwayForEachSection(Runway* runway, const KVNPrefs* prefs, const char* prefix,
                            KVNRunwaySectionFn fn);
// Configuration values with their macros expanded. Missing keys give 0, 0
// and null. Bool: a leading digit gives the number, else "true" (any case) 1.
int32_t kvnRunwayPrefGetInt(Runway* runway, const KVNPrefs* prefs, const char* section,
                            const char* key);
int32_t kvnRunwayPrefGetBool(Runway* runway, const KVNPrefs* prefs, const char* section,
                             const char* key);
char* kvnRunwayPrefGetString(Runway* runway, const KVNPrefs* prefs, const char* section,
                             const char* key);
