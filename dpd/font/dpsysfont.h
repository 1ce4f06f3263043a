// Installed fonts as programs of document fonts.
#pragma once

#include "dpd/syntax/dptypes.h"

struct DPFont;
struct RawFontStruct;

// Gives the font record the program of the installed face whose name
// matches `name` (exactly when `exact`, else the closest containing it) and
// answers it; none when no face matches or it cannot be loaded.
RawFontStruct* loadSystemFont(DPDOC* doc, DPFont* font, const char* name, int exact);
