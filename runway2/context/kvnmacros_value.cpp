// VALUE and INCLUDE macros: values the calling program stored by name, the
// text of a file, and a template expanded once per line of a file with
// INCLUDELINE, INCLUDEFROM and INCLUDETO naming the line and its halves.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnmacrospriv.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/output/kvnoutput.h"

using namespace kvnmacros;

namespace {

enum {
    kValueSlots = 100,
    kMaxValues = 99,
    // A value may call VALUE itself; one that names itself would recurse
    // without end.
    kMaxValueDepth = 16,
    kIncludeLineBytes = 1024,
};

struct ValueTable {
    ichar* names[kValueSlots];
    ichar* values[kValueSlots];
    int32_t count;
    int32_t depth;  // VALUE expansions in progress
    Runway* runway;
};

void valueTableFree(void* data) {
    auto* table = static_cast<ValueTable*>(data);
    if (!table) return;
    for (int32_t i = 0; i < table->count; i++) {
        free(table->names[i]);
        free(table->values[i]);
    }
    if (table->runway && table->runway->valueMacros == table) table->runway->valueMacros = nullptr;
    free(table);
}

int32_t findValue(const ValueTable* table, const ichar* name) {
    for (int32_t i = 0; i < table->count; i++)
        if (istrcmp(table->names[i], name) == 0) return i;
    return -1;
}

int valueMatch(const ichar* name, void*) { return nameIs(name, "VALUE"); }

int valueExpand(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* table = static_cast<ValueTable*>(data);
    if (argc > 1) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "Too many arguments for VALUE macro");
    const int32_t at = findValue(table, argv[0]);
    if (at < 0) return KVN_FAIL(KVN_ERR_MISSING_KEY, "VALUE macro - '%s'", istrprint(argv[0]));
    KVNDoc* doc = kvnRunwayGetDoc(table->runway);
    if (!doc) return put(out, end, table->values[at], istrlen(table->values[at]));
    if (table->depth >= kMaxValueDepth)
        return KVN_FAIL(KVN_ERR_STACK_OVERFLOW, "VALUE macro nests too deep - '%s'",
                        istrprint(argv[0]));
    table->depth++;
    int length = 0;
    ichar* text = kvnDocExpandTemplate(doc, doc->outputMap, table->values[at], &length);
    table->depth--;
    if (!text) return kvnErrorOr(KVN_ERR_INTERNAL);
    KVN_ON_EXIT { free(text); };
    return put(out, end, text, length);
}

// The file's bytes as text: a leading byte-order mark selects UTF-16 (either
// order), otherwise each byte is one character. The text ends at a NUL, as
// the template output would cut it there.
std::basic_string<ichar> bytesToText(const unsigned char* bytes, size_t size) {
    std::basic_string<ichar> text;
    const bool big = size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF;
    const bool little = size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
    if (big || little) {
        text.reserve((size - 2) / 2);
        for (size_t i = 2; i + 1 < size; i += 2) {
            const ichar c =
                big ? ichar(bytes[i] << 8 | bytes[i + 1]) : ichar(bytes[i + 1] << 8 | bytes[i]);
            if (!c) break;
            text.push_back(c);
        }
        return text;
    }
    text.reserve(size);
    for (size_t i = 0; i < size && bytes[i]; i++) text.push_back(ichar(bytes[i]));
    return text;
}

// The path of an INCLUDE call as UTF-8 of at most 511 bytes. Text of the
// document inside it (a title, a name) follows the rule of file names: a
// NUL in it or a ".." folder in the path is refused (6), its "/" and "\"
// become "_", so it names no folder; the template's own text is kept as
// written (it may name any folder but by "..").
int includePath(const Runway* runway, const ichar* arg, std::string* path) {
    int length = 0;
    const uint8_t* marks = srepArgMarks(runway->macros, 0, &length);
    std::basic_string<ichar> name(arg, marks ? size_t(length) : size_t(istrlen(arg)));
    // Only text of the document can hold a NUL: the template's is a string.
    if (name.find(ichar(0)) != std::basic_string<ichar>::npos)
        return KVN_FAIL(KVN_ERR_BAD_FILENAME, "INCLUDE path holds a NUL");
    if (int rc = argPath(name.c_str(), path)) return rc;
    // Before the replacement: the document's "/" may make a ".." folder.
    if (expandedNameLeavesFolder(path->c_str()))
        return KVN_FAIL(KVN_ERR_BAD_FILENAME, "INCLUDE path '%s' leaves its folder", path->c_str());
    if (!marks) return 0;
    for (size_t i = 0; i < name.size(); i++)
        if (marks[i] && (name[i] == '/' || name[i] == '\\')) name[i] = '_';
    return argPath(name.c_str(), path);
}

