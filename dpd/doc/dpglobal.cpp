// The engine's global record: start-up, shut-down, paths, passwords, colours,
// support lists, counters and options.
#include "dpd/doc/dpglobal.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/colour/dppattern.h"
#include "dpd/content/dpgstate.h"
#include "dpd/content/image/dpimage.h"
#include "dpd/content/image/dpimagedecode.h"
#include "dpd/content/dppath.h"
#include "dpd/content/dptextops.h"
#include "dpd/edit/dpcopy.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpfilefeed.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontpdfa.h"
#include "dpd/font/cmap/dppdfdoc.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpsyntaxhooks.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/text/hyphenate.h"
#include "global/text/utils_cstr.h"

namespace {

// Holds the engine's one global record and serves its paths, colours, word lists, counters and
// options through small functions. dpdInit allocates and fills the record and hands engine
// functions to the lower modules as hooks; dpdFree takes the hooks back and releases what the
// record owns. Outside that span gGlobal is null: the getters then answer zero, null, an empty
// string or a fixed default, and a setter for the record stores nothing. Strings and blocks held
// by the record are lent out by pointer, so they last only until they are replaced or dpdFree
// runs. The code here takes no lock around this shared state.
DPGlobal* gGlobal = nullptr;
// Kept outside the record, so it can be set before dpdInit, and dpdFree does not reset it.
KVNProgress* gProgress = nullptr;

// Copies a path into a fixed field, cut to fit.
template <size_t N>
void setText(char (&field)[N], const char* text) {
    // N comes from the array itself, so the limit follows the field's size, and one byte is left
    // for the terminator. Null clears the field.
    kvnStrncpy(field, text ? text : "", int(N) - 1);
}

// Components are stored as given, without scaling. The rest of the block is zeroed, and the caller
// owns it and releases it with free.
DPColour* makeRGB(const char* tag, float r, float g, float b) {
    auto* c = static_cast<DPColour*>(kvnMalloc(sizeof(DPColour), tag));
    if (!c) return nullptr;
    memset(c, 0, sizeof *c);
    c->space = DP_CS_DEVICE_RGB;
    c->count = 3;
    c->comps[0] = r;
    c->comps[1] = g;
    c->comps[2] = b;
    return c;
}

// Pointer and count are reset together, so the function can run again on an empty record and
// dpGetSystemFontPaths never sees freed strings.
void freeSystemFontPaths(DPGlobal* g) {
    for (int32_t i = 0; i < g->systemFontPathCount; i++) free(g->systemFontPaths[i]);
    free(g->systemFontPaths);
    g->systemFontPaths = nullptr;
    g->systemFontPathCount = 0;
}

// The walk stops at the entry without text, so a list must carry that end mark before it is passed
// here.
void freeWordList(DPFontWord* list) {
    if (!list) return;
    for (DPFontWord* w = list; w->text; w++) free(w->text);
    free(list);
}

// Options not named here start at 0, because dpdInit clears the record. A new option that starts
// switched on needs a line here. This runs late in dpdInit and overwrites what earlier steps put
// in these fields.
void setStartValues(DPGlobal* g) {
    g->textAdjustment = 1;
    g->layoutOption = 1;
    g->doUnderlining = 1;
    g->renderOption2 = 1;
    g->includeCroppedText = 1;
    g->justifyOption = 1;
    g->subsetFonts = 1;
    g->tidyResources = 1;
    g->optimiseSave = 1;
    g->uniqueIdsEnabled = 1;
    g->makeTLines = 1;
    g->scaleLineWidths = 1;
    g->editMarkMode = 1;
    g->redactMode = 1;
    g->complexityLimit = 4000000;
    g->helveticaArial = 1;
    g->reflowOnTransform = 1;
    g->galleyBoxEditable = 1;
    g->showGuides = 1;
    g->deleteTextClips = 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life

namespace {

// The heap's next tens of MiB are taken from the system at once and marked
// for huge pages: pages, their objects and their text records are many small
// blocks whose first writes otherwise fault one 4 KiB page at a time (a
// quarter of a long text analysis went to those faults and to TLB misses).
// The reserve stays below the trim threshold, so freeing does not hand it
// back; beyond it the heap grows in ordinary pages. A heap that is not the
// C library's (a sanitizer's) or a kernel that refuses the advice is left as
// it is.
void reserveHugeHeap() {
    // The thresholds in dpdInit must be set before this runs: the 4 MiB probe has to stay under
    // the mapping threshold, or it would get a mapping of its own and the heap's top would not
    // move. The reserve of 56 MiB plus the 4 MiB probe makes 60 MiB, below the trim threshold of
    // 64 MiB.
    constexpr int kReserve = 56 << 20;
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    mallopt(M_TOP_PAD, kReserve);
    char* before = static_cast<char*>(sbrk(0));
    // Larger than any free space at the top, so that the heap grows; the
    // growth and the reserve stay below the trim threshold. Volatile: the
    // pair is not elided.
    void* volatile probe = malloc(4 << 20);
    // The two sbrk(0) answers bracket the growth caused by the probe; only that new range is given
    // the advice.
    char* after = static_cast<char*>(sbrk(0));
    // The large pad is meant for this one growth. Left in place, it would be added to each later
    // extension of the heap as well.
    mallopt(M_TOP_PAD, 128 << 10);  // the C library's own default
    if (before != reinterpret_cast<char*>(-1) && after != reinterpret_cast<char*>(-1)) {
        // Rounds up to the next 2 MiB boundary, since huge pages must start on one. For example
        // 0x1234000 becomes 0x1400000, and a value already on a boundary stays as it is.
        const uintptr_t first = (reinterpret_cast<uintptr_t>(before) + kHuge - 1) & ~(kHuge - 1);
        char* start = reinterpret_cast<char*>(first);
        // When the heap did not grow past the first boundary, start lies at or beyond after;
        // without the test the difference would turn into a huge unsigned size. The result is
        // ignored because the advice only affects speed.
        if (after > start) (void)madvise(start, size_t(after - start), MADV_HUGEPAGE);
    }
    // The probe's space goes back to the heap's free top and stays there for later blocks, being
    // under the trim threshold.
    free(probe);
}

}  // namespace

// A call while the record exists answers 0 and changes nothing, so the options set since the first
// call survive. Once dpdFree has run, the next call builds a fresh record.
int dpdInit() {
    if (gGlobal) return 0;
    auto* g = static_cast<DPGlobal*>(kvnMalloc(sizeof(DPGlobal), "dpdInit"));
    if (!g) return kvnErrorCode();
    // Clearing the record gives every pointer in it a null start, which the later free calls and
    // the getters' tests rely on, and every option a start of 0.
    memset(g, 0, sizeof *g);
    // The record is published before the set-up steps, so functions called by them can already
    // reach it through dpGetGlobal.
    gGlobal = g;
    // Values, strings and dictionaries reach the modules above them only
    // through these.
    static const DPSyntaxHooks kSyntaxHooks = {
        .cmapCodeLength = dpCMapCodeLength,
        .fontNormaliseName = dpFontNormaliseName,
        .objDeepCopy = dpObjDeepCopy,
        .objToBuffer = szObjToBuffer,
        .pageConcatMatrix = dpGStateConcatMatrix,
        .releaseCMaps = dpParseContextResetCMaps,
    };
    // The table is static because its address is handed over and must outlive this call.
    dpSyntaxSetHooks(&kSyntaxHooks);
    // Every page loaded takes and gives back a few hundred KiB of blocks
    // (its parse context and arenas), and every page rendered a few MiB of
    // bitmaps and image buffers; the C library would otherwise map large
    // blocks afresh or return that memory to the system at each page and
    // fault it in again at the next one (a page comparison spent most of
    // its time there with 1 and 4 MiB).
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // Together with the line above, this keeps blocks under 32 MiB in the heap and up to 64 MiB
    // free at its top. Setting either value also stops the C library from adjusting the thresholds
    // by itself.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // Comes after both thresholds and before the allocations below, so these can already use the
    // reserve.
    reserveHugeHeap();
    // The basic operators go in first, then each module registers its own; the first registration
    // that fails ends start-up with its code.
    dpOperatorTableFill(g->operators, &g->operatorCount);
    if (int rc = dpFontRegisterOperators()) return rc;
    if (int rc = dpGStateRegisterOperators()) return rc;
    if (int rc = dpTextRegisterOperators()) return rc;
    if (int rc = dpImageRegisterOperators()) return rc;
    if (int rc = dpRawFontRegisterOperators()) return rc;
    dpInstallDocHooks();
    // The PDF/A font step of the writer, reached from display-list walks.
    dpSetPDFAFontStep(makeEmbeddedFontPDFACompatible);
    g->nameArena = kvnChainCreate(65536);
    if (!g->nameArena) return kvnErrorCode();
    if (int rc = dpPDFDocToUnicodeInit()) return rc;
    g->textAdjustment = 1;
    // These components are fractions of one: 163 / 255 is about 0.64 and 225 / 255 about 0.88.
    g->invisibleColour = makeRGB("invis col init", 1.0f, 163 / 255.0f, 225 / 255.0f);
    if (!g->invisibleColour) return kvnErrorCode();
    g->formFieldColour = makeRGB("formfield col init", 221 / 255.0f, 228 / 255.0f, 1.0f);
    if (!g->formFieldColour) return kvnErrorCode();
    g->formFieldOpacity = 0.75f;
    g->defaultFontName[0] = 0;
    // An old FreeType is recorded there; start-up goes on without it.
    g->ftLibrary = dpFtInit();
    setStartValues(g);
    // The foundation's path-shape analysis walks paths through the engine.
    kvnSetPathEnumerator(dpPathEnum);
    // The foundation reads images' Decode arrays through the engine.
    kvnSetImageEngineHooks(&dpImageEngineHooks);
    return dpNameTableCreate();
}

// The hooks are withdrawn before the memory is released, so the lower modules no longer call into
// the engine while it is taken apart. gGlobal stays set until the end, which lets the functions
// called here still find the record. Pointers taken from the getters to the record's contents must
// not be used afterwards.
void dpdFree() {
    DPGlobal* g = gGlobal;
    if (!g) return;
    // Documents not freed through the engine leave none behind either.
    dpImageForgetDoc(nullptr);
    kvnSetPathEnumerator(nullptr);
    kvnSetImageEngineHooks(nullptr);
    dpSyntaxSetHooks(nullptr);
    kvnHyphenationFree();
    kvnChainDestroy(g->nameArena);
    dpPDFDocToUnicodeFree();
    free(g->invisibleColour);
    free(g->formFieldColour);
    free(g->changeColour);
    freeSystemFontPaths(g);
    for (int32_t i = 0; i < g->stampNameCount; i++) free(g->stampNames[i]);
    free(g->stampNames);
    dpFtDone(g->ftLibrary);
    // Lists that were never loaded are null, which freeWordList accepts; the optional blocks below
    // rely on free doing the same.
    for (DPFontWord* list : g->familyWords) freeWordList(list);
    free(g->redactColour);
    free(g->redactText);
    free(g->ecNames);
    free(g->ecNamesText);
    free(g);
    gGlobal = nullptr;
}

DPGlobal* dpGetGlobal() { return gGlobal; }

// ---------------------------------------------------------------------------
// Paths and directories

int dpSetCMapsPath(const char* path) {
    // Calls without a record or a path count as success, so a 0 from the path setters does not
    // prove that a path was stored.
    if (!gGlobal || !path) return 0;
    if (strcmp(gGlobal->cmapsPath, path) == 0) return 0;
    // The path is stored before the file is looked for, so after the error the getter already
    // answers the new path. The names read by dpReadECNames belong to this path, which is why they
    // are loaded at once.
    setText(gGlobal->cmapsPath, path);
    if (kvnFileExists(path)) return dpReadECNames();
    return KVN_FAIL(KVN_ERR_NOT_EXIST, "'%s'", path);
}

// Answers the record's own field and not a copy: the next successful set changes the text behind
// this pointer.
const char* dpGetCMapsPath() { return gGlobal ? gGlobal->cmapsPath : ""; }

int dpSetUnifontPath(const char* path) {
    if (!gGlobal || !path) return 0;
    // Stored even when the file is missing; the error then tells the caller, but dpGetUnifontPath
    // answers the new path.
    setText(gGlobal->unifontPath, path);
    if (kvnFileExists(path)) return 0;
    return KVN_FAIL(KVN_ERR_OPEN_FAILED, "'%s'", path);
}

// Null or an empty name returns to the default that dpGetJBIG2Decoder answers. A path too long for
// the field is refused and not cut, since a cut path would name another program. A refused path
// leaves the earlier setting alone.
int dpSetJBIG2Decoder(const char* path) {
    if (!gGlobal) return 0;
    if (!path || !*path) {
        gGlobal->jbig2Decoder[0] = 0;
        return 0;
    }
    // A relative name would run whatever lies in the working folder.
    if (path[0] != '/' || strlen(path) >= sizeof gGlobal->jbig2Decoder)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "JBIG2 decoder '%s' is not an absolute path", path);
    setText(gGlobal->jbig2Decoder, path);
    return 0;
}

const char* dpGetJBIG2Decoder() {
    return gGlobal && gGlobal->jbig2Decoder[0] ? gGlobal->jbig2Decoder : "/usr/bin/jbig2dec";
}

const char* dpGetUnifontPath() { return gGlobal ? gGlobal->unifontPath : ""; }

void dpSetBuiltInFontsDir(const char* path) {
    // Null is ignored here and the old directory stays, unlike the font cache path below, which
    // null clears. Set this before the first dpLoadFontFamilyNames, because a failed load of the
    // word lists is not tried again.
    if (gGlobal && path) setText(gGlobal->builtInFontsDir, path);
}

const char* dpGetBuiltInFontsDir() { return gGlobal ? gGlobal->builtInFontsDir : ""; }

void dpSetFontCachePath(const char* path) {
    if (gGlobal) setText(gGlobal->fontCachePath, path);
}

const char* dpGetFontCachePath() { return gGlobal ? gGlobal->fontCachePath : ""; }

void dpSetDefaultFontName(const char* name) {
    if (gGlobal) setText(gGlobal->defaultFontName, name);
}

const char* dpGetDefaultFontName() { return gGlobal ? gGlobal->defaultFontName : ""; }

void dpSetChangeUser(const ichar* name) {
    if (!gGlobal) return;
    if (!name) {
        gGlobal->changeUser[0] = 0;
        return;
    }
    // Kept as UTF-8 and limited by the size of the field. The document change log converts it back
    // when it makes a new entry.
    istrtoUTF8(gGlobal->changeUser, int(sizeof gGlobal->changeUser), name);
}

const char* dpGetChangeUser() { return gGlobal ? gGlobal->changeUser : ""; }

void dpSetAppName(const char* text) {
    if (gGlobal) setText(gGlobal->appName, text);
}

void dpSetAppVersion(const char* text) {
    if (gGlobal) setText(gGlobal->appVersion, text);
}

void dpSetAppPlatform(const char* text) {
    if (gGlobal) setText(gGlobal->appPlatform, text);
}

const char* dpGetAppName() { return gGlobal ? gGlobal->appName : ""; }
const char* dpGetAppVersion() { return gGlobal ? gGlobal->appVersion : ""; }
const char* dpGetAppPlatform() { return gGlobal ? gGlobal->appPlatform : ""; }
const char* dpGetOpenLogPath() { return gGlobal ? gGlobal->openLogPath : ""; }
const char* dpGetStampDir() { return gGlobal ? gGlobal->stampDir : ""; }

// The old list is freed first, so any failure leaves the record without font paths. For the same
// reason the caller must not pass in the list that dpGetSystemFontPaths returned. The strings are
// copied, so the caller keeps its own.
int dpSetSystemFontPath(const char* const* paths, int32_t count) {
    DPGlobal* g = gGlobal;
    if (!g) return 0;
    freeSystemFontPaths(g);
    if (!paths || count <= 0) return kvnErrorCode();
    // One slot more than the count, for the null that ends the list.
    auto** list = static_cast<char**>(kvnMalloc(size_t(count + 1) * sizeof(char*), "dpSetSystemFontPath"));
    if (!list) return kvnErrorCode();
    int32_t kept = 0;
    // Frees the copies made so far and the list on each early return. kept is captured by
    // reference, so exactly the filled slots are freed.
    KVNScopeExit dropList([&] {
        for (int32_t j = 0; j < kept; j++) free(list[j]);
        free(list);
    });
    for (int32_t i = 0; i < count; i++) {
        const char* p = paths[i];
        // A null entry fails the whole call, whereas a path that is too short or does not exist is
        // reported and skipped.
        if (!p) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "font path undefined");
        // "/a/b" has four characters and is skipped; "/font" has five and goes on to the file
        // test.
        if (strlen(p) < 5) {
            kvnDiag(__FILE__, __LINE__, "fonts", "Font path too short (%s) - %d chars min", p, 5);
            continue;
        }
        if (!kvnFileExists(p)) {
            kvnDiag(__FILE__, __LINE__, "fonts", "No such font path: %s", p);
            continue;
        }
        char* copy = kvnStrdup(p);
        if (!copy) return kvnErrorCode();
        list[kept++] = copy;
    }
    // From here the record owns the list, so the guard must no longer free it.
    dropList.dismiss();
    list[kept] = nullptr;
    g->systemFontPaths = list;
    g->systemFontPathCount = kept;
    return 0;
}

