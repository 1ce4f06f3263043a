// Macro expander.
#include "global/xml/srep.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnoutputmap.h"
#include "global/xml/srep_date.h"

namespace {

// Bracket nesting deeper than this is refused rather than risking the stack.
constexpr int kMaxNesting = 100;

// One macro call as written: slot 0 is the name, then the raw arguments.
struct MacroCall {
    std::vector<std::u16string> slots;
    size_t length = 0;  // source units from "[" through "]"
};

// Splits the call starting at src[0] == '[' into its slots. Quotes are
// removed at every depth, "[[" and backslash pairs are kept for the
// argument's own expansion.
int parseCall(const ichar* src, MacroCall& call) {
    size_t i = 1;
    while (isAsciiSpace(src[i])) i++;
    std::u16string cur;
    auto name = [&]() -> const std::u16string& { return call.slots.empty() ? cur : call.slots[0]; };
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
            call.slots.push_back(std::move(cur));
            cur.clear();
            while (isAsciiSpace(src[i])) i++;
            if (call.slots.size() > KVN_SREP_MAX_ARGS) {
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
    call.slots.push_back(std::move(cur));
    if (call.slots.size() > 1 && call.slots.back().empty()) call.slots.pop_back();
    call.length = i;
    if (call.slots[0].size() > KVN_SREP_NAME_MAX) {
        return KVN_FAIL(KVN_ERR_SYNTAX, "Macro too long : '%s'", istrprint(call.slots[0].c_str()));
    }
    kvnErrorClear();  // a new macro call: start clean, its own failures are told by the slot
    return 0;
}

// Expands each raw argument into one shared budget; argv points into it.
int expandArguments(KVNSrep* engine, const MacroCall& call, std::vector<ichar>& budget,
                    std::vector<ichar*>& argv) {
    size_t used = 0;
    for (size_t k = 1; k < call.slots.size(); k++) {
        if (used >= budget.size()) {
            return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "Macro arguments too large on expansion");
        }
        int cap = int(budget.size() - used);
        ichar* arg = budget.data() + used;
        if (int rc = srepExpand(engine, arg, &cap, call.slots[k].c_str(), engine->outputMap)) {
            return rc;
        }
        argv.push_back(arg);
        used += size_t(cap) + 1;
    }
    return 0;
}

KVNMacroSet* findSet(KVNSrep* engine, const ichar* name) {
    for (KVNSrepHot **link = &engine->hot, *h; (h = *link); link = &h->next) {
        if (istrcmp(h->name, name) == 0 && h->set->match(name, h->set->data)) {
            // A name test may expand text itself and reorder the list meanwhile.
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

int callExpander(KVNMacroSet* set, ichar** out, ichar* end, const std::vector<ichar*>& argv) {
    if (argv.empty()) return set->expand(out, end, set->data);
    return set->expandArgs(out, end, int(argv.size()), const_cast<ichar**>(argv.data()), set->data);
}

// Expands the call at src[0] == '[' into *out (never past wend, the
// terminator's place); the source units it took go to *consumed.
int expandCall(KVNSrep* engine, const ichar* src, ichar** out, ichar* wend, size_t* consumed) {
    MacroCall call;
    if (int rc = parseCall(src, call)) return rc;
    const ichar* name = call.slots[0].c_str();

    std::vector<ichar> budget(KVN_SREP_ARG_BUDGET);
    std::vector<ichar*> argv;
    engine->nesting++;
    int rc = expandArguments(engine, call, budget, argv);
    engine->nesting--;
    if (rc) return rc;

    KVNMacroSet* set = findSet(engine, name);
    if (!set) {
        return KVN_FAIL(KVN_ERR_UNKNOWN_MACRO, "Unknown macro encountered: %s", istrprint(name));
    }
    istrtoc(set->macroName, sizeof set->macroName, name);
    *consumed = call.length;
    if (engine->scanOnly) return 0;

    if (argv.empty() && !set->expand) {
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "Missing parameters from macro '%s'", set->macroName);
    }
    if (!argv.empty() && !set->expandArgs) {
        return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "Too many arguments for macro '%s'", set->macroName);
    }

    if (!set->mapOutput || engine->nesting != 0) {
        ichar* cur = *out;
        rc = callExpander(set, &cur, wend, argv);
        if (!rc && (cur < *out || cur > wend)) rc = KVN_ERR_INTERNAL;
        if (!rc) *out = cur;
    } else {
        // Top-level output of a plain-text set goes through the output map.
        size_t room = size_t(wend - *out) + 1;
        auto* tmp = static_cast<ichar*>(kvnMalloc(room * sizeof(ichar), "SREP tmp buffer"));
        if (!tmp) {
            return KVN_FAIL(KVN_ERR_NO_MEMORY, "Out of memory for macro expansion");
        }
        ichar* cur = tmp;
        rc = callExpander(set, &cur, tmp + room - 1, argv);
        if (!rc && (cur < tmp || cur > tmp + room - 1)) rc = KVN_ERR_INTERNAL;
        if (!rc) {
            *cur = 0;
            int n = kvnOutputMapRun(engine->outputMap, *out, wend + 1, tmp);
            if (n < 0) rc = kvnErrorOr(KVN_ERR_BUFFER_TOO_SMALL);
            else *out += n;
        }
        free(tmp);
    }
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
