// "pdfbench picture-export [--password PW] FILE DIR --format png|tiff|jpeg|bmp [--no-mask]"
// writes every image object of every page (inline images too), in paint
// order, through the picture export as DIR/P-K.FORMAT (pages from 1, K from
// 1 on each page) and prints "P-K WxH result=CODE" for each (the image's
// pixel size; the failure's message goes to standard error). Exits 0 only
// when every image was written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/content/image/dpimage.h"
#include "dpd/content/image/dppicinfo.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/pictures/kvnpicexport.h"

namespace {

struct Format {
    const char* name;
    int32_t type;
};
const Format kFormats[] = {{"png", KVN_EXTRACT_PNG},
                           {"tiff", KVN_EXTRACT_TIFF},
                           {"jpeg", KVN_EXTRACT_JPEG},
                           {"bmp", KVN_EXTRACT_BMP}};

// The page's images through the export; 0 when all were written.
int exportPage(KVNPage* page, const char* dir, const Format& format, int noMask,
               const char* title) {
    int status = 0;
    int parse = 0;
    dpPageGetFirstVisual(page->enginePage, &parse);
    int32_t count = 0;
    DPVisObj** images = dpPageGetImageArray(page->enginePage, &count, 1);
    KVN_ON_EXIT { free(images); };
    for (int32_t k = 0; k < count; k++) {
        const DPPicInfo* info = dpImageGetPicInfo(images[k]);
        const int32_t width = info ? (info->savedWidth ? info->savedWidth : info->width) : 0;
        const int32_t height = info ? (info->savedHeight ? info->savedHeight : info->height) : 0;
        const std::string path = std::string(dir) + "/" + std::to_string(page->index + 1) + "-" +
                                 std::to_string(k + 1) + "." + format.name;
        kvnErrorClear();  // each image starts clean
        const int rc =
            kvnImageExtract(page, images[k], path.c_str(), format.type, nullptr, title, noMask, 0);
        printf("%d-%d %dx%d result=%d\n", page->index + 1, k + 1, width, height, rc);
        if (rc != 0) {
            fprintf(stderr, "%d-%d: %s\n", page->index + 1, k + 1, kvnErrorText());
            status = 1;
        }
    }
    return status;
}

int runPictureExport(PbArgs& args) {
    const char* formatText = args.takeOption("--format");
    const bool noMask = args.takeFlag("--no-mask");
    if (args.args.size() != 2 || !formatText) return 2;
    const Format* format = nullptr;
    for (const Format& f : kFormats)
        if (strcmp(formatText, f.name) == 0) format = &f;
    if (!format) return 2;
    const char* path = args.args[0];
    Runway* runway = kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr);
    if (!runway) {
        fprintf(stderr, "runway: error=%d %s\n", kvnErrorCode(), kvnErrorText());
        return 1;
    }
    KVN_ON_EXIT { kvnRunwayFree(runway); };
    DPDOC* engineDoc = pbOpenDoc(path, args.password);
    if (!engineDoc) return 1;
    KVN_ON_EXIT { dpDocFree(engineDoc); };
    KVNDoc* doc = kvnDocCreateOver(runway, engineDoc, 0);
    if (!doc) {
        printf("%s error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
        return 1;
    }
    KVN_ON_EXIT { kvnDocFree(doc); };
    kvnDocSetPath(doc, path);
    const char* slash = strrchr(path, '/');
    const char* title = slash ? slash + 1 : path;
    int status = 0;
    const int32_t pages = int32_t(kvnDocGetPageCount(doc));
    for (int32_t n = 0; n < pages; n++) {
        KVNPage* page = kvnDocGetPage(doc, n);
        if (!page) {
            printf("page %d error=%d %s\n", n + 1, kvnErrorCode(), kvnErrorText());
            status = 1;
            continue;
        }
        if (exportPage(page, args.args[1], *format, noMask, title)) status = 1;
        kvnPageRelease(page);
    }
    return status;
}

PDFBENCH_COMMAND("picture-export",
                 "picture-export [--password PW] FILE DIR --format png|tiff|jpeg|bmp [--no-mask]",
                 runPictureExport);

}  // namespace
