// Fuzz target: the fuzzer's bytes as a PDF file. Opens the document, loads
// every page record and parses its content (up to 200 pages), then asks for
// every object of its cross-reference table.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"

namespace {

// Objects asked for and pages parsed at most per input, so that one input
// stays quick.
constexpr int32_t kMaxObjects = 20000;
constexpr int32_t kMaxParsed = 200;

std::string gPath;

bool writeInput(const uint8_t* data, size_t size) {
    FILE* f = fopen(gPath.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!kvnInit(nullptr) || dpdInit() != 0) abort();
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    gPath = std::string(dir) + "/zv-fuzz-open-" + std::to_string(getpid()) + ".pdf";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!writeInput(data, size)) return 0;
    if (DPDOC* doc = dpDocOpen(gPath.c_str(), nullptr, 0)) {
        for (int32_t i = 0; i < doc->pageCount; i++) {
            DPPage* page = dpDocGetPage(doc, i);
            if (page && i < kMaxParsed) dpPageParse(page);
            dpDocGetPage(doc, i);
            dpPageFree(page);
            dpPageFree(page);
        }
        int32_t n = dpXRefCount(doc);
        for (int32_t i = 0; i < n && i < kMaxObjects && i < dpXRefCount(doc); i++)
            dpDocGetObj(doc, dpXRefGetIdAt(doc, i));
        dpDocFree(doc);
    }
    kvnErrorClear();
    return 0;
}
