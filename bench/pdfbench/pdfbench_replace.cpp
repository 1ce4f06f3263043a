// "pdfbench replace [--password PW] [--underline] [--bold] [--bidi] FILE PAGE OLD NEW OUT"
// replaces the
// first OLD in the text of page PAGE's lines (from 1) by NEW and saves the
// document to OUT: the page is begun for editing through the runway (its
// lines and those of the pages its chains link to built, see
// pbBeginEditPage), OLD is found (a space in it
// matches U+0020, U+E001 or a line end), its chars are deleted last first,
// NEW is inserted in their place and the chain is reflowed. Prints
// "replaced page=P line=L index=I lines=N->M": the line (among the page's
// lines, from 1) and index of OLD's first char, and the chain's lines
// holding text before and after. Without OLD it prints "not found", writes
// nothing and exits 1. --underline turns detection of lines under and
// through the text on (as tlines --underline), so that they follow the edit.
// With --bold the engine's bold detection is on while
// the lines are built and the document saved (fake-bold chars written with
// their offset copies). With --bidi the engine's bidi option is on: the
// page's paragraphs go into reading order and are shaped before the
// replace, and the reflow shapes the edited paragraph again.
#include <cstdio>
#include <cstdlib>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_textedit.h"
#include "bench/tlinewords.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/text/dptlbidi.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

int replaceCommand(PbArgs& args) {
    const int underlining = dpGetDoUnderlining();
    dpSetDoUnderlining(args.takeFlag("--underline") ? 1 : 0);
    KVN_ON_EXIT { dpSetDoUnderlining(underlining); };
    const bool bold = args.takeFlag("--bold");
    const int detect = dpGetDetectBold();
    if (bold) dpSetDetectBold(1);
    KVN_ON_EXIT { dpSetDetectBold(detect); };
    const bool bidi = args.takeFlag("--bidi");
    PbEditArgs e;
    if (!pbTakeEditArgs(args, &e)) return 2;
    const char *path = e.path, *find = e.text, *with = e.arg, *out = e.out;
    const int wasBidi = dpGetDoBidi();
    if (bidi) dpSetDoBidi(1);
    KVN_ON_EXIT { dpSetDoBidi(wasBidi); };
    PbPageLines lines;
    if (pbBeginEditPage(path, args.password, e.pageNum, &lines)) return 1;
    if (bidi)
        for (DPPage* page : lines.pages) dpPageApplyBidi(page);
    TlwReplaced where;
    int found = tlwReplaceFirst(lines.pages.front(), find, with, &where);
    if (found == 0) {
        printf("not found\n");
        return 1;
    }
    if (found < 0) {
        fprintf(stderr, "%s replace error=%d %s\n", path, -found, kvnErrorText());
        return 1;
    }
    if (pbSaveEditedLines(&lines, path, out)) return 1;
    printf("replaced page=%d line=%d index=%d lines=%d->%d\n", int(e.pageNum), int(where.line),
           int(where.index), int(where.linesBefore), int(where.linesAfter));
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("replace",
                 "replace [--password PW] [--underline] [--bold] [--bidi] FILE PAGE OLD NEW OUT",
                 replaceCommand);
