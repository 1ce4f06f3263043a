// The converter's configuration: the "Lorvi Controls" keys, the built-in
// defaults, the runway with its sections, the style, the maps, the picture
// style, the output escapes and the colour transforms.
#include "lorvi4/lorvi.h"

#include <cstdlib>
#include <cstring>

#include "dpd/doc/dpglobal.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/image/kvncolor.h"
#include "global/io/kvninputmap.h"
#include "global/io/kvnlog.h"
#include "global/io/kvnoutputmap.h"
#include "global/io/kvnprefs.h"
#include "global/io/kvnspool.h"
#include "global/text/utils_cstr.h"
#include "runway2/analysis/kvnzonecontrol.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvnannot.h"
#include "runway2/document/kvndoc.h"
#include "runway2/output/kvncss.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnproforma.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpicstyle.h"

namespace {

// Fills a LorviState from a configuration file, or from built-in defaults when no path is given,
// and prepares the runway, style and maps that conversion uses. lorviLoadConfig is the way in and
// leaves most of the work to lorviLoadPrefs, which reads the plain settings first, because
// creating the runway needs the word list, and the runway's sections afterwards, because they need
// the runway. Lookup tables, output escapes and colour follow. Nonzero codes end the load, while
// bearable failures are reported or tolerated and the load goes on.
constexpr const char kControls[] = "Lorvi Controls";
constexpr const char kSpoolerRoot[] = "LorviSpooler";

// The switch keys in the order of the state's switches.
constexpr const char* kSwitchKeys[LORVI_SWITCH_COUNT] = {
    "Synth Bookmarks",   "Bookmarks",    "Hyperlinks",       "Text Output",
    "Output Threads",    "Image Output", "Tabulated Output", "Remove Text Items",
    "Structured Output", "Gridded Text",
};

// Replaces a switch value with a heap copy of the text, or with null for null text. The old copy
// is freed first, so the text must not be the switch's own current string.
void setSwitch(LorviState* state, LorviSwitch which, const char* text) {
    free(state->switches[which]);
    state->switches[which] = text ? strdup(text) : nullptr;
}

// A trimmed path value; a missing key leaves the path as it was.
void readPath(const KVNPrefs* prefs, const char* key, char* out) {
    // The returned string is changed in place and freed here, so it belongs to this function.
    char* value = prefsGetTrimmed(prefs, kControls, key);
    if (!value) return;
    // Trailing spaces and tabs are cut by moving the terminator: "cmaps", a space and a tab give n
    // = 7, which drops to 5. An empty value has n = 0 and skips the loop.
    size_t n = strlen(value);
    while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == '\t')) value[--n] = 0;
    // A longer path is cut to the limit, not refused.
    kvnStrncpy(out, value, LORVI_PATH_SIZE - 1);
    free(value);
}

// A trimmed template value; a missing key leaves the template as it was.
void readTemplate(const KVNPrefs* prefs, const char* key, ichar* out) {
    ichar* value = prefsGetIStringTrimmed(prefs, kControls, key);
    if (!value) return;
    // The start moves past leading white space, while value keeps the address that free needs.
    ichar* start = value;
    while (*start && icisspace(*start)) start++;
    size_t n = istrlen(start);
    while (n > 0 && icisspace(start[n - 1])) n--;
    // One unit of the buffer is kept for the terminator. The bound must come before the copy,
    // since memcpy checks nothing itself.
    if (n > LORVI_PATH_SIZE - 1) n = LORVI_PATH_SIZE - 1;
    // n counts ichar units and memcpy counts bytes, hence the factor.
    memcpy(out, start, n * sizeof(ichar));
    out[n] = 0;
    free(value);
}

// A missing switch key leaves the switch empty (off).
void readSwitch(LorviState* state, const KVNPrefs* prefs, LorviSwitch which) {
    char* value = prefsGetString(prefs, kControls, kSwitchKeys[which]);
    // setSwitch makes its own copy, so the string read here still has to be freed.
    setSwitch(state, which, value);
    free(value);
}