char** dpGetSystemFontPaths(int32_t* count) {
    int32_t n = gGlobal ? gGlobal->systemFontPathCount : 0;
    if (count) *count = n;
    // When every path was skipped, an allocated list with a count of 0 exists; callers get null
    // for it, the same as for no list.
    return n ? gGlobal->systemFontPaths : nullptr;
}

int dpSetHyphenationDict(const char* name) {
    if (!gGlobal) return 0;
    // The old dictionary is closed before the new one is opened, so after a failure none is
    // active. A null or empty name just switches it off.
    kvnHyphenationClose(gGlobal->hyphenDict);
    gGlobal->hyphenDict = nullptr;
    if (!name || !*name) return 0;
    gGlobal->hyphenDict = kvnHyphenationOpen(name);
    if (gGlobal->hyphenDict) return 0;
    // The fallback makes sure that a failed open is never reported as 0, even when no error code
    // was recorded.
    int code = kvnErrorCode();
    return code ? code : KVN_ERR_OPEN_FAILED;
}

KVNHyphenDict* dpGetHyphenationDict() { return gGlobal ? gGlobal->hyphenDict : nullptr; }

// ---------------------------------------------------------------------------
// Colours

DPColour* dpGetInvisibleColour() { return gGlobal ? gGlobal->invisibleColour : nullptr; }

