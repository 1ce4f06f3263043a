// Substitute programs for fonts that carry none: an installed or built-in
// font file chosen by the font's name.
#pragma once

#include "dpd/syntax/dptypes.h"

struct DPFont;
struct RawFontStruct;

// The raw font of the first substitute found for `name`, installed fonts
// first, then the built-in fonts of `builtInDir`; the descriptor (or none)
// helps the last guess. None when nothing loads.
RawFontStruct* loadSubstituteFont(DPDOC* doc, DPFont* font, const char* name,
                                  const char* builtInDir, DPDict* descriptor);
