// Text lines and galleys on a page. Not built yet: only the services the page
// and document modules call are declared so far.
#pragma once

#include "dpd/dptypes.h"

// Frees the page's text lines and galleys, restoring edited objects first;
// 0 or the error code.
int dpPageFreeTLines(DPPage* page);

struct DPVisObj;
struct DPTLine;

// The first text line of a galley group object, or none.
DPTLine* dpGalleyGetTLine(DPVisObj* galley);
// Reflows a galley from the text line on; 0 or the error code.
int dpTLReflow(DPTLine* line);