DPColour* dpGetFormFieldColour(float* opacity) {
    // Without a record opacity is left untouched, so callers should give it a value beforehand.
    if (!gGlobal) return nullptr;
    if (opacity) *opacity = gGlobal->formFieldOpacity;
    return gGlobal->formFieldColour;
}

DPColour* dpGetRedactColour() { return gGlobal ? gGlobal->redactColour : nullptr; }

ichar* dpGetRedactText() { return gGlobal ? gGlobal->redactText : nullptr; }

int dpSetRedactColour(const DPColour* colour) {
    if (!gGlobal) return 0;
    DPColour* copy = nullptr;
    // The copy is made before the old colour is freed. Running out of memory thus keeps the old
    // colour, and passing the pointer from dpGetRedactColour works. Null removes the colour.
    if (colour) {
        copy = static_cast<DPColour*>(kvnMalloc(sizeof(DPColour), "dpSetRedactColour"));
        if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        *copy = *colour;
    }
    free(gGlobal->redactColour);
    gGlobal->redactColour = copy;
    return 0;
}

int dpSetRedactText(const ichar* text) {
    if (!gGlobal) return 0;
    ichar* copy = nullptr;
    // Same order as for the colour: duplicate first, free afterwards, so a failure keeps the old
    // text and null clears it.
    if (text && !(copy = istrdup(text))) return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpSetRedactText");
    free(gGlobal->redactText);
    gGlobal->redactText = copy;
    return 0;
}

