// "pdfbench compare [--password PW] A B [--text] [--text-only] [--out
// DIFF.pdf] [--base BASE.pdf]" compares two documents as the server's
// "Compare" does. Visually (the default): "page N diff=D" per page (percent)
// and "average=X", the comparison document saved to DIFF.pdf when some page
// differs (its pages sized by BASE.pdf's first page, else Letter). With
// --text (or --text-only, characters without their formatting): one line
// "record page=P runs=R whole=F text="…"" per difference (pages from 1).
// Then "total T s"; a failure prints "error=CODE message" and exits 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_runwaydoc.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"
#include "runway2/document/kvncompare.h"
#include "runway2/document/kvndoc.h"

namespace {

int compareCommand(PbArgs& args) {
    const bool textOnly = args.takeFlag("--text-only");
    const bool text = args.takeFlag("--text") || textOnly;
    const char* out = args.takeOption("--out");
    const char* base = args.takeOption("--base");
    if (args.args.size() != 2 || (text && (out || base))) return 2;
    auto start = PbClock::now();
    PbRunwayDoc a, b;
    if (!a.open(args.args[0], args.password, kvnDocDefaultFeatures())) return 1;
    if (!b.open(args.args[1], args.password, kvnDocDefaultFeatures())) return 1;
    KVNCompare c{};
    c.runway = a.runway;
    c.mode = text ? KVN_COMPARE_TEXT : KVN_COMPARE_VISUAL;
    c.textOnly = textOnly;
    c.docA = a.doc;
    c.docB = b.doc;
    c.outputPath = out;
    c.basePath = base;
    KVN_ON_EXIT { kvnCompareFree(&c); };
    kvnErrorClear();  // the comparison starts clean
    if (int rc = kvnComparePDFs(&c)) {
        printf("error=%d %s\n", rc, kvnErrorText());
        return 1;
    }
    if (text) {
        for (int32_t i = 0; i < kvnCompareRecordCount(&c); i++) {
            const KVNCompareRecord* r = kvnCompareGetRecord(&c, i);
            KVNOwned<char, free> utf8(istrtoUTF8Alloc(r->text));
            printf("record page=%d runs=%d whole=%d text=\"%s\"\n", int(r->pageIndex + 1),
                   int(r->runCount), int(r->whole), utf8 ? utf8.get() : "");
        }
    } else {
        for (int32_t i = 0; i < c.pageCount; i++)
            printf("page %d diff=%g\n", int(i + 1), double(c.pageDiffs[i]));
        printf("average=%g\n", double(c.average));
    }
    const double seconds = pbSince(start);
    printf("total %.3f s\n", seconds);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("compare",
                 "compare [--password PW] A B [--text] [--text-only] [--out DIFF.pdf] "
                 "[--base BASE.pdf]",
                 compareCommand);