// The text only when it is a whole decimal integer.
bool wholeInteger(const char* text, int32_t* out) {
    // Blanks are accepted on both sides of the number: " 90 " gives 90, while "90deg" stops at the
    // d and is refused.
    const char* p = text;
    while (*p == ' ' || *p == '\t') p++;
    char* end = nullptr;
    const long value = strtol(p, &end, 10);
    // strtol leaves end at the start when it finds no digits, so empty or non-numeric text is
    // refused here and *out stays untouched.
    if (end == p) return false;
    while (*end == ' ' || *end == '\t') end++;
    if (*end) return false;
    *out = int32_t(value);
    return true;
}

// A path through the runway's macros, at most LORVI_PATH_SIZE - 1 bytes kept.
void expandPath(Runway* runway, const char* path, char* out) {
    int length = 0;
    // When the expansion fails, the path is used as it was written.
    char* expanded = kvnRunwayExpandText(runway, path, &length);
    kvnStrncpy(out, expanded ? expanded : path, LORVI_PATH_SIZE - 1);
    free(expanded);
}

// The runway calls this while it registers its macros: the settings become
// values of the VALUE macro.
int lorviRegisterValues(Runway* runway, void* user) {
    // The user pointer is the state that lorviLoadPrefs gives to kvnRunwayCreate. The runway is
    // stored here because this runs before that call has returned it.
    auto* state = static_cast<LorviState*>(user);
    state->runway = runway;
    // names and values are parallel arrays of valueCount entries; the first value that cannot be
    // set ends the loop.
    for (int32_t i = 0; i < state->valueCount; i++)
        if (kvnValueSet(runway, state->names[i], state->values[i]) != 0)
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return 0;
}

// The runway's own sections of the configuration, once the runway exists.
int loadSections(LorviState* state, const KVNPrefs* prefs) {
    Runway* runway = state->runway;
    // The map loaders take a non-const pointer, hence the casts. An input map error ends the load,
    // whatever its kind.
    if (int rc = kvnInputMapLoadPrefs(state->inputMap, const_cast<KVNPrefs*>(prefs))) return rc;
    if (int rc = kvnOutputMapLoadPrefs(state->outputMap, const_cast<KVNPrefs*>(prefs))) {
        // A parse error alone is bearable here; other codes, such as lack of memory, still end the
        // load.
        if (rc != KVN_ERR_PARSE) return rc;
        lorviMessage(state, -1, "Warning: %s", kvnErrorText());
        kvnErrorClear();  // a bad character mapping leaves the others in use
    }
    if (int rc = kvnStyleLoad(state->style, runway, prefs)) return rc;
    // Files below LORVI_VERSION_PICSTYLE go through the reader that works from the preferences
    // alone; later ones use the reader that also takes the runway.
    const int picRc = state->configVersion < LORVI_VERSION_PICSTYLE
                          ? kvnPicStyleLoadPrefs(state->picStyle, prefs)
                          : kvnPicStyleLoad(runway, state->picStyle, prefs);
    if (picRc) return picRc;
    // Read after the picture style: its reader starts the format bits afresh.
    if (state->progressiveJpeg)
        kvnPicStyleSetFormat(state->picStyle, KVN_PIC_JPEG | KVN_PIC_PROGRESSIVE);
    if (kvnStyleLoadCSS(state->style, prefs) != 0) {
        lorviMessage(state, -1, "%s", kvnErrorText());
        kvnErrorClear();  // text is written without a style sheet
    }
    if (int rc = kvnEntityLoad(runway, prefs)) return rc;
    if (int rc = kvnProFormaLoad(runway, prefs)) return rc;
    AnnotItem* plan = annotItemsFromPrefs(prefs, "ANNOT PLAN");
    // A null plan without an error code means there is none, and with a code it is a failure. The
    // clearing of tolerated errors above matters for this test: a leftover code would end the load
    // here.
    if (!plan && kvnErrorCode()) return kvnErrorCode();
    kvnRunwaySetAnnotItems(runway, plan);
    // With an older file the feature bits already in the state are kept.
    if (state->configVersion >= LORVI_VERSION_FEATURES) {
        kvnPrefsReadDocFeatures(prefs, &state->features);
        kvnPrefsReadDocXFeatures(prefs, &state->xFeatures);
    }
    state->zoneControl = 255;
    kvnPrefsReadZoneControl(prefs, &state->zoneControl, 255);
    kvnRunwayLoadLimits(runway, prefs);
    return 0;
}

