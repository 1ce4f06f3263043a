// Document information and option commands.
#include "zadevodediz/commands/tscmd_info.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dpd/doc/dpcollection.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dppagetree.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"
#include "global/xml/ezxml.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/document/kvndoc.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// The project's own names in "Version": no maker's.
const char kAuthor[] = "The ZadevOdediz developers";
const char kWebsite[] = "https://zadevodediz.invalid/";

// The pointer is borrowed: it belongs to the open document and must not be freed by the caller.
DPDOC* engineOf(ServerContext* ctx) { return ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr; }

// The open engine document of a command that reads pages, or error 15.
int needDocument(ServerContext* ctx, const char* command, DPDOC** out) {
    *out = engineOf(ctx);
    if (!*out) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No document open for <%s>", command);
    return 0;
}

// A parsed page of the pass; the caller drops it with dpPageFree.
int parsedPage(ServerContext* ctx, int32_t index, DPPage** out) {
    *out = dpDocGetPage(engineOf(ctx), index);
    if (!*out) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    // A page that is already parsed is used as it is.
    if (!(*out)->parsed) {
        if (int rc = dpPageParse(*out)) {
            // On failure the page is dropped here and `out` is nulled, so the caller has nothing
            // to free.
            dpPageFree(*out);
            *out = nullptr;
            return kvnErrorOr(rc);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Document Contains Text

struct TextSearch {
    // Tells the two nonzero ends of the pass apart: stopped because text was found, or stopped by
    // an error.
    bool found = false;
};

int searchText(ServerContext* ctx, int32_t index, EzxmlNode*, EzxmlNode*, void* user) {
    auto* search = static_cast<TextSearch*>(user);
    DPPage* page = nullptr;
    if (int rc = parsedPage(ctx, index, &page)) return rc;
    search->found = dpPageContainsText(page) != 0;
    // The answer is already stored in `search`, so the page can go before the return value is
    // worked out from it.
    dpPageFree(page);
    // The first page with text ends the pass; no error is recorded for it.
    return search->found ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Has Locked Objects

int reportLocked(ServerContext* ctx, int32_t index, EzxmlNode*, EzxmlNode* result, void*) {
    DPPage* page = nullptr;
    if (int rc = parsedPage(ctx, index, &page)) return rc;
    // Kept in a local because the page is freed before the result is written; this way no failure
    // below can leak it.
    int locked = dpPageHasLockedObjects(page);
    dpPageFree(page);
    EzxmlNode* element = nullptr;
    if (int rc =
            tsAddTextElement(ctx->textArena, result, "Page", locked ? "true" : "false", &element))
        return rc;
    // The pass counts pages from 0, the report from 1.
    tsAddIntAttr(element, "PageNum", int(index + 1), ctx->textArena);
    return 0;
}

// ---------------------------------------------------------------------------
// Set Doc Features

// Each entry of the list (ended by a null key) whose child element (the
// name without its blanks) differs from the word sets or clears its bits.
uint32_t applyFeatures(EzxmlNode* command, const KVNFeatureKey* table, uint32_t word) {
    // The table ends at its first null key; there is no count to keep in step when entries are
    // added.
    for (const KVNFeatureKey* f = table; f->key; f++) {
        char element[40];
        size_t n = 0;
        // Copies the key without its blanks, so "A B" looks for a child named AB. One byte is kept
        // for the terminator, which cuts names at 39 characters.
        for (const char* c = f->key; *c && n + 1 < sizeof element; c++)
            if (*c != ' ') element[n++] = *c;
        element[n] = 0;
        // An entry with several bits counts as set when any one of them is.
        const int current = (word & f->bits) != 0;
        // The present state is the default, so a feature the command does not mention stays as it
        // is.
        const int wanted = tsChildBool(command, element, current);
        // Only the entry's own bits change: clearing bit 4 in the word 5 leaves 1. An entry whose
        // state already matches is skipped, so a partly set one is not filled up.
        if (wanted != current) word = wanted ? word | f->bits : word & ~f->bits;
    }
    return word;
}

// ---------------------------------------------------------------------------
// Set State

const struct {
    const char* element;
    // The index into the context's engineOptions.
    int option;
} kStateElements[] = {
    {"DeleteTextClips", TS_OPT_DELETE_TEXT_CLIPS},
    {"IncludeCroppedText", TS_OPT_INCLUDE_CROPPED_TEXT},
    {"IgnoreTextClips", TS_OPT_IGNORE_TEXT_CLIPS},
    {"DoBullets", TS_OPT_DO_BULLETS},
    {"DoRunaround", TS_OPT_DO_RUNAROUND},
    {"DoTabs", TS_OPT_DO_TABS},
    {"DoColumns", TS_OPT_DO_COLUMNS},
    {"MinimiseReflow", TS_OPT_MINIMISE_REFLOW},
};

}  // namespace

int tsCmdInfo(ServerContext* ctx, EzxmlNode*, EzxmlNode* result) {
    kvnErrorClear();  // a report starts clean
    const int pid = int(getpid());
    // Sixteen bytes hold any 32-bit number: at most ten digits, a sign and the terminator.
    char text[16];
    snprintf(text, sizeof text, "%d", pid);
    if (int rc = tsAddTextElement(ctx->textArena, result, "ProcessId", text)) return rc;
    kvnLogWrite(ctx->log, "Process Id: %d", pid);
    return 0;
}

int tsCmdVersion(ServerContext* ctx, EzxmlNode*, EzxmlNode* result) {
    kvnErrorClear();  // a report starts clean
    char version[16], built[64];
    snprintf(version, sizeof version, "%.2f", TS_VERSION);
    snprintf(built, sizeof built, "%s %s", tsBuildTime(), tsBuildDate());
    const char* const elements[][2] = {
        {"Version", version}, {"BuildDate", built}, {"Author", kAuthor}, {"Website", kWebsite}};
    for (const auto& e : elements)
        if (int rc = tsAddTextElement(ctx->textArena, result, e[0], e[1])) return rc;
    return 0;
}

int tsCmdDocContainsText(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    static const char kName[] = "Document Contains Text";
    DPDOC* doc = nullptr;
    if (int rc = needDocument(ctx, kName, &doc)) return rc;
    // Presets for the range reader, which is handed pointers to all three.
    int32_t first = 0, last = -1;
    char restriction = 'A';
    if (int rc = tsReadCommandRange(ctx, command, kName, &first, &last, &restriction)) return rc;
    char count[16];
    snprintf(count, sizeof count, "%d", int(dpDocGetNumPages(doc)));
    // Counts the whole document, not the range asked for, and is written before the search, so it
    // is in the result even when the search fails.
    if (int rc = tsAddTextElement(ctx->textArena, result, "NumPages", count)) return rc;
    TextSearch search;
    // A portfolio's members are documents with text of their own; its cover
    // pages are not looked at.
    if (dpDocHasCollectionFiles(doc)) {
        // Answered without parsing a single page, though the page range above has still been read
        // and checked.
        search.found = true;
    } else {
        int rc = tsForEachPage(ctx, first, last, restriction, 0, 0, command, result, searchText,
                               &search);
        // A nonzero code with `found` set is only searchText ending the pass at the first page
        // with text; without it the pass really failed.
        if (rc && !search.found) {
            // Holds the error of the pass while the element is added, so that the code returned is
            // the one the pass failed with. HasText is written as 1 in this case too, next to the
            // error.
            KVNErrorKeeper kept;
            tsAddBoolElement(ctx, result, "HasText", 1);
            return kept.record(rc);
        }
    }
    setResultStatusOK(ctx);
    return tsAddBoolElement(ctx, result, "HasText", search.found);
}

int tsCmdHasLockedObjects(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    static const char kName[] = "Has Locked Objects";
    DPDOC* doc = nullptr;
    // Has to come first: the calls below use the open document without testing for one.
    if (int rc = needDocument(ctx, kName, &doc)) return rc;
    if (int rc = dpDocAssignPageOids(doc)) return kvnErrorOr(rc);
    int32_t first = 0, last = -1;
    char restriction = 'A';
    if (int rc = tsReadCommandRange(ctx, command, kName, &first, &last, &restriction)) return rc;
    // reportLocked adds one Page element for each page it gets through. Those written before a
    // failure stay in the result.
    if (int rc = tsForEachPage(ctx, first, last, restriction, 0, 0, command, result, reportLocked,
                               nullptr))
        return rc;
    setResultStatusOK(ctx);
    return 0;
}

// Copies the context's switches to the engine, whose setters take no document and so act on
// whatever it handles next. Changing engineOptions alone has no effect there until this runs.
// Column detection is not among them; tsCmdSetState hands that over itself.
void tsApplyTextOptions(ServerContext* ctx) {
    const uint8_t* o = ctx->engineOptions;
    dpSetDetectBold(o[TS_OPT_DETECT_BOLD]);
    dpSetDoTabs(o[TS_OPT_DO_TABS]);
    dpSetIgnoreTextClips(o[TS_OPT_IGNORE_TEXT_CLIPS]);
    dpSetDeleteTextClips(o[TS_OPT_DELETE_TEXT_CLIPS]);
    dpSetIncludeCroppedText(o[TS_OPT_INCLUDE_CROPPED_TEXT]);
    dpSetDoBullets(o[TS_OPT_DO_BULLETS]);
    dpSetDoRunaround(o[TS_OPT_DO_RUNAROUND]);
    dpSetFontCachePath(ctx->fontCachePath);
    dpSetMinimiseReflow(o[TS_OPT_MINIMISE_REFLOW]);
}

int tsCmdSetState(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    // The stored value is the default, so a switch without an element in the command keeps its
    // setting.
    for (const auto& s : kStateElements)
        ctx->engineOptions[s.option] =
            uint8_t(tsChildBool(command, s.element, ctx->engineOptions[s.option]));
    // Runs once the whole table has been read, so the engine gets the new values together.
    tsApplyTextOptions(ctx);
    // Column detection is otherwise handed to the engine only as a job
    // loads; the switch lasts for this job, so it takes effect now.
    dpSetDoColumns(ctx->engineOptions[TS_OPT_DO_COLUMNS]);
    return 0;
}

int tsCmdSetDocFeatures(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    // The starting point is the open document's own features, or the defaults when none is open.
    // Either way the command only changes what it names.
    uint32_t features = kvnDocDefaultFeatures(), extra = kvnDocDefaultXFeatures();
    if (ctx->doc) kvnDocGetFeatures(ctx->doc, &features, &extra);
    features = applyFeatures(command, kvnDocFeatureKeys(), features);
    extra = applyFeatures(command, kvnDocXFeatureKeys(), extra);
    // Kept in the context even without an open document, with the flag telling that they were
    // given by a command. The casts only change the type; the bits stay the same.
    ctx->docFeatures[0] = int32_t(features);
    ctx->docFeatures[1] = int32_t(extra);
    ctx->docFeaturesSet = 1;
    // A document that is already open takes the features at once.
    if (ctx->doc) kvnDocSetFeatures(ctx->doc, features, extra);
    return 0;
}

void tsOptionsSave(const ServerContext* ctx, TSOptionSnapshot* out) {
    // Both sides are saved, the context's switches here and the engine's own values below, because
    // the two can differ until tsApplyTextOptions has run.
    memcpy(out->engineOptions, ctx->engineOptions, sizeof out->engineOptions);
    out->docFeatures[0] = ctx->docFeatures[0];
    out->docFeatures[1] = ctx->docFeatures[1];
    out->docFeaturesSet = ctx->docFeaturesSet;
    // The positions in this array are the only link to tsOptionsRestore: 0 is bold detection, 7 is
    // reflow. A switch added here needs the same index there.
    out->engine[0] = dpGetDetectBold();
    out->engine[1] = dpGetDoTabs();
    out->engine[2] = dpGetIgnoreTextClips();
    out->engine[3] = dpGetDeleteTextClips();
    out->engine[4] = dpGetIncludeCroppedText();
    out->engine[5] = dpGetDoBullets();
    out->engine[6] = dpGetDoRunaround();
    out->engine[7] = dpGetMinimiseReflow();
    const char* cache = dpGetFontCachePath();
    // A null path is stored as an empty string and is handed back as one by the restore. A path
    // longer than the field is cut.
    snprintf(out->fontCachePath, sizeof out->fontCachePath, "%s", cache ? cache : "");
}

void tsOptionsRestore(ServerContext* ctx, const TSOptionSnapshot* saved) {
    memcpy(ctx->engineOptions, saved->engineOptions, sizeof ctx->engineOptions);
    ctx->docFeatures[0] = saved->docFeatures[0];
    ctx->docFeatures[1] = saved->docFeatures[1];
    ctx->docFeaturesSet = saved->docFeaturesSet;
    // The engine gets its own saved values instead of a call to tsApplyTextOptions, which would
    // load the context's switches and lose any difference between the two.
    dpSetDetectBold(saved->engine[0]);
    dpSetDoTabs(saved->engine[1]);
    dpSetIgnoreTextClips(saved->engine[2]);
    dpSetDeleteTextClips(saved->engine[3]);
    dpSetIncludeCroppedText(saved->engine[4]);
    dpSetDoBullets(saved->engine[5]);
    dpSetDoRunaround(saved->engine[6]);
    dpSetMinimiseReflow(saved->engine[7]);
    dpSetFontCachePath(saved->fontCachePath);
}

int tsReadCommandRange(ServerContext* ctx, EzxmlNode* command, const char* name, int32_t* first,
                       int32_t* last, char* restriction) {
    if (int rc = loadPageRange(ctx, command, first, last, restriction)) return rc;
    // Needs an open document, which both callers in this file make sure of with needDocument.
    int32_t count = int32_t(kvnDocGetPageCount(ctx->doc));
    // `first` counts from 0, so in a document of 10 pages index 9 is the last one allowed, and 10
    // is refused and reported as StartPage 11. A document without pages refuses any start from 0
    // up. Only the start is checked here; `last` goes back as it was loaded.
    if (*first >= count)
        return KVN_FAIL(KVN_ERR_RANGE, "StartPage %d is beyond the last page (%d) for <%s>",
                        int(*first + 1), int(count), name);
    return 0;
}
