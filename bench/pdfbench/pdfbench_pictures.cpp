// "pdfbench pictures [--password PW] FILE" lists the picture items the page
// analysis leaves on every page, in list order: "page P pic N WxH bpc=B
// cs=SPACE shown=WxH dpi=X" (P from 1, N the item's number, the image's
// pixel size, bits per component, colour space, displayed size in points,
// and the resolution written under a picture style that keeps the size).
// A page whose analysis fails prints "page P error=CODE message". Exit 1
// when a page failed.
#include <cstdio>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/content/image/dppicinfo.h"
#include "global/core/kvnerror.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/pictures/kvnpic.h"
#include "runway2/pictures/kvnpicstyle.h"

namespace {

int bitsOf(const PicItem* pic) {
    const DPImageData* data = pic->info.data;
    if (!data) return 8;
    return data->decodedBits ? data->decodedBits : data->bitsPerComponent;
}

void printPage(KVNPage* page, const PicStyle* style) {
    for (DItem* d = page->pictures; d; d = d->next) {
        PicItem* pic = asPicture(d);
        if (!pic) continue;
        int32_t width = 0, height = 0;
        float dpi = 72;
        picComputeResolution(style, pic, &width, &height, &dpi);
        printf("page %d pic %d %dx%d bpc=%d cs=%s shown=%dx%d dpi=%d\n", page->index + 1,
               pic->number, pic->pixelWidth, pic->pixelHeight, bitsOf(pic), picGetColourSpace(pic),
               pic->width, pic->height, int(dpi));
    }
}

int picturesCommand(PbArgs& args) {
    if (args.args.size() != 1) return 2;
    const char* path = args.args[0];
    Runway* runway = kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr);
    if (!runway) {
        fprintf(stderr, "runway: error=%d %s\n", kvnErrorCode(), kvnErrorText());
        return 1;
    }
    DPDOC* engineDoc = pbOpenDoc(path, args.password);
    if (!engineDoc) {
        kvnRunwayFree(runway);
        return 1;
    }
    KVNDoc* doc = kvnDocCreateOver(runway, engineDoc, 0);
    PicStyle* style = kvnPicStyleCreate();
    int status = 0;
    if (!doc || !style) {
        printf("%s error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
        status = 1;
    } else {
        kvnPicStyleSetScale(style, KVN_PIC_SCALE_NONE, 0, 0);
        const int32_t count = int32_t(kvnDocGetPageCount(doc));
        for (int32_t i = 0; i < count; i++) {
            kvnErrorClear();  // each page starts clean
            KVNPage* page = kvnDocGetPage(doc, i);
            const int rc = page ? kvnPageAnalyse(page) : kvnErrorOr(KVN_ERR_INTERNAL);
            if (rc) {
                printf("page %d error=%d %s\n", i + 1, rc, kvnErrorText());
                status = 1;
            } else {
                printPage(page, style);
            }
            kvnPageRelease(page);
        }
    }
    kvnPicStyleFree(style);
    kvnDocFree(doc);
    dpDocFree(engineDoc);
    kvnRunwayFree(runway);
    return status;
}

}  // namespace

PDFBENCH_COMMAND("pictures", "pictures [--password PW] FILE", picturesCommand);
