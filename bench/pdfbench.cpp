// Inspection and timing aid for the engine's reader. Encrypted files are
// opened with the password given by --password (in UTF-8).
//
// "pdfbench open [--password PW] FILE..." opens each file, loads every page
// record, and prints one line per file ("FILE pages=N" or "FILE error=CODE
// message") and then the total time.
//
// "pdfbench parse [--password PW] FILE..." opens each file and parses every
// page into its display list, printing per file the page count, the content
// bytes (the decoded bytes of the pages' content streams) and the parse time;
// a page that fails or stops early is reported on standard error.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dpd/dparray.h"
#include "dpd/dpdoc.h"
#include "dpd/dpfdict.h"
#include "dpd/dpglobal.h"
#include "dpd/dpobjtable.h"
#include "dpd/dppage.h"
#include "dpd/dppageparse.h"
#include "dpd/dpstream.h"
#include "global/ichar.h"
#include "global/kvncontext.h"
#include "global/kvnerror.h"

namespace {

// Opens the file; a failure prints the file's line and answers none.
DPDOC* openDoc(const char* path, const std::vector<ichar>& password) {
    DPDOC* doc = dpDocOpen(path, password.data(), password.size());
    if (!doc) printf("%s error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
    return doc;
}

// Opens the file and loads every page; prints its line. A page whose record
// cannot be loaded (a page lost in a damaged file) is reported on standard
// error; it still counts as a page of the document.
void openOne(const char* path, const std::vector<ichar>& password) {
    DPDOC* doc = openDoc(path, password);
    if (!doc) return;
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
}

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The decoded length of one content stream.
uint64_t streamBytes(DPStream* stream) {
    if (!stream || dpStreamReset(stream) != 0) return 0;
    static char buffer[65536];
    uint64_t total = 0;
    for (int64_t n; (n = dpStreamRead(stream, buffer, sizeof buffer)) > 0;) total += uint64_t(n);
    dpStreamCloseFeeds(stream);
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
    DPDOC* doc = openDoc(path, password);
    if (!doc) return 1;
    int failed = 0;
    uint64_t bytes = 0;
    double seconds = 0;
    int32_t pages = doc->pageCount;
    for (int32_t i = 0; i < pages; i++) {
        auto start = Clock::now();
        DPPage* page = dpDocGetPage(doc, i);
        int rc = page ? dpPageParse(page) : kvnErrorCode();
        seconds += since(start);
        const char* warning = page ? dpPageGetParseWarning(page, nullptr) : nullptr;
        if (!page || rc) {
            fprintf(stderr, "%s page %d: error=%d %s\n", path, int(i + 1), rc, warning ? warning : kvnErrorText());
            failed++;
        } else if (warning) {
            fprintf(stderr, "%s page %d: incomplete, %s\n", path, int(i + 1), warning);
            failed++;
        }
        if (page) {
            bytes += contentBytes(doc, page);
            start = Clock::now();
            dpPageFree(page);
            seconds += since(start);
        }
    }
    printf("%s pages=%d content=%llu bytes parse=%.3f ms (%.3f ms/page)%s\n", path, int(pages),
           (unsigned long long)bytes, seconds * 1e3, pages ? seconds * 1e3 / pages : 0.0,
           failed ? " FAILED" : "");
    *parseSeconds += seconds;
    *pageTotal += pages;
    dpDocFree(doc);
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 2;
    const char* password = nullptr;
    if (argc > 2 && strcmp(argv[2], "--password") == 0) {
        password = argc > 3 ? argv[3] : nullptr;
        first = 4;
    }
    bool parse = argc > 1 && strcmp(argv[1], "parse") == 0;
    if (argc <= first || (!parse && strcmp(argv[1], "open") != 0)) {
        fprintf(stderr, "usage: %s open|parse [--password PW] FILE...\n", argv[0]);
        return 2;
    }
    if (!kvnInit(nullptr) || dpdInit() != 0) {
        fprintf(stderr, "pdfbench: the engine could not be started: %s\n", kvnErrorText());
        return 1;
    }
    std::vector<ichar> wide;
    if (password) {
        wide.resize(size_t(utf8len(password)));  // with the terminator
        utf8toistr(wide.data(), password);
        wide.pop_back();
    }
    auto start = Clock::now();
    int failed = 0;
    double parseSeconds = 0;
    int32_t pages = 0;
    for (int i = first; i < argc; i++) {
        if (parse)
            failed += parseOne(argv[i], wide, &parseSeconds, &pages);
        else
            openOne(argv[i], wide);
    }
    if (parse) printf("parsed %d pages in %.3f s, %d failed\n", int(pages), parseSeconds, failed);
    printf("total %.3f s\n", since(start));
    if (!wide.empty()) explicit_bzero(wide.data(), wide.size() * sizeof(ichar));
    dpdFree();
    kvnTerm();
    return failed ? 1 : 0;
}
