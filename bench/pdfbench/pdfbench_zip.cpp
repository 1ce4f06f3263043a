// "pdfbench zip OUT [--store] NAME=PATH ..." writes a zip archive: each
// NAME=PATH adds the file PATH as entry NAME, deflated unless the --store
// just before it asks for it stored. Prints "NAME result=0x..." per add and
// "close result=0x..." for the close; exits 1 when any result is not 0.
//
// "pdfbench unzip ARCHIVE DEST" extracts the archive into DEST and prints
// "result=CODE" (with the error's message when CODE is not 0).
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "global/core/kvnerror.h"
#include "global/zip/kvnunzip.h"
#include "global/zip/kvnzip.h"

namespace {

int runZip(PbArgs& a) {
    if (a.args.size() < 2) return 2;
    KVNZip* zip = kvnZipCreate(a.args[0], nullptr);
    if (!zip) {
        printf("create result=0x%llx %s\n", (unsigned long long)kvnZipLastResult(), kvnErrorText());
        return 1;
    }
    int failed = 0;
    bool store = false;
    for (size_t i = 1; i < a.args.size(); i++) {
        const char* arg = a.args[i];
        if (strcmp(arg, "--store") == 0) {
            store = true;
            continue;
        }
        const char* eq = strchr(arg, '=');
        std::string name = eq ? std::string(arg, size_t(eq - arg)) : std::string(arg);
        int64_t rc = kvnZipAdd(zip, name.c_str(), eq ? eq + 1 : nullptr, store ? 0 : 8);
        store = false;
        printf("%s result=0x%llx\n", name.c_str(), (unsigned long long)rc);
        failed += rc != 0;
    }
    int64_t rc = kvnZipClose(zip);
    printf("close result=0x%llx\n", (unsigned long long)rc);
    return failed || rc ? 1 : 0;
}

int runUnzip(PbArgs& a) {
    if (a.args.size() != 2) return 2;
    int rc = kvnUnzipFile(a.args[0], a.args[1]);
    if (rc)
        printf("result=%d %s\n", rc, kvnErrorText());
    else
        printf("result=0\n");
    return rc ? 1 : 0;
}

}  // namespace

PDFBENCH_COMMAND("zip", "zip OUT [--store] NAME=PATH ...", runZip);
PDFBENCH_COMMAND("unzip", "unzip ARCHIVE DEST", runUnzip);