int includeWholeFile(ichar** out, ichar* end, FILE* file, const std::string& path, bool required) {
    const int64_t size = kvnFileSize(path.c_str());
    // Refused before anything is allocated: the output could never hold it.
    if (size > KVN_DOC_EXPAND_MAX)
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "INCLUDE file too large, %d bytes",
                        size > INT32_MAX ? INT32_MAX : int(size));
    if (size <= 0) {
        if (!required) return 0;
        return KVN_FAIL(KVN_ERR_READ_FAILED, "INCLUDE file '%s'. Reason:%s", path.c_str(),
                        "empty file");
    }
    auto* bytes = static_cast<unsigned char*>(kvnMalloc(size_t(size) + 1, "INCLUDE buff"));
    if (!bytes) return KVN_FAIL(KVN_ERR_NO_MEMORY, "INCLUDE file too large, %d bytes", int(size));
    KVN_ON_EXIT { free(bytes); };
    const size_t got = fread(bytes, 1, size_t(size), file);
    if (got == 0) {
        if (!required) return 0;
        return KVN_FAIL(KVN_ERR_READ_FAILED, "INCLUDE file '%s'. Reason:%s", path.c_str(),
                        strerror(ferror(file) ? errno : EIO));
    }
    const std::basic_string<ichar> text = bytesToText(bytes, got);
    if (int64_t(text.size()) >= end - *out) return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "INCLUDE");
    return put(out, end, text.data(), int(text.size()), "INCLUDE");
}

// The template once per line of the file, each result followed by CR LF.
int includeLines(ichar** out, ichar* end, FILE* file, Runway* runway, const ichar* lineTemplate) {
    if (int rc = macroCheckDocScope(runway, "INCLUDE")) return rc;
    // The line template may include the same file again.
    if (runway->includeLine)
        return KVN_FAIL(KVN_ERR_STACK_OVERFLOW, "INCLUDE line template includes lines itself");
    KVNDoc* doc = kvnRunwayGetDoc(runway);
    StyleObject* style = kvnRunwayGetStyle(runway);
    char line[kIncludeLineBytes];
    static const ichar kLineEnd[] = {'\r', '\n', 0};
    while (fgets(line, sizeof line, file)) {
        const size_t n = strlen(line);
        if (n > 0 && line[n - 1] == '\n') line[n - 1] = 0;
        runway->includeLine = istrdupc(line);
        if (!runway->includeLine) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        // The expansion makes the document current without a page; the
        // template being written goes on with its own page and style.
        const int32_t page = doc->currentPage;
        int length = 0;
        ichar* text = kvnDocExpandTemplateStyle(doc, style, lineTemplate, &length);
        doc->currentPage = page;
        kvnRunwaySetStyle(runway, style);
        free(runway->includeLine);
        runway->includeLine = nullptr;
        if (!text) return kvnErrorOr(KVN_ERR_INTERNAL);
        KVN_ON_EXIT { free(text); };
        if (length + 2 >= end - *out) return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "Include macro");
        if (int rc = put(out, end, text, length, "Include macro")) return rc;
        if (int rc = put(out, end, kLineEnd, 2, "Include macro")) return rc;
    }
    return 0;
}

int includeMatch(const ichar* name, void*) { return nameIs(name, "INCLUDE"); }

