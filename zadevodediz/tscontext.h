// The server context: the one record of the command server's process state
// (command line, configuration, result document, logs, the open document
// and the engine services the server started). Its address is the first
// argument of every server routine.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct EzxmlNode;
struct KVNBuff;
struct KVNChain;
struct KVNDoc;
struct KVNLog;
struct KVNPrefs;
struct KVNProgress;
struct DPReplaceInfo;
struct Runway;

enum {
    TS_VERSION_NUMBER = 400,  // configuration version this program writes and reads
    TS_MAX_FONT_PATHS = 10,
    TS_PATH_FIELD_SIZE = 512,
    TS_ENGINE_OPTION_COUNT = 10,
};
#define TS_VERSION 4.00
#define TS_OWNER "ZadevOdediz"
#define TS_RESULT_ROOT "ZadevOdedizResults"

// Indexes of ServerContext::engineOptions.
enum {
    TS_OPT_DETECT_BOLD = 0,
    TS_OPT_DO_TABS = 1,
    TS_OPT_IGNORE_TEXT_CLIPS = 2,
    TS_OPT_DELETE_TEXT_CLIPS = 3,
    TS_OPT_INCLUDE_CROPPED_TEXT = 4,
    TS_OPT_DO_BULLETS = 5,
    TS_OPT_DO_RUNAROUND = 6,
    TS_OPT_DO_COLUMNS = 7,
    TS_OPT_MINIMISE_REFLOW = 8,
    TS_OPT_DO_BIDI = 9,
};

// Zero-initialised by tsContextInit. Strings are zero-terminated UTF-8;
// "owned" fields are freed by tsContextFree, the others borrow from the
// command line, the spooler or the command document.
struct ServerContext {
    const char* inputPath;
    const char* commandPath;  // null: standard input
    const char* configPath;
    char* logPath;  // owned
    const char* outputPath;
    char* completedName;  // the spooler's buffer
    const char* renderPath;
    const char* resourcePagePath;
    int32_t verifyOnly;
    uint8_t inputFromCommand;
    KVNBuff* commandText;  // owned
    KVNPrefs* prefs;       // owned
    int32_t newDocument;
    float newDocRect[4];  // top, left, bottom, right
    int32_t newDocPages;
    float outputScale;
    float renderScale;
    char* defaultFontName;               // owned
    char* fontPaths[TS_MAX_FONT_PATHS];  // owned
    int32_t fontPathCount;
    char* cmapsPath;          // owned
    char* unifontPath;        // owned
    char* newDocumentPath;    // owned
    char* builtInFontsDir;    // owned
    char* cmykProfile;        // owned
    char* hyphenationDict;    // owned
    char* translationConfig;  // owned
    char* fieldConfig;        // owned
    char fontCachePath[TS_PATH_FIELD_SIZE];
    int32_t doUnderlining;
    int32_t maxPagesPerBlock;
    EzxmlNode* commandTree;  // owned
    char* commandTreeText;   // owned; the text commandTree borrows
    EzxmlNode* resultTree;   // owned; root "ZadevOdedizResults"
    EzxmlNode* sectionResult;
    EzxmlNode* currentResult;
    void* replaceGalley;
    char* resultPath;  // owned; null: standard output
    const char* templatePath;
    EzxmlNode* templateTree;  // owned
    EzxmlNode* templateData;
    EzxmlNode* templateReplace;
    EzxmlNode* templateImageReplace;
    EzxmlNode* templateObjectReplace;
    KVNLog* log;  // owned
    int64_t logMaxSize;
    int64_t logTruncSize;
    KVNDoc* doc;
    int32_t configVersion;
    DPReplaceInfo* replaceInfo;  // owned
    EzxmlNode* dataReplace;
    int32_t tokenMode;
    const char* missingCharFormat;
    uint8_t spoolXml;
    uint8_t spoolPdf;
    uint8_t dumpFonts;
    uint8_t exitRequested;
    KVNChain* textArena;  // owned; every text put into resultTree
    KVNBuff* reflowList;
    KVNBuff* fitList;
    KVNBuff* xhtmlBuffer;
    int32_t replaceReflow;
    int32_t replaceAlign;
    int32_t matchCase;
    int32_t wholeWords;
    uint8_t useWildcards;
    uint8_t useRegExp;
    uint8_t makeSinglePara;
    uint8_t replaceProperties;
    uint8_t forceReplace;
    int32_t docFeatures[2];
    uint8_t docFeaturesSet;  // "Set Doc Features" ran: documents opened later take the words
    uint8_t engineOptions[TS_ENGINE_OPTION_COUNT];
    uint8_t zoneControl;
    uint8_t deleteEmptyPara;
    uint8_t writePerFileResults;
    void* translation;
    Runway* runway;  // owned; freed by tsShutdown
    int32_t cpuLimit;
    int32_t memLimitMB;
    char intermediatePath[TS_PATH_FIELD_SIZE];
    ichar* jobPassword;  // owned; the Input password, wiped when its document goes
    uint64_t jobPasswordLength;
    ichar* addedPassword;  // owned; the user password "Security" set, wiped with jobPassword
    uint64_t addedPasswordLength;
    void* extractFonts;
    int32_t pdf14Mode;
    uint8_t singleLineOverset;
    uint8_t outputSoftHyphens;
    uint8_t disableUid;
    KVNProgress* progress;  // owned
    KVNLog* progressLog;    // owned
    char progressPath[TS_PATH_FIELD_SIZE];
    // The target of the save under way ("" between saves): a fault that ends
    // the job in the middle of it leaves a partial file there to remove.
    char savingTo[TS_PATH_FIELD_SIZE];
};

// Zeroes the record and sets the start values: font path ".", per-file
// results on, CMaps "cmaps", render scale 100, Include Cropped Text on, a new
// result tree whose current element is "Args", and the text arena. 0 or 4.
int tsContextInit(ServerContext* ctx);
// Deletes the last intermediate file and frees everything the record owns
// (the runway and the engine are left to tsShutdown).
void tsContextFree(ServerContext* ctx);
// tsContextFree, then the runway, the code-page converter, the engine, the
// colour transforms and the toolkit context.
void tsShutdown(ServerContext* ctx);
// Wipes and frees the job's document passwords.
void tsForgetPassword(ServerContext* ctx);

// The build stamp of this program ("Mmm dd yyyy", "hh:mm:ss"), made once
// when the program is built.
const char* tsBuildDate();
const char* tsBuildTime();
