// Page boxes, rotation and page scaling. Only what page loading needs is here
// so far; the page-box module adds the rest.
#pragma once

#include "dpd/dptypes.h"

// The value of the key in the page dictionary or its nearest ancestor that
// has a non-null value; none when no page, no dictionary, a dictionary of
// another document, or no ancestor has it.
DPObj* dpPageGetInheritedAttr(DPPage* page, const char* key);
// Reads the page's boxes and rotation when it is loaded; 0, or the error
// code when a box cannot be read.
int dpPageLoadBoxes(DPPage* page);
