// Inspection and timing aid for the engine's reader and writer. Encrypted
// files open with the password (given in UTF-8).
//   pdfbench open [--password PW] FILE...
//       opens each file, loads every page record, and prints one line per
//       file ("FILE pages=N" or "FILE error=CODE message") and then the
//       total time;
//   pdfbench save IN OUT [--password PW] [--xref-stream]
//       opens IN and saves it to OUT (a classic cross-reference table unless
//       --xref-stream);
//   pdfbench roundtrip DIR [--password PW] [--xref-stream]
//       saves every PDF of the folder to a temporary file and prints, per
//       file, the pages before and after and whether the output opens again.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/dpdoc.h"
#include "dpd/dpglobal.h"
#include "dpd/dppage.h"
#include "dpd/dpserialise.h"
#include "global/ichar.h"
#include "global/kvncontext.h"
#include "global/kvnerror.h"
#include "global/kvnfile.h"

namespace {

struct Options {
    std::vector<ichar> password;
    bool xrefStream = false;
};

DPDOC* openWith(const char* path, const Options& o) {
    return dpDocOpen(path, o.password.data(), o.password.size());
}

// Opens the file and loads every page; prints its line. A page whose record
// cannot be loaded (a page lost in a damaged file) is reported on standard
// error; it still counts as a page of the document.
void openOne(const char* path, const Options& o) {
    DPDOC* doc = openWith(path, o);
    if (!doc) {
        printf("%s error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
        return;
    }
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

// Opens and saves; the page count of the input, or -1 after printing why.
int saveOne(const char* in, const char* out, const Options& o) {
    DPDOC* doc = openWith(in, o);
    if (!doc) {
        printf("%s error=%d %s\n", in, kvnErrorCode(), kvnErrorText());
        return -1;
    }
    int32_t pages = doc->pageCount;
    int old = dpSetPDF14Compat(o.xrefStream ? 0 : 1);
    int rc = dpDocSerialise(out, doc, 0, 0, 0, 0, nullptr, 0);
    dpSetPDF14Compat(old);
    if (rc) printf("%s save error=%d %s\n", in, rc, kvnErrorText());
    dpDocFree(doc);
    return rc ? -1 : pages;
}

int roundtrip(const char* dir, const Options& o) {
    std::vector<std::string> files;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".pdf") == 0)
                files.push_back(std::string(dir) + "/" + name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    char out[KVN_PATH_SIZE];
    if (kvnTempFile(out) != 0) {
        fprintf(stderr, "pdfbench: no temporary file: %s\n", kvnErrorText());
        return 1;
    }
    int failures = 0;
    for (const std::string& f : files) {
        int before = saveOne(f.c_str(), out, o);
        if (before < 0) {
            failures++;
            continue;
        }
        DPDOC* again = openWith(out, o);
        int after = again ? again->pageCount : -1;
        printf("%s pages=%d saved=%d reopens=%s\n", f.c_str(), before, after, again ? "yes" : "no");
        if (!again || after != before) failures++;
        dpDocFree(again);
    }
    unlink(out);
    return failures ? 1 : 0;
}

int usage(const char* self) {
    fprintf(stderr,
            "usage: %s open [--password PW] FILE...\n"
            "       %s save IN OUT [--password PW] [--xref-stream]\n"
            "       %s roundtrip DIR [--password PW] [--xref-stream]\n",
            self, self, self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage(argv[0]);
    std::string command = argv[1];
    std::vector<const char*> args;
    const char* password = nullptr;
    Options o;
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "--password") == 0 && i + 1 < argc)
            password = argv[++i];
        else if (command != "open" && strcmp(argv[i], "--xref-stream") == 0)
            o.xrefStream = true;
        else
            args.push_back(argv[i]);
    }
    if ((command == "open" && args.empty()) || (command == "save" && args.size() != 2) ||
        (command == "roundtrip" && args.size() != 1) ||
        (command != "open" && command != "save" && command != "roundtrip"))
        return usage(argv[0]);
    if (!kvnInit(nullptr) || dpdInit() != 0) {
        fprintf(stderr, "pdfbench: the engine could not be started: %s\n", kvnErrorText());
        return 1;
    }
    dpSetAppName("pdfbench");
    if (password) {
        o.password.resize(size_t(utf8len(password)));  // with the terminator
        utf8toistr(o.password.data(), password);
        o.password.pop_back();
    }
    auto start = std::chrono::steady_clock::now();
    int rc = 0;
    if (command == "open") {
        for (const char* f : args) openOne(f, o);
    } else if (command == "save") {
        rc = saveOne(args[0], args[1], o) < 0 ? 1 : 0;
    } else {
        rc = roundtrip(args[0], o);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (command != "save") printf("total %.3f s\n", seconds);
    explicit_bzero(o.password.data(), o.password.size() * sizeof(ichar));
    dpdFree();
    kvnTerm();
    return rc;
}
