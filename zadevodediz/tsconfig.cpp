// Reading and writing the server configuration.
#include "zadevodediz/tsconfig.h"

#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnprefs.h"
#include "global/io/kvnspool.h"
#include "global/text/ichar.h"

namespace {

// Copies a configuration file into the fields of the server context and, in the other direction,
// writes a starting file with default values. Reading loads the preferences, checks their owner
// and then takes over one key after another; text passes through getString or getTrimmed as a
// fresh copy, which replace hands to the context. The context must have been through tsContextInit
// first, because replace frees whatever a field held. Several path defaults are shared by both
// directions, so a file that lacks such a key behaves like a freshly written one.
const char kSettings[] = "Settings";
const char kSpooler[] = "SPOOLER";

// Defaults of the keys that name files beside the program: what we ship.
const char kDefaultFontsDir[] = "fonts";
const char kDefaultCmykProfile[] = "profiles/USWebCoatedSWOP.icc";
const char kDefaultHyphenation[] = "hyphenation/hyph-en-us.tex";
const char kDefaultUnifont[] = "unimaps/unifont";
const char kDefaultCMaps[] = "cmaps";
const char kDefaultNewDocument[] = "New Document.pdf";
const char kDefaultTranslationConfig[] = "transXML.cfg";
const char kDefaultFieldConfig[] = "fieldXML.cfg";
const char kDefaultFontCache[] = "fontcache";
const int kDefaultPagesPerBlock = 200;
const int64_t kDefaultLogMax = 71303168;
const int64_t kDefaultLogTrunc = 16777216;

// The slot takes ownership of `value`, which must be heap memory or null and must not be the
// pointer the slot already holds, since that one is freed first.
void replace(char** slot, char* value) {
    free(*slot);
    *slot = value;
}

// Values are UTF-8 in the context, whatever characters they hold.
char* getString(const KVNPrefs* prefs, const char* key) {
    // The preferences hand out wide text that belongs to this function; it is freed once
    // converted, and the caller frees the UTF-8 copy.
    ichar* value = prefsGetIString(prefs, kSettings, key);
    if (!value) return nullptr;
    char* utf8 = istrtoUTF8Alloc(value);
    free(value);
    return utf8;
}

// The value without surrounding blanks.
char* getTrimmed(const KVNPrefs* prefs, const char* key) {
    char* value = getString(prefs, key);
    if (!value) return nullptr;
    char* start = value;
    while (*start == ' ' || *start == '\t') start++;
    size_t n = strlen(start);
    while (n && (start[n - 1] == ' ' || start[n - 1] == '\t')) n--;
    // The text is moved to the front rather than returned from `start`, because the caller must be
    // able to free the pointer. The ranges may overlap, hence memmove. For two blanks, 'a b' and
    // one blank, start is 2 bytes in, n drops from 4 to 3 and 'a b' remains; a value of blanks
    // alone becomes an empty string.
    memmove(value, start, n);
    value[n] = 0;
    return value;
}

// Passes `value` through with its ownership, or copies the fallback when it is null. An empty
// string counts as a value and does not bring in the fallback.
char* dupOr(char* value, const char* fallback) {
    if (value) return value;
    return strdup(fallback);
}

// A real number of kilobytes as bytes; `fallback` without the key.
int64_t readKB(const KVNPrefs* prefs, const char* key, int64_t fallback) {
    char* text = prefsGetString(prefs, kSpooler, key);
    if (!text) return fallback;
    double kb = strtod(text, nullptr);
    free(text);
    // The fraction counts until after the multiplication: '1.5' gives 1536 bytes. Text that does
    // not begin with a number gives 0, not the fallback.
    return int64_t(kb * 1024.0);
}

}  // namespace

