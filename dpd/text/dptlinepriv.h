// What the files of the text-line module share: the tests and the matrix
// inversion every pass needs.
#pragma once

#include "dpd/syntax/dptypes.h"

struct DPVisObj;

// The inverse of an invertible matrix (finite, determinant not below 3e-8);
// false, recording nothing, for any other.
bool tlInvert(DPMatrix* out, const DPMatrix* m);
// The first character's Unicode value (a Unicode object's own code).
int tlUnicodeOf(DPVisObj* c);
// Unicode text holding a unit above 32 other than the synthetic space.
bool tlIsVisible(DPVisObj* c);
// The character is in the document's edit-control font.
bool tlIsEditFont(DPVisObj* c);
// 32 or the synthetic space.
bool tlIsBlankCode(int u);
