#include "rip/image/ripthin.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "dpd/content/image/dpimage.h"
#include "dpd/content/image/dppicinfo.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/image/kvnimageformat.h"
#include "global/io/kvnfile.h"
#include "rip/job/riprender.h"

int ripThinGeometry(DPPage* page, DPVisObj* image, DPRect* area, float* width, float* height) {
    DPRect box = *dpVisObjGetBBox(image);
    rectNormalise(&box);
    if (box.top - box.bottom < 0.001f) box.top += 1.0f;
    // The output height divides by the box's width.
    if (box.right - box.left < 0.0005f) return KVN_FAIL(KVN_ERR_RANGE, "Image box has no width");
    DPPicInfo* info = dpImageGetPicInfo(image);
    if (!info || info->width <= 0)
        return KVN_FAIL(KVN_ERR_RANGE, "ripThinImages: the image has no pixel width");
    // The box is in page space; the render area is as the page is displayed.
    DPMatrix matrix;
    dpPageGetDefaultMatrix(page, &matrix);
    dpRectTransform(area, &matrix, &box);
    rectNormalise(area);
    *width = float(info->width);
    *height = float(double(info->width) / double(area->right - area->left) *
                    double(area->top - area->bottom));
    return 0;
}

int ripThinImages(DPPage* page, DPVisObj* image, const char* outputPath, uint32_t outputFlags,
                  int32_t colourKind) {
    if (!page || !image || !outputPath)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "ripThinImages: no page, image or path");
    if (!dpVisObjIsImage(image))
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "ripThinImages: not an image");
    if (strlen(outputPath) >= sizeof(RenderRequest{}.outputPath))
        return KVN_FAIL(KVN_ERR_NAME_TOO_LONG, "File name too long");
    DPRect area{};
    float width = 0, height = 0;
    if (int rc = ripThinGeometry(page, image, &area, &width, &height)) return rc;
    int32_t device = 0, format = 0;
    if (int rc = kvnImageFormatCheck(colourKind, outputFlags & 0xFF, 0, &device, &format))
        return rc;

    int status = 0;
    DPVisObj* first = dpPageGetFirstVisual(page, &status);
    if (status) return status;
    // Every object's own flag, in paint order: put back in that order, a
    // group's flag reaches its descendants first and theirs then follow.
    std::vector<std::pair<DPVisObj*, uint8_t>> saved;
    for (DPVisObj* o = first; o; o = dpVisObjWalkNext(o)) saved.emplace_back(o, o->suppressed);
    KVN_ON_EXIT {
        for (auto& [o, flag] : saved) dpVisObjSetSuppressed(o, flag);
    };
    for (auto& [o, flag] : saved)
        if (o != image) dpVisObjSetSuppressed(o, 1);
    // The image and the groups around it are drawn again, with everything
    // those groups hold.
    for (DPVisObj* o = image; o; o = dpVisObjGetParent(o)) dpVisObjSetSuppressed(o, 0);

    // A render that draws the page but fails (an image that cannot be drawn,
    // a parse error) still completes its file: it is written under a
    // temporary name beside the target and takes the target's name only
    // when the render succeeds.
    char temp[KVN_PATH_SIZE];
    FILE* placeholder = kvnTempFileBeside(outputPath, temp);
    if (!placeholder)
        return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Cannot create file '%s': %s", outputPath,
                        strerror(errno));
    fclose(placeholder);
    KVN_ON_EXIT {
        if (temp[0]) unlink(temp);
    };

    RenderRequest rq{};
    rq.document = dpPageGetDoc(page);
    rq.page = page;
    rq.area = &area;
    rq.outputWidth = width;
    rq.outputHeight = height;
    if (strlen(temp) >= sizeof rq.outputPath)
        return KVN_FAIL(KVN_ERR_NAME_TOO_LONG, "File name too long");
    snprintf(rq.outputPath, sizeof rq.outputPath, "%s", temp);
    rq.fontsDir = dpGetBuiltInFontsDir();
    rq.resolution = 72;
    rq.format = format;
    rq.device = device;
    rq.jpegQuality = 85;
    rq.bandBudget = 512;
    rq.spare = 7;
    rq.glyphSizeLimit = 60;
    if (int rc = ripRenderPage(&rq)) return rc;
    if (rename(temp, outputPath) != 0)
        return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Cannot create file '%s': %s", outputPath,
                        strerror(errno));
    temp[0] = 0;
    return 0;
}
