// Affine matrices [a b c d e f] in PDF space (row vectors: x' = a x + c y + e).
#pragma once

#include "global/quad.h"  // DPMatrix

// result = m1 x m2; result may be either input.
void dpMatrixConcat(DPMatrix* result, const DPMatrix* m1, const DPMatrix* m2);
// The horizontal and vertical scale factors: the lengths of the transformed
// unit vectors.
void dpMatrixGetScale(float* sx, float* sy, const DPMatrix* m);
