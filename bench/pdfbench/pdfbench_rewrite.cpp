// "pdfbench rewrite IN OUT [--password PW] [--forms]" parses every page of
// IN, marks it edited (with --forms its Form groups changed too) and saves
// to OUT, so that every page the content-stream writer can write is rebuilt
// from its display list. Prints "page N regenerated" or "page N kept:
// REASON" for each page, then the time taken.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/content/visual/dpform.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/write/dppagewrite.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"

namespace {

int runRewrite(PbArgs& a) {
    bool forms = a.takeFlag("--forms");
    if (a.args.size() != 2) return 2;
    auto start = PbClock::now();
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    std::vector<std::string> lines;
    for (int32_t i = 0; i < doc->pageCount; i++) {
        kvnErrorClear();  // each page starts clean
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) {
            lines.push_back("page " + std::to_string(i + 1) + " kept: it cannot be loaded");
            continue;
        }
        dpPageParse(page);
        if (forms) dpPageSetFormsChanged(page, 1);
        const char* why = dpPageStreamKeepReason(page);
        lines.push_back("page " + std::to_string(i + 1) +
                        (why ? std::string(" kept: ") + why : " regenerated"));
        // Edited pages stay loaded until the save has written them.
        dpPageSetModified(page);
        dpPageFree(page);
    }
    kvnErrorClear();  // the save starts clean
    int rc = dpDocSerialise(a.args[1], doc, 0, 0, 0, 0, nullptr, 0);
    for (const std::string& line : lines) printf("%s\n", line.c_str());
    if (rc) printf("%s save error=%d %s\n", a.args[0], rc, kvnErrorText());
    dpDocFree(doc);
    printf("total %.3f s\n", pbSince(start));
    return rc ? 1 : 0;
}

}  // namespace

PDFBENCH_COMMAND("rewrite", "rewrite IN OUT [--password PW] [--forms]", runRewrite);
