// "pdfbench cropmarks [--password PW] FILE [PAGE]" prints, for each page (or
// page PAGE, from 1), the boxes its crop marks describe:
//   page N trim=L B R T bleed=L B R T parse=P search=S
// (all zeros when the page has none; P the time of loading and parsing the
// page, S the time of both searches). Exits 1 when the file cannot be
// opened.
#include <cstdio>
#include <cstdlib>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/page/dpcropmarks.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

int runCropMarks(PbArgs& a) {
    if (a.args.empty() || a.args.size() > 2) return 2;
    const int only = a.args.size() == 2 ? atoi(a.args[1]) : 0;
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    KVN_ON_EXIT { dpDocFree(doc); };
    for (int32_t i = 0; i < doc->pageCount; i++) {
        if (only && i + 1 != only) continue;
        kvnErrorClear();  // each page starts clean
        auto start = PbClock::now();
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) {
            printf("page %d error=%d %s\n", int(i + 1), kvnErrorCode(), kvnErrorText());
            continue;
        }
        KVN_ON_EXIT { dpPageFree(page); };
        int status = 0;
        dpPageGetFirstVisual(page, &status);
        const double parse = pbSince(start);
        start = PbClock::now();
        DPRect trim{}, bleed{};
        int rc = dpPageGetAutoTrimBox(page, &trim);
        if (!rc) rc = dpPageGetAutoBleedBox(page, &bleed);
        const double seconds = pbSince(start);
        if (rc) {
            printf("page %d error=%d %s\n", int(i + 1), rc, kvnErrorText());
            continue;
        }
        printf("page %d trim=%g %g %g %g bleed=%g %g %g %g parse=%.3f search=%.3f\n", int(i + 1),
               double(trim.left), double(trim.bottom), double(trim.right), double(trim.top),
               double(bleed.left), double(bleed.bottom), double(bleed.right), double(bleed.top),
               parse, seconds);
    }
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("cropmarks", "cropmarks [--password PW] FILE [PAGE]", runCropMarks);