// Works in order of dependency: spooler, settings, runway, fonts, style and maps, then the
// sections. *prefs stays null without a config path; otherwise the caller frees it, also after a
// failure.
int lorviLoadPrefs(LorviState* state, KVNPrefs** prefs) {
    if (int rc = lorviSpoolerSetup(state)) return rc;
    if (state->configPath) {
        if (int rc = prefsLoad(prefs, state->configPath, nullptr, &state->configVersion)) return rc;
        // A newer version draws a warning and reading goes on.
        if (state->configVersion > LORVI_VERSION_CURRENT)
            lorviMessage(state, -1,
                         "Config '%s' has a newer version number '%d'.\n Attempting to parse file "
                         "but errors may occur.",
                         state->configPath, int(state->configVersion));
        // Must follow prefsLoad, which fills the configVersion that lorviReadControls tests.
        lorviReadControls(state, *prefs);
    } else {
        lorviDefaults(state);
    }
    // The word list has to be in the state by now. The callback sets the VALUE macro's values
    // during this call, so they are in place for the path expansions below.
    state->runway = kvnRunwayCreate(state->wordList, lorviRegisterValues, state, state->configPath);
    if (!state->runway) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    Runway* runway = state->runway;
    char path[LORVI_PATH_SIZE];
    // An empty path leaves the CMap setting untouched. The expansion needs the runway's macros, so
    // this cannot move above its creation.
    if (state->cmapsPath[0]) {
        expandPath(runway, state->cmapsPath, path);
        if (dpSetCMapsPath(path) != 0)
            kvnErrorTolerate("text of fonts without CMaps is read through their own encodings");
    }
    if (dpSetUnifontPath("unimaps/unifont") != 0)
        kvnErrorTolerate("characters no font holds are left out without the Unifont file");
    if (state->builtInFontsDir[0]) {
        expandPath(runway, state->builtInFontsDir, path);
        dpSetBuiltInFontsDir(path);
        if (int rc = kvnRunwaySetFontsDir(runway, path)) return rc;
    }
    kvnRunwaySetPdfPath(runway, state->pdfPath);
    state->style = kvnStyleCreate(runway);
    if (!state->style) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    state->inputMap = kvnInputMapCreate();
    state->outputMap = kvnOutputMapCreate();
    if (!state->inputMap || !state->outputMap) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Lorvi maps");
    // Without a file no output map section is loaded, so a built-in mapping is set instead.
    if (!state->configPath) {
        if (int rc = kvnOutputMapSetC(state->outputMap, 1, "example char mapping")) return rc;
    }
    kvnStyleSetPicStyle(state->style, state->picStyle);
    if (*prefs) {
        if (int rc = loadSections(state, *prefs)) return rc;
    }
    kvnStyleSetOutputMap(state->style, state->outputMap);
    kvnStyleSetPicStyle(state->style, state->picStyle);
    kvnRunwaySetPdfPath(runway, state->pdfPath);
    kvnStyleSetAreasOnly(state->style, 0);
    // This must follow loadSections, which fills the picture style. An empty profile leaves
    // state->colourProfile as it was, and lorviLoadConfig later gives that field to kvnColorInit.
    const char* profile = kvnPicStyleGetCMYKProfile(state->picStyle);
    if (profile && *profile) kvnStrncpy(state->colourProfile, profile, LORVI_PATH_SIZE - 1);
    return 0;
}

}  // namespace

