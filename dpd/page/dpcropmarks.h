// Bleed and trim boxes described by a page's crop marks: the trim box is
// bounded by the lines the marks lie on, the bleed box by the marks' inner
// ends. Nothing on the page changes; the caller stores the box.
#pragma once

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

// What dpPageFindCropMarks looks for.
enum { DP_CROP_MARKS_BLEED = 2, DP_CROP_MARKS_TRIM = 3 };

// The box the crop marks describe in `out` (all zeros when none is found);
// 0 or the error code (a parse failure, or memory, with `out` all zeros).
int dpPageGetAutoBleedBox(DPPage* page, DPRect* out);
int dpPageGetAutoTrimBox(DPPage* page, DPRect* out);
// The worker of both: mode DP_CROP_MARKS_BLEED or DP_CROP_MARKS_TRIM.
int dpPageFindCropMarks(DPPage* page, DPRect* out, int mode);
