// Macro expander.
#include "global/xml/srep.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnoutputmap.h"
#include "global/xml/srep_date.h"

namespace {

// Bracket nesting deeper than this is refused rather than risking the stack.
constexpr int kMaxNesting = 100;

// One macro call as written: slot 0 is the name, then the raw arguments,
// each ended by a NUL in one text.
struct MacroCall {
    std::u16string text;
    size_t start[KVN_SREP_MAX_ARGS + 2];
    int count = 0;      // slots
    size_t length = 0;  // source units from "[" through "]"
    const ichar* slot(int k) const { return text.c_str() + start[k]; }
};

// Splits the call starting at src[0] == '[' into its slots. Quotes are
// removed at every depth, "[[" and backslash pairs are kept for the
// argument's own expansion.
int parseCall(const ichar* src, MacroCall& call) {
    std::u16string& cur = call.text;
    cur.clear();
    call.count = 0;
    call.start[0] = 0;
    size_t i = 1;
    while (isAsciiSpace(src[i])) i++;
    auto name = [&]() {
        return std::u16string(cur, 0, call.count ? call.start[1] - 1 : std::u16string::npos);
    };
    auto endSlot = [&]() {
        cur += u'\0';
        call.start[++call.count] = cur.size();
    };
    auto missingBracket = [&]() {
        return KVN_FAIL(KVN_ERR_BAD_EXPRESSION, "Missing ']' from '%s' macro",
                        istrprint(name().c_str()));
    };
    if (!src[i]) return missingBracket();
    cur += src[i++];
    int depth = 1;
    for (;;) {
        ichar c = src[i];
        if (!c) return missingBracket();
        if (c == '"' || c == '\'') {
            size_t j = i + 1;
            while (src[j] && !(src[j] == c && src[j - 1] != '\\')) j++;
            if (!src[j]) {
                return KVN_FAIL(KVN_ERR_MISSING_QUOTE, "Missing quotation mark in macro");
            }
            cur.append(src + i + 1, j - i - 1);
            i = j + 1;
        } else if (c == '[') {
            if (src[i + 1] == '[') {
                cur += u"[[";
                i += 2;
                continue;
            }
            if (++depth > kMaxNesting) {
                return KVN_FAIL(KVN_ERR_STACK_OVERFLOW, "Macro nesting too deep in '%s'",
                                istrprint(name().c_str()));
            }
            cur += c;
            i++;
        } else if (depth == 1 && isAsciiSpace(c)) {
            endSlot();
            while (isAsciiSpace(src[i])) i++;
            if (call.count > KVN_SREP_MAX_ARGS) {
                return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "Too many arguments in macro");
            }
        } else if (c == '\\' && src[i + 1]) {
            cur += c;
            cur += src[i + 1];
            i += 2;
        } else if (c == ']' && --depth == 0) {
            i++;
            break;
        } else {
            cur += c;
            i++;
        }
    }
    endSlot();
    if (call.count > 1 && call.start[call.count] - call.start[call.count - 1] == 1) call.count--;
    call.length = i;
    if (call.start[1] - 1 > KVN_SREP_NAME_MAX) {
        return KVN_FAIL(KVN_ERR_SYNTAX, "Macro too long : '%s'", istrprint(call.slot(0)));
    }
    kvnErrorClear();  // a new macro call: start clean, its own failures are told by the slot
    return 0;
}

}  // namespace

// The arguments of the expander running, for srepArgMarks.
struct KVNSrepArgs {
    int count;
    ichar* const* argv;
    const int* lengths;
    const uint8_t* marks;  // of the unit at base
    const ichar* base;
};

