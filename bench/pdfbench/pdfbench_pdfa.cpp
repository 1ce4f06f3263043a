// "pdfbench pdfa IN OUT [--password PW]" saves IN as PDF/A-1b to OUT the
// way the server does: the document opened through the runway, the save
// made in PDF/A mode with the runway's renderer for transparent objects,
// its converter for inline images and its whole-document image pass, and
// the PDF/A switch restored after. Prints "pdfa rc=CODE time=SECONDS" and,
// on a failure, "error=CODE message" (no file is written then).
#include <cstdio>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_runwaydoc.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "runway2/document/kvndoc.h"
#include "runway2/pictures/kvnpdfa.h"

namespace {

int pdfaCommand(PbArgs& args) {
    if (args.args.size() != 2) return 2;
    // The output intent's profile and the fonts PDF/A embeds lie beside
    // the program.
    if (!dpGetBuiltInFontsDir()[0]) dpSetBuiltInFontsDir(ZV_RESOURCES_DIR "/fonts");
    pbUseResourceCMaps();
    auto start = PbClock::now();
    PbRunwayDoc opened;
    if (!opened.open(args.args[0], args.password, kvnDocDefaultFeatures())) return 1;
    kvnErrorClear();  // the save starts clean
    const int previous = dpGetPDFAMode();
    dpSetPDFAMode(1);
    KVN_ON_EXIT { dpSetPDFAMode(previous); };
    int rc = 0;
    if (SerialisationInfo* sz = szCreate(args.args[1], opened.engine)) {
        szSetOptions(sz, 0, 0, 0, 0, 0);
        szSetCallbacks(sz, nullptr, kvnMakeImagesPDFACompatible, pdfaImageCallback,
                       kvnRenderForPDFA, opened.doc);
        rc = szWriteDocument(sz);
    } else {
        rc = kvnErrorOr(KVN_ERR_OPEN_FAILED);
    }
    if (rc) printf("error=%d %s\n", rc, kvnErrorText());
    printf("pdfa rc=%d time=%.4f\n", rc, pbSince(start));
    return rc ? 1 : 0;
}

}  // namespace

PDFBENCH_COMMAND("pdfa", "pdfa IN OUT [--password PW]", pdfaCommand);
