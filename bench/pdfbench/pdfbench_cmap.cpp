// "pdfbench cmap [--dir DIR] NAME HEXCODE..." loads the named CMap from the
// CMaps directory (DIR, else the resources tree) into an empty document and
// prints
//   cmap NAME ranges=R records=M        (or "cmap NAME error=CODE")
// then for each code "HEXCODE len=L -> U1 U2..." with the hex units of the
// chain look-up, or "HEXCODE len=L unmapped". L is the code length the CMap
// gives the code's first byte.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dpcmap.h"
#include "global/core/kvnerror.h"

namespace {

int runCMap(PbArgs& a) {
    const char* dir = a.takeOption("--dir");
    if (a.args.empty()) return 2;
    std::string path = dir ? dir : ZV_RESOURCES_DIR "/cmaps";
    dpSetCMapsPath(path.c_str());
    kvnErrorClear();  // the names file beside the CMaps is not needed here
    DPDOC* doc = dpDocNew();
    if (!doc) {
        fprintf(stderr, "cmap: no document: %s\n", kvnErrorText());
        return 1;
    }
    const char* name = a.args[0];
    DPCMap* cmap = dpCMapLoadByName(doc, name);
    if (!cmap) {
        printf("cmap %s error=%d\n", name, kvnErrorCode());
        dpDocFree(doc);
        return 1;
    }
    printf("cmap %s ranges=%d records=%u\n", name, int(cmap->rangeCount),
           unsigned(cmap->recordCount));
    for (size_t i = 1; i < a.args.size(); i++) {
        const char* hex = a.args[i];
        std::string digits(hex);
        unsigned long code = strtoul(hex, nullptr, 16);
        int first = digits.size() > 2 ? int((code >> (4 * (digits.size() - 2))) & 0xFF) : int(code);
        int len = dpCMapCodeLength(cmap, first);
        uint16_t units[100];
        int n = dpCMapChainLookup(cmap, nullptr, units, 100, uint32_t(code));
        if (n == 0) {
            printf("%s len=%d unmapped\n", hex, len);
            continue;
        }
        printf("%s len=%d ->", hex, len);
        for (int k = 0; k < n; k++) printf(" %04X", units[k]);
        printf("\n");
    }
    dpCMapFree(cmap);
    dpDocFree(doc);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("cmap", "cmap [--dir DIR] NAME HEXCODE...", runCMap);
