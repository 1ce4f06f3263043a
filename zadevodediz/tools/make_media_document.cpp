// make_media_document PATH: writes the page that stands in for a portfolio
// member that is no PDF (a film, a sound, a picture): one US Letter page
// with a framed play mark, made with our own writer. The build runs it so
// that "media.pdf" lies in the built-in fonts directory.
#include <cstdio>
#include <cstring>

#include "dpd/content/dppagestream.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"

namespace {

const char kContent[] =
    "0.9 g 106 246 400 300 re f\n"
    "0.4 G 4 w 106 246 400 300 re S\n"
    "0.4 g 266 336 m 266 456 l 366 396 l h f\n";

int makeDocument(DPDOC* doc, const char* out) {
    if (int rc = dpDocAppendNewPages(doc, 1, 612.0f, 792.0f)) return rc;
    char path[KVN_PATH_SIZE];
    if (int rc = dpDocWriteTempFile(doc, kContent, strlen(kContent), path)) return rc;
    DPStream* content = _compressFile(doc, path, sizeof path, nullptr, "make_media_document");
    DPDict* page = dpObjAsDict(dpDocGetObj(doc, doc->pageObjIds[0]));
    if (!content || !page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    if (int rc = dpDictPutRef(page, "Contents", dpStreamGetId(content))) return rc;
    return dpDocSerialise(out, doc, 0, 0, 0, 0, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_media_document PATH\n");
        return 2;
    }
    if (!kvnInit(nullptr) || dpdInit() != 0) {
        fprintf(stderr, "start-up failed: %s\n", kvnErrorText());
        return 1;
    }
    DPDOC* doc = dpDocNew();
    int rc = doc ? makeDocument(doc, argv[1]) : kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (rc) fprintf(stderr, "make_media_document: %d %s\n", rc, kvnErrorText());
    dpDocFree(doc);
    dpdFree();
    kvnTerm();
    return rc ? 1 : 0;
}
