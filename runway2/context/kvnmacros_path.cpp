// File and path macros: FILENAME, CLEAN_FILENAME, PATHNAME, HEAD, TAIL and
// FTRUNC, on the active document's path or on a path argument.
#include <algorithm>
#include <string>

#include "global/core/kvnerror.h"
#include "global/text/utils_path.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnmacrospriv.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"

using namespace kvnmacros;

namespace {

// Call this only after macroCheckDocScope has succeeded, as the macros below do; it makes no check
// of its own.
const char* docPath(const Runway* runway) { return kvnDocGetPath(kvnRunwayGetDoc(runway)); }

int headMatch(const ichar* name, void*) { return nameIs(name, "HEAD"); }
int tailMatch(const ichar* name, void*) { return nameIs(name, "TAIL"); }

int writePathPart(ichar** out, ichar* end, int argc, ichar** argv, Runway* runway, bool head) {
    std::string path;
    if (argc > 1) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "%s", head ? "HEAD" : "TAIL");
    if (argc == 1) {
        if (int rc = argPath(argv[0], &path)) return rc;
    }
    // The document check applies even when a path argument was given, so HEAD and TAIL need a
    // document in both forms. It also has to come before docPath is used.
    if (int rc = macroCheckDocScope(runway, "HEAD/TAIL")) return rc;
    if (argc == 0) path = docPath(runway);
    char dir[KVN_PATH_SIZE], name[KVN_PATH_SIZE];
    // One split makes both parts; `head` picks which of them is written.
    if (int rc = splitPath(dir, name, path.c_str())) return rc;
    return putUTF8(out, end, head ? dir : name);
}

// An argument count of 0 selects the document's path, and argv is then not read, so null will do.
int headExpand(ichar** out, ichar* end, void* data) {
    return writePathPart(out, end, 0, nullptr, static_cast<Runway*>(data), true);
}
int headExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    return writePathPart(out, end, argc, argv, static_cast<Runway*>(data), true);
}
int tailExpand(ichar** out, ichar* end, void* data) {
    return writePathPart(out, end, 0, nullptr, static_cast<Runway*>(data), false);
}
int tailExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    return writePathPart(out, end, argc, argv, static_cast<Runway*>(data), false);
}

int ftruncMatch(const ichar* name, void*) { return nameIs(name, "FTRUNC"); }

int ftruncExpand(ichar** out, ichar* end, int argc, ichar** argv, void*) {
    if (argc > 1) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "Too many arguments for FTRUNC macro");
    std::string path;
    if (int rc = argPath(argv[0], &path)) return rc;
    char buffer[KVN_PATH_SIZE];
    // std::string::copy adds no terminator, so the next line does. The path must be shorter than
    // KVN_PATH_SIZE for both to fit. The array is needed because normalisePath works in place.
    path.copy(buffer, path.size());
    buffer[path.size()] = 0;
    if (int rc = normalisePath(buffer)) return rc;
    return putUTF8(out, end, buffer);
}

int pathnameMatch(const ichar* name, void*) { return nameIs(name, "PATHNAME"); }

int pathnameExpand(ichar** out, ichar* end, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (int rc = macroCheckDocScope(runway, "PATHNAME")) return rc;
    return putUTF8(out, end, docPath(runway));
}

int cleanMatch(const ichar* name, void*) { return nameIs(name, "CLEAN_FILENAME"); }

int writeCleanFileStem(ichar** out, ichar* end, const std::string& path) {
    char stem[KVN_PATH_SIZE];
    if (int rc = fileStem(stem, path.c_str())) return rc;
    // The start is kept because putUTF8 moves *out; the loop then edits the characters just
    // written one for one, so the length stays the same. A stem written as a[1]#b becomes a(1)_b.
    // Letters, digits, anything from 0x100 up and the marks listed below stay; the rest turn into
    // underscores.
    ichar* start = *out;
    if (int rc = putUTF8(out, end, stem)) return rc;
    for (ichar* p = start; p < *out; p++) {
        ichar c = *p;
        if (c >= 0x100 || icisalnum(c)) continue;
        if (c == '[')
            *p = '(';
        else if (c == ']')
            *p = ')';
        else if (!(c == '(' || c == ')' || c == ' ' || c == '+' || c == '-' || c == '.' ||
                   c == '='))
            *p = '_';
    }
    return 0;
}

