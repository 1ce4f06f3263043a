// Page guides, margins and the grid overlay. Not built yet: only the services
// the page and document modules call are declared so far.
#pragma once

#include "dpd/syntax/dptypes.h"

// Loads the page's guides from its resources; 0 or the error code.
int dpPageLoadGuides(DPPage* page);
// Adds the guide paths to a freshly parsed page.
void dpPageAddGuidePaths(DPPage* page);
// Rebuilds the guide lines after the page's boxes changed.
void dpPageRebuildGuideLines(DPPage* page);
// Turns the guide lines after the page's rotation changed.
void dpPageRotateGuideLines(DPPage* page);
// Removes the page's guide objects.
void dpPageFreeGuides(DPPage* page);
// Builds the page's guide, margin and grid lines (called for a page whose
// document shows its grid); 0 or the error code.
int dpPageBuildGuideLines(DPPage* page);
// Writes the page's guide arrays back to its VanduGuides resource; 0 or the
// error code.
int dpPageSaveGuides(DPPage* page);
