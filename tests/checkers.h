// The independent checkers the tests hold our files against: qpdf and the
// poppler tools, run on a file (or on bytes written to a temporary file).
// Each answers the program's exit status and outputs (status 0: no fault).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/procrun.h"

namespace checkers {

// The program's arguments: the options, then the trailing ones.
inline ProcResult run(std::vector<std::string> args, const std::vector<std::string>& options,
                      const std::vector<std::string>& tail) {
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), tail.begin(), tail.end());
    return procRun(args);
}

// The checker run on the bytes written to a temporary file, removed after.
template <typename Checker>
ProcResult onBytes(const std::string& bytes, Checker check) {
    char path[] = "/tmp/zvcheckXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {};
    bool written = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    close(fd);
    ProcResult r = written ? check(std::string(path)) : ProcResult{};
    unlink(path);
    return r;
}

}  // namespace checkers

// qpdf --check: the file's structure and every stream's data (3: warnings).
inline ProcResult qpdfCheck(const std::string& path, const std::vector<std::string>& options = {}) {
    return checkers::run({"qpdf"}, options, {"--check", path});
}
inline ProcResult qpdfCheckBytes(const std::string& bytes, const std::vector<std::string>& options = {}) {
    return checkers::onBytes(bytes, [&](const std::string& path) { return qpdfCheck(path, options); });
}

// qpdf --json: its description of the file on the standard output.
inline ProcResult qpdfJson(const std::string& path, const std::vector<std::string>& options = {}) {
    return checkers::run({"qpdf", "--json"}, options, {path});
}

// pdftotext: the text of the pages on the standard output.
inline ProcResult pdfToText(const std::string& path, const std::vector<std::string>& options = {}) {
    return checkers::run({"pdftotext"}, options, {path, "-"});
}

// pdffonts: a heading of two lines, then one line a font: name, type,
// encoding, embedded, subset, ToUnicode, object number and generation.
inline ProcResult pdfFonts(const std::string& path, const std::vector<std::string>& options = {}) {
    return checkers::run({"pdffonts"}, options, {path});
}

// The font lines of pdffonts without their object numbers, which a save
// may change: what two files show of their fonts can be compared.
inline std::string fontsWithoutObjects(const std::string& out) {
    std::string kept;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        at = end + 1;
        // The last two fields are the object's number and generation.
        for (int field = 0; field < 2; field++) {
            size_t last = line.find_last_not_of(' ');
            if (last == std::string::npos) break;
            size_t space = line.find_last_of(' ', last);
            line.erase(space == std::string::npos ? 0 : space);
        }
        kept += line + "\n";
    }
    return kept;
}

// pdfinfo: the document's information, one "Key: value" a line.
inline ProcResult pdfInfo(const std::string& path, const std::vector<std::string>& options = {}) {
    return checkers::run({"pdfinfo"}, options, {path});
}

// pdftoppm: the pages rendered, as PPM images one after another on the
// standard output.
inline ProcResult pdfToPpm(const std::string& path, const std::vector<std::string>& options = {}) {
    return checkers::run({"pdftoppm"}, options, {path});
}
