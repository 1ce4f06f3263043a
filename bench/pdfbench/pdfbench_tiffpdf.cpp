// "pdfbench tiff-pdf IN OUT" converts the TIFF file IN into the PDF file OUT
// and prints "result=CODE[ message]" (CODE is the converter's 0 or 1).
#include <cstdio>

#include "bench/pdfbench/pdfbench.h"
#include "global/core/kvnerror.h"
#include "global/image/kvntiffpdf.h"

namespace {

int tiffPdf(PbArgs& a) {
    if (a.args.size() != 2) return 2;
    kvnErrorClear();  // the slot then holds only this conversion's reason
    int rc = kvnTIFFToPDF(a.args[0], a.args[1]);
    if (rc) {
        printf("result=%d %s\n", rc, kvnErrorText());
    } else {
        printf("result=0\n");
    }
    return rc ? 1 : 0;
}

PDFBENCH_FOUNDATION_COMMAND("tiff-pdf", "tiff-pdf IN OUT", tiffPdf);

}  // namespace
