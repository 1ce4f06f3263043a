// "pdfbench threads [--password PW] FILE" prints the document's article
// threads: "t N TITLE" for thread N (from 0, the title in UTF-8, left off
// when empty), then "b INDEX PAGE" for each bead along its chain, INDEX the
// bead's position in its thread (-1 when it has none) and PAGE its page
// from 1 (0 when it has none). A chain that loops ends where it meets a bead
// a second time.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_set>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpthread.h"
#include "dpd/page/dppage.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"

namespace {

void printTitle(int32_t n, DPObj* thread) {
    ichar title[1025];
    int32_t units = dpThreadGetiInfo(thread, "Title", title, 1024);
    title[units > 0 ? units : 0] = 0;
    std::unique_ptr<char, decltype(&free)> text(istrtoUTF8Alloc(title), &free);
    printf("t %d%s%s\n", int(n), text && *text ? " " : "", text ? text.get() : "");
}

void printBeads(DPDOC* doc, DPObj* thread) {
    std::unordered_set<DPDict*> seen;
    for (DPDict* bead = dpThreadGetFirstBead(thread); bead && seen.insert(bead).second;
         bead = dpBeadGetNext(bead)) {
        int32_t index = dpBeadGetIndex(bead);
        DPPage* page = dpBeadGetPage(doc, bead);
        int32_t pageNum = page ? dpPageGetPageNum(page) + 1 : 0;
        dpPageFree(page);
        kvnErrorClear();  // each bead is reported on its own
        printf("b %d %d\n", int(index), int(pageNum));
    }
}

int runThreads(PbArgs& a) {
    if (a.args.size() != 1) return 2;
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    int32_t count = dpDocGetThreadCount(doc);
    for (int32_t n = 0; n < count; n++) {
        DPObj* thread = dpDocGetThread(doc, n);
        printTitle(n, thread);
        printBeads(doc, thread);
        kvnErrorClear();  // each thread is reported on its own
    }
    dpDocFree(doc);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("threads", "threads [--password PW] FILE", runThreads);
