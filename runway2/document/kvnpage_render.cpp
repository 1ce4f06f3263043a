// Rendering an area of a runway page into an image file.
#include "runway2/document/kvnpage.h"

#include "dpd/doc/dpglobal.h"
#include "global/core/kvnerror.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"
#include "runway2/pictures/kvnpicstyle.h"

// Renders one rectangle of a page to an image file and records in the block the area it covered.
// The rectangle comes from the block, or else from the page's crop and media boxes. The image name
// is registered with the runway first, then a temporary picture item yields the pixel size and
// resolution, and kvnPageRenderArea draws. Each step runs only while the result code is still 0.
// Once block and page are present, control reaches the end even after an error, so the document's
// features get their old value back.
int kvnPageRender(KVNRenderBlock* block) {
    if (!block || !block->page) return 0;
    KVNPage* page = block->page;
    KVNDoc* doc = page->doc;
    DPRect area[2];
    if (block->area) {
        rectSwapMidCopy(&area[0], &block->area[0]);
        rectSwapMidCopy(&area[1], &block->area[1]);
    } else {
        rectSwapMidCopy(&area[0], &page->geometry.cropBox);
        rectSwapMidCopy(&area[1], &page->geometry.mediaBox);
    }
    // The page gets a converted copy, so that area[0] keeps its form for picSetupRenderArea and
    // the render calls below.
    DPRect output = area[0];
    rectSwapMid(&output);
    page->geometry.outputArea = output;
    const double scale = block->scale > 0 ? block->scale : 200;

    doc->currentPage = page->index;
    const uint32_t features = doc->features;
    doc->features |= KVN_FEATURE_ILLUSTRATIONS;
    dpSetShowFieldColours(block->showFieldColours);
    int rc = kvnRunwayAddImageName(doc->runway, block->path);
    PicItem* item = nullptr;
    const PicStyle* picture = kvnStyleGetPicStyle(block->style);
    int32_t width = 0, height = 0;
    float dpi = 72;
    if (rc == 0) {
        item = picSetupRenderArea(page, &area[0]);
        rc = item ? picComputeResolution(picture, item, &width, &height, &dpi)
                  : kvnErrorOr(KVN_ERR_NO_MEMORY);
        // A resolution fixed in the picture style wins over the computed one.
        if (rc == 0 && picture && picture->dpi > 0) dpi = float(picture->dpi);
    }
    if (rc == 0) {
        // A smoothingDpi equal to or above dpi selects drawing at double size followed by a
        // smoothing pass: with smoothingDpi 100 and dpi 72, the area is drawn at 144.
        if (block->smoothingDpi < dpi) {
            rc = kvnPageRenderArea(page, &area[0], width, height, dpi, block->style, scale,
                                   block->path, block->progress, block->quiet, block->option2,
                                   block->option3, block->option4);
        } else {
            rc = kvnPageRenderArea(page, &area[0], width * 2, height * 2, dpi * 2, block->style,
                                   scale, block->path, block->progress, block->quiet,
                                   block->option2, block->option3, block->option4);
            if (rc == 0) rc = picSmoothRender(block->path, block->noAutoGrayscale);
        }
    }
    if (rc == 0) {
        float horizontal = 100, vertical = 100;
        picStyleGetScale(block->style, &horizontal, &vertical);
        DPRect r = area[0];
        rectSwapMid(&r);
        rectNormalise(&r);
        r.left *= horizontal / 100;
        r.bottom *= vertical / 100;
        // Uses the undoubled width, even after smoothing: left 50 at 200 percent becomes 100, and
        // width 300 puts right at 400.
        r.right = r.left + float(width);
        r.top = r.bottom + float(height);
        block->rendered = r;
    }
    {
        KVNErrorKeeper kept;  // freeing the record must not hide the outcome
        picItemFree(item);
    }
    doc->features = features;
    return rc;
}

int kvnPageRenderArgs(KVNRenderBlock* block) { return kvnPageRender(block); }
