// Affine matrices [a b c d e f] in PDF space (row vectors: x' = a x + c y + e)
// and rectangles read from and written to PDF arrays.
#pragma once

#include "dpd/syntax/dptypes.h"
#include "global/quad.h"  // DPMatrix, DPRect

// result = m1 x m2; result may be either input.
void dpMatrixConcat(DPMatrix* result, const DPMatrix* m1, const DPMatrix* m2);
// The horizontal and vertical scale factors: the lengths of the transformed
// unit vectors.
void dpMatrixGetScale(float* sx, float* sy, const DPMatrix* m);
// [1 0 0 1 0 0].
void dpMatrixIdentity(DPMatrix* m);

// A rectangle from an array of exactly four numbers [left bottom right top]
// (not normalised); 0, or error 12 for another length and the number
// conversion's error for an element that is not a number.
int dpRectFromArray(DPRect* rect, DPArray* array);
// Writes the rectangle as the reals [left bottom right top] into an array of
// length 4; 0 or error 12.
int dpRectToArray(const DPRect* rect, DPArray* array);
