// Affine geometry of the engine: matrices [a b c d e f] in PDF space (row
// vectors: x' = a x + c y + e, y' = b x + d y + f; M1 x M2 applies M1 first),
// points, rectangles and quads transformed and rotated, tests within 5e-4,
// and rectangles and quads read from and written to PDF arrays. Angles are in
// degrees unless a name says radians. Nothing here keeps state.
#pragma once

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"  // DPMatrix, DPRect, DPQuad, DPPoint

// ---- Matrices ----
void dpMatrixIdentity(DPMatrix* m);
// e and f only.
void dpMatrixSetTranslate(DPMatrix* m, float e, float f);
// [1 0 0 1 e f].
void dpMatrixInitTranslate(DPMatrix* m, float e, float f);
// Type 1 [0 1 -1 0 0 0], 2 [-1 0 0 -1 0 0], 3 [0 -1 1 0 0 0], else identity.
void dpMatrixSetQuarterTurn(DPMatrix* m, int type);
// Multiplies a by sx and d by sy.
void dpMatrixScale(DPMatrix* m, float sx, float sy);
// result = m1 x m2; result may be either input.
void dpMatrixConcat(DPMatrix* result, const DPMatrix* m1, const DPMatrix* m2);
// The inverse, in double precision; error 19 (out untouched) when the
// determinant is below 3e-8 in magnitude.
int calcInverseMatrix(DPMatrix* out, const DPMatrix* m);
// A rotation about the centre, which stays fixed.
void dpMatrixRotateAbout(DPMatrix* m, const DPPoint* centre, double radians);
// A horizontal shear keeping the horizontal line through the point fixed.
void dpMatrixShearAbout(DPMatrix* m, const DPPoint* point, double radians);
// atan2(b, a) in radians.
double dpMatrixGetAngle(const DPMatrix* m);
// The lengths of (a, b) and (c, d).
void dpMatrixGetScale(const DPMatrix* m, float* sx, float* sy);
// The same lengths, each negative when one of its components is negative.
void dpMatrixScaleLineWidth(const DPMatrix* m, float* sx, float* sy);
// How far the transformed y axis leans from the perpendicular of the x
// axis, in radians (0 for a scale, with or without mirroring).
double dpMatrixGetShear(const DPMatrix* m);
// The shear exceeds one radian.
int dpMatrixIsSheared(const DPMatrix* m);
int dpMatrixIsIdentity(const DPMatrix* m);
int dpMatrixEqualsIdentity(const DPMatrix* m);
int dpMatrixIsZero(const DPMatrix* m);

// ---- Points ----
void dpMatrixTransformXY(float* xOut, float* yOut, const DPMatrix* m, float x, float y);
void dpPointTransform(DPPoint* out, const DPMatrix* m, const DPPoint* point);
void dpPointArrayRotate(DPPoint* points, int count, double angle, float cx, float cy);

// ---- Rectangles (not normalised) ----
// The corners (right, top) and (left, bottom) transformed and stored back.
void dpRectTransform(DPRect* out, const DPMatrix* m, const DPRect* rect);
void dpRectRotate(DPRect* rect, double angle, float cx, float cy);
void dpRectOffset(DPRect* rect, const DPPoint* point);
void dpRectClear(DPRect* rect);
int dpRectIsNull(const DPRect* rect);
float dpRectWidth(const DPRect* rect);
float dpRectHeight(const DPRect* rect);
// A rectangle from a value that must be an array (else error 35) of exactly
// four numbers [left bottom right top] (else error 12).
int dpRectFromArrayObj(DPRect* rect, const DPObj* value);
// The same from an array record; 0, error 12 for another length and the
// number conversion's error for an element that is not a number.
int dpRectFromArray(DPRect* rect, DPArray* array);
// Writes the rectangle as the reals [left bottom right top] into an array of
// length 4; 0 or error 12.
int dpRectToArray(const DPRect* rect, DPArray* array);

// ---- Quads ----
// The array form lists the second point, the first, the third and the
// fourth; length 8 required (error 12).
int dpQuadFromArray(DPQuad* quad, DPArray* array);
int dpQuadToArray(const DPQuad* quad, DPArray* array);
void dpQuadTransform(DPQuad* out, const DPMatrix* m, const DPQuad* quad);
void dpQuadOffset(DPQuad* quad, const DPPoint* point);
void dpQuadClear(DPQuad* quad);
int dpQuadEquals(const DPQuad* a, const DPQuad* b);
// The first two crossings of the horizontal line through the point with the
// quad's edges, in a frame turned by the angle about the point; 1 when found.
int dpQuadIntersectHorizontal(DPPoint* first, DPPoint* second, const DPQuad* quad,
                              const DPPoint* point, double angle);
