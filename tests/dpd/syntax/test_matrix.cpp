// Affine geometry: products, inverses, shear, rotations and the array forms
// of rectangles and quads.
#include <gtest/gtest.h>

#include <cmath>

#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpmatrix.h"
#include "tests/dpd/dptest.h"

namespace {

using MatrixTest = DpTest;

// Walks the six floats from &m.a by index, so it relies on DPMatrix holding them side by side, in
// the order the brace lists give them. The tolerance is absolute.
void ExpectMatrix(const DPMatrix& m, const DPMatrix& want) {
    const float* a = &m.a;
    const float* b = &want.a;
    for (int i = 0; i < 6; i++) EXPECT_NEAR(a[i], b[i], 1e-5) << "element " << i;
}

TEST_F(MatrixTest, ProductsApplyTheFirstFirst) {
    const DPMatrix scale{2, 0, 0, 2, 10, 20}, move{1, 0, 0, 1, 5, 5};
    DPMatrix out;
    // The scale acts first, so its offset only gains the move: 10 + 5 and 20 + 5. In the swapped
    // product below, the move is scaled too: 5 * 2 + 10 = 20 and 5 * 2 + 20 = 30.
    dpMatrixConcat(&out, &scale, &move);
    ExpectMatrix(out, {2, 0, 0, 2, 15, 25});
    dpMatrixConcat(&out, &move, &scale);
    ExpectMatrix(out, {2, 0, 0, 2, 20, 30});
    DPMatrix in = scale;
    dpMatrixConcat(&in, &in, &move);  // the output may be an input
    ExpectMatrix(in, {2, 0, 0, 2, 15, 25});
}

TEST_F(MatrixTest, InverseAndSingularMatrices) {
    const DPMatrix m{2, 0, 0, 4, 10, 20};
    DPMatrix inv;
    ASSERT_EQ(calcInverseMatrix(&inv, &m), 0);
    // The offset is undone after scaling back: -10 / 2 and -20 / 4 both give -5.
    ExpectMatrix(inv, {0.5f, 0, 0, 0.25f, -5, -5});
    DPMatrix back;
    dpMatrixConcat(&back, &m, &inv);
    EXPECT_TRUE(dpMatrixIsIdentity(&back));

    // The determinant is 1 * 4 - 2 * 2 = 0. The nines show that a failed inversion leaves the
    // output as it was.
    const DPMatrix singular{1, 2, 2, 4, 0, 0};
    DPMatrix untouched{9, 9, 9, 9, 9, 9};
    EXPECT_EQ(calcInverseMatrix(&untouched, &singular), KVN_ERR_RANGE);
    EXPECT_EQ(KVN_ERR_RANGE, 19);
    EXPECT_STREQ(kvnErrorText(), "non-invertible matrix");
    ExpectMatrix(untouched, {9, 9, 9, 9, 9, 9});
}

TEST_F(MatrixTest, ShearCases) {
    const double r = 30 * M_PI / 180;
    struct Row {
        const char* name;
        DPMatrix m;
        bool sheared;
    };
    // The limit lies between 45 degrees, which passes, and atan(2), about 63 degrees, to either
    // side. A negative determinant alone does not decide: the axis swap counts as sheared, the
    // mirrored scale does not.
    const Row rows[] = {
        {"30-degree rotation",
         {float(cos(r)), float(sin(r)), float(-sin(r)), float(cos(r)), 0, 0},
         false},
        {"shear about 63 degrees", {1, 0, 2, 1, 0, 0}, true},
        {"shear 45 degrees", {1, 0, 1, 1, 0, 0}, false},
        {"mirror", {0, 1, 1, 0, 0, 0}, true},
        {"mirrored scale", {-2, 0, 0, 3, 0, 0}, false},
        {"shear about 63 degrees to the left", {1, 0, -2, 1, 0, 0}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(dpMatrixIsSheared(&row.m), row.sheared ? 1 : 0);
    }
    const DPMatrix shear45{1, 0, 1, 1, 0, 0};
    EXPECT_NEAR(dpMatrixGetShear(&shear45), M_PI / 4, 1e-6);
}

TEST_F(MatrixTest, SpecialMatricesAndTests) {
    DPMatrix m;
    const DPMatrix turns[4] = {
        {1, 0, 0, 1, 0, 0}, {0, 1, -1, 0, 0, 0}, {-1, 0, 0, -1, 0, 0}, {0, -1, 1, 0, 0, 0}};
    for (int t = 0; t < 4; t++) {
        dpMatrixSetQuarterTurn(&m, t);
        ExpectMatrix(m, turns[t]);
    }
    DPPoint centre{10, 20};
    // The matrix still holds the last quarter turn, so an angle of 90 degrees also shows it is
    // replaced, not multiplied. The centre must stay put: the offset becomes (30, 10), and x = -20
    // + 30 = 10, y = 10 + 10 = 20.
    dpMatrixRotateAbout(&m, &centre, M_PI / 2);
    DPPoint p;
    dpPointTransform(&p, &m, &centre);
    EXPECT_NEAR(p.x, 10, 1e-4);
    EXPECT_NEAR(p.y, 20, 1e-4);
    EXPECT_NEAR(dpMatrixGetAngle(&m), M_PI / 2, 1e-6);
    // An element off by 0.0004 still passes as identity, while 0.001 is too far for the second
    // test.
    DPMatrix near{1.0004f, 0, 0, 1, 0, 0.0004f};
    EXPECT_TRUE(dpMatrixIsIdentity(&near));
    near.e = 0.001f;
    EXPECT_FALSE(dpMatrixEqualsIdentity(&near));
    const DPMatrix flip{-2, 0, 0, 3, 0, 0};
    float sx, sy;
    // The signs are kept, so a mirrored axis yields a negative width factor.
    dpMatrixScaleLineWidth(&flip, &sx, &sy);
    EXPECT_FLOAT_EQ(sx, -2);
    EXPECT_FLOAT_EQ(sy, 3);

    DPPoint one{1, 0};
    // This angle is in degrees, unlike the radians of dpMatrixRotateAbout.
    dpPointRotate(&one, 90, 0, 0);
    EXPECT_NEAR(one.x, 0, 1e-6);
    EXPECT_NEAR(one.y, 1, 1e-6);
}

TEST_F(MatrixTest, RectanglesAndQuadsRoundTripThroughArrays) {
    DPArray* a = dpArrayCreate(&doc, 0);
    for (int v : {10, 20, 30, 40}) {
        DPObj o = Int(v);
        dpArrayAppend(a, &o);
    }
    DPRect r;
    DPObj av = Arr(a);
    ASSERT_EQ(dpRectFromArrayObj(&r, &av), 0);
    EXPECT_FLOAT_EQ(r.left, 10);
    EXPECT_FLOAT_EQ(r.bottom, 20);
    EXPECT_FLOAT_EQ(r.right, 30);
    EXPECT_FLOAT_EQ(r.top, 40);
    ASSERT_EQ(dpRectToArray(&r, a), 0);
    // The integers put in come back as reals, written over the same four elements.
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(a->vector[i].u.r, 10.0f * (i + 1));
    DPObj five = Int(5);
    // A fifth element makes the length wrong for a rectangle; the array stays that way and later
    // serves as the wrong size for a quad.
    dpArrayAppend(a, &five);
    EXPECT_EQ(dpRectFromArray(&r, a), KVN_ERR_SYNTAX);
    EXPECT_STREQ(kvnErrorText(), "Cannot convert array to rectangle");
    DPObj notArray = Int(1);
    EXPECT_EQ(dpRectFromArrayObj(&r, &notArray), KVN_ERR_TYPE_CHECK);

    DPArray* q = dpArrayCreate(&doc, 0);
    for (int v = 1; v <= 8; v++) {
        DPObj o = Real(float(v));
        dpArrayAppend(q, &o);
    }
    DPQuad quad;
    ASSERT_EQ(dpQuadFromArray(&quad, q), 0);
    EXPECT_FLOAT_EQ(quad.p0.x, 3);  // the array lists the second point first
    EXPECT_FLOAT_EQ(quad.p1.x, 1);
    DPArray* out = dpArrayCreate(&doc, 0);
    // The output array needs its eight elements beforehand, since dpQuadToArray does not accept
    // just any length.
    for (int i = 0; i < 8; i++) {
        DPObj z = Int(0);
        dpArrayAppend(out, &z);
    }
    ASSERT_EQ(dpQuadToArray(&quad, out), 0);
    for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(out->vector[i].u.r, float(i + 1));
    EXPECT_EQ(dpQuadToArray(&quad, a), KVN_ERR_SYNTAX);

    DPQuad box{{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    DPPoint first, second, at{-5, 5};
    // The line y = 5 meets the sides at x = 0 and x = 10, though the point itself lies left of the
    // box. The result 1 means a hit, not the number of crossings.
    ASSERT_EQ(dpQuadIntersectHorizontal(&first, &second, &box, &at, 0), 1);
    EXPECT_FLOAT_EQ(first.x, 0);
    EXPECT_FLOAT_EQ(second.x, 10);
    DPPoint above{0, 20};
    EXPECT_EQ(dpQuadIntersectHorizontal(&first, &second, &box, &above, 0), 0);
}

}  // namespace