int dpSetChangeCol(int r, int g, int b) {
    if (!gGlobal) return 0;
    DPColour* c = makeRGB("dpSetChangeCol", float(r), float(g), float(b));
    if (!c) return kvnErrorCode();
    // The former colour is released only once the new one exists, so a failed allocation changes
    // nothing.
    free(gGlobal->changeColour);
    gGlobal->changeColour = c;
    return 0;
}

int dpGetChangeCol(DPColour* out) {
    // Answers 0 and leaves out unwritten until dpSetChangeCol has stored a colour; the result is
    // the test for whether one is set.
    if (!gGlobal || !gGlobal->changeColour || !out) return 0;
    *out = *gGlobal->changeColour;
    return 1;
}

// Spreads small indexes over 18 colours and then repeats. Index 0 gives 255, 204, 204 and index 1
// its counterpart 204, 255, 255; index 2 moves the emphasis to the second component. Negative
// numbers count as 0.
void dpColourFromIndex(DPColour* out, int n) {
    if (!out) return;
    if (n < 0) n = 0;
    int h = (n / 2) % 3;
    // The lightness drops after each six indexes: 1.0 for 0 to 5, about 0.83 for 6 to 11 and about
    // 0.67 for 12 to 17.
    double light = (3 - (n / 6) % 3) / 6.0 + 0.5;
    // Even indexes make component h the stronger one and odd indexes make it the weaker one, by a
    // factor of 0.8 either way.
    double mine = n % 2 ? 0.8 * light : light;
    double others = n % 2 ? light : 0.8 * light;
    memset(out, 0, sizeof *out);
    out->space = DP_CS_DEVICE_RGB;
    out->count = 3;
    // Components come out on a scale of 0 to 255, not as fractions of one.
    for (int i = 0; i < 3; i++) out->comps[i] = float((i == h ? mine : others) * 255);
}

