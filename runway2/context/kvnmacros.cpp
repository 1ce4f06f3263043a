// The runway's own macro families: shared helpers and scope checks.
#include "runway2/context/kvnmacros.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnoutputmap.h"
#include "runway2/context/kvnmacrospriv.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"

namespace kvnmacros {

// Copies n units and a terminating 0, then leaves *out on that 0 so the next write replaces it.
// Text may fill the space right up to end, in which case the 0 lands on *end: the buffer needs one
// unit beyond end. On failure nothing is written and *out stays.
int put(ichar** out, ichar* end, const ichar* text, int n, const char* message) {
    if (n < 0 || end - *out < n) return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "%s", message);
    for (int i = 0; i < n; i++) (*out)[i] = text[i];
    (*out)[n] = 0;
    *out += n;
    return 0;
}

int putC(ichar** out, ichar* end, const char* text, const char* message) {
    int n = int(strlen(text));
    if (end - *out < n) return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "%s", message);
    istrcpyc(*out, text);
    *out += n;
    return 0;
}

// The length is measured after the conversion, since the number of UTF-8 bytes can differ from the
// number of ichar units. A failed conversion is reported with the caller's message as well.
int putUTF8(ichar** out, ichar* end, const char* text, const char* message) {
    ichar* units = utf8toistrAlloc(text);
    if (!units) return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "%s", message);
    int rc = put(out, end, units, istrlen(units), message);
    free(units);
    return rc;
}

std::string argText(const ichar* arg, int size) {
    std::string text(size_t(size), '\0');
    istrtoc(text.data(), size, arg);
    // Cuts the string at its first NUL, so that its size is that of the text and not of the
    // buffer.
    text.resize(strlen(text.c_str()));
    return text;
}

// Reads leading decimal digits and ignores what follows: "12abc" gives 12. Text without a number
// gives 0, with no sign of it to the caller.
int64_t argInt(const ichar* arg, int size) {
    return strtoll(argText(arg, size).c_str(), nullptr, 10);
}

double argReal(const ichar* arg, int size, bool* parsed) {
    std::string text = argText(arg, size);
    char* stop = nullptr;
    double value = strtod(text.c_str(), &stop);
    // True once at least one character was read as a number: "3.5pt" gives 3.5 and true, "pt"
    // gives 0 and false. Callers that need no such answer pass null.
    if (parsed) *parsed = stop != text.c_str();
    return value;
}

// The longest path accepted is KVN_DOC_PATH_SIZE - 1 bytes of UTF-8. *path is assigned before that
// test, so it has changed even when the length is refused.
int argPath(const ichar* arg, std::string* path) {
    char* utf8 = istrtoUTF8Alloc(arg);
    if (!utf8) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    *path = utf8;
    free(utf8);
    // A cut path would name another file.
    if (path->size() >= KVN_DOC_PATH_SIZE)
        return KVN_FAIL(KVN_ERR_NAME_TOO_LONG, "File name too long");
    return 0;
}

int registerSet(Runway* runway, KVNMacroMatchFn match, KVNMacroExpandFn expand,
                KVNMacroExpandArgsFn expandArgs, void* data, int mapped, int ownsData,
                int documentText) {
    KVNMacroSet* set = CreatTarget(match, expand, expandArgs, data);
    if (!set) return 0;
    set->mapOutput = mapped;
    set->freeData = ownsData;
    set->documentText = documentText;
    int rc = srepRegister(runway->macros, set);
    // Just the set is freed when registration fails. The data stays with the caller, even with
    // ownsData set, and registerNamedSet counts on this.
    if (rc != 0) free(set);
    return rc;
}

// Acts just while a file name is being expanded. Separators are replaced one for one, so "a/b"
// becomes "a_b" and the length and the end pointer stay valid.
void guardNameText(const Runway* runway, ichar* from, const ichar* to) {
    if (!runway || !runway->nameExpansion) return;
    for (ichar* p = from; p < to; p++)
        if (*p == '/' || *p == '\\') *p = '_';
}

void appendAttributeSafe(std::basic_string<ichar>* text, ichar c) {
    const bool unsafe = c < 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' ||
                        c == '`' || c == ' ';
    if (!unsafe) {
        text->push_back(c);
        return;
    }
    // Room is ample: the largest code escaped here is 0x7F, and a space, for example, becomes the
    // three characters "%20".
    char escape[8];
    snprintf(escape, sizeof escape, "%%%02X", unsigned(c));
    for (const char* e = escape; *e; e++) text->push_back(ichar(*e));
}

