// Server entry and start-up. Every step adds its own result element, so a
// caller sees in the result document which step failed; a failing step ends
// the process with its error code after the document is written.
#include "zadevodediz/tsmain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/doc/dpglobal.h"
#include "dpd/text/dpreplace.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/image/kvncolor.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/io/kvnprefs.h"
#include "global/io/kvnspool.h"
#include "global/text/ichar.h"
#include "global/xml/ezxml.h"
#include "runway2/analysis/kvnzonecontrol.h"
#include "runway2/context/kvnrunway.h"
#include "zadevodediz/commands/tscmd_fonts.h"
#include "zadevodediz/commands/tscmd_info.h"
#include "zadevodediz/tscommands.h"
#include "zadevodediz/tsconfig.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsjob.h"
#include "zadevodediz/tsresult.h"

namespace {

// Static, so that its records stay reachable when a failing step ends the
// process with exit().
ServerContext gServer;

// Relative, so it resolves against the working directory. A start without arguments writes this
// file, and a `-v` run without `-c` reads it.
const char kDefaultConfig[] = "default.cfg";
const int kStartedLineSize = 1024;

// Adds a start-up step's element under the root and makes it current.
void beginStep(ServerContext* ctx, const char* name) {
    // Cleared first, so that a failed add cannot leave the previous step's element current and
    // have this step's outcome recorded there.
    ctx->currentResult = nullptr;
    EzxmlNode* e = nullptr;
    if (tsAddTextElement(ctx->textArena, ctx->resultTree, name, "", &e) != 0)
        tsSetResultError(ctx, 1);
    ctx->currentResult = e;
}

// Reports the current error (or `fallback`) and ends the process.
[[noreturn]] void fatal(ServerContext* ctx, int fallback) {
    // An error already recorded wins over `fallback`, in the message as well as in the exit code.
    // With code 12 recorded, fatal(ctx, 5) ends the process with 12; the fallback serves callees
    // that failed without recording anything.
    if (!kvnErrorCode()) KVN_ERROR(fallback, "Start-up step failed");
    tsSetResultError(ctx, 1);
    exit(kvnErrorCode());
}

// Turns a non-zero return code into the end of the process. `rc` is just the fallback for fatal(),
// so the exit code can differ from it when another error is recorded.
void check(ServerContext* ctx, int rc) {
    if (rc) fatal(ctx, rc);
}

// The usage text is recorded as the message of the missing-arguments error, so it travels the same
// way as other failures. The exit code is fixed here and not taken from the recorded error.
[[noreturn]] void startWithoutArguments(ServerContext* ctx, const char* program) {
    // The return code decides just whether the creation is announced; the usage follows either
    // way.
    int rc = tsWriteDefaultConfig(kDefaultConfig);
    if (rc == 0) fprintf(stderr, "Created default config file '%s'\n", kDefaultConfig);
    char usage[1024];
    tsUsage(usage, sizeof usage, program);
    KVN_ERROR(KVN_ERR_MISSING_ARGS, "%s", usage);
    dumpCommands();
    ezxml_release(ctx->resultTree);
    // Both pointers go to null with the release, because the current element belonged to the freed
    // tree and the error is set after this.
    ctx->resultTree = nullptr;
    ctx->currentResult = nullptr;
    tsSetResultError(ctx, 1);
    exit(KVN_ERR_MISSING_ARGS);
}

// Parses the options; answers the index of the argument that ended the
// parsing (argc when all were taken).
int parseArguments(ServerContext* ctx, int argc, char** argv) {
    int i = 1;
    // Records the error and answers `argc`, the same index as a complete parse. The caller
    // therefore has to ask kvnErrorCode() to tell the two apart.
    auto missing = [&](const char* message) {
        KVN_ERROR(KVN_ERR_MISSING_ARGS, "%s", message);
        return argc;
    };
    while (i < argc) {
        const char* a = argv[i];
        bool hasValue = i + 1 < argc;
        const char* v = hasValue ? argv[i + 1] : nullptr;
        // Takes exactly a dash and one character. A lone "-" and longer words such as "-timeout"
        // fail this test and go on to the string comparisons below.
        if (a[0] == '-' && a[1] && !a[2]) {
            switch (a[1]) {
            case 'c':
                if (!hasValue) return missing("Config filename missing for '-c'");
                // The path options other than `-l` and `-p` keep pointers into `argv`, which lives
                // as long as the process, so they must not be freed.
                ctx->configPath = v;
                i += 2;
                continue;
            case 'd':
                // A trailing `-d` without a value ends the parsing at its own index and records no
                // error, unlike `-c` or `-t`; `-p`, `-timeout` and `-mem` do the same.
                if (!hasValue) return i;
                ctx->commandPath = v;
                i += 2;
                continue;
            case 't':
                if (!hasValue) return missing("Template missing for '-t'");
                ctx->inputPath = v;
                i += 2;
                continue;
            case 'o':
                if (!hasValue) return missing("Output filename missing for '-o'");
                ctx->outputPath = v;
                i += 2;
                continue;
            case 'r':
                if (!hasValue) return missing("Render filename missing for '-r'");
                ctx->renderPath = v;
                i += 2;
                continue;
            case 's':
                if (!hasValue) return missing("Render scale missing for '-s'");
                ctx->renderScale = float(strtod(v, nullptr));
                i += 2;
                continue;
            case 'l':
                if (!hasValue) return missing("XML result path missing for '-l'");
                // This path is a heap copy, unlike the other paths, because runSpooler() frees and
                // replaces it. Freeing the old value first also lets a repeated `-l` replace the
                // earlier one.
                free(ctx->resultPath);
                ctx->resultPath = strdup(v);
                if (!ctx->resultPath) {
                    KVN_ERROR(KVN_ERR_NO_MEMORY, "resultPath");
                    return argc;
                }
                i += 2;
                continue;
            case 'p':
                if (!hasValue) return i;
                snprintf(ctx->progressPath, sizeof ctx->progressPath, "%s", v);
                i += 2;
                continue;
            case 'x':
                // Five values must follow, up to index i + 5. With `-x` at index 1, `argc` has to
                // be at least 7.
                if (i + 5 >= argc) return missing("Page size/number missing for '-x'");
                // The first four values fill the page rectangle in the order given and the fifth
                // is the page count, hence the step of six arguments.
                for (int k = 0; k < 4; k++) ctx->newDocRect[k] = float(atoi(argv[i + 1 + k]));
                ctx->newDocPages = atoi(argv[i + 5]);
                ctx->newDocument = 1;
                i += 6;
                continue;
            case 'f':
                ctx->dumpFonts = 1;
                i++;
                continue;
            case 'v':
                ctx->verifyOnly = 1;
                i++;
                continue;
            default: return i;
            }
        }
        // Both options take one whole number; the letter after the dash then picks the target, 't'
        // for the processor time limit and otherwise the memory limit.
        if (strcmp(a, "-timeout") == 0 || strcmp(a, "-mem") == 0) {
            if (!hasValue) return i;
            (a[1] == 't' ? ctx->cpuLimit : ctx->memLimitMB) = atoi(v);
            i += 2;
        } else if (strcmp(a, "-spool") == 0) {
            ctx->spoolXml = 1;
            i++;
        } else if (strcmp(a, "-pdfspool") == 0) {
            ctx->spoolPdf = 1;
            i++;
        } else {
            // The first argument not recognised ends the parsing without an error, and what
            // follows it is not looked at. For "prog -c a.cfg foo -v" the answer is 3 and `-v` has
            // no effect.
            return i;
        }
    }
    return argc;
}

// "Started " and the arguments taken, cut to fit its block.
void logStarted(ServerContext* ctx, int end, char** argv) {
    char line[kStartedLineSize];
    size_t used = size_t(snprintf(line, sizeof line, "Started "));
    // snprintf returns the length it wanted, so `used` can pass the end of the block; the loop
    // test stops before the remaining size would wrap. With 1000 bytes used, a 50-character
    // argument is cut to 23 characters, `used` becomes 1051 and the loop ends.
    for (int i = 0; i < end && used < sizeof line - 1; i++)
        used += size_t(snprintf(line + used, sizeof line - used, "%s ", argv[i]));
    kvnLogWrite(ctx->log, "%s", line);
}

// Needs the configuration to be read already, since it passes on settings from the context. It
// runs before the first job, so progress messages from then on reach tsProgressMessage() with the
// context as `user`.
void applyEngineSettings(ServerContext* ctx) {
    dpSetEditMarkMode(0);
    dpSetRenderOption2(0);
    tsApplyTextOptions(ctx);
    ctx->progress = kvnProgressCreate(100);
    if (!ctx->progress) fatal(ctx, KVN_ERR_NO_MEMORY);
    kvnProgressSetCallbacks(ctx->progress, tsProgressMessage, tsProgressPercent, nullptr, nullptr,
                            ctx);
    dpSetProgress(ctx->progress);
    if (ctx->pdf14Mode) dpSetPDF14Compat(1);
    dpSetGalleyOption(ctx->singleLineOverset);
    tsSetEngineIdentity();
}

// Writes results twice: once for the start-up before the run, and once from a new tree when the
// run has ended. Jobs work on the same context in between, so what the server needs afterwards is
// saved or rebuilt.
void runSpooler(ServerContext* ctx) {
    beginStep(ctx, "Spooler");
    KVNSpooler* spooler = kvnSpoolerCreate();
    if (!spooler) fatal(ctx, KVN_ERR_NO_MEMORY);
    check(ctx, kvnSpoolerReadPrefs(spooler, ctx->prefs));
    kvnSpoolerSetUserData(spooler, ctx);
    // With both spooler options given, the XML spooler is chosen.
    kvnSpoolerSetJobCallback(spooler, ctx->spoolXml ? tsSpoolXmlJob : tsSpoolPdfJob);
    check(ctx, kvnSpoolerCheck(spooler, 0));
    kvnLogWrite(ctx->log, "Starting spooling from '%s'",
                kvnSpoolerGetDir(spooler, KVN_SPOOL_INPUT));
    // Written before the run, which may last long, so that a caller can see that start-up
    // succeeded while the spooler is still working.
    setResultStatusOK(ctx);
    tsWriteResults(ctx);
    // Every job writes its own results; the server's own go where they went
    // at start-up.
    std::string resultPath = ctx->resultPath ? ctx->resultPath : "";
    // The string copy cannot tell a null path from an empty one, so this flag keeps the difference
    // for the restore.
    const bool hadResultPath = ctx->resultPath != nullptr;
    int rc = kvnSpoolerRun(spooler, ctx->log);
    kvnSpoolerFree(spooler);
    free(ctx->resultPath);
    ctx->resultPath = hadResultPath ? strdup(resultPath.c_str()) : nullptr;
    // A spooler that stops says so: its step reports the reason, and the
    // process ends with its code.
    if (tsNewResultTree(ctx) != 0) fatal(ctx, KVN_ERR_NO_MEMORY);
    // A job may leave the context without an arena, and beginStep() takes its element from it.
    if (!ctx->textArena) ctx->textArena = kvnChainCreate(1024);
    beginStep(ctx, "Spooler");
    if (rc) {
        // fatal() prefers the recorded error to its argument. A different code left over from a
        // job would otherwise become the exit code, so the spooler's own code is recorded first.
        if (kvnErrorCode() != rc) KVN_ERROR(rc, "The spooler stopped");
        fatal(ctx, rc);
    }
    setResultStatusOK(ctx);
    tsWriteResults(ctx);
}

// Partial and work files of server processes that were killed (during a
// save, say) go at start-up: the temporary folder's, and those beside the
// files this run names. The spooler clears its own folders.
void removeStaleFiles(ServerContext* ctx) {
    int removed = kvnRemoveStaleWorkFiles();
    // Any of these may be null and is then skipped.
    const char* named[] = {ctx->outputPath, ctx->resultPath, ctx->logPath};
    for (const char* path : named) {
        // An empty directory part, as for a bare file name, stands for the working directory,
        // which is then swept as ".".
        char dir[KVN_PATH_SIZE];
        if (path && splitPath(dir, nullptr, path) == 0)
            removed += kvnRemoveStalePartials(dir[0] ? dir : ".", 0);
    }
    if (removed) kvnLogWrite(ctx->log, "Removed %d temporary files of ended processes", removed);
}

}  // namespace