namespace {

// The expanded arguments of one call: one shared space for their units and
// a mark per unit telling text of the document from the template's.
struct Arguments {
    ichar budget[KVN_SREP_ARG_BUDGET];
    uint8_t marks[KVN_SREP_ARG_BUDGET];
    ichar* argv[KVN_SREP_MAX_ARGS];
    int lengths[KVN_SREP_MAX_ARGS];
    int count = 0;
    bool marked = false;  // some unit came from the document
};

// What one call being expanded needs, kept per depth of nesting and
// reused: templates call macros by the thousand, and calls nest strictly,
// whatever engine they belong to.
struct CallSpace {
    MacroCall call;
    Arguments args;
};
thread_local std::vector<std::unique_ptr<CallSpace>> callSpaces;
thread_local size_t callDepth = 0;

// The space of the next depth for the scope of one call; null when it cannot
// be had (4 recorded).
class CallScope {
public:
    CallScope() {
        if (callSpaces.size() <= callDepth) callSpaces.resize(callDepth + 1);
        std::unique_ptr<CallSpace>& at = callSpaces[callDepth];
        if (!at) at.reset(new (std::nothrow) CallSpace);
        space_ = at.get();
        if (!space_) KVN_ERROR(KVN_ERR_NO_MEMORY, "Out of memory for macro expansion");
        callDepth++;
    }
    ~CallScope() { callDepth--; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    CallSpace* space() const { return space_; }

private:
    CallSpace* space_;
};

// Expands each raw argument into the shared space; argv points into it.
// Calls inside them mark what they write from the document.
int expandArguments(KVNSrep* engine, const MacroCall& call, Arguments& args) {
    args.count = 0;
    args.marked = false;
    if (call.count < 2) return 0;
    memset(args.marks, 0, sizeof args.marks);
    uint8_t* outerMarks = engine->marks;
    const ichar* outerBase = engine->markBase;
    engine->marks = args.marks;
    engine->markBase = args.budget;
    size_t used = 0;
    int rc = 0;
    for (int k = 1; k < call.count; k++) {
        if (used >= KVN_SREP_ARG_BUDGET) {
            rc = KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "Macro arguments too large on expansion");
            break;
        }
        int cap = int(KVN_SREP_ARG_BUDGET - used);
        ichar* arg = args.budget + used;
        if ((rc = srepExpand(engine, arg, &cap, call.slot(k), engine->outputMap))) break;
        args.argv[args.count] = arg;
        args.lengths[args.count++] = cap;
        used += size_t(cap) + 1;
    }
    engine->marks = outerMarks;
    engine->markBase = outerBase;
    if (rc) return rc;
    for (size_t i = 0; i < used && !args.marked; i++) args.marked = args.marks[i] != 0;
    return 0;
}

KVNMacroSet* findSet(KVNSrep* engine, const ichar* name) {
    for (KVNSrepHot **link = &engine->hot, *h; (h = *link); link = &h->next) {
        // The first unit tells most names apart without a call.
        if (h->name[0] == name[0] && istrcmp(h->name, name) == 0 &&
            h->set->match(name, h->set->data)) {
            // A name test may expand text itself and reorder the list
            // meanwhile; only then is h's link looked for again.
            if (*link != h)
                for (link = &engine->hot; *link != h; link = &(*link)->next) {}
            *link = h->next;
            h->next = engine->hot;
            engine->hot = h;
            return h->set;
        }
    }
    for (int i = 0; i < engine->setCount; i++) {
        KVNMacroSet* set = engine->sets[i];
        if (!set->match(name, set->data)) continue;
        if (auto* h = static_cast<KVNSrepHot*>(kvnMalloc(sizeof(KVNSrepHot), "Hot macro entry"))) {
            h->set = set;
            istrncpy(h->name, name, KVN_SREP_NAME_MAX);
            h->name[KVN_SREP_NAME_MAX] = 0;
            h->next = engine->hot;
            engine->hot = h;
        }
        return set;
    }
    return nullptr;
}

int callExpander(KVNMacroSet* set, ichar** out, ichar* end, Arguments& args) {
    if (args.count == 0) return set->expand(out, end, set->data);
    return set->expandArgs(out, end, args.count, args.argv, set->data);
}

// Maps the units an expander wrote from `from` to *to through the output
// map, back in place from a copy (most are short); *to moves to the end.
int mapInPlace(KVNSrep* engine, ichar* from, ichar** to, ichar* wend) {
    const size_t n = size_t(*to - from);
    ichar local[256];
    ichar* copy = n < 256
                      ? local
                      : static_cast<ichar*>(kvnMalloc((n + 1) * sizeof(ichar), "SREP tmp buffer"));
    if (!copy) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Out of memory for macro expansion");
    memcpy(copy, from, n * sizeof(ichar));
    copy[n] = 0;
    const int mapped = kvnOutputMapRun(engine->outputMap, from, wend + 1, copy);
    if (copy != local) free(copy);
    if (mapped < 0) return kvnErrorOr(KVN_ERR_BUFFER_TOO_SMALL);
    *to = from + mapped;
    return 0;
}

// Runs the set's expander at *out. While it runs its arguments' marks are
// at hand and nothing it expands itself is marked: that goes to buffers of
// its own. Afterwards what it wrote is marked in the argument around the
// call when it came from the document.
int runExpander(KVNSrep* engine, KVNMacroSet* set, ichar** out, ichar* wend, Arguments& args) {
    const KVNSrepArgs callArgs{args.count, args.argv, args.lengths, args.marks, args.budget};
    const KVNSrepArgs* outerArgs = engine->args;
    uint8_t* outerMarks = engine->marks;
    const ichar* outerBase = engine->markBase;
    const uint32_t writes = engine->documentWrites;
    if (set->documentText) engine->documentWrites++;
    engine->args = args.count ? &callArgs : nullptr;
    engine->marks = nullptr;
    ichar* const begin = *out;
    ichar* cur = *out;
    int rc = callExpander(set, &cur, wend, args);
    if (!rc && (cur < *out || cur > wend)) rc = KVN_ERR_INTERNAL;
    // Top-level output of a plain-text set goes through the output map.
    if (!rc && set->mapOutput && engine->nesting == 0) rc = mapInPlace(engine, *out, &cur, wend);
    if (!rc) *out = cur;
    engine->args = outerArgs;
    engine->marks = outerMarks;
    engine->markBase = outerBase;
    const bool fromDocument = args.marked || engine->documentWrites != writes;
    if (!rc && outerMarks && fromDocument && *out > begin)
        memset(outerMarks + (begin - outerBase), 1, size_t(*out - begin));
    return rc;
}

// Expands the call at src[0] == '[' into *out (never past wend, the
// terminator's place); the source units it took go to *consumed.
int expandCall(KVNSrep* engine, const ichar* src, ichar** out, ichar* wend, size_t* consumed) {
    CallScope scope;
    CallSpace* space = scope.space();
    if (!space) return KVN_ERR_NO_MEMORY;
    MacroCall& call = space->call;
    if (int rc = parseCall(src, call)) return rc;
    const ichar* name = call.slot(0);

    Arguments& args = space->args;
    engine->nesting++;
    int rc = expandArguments(engine, call, args);
    engine->nesting--;
    if (rc) return rc;

    KVNMacroSet* set = findSet(engine, name);
    if (!set) {
        return KVN_FAIL(KVN_ERR_UNKNOWN_MACRO, "Unknown macro encountered: %s", istrprint(name));
    }
    istrtoc(set->macroName, sizeof set->macroName, name);
    *consumed = call.length;
    if (engine->scanOnly) return 0;

    if (args.count == 0 && !set->expand) {
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "Missing parameters from macro '%s'", set->macroName);
    }
    if (args.count > 0 && !set->expandArgs) {
        return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "Too many arguments for macro '%s'", set->macroName);
    }
    rc = runExpander(engine, set, out, wend, args);
    // An expander that fails quietly still stops the expansion.
    if (rc && !kvnErrorCode()) KVN_ERROR(rc, "Macro '%s' failed", set->macroName);
    return rc;
}

