// The converter's state: creation and release with the process-wide settings
// saved and put back, name/value settings, messages, switches and the
// guarded run.
#include "lorvi4/lorvi.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "dpd/doc/dpglobal.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnsignal.h"
#include "global/image/kvncolor.h"
#include "global/io/kvninputmap.h"
#include "global/io/kvnlog.h"
#include "global/io/kvnoutputmap.h"
#include "global/io/kvnspool.h"
#include "global/text/utils_cstr.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpicstyle.h"

namespace {

// Null is stored as an empty string, and the limit keeps the last byte of the LORVI_PATH_SIZE
// buffer out of the copy.
void copyPath(char* out, const char* text) {
    kvnStrncpy(out, text ? text : "", LORVI_PATH_SIZE - 1);
}

// Paths, limit and column flag are copied and stay in force, while the colour handles and the open
// code page are moved out. restoreProcessSettings relies on that split.
void saveProcessSettings(LorviProcessSettings* s) {
    // The colour module keeps its handles in the process context; they are
    // taken out whole so that the converter's profile never replaces them.
    s->colour = kvnContext()->colourTransforms;
    // Emptied so that the live context and the saved record never hold the same handles; the
    // restore frees whatever the live context holds by then.
    kvnContext()->colourTransforms = ColourTransforms{};
    copyPath(s->cmapsPath, dpGetCMapsPath());
    copyPath(s->unifontPath, dpGetUnifontPath());
    copyPath(s->builtInFontsDir, dpGetBuiltInFontsDir());
    s->complexityLimit = dpGetComplexityLimit();
    s->doColumns = dpGetDoColumns();
    // The open code page and its buffer move to the saved record, so the
    // converter opens (and its output map closes) its own and the caller's
    // come back unchanged.
    KVNICharSettings* output = kvnICharSettings();
    s->output = *output;
    output->converter = nullptr;
    output->convBuffer = nullptr;
    // Set last: restoreProcessSettings does nothing until the record is complete.
    s->saved = 1;
}

void restoreProcessSettings(LorviProcessSettings* s) {
    if (!s->saved) return;
    KVNErrorKeeper kept;  // putting back never hides the run's error
    // The converter's own transforms must go before the assignment below overwrites their handles.
    kvnColorFreeTransforms();
    kvnContext()->colourTransforms = s->colour;
    // A path that did not change is not set again, so a failure can arise only for one the
    // converter replaced.
    if (strcmp(dpGetCMapsPath(), s->cmapsPath) != 0 && dpSetCMapsPath(s->cmapsPath) != 0)
        kvnErrorTolerate("the CMaps path as the caller had it, even when it names no folder");
    if (strcmp(dpGetUnifontPath(), s->unifontPath) != 0 && dpSetUnifontPath(s->unifontPath) != 0)
        kvnErrorTolerate("the Unifont path as the caller had it, even when it names no file");
    dpSetBuiltInFontsDir(s->builtInFontsDir);
    dpSetComplexityLimit(s->complexityLimit);
    dpSetDoColumns(s->doColumns);
    // Has to come before the structure is copied back, which would overwrite the converter's
    // handle and buffer while still open.
    istrCloseEncoding();  // the converter's code page and buffer
    *kvnICharSettings() = s->output;
    // The handles now belong to the process again, so a second call must not put them back once
    // more.
    s->saved = 0;
}

}  // namespace

LorviState* lorviStateCreate() {
    auto* state = static_cast<LorviState*>(kvnMalloc(sizeof(LorviState), "State"));
    if (!state) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Cannot initialise");
        return nullptr;
    }
    // The zeroes matter to lorviStateFree, which tests or frees these pointers and loops up to
    // valueCount even if no configuration was loaded.
    memset(state, 0, sizeof *state);
    state->features = kvnDocDefaultFeatures();
    state->xFeatures = kvnDocDefaultXFeatures();
    // Zero would not mean "no rotation", so this is set after the clearing.
    state->rotation = -1;
    state->zoneControl = 255;
    state->messagesOn = 1;
    state->sink = lorviStderrSink;
    state->sourcePath = "";
    state->picStyle = kvnPicStyleCreate();
    if (!state->picStyle) {
        // A plain free is enough here: nothing else is owned yet and the process settings have not
        // been saved.
        free(state);
        return nullptr;
    }
    saveProcessSettings(&state->saved);
    return state;
}

void lorviStateFree(LorviState* state) {
    if (!state) return;
    // The text file may be standard output itself, which belongs to the process and stays open.
    if (state->textFile && state->textFile != stdout) fclose(state->textFile);
    kvnStyleFree(state->style);
    kvnInputMapFree(state->inputMap);
    kvnOutputMapFree(state->outputMap);
    kvnPicStyleFree(state->picStyle);
    for (char* s : state->switches) free(s);
    kvnSpoolerFree(state->spooler);
    if (state->progress) {
        // The runway outlives the progress object by a few lines, so it is detached first.
        kvnRunwaySetProgress(state->runway, nullptr);
        kvnProgressFree(state->progress);
    }
    for (int32_t i = 0; i < state->valueCount; i++) {
        free(state->names[i]);
        free(state->values[i]);
    }
    kvnRunwayFree(state->runway);
    // Runs after the owned objects are gone, yet before the state is freed, because the saved
    // record lies inside it.
    restoreProcessSettings(&state->saved);
    free(state);
}