// ---------------------------------------------------------------------------
// Lists and tables

namespace {

// Reads one section (lines up to an empty line or the end of the file) into a
// list ended by an entry without text; none when memory runs out.
DPFontWord* readWordSection(FILE* f) {
    std::vector<DPFontWord> words;
    char line[100];
    bool failed = false;
    while (fgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        // Taking off the line feed first and then the carriage return handles both kinds of line
        // ending, so a blank line of either kind ends the section. A last line without a line feed
        // is read as well.
        if (n && line[n - 1] == '\n') line[--n] = 0;
        if (n && line[n - 1] == '\r') line[--n] = 0;
        if (n == 0) break;
        ichar* text = utf8toistrAlloc(line);
        if (!text) {
            failed = true;
            break;
        }
        // The vector holds the only pointer to the text until the list is built, so a failure
        // below has to free these texts one by one.
        words.push_back({text, istrlen(text)});
    }
    auto* list = failed ? nullptr
                        : static_cast<DPFontWord*>(
                              kvnMalloc((words.size() + 1) * sizeof(DPFontWord), "OtherTargets Array"));
    if (!list) {
        for (DPFontWord& w : words) free(w.text);
        return nullptr;
    }
    std::copy(words.begin(), words.end(), list);
    // A section without words still gives a list with this end mark. Null therefore means only
    // that memory ran out, and a file with fewer than three sections loads with empty lists for
    // the rest.
    list[words.size()] = {nullptr, 0};
    return list;
}

// Loads three sections in file order, which dpLoadFontFamilyNames hands out as style, bold and
// italic words. It is all or nothing: on failure the lists already read are freed and set to null,
// so a first list that is set proves that the other two are there.
bool loadFamilyWords(DPGlobal* g) {
    if (!g->builtInFontsDir[0]) return false;
    char path[600];
    snprintf(path, sizeof path, "%s%c%s", g->builtInFontsDir, '/', "fontFamilyNames.txt");
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    // A UTF-8 byte-order mark leads the file.
    char bom[3];
    // The three bytes are skipped without being compared, so the file has to start with the mark;
    // otherwise its first word would lose its beginning. A file shorter than that counts as
    // failed.
    bool ok = fread(bom, 1, 3, f) == 3;
    for (int i = 0; ok && i < 3; i++) {
        g->familyWords[i] = readWordSection(f);
        ok = g->familyWords[i] != nullptr;
    }
    fclose(f);
    if (!ok) {
        for (DPFontWord*& list : g->familyWords) {
            freeWordList(list);
            list = nullptr;
        }
    }
    return ok;
}

// Stands in when nothing could be loaded: only an end mark, so callers can walk it like a real
// list. It is static and must not be freed.
DPFontWord gEmptyWords[1] = {{nullptr, 0}};

}  // namespace