// Fields are filled as the keys are read, so an error halfway leaves the earlier ones set; what
// they own is still released by tsContextFree.
int tsReadConfig(ServerContext* ctx) {
    char owner[KVN_PREFS_OWNER_SIZE] = "";
    int32_t version = 0;
    if (int rc = prefsLoad(&ctx->prefs, ctx->configPath, owner, &version)) return rc;
    ctx->configVersion = version;
    if (strcmp(owner, TS_OWNER) != 0)
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT,
                        "Config '%s' has wrong owner '%s'- should be '%s'", ctx->configPath, owner,
                        TS_OWNER);
    const KVNPrefs* p = ctx->prefs;

    ctx->maxPagesPerBlock = prefsGetInt(p, kSettings, "Max Pages Per Block");
    // Zero and negative values cannot serve as a block size and become 200.
    if (ctx->maxPagesPerBlock <= 0) ctx->maxPagesPerBlock = kDefaultPagesPerBlock;
    replace(&ctx->logPath, getTrimmed(p, "Log File"));
    // An empty or blank entry is turned into null, so later code has one state to test for no log
    // path.
    if (ctx->logPath && !*ctx->logPath) replace(&ctx->logPath, nullptr);
    replace(&ctx->cmapsPath, getTrimmed(p, "CMaps Path"));
    replace(&ctx->defaultFontName, getString(p, "Default Font Name"));
    replace(&ctx->builtInFontsDir, dupOr(getString(p, "Built in Fonts Dir"), kDefaultFontsDir));
    replace(&ctx->cmykProfile, dupOr(getString(p, "CMYK Profile"), kDefaultCmykProfile));
    replace(&ctx->hyphenationDict, dupOr(getString(p, "Hyphenation Dict"), kDefaultHyphenation));
    ctx->doUnderlining = prefsGetBool(p, kSettings, "Do Underlining");

    // The old paths, such as the '.' from tsContextInit, are freed before the list is read into
    // the same slots; otherwise their pointers would be lost.
    for (int i = 0; i < TS_MAX_FONT_PATHS; i++) replace(&ctx->fontPaths[i], nullptr);
    ctx->fontPathCount = 0;
    // The plural key wins when both are present; the singular one is read only without it.
    const char* listKey =
        prefsHasValue(p, kSettings, "System Font Paths") ? "System Font Paths" : "System Font Path";
    ctx->fontPathCount =
        prefsGetStringList(p, kSettings, listKey, ctx->fontPaths, TS_MAX_FONT_PATHS);

    replace(&ctx->newDocumentPath, getTrimmed(p, "New Document Path"));
    if (!ctx->newDocumentPath) ctx->newDocumentPath = strdup(kDefaultNewDocument);
    replace(&ctx->translationConfig,
            dupOr(getString(p, "Translation Config"), kDefaultTranslationConfig));
    replace(&ctx->fieldConfig, dupOr(getString(p, "Field Config"), kDefaultFieldConfig));
    // A limit that is already set when the file is read takes precedence over the file's.
    if (ctx->cpuLimit == 0) ctx->cpuLimit = prefsGetInt(p, kSettings, "Timeout");

    static const struct {
        const char* key;
        int option;
    } kOptions[] = {{"Detect Bold Text", TS_OPT_DETECT_BOLD},
                    {"Do Tabs", TS_OPT_DO_TABS},
                    {"Ignore Text Clips", TS_OPT_IGNORE_TEXT_CLIPS},
                    {"Delete Text Clips", TS_OPT_DELETE_TEXT_CLIPS},
                    {"Do Bullets", TS_OPT_DO_BULLETS},
                    {"Do Runaround", TS_OPT_DO_RUNAROUND},
                    {"Minimise Reflow", TS_OPT_MINIMISE_REFLOW},
                    {"Do Columns", TS_OPT_DO_COLUMNS},
                    {"Do Bidi", TS_OPT_DO_BIDI}};
    // The table leaves out TS_OPT_INCLUDE_CROPPED_TEXT, so that option keeps the 1 it got in
    // tsContextInit.
    for (const auto& o : kOptions)
        ctx->engineOptions[o.option] = prefsGetBool(p, kSettings, o.key) ? 1 : 0;

    // Without the key the field is left alone, so the start value 1 from tsContextInit stays in
    // force.
    if (prefsHasValue(p, kSettings, "Write Per File Results"))
        ctx->writePerFileResults = prefsGetBool(p, kSettings, "Write Per File Results") ? 1 : 0;
    if (prefsHasValue(p, kSettings, "Unifont Path"))
        replace(&ctx->unifontPath, getString(p, "Unifont Path"));

    char* cache = prefsHasValue(p, kSettings, "System Font Cache")
                      ? getTrimmed(p, "System Font Cache")
                      : strdup(kDefaultFontCache);
    if (!cache) return KVN_FAIL(KVN_ERR_NO_MEMORY, "System Font Cache");
    KVN_ON_EXIT { free(cache); };
    // The field is a fixed array of 512 bytes, so 511 bytes of path and the terminating zero just
    // fit. This test must stay ahead of the strcpy, which checks nothing itself.
    if (strlen(cache) >= sizeof ctx->fontCachePath)
        return KVN_FAIL(KVN_ERR_NAME_TOO_LONG, "System Font Cache '%.40s...' longer than %d bytes",
                        cache, int(sizeof ctx->fontCachePath) - 1);
    strcpy(ctx->fontCachePath, cache);

    ctx->pdf14Mode = prefsGetBool(p, kSettings, "PDF14Mode");
    ctx->outputSoftHyphens = prefsGetBool(p, kSettings, "OutputSoftHyphens") ? 1 : 0;
    ctx->singleLineOverset = prefsGetBool(p, kSettings, "Single Line Overset") ? 1 : 0;
    ctx->disableUid = prefsGetBool(p, kSettings, "DisableUID") ? 1 : 0;

    ctx->logMaxSize = readKB(p, "Max. Log Size (kB)", kDefaultLogMax);
    ctx->logTruncSize = readKB(p, "Log Trunc. Size (kB)", kDefaultLogTrunc);
    return 0;
}

