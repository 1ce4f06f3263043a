// "pdfbench outline-text [--password PW] IN OUT [FIRST LAST]" turns the text
// of pages FIRST..LAST (1-based; all pages without them, or with 1 1, which
// the engine reads as the whole document) into glyph
// outlines and saves OUT. Prints "pages=N seconds=T" (converting and
// saving). Failures print "error=CODE message" and exit 1.
#include <cstdio>
#include <cstdlib>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_placeargs.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/text/dptextoutline.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

using namespace pbplace;

int runOutlineText(PbArgs& a) {
    int32_t first = 0, last = 0;
    if (a.args.size() != 2 && a.args.size() != 4) return 2;
    if (a.args.size() == 4 &&
        (!integer(a.args[2], &first) || !integer(a.args[3], &last) || first < 1 || last < 1))
        return 2;
    dpSetCMapsPath(ZV_RESOURCES_DIR "/cmaps");
    dpSetBuiltInFontsDir(ZV_RESOURCES_DIR "/fonts");
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    KVN_ON_EXIT { dpDocFree(doc); };
    auto start = PbClock::now();
    // 1-based pages; 0 0 asks for the whole document.
    int rc = a.args.size() == 4 ? dpDocCreateTextOutlines(doc, first - 1, last - 1)
                                : dpDocCreateTextOutlines(doc, 0, 0);
    if (!rc) rc = dpDocSerialise(a.args[1], doc, 0, 0, 0, 0, nullptr, 0);
    if (rc) return fail(rc);
    printf("pages=%d seconds=%.3f\n", int(doc->pageCount), pbSince(start));
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("outline-text", "outline-text [--password PW] IN OUT [FIRST LAST]",
                 runOutlineText);
