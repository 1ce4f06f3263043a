// "pdfbench open [--password PW] FILE..." opens each file, loads every page
// record, and prints one line per file ("FILE pages=N" or "FILE error=CODE
// message") and then the total time; it exits 1 when a file fails to open.
//
// "pdfbench parse [--password PW] FILE..." opens each file and parses every
// page into its display list, printing per file the page count, the content
// bytes (the decoded bytes of the pages' content streams) and the parse time;
// a page that fails or stops early is reported on standard error. With
// --stand-ins a line "FILE stand-ins: WORD=N ..." (or "none") follows, the
// operator words of the file that ran without a handler of their own. With
// --columns the parse looks for column rules ("Do Columns") and prints per
// page "p N rules R" and a line "rule X0 Y0 X1 Y1" for each rule not
// cleared.
#include <cstdio>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpoptable.h"
#include "dpd/text/dptltables.h"
#include "global/core/kvnerror.h"

namespace {

bool gStandIns = false;  // parse --stand-ins
bool gColumns = false;   // parse --columns

// The page's column rules that are not cleared.
void printRules(DPPage* page) {
    int32_t count = 0;
    const DPPoint* p = dpPageGetTableArray(page, &count);
    std::vector<const DPPoint*> rules;
    for (int32_t i = 0; i + 1 < count; i += 2)
        if (p[i].x != DP_TABLE_ENTRY_DELETED && p[i + 1].x != DP_TABLE_ENTRY_DELETED)
            rules.push_back(p + i);
    printf("p %d rules %d\n", int(page->pageNum + 1), int(rules.size()));
    for (const DPPoint* r : rules)
        printf("rule %.2f %.2f %.2f %.2f\n", double(r[0].x), double(r[0].y), double(r[1].x),
               double(r[1].y));
}

void printStandIns(const char* path) {
    printf("%s stand-ins:", path);
    int shown = 0;
    for (int32_t i = 0; i < DP_OPERATOR_COUNT; i++) {
        const char* word = nullptr;
        if (uint64_t n = dpOperatorStandInRuns(i, &word)) {
            printf(" %s=%llu", word, (unsigned long long)n);
            shown++;
        }
    }
    printf("%s\n", shown ? "" : " none");
}

// Opens the file and loads every page; prints its line. A page whose record
// cannot be loaded (a page lost in a damaged file) is reported on standard
// error; it still counts as a page of the document. Answers 1 when the file
// cannot be opened.
int openOne(const char* path, const std::vector<ichar>& password) {
    DPDOC* doc = pbOpenDoc(path, password);
    if (!doc) return 1;
    int32_t pages = doc->pageCount;
    for (int32_t i = 0; i < pages; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) {
            fprintf(stderr, "%s page %d: error=%d %s\n", path, int(i + 1), kvnErrorCode(), kvnErrorText());
            continue;
        }
        dpPageFree(page);
    }
    printf("%s pages=%d\n", path, int(pages));
    dpDocFree(doc);
    return 0;
}

// The decoded length of one content stream.
uint64_t streamBytes(DPStream* stream) {
    if (!stream || dpStreamReset(stream) != 0) return 0;
    static char buffer[65536];
    uint64_t total = 0;
    for (int64_t n; (n = dpStreamRead(stream, buffer, sizeof buffer)) > 0;) total += uint64_t(n);
    dpStreamReleaseFeeds(stream);
    return total;
}

// The decoded length of the page's content streams.
uint64_t contentBytes(DPDOC* doc, DPPage* page) {
    DPObj* contents = dpStreamDictValue(page->pageDict, "Contents");
    if (!contents) return 0;
    if (contents->type == DP_STREAM) return streamBytes(contents->u.stream);
    if (contents->type != DP_ARRAY || !contents->u.array) return 0;
    uint64_t total = 0;
    for (int32_t i = 0; i < contents->u.array->count; i++) {
        DPObj* e = &contents->u.array->vector[i];
        if (e->type == DP_REF) e = dpDocGetObj(doc, e->u.id);
        if (e && e->type == DP_STREAM) total += streamBytes(e->u.stream);
    }
    return total;
}

// Parses every page; the line's figures exclude opening the file and
// counting the content bytes. Answers the number of pages that failed.
int parseOne(const char* path, const std::vector<ichar>& password, double* parseSeconds, int32_t* pageTotal) {
    DPDOC* doc = pbOpenDoc(path, password);
    if (!doc) return 1;
    dpOperatorStandInReset();
    int failed = 0;
    uint64_t bytes = 0;
    double seconds = 0;
    int32_t pages = doc->pageCount;
    for (int32_t i = 0; i < pages; i++) {
        auto start = PbClock::now();
        DPPage* page = dpDocGetPage(doc, i);
        int rc = page ? dpPageParse(page) : kvnErrorCode();
        seconds += pbSince(start);
        const char* warning = page ? dpPageGetParseWarning(page, nullptr) : nullptr;
        if (!page || rc) {
            fprintf(stderr, "%s page %d: error=%d %s\n", path, int(i + 1), rc, warning ? warning : kvnErrorText());
            failed++;
        } else if (warning) {
            fprintf(stderr, "%s page %d: incomplete, %s\n", path, int(i + 1), warning);
            failed++;
        }
        if (page && gColumns) printRules(page);
        if (page) {
            bytes += contentBytes(doc, page);
            start = PbClock::now();
            dpPageFree(page);
            seconds += pbSince(start);
        }
    }
    printf("%s pages=%d content=%llu bytes parse=%.3f ms (%.3f ms/page)%s\n", path, int(pages),
           (unsigned long long)bytes, seconds * 1e3, pages ? seconds * 1e3 / pages : 0.0,
           failed ? " FAILED" : "");
    if (gStandIns) printStandIns(path);
    *parseSeconds += seconds;
    *pageTotal += pages;
    dpDocFree(doc);
    return failed;
}

int runOpen(PbArgs& a) {
    if (a.args.empty()) return 2;
    auto start = PbClock::now();
    int failed = 0;
    for (const char* f : a.args) failed += openOne(f, a.password);
    printf("total %.3f s\n", pbSince(start));
    return failed ? 1 : 0;
}

int runParse(PbArgs& a) {
    gStandIns = a.takeFlag("--stand-ins");
    gColumns = a.takeFlag("--columns");
    if (a.args.empty()) return 2;
    const int columns = dpSetDoColumns(gColumns ? 1 : dpGetDoColumns());
    auto start = PbClock::now();
    int failed = 0;
    double parseSeconds = 0;
    int32_t pages = 0;
    for (const char* f : a.args) failed += parseOne(f, a.password, &parseSeconds, &pages);
    dpSetDoColumns(columns);
    printf("parsed %d pages in %.3f s, %d failed\n", int(pages), parseSeconds, failed);
    printf("total %.3f s\n", pbSince(start));
    return failed ? 1 : 0;
}

}  // namespace

PDFBENCH_COMMAND("open", "open [--password PW] FILE...", runOpen);
PDFBENCH_COMMAND("parse", "parse [--password PW] [--stand-ins] [--columns] FILE...", runParse);
