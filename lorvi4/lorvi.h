// The Lorvi converter: a second front end over the runway that turns a
// document into page texts, picture files, a bookmarks file, structured or
// thread-by-thread output, an OEB package and an EPUB package, steered by a
// configuration file of its own (section "Lorvi Controls" beside the
// runway's sections).
//
// The converter runs inside the server: it uses the server's process
// context, error slot, trap stack and engine, and puts back every
// process-wide setting it changes (colour transforms, CMaps and Unifont
// paths, built-in fonts directory, complexity limit, column detection,
// output escapes and code page) when its state is freed, whatever the
// outcome.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "global/core/kvncontext.h"
#include "global/text/ichar.h"
#include "global/text/range.h"

struct DItem;
struct DPDOC;
struct KVNDoc;
struct KVNInputMap;
struct KVNOutputMap;
struct KVNPage;
struct KVNPrefs;
struct KVNProgress;
struct KVNSpooler;
struct PicStyle;
struct Runway;
struct StyleObject;

enum {
    LORVI_PATH_SIZE = 512,
    LORVI_MAX_VALUES = 100,
    LORVI_MESSAGE_SIZE = 512,  // 511 characters of a message are kept
    // Configuration versions: below this one "Progressive JPEG" is read and
    // the document feature sections are not.
    LORVI_VERSION_FEATURES = 200,
    LORVI_VERSION_PICSTYLE = 400,  // from here the picture style uses its expanding reader
    LORVI_VERSION_CURRENT = 500,   // older: the previous-version warning; newer: the newer one
};

// The output switches, each a template expression of the configuration.
enum LorviSwitch {
    LORVI_SYNTH_BOOKMARKS,
    LORVI_BOOKMARKS,
    LORVI_HYPERLINKS,
    LORVI_TEXT_OUTPUT,
    LORVI_OUTPUT_THREADS,
    LORVI_IMAGE_OUTPUT,
    LORVI_TABULATED_OUTPUT,
    LORVI_REMOVE_TEXT_ITEMS,
    LORVI_STRUCTURED_OUTPUT,
    LORVI_GRIDDED_TEXT,
    LORVI_SWITCH_COUNT
};

// Receives every message the converter says: (user data, level, text).
// Level -1 is always delivered, 0 and 1 only while messages are on.
typedef void (*LorviSinkFn)(void* user, int level, const char* text);

// What the converter changes for the whole process, as it found it.
struct LorviProcessSettings {
    int saved;
    ColourTransforms colour;  // taken out while the converter runs
    char cmapsPath[LORVI_PATH_SIZE];
    char unifontPath[LORVI_PATH_SIZE];
    char builtInFontsDir[LORVI_PATH_SIZE];
    int complexityLimit;
    int doColumns;
    KVNICharSettings output;  // escapes and the open code page
};

struct LorviState {
    Runway* runway;          // owned; made when the configuration is loaded
    const char* configPath;  // borrowed
    int32_t configVersion;
    // Paths.
    char wordList[LORVI_PATH_SIZE];
    char bylinePath[LORVI_PATH_SIZE];
    char wordMapPath[LORVI_PATH_SIZE];
    char cmapsPath[LORVI_PATH_SIZE];
    char builtInFontsDir[LORVI_PATH_SIZE];
    char badAnalPath[LORVI_PATH_SIZE];
    char entityPath[LORVI_PATH_SIZE];
    char ocrDir[LORVI_PATH_SIZE];
    char colourProfile[LORVI_PATH_SIZE];  // CMYK profile of the picture style
    // File-name templates.
    ichar textPath[LORVI_PATH_SIZE];
    ichar imagePath[LORVI_PATH_SIZE];
    ichar pdfPath[LORVI_PATH_SIZE];
    ichar bookmarkPath[LORVI_PATH_SIZE];
    ichar oebPath[LORVI_PATH_SIZE];
    ichar epubPath[LORVI_PATH_SIZE];
    ichar epubBuildDir[LORVI_PATH_SIZE];
    char* switches[LORVI_SWITCH_COUNT];  // owned; null: off
    uint32_t features;
    uint32_t xFeatures;
    uint8_t zoneControl;
    int32_t rotation;  // -1: none
    int32_t epubDeleteBuildDir;
    int32_t progressiveJpeg;  // versions below 200: picture format bits 65 once the style is read
    int32_t ocrLimit;
    time_t entityTime;  // modification time of the entity file loaded last
    // Owned objects.
    StyleObject* style;
    KVNInputMap* inputMap;
    KVNOutputMap* outputMap;
    PicStyle* picStyle;
    KVNSpooler* spooler;
    KVNProgress* progress;  // optional
    // Conversion.
    KVNDoc* doc;                 // borrowed during a conversion
    const char* sourcePath;      // borrowed
    int32_t convertsHandedOver;  // 1 while the handed-over document is converted
    DPDOC* handedOver;           // the open document converted in place of a path
    const char* handedOverPath;  // borrowed; the file it came from, for names and messages
    KVNRange ranges;
    float progressShare;
    FILE* textFile;  // the current text file; standard output when none is open
    char textFileName[LORVI_PATH_SIZE];
    // Name/value settings handed to the runway's VALUE macro.
    char* names[LORVI_MAX_VALUES];
    char* values[LORVI_MAX_VALUES];
    int32_t valueCount;
    // Messages.
    int32_t messagesOn;
    LorviSinkFn sink;
    void* sinkUser;
    LorviProcessSettings saved;
};