// The file is read on the first call only; later calls answer from the record, and a failure is
// remembered so that the disk is not tried each time. Each output may be null, and otherwise gets
// a list that can be walked even when the call fails. The lists stay the engine's property.
int dpLoadFontFamilyNames(DPFontWord** styleWords, DPFontWord** boldWords, DPFontWord** italicWords) {
    DPGlobal* g = gGlobal;
    DPFontWord** outs[3] = {styleWords, boldWords, italicWords};
    bool loaded = g && g->familyWords[0];
    if (g && !loaded && !g->familyWordsFailed) {
        loaded = loadFamilyWords(g);
        g->familyWordsFailed = !loaded;
    }
    for (int i = 0; i < 3; i++)
        if (outs[i]) *outs[i] = loaded ? g->familyWords[i] : gEmptyWords;
    return loaded ? 0 : KVN_ERR_OPEN_FAILED;
}

void dpSetECNames(void* table, char* text) {
    if (!gGlobal) return;
    // The record takes over both blocks and releases them with free, here or in dpdFree, so they
    // must come from the C heap and must not be the ones already stored. Without a record nothing
    // is taken over and the caller still owns them.
    free(gGlobal->ecNames);
    free(gGlobal->ecNamesText);
    gGlobal->ecNames = table;
    gGlobal->ecNamesText = text;
}

void* dpGetECNames() { return gGlobal ? gGlobal->ecNames : nullptr; }

char* dpGetStampName(int32_t n) {
    // The range test also covers a record without stamp names, where the count is 0 and every
    // index is refused.
    if (!gGlobal || n < 0 || n >= gGlobal->stampNameCount) return nullptr;
    return istrtoUTF8Alloc(gGlobal->stampNames[n]);
}

ichar** dpGetCharNameTable() { return gGlobal ? gGlobal->charNames : nullptr; }

double* dpGetScratchMatrix() { return gGlobal ? gGlobal->scratchMatrix : nullptr; }

// Whatever the name suggests, this is the FreeType library handle that dpFtInit made at start-up.
// dpdFree closes it, so it must not be released by callers.
FT_LibraryRec_* dpGetSharedDocData() { return gGlobal ? gGlobal->ftLibrary : nullptr; }

// ---------------------------------------------------------------------------
// Counters and other state

uint32_t dpNextVisualId() { return gGlobal ? gGlobal->nextVisualId++ : 0; }

void dpSetDocCounter(int32_t n) {
    if (gGlobal) gGlobal->docCounter = n;
}

int32_t dpGetDocCounter() { return gGlobal ? gGlobal->docCounter : 0; }

void dpVisChangeCountInc() {
    if (gGlobal) gGlobal->visChangeCount++;
}

uint64_t dpVisChangeCountGet() { return gGlobal ? gGlobal->visChangeCount : 0; }

// Only the pointer is kept, with no test for a record. The caller must keep the object alive until
// it sets another one or null.
void dpSetProgress(KVNProgress* progress) { gProgress = progress; }

KVNProgress* dpGetProgress() { return gProgress; }

void dpDocSetUniFont(DPDOC* doc, DPUniFont* unifont) {
    // The earlier pointer is overwritten and not freed; its owner has to deal with it.
    if (doc) doc->uniFont = unifont;
}

DPUniFont* dpDocGetUniFont(DPDOC* doc) { return doc ? doc->uniFont : nullptr; }

DPFeed* dpFeedCreate(int kind, const char* path, uint64_t offset, int64_t length) {
    // Only file feeds can be made here; any other kind answers null without touching the path.
    return kind == DP_FEED_FILE ? dpFileFeedCreate(path, offset, length) : nullptr;
}

// ---------------------------------------------------------------------------
// Options

#define DP_GET(name, field) \
    int name() { return gGlobal ? int(gGlobal->field) : 0; }
// Stores the value as the field's type.
#define DP_SET(name, field) \
    void name(int v) {      \
        if (gGlobal) gGlobal->field = decltype(gGlobal->field)(v); \
    }
// Stores nonzero as 1.
#define DP_SET_FLAG(name, field) \
    void name(int v) {           \
        if (gGlobal) gGlobal->field = v != 0; \
    }
// Answers whether the option was on.
#define DP_SET_OLD(name, field)                          \
    int name(int v) {                                    \
        if (!gGlobal) return 0;                          \
        int old = gGlobal->field != 0;                   \
        gGlobal->field = decltype(gGlobal->field)(v);    \
        return old;                                      \
    }
// Answers the previous value.
#define DP_SET_PREV(name, field)                         \
    int name(int v) {                                    \
        if (!gGlobal) return 0;                          \
        int old = int(gGlobal->field);                   \
        gGlobal->field = decltype(gGlobal->field)(v);    \
        return old;                                      \
    }