// May be called again, since the earlier spooler is freed first. The state holds the new one from
// its creation, so an error return leaves it there, partly set up, and not lost.
int lorviSpoolerSetup(LorviState* state) {
    kvnSpoolerFree(state->spooler);
    state->spooler = kvnSpoolerCreate();
    if (!state->spooler) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    char path[LORVI_PATH_SIZE];
    const struct {
        const char* leaf;
        int kind;
    } folders[] = {
        {"Input", KVN_SPOOL_INPUT},
        {"Error", KVN_SPOOL_ERROR},
        {"Completed", KVN_SPOOL_COMPLETED},
    };
    if (int rc = kvnSpoolerSetFilter(state->spooler, "*.pdf")) return rc;
    for (const auto& f : folders) {
        // Gives paths relative to the working directory, such as "LorviSpooler/Input".
        snprintf(path, sizeof path, "%s/%s", kSpoolerRoot, f.leaf);
        if (int rc = kvnSpoolerSetDir(state->spooler, path, f.kind)) return rc;
    }
    snprintf(path, sizeof path, "%s/%s", kSpoolerRoot, "logFile.txt");
    if (int rc = kvnSpoolerSetLogFile(state->spooler, path)) return rc;
    kvnSpoolerSetKeepLog(state->spooler, 1);
    return 0;
}

// configVersion must be set before the call: it decides on the "Progressive JPEG" key and the
// closing warning. Missing path and template keys keep earlier values, while missing switch keys
// clear theirs.
void lorviReadControls(LorviState* state, const KVNPrefs* prefs) {
    readTemplate(prefs, "Text Path", state->textPath);
    readTemplate(prefs, "OEB Path", state->oebPath);
    readTemplate(prefs, "Epub Path", state->epubPath);
    readTemplate(prefs, "Epub Build Dir", state->epubBuildDir);
    state->epubDeleteBuildDir = prefsGetBool(prefs, kControls, "Epub Delete Build Dir");
    readPath(prefs, "Word List", state->wordList);
    readPath(prefs, "CMAP Path", state->cmapsPath);
    readSwitch(state, prefs, LORVI_GRIDDED_TEXT);
    readSwitch(state, prefs, LORVI_STRUCTURED_OUTPUT);
    readTemplate(prefs, "Image Path", state->imagePath);
    readPath(prefs, "Bad Anal Path", state->badAnalPath);
    readPath(prefs, "Entity Path", state->entityPath);
    readTemplate(prefs, "Pdf Path", state->pdfPath);
    readTemplate(prefs, "Bookmark Path", state->bookmarkPath);
    // Newer files do not have this key read. loadSections turns the flag into format bits once the
    // picture style is loaded.
    if (state->configVersion < LORVI_VERSION_FEATURES)
        state->progressiveJpeg = prefsGetBool(prefs, kControls, "Progressive JPEG");
    for (LorviSwitch s :
         {LORVI_TEXT_OUTPUT, LORVI_OUTPUT_THREADS, LORVI_IMAGE_OUTPUT, LORVI_TABULATED_OUTPUT,
          LORVI_BOOKMARKS, LORVI_SYNTH_BOOKMARKS, LORVI_HYPERLINKS, LORVI_REMOVE_TEXT_ITEMS})
        readSwitch(state, prefs, s);
    if (char* rotation = prefsGetString(prefs, kControls, "Rotation")) {
        // Text that is no whole number leaves the rotation as it was; a new
        // state then turns nothing.
        int32_t degrees = 0;
        // With the rotation at -1, "90" gives 90, "none" gives 0, and an empty value leaves -1.
        if (wholeInteger(rotation, &degrees))
            state->rotation = degrees;
        else if (*rotation && state->rotation < 0)
            state->rotation = 0;
        free(rotation);
    }
    readPath(prefs, "Word Map Path", state->wordMapPath);
    readPath(prefs, "Byline Path", state->bylinePath);
    readPath(prefs, "Built In Fonts Dir", state->builtInFontsDir);
    readPath(prefs, "OCR Dir", state->ocrDir);
    state->ocrLimit = prefsGetInt(prefs, kControls, "OCR Limit");
    if (state->configVersion < LORVI_VERSION_CURRENT)
        lorviMessage(state, -1,
                     "WARNING: This config file is from a previous version of Lorvi.\n Please "
                     "review the documentation and ensure that this\n config file is valid.\n");
}

