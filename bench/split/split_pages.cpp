// split_pages IN.pdf PATTERN: every page of IN written alone to the file
// that PATTERN names with that page current ("out/p[PAGENUM].pdf"), through
// the runway document as the server's per-page save does. Exit status 0
// when every page was written.
#include <cstdio>

#include "dpd/doc/dpglobal.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: split_pages IN.pdf PATTERN\n");
        return 2;
    }
    if (!kvnInit(nullptr) || dpdInit() != 0) {
        fprintf(stderr, "start-up failed: %s\n", kvnErrorText());
        return 1;
    }
    int status = 1;
    Runway* runway = kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr);
    KVNDoc* doc = runway ? kvnDocCreate(runway, argv[1], 0) : nullptr;
    if (doc && kvnDocSavePagePerFile(doc, argv[2], nullptr, nullptr) == 0) status = 0;
    if (status) fprintf(stderr, "error=%d %s\n", kvnErrorCode(), kvnErrorText());
    kvnDocFree(doc);
    kvnRunwayFree(runway);
    dpdFree();
    kvnTerm();
    return status;
}
