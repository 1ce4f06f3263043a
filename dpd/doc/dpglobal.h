// The engine's global record: what every document shares (operator table,
// interned names, paths, passwords, colours, lists from support files, the
// FreeType handle, counters) and the engine's options with their getters and
// setters.
#pragma once

#include <cstdint>

#include "dpd/syntax/dpoptable.h"
#include "global/core/kvnmem.h"
#include "global/core/rbtree.h"
#include "global/text/ichar.h"

struct DPColour;
struct DPFeed;
struct DPUniFont;
struct KVNHyphenDict;
struct KVNProgress;
struct FT_LibraryRec_;

// One word of a font-family word list; a list ends with an entry without text.
struct DPFontWord {
    ichar* text;
    int32_t length;  // in units
};

struct DPGlobal {
    DPOperator operators[DP_OPERATOR_COUNT];
    int32_t operatorCount;

    // Directories and paths.
    char cmapsPath[512];
    char unifontPath[512];
    char builtInFontsDir[512];
    char fontCachePath[512];
    char defaultFontName[100];
    char changeUser[100];  // UTF-8
    char openLogPath[512];
    char appName[50];
    char appVersion[20];
    char appPlatform[50];
    char stampDir[512];
    char jbig2Decoder[512];  // absolute path of the external JBIG2 decoder
    char** systemFontPaths;
    int32_t systemFontPathCount;

    // Colours.
    DPColour* invisibleColour;
    DPColour* formFieldColour;
    float formFieldOpacity;
    DPColour* changeColour;
    DPColour* redactColour;
    ichar* redactText;

    KVNHyphenDict* hyphenDict;
    FT_LibraryRec_* ftLibrary;

    KVNChain* nameArena;  // 65,536-byte blocks; every interned name lives here
    RBTree* nameTable;

    // Font-family word lists: style words, bold words, italic words.
    DPFontWord* familyWords[3];
    uint8_t familyWordsFailed;

    void* ecNames;
    char* ecNamesText;

    ichar** stampNames;
    int32_t stampNameCount;

    ichar* charNames[256];
    // PDFDocEncoding: the Unicode text of each code that differs from ISO
    // Latin-1, or null (built by dpPDFDocToUnicodeInit).
    ichar* pdfDocToUnicode[256];
    double scratchMatrix[2];

    // Hooks of the page-content layer.
    void* textGroupTransformHook;
    void* imageTransformHook;
    uint8_t selectionFlag;

    // Counters.
    uint32_t nextVisualId;
    int32_t docCounter;
    uint64_t visChangeCount;

    // Options.
    int32_t wireframeMode;
    uint8_t textAdjustment;
    uint8_t layoutOption;
    uint8_t listLayoutMode;
    int32_t showFieldColours;
    uint8_t doUnderlining;
    uint8_t doTabs;
    uint8_t doBullets;
    uint8_t doRunaround;
    uint8_t doColumns;
    uint8_t minimiseReflow;
    uint8_t rebuildGuides;
    uint8_t renderOption2;
    uint8_t ignoreTextClips;
    uint8_t includeCroppedText;
    uint8_t doBidi;
    uint8_t justifyOption;
    uint8_t subsetFonts;
    uint8_t unembedFonts;
    uint8_t tidyResources;
    uint8_t writeOption;
    uint8_t optimiseSave;
    uint8_t uniqueIdsEnabled;
    uint8_t finalSave;
    uint8_t pdfaMode;
    uint8_t makeTLines;
    uint8_t detectBold;
    uint8_t gstateOption2;
    uint8_t scaleLineWidths;
    int32_t fontListOption;
    void* fontListCallback;
    uint8_t subsetInProgress;
    int32_t charsMissing;
    int32_t missingCharCount;
    int32_t headerFooterMode;
    int32_t docStylesActive;
    int32_t galleyCanGrow;
    int32_t translateMode;
    int32_t editMarkMode;
    int32_t editFlag;
    int32_t replaceFlag;
    int32_t serverOption;
    int32_t stampLoading;
    int32_t fontSubstMode;
    int32_t forceGalleyMember;
    int32_t redactMode;
    uint8_t combineThinImages;
    int32_t complexityLimit;
    int32_t formEditMode;
    int32_t formAppearanceMode;
    uint8_t pdf14Compat;
    int32_t keepUIDs;
    int32_t helveticaArial;
    uint8_t galleyOption;
    uint8_t reflowOnTransform;
    uint8_t galleyBoxEditable;
    uint8_t showGuides;
    // Rectangle selection takes objects whose clipped box lies within the
    // rectangle instead of those the rectangle touches by their shape.
    uint8_t boxSelect;
    uint8_t repeatFieldsMode;
    uint8_t deleteTextClips;
    uint8_t swatchesDisabled;
    uint8_t swatchesBuilding;
    uint8_t shadingTooComplex;
    uint8_t translateFlag;
    uint8_t shapingOption;
    uint8_t styleCompareOption;
    uint8_t styleCompareOption2;
    uint16_t prevChar;
    void* inputMap;
};