bool nameIs(const ichar* name, const char* text) { return istrcmpc(name, text) == 0; }

int matchNameOf(const ichar* name, NameAndRunway* data, const char* const* names, int count) {
    // Cleared first so that a miss does not leave the name of an earlier match. A hit stores the
    // pointer from names, so those strings must outlive the data.
    data->matched = nullptr;
    for (int i = 0; i < count; i++) {
        if (nameIs(name, names[i])) {
            data->matched = names[i];
            return 1;
        }
    }
    return 0;
}

int registerNamedSet(Runway* runway, KVNMacroMatchFn match, KVNMacroExpandFn expand,
                     KVNMacroExpandArgsFn expandArgs, const char* tag) {
    auto* d = static_cast<NameAndRunway*>(kvnMalloc(sizeof(NameAndRunway), tag));
    if (!d) return 0;
    d->matched = nullptr;
    d->runway = runway;
    int rc = registerSet(runway, match, expand, expandArgs, d, 0, 1);
    if (rc) free(d);
    return rc;
}

int clampTrunc(double value) {
    // NaN is handled first because clamping does not remove it and converting it to int is
    // undefined. Other values are limited, then cut toward zero: -2.9 gives -2, 1e12 gives
    // INT_MAX.
    if (std::isnan(value)) return 0;
    return int(std::clamp(value, double(INT_MIN), double(INT_MAX)));
}

namespace {

int putMappedUTF8Unguarded(const Runway* runway, ichar** out, ichar* end, const char* text) {
    const KVNSrep* engine = runway ? runway->macros : nullptr;
    // The output map is applied just at nesting 0 and when the engine has one; in other cases the
    // text is copied unmapped.
    if (!engine || !engine->outputMap || engine->nesting != 0) return putUTF8(out, end, text);
    ichar* units = utf8toistrAlloc(text);
    if (!units) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    const int n = kvnOutputMapRun(engine->outputMap, *out, end + 1, units);
    free(units);
    if (n < 0) return kvnErrorOr(KVN_ERR_BUFFER_TOO_SMALL);
    *out += n;
    return 0;
}

}  // namespace

int putMappedUTF8(const Runway* runway, ichar** out, ichar* end, const char* text) {
    // Remembers where this text starts, so that the guard changes the new units alone and leaves
    // separators written earlier in the name.
    ichar* begin = *out;
    const int rc = putMappedUTF8Unguarded(runway, out, end, text);
    // Names come from the document: in a file name they may not name folders.
    if (rc == 0) guardNameText(runway, begin, *out);
    return rc;
}

}  // namespace kvnmacros

// Looks for a part between slashes that is exactly "..": "a/../b" gives 1, "a/..b" gives 0. A null
// or empty name gives 0.
int expandedNameLeavesFolder(const char* name) {
    for (const char* p = name; p && *p;) {
        const char* end = strchr(p, '/');
        const size_t length = end ? size_t(end - p) : strlen(p);
        if (length == 2 && p[0] == '.' && p[1] == '.') return 1;
        if (!end) break;
        p = end + 1;
    }
    return 0;
}

char* expandedNameToUTF8Alloc(const ichar* name, int length, const char* what) {
    // A NUL inside the counted length would end the conversion early and yield a shorter,
    // different file name, so it is refused. The caller frees the result.
    for (int i = 0; i < length; i++) {
        if (name[i] == 0) {
            KVN_ERROR(KVN_ERR_BAD_FILENAME, "%s holds a NUL", what);
            return nullptr;
        }
    }
    return istrtoUTF8Alloc(name);
}

int macroCheckDocScope(const Runway* runway, const char* name) {
    if (!kvnRunwayGetDoc(runway))
        return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "%s macro out of scope, no active document", name);
    return 0;
}

int macroCheckPageScope(const Runway* runway, const char* name) {
    // The document check comes first because the next line dereferences the document; a current
    // page of -1 means that none is active.
    if (int rc = macroCheckDocScope(runway, name)) return rc;
    if (kvnRunwayGetDoc(runway)->currentPage == -1)
        return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "%s macro out of scope, no active page", name);
    return 0;
}
