// Glyph outlines of TrueType fonts for the rasteriser and the conversion of
// text to paths.
#pragma once

#include "dpd/syntax/dptypes.h"

struct DPFontPath;
struct DPVisObj;
struct RawFontStruct;

// The path object of a character code of a TrueType font (raw kinds 5 and
// 16) in the glyph-path record's arena; none when the glyph has no outline.
DPVisObj* dpTrueTypeCharOutline(DPDOC* doc, DPVisObj* text, RawFontStruct* raw, DPFontPath* fp,
                                int code);