// Life. dpdInit makes the record once (later calls answer 0); 0 or the error
// code. dpdFree frees the record and everything it owns and is the last
// engine call of the process.
int dpdInit();
void dpdFree();
// Gives the file layer the page, font, text and editing work of opening and
// freeing documents; dpdInit calls it.
void dpInstallDocHooks();
DPGlobal* dpGetGlobal();

// Paths and directories.
int dpSetCMapsPath(const char* path);
const char* dpGetCMapsPath();
int dpSetUnifontPath(const char* path);
const char* dpGetUnifontPath();
void dpSetBuiltInFontsDir(const char* path);
const char* dpGetBuiltInFontsDir();
void dpSetFontCachePath(const char* path);
const char* dpGetFontCachePath();
void dpSetDefaultFontName(const char* name);
const char* dpGetDefaultFontName();
void dpSetChangeUser(const ichar* name);
const char* dpGetChangeUser();
void dpSetAppName(const char* text);
void dpSetAppVersion(const char* text);
void dpSetAppPlatform(const char* text);
const char* dpGetAppName();
const char* dpGetAppVersion();
const char* dpGetAppPlatform();
const char* dpGetOpenLogPath();
const char* dpGetStampDir();
// The external JBIG2 decoder, run with an argument vector (no shell). Only an
// absolute path is accepted (24 otherwise, the setting unchanged); null or
// "" restores the default "/usr/bin/jbig2dec".
int dpSetJBIG2Decoder(const char* path);
const char* dpGetJBIG2Decoder();
// Keeps the paths that exist and have at least 5 characters; 0, or error 5
// (and no list) when an entry is missing.
int dpSetSystemFontPath(const char* const* paths, int32_t count);
char** dpGetSystemFontPaths(int32_t* count);
// Closes the loaded hyphenation dictionary and opens the one at the path;
// none for a missing or empty path. 0 or the error code.
int dpSetHyphenationDict(const char* path);
KVNHyphenDict* dpGetHyphenationDict();

// Document passwords are not kept here: the job that supplies one hands it
// to the opening of its document (dpDocOpen), which wipes it after use.

// Colours.
DPColour* dpGetInvisibleColour();
DPColour* dpGetFormFieldColour(float* opacity);
DPColour* dpGetRedactColour();
ichar* dpGetRedactText();
// Set the redaction colour / label (copied; none clears). A job that sets
// them puts the earlier values back when it ends. 0, or 4 when memory runs
// out (the setting unchanged).
int dpSetRedactColour(const DPColour* colour);
int dpSetRedactText(const ichar* text);
int dpSetChangeCol(int r, int g, int b);
// 1 when a change colour is set (and copied), else 0.
int dpGetChangeCol(DPColour* out);
// The n-th colour of the highlight palette, components 0 to 255.
void dpColourFromIndex(DPColour* out, int n);

// Lists and tables.
// The three font-family word lists (style, bold, italic words) from
// "fontFamilyNames.txt" in the built-in fonts directory, loaded once. 0, or
// 5 when the file could not be loaded (the lists are then empty; no error is
// recorded).
int dpLoadFontFamilyNames(DPFontWord** styleWords, DPFontWord** boldWords, DPFontWord** italicWords);
void dpSetECNames(void* table, char* text);
void* dpGetECNames();
// A new UTF-8 copy of the n-th stamp name (the caller frees it), or none.
char* dpGetStampName(int32_t n);
ichar** dpGetCharNameTable();
double* dpGetScratchMatrix();
FT_LibraryRec_* dpGetSharedDocData();

// Counters and other state.
uint32_t dpNextVisualId();
void dpSetDocCounter(int32_t n);
int32_t dpGetDocCounter();
void dpVisChangeCountInc();
uint64_t dpVisChangeCountGet();
void dpSetProgress(KVNProgress* progress);
KVNProgress* dpGetProgress();
void dpDocSetUniFont(DPDOC* doc, DPUniFont* unifont);
DPUniFont* dpDocGetUniFont(DPDOC* doc);
// A feed of the kind on the file: kind 1 (a file feed over length bytes from
// offset; -1 for the rest of the file) only; none for any other kind.
DPFeed* dpFeedCreate(int kind, const char* path, uint64_t offset, int64_t length);