void tsUsage(char* out, size_t size, const char* program) {
    static const char* const kOptions[] = {"-c <config file>",
                                           "-f : dump system font list",
                                           "-d <xml command file>",
                                           "-t <pdf template>",
                                           "-r <render file>",
                                           "-s <render scale>",
                                           "-o <output path>",
                                           "-p <progress file>",
                                           "-l <xml result path>",
                                           "-timeout <execution timeout (seconds)>",
                                           "-mem <memory limit (MB)>",
                                           "-spool : run in spooler mode",
                                           "-pdfspool"};
    // `used` counts the wanted length and may exceed `size` once the text is cut. The test in the
    // loop below keeps `size - used` from wrapping and drops the remaining options.
    size_t used = size_t(snprintf(out, size, "\nUsage: %s (Version: %.2f Build Date: %s %s)\n",
                                  program, 4.0, tsBuildTime(), tsBuildDate()));
    for (const char* option : kOptions)
        if (used < size) used += size_t(snprintf(out + used, size - used, "\t%s\n", option));
}

void tsSetEngineIdentity() {
    dpSetAppName("Tarvo Server");
    dpSetAppPlatform("Unix");
    char version[16];
    snprintf(version, sizeof version, "%.2f", TS_VERSION);
    dpSetAppVersion(version);
    char user[100];
    snprintf(user, sizeof user, "ZadevOdediz (Build Date: %s %s)", tsBuildTime(), tsBuildDate());
    ichar* wide = utf8toistrAlloc(user);
    // When the conversion fails the change-log user is left as it was; start-up does not stop for
    // it.
    if (wide) dpSetChangeUser(wide);
    free(wide);
}

