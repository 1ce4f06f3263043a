// Image thinning: one image object of a page written to an image file as it
// is drawn on its page (its clip, masks and transformation, with the other
// content of the groups that enclose it), over its own box at its own pixel
// width, stating 72 dpi.
#pragma once

#include <cstdint>

struct DPPage;
struct DPRect;
struct DPVisObj;

// Renders `image` of `page` into `outputPath` in the format and colour kind
// a picture style asks for (kvnImageFormatCheck with the low byte of
// `outputFlags`, so TIFF output is a single page). 0 and a finished file, or
// the error code with no file written (a file already at the path stays):
// the format check's error, 19 "Image box has no width", 19 for an image
// without pixel width, or the render's error (also where the render drew the
// rest of the page around a failure). The page's suppressed flags
// are as they were before the call, whatever the outcome.
int ripThinImages(DPPage* page, DPVisObj* image, const char* outputPath, uint32_t outputFlags,
                  int32_t colourKind);

// The render area of `image` (its box as the page is displayed, a flat box
// made one point high) and the output size: the image's pixel width, and
// that width times the area's height over its width. 0, or 19 "Image box
// has no width" or 19 for an image without pixel width.
int ripThinGeometry(DPPage* page, DPVisObj* image, DPRect* area, float* width, float* height);