void lorviDefaults(LorviState* state) {
    // Everything is switched off first, then three switches on. Bookmarks stays "false", so
    // lorviWritePages synthesises no bookmarks until that switch is on too.
    for (int i = 0; i < LORVI_SWITCH_COUNT; i++) setSwitch(state, LorviSwitch(i), "false");
    for (LorviSwitch s : {LORVI_SYNTH_BOOKMARKS, LORVI_TEXT_OUTPUT, LORVI_IMAGE_OUTPUT})
        setSwitch(state, s, "true");
    state->features = kvnDocDefaultFeatures();
    state->xFeatures = kvnDocDefaultXFeatures();
    state->wordList[0] = 0;
    char text[LORVI_PATH_SIZE];
    // The page number is part of the name because dumpPageText starts a new file when the name
    // changes.
    snprintf(text, sizeof text, "[FILENAME]%cPage[PAGENUM].txt", '/');
    utf8toistr(state->textPath, text);
    snprintf(text, sizeof text, "[FILENAME]%cImage[PAGENUM]-[PIC_NUM].jpg", '/');
    utf8toistr(state->imagePath, text);
    kvnStrncpy(state->cmapsPath, "cmaps", LORVI_PATH_SIZE - 1);
    kvnStrncpy(state->builtInFontsDir, "./fonts", LORVI_PATH_SIZE - 1);
    state->zoneControl = 255;
    // The value -1 makes lorviConvertDocument skip kvnDocSetRotation altogether.
    state->rotation = -1;
}

// Runs at the end of the load and again for each document converted, taking escapes and encoding
// from the output map.
int lorviApplyOutputEncoding(LorviState* state) {
    uint8_t flags = 0;
    const char* start = nullptr;
    const char* end = nullptr;
    kvnOutputMapGetEscapes(state->outputMap, &flags, &start, &end);
    if (int rc = istrSetEscape(uint32_t(flags) | 2, start, end)) return rc;
    const char* encoding = kvnOutputMapGetEncoding(state->outputMap);
    // With no encoding named, the escapes alone are applied.
    if (!encoding || !*encoding) return 0;
    const int rc = istrSetEncoding(encoding);
    if (rc == KVN_ERR_NO_SUCH_OBJECT) {
        lorviMessage(state, -1, "Warning: %s", kvnErrorText());
        kvnErrorClear();  // text is written in the escapes' form instead
        return 0;
    }
    return rc;
}

// The path is kept as a pointer, not copied, so the string must live as long as the state refers
// to it. A null path selects the defaults.
int lorviLoadConfig(LorviState* state, const char* path) {
    if (!state) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No Lorvi state");
    state->configPath = path;
    KVNPrefs* prefs = nullptr;
    // Frees the preferences on the error returns too, including a failure in lorviLoadPrefs after
    // the file was parsed.
    KVN_ON_EXIT { prefsFree(prefs); };
    if (int rc = lorviLoadPrefs(state, &prefs)) return rc;
    // A failed lookup load from the config file ends the load, unlike the two separate tables
    // below.
    if (prefs && kvnRunwayLoadLookups(state->runway, prefs) != 0)
        return kvnErrorOr(KVN_ERR_READ_FAILED);
    if (state->bylinePath[0] && kvnRunwayLoadLut(state->runway, state->bylinePath, "Byline") != 0)
        kvnErrorTolerate("bylines are found without their lookup table");
    if (state->wordMapPath[0] &&
        kvnRunwayLoadLut(state->runway, state->wordMapPath, "WordMap") != 0)
        kvnErrorTolerate("words are written unmapped without their lookup table");
    kvnRunwaySetProgress(state->runway, state->progress);
    if (state->progress) kvnProgressReset(state->progress);
    // Must come after lorviLoadPrefs, which creates and fills the output map.
    if (int rc = lorviApplyOutputEncoding(state)) return rc;
    return kvnColorInit(nullptr, state->colourProfile[0] ? state->colourProfile : nullptr);
}