int cleanExpand(ichar** out, ichar* end, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (int rc = macroCheckDocScope(runway, "CLEAN_FILENAME")) return rc;
    return writeCleanFileStem(out, end, docPath(runway));
}

int cleanExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void*) {
    if (argc > 1) return KVN_FAIL(KVN_ERR_SYNTAX, "CLEAN_FILENAME requires 0 or 1 args");
    std::string path;
    // A given path is cleaned without a document check, unlike in HEAD and TAIL, and the data
    // pointer is not used.
    if (int rc = argPath(argv[0], &path)) return rc;
    return writeCleanFileStem(out, end, path);
}

int filenameMatch(const ichar* name, void*) { return nameIs(name, "FILENAME"); }

// The name `levels` folders above the file, its extension cut; "" when the
// path has fewer folders or levels is negative.
int writeFileName(ichar** out, ichar* end, Runway* runway, int64_t levels) {
    if (int rc = macroCheckDocScope(runway, "FILENAME")) return rc;
    std::string path = docPath(runway);
    char dir[KVN_PATH_SIZE] = "", name[KVN_PATH_SIZE] = "";
    // Each pass splits off the last name and goes on with the folder part, so levels + 1 passes
    // are made. For /a/b/c.pdf, level 0 takes c.pdf and writes c, level 1 gives b and level 2
    // gives a. A negative level makes no pass and leaves the stem empty, which is written as empty
    // text without an error.
    for (int64_t i = 0; i <= levels; i++) {
        if (int rc = splitPath(dir, name, path.c_str())) return rc;
        path = dir;
    }
    char stem[KVN_PATH_SIZE] = "";
    if (levels >= 0) {
        // The extension is cut from folder names as well as from the file's own name.
        if (int rc = splitExtension(stem, nullptr, name)) return rc;
    }
    return putUTF8(out, end, stem, "Filename macro");
}

int filenameExpand(ichar** out, ichar* end, void* data) {
    return writeFileName(out, end, static_cast<Runway*>(data), 0);
}

int filenameExpandArgs(ichar** out, ichar* end, int, ichar** argv, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (int rc = macroCheckDocScope(runway, "FILENAME")) return rc;
    // Deeper than any path of 511 bytes can go.
    int64_t levels = std::min<int64_t>(argInt(argv[0], 100), KVN_PATH_SIZE);
    return writeFileName(out, end, runway, levels);
}

}  // namespace

// The path family writes the caller's path of the document and paths the
// template gives (marked when they hold text of the document).
int registerHeadTailMacros(Runway* runway) {
    registerSet(runway, headMatch, headExpand, headExpandArgs, runway, 0, 0, 0);
    return registerSet(runway, tailMatch, tailExpand, tailExpandArgs, runway, 0, 0, 0);
}

int registerFtruncMacro(Runway* runway) {
    // FTRUNC works only on a path it is given, so it has no form without an argument.
    return registerSet(runway, ftruncMatch, nullptr, ftruncExpand, runway, 0, 0, 0);
}

int registerPathnameMacro(Runway* runway) {
    return registerSet(runway, pathnameMatch, pathnameExpand, nullptr, runway, 0, 0, 0);
}

int registerCleanFilenameMacro(Runway* runway) {
    return registerSet(runway, cleanMatch, cleanExpand, cleanExpandArgs, runway, 0, 0, 0);
}

int registerFilenameMacro(Runway* runway) {
    return registerSet(runway, filenameMatch, filenameExpand, filenameExpandArgs, runway, 0, 0, 0);
}
