// "pdfbench save IN OUT [--password PW] [--xref-stream]" opens IN and saves
// it to OUT, with a classic cross-reference table unless --xref-stream.
//
// "pdfbench roundtrip DIR [--password PW] [--xref-stream]" saves every PDF of
// the folder to a temporary file and prints, per file, the pages before and
// after and whether the output opens again.
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"

namespace {

// Opens and saves; the page count of the input, or -1 after printing why.
int saveOne(const char* in, const char* out, const std::vector<ichar>& password, bool xrefStream) {
    DPDOC* doc = pbOpenDoc(in, password);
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

int runSave(PbArgs& a) {
    bool xrefStream = a.takeFlag("--xref-stream");
    if (a.args.size() != 2) return 2;
    return saveOne(a.args[0], a.args[1], a.password, xrefStream) < 0 ? 1 : 0;
}

int runRoundtrip(PbArgs& a) {
    bool xrefStream = a.takeFlag("--xref-stream");
    if (a.args.size() != 1) return 2;
    auto start = PbClock::now();
    int failed = roundtrip(a.args[0], a.password, xrefStream);
    printf("total %.3f s\n", pbSince(start));
    return failed ? 1 : 0;
}

}  // namespace

PDFBENCH_COMMAND("save", "save IN OUT [--password PW] [--xref-stream]", runSave);
PDFBENCH_COMMAND("roundtrip", "roundtrip DIR [--password PW] [--xref-stream]", runRoundtrip);
