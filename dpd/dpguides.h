// Page guides, margins and the grid overlay. Not built yet: only the services
// the page modules call are declared so far.
#pragma once

#include "dpd/dptypes.h"

// Loads the page's guides from its resources; 0 or the error code.
int dpPageLoadGuides(DPPage* page);
// Adds the guide paths to a freshly parsed page.
void dpPageAddGuidePaths(DPPage* page);
// Builds the grid lines of a page whose document shows its grid.
void dpPageBuildGuideLines(DPPage* page);
// After the page's boxes changed.
void dpPageRebuildGuideLines(DPPage* page);
// After the page's rotation changed.
void dpPageRotateGuideLines(DPPage* page);
