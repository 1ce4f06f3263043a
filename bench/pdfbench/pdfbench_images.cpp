// "pdfbench images [--password PW] FILE" prints one line per image the
// pages draw, in paint order, the images of a combined run of thin strips
// included: "PAGE WIDTH HEIGHT BPC XPPI YPPI" (pages from 1, each image's own
// size, its pixels per inch on the page as whole numbers).
// A page that cannot be parsed prints "PAGE error=CODE message".
#include <cstdio>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvnerror.h"

namespace {

void printImage(DPPage* page, int32_t pageNum, DPVisObj* image) {
    DPPicInfo* info = dpImageGetPicInfo(image);
    if (!info || !info->data) return;
    int32_t w = info->savedWidth ? info->savedWidth : info->width;
    int32_t h = info->savedHeight ? info->savedHeight : info->height;
    double xppi = 0, yppi = 0;
    dpImageComputeResolution(page, image, &xppi, &yppi, nullptr, nullptr);
    printf("%d %d %d %d %.0f %.0f\n", int(pageNum + 1), int(w), int(h),
           int(info->data->bitsPerComponent), xppi, yppi);
}

int runImages(PbArgs& args) {
    if (args.args.size() != 1) return 2;
    DPDOC* doc = pbOpenDoc(args.args[0], args.password);
    if (!doc) return 1;
    int status = 0;
    for (int32_t n = 0; n < doc->pageCount; n++) {
        DPPage* page = dpDocGetPage(doc, n);
        if (!page) {
            printf("%d error=%d %s\n", int(n + 1), kvnErrorOr(KVN_ERR_INTERNAL), kvnErrorText());
            status = 1;
            continue;
        }
        if (int rc = dpPageParse(page)) {
            printf("%d error=%d %s\n", int(n + 1), rc, kvnErrorText());
            status = 1;
        }
        for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
            for (DPVisObj* i = o; dpVisObjIsImage(i); i = dpImageGetLinkedImage(i))
                printImage(page, n, i);
        dpPageFree(page);
    }
    dpDocFree(doc);
    return status;
}

}  // namespace

PDFBENCH_COMMAND("images", "images FILE [--password PW]", runImages);
