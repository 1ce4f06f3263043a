// Page guides, margins and the grid overlay. Not built yet: only the services
// the page module calls are declared so far.
#pragma once

#include "dpd/dptypes.h"

// Loads the page's guides from its resources; 0 or the error code.
int dpPageLoadGuides(DPPage* page);
