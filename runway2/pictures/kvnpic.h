// Picture items of a page, their style and their export as image files; the
// page-area render. Only what the page layer reaches is declared so far.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"

struct KVNPage;
struct KVNProgress;
struct PicItem;
struct StyleObject;

// A picture record set up for rendering an area of the page (pixel size from
// the box, 8 bits, RGB); null on failure. Freed with picItemFree.
PicItem* picSetupRenderArea(KVNPage* page, const DPRect* area);
void picItemFree(PicItem* item);
// Output pixel size and resolution of a picture under the style's picture
// style (the caller presets 0, 0 and 72); 0 or the error code.
int picComputeResolution(StyleObject* style, PicItem* item, int32_t* width, int32_t* height,
                         float* dpi);
// Renders an area of the page into an image file; 0 or the error code.
int kvnPageRenderArea(KVNPage* page, const DPRect* area, int32_t width, int32_t height, float dpi,
                      StyleObject* style, double scale, const char* path, KVNProgress* progress,
                      int quiet, int option2, int option3, int option4);
// Halves a rendered image file in width and height with a Lanczos filter,
// keeping colour when asked; 0 or 32 "Could not smooth Page Render with
// ImageMagick. %s".
int picSmoothRender(const char* path, int noAutoGrayscale);
// The horizontal and vertical scale percentages of the style's pictures.
void picStyleGetScale(StyleObject* style, float* horizontal, float* vertical);

// The page's picture items: made from its image objects (0 or the error
// code); those inside rendered-area pictures, without size or off the page
// dropped; sorted by position.
int pageEnumPictures(KVNPage* page);
int pageDropCoveredPictures(KVNPage* page);
int pageDropOffPagePictures(KVNPage* page);
int pageSortPictures(KVNPage* page);