// Drops a message equal to the one before it, level included: "[1] Saving" twice in a row gives
// one line, while "[2] Saving" after it gives another. The comparison sees the cut line of at most
// 99 characters, so longer messages that differ only beyond that count as equal. The last line is
// static and thus shared by all contexts.
void tsProgressMessage(void* user, int level, const char* message) {
    if (!message || !*message) return;
    static char last[100];
    char line[100];
    snprintf(line, sizeof line, "[%d] %s", level, message);
    if (strcmp(line, last) == 0) return;
    auto* ctx = static_cast<ServerContext*>(user);
    kvnLogWrite(ctx ? ctx->progressLog : nullptr, "%s", line);
    memcpy(last, line, sizeof last);
}

// Percentages are accepted and dropped; of the two callbacks only the message one writes.
void tsProgressPercent(void*, int, int) {}

int tsAddSystemFontList(ServerContext* ctx) {
    return tsListSystemFonts(ctx, nullptr, 0, 0, 0, 0, 0, nullptr);
}

// The order of steps matters: the options name the configuration, the configuration names the log
// and the font folders, and the engine settings and fonts must be in place before a job runs. A
// step that fails leaves through fatal(), so the code after it can rely on its result.
int tsMain(int argc, char** argv) {
    ServerContext* ctx = &gServer;
    // Before this succeeds neither the context nor a result tree is ready, so the failure goes to
    // standard error and not through fatal().
    if (!kvnInit("gstr.txt")) {
        fprintf(stderr, "Out of memory\n");
        return KVN_ERR_NO_MEMORY;
    }
    if (tsContextInit(ctx) != 0) fatal(ctx, KVN_ERR_NO_MEMORY);
    const char* program = argc > 0 ? argv[0] : "zadevodediz";
    if (argc <= 1) startWithoutArguments(ctx, program);

    int parsedEnd = parseArguments(ctx, argc, argv);
    // Reported only when the parsing recorded no error, so the earlier message is kept. `-v` may
    // go without a configuration because the default name is filled in below.
    if (!kvnErrorCode() && !ctx->configPath && !ctx->verifyOnly)
        KVN_ERROR(KVN_ERR_MISSING_ARGS, "-c <config> is required");
    if (kvnErrorCode()) tsSetResultError(ctx, 1);
    setResultStatusOK(ctx);
    if (ctx->verifyOnly && !ctx->configPath) ctx->configPath = kDefaultConfig;

    beginStep(ctx, "Config");
    check(ctx, tsReadConfig(ctx));
    // A configuration newer than the program is a warning and start-up goes on. The log file is
    // not open yet; kvnLogWrite() is called here for the formatted line it returns, which becomes
    // the warning's text.
    if (ctx->configVersion > TS_VERSION_NUMBER) {
        const char* line =
            kvnLogWrite(nullptr, "Config '%s' version (%d) later than program version %d",
                        ctx->configPath, int(ctx->configVersion), int(TS_VERSION_NUMBER));
        tsSetResultWarning(ctx, 2, line);
    } else {
        setResultStatusOK(ctx);
    }
    // The folder is required: a missing setting and a setting that names a missing folder end with
    // different codes. "Config" is still the current step here.
    if (!ctx->builtInFontsDir) {
        KVN_ERROR(KVN_ERR_NOT_EXIST, "Built in fonts directory missing from config");
        fatal(ctx, KVN_ERR_NOT_EXIST);
    }
    if (!kvnFileExists(ctx->builtInFontsDir)) {
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "Built in fonts directory: %s ", ctx->builtInFontsDir);
        fatal(ctx, KVN_ERR_OPEN_FAILED);
    }

    if (ctx->logPath) {
        beginStep(ctx, "LogFile");
        ctx->log = kvnLogCreate(ctx->logPath, ctx->logMaxSize, ctx->logTruncSize);
        if (!ctx->log) fatal(ctx, KVN_ERR_OPEN_FAILED);
        // Logs the program name and the arguments before `parsedEnd`, so an argument that ended
        // the parsing is not listed.
        logStarted(ctx, parsedEnd, argv);
        setResultStatusOK(ctx);
    }

    // Runs after the configuration is read and the log opened, because it sweeps the log's folder
    // and logs the number of files removed.
    removeStaleFiles(ctx);
    check(ctx, dpdInit());

    beginStep(ctx, "RunwayInit");
    ctx->runway = kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr);
    if (!ctx->runway) fatal(ctx, KVN_ERR_NO_MEMORY);
    tsRegisterHandOver();
    setResultStatusOK(ctx);
    kvnRunwayLoadLimits(ctx->runway, ctx->prefs);
    kvnPrefsReadZoneControl(ctx->prefs, &ctx->zoneControl, ctx->zoneControl);

    applyEngineSettings(ctx);
    check(ctx, kvnColorInit(nullptr, ctx->cmykProfile));

    beginStep(ctx, "FontPaths");
    dpSetDefaultFontName(ctx->defaultFontName ? ctx->defaultFontName : "");
    dpSetBuiltInFontsDir(ctx->builtInFontsDir);
    kvnRunwaySetFontsDir(ctx->runway, ctx->builtInFontsDir);
    check(ctx, dpSetSystemFontPath(ctx->fontPaths, ctx->fontPathCount));
    if (ctx->cmapsPath) check(ctx, dpSetCMapsPath(ctx->cmapsPath));
    // Unlike the CMaps path, which is skipped when not configured, this one falls back to a folder
    // relative to the working directory.
    check(ctx, dpSetUnifontPath(ctx->unifontPath ? ctx->unifontPath : "unimaps/unifont"));
    setResultStatusOK(ctx);

    dpSetDoUnderlining(1);
    dpSetLayoutOption(0);
    // Start-up goes on without patterns: only hyphenating text needs them
    // (a right-to-left installation ships none).
    if (dpSetHyphenationDict(ctx->hyphenationDict) != 0) {
        // The text is logged before the error is tolerated. An error left recorded would be
        // preferred by fatal() and so become the exit code of a later, unrelated failure.
        kvnLogWrite(ctx->log, "%s", kvnErrorText());
        kvnErrorTolerate("jobs run without hyphenation patterns");
    }

    ctx->replaceInfo = dpReplaceInfoCreate();
    if (!ctx->replaceInfo) {
        // This step's element is added only on failure; a normal run shows no trace of it in the
        // results.
        beginStep(ctx, "ReplaceInfoCreate");
        fatal(ctx, KVN_ERR_NO_MEMORY);
    }

    // The font dump comes before the other modes, so with `-f` neither a job nor a spooler runs,
    // whatever else was asked.
    if (ctx->dumpFonts) {
        check(ctx, tsAddSystemFontList(ctx));
        tsWriteResults(ctx);
        tsShutdown(ctx);
        exit(0);
    }
    if (!ctx->verifyOnly) {
        if (ctx->spoolXml || ctx->spoolPdf)
            runSpooler(ctx);
        else
            check(ctx, processFile(ctx));
    }
    // The spoolers are left out because runSpooler() has already written the server's results.
    if (ctx->commandPath && !ctx->spoolXml && !ctx->spoolPdf) tsWriteResults(ctx);

    // The results must be written before this point, since result elements and their attribute
    // strings are taken from this arena. The pointers are cleared because tsShutdown() still
    // receives the context.
    kvnChainDestroy(ctx->textArena);
    ctx->textArena = nullptr;
    kvnBufferFree(ctx->fitList);
    kvnBufferFree(ctx->reflowList);
    ctx->fitList = ctx->reflowList = nullptr;
    kvnLogWrite(ctx->log, "Completed");
    tsShutdown(ctx);
    return 0;
}
