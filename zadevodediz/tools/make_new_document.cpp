// make_new_document PATH: writes the blank template of new documents (one
// A4 page) with our own writer. The build runs it so that "New Document.pdf"
// lies among the files beside the program.
#include <cstdio>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppagetree.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_new_document PATH\n");
        return 2;
    }
    if (!kvnInit(nullptr) || dpdInit() != 0) {
        fprintf(stderr, "start-up failed: %s\n", kvnErrorText());
        return 1;
    }
    int rc = 0;
    DPDOC* doc = dpDocNew();
    if (!doc)
        rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
    else if (!(rc = dpDocAppendNewPages(doc, 1, 595.0f, 842.0f)))
        rc = dpDocSerialise(argv[1], doc, 0, 0, 0, 0, nullptr, 0);
    if (rc) fprintf(stderr, "make_new_document: %d %s\n", rc, kvnErrorText());
    dpDocFree(doc);
    dpdFree();
    kvnTerm();
    return rc ? 1 : 0;
}
