// "pdfbench dump [--password PW] FILE PAGE" parses page PAGE (from 1) and
// prints its display list (the listing of pdfbench_dump.h).
#include "bench/pdfbench/pdfbench_dump.h"

#include <cstdio>
#include <cstdlib>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvnerror.h"

namespace {

int runDump(PbArgs& a) {
    if (a.args.size() != 2) return 2;
    char* end = nullptr;
    long number = strtol(a.args[1], &end, 10);
    if (!end || *end || number < 1) return 2;
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    int status = 0;
    if (number > doc->pageCount) {
        fprintf(stderr, "%s: page %ld out of range (%d pages)\n", a.args[0], number,
                int(doc->pageCount));
        status = 1;
    } else if (DPPage* page = dpDocGetPage(doc, int32_t(number - 1)); !page) {
        fprintf(stderr, "%s page %ld: error=%d %s\n", a.args[0], number, kvnErrorCode(),
                kvnErrorText());
        status = 1;
    } else {
        if (int rc = dpPageParse(page)) {
            fprintf(stderr, "%s page %ld: error=%d %s\n", a.args[0], number, rc, kvnErrorText());
            status = 1;
        }
        fputs(pbDumpPage(page).c_str(), stdout);
        dpPageFree(page);
    }
    dpDocFree(doc);
    return status;
}

}  // namespace

PDFBENCH_COMMAND("dump", "dump [--password PW] FILE PAGE", runDump);
