// Substitute programs for fonts that carry none: an installed or built-in
// font file chosen by the font's name.
#pragma once

#include "dpd/syntax/dptypes.h"

struct DPFont;
struct RawFontStruct;

// The raw font of the first substitute found for `name`, installed fonts
// first, then the built-in fonts of `builtInDir` (none or empty: the
// engine's built-in fonts directory); the descriptor (or none)
// helps the last guess. None when nothing loads. Only installed fonts and
// the files "fonts.dir" lists are read, never a path the document names.
RawFontStruct* loadSubstituteFont(DPDOC* doc, DPFont* font, const char* name,
                                  const char* builtInDir, DPDict* descriptor);

// Test seam: when set, each look-up loadSubstituteFont tries is reported
// first, as ("installed", name) for an exact installed name, ("installed
// containing", name), ("built-in", name) and ("built-in by descriptor", name).
using DPSubstituteProbe = void (*)(const char* kind, const char* name);
void dpSubstituteSetProbe(DPSubstituteProbe probe);
