// Inspection and timing aid for the engine's reader:
// "pdfbench open [--password PW] FILE..." opens each file (encrypted ones
// with the password, given in UTF-8), loads every page record, and prints
// one line per file ("FILE pages=N" or "FILE error=CODE message") and then
// the total time.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dpd/dpdoc.h"
#include "dpd/dpglobal.h"
#include "dpd/dppage.h"
#include "global/ichar.h"
#include "global/kvncontext.h"
#include "global/kvnerror.h"

namespace {

// Opens the file and loads every page; prints its line. A page whose record
// cannot be loaded (a page lost in a damaged file) is reported on standard
// error; it still counts as a page of the document.
void openOne(const char* path, const std::vector<ichar>& password) {
    DPDOC* doc = dpDocOpen(path, password.data(), password.size());
    if (!doc) {
        printf("%s error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
        return;
    }
    int32_t pages = doc->pageCount;
    for (int32_t i = 0; i < pages; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) {
            fprintf(stderr, "%s page %d: error=%d %s\n", path, int(i + 1), kvnErrorCode(), kvnErrorText());
            continue;
        }
        dpPageFree(page);
    }
    printf("%s pages=%d\n", path, int(pages));
    dpDocFree(doc);
}

}  // namespace

int main(int argc, char** argv) {
    int first = 2;
    const char* password = nullptr;
    if (argc > 2 && strcmp(argv[2], "--password") == 0) {
        password = argc > 3 ? argv[3] : nullptr;
        first = 4;
    }
    if (argc <= first || strcmp(argv[1], "open") != 0) {
        fprintf(stderr, "usage: %s open [--password PW] FILE...\n", argv[0]);
        return 2;
    }
    if (!kvnInit(nullptr) || dpdInit() != 0) {
        fprintf(stderr, "pdfbench: the engine could not be started: %s\n", kvnErrorText());
        return 1;
    }
    std::vector<ichar> wide;
    if (password) {
        wide.resize(size_t(utf8len(password)));  // with the terminator
        utf8toistr(wide.data(), password);
        wide.pop_back();
    }
    auto start = std::chrono::steady_clock::now();
    for (int i = first; i < argc; i++) openOne(argv[i], wide);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("total %.3f s\n", seconds);
    explicit_bzero(wide.data(), wide.size() * sizeof(ichar));
    dpdFree();
    kvnTerm();
    return 0;
}
