// Inspection and timing aid for the engine's reader: "pdfbench open FILE..."
// opens each file, loads every page record, and prints one line per file
// ("FILE pages=N" or "FILE error=CODE message") and then the total time.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "dpd/dpdoc.h"
#include "dpd/dpglobal.h"
#include "dpd/dppage.h"
#include "global/kvncontext.h"
#include "global/kvnerror.h"

namespace {

// Opens the file and loads every page; prints its line. A page whose record
// cannot be loaded (a page lost in a damaged file) is reported on standard
// error; it still counts as a page of the document.
void openOne(const char* path) {
    DPDOC* doc = dpDocOpen(path);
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
    if (argc < 3 || strcmp(argv[1], "open") != 0) {
        fprintf(stderr, "usage: %s open FILE...\n", argv[0]);
        return 2;
    }
    if (!kvnInit(nullptr) || dpdInit() != 0) {
        fprintf(stderr, "pdfbench: the engine could not be started: %s\n", kvnErrorText());
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    for (int i = 2; i < argc; i++) openOne(argv[i]);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("total %.3f s\n", seconds);
    dpdFree();
    kvnTerm();
    return 0;
}