// ---------------------------------------------------------------------------
// State, settings, messages, switches (lorvi.cpp)

// A new state with the runway's default features, messages on, the
// standard-error sink and a picture style; the process-wide settings are
// saved. Null with 4 "Cannot initialise" (or the picture style's error).
LorviState* lorviStateCreate();
// Frees everything the state owns and puts the process-wide settings back.
// Null allowed.
void lorviStateFree(LorviState* state);
// Sets a name/value setting (exact, case-sensitive names; copies kept): a
// known name gets the new value, else it is added; 4 "Too many values" for
// a 101st.
int lorviSetValue(LorviState* state, const char* name, const char* value);
// The state's runway; null for null.
Runway* lorviGetRunway(const LorviState* state);
void lorviSetSink(LorviState* state, LorviSinkFn sink, void* user);

void lorviMessage(LorviState* state, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void lorviInfo(LorviState* state, const char* format, ...) __attribute__((format(printf, 2, 3)));
void lorviNote(LorviState* state, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The default sink: the text and a line end on standard error.
void lorviStderrSink(void* user, int level, const char* text);

// A switch text expanded as a template of the current document: 1 when the
// lower-cased result holds "true" or reads as a non-zero decimal number.
int lorviEvalSwitch(LorviState* state, const char* text);
// 0 for a switch that is null or empty, else lorviEvalSwitch.
int lorviSwitchOn(LorviState* state, const char* text);
// The same for one of the state's switches.
int lorviSwitch(LorviState* state, LorviSwitch which);

// Adds the range (0-based; a last page of -1 means every page from the
// first) and runs lorviRunFiles inside a guarded region: a fault ends the
// run with 32 naming the signal. A null path in the list converts the
// handed-over document (lorviSetHandedOver).
int lorviRunGuarded(LorviState* state, const char* const* paths, int32_t count, int32_t first,
                    int32_t last);
// The open document converted for a null path, and the file it came from
// (borrowed; its name is what [FILENAME] and the messages give): it is
// wrapped through the runway's hand-over, its content left whole, and never
// freed here.
void lorviSetHandedOver(LorviState* state, DPDOC* engineDoc, const char* path);

// ---------------------------------------------------------------------------
// Configuration (lorvi_config.cpp)

// Loads the configuration (null path: the built-in defaults) into the state:
// the "Lorvi Controls" keys, the runway and its sections, the style, the
// maps, the picture style, output escapes and the colour transforms. 0 or
// the failing step's code; warnings go to the sink.
int lorviLoadConfig(LorviState* state, const char* path);
// The "Lorvi Controls" keys of a loaded prefs file into the state.
void lorviReadControls(LorviState* state, const KVNPrefs* prefs);
// The built-in settings used without a configuration.
void lorviDefaults(LorviState* state);
// Creates the state's spooler with the fixed "LorviSpooler" folders.
int lorviSpoolerSetup(LorviState* state);
// The output map's escapes and code page for ichar output; 3 from the code
// page is said as a warning and cleared. 0 or the code.
int lorviApplyOutputEncoding(LorviState* state);

// ---------------------------------------------------------------------------
// The driver and its outputs (lorvi_driver.cpp, lorvi_outputs.cpp)

int lorviRunFiles(int32_t count, const char* const* paths, LorviState* state);
int lorviConvertFile(LorviState* state);
int lorviConvertDocument(LorviState* state, KVNDoc* doc);
int lorviAnalyseRanges(LorviState* state, int32_t* analysed);
int lorviWritePages(LorviState* state);
enum { LORVI_PAGE_FIRST = 1, LORVI_PAGE_LATER = 2, LORVI_PAGE_LAST = 4 };
int lorviDumpPage(LorviState* state, int32_t page, int flags);
int lorviWritePictures(LorviState* state, DItem** pictures, int32_t count);
int lorviWritePicturesIfAny(LorviState* state, DItem** pictures, int32_t count);
int lorviWriteStructured(LorviState* state);
int lorviWriteThreads(LorviState* state);
int lorviWriteBookmarks(KVNDoc* doc, StyleObject* style, const ichar* nameTemplate, int synthesise);
int lorviWriteBookmarksChecked(KVNDoc* doc, StyleObject* style, const ichar* nameTemplate,
                               int synthesise);
int lorviWriteCSS(LorviState* state);
int lorviWriteEpub(LorviState* state);

// A file-name template expanded for the document (page null) or for a page,
// with document text kept from naming folders ('/' and '\\' become '_'),
// as UTF-8 into `out` (LORVI_PATH_SIZE bytes; `what` names it in messages).
// 0 (an empty name when it expands to nothing); 6 for a name with a ".."
// component or a NUL; the expansion's error, with `out` empty.
int lorviExpandName(LorviState* state, KVNPage* page, const ichar* nameTemplate, const char* what,
                    char* out);

// ---------------------------------------------------------------------------
// OEB package (lorvi_oeb.cpp)

// Writes the OEB 1.2 package of the converted document to the OEB Path:
// 0, 16 "'%s'. %s" when the file cannot be made, or a failing step's code.
// In thread mode without threads nothing is written.
int lorviWriteOEB(LorviState* state, int32_t threadCount, const int32_t* threads, int synthesise);