// Each line below expands to one function on one field of the record. DP_SET keeps the value as
// far as the field's type holds it, while DP_SET_FLAG reduces it to 0 or 1. The two setters with
// an answer differ when a field holds 2: DP_SET_OLD answers 1 and DP_SET_PREV answers 2, so only
// the latter suits saving and restoring a mode with several values. Without a record a getter
// answers 0, even for options that setStartValues switches on. dpSetLayoutOption and
// dpSetLayoutOption2 write the same field.
DP_GET(dpGetWireframeMode, wireframeMode)
DP_SET(dpSetWireframeMode, wireframeMode)
DP_SET_FLAG(dpSetTextAdjustment, textAdjustment)
DP_GET(dpGetLayoutOption, layoutOption)
DP_SET_FLAG(dpSetLayoutOption, layoutOption)
DP_SET_FLAG(dpSetLayoutOption2, layoutOption)
DP_GET(dpGetListLayoutMode, listLayoutMode)
DP_SET_PREV(dpSetListLayoutMode, listLayoutMode)
DP_GET(dpGetShowFieldColours, showFieldColours)
DP_SET(dpSetShowFieldColours, showFieldColours)
DP_GET(dpGetDoUnderlining, doUnderlining)
DP_SET(dpSetDoUnderlining, doUnderlining)
DP_GET(dpGetDoTabs, doTabs)
DP_SET_OLD(dpSetDoTabs, doTabs)
DP_GET(dpGetDoBullets, doBullets)
DP_SET(dpSetDoBullets, doBullets)
DP_GET(dpGetDoRunaround, doRunaround)
DP_SET_OLD(dpSetDoRunaround, doRunaround)
DP_GET(dpGetDoColumns, doColumns)
DP_SET_OLD(dpSetDoColumns, doColumns)
DP_GET(dpGetMinimiseReflow, minimiseReflow)
DP_GET(dpGetRebuildGuides, rebuildGuides)
DP_SET_FLAG(dpSetRebuildGuides, rebuildGuides)
DP_GET(dpGetRenderOption2, renderOption2)
DP_SET(dpSetRenderOption2, renderOption2)
DP_GET(dpGetIgnoreTextClips, ignoreTextClips)
DP_SET(dpSetIgnoreTextClips, ignoreTextClips)
DP_GET(dpGetIncludeCroppedText, includeCroppedText)
DP_SET(dpSetIncludeCroppedText, includeCroppedText)
DP_GET(dpGetDoBidi, doBidi)
DP_SET_OLD(dpSetDoBidi, doBidi)
DP_GET(dpGetJustifyOption, justifyOption)
DP_GET(dpGetSubsetFonts, subsetFonts)
DP_SET_OLD(dpSetSubsetFonts, subsetFonts)
DP_GET(dpGetUnembedFonts, unembedFonts)
DP_SET(dpSetUnembedFonts, unembedFonts)
DP_GET(dpGetTidyResources, tidyResources)
DP_SET_OLD(dpSetTidyResources, tidyResources)
DP_GET(dpGetWriteOption, writeOption)
DP_GET(dpGetOptimiseSave, optimiseSave)
DP_SET_OLD(dpSetOptimiseSave, optimiseSave)
DP_GET(dpGetUniqueIdsEnabled, uniqueIdsEnabled)
DP_GET(dpGetFinalSave, finalSave)
DP_SET(dpSetFinalSave, finalSave)
DP_GET(dpGetPDFAMode, pdfaMode)
DP_SET(dpSetPDFAMode, pdfaMode)
DP_GET(dpGetMakeTLines, makeTLines)
DP_GET(dpGetDetectBold, detectBold)
DP_SET(dpSetDetectBold, detectBold)
DP_GET(dpGetGStateOption2, gstateOption2)
DP_GET(dpGetScaleLineWidths, scaleLineWidths)
DP_SET(dpSetScaleLineWidths, scaleLineWidths)
DP_GET(dpGetFontListOption, fontListOption)
DP_GET(dpGetSubsetInProgress, subsetInProgress)
DP_SET_FLAG(dpSetSubsetInProgress, subsetInProgress)
DP_SET(dpSetCharsMissing, charsMissing)
DP_GET(dpGetMissingCharCount, missingCharCount)
DP_SET(dpSetMissingCharCount, missingCharCount)
DP_GET(dpGetHeaderFooterMode, headerFooterMode)
DP_SET(dpSetHeaderFooterMode, headerFooterMode)
DP_GET(dpGetDocStylesActive, docStylesActive)
DP_SET(dpSetDocStylesActive, docStylesActive)
DP_GET(dpGetGalleyCanGrow, galleyCanGrow)
DP_SET(dpSetGalleyCanGrow, galleyCanGrow)
DP_GET(dpGetTranslateMode, translateMode)
DP_SET(dpSetTranslateMode, translateMode)
DP_GET(dpGetEditMarkMode, editMarkMode)
DP_SET(dpSetEditMarkMode, editMarkMode)
DP_GET(dpGetEditFlag, editFlag)
DP_SET(dpSetEditFlag, editFlag)
DP_GET(dpGetReplaceFlag, replaceFlag)
DP_SET_OLD(dpSetReplaceFlag, replaceFlag)
DP_SET(dpSetServerOption, serverOption)
DP_GET(dpGetStampLoading, stampLoading)
DP_SET(dpSetStampLoading, stampLoading)
DP_GET(dpGetFontSubstMode, fontSubstMode)
DP_SET(dpSetFontSubstMode, fontSubstMode)
DP_GET(dpGetForceGalleyMember, forceGalleyMember)
DP_SET(dpSetForceGalleyMember, forceGalleyMember)
DP_GET(dpGetRedactMode, redactMode)
DP_SET_PREV(dpSetRedactMode, redactMode)
DP_GET(dpGetCombineThinImages, combineThinImages)
DP_SET(dpSetCombineThinImages, combineThinImages)
DP_GET(dpGetComplexityLimit, complexityLimit)
DP_SET(dpSetComplexityLimit, complexityLimit)
DP_GET(dpGetFormEditMode, formEditMode)
DP_SET(dpSetFormEditMode, formEditMode)
DP_GET(dpGetFormAppearanceMode, formAppearanceMode)
DP_SET(dpSetFormAppearanceMode, formAppearanceMode)
DP_GET(dpGetPDF14Compat, pdf14Compat)
DP_SET_PREV(dpSetPDF14Compat, pdf14Compat)
DP_GET(dpGetKeepUIDs, keepUIDs)
DP_SET(dpSetKeepUIDs, keepUIDs)
DP_GET(dpGetHelveticaArial, helveticaArial)
DP_SET(dpSetHelveticaArial, helveticaArial)
DP_GET(dpGetGalleyOption, galleyOption)
DP_SET(dpSetGalleyOption, galleyOption)
DP_GET(dpGetReflowOnTransform, reflowOnTransform)
DP_SET_PREV(dpSetReflowOnTransform, reflowOnTransform)
DP_GET(dpGetGalleyBoxEditable, galleyBoxEditable)
DP_GET(dpGetShowGuides, showGuides)
DP_SET(dpSetShowGuides, showGuides)
DP_GET(dpGetBoxSelect, boxSelect)
DP_SET_FLAG(dpSetBoxSelect, boxSelect)
DP_GET(dpGetRepeatFieldsMode, repeatFieldsMode)
DP_SET(dpSetRepeatFieldsMode, repeatFieldsMode)
DP_GET(dpGetDeleteTextClips, deleteTextClips)
DP_SET(dpSetDeleteTextClips, deleteTextClips)
DP_GET(dpGetSwatchesDisabled, swatchesDisabled)
DP_SET_FLAG(dpSetSwatchesDisabled, swatchesDisabled)
DP_GET(dpGetSwatchesBuilding, swatchesBuilding)
DP_SET_FLAG(dpSetSwatchesBuilding, swatchesBuilding)
DP_GET(dpGetShadingTooComplex, shadingTooComplex)
DP_SET(dpSetShadingTooComplex, shadingTooComplex)
DP_GET(dpGetTranslateFlag, translateFlag)
DP_SET(dpSetTranslateFlag, translateFlag)
DP_GET(dpGetShapingOption, shapingOption)
DP_SET_PREV(dpSetShapingOption, shapingOption)
DP_GET(dpGetStyleCompareOption, styleCompareOption)
DP_SET_PREV(dpSetStyleCompareOption, styleCompareOption)
DP_GET(dpGetStyleCompareOption2, styleCompareOption2)
DP_SET_PREV(dpSetStyleCompareOption2, styleCompareOption2)

void dpSetMinimiseReflow(int) {
    // The argument has no effect: every call stores 0, whatever value is passed.
    if (gGlobal) gGlobal->minimiseReflow = 0;
}

// Inverts the stored flag, so 1 means that nothing is missing. It also answers 1 without a record,
// unlike the option getters with their 0.
int dpAllCharsAvailable() { return gGlobal ? gGlobal->charsMissing == 0 : 1; }

void* dpGetFontListCallback() { return gGlobal ? gGlobal->fontListCallback : nullptr; }

uint16_t dpGetPrevChar() { return gGlobal ? gGlobal->prevChar : 0; }

void dpSetPrevChar(uint16_t c) {
    if (gGlobal) gGlobal->prevChar = c;
}

void* dpGetInputMap() { return gGlobal ? gGlobal->inputMap : nullptr; }

void* dpSetInputMap(void* map) {
    if (!gGlobal) return nullptr;
    // The old map is handed back and not freed, so a caller can install its own for a while and
    // put the former one back. A null answer can also mean that there is no record and nothing was
    // stored.
    void* old = gGlobal->inputMap;
    gGlobal->inputMap = map;
    return old;
}