int outputFull() { return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "%s", ""); }

}  // namespace

KVNSrep* srepCreate() {
    auto* engine = static_cast<KVNSrep*>(kvnMalloc(sizeof(KVNSrep), "Srep Init"));
    if (!engine) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "No memory for search & replace module");
        return nullptr;
    }
    memset(engine, 0, sizeof *engine);
    engine->openChar = '[';
    engine->closeChar = ']';
    KVNMacroSet* date = dateSrepCreate();
    if (date) date->documentText = 0;  // the clock's text, in the template's format
    if (!date || srepRegister(engine, date)) {
        srepFree(engine);
        return nullptr;
    }
    return engine;
}

KVNMacroSet* CreatTarget(KVNMacroMatchFn match, KVNMacroExpandFn expand,
                         KVNMacroExpandArgsFn expandArgs, void* data) {
    auto* set = static_cast<KVNMacroSet*>(kvnMalloc(sizeof(KVNMacroSet), "CreatTarget"));
    if (!set) return nullptr;
    memset(set, 0, sizeof *set);
    set->match = match;
    set->expand = expand;
    set->expandArgs = expandArgs;
    set->data = data;
    set->mapOutput = 1;
    set->freeData = 1;
    set->documentText = 1;
    return set;
}

void srepSetFreeFn(KVNMacroSet* set, KVNMacroFreeFn fn) {
    if (set) set->freeFn = fn;
}