int lorviSetValue(LorviState* state, const char* name, const char* value) {
    if (!state || !name) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No setting name");
    // Copied before the old value is freed, so a failed allocation keeps the old setting and a
    // caller may pass the stored value itself.
    char* copy = strdup(value ? value : "");
    if (!copy) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Setting value");
    for (int32_t i = 0; i < state->valueCount; i++) {
        if (strcmp(state->names[i], name) != 0) continue;
        free(state->values[i]);
        state->values[i] = copy;
        return 0;
    }
    // Checked only after the search: with 100 names stored, a known one can still change its
    // value.
    if (state->valueCount >= LORVI_MAX_VALUES) {
        free(copy);
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Too many values");
    }
    char* nameCopy = strdup(name);
    if (!nameCopy) {
        free(copy);
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Setting name");
    }
    state->names[state->valueCount] = nameCopy;
    state->values[state->valueCount] = copy;
    state->valueCount++;
    return 0;
}

Runway* lorviGetRunway(const LorviState* state) { return state ? state->runway : nullptr; }

void lorviSetSink(LorviState* state, LorviSinkFn sink, void* user) {
    if (!state) return;
    state->sink = sink;
    state->sinkUser = user;
}

namespace {

void deliver(LorviState* state, int level, const char* format, va_list args) {
    // A null sink silences everything, level -1 included.
    if (!state || !state->sink) return;
    if (level >= 0 && !state->messagesOn) return;
    char text[LORVI_MESSAGE_SIZE];
    vsnprintf(text, sizeof text, format, args);
    state->sink(state->sinkUser, level, text);
}

}  // namespace

void lorviMessage(LorviState* state, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    deliver(state, level, format, args);
    va_end(args);
}

void lorviInfo(LorviState* state, const char* format, ...) {
    va_list args;
    va_start(args, format);
    deliver(state, 1, format, args);
    va_end(args);
}

void lorviNote(LorviState* state, const char* format, ...) {
    va_list args;
    va_start(args, format);
    deliver(state, 0, format, args);
    va_end(args);
}

void lorviStderrSink(void*, int, const char* text) { fprintf(stderr, "%s\n", text); }

// "TRUE", "-1" and "12 pages" give 1; "0", "yes" and an empty result give 0. The search is for a
// substring, so "untrue" also gives 1. A failed expansion counts as off.
int lorviEvalSwitch(LorviState* state, const char* text) {
    if (!state || !text) return 0;
    int length = 0;
    ichar* expanded = kvnDocExpandTemplateC(state->doc, state->style, text, &length);
    if (!expanded) return 0;
    char* bytes = istrtoUTF8Alloc(expanded);
    free(expanded);
    if (!bytes) return 0;
    // The cast keeps UTF-8 bytes above 127 from reaching tolower as negative values, which it does
    // not allow.
    for (char* p = bytes; *p; p++) *p = char(tolower(static_cast<unsigned char>(*p)));
    int on = strstr(bytes, "true") != nullptr;
    if (!on) {
        char* end = nullptr;
        const long number = strtol(bytes, &end, 10);
        // An end pointer still at the start means no number was read.
        on = end != bytes && number != 0;
    }
    free(bytes);
    return on;
}

int lorviSwitchOn(LorviState* state, const char* text) {
    // An unset switch is answered without expanding a template.
    if (!text || !*text) return 0;
    return lorviEvalSwitch(state, text);
}

int lorviSwitch(LorviState* state, LorviSwitch which) {
    return state ? lorviSwitchOn(state, state->switches[which]) : 0;
}

void lorviSetHandedOver(LorviState* state, DPDOC* engineDoc, const char* path) {
    if (!state) return;
    // Both pointers are kept as given, so the document and the path string must stay valid for as
    // long as the state uses them.
    state->handedOver = engineDoc;
    state->handedOverPath = path;
}

int lorviRunGuarded(LorviState* state, const char* const* paths, int32_t count, int32_t first,
                    int32_t last) {
    if (!state) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No Lorvi state");
    // Pages count from 0: first 2 with last -1 selects the third page onwards. A refused range
    // returns before the guarded region is entered.
    if (int rc = rangeAddPart(&state->ranges, first, last == -1 ? KVN_RANGE_LAST : last)) return rc;
    // Volatile because a jump out of the guarded region could otherwise leave locals changed
    // inside it with indeterminate values.
    volatile int trapped = 0;
    volatile int rc = 0;
    KVN_GUARD_BEGIN(trapped)
    rc = lorviRunFiles(count, paths, state);
    KVN_GUARD_END
    if (trapped > 0) {
        // The document the fault interrupted goes (a handed-over one stays
        // open: it is not the converter's); its text file closes with the
        // state.
        kvnDocFree(state->doc);
        // Cleared because the state lives on after the fault, and lorviEvalSwitch hands this
        // pointer to the template expansion.
        state->doc = nullptr;
        return KVN_FAIL(KVN_ERR_SYSTEM, "%s", strsignal(kvnContext()->trappedSignal));
    }
    // A negative value is not reported as a signal; it ends the run with an error code instead.
    if (trapped < 0) return kvnErrorOr(KVN_ERR_STACK_OVERFLOW);
    return rc;
}
