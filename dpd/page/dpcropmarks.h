// Bleed and trim boxes described by a page's crop marks. Not built yet: the
// boxes report themselves as not available.
#pragma once

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

// The box the crop marks describe in `out` (all zeros when none is found);
// 0 or the error code.
int dpPageGetAutoBleedBox(DPPage* page, DPRect* out);
int dpPageGetAutoTrimBox(DPPage* page, DPRect* out);
