// Fuzz target: the fuzzer's bytes as a PDF file, taken through what a job
// does to it: open, parse every page and mark it edited (so that the save
// rebuilds its content from the display list, text and all), save
// (alternating classic tables and cross-reference streams), then open the
// saved file again and load its pages. The arenas are poisoned in this build, so a read of memory
// an arena has taken back is reported.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"

namespace {

// Pages parsed at most per input, so that one input stays quick.
constexpr int32_t kMaxPages = 200;

std::string gIn, gOut;

bool writeInput(const uint8_t* data, size_t size) {
    FILE* f = fopen(gIn.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

void parsePages(DPDOC* doc, bool edit) {
    for (int32_t i = 0; i < doc->pageCount && i < kMaxPages; i++) {
        if (DPPage* page = dpDocGetPage(doc, i)) {
            dpPageParse(page);
            // Edited pages stay loaded until the save has written them.
            if (edit) dpPageSetModified(page);
            dpPageFree(page);
        }
        kvnErrorTolerate("a damaged page is part of what is fuzzed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!kvnInit(nullptr) || dpdInit() != 0) abort();
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string base = std::string(dir) + "/zv-fuzz-save-" + std::to_string(getpid());
    gIn = base + "-in.pdf";
    gOut = base + "-out.pdf";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!writeInput(data, size)) return 0;
    kvnErrorClear();  // each input starts clean
    DPDOC* doc = dpDocOpen(gIn.c_str(), nullptr, 0);
    if (!doc) return 0;
    parsePages(doc, true);
    int old = dpSetPDF14Compat(size & 1);
    int rc = dpDocSerialise(gOut.c_str(), doc, 0, 0, 0, 0, nullptr, 0);
    dpSetPDF14Compat(old);
    dpDocFree(doc);
    if (rc == 0) {
        if (DPDOC* again = dpDocOpen(gOut.c_str(), nullptr, 0)) {
            parsePages(again, false);
            dpDocFree(again);
        }
    }
    unlink(gOut.c_str());
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
