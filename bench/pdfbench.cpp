// Inspection and timing aid for the engine's reader and writer. Encrypted
// files are opened with the password given by --password (in UTF-8).
//
// "pdfbench open [--password PW] FILE..." opens each file, loads every page
// record, and prints one line per file ("FILE pages=N" or "FILE error=CODE
// message") and then the total time; it exits 1 when a file fails to open.
//
// "pdfbench parse [--password PW] FILE..." opens each file and parses every
// page into its display list, printing per file the page count, the content
// bytes (the decoded bytes of the pages' content streams) and the parse time;
// a page that fails or stops early is reported on standard error.
//
// "pdfbench save IN OUT [--password PW] [--xref-stream]" opens IN and saves
// it to OUT, with a classic cross-reference table unless --xref-stream.
//
// "pdfbench roundtrip DIR [--password PW] [--xref-stream]" saves every PDF of
// the folder to a temporary file and prints, per file, the pages before and
// after and whether the output opens again.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/write/dpserialise.h"
#include "global/ichar.h"
#include "global/kvncontext.h"
#include "global/kvnerror.h"
#include "global/kvnfile.h"

namespace {

// Opens the file; a failure prints the file's line and answers none.
DPDOC* openDoc(const char* path, const std::vector<ichar>& password) {
    DPDOC* doc = dpDocOpen(path, password.data(), password.size());
    if (!doc) printf("%s error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
    return doc;
}

// Opens the file and loads every page; prints its line. A page whose record
// cannot be loaded (a page lost in a damaged file) is reported on standard
// error; it still counts as a page of the document. Answers 1 when the file
// cannot be opened.
int openOne(const char* path, const std::vector<ichar>& password) {
    DPDOC* doc = openDoc(path, password);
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

// Opens and saves; the page count of the input, or -1 after printing why.
int saveOne(const char* in, const char* out, const std::vector<ichar>& password, bool xrefStream) {
    DPDOC* doc = openDoc(in, password);
    if (!doc) return -1;
    int32_t pages = doc->pageCount;
    int old = dpSetPDF14Compat(xrefStream ? 0 : 1);
    int rc = dpDocSerialise(out, doc, 0, 0, 0, 0, nullptr, 0);
    dpSetPDF14Compat(old);
    if (rc) printf("%s save error=%d %s\n", in, rc, kvnErrorText());
    dpDocFree(doc);
    return rc ? -1 : pages;
}

// Saves every PDF of the folder and opens the result again; answers the
// number of files that failed.
int roundtrip(const char* dir, const std::vector<ichar>& password, bool xrefStream) {
    std::vector<std::string> files;
    DIR* d = opendir(dir);
    if (!d) {
        fprintf(stderr, "pdfbench: cannot read folder %s: %s\n", dir, strerror(errno));
        return 1;
    }
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".pdf") == 0)
            files.push_back(std::string(dir) + "/" + name);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    char out[KVN_PATH_SIZE];
    if (kvnTempFile(out) != 0) {
        fprintf(stderr, "pdfbench: no temporary file: %s\n", kvnErrorText());
        return 1;
    }
    int failures = 0;
    for (const std::string& f : files) {
        int before = saveOne(f.c_str(), out, password, xrefStream);
        if (before < 0) {
            failures++;
            continue;
        }
        DPDOC* again = dpDocOpen(out, password.data(), password.size());
        int after = again ? again->pageCount : -1;
        printf("%s pages=%d saved=%d reopens=%s\n", f.c_str(), before, after, again ? "yes" : "no");
        if (!again || after != before) failures++;
        dpDocFree(again);
    }
    unlink(out);
    return failures;
}

}  // namespace

int usage(const char* self) {
    fprintf(stderr,
            "usage: %s open|parse [--password PW] FILE...\n"
            "       %s save IN OUT [--password PW] [--xref-stream]\n"
            "       %s roundtrip DIR [--password PW] [--xref-stream]\n",
            self, self, self);
    return 2;
}

int main(int argc, char** argv) {
    if (argc < 3) return usage(argv[0]);
    std::string command = argv[1];
    bool fileCommand = command == "open" || command == "parse";
    const char* password = nullptr;
    bool xrefStream = false;
    std::vector<const char*> args;
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "--password") == 0 && i + 1 < argc)
            password = argv[++i];
        else if (!fileCommand && strcmp(argv[i], "--xref-stream") == 0)
            xrefStream = true;
        else
            args.push_back(argv[i]);
    }
    if ((fileCommand && args.empty()) || (command == "save" && args.size() != 2) ||
        (command == "roundtrip" && args.size() != 1) || (!fileCommand && command != "save" && command != "roundtrip"))
        return usage(argv[0]);
    if (!kvnInit(nullptr) || dpdInit() != 0) {
        fprintf(stderr, "pdfbench: the engine could not be started: %s\n", kvnErrorText());
        return 1;
    }
    dpSetAppName("pdfbench");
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
    if (command == "save") {
        failed = saveOne(args[0], args[1], wide, xrefStream) < 0 ? 1 : 0;
    } else if (command == "roundtrip") {
        failed = roundtrip(args[0], wide, xrefStream);
    } else {
        for (const char* f : args) {
            if (command == "parse")
                failed += parseOne(f, wide, &parseSeconds, &pages);
            else
                failed += openOne(f, wide);
        }
    }
    if (command == "parse") printf("parsed %d pages in %.3f s, %d failed\n", int(pages), parseSeconds, failed);
    if (command != "save") printf("total %.3f s\n", since(start));
    if (!wide.empty()) explicit_bzero(wide.data(), wide.size() * sizeof(ichar));
    dpdFree();
    kvnTerm();
    return failed ? 1 : 0;
}