int includeExpand(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (argc > 3) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "Too many parameters for INCLUDE macro");
    std::string path;
    if (int rc = includePath(runway, argv[0], &path)) return rc;
    const bool required = argc == 1 || nameIs(argv[1], "true");
    FILE* file = kvnFOpen(path.c_str(), "r");
    if (!file) {
        // Not required: nothing is written; the open failure stays recorded.
        if (!required) return 0;
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Failed to INCLUDE file '%s'. Reason:%s", path.c_str(),
                        strerror(errno));
    }
    KVN_ON_EXIT { kvnFClose(file); };
    if (argc < 3) return includeWholeFile(out, end, file, path, required);
    return includeLines(out, end, file, runway, argv[2]);
}

enum LinePart { kWhole, kFrom, kTo };

constexpr const char* kLineNames[] = {"INCLUDELINE", "INCLUDEFROM", "INCLUDETO"};
constexpr const char* kLineMessages[] = {"Include Line macro", "Include From macro",
                                         "Include To macro"};

template <LinePart part>
int lineMatch(const ichar* name, void*) {
    return nameIs(name, kLineNames[part]);
}

template <LinePart part>
int lineExpand(ichar** out, ichar* end, void* data) {
    const ichar* line = static_cast<Runway*>(data)->includeLine;
    if (!line) {
        // A template stored for later keeps its call.
        const std::string call = std::string("[") + kLineNames[part] + "]";
        return putC(out, end, call.c_str(), kLineMessages[part]);
    }
    const int length = istrlen(line);
    int colon = 0;
    while (colon < length && line[colon] != ':') colon++;
    if (part == kWhole) return put(out, end, line, length, "Include Line macro");
    if (part == kFrom) return put(out, end, line, colon, "Include Line macro");
    if (colon == length) return 0;
    return put(out, end, line + colon + 1, length - colon - 1, "Include Line macro");
}

}  // namespace

int registerValueMacros(Runway* runway) {
    auto* table = static_cast<ValueTable*>(kvnMalloc(sizeof(ValueTable), "Value macro"));
    if (!table) return 0;
    memset(table, 0, sizeof *table);
    table->runway = runway;
    KVNMacroSet* set = CreatTarget(valueMatch, nullptr, valueExpand, table);
    if (!set) {
        free(table);
        return 0;
    }
    set->mapOutput = 0;
    set->documentText = 0;  // the caller's values; a document text inside one still counts
    srepSetFreeFn(set, valueTableFree);
    if (int rc = srepRegister(runway->macros, set)) {
        free(set);
        free(table);
        return rc;
    }
    runway->valueMacros = table;
    return 0;
}

int registerIncludeMacros(Runway* runway) {
    // The files a template names hold the operator's text.
    registerSet(runway, includeMatch, nullptr, includeExpand, runway, 0, 0, 0);
    registerSet(runway, lineMatch<kWhole>, lineExpand<kWhole>, nullptr, runway, 0, 0, 0);
    registerSet(runway, lineMatch<kFrom>, lineExpand<kFrom>, nullptr, runway, 0, 0, 0);
    return registerSet(runway, lineMatch<kTo>, lineExpand<kTo>, nullptr, runway, 0, 0, 0);
}

int kvnValueSetI(Runway* runway, const ichar* name, const ichar* value) {
    auto* table = runway ? static_cast<ValueTable*>(runway->valueMacros) : nullptr;
    if (!table) return KVN_FAIL(KVN_ERR_NOT_READY, "No VALUE macro table");
    if (!name || !value) return KVN_FAIL(KVN_ERR_INVALID_ARG, "kvnValueSetI");
    const int32_t at = findValue(table, name);
    if (at < 0 && table->count >= kMaxValues)
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Too many values for VALUE macro");
    ichar* copy = istrdup(value);
    if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (at >= 0) {
        free(table->values[at]);
        table->values[at] = copy;
        return 0;
    }
    ichar* key = istrdup(name);
    if (!key) {
        free(copy);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    table->names[table->count] = key;
    table->values[table->count++] = copy;
    return 0;
}

int kvnValueSet(Runway* runway, const char* name, const char* value) {
    if (!name || !value) return KVN_FAIL(KVN_ERR_INVALID_ARG, "kvnValueSet");
    KVNOwned<ichar, free> key(utf8toistrAlloc(name));
    KVNOwned<ichar, free> text(utf8toistrAlloc(value));
    if (!key || !text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return kvnValueSetI(runway, key.get(), text.get());
}
