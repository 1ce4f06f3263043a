// "pdfbench bidi [--password PW] [--nobidi] [--save OUT] FILE" builds each
// page's text lines as begin-edit does (lines, galleys, paragraphs), puts
// them into reading order with the bidi option on (--nobidi: off), prints
// per line
//   line<TAB>PAGE<TAB>N<TAB>dir=D<TAB>TEXT
// (N the line's number on its page from 1 in galley order, D its
// paragraph's direction: 0 left to right, 1 right to left, 2 mixed, 3
// neutral, 254 undetermined; TEXT with controls as spaces), then writes the
// lines back into display order and, with --save, saves the pages as
// edited. Ends with "time bidi=SECONDS write=SECONDS".
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_chars.h"
#include "bench/tlinewords.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlbidi.h"
#include "dpd/text/dptline.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void printPage(DPPage* page) {
    std::string out;
    int32_t n = 0;
    // Galleys are listed newest first; their lines print oldest first.
    std::vector<DPVisObj*> galleys;
    for (DPVisObj* g = page->galleys; g; g = dpGalleyOf(g)->nextGalley) galleys.push_back(g);
    for (auto it = galleys.rbegin(); it != galleys.rend(); ++it)
        for (DPTLine* l = dpGalleyGetTLine(*it); l && l->galley == *it; l = l->next) {
            if (!l->count) continue;
            out += "line\t" + std::to_string(page->pageNum + 1) + "\t" + std::to_string(++n) +
                   "\tdir=" + std::to_string(dpTLGetBidiLevel(l)) + "\t";
            pbAppendText(out, dpTLGetStr(l, 0, l->count));
            out += '\n';
        }
    fwrite(out.data(), 1, out.size(), stdout);
}

int bidiCommand(PbArgs& args) {
    const char* save = args.takeOption("--save");
    const bool off = args.takeFlag("--nobidi");
    if (args.args.size() != 1) return 2;
    const int was = dpGetDoBidi();
    dpSetDoBidi(off ? 0 : 1);
    KVN_ON_EXIT { dpSetDoBidi(was); };
    const char* path = args.args[0];
    DPDOC* doc = pbOpenDoc(path, args.password);
    if (!doc) return 1;
    std::vector<DPPage*> pages;
    KVN_ON_EXIT {
        for (DPPage* page : pages) dpPageFree(page);
        dpDocFree(doc);
    };
    if (tlwBuildDocLines(doc, &pages, 0))
        fprintf(stderr, "%s: error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
    if (tlwMakeParagraphs(pages))
        fprintf(stderr, "%s: paragraph error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
    auto start = std::chrono::steady_clock::now();
    for (DPPage* page : pages) dpPageApplyBidi(page);
    const double applied = secondsSince(start);
    for (DPPage* page : pages) printPage(page);
    start = std::chrono::steady_clock::now();
    int rc = dpDocFixBidiClusters(doc);
    const double written = secondsSince(start);
    if (rc) fprintf(stderr, "%s: write-back error=%d %s\n", path, rc, kvnErrorText());
    if (save && !rc) {
        rc = tlwSaveEdited(doc, pages, save);
        if (rc) fprintf(stderr, "%s save error=%d %s\n", path, rc, kvnErrorText());
    }
    printf("time bidi=%.4f write=%.4f\n", applied, written);
    return rc ? 1 : 0;
}

}  // namespace

PDFBENCH_COMMAND("bidi", "bidi [--password PW] [--nobidi] [--save OUT] FILE", bidiCommand);