int srepRegister(KVNSrep* engine, KVNMacroSet* set) {
    if (!engine || !set || !set->match) return KVN_ERR_INVALID_ARG;
    if (engine->setCount >= KVN_SREP_MAX_SETS) {
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Too many macros defined");
    }
    engine->sets[engine->setCount++] = set;
    return 0;
}

int srepExpand(KVNSrep* engine, ichar* output, int* capacity, const ichar* text,
               KVNOutputMap* map) {
    if (!engine || !capacity) return KVN_ERR_INVALID_ARG;
    const bool scan = engine->scanOnly != 0;
    if (!scan && (!output || *capacity < 1)) return outputFull();
    // A nested call with another map must not leave it to the outer expansion.
    KVNOutputMap* outerMap = engine->outputMap;
    engine->outputMap = map;
    ichar* out = scan ? nullptr : output;
    ichar* wend = scan ? nullptr : output + *capacity - 1;
    int rc = 0;
    for (size_t i = 0; text && text[i];) {
        if (!scan && out >= wend) {
            rc = outputFull();
            break;
        }
        if (text[i] != ichar(uint8_t(engine->openChar))) {
            if (!scan) *out++ = text[i];
            i++;
        } else if (text[i + 1] == text[i]) {
            if (!scan) *out++ = text[i];
            i += 2;
        } else {
            size_t consumed = 0;
            if ((rc = expandCall(engine, text + i, &out, wend, &consumed))) break;
            i += consumed;
        }
    }
    if (!scan) *out = 0;
    if (!rc) *capacity = scan ? 0 : int(out - output);
    engine->outputMap = outerMap;
    return rc;
}

int srepExpandNested(KVNSrep* engine, ichar* output, int* capacity, const ichar* text,
                     KVNOutputMap* map) {
    return srepExpand(engine, output, capacity, text, map);
}

const uint8_t* srepArgMarks(const KVNSrep* engine, int k, int* length) {
    if (length) *length = 0;
    const KVNSrepArgs* args = engine ? engine->args : nullptr;
    if (!args || k < 0 || k >= args->count) return nullptr;
    if (length) *length = args->lengths[k];
    return args->marks + (args->argv[k] - args->base);
}

void srepFree(KVNSrep* engine) {
    if (!engine) return;
    while (KVNSrepHot* h = engine->hot) {
        engine->hot = h->next;
        free(h);
    }
    for (int i = 0; i < engine->setCount; i++) {
        KVNMacroSet* set = engine->sets[i];
        if (set->freeFn) set->freeFn(set->data);
        else if (set->freeData) free(set->data);
        free(set);
    }
    free(engine);
}
