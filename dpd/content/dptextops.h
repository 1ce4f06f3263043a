// Services of the text and marked-content operators that the font layer
// asks for.
#pragma once

struct DPFont;

// The width of a code in glyph units, with the space flag (the width
// look-up measured a space) and the outline flag (1: the font counts every
// code as drawable; 2: no outline). Not available yet: it answers the
// font's default width with both flags 0.
int dpFontGetGlyphWidth(DPFont* font, int code, int unicode, int* spaceFlag, int* outlineFlag);