int tsWriteDefaultConfig(const char* path) {
    // An operator's edited file is never replaced by the defaults.
    if (kvnFileExists(path)) return -1;
    KVNPrefs* prefs = prefsCreate(TS_OWNER, TS_VERSION_NUMBER);
    if (!prefs) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { prefsFree(prefs); };
    int rc = 0;
    // Once a call has failed, the three helpers do nothing more, so `rc` keeps the first error and
    // one test after the list is enough.
    auto str = [&](const char* key, const char* value) {
        if (!rc) rc = prefsSetString(prefs, kSettings, key, value);
    };
    auto num = [&](const char* key, int value) {
        if (!rc) rc = prefsSetInt(prefs, kSettings, key, value);
    };
    auto flag = [&](const char* key, int value) {
        if (!rc) rc = prefsSetBool(prefs, kSettings, key, value);
    };
    str("Log File", "log.txt");
    num("Max. Log Size (kB)", 68);
    num("Log Trunc. Size (kB)", 16);
    str("Default Font Name", "");
    str("Built in Fonts Dir", kDefaultFontsDir);
    // This is the singular key, which tsReadConfig falls back on when 'System Font Paths' is
    // absent.
    str("System Font Path", "./");
    flag("Do Underlining", 0);
    flag("Write Per File Results", 1);
    flag("Detect Bold Text", 1);
    flag("Do Tabs", 1);
    flag("Ignore Text Clips", 0);
    flag("Delete Text Clips", 0);
    flag("Do Bullets", 0);
    flag("Do Runaround", 0);
    flag("Do Columns", 1);
    str("CMaps Path", kDefaultCMaps);
    str("Unifont Path", kDefaultUnifont);
    num("Max Pages Per Block", kDefaultPagesPerBlock);
    str("New Document Path", kDefaultNewDocument);
    str("CMYK Profile", kDefaultCmykProfile);
    str("Hyphenation Dict", kDefaultHyphenation);
    str("Translation Config", kDefaultTranslationConfig);
    str("Field Config", kDefaultFieldConfig);
    str("System Font Cache", kDefaultFontCache);
    num("Timeout", 0);
    flag("PDF14Mode", 0);
    flag("OutputSoftHyphens", 0);
    flag("Single Line Overset", 0);
    if (rc) return rc;

    KVNSpooler* spooler = kvnSpoolerCreate();
    if (!spooler) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { kvnSpoolerFree(spooler); };
    static const char* const kDirs[] = {"Input", "Output", "Error", "Completed"};
    // The name is picked by kind - 1, so the spool kinds must run from 1 to 4 in the order of
    // kDirs.
    for (int kind = KVN_SPOOL_INPUT; kind <= KVN_SPOOL_COMPLETED; kind++)
        if (int r = kvnSpoolerSetDir(spooler, kDirs[kind - 1], kind)) return r;
    if (int r = kvnSpoolerSetFilter(spooler, "*.xml")) return r;
    if (int r = kvnSpoolerWritePrefs(spooler, prefs)) return r;
    // The path is handed on for writing only here, after the settings and the spooler's keys are
    // complete, so an earlier failure creates no file.
    return prefsWrite(prefs, path);
}
