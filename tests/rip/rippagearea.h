// The geometry the page renders of the tests use, as pdfbench does: the
// page's CropBox as displayed, ceil(side x dpi / 72) pixels a side, the
// area's right and bottom moved to whole pixels.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/syntax/dpmatrix.h"
#include "rip/job/riprender.h"

// Fills the request's area (kept by the caller), size, page and document;
// the page's default matrix into `pageMatrix` when asked.
inline void RipPageRequest(DPDOC* doc, DPPage* page, double dpi, RenderRequest* rq, DPRect* area,
                           DPMatrix* pageMatrix = nullptr) {
    DPRect crop{};
    DPMatrix matrix;
    dpPageGetCropBox(page, &crop);
    dpPageGetDefaultMatrix(page, &matrix);
    if (pageMatrix) *pageMatrix = matrix;
    dpRectTransform(area, &matrix, &crop);
    rectNormalise(area);
    double scale = dpi / 72.0;
    double width = std::ceil(double(area->right - area->left) * scale - 1e-6);
    double height = std::ceil(double(area->top - area->bottom) * scale - 1e-6);
    area->right = float(double(area->left) + width / scale);
    area->bottom = float(double(area->top) - height / scale);
    rq->document = doc;
    rq->page = page;
    rq->area = area;
    rq->outputWidth = float(width);
    rq->outputHeight = float(height);
}

// Renders the page at dpi on the device into raw rows at `path` (no
// annotations, a budget of 20 MB), through the given callbacks when there
// are any; the result code, the size in pixels.
inline int RipRenderRaw(DPDOC* doc, DPPage* page, double dpi, int32_t device,
                        const std::string& path, int32_t* width, int32_t* height,
                        const RipCallbacks* callbacks = nullptr) {
    DPRect area{};
    RenderRequest rq{};
    RipPageRequest(doc, page, dpi, &rq, &area);
    rq.format = RIP_FORMAT_RAW;
    rq.device = device;
    rq.bandBudget = 20000;
    rq.noAnnotations = 1;
    snprintf(rq.outputPath, sizeof rq.outputPath, "%s", path.c_str());
    *width = int32_t(rq.outputWidth);
    *height = int32_t(rq.outputHeight);
    return callbacks ? ripRenderPageWith(&rq, callbacks) : ripRenderPage(&rq);
}
