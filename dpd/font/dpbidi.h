// Right-to-left text: the characters of right-to-left runs in reading order.
#pragma once

#include "global/text/ichar.h"

// The direction of a text: 0 left to right, 1 right to left, 2 mixed, 3
// neutral; 254 for an empty text or when it cannot be measured. 0 while
// the bidi option is off.
int dpBidiGetParaLevel(const ichar* text);
// 1 when the text's first strong character reads right to left (the
// direction of a paragraph of mixed text); 0 else, and while the bidi
// option is off.
int dpBidiStartsRTL(const ichar* text);
// True while the bidi option is off; false for an empty text; else true
// exactly when the text reads left to right only.
int dpBidiIsLTR(const ichar* text);
