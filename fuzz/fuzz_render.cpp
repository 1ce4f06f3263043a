// Fuzz target: the renderer. The first byte chooses the colour device (RGB
// 5, grey 100, one-bit 99, CMYK 211, BGR plus 255 15 or RGB plus 255 39)
// and the remaining bytes are a PDF file whose first page is rendered at 36
// dpi (its crop box as displayed) with a band budget of 256 KB into a raw
// sample file, so that several bands are drawn for a larger page.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/syntax/dpmatrix.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"
#include "rip/job/riprender.h"

namespace {

std::string gIn, gOut;

const int32_t kDevices[] = {RIP_DEVICE_RGB,  RIP_DEVICE_GREY, RIP_DEVICE_MONO,
                            RIP_DEVICE_CMYK, RIP_DEVICE_BGRX, RIP_DEVICE_RGBX};

void render(DPDOC* doc, DPPage* page, int32_t device) {
    DPRect crop{}, area{};
    DPMatrix matrix;
    dpPageGetCropBox(page, &crop);
    dpPageGetDefaultMatrix(page, &matrix);
    dpRectTransform(&area, &matrix, &crop);
    rectNormalise(&area);
    const double scale = 36.0 / 72.0;
    double width = std::ceil(double(area.right - area.left) * scale - 1e-6);
    double height = std::ceil(double(area.top - area.bottom) * scale - 1e-6);
    // A page larger than a render is allowed to be is refused up front, as
    // by every caller; the fuzzer's pages are meant to be drawn.
    if (!(width >= 1 && height >= 1 && width <= 4000 && height <= 4000)) return;
    area.right = float(double(area.left) + width / scale);
    area.bottom = float(double(area.top) - height / scale);
    RenderRequest rq{};
    rq.document = doc;
    rq.page = page;
    rq.format = RIP_FORMAT_RAW;
    rq.device = device;
    rq.jpegQuality = 85;
    rq.area = &area;
    rq.outputWidth = float(width);
    rq.outputHeight = float(height);
    rq.resolution = 36;
    rq.bandBudget = 256;
    rq.glyphSizeLimit = 60;
    snprintf(rq.outputPath, sizeof rq.outputPath, "%s", gOut.c_str());
    ripRenderPage(&rq);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gIn = fuzzScratch("render", "pdf");
    gOut = fuzzScratch("render", "raw");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || !fuzzWriteFile(gIn, data + 1, size - 1)) return 0;
    kvnErrorClear();  // each input starts clean
    if (DPDOC* doc = dpDocOpen(gIn.c_str(), nullptr, 0)) {
        if (DPPage* page = dpDocGetPage(doc, 0)) {
            render(doc, page, kDevices[data[0] % 6]);
            dpPageFree(page);
        }
        dpDocFree(doc);
    }
    unlink(gOut.c_str());
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
