// "pdfbench portfolio IN [OUT --rotate-member NAME]" lists the members of a
// portfolio as its opening wrote them out, one line per entry in sorted
// order:
//   entry I kind=K name=NAME pdf=0|1 selected=0|1 path=PATH bytes=N md5=HEX
// PATH is the member's temporary file (its PDF for a PDF member, its own
// bytes otherwise), N and HEX its size and MD5. With OUT the member NAME is
// opened as a document, its pages turned by 90 degrees and the portfolio
// saved to OUT ("saved OUT"). --password PW opens IN. Failures print
// "error=CODE message".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/doc/dpcollection.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "global/core/kvnerror.h"
#include "global/crypto/kvncrypt.h"

namespace {

int fail(int rc) {
    printf("error=%d %s\n", rc ? rc : kvnErrorCode(), kvnErrorText());
    return 1;
}

// The file's size and MD5; false when it cannot be read.
bool digest(const char* path, long* size, std::string* hex) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    MD5 md5;
    unsigned char buffer[65536];
    *size = 0;
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0; *size += long(n)) md5.update(buffer, n);
    bool ok = !ferror(f);
    fclose(f);
    md5.finalize();
    char* text = md5.hex_digest();
    *hex = text ? text : "";
    free(text);
    return ok && text;
}

int rotateMember(DPDOC* doc, const char* name) {
    for (int32_t i = 0; i < doc->collectionCount; i++) {
        DPCollectionEntry* entry = &doc->collection[i];
        if (strcmp(entry->name, name) != 0) continue;
        if (!entry->isPDF) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "'%s' is no PDF member", name);
        if (!entry->doc) entry->doc = dpDocOpen(entry->pdfPath, nullptr, 0);
        if (!entry->doc) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
        for (int32_t p = 0; p < entry->doc->pageCount; p++) {
            DPPage* page = dpDocGetPage(entry->doc, p);
            if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
            if (int rc = dpPageSetRotate(page, dpPageGetRotate(page) + 90)) return rc;
        }
        return 0;
    }
    return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "No member '%s'", name);
}

int run(PbArgs& a) {
    const char* member = a.takeOption("--rotate-member");
    if (a.args.size() != (member ? 2u : 1u)) return 2;
    if (!dpGetBuiltInFontsDir()[0]) dpSetBuiltInFontsDir(ZV_RESOURCES_DIR "/fonts");
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    int status = 0;
    for (int32_t i = 0; i < doc->collectionCount; i++) {
        const DPCollectionEntry& e = doc->collection[i];
        const char* path = e.isPDF ? e.pdfPath : e.filePath;
        long size = 0;
        std::string hex;
        if (!digest(path, &size, &hex)) {
            printf("error=%d cannot read '%s'\n", KVN_ERR_READ_FAILED, path);
            status = 1;
            continue;
        }
        printf("entry %d kind=%d name=%s pdf=%d selected=%d path=%s bytes=%ld md5=%s\n", int(i), int(e.kind),
               e.name, int(e.isPDF), doc->collectionSelected == i ? 1 : 0, path, size, hex.c_str());
    }
    if (member && !status) {
        if (int rc = rotateMember(doc, member))
            status = fail(rc);
        else if ((status = pbSaveDoc(doc, a.args[1])) == 0)
            printf("saved %s\n", a.args[1]);
    }
    dpDocFree(doc);
    return status;
}

}  // namespace

PDFBENCH_COMMAND("portfolio", "portfolio IN [OUT --rotate-member NAME] [--password PW]", run);
