// "pdfbench pdfafonts [--password PW] IN OUT" runs the PDF/A font pass over
// IN (CIDSet, CIDToGIDMap and CharSet for the fonts the text uses) and
// saves OUT. Prints "pdfafonts rc=CODE time=SECONDS", then "kept
// error=CODE message" when a font was left out with its reason.
#include <chrono>
#include <cstdio>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "global/core/kvnerror.h"

namespace {

int pdfaFontsCommand(PbArgs& args) {
    if (args.args.size() != 2) return 2;
    DPDOC* doc = pbOpenDoc(args.args[0], args.password);
    if (!doc) return 1;
    kvnErrorClear();  // the pass starts clean
    auto start = std::chrono::steady_clock::now();
    int rc = dpDocConvertFontsToPDFA(doc);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("pdfafonts rc=%d time=%.4f\n", rc, seconds);
    if (rc)
        fprintf(stderr, "%s: error=%d %s\n", args.args[0], rc, kvnErrorText());
    else if (kvnErrorCode())
        printf("kept error=%d %s\n", kvnErrorCode(), kvnErrorText());
    int saved = rc ? 1 : pbSaveDoc(doc, args.args[1]);
    dpDocFree(doc);
    return rc || saved ? 1 : 0;
}

}  // namespace

PDFBENCH_COMMAND("pdfafonts", "pdfafonts [--password PW] IN OUT", pdfaFontsCommand);