// Options. Setters that answer "old" give the previous value as 0 or 1, those
// that answer "previous" give the previous value itself.
int dpGetWireframeMode();
void dpSetWireframeMode(int v);
void dpSetTextAdjustment(int v);
int dpGetLayoutOption();
void dpSetLayoutOption(int v);
void dpSetLayoutOption2(int v);
int dpGetListLayoutMode();
int dpSetListLayoutMode(int v);  // previous
int dpGetShowFieldColours();
void dpSetShowFieldColours(int v);
int dpGetDoUnderlining();
void dpSetDoUnderlining(int v);
int dpGetDoTabs();
int dpSetDoTabs(int v);  // old
int dpGetDoBullets();
void dpSetDoBullets(int v);
int dpGetDoRunaround();
int dpSetDoRunaround(int v);  // old
int dpGetDoColumns();
int dpSetDoColumns(int v);  // old
int dpGetMinimiseReflow();
void dpSetMinimiseReflow(int v);  // always stores 0
int dpGetRebuildGuides();
// The grid option: pages of a document showing its grid build grid lines.
void dpSetRebuildGuides(int v);
int dpGetRenderOption2();
void dpSetRenderOption2(int v);
int dpGetIgnoreTextClips();
void dpSetIgnoreTextClips(int v);
int dpGetIncludeCroppedText();
void dpSetIncludeCroppedText(int v);
int dpGetDoBidi();
int dpSetDoBidi(int v);  // old
int dpGetJustifyOption();
int dpGetSubsetFonts();
int dpSetSubsetFonts(int v);  // old
int dpGetUnembedFonts();
void dpSetUnembedFonts(int v);
int dpGetTidyResources();
int dpSetTidyResources(int v);  // old
int dpGetWriteOption();
int dpGetOptimiseSave();
int dpSetOptimiseSave(int v);  // old
int dpGetUniqueIdsEnabled();
int dpGetFinalSave();
void dpSetFinalSave(int v);
int dpGetPDFAMode();
void dpSetPDFAMode(int v);
int dpGetMakeTLines();
int dpGetDetectBold();
void dpSetDetectBold(int v);
int dpGetGStateOption2();
int dpGetScaleLineWidths();
void dpSetScaleLineWidths(int v);
int dpGetFontListOption();
void* dpGetFontListCallback();
int dpGetSubsetInProgress();
void dpSetSubsetInProgress(int v);
int dpAllCharsAvailable();
void dpSetCharsMissing(int v);
int dpGetMissingCharCount();
void dpSetMissingCharCount(int v);
int dpGetHeaderFooterMode();
void dpSetHeaderFooterMode(int v);
int dpGetDocStylesActive();
void dpSetDocStylesActive(int v);
int dpGetGalleyCanGrow();
void dpSetGalleyCanGrow(int v);
int dpGetTranslateMode();
void dpSetTranslateMode(int v);
int dpGetEditMarkMode();
void dpSetEditMarkMode(int v);
int dpGetEditFlag();
void dpSetEditFlag(int v);
int dpGetReplaceFlag();
int dpSetReplaceFlag(int v);  // old
void dpSetServerOption(int v);
int dpGetStampLoading();
void dpSetStampLoading(int v);
int dpGetFontSubstMode();
void dpSetFontSubstMode(int v);
int dpGetForceGalleyMember();
void dpSetForceGalleyMember(int v);
int dpGetRedactMode();
int dpSetRedactMode(int v);  // previous
int dpGetCombineThinImages();
void dpSetCombineThinImages(int v);
int dpGetComplexityLimit();
void dpSetComplexityLimit(int v);
int dpGetFormEditMode();
void dpSetFormEditMode(int v);
int dpGetFormAppearanceMode();
void dpSetFormAppearanceMode(int v);
int dpGetPDF14Compat();
int dpSetPDF14Compat(int v);  // previous
int dpGetKeepUIDs();
void dpSetKeepUIDs(int v);
int dpGetHelveticaArial();
void dpSetHelveticaArial(int v);
int dpGetGalleyOption();
void dpSetGalleyOption(int v);
int dpGetReflowOnTransform();
int dpSetReflowOnTransform(int v);  // previous
int dpGetGalleyBoxEditable();
int dpGetShowGuides();
void dpSetShowGuides(int v);
// Box selection (off by default): see DPGlobal::boxSelect.
int dpGetBoxSelect();
void dpSetBoxSelect(int v);
int dpGetRepeatFieldsMode();
void dpSetRepeatFieldsMode(int v);
int dpGetDeleteTextClips();
void dpSetDeleteTextClips(int v);
int dpGetSwatchesDisabled();
void dpSetSwatchesDisabled(int v);
int dpGetSwatchesBuilding();
void dpSetSwatchesBuilding(int v);
int dpGetShadingTooComplex();
void dpSetShadingTooComplex(int v);
int dpGetTranslateFlag();
void dpSetTranslateFlag(int v);
int dpGetShapingOption();
int dpSetShapingOption(int v);  // previous
int dpGetStyleCompareOption();
int dpSetStyleCompareOption(int v);  // previous
int dpGetStyleCompareOption2();
int dpSetStyleCompareOption2(int v);  // previous
uint16_t dpGetPrevChar();
void dpSetPrevChar(uint16_t c);
void* dpGetInputMap();
void* dpSetInputMap(void* map);  // previous
