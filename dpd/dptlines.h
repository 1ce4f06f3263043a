// Text lines and galleys on a page. Not built yet: only the service the page
// and document modules call is declared so far.
#pragma once

#include "dpd/dptypes.h"

// Frees the page's text lines and galleys, restoring edited objects first;
// 0 or the error code.
int dpPageFreeTLines(DPPage* page);
// Deletes the page's Link annotations marked DeleteMe; 0 or the error code.
int dpPageDeleteMarkedLinks(DPPage* page);
