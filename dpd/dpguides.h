// Page guides, margins and the grid overlay. Not built yet: only the services
// the page module calls are declared so far.
#pragma once

#include "dpd/dptypes.h"

// Loads the page's guides from its resources; 0 or the error code.
int dpPageLoadGuides(DPPage* page);
// Writes the page's guide arrays back to its VanduGuides resource; 0 or the
// error code.
int dpPageSaveGuides(DPPage* page);
