// Affine geometry: matrices, points, rectangles and quads.
#include "dpd/syntax/dpmatrix.h"

#include <cmath>

#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpoperand.h"
#include "global/core/kvnerror.h"

namespace {

// Besides matrix fields, this bounds the smallest angle treated as a turn: in radians in
// dpMatrixGetShear, in degrees in dpQuadIntersectHorizontal. A change here shifts all of those
// decisions together.
constexpr float kTolerance = 5e-4f;
// A determinant grows with the square of the scale, so a uniform scale of 0.001 (determinant 1e-6)
// can still be inverted, while 0.0001 (1e-8) is refused.
constexpr double kMinDeterminant = 3e-8;
// The horizontal line of a crossing test reaches this far either way.
constexpr float kFar = 1000000;

bool near(float a, float b) { return std::fabs(a - b) <= kTolerance; }

// A null matrix matches nothing. The translation is held to the same absolute tolerance as the
// scale and rotation fields.
bool matrixNear(const DPMatrix* m, const DPMatrix& want) {
    return m && near(m->a, want.a) && near(m->b, want.b) && near(m->c, want.c) &&
           near(m->d, want.d) && near(m->e, want.e) && near(m->f, want.f);
}

// Indexing from p0 relies on p0 to p3 lying one after another in DPQuad; reordering them or
// putting a member between them would break the loops that use this.
DPPoint* points(DPQuad* q) { return &q->p0; }
const DPPoint* points(const DPQuad* q) { return &q->p0; }

}  // namespace

// ---------------------------------------------------------------------------
// Matrices

void dpMatrixIdentity(DPMatrix* m) {
    if (m) *m = {1, 0, 0, 1, 0, 0};
}

// The fields a to d keep their values, so the matrix must already be initialised;
// dpMatrixInitTranslate has no such precondition.
void dpMatrixSetTranslate(DPMatrix* m, float e, float f) {
    if (!m) return;
    m->e = e;
    m->f = f;
}

void dpMatrixInitTranslate(DPMatrix* m, float e, float f) {
    if (m) *m = {1, 0, 0, 1, e, f};
}

// Type 1 takes (1, 0) to (0, 1) and type 3 takes it to (0, -1). The type is not reduced modulo 4,
// so 5 or -1 gives the identity.
void dpMatrixSetQuarterTurn(DPMatrix* m, int type) {
    if (!m) return;
    switch (type) {
    case 1: *m = {0, 1, -1, 0, 0, 0}; break;
    case 2: *m = {-1, 0, 0, -1, 0, 0}; break;
    case 3: *m = {0, -1, 1, 0, 0, 0}; break;
    default: *m = {1, 0, 0, 1, 0, 0}; break;
    }
}

// b, c, e and f stay as they are: [2 0 0 3 10 20] scaled by 2 and 2 becomes [4 0 0 6 10 20], with
// the origin unmoved.
void dpMatrixScale(DPMatrix* m, float sx, float sy) {
    if (!m) return;
    m->a *= sx;
    m->d *= sy;
}

void dpMatrixConcat(DPMatrix* result, const DPMatrix* m1, const DPMatrix* m2) {
    if (!result || !m1 || !m2) return;
    // The product is gathered in a local because result may be an input: with result equal to m1,
    // storing a at once would spoil the computation of b.
    DPMatrix r;
    r.a = m1->a * m2->a + m1->b * m2->c;
    r.b = m1->a * m2->b + m1->b * m2->d;
    r.c = m1->c * m2->a + m1->d * m2->c;
    r.d = m1->c * m2->b + m1->d * m2->d;
    // The translation of m1 passes through m2 before that of m2 is added. Moving by 5 and then
    // scaling by 2 gives e = 10; the opposite order gives e = 5.
    r.e = m1->e * m2->a + m1->f * m2->c + m2->e;
    r.f = m1->e * m2->b + m1->f * m2->d + m2->f;
    *result = r;
}

int calcInverseMatrix(DPMatrix* out, const DPMatrix* m) {
    if (!out || !m) return 0;
    // Copying the fields to doubles keeps the products in double precision and lets out be m
    // itself. For [2 0 0 4 10 20] the determinant is 8 and the inverse is [0.5 0 0 0.25 -5 -5].
    double a = m->a, b = m->b, c = m->c, d = m->d, e = m->e, f = m->f;
    double det = a * d - b * c;
    if (std::fabs(det) < kMinDeterminant) return KVN_FAIL(KVN_ERR_RANGE, "non-invertible matrix");
    *out = {float(d / det),
            float(-b / det),
            float(-c / det),
            float(a / det),
            float((c * f - d * e) / det),
            float((b * e - a * f) / det)};
    return 0;
}

// Replaces the matrix instead of adding to it. The last two fields are chosen so that the centre
// maps to itself: a quarter turn about (10, 0) gives e = 10 and f = -10, which brings (10, 0) back
// to (10, 0).
void dpMatrixRotateAbout(DPMatrix* m, const DPPoint* centre, double radians) {
    if (!m || !centre) return;
    double cs = std::cos(radians), sn = std::sin(radians);
    double x = centre->x, y = centre->y;
    *m = {float(cs),
          float(sn),
          float(-sn),
          float(cs),
          float(x - x * cs + y * sn),
          float(y - x * sn - y * cs)};
}

// Only the y of the point matters, since e cancels c * y at that height. With a tangent of 1 and y
// = 5, e is -5: points at y = 5 stay put and points at y = 7 move right by 2.
void dpMatrixShearAbout(DPMatrix* m, const DPPoint* point, double radians) {
    if (!m || !point) return;
    double t = std::tan(radians);
    *m = {1, 0, float(t), 1, float(-point->y * t), 0};
}

double dpMatrixGetAngle(const DPMatrix* m) { return m ? std::atan2(m->b, m->a) : 0; }

// Lengths carry no sign, so mirroring can't be seen in the result. Either output pointer may be
// null.
void dpMatrixGetScale(const DPMatrix* m, float* sx, float* sy) {
    if (!m) return;
    if (sx) *sx = std::hypot(m->a, m->b);
    if (sy) *sy = std::hypot(m->c, m->d);
}

void dpMatrixScaleLineWidth(const DPMatrix* m, float* sx, float* sy) {
    if (!m) return;
    float x = std::hypot(m->a, m->b), y = std::hypot(m->c, m->d);
    // One negative component is enough to turn the sign, so a plain rotation can do it too: [0 1
    // -1 0 0 0] gives 1 and -1.
    if (sx) *sx = m->a < 0 || m->b < 0 ? -x : x;
    if (sy) *sy = m->c < 0 || m->d < 0 ? -y : y;
}

double dpMatrixGetShear(const DPMatrix* m) {
    // A plain scale leaves here, because a mirrored one with d = -1 would otherwise reach atan2(0,
    // -1) and report a lean of pi.
    if (!m || (near(m->b, 0) && near(m->c, 0))) return 0;
    double theta = std::atan2(double(m->b), double(m->a));
    double c = m->c, d = m->d;
    // Turns (c, d) back by the angle of the x axis, so that only the lean remains. For [0 1 -1 0 0
    // 0] the angle is pi/2 and (-1, 0) becomes (0, 1), which is no shear.
    if (std::fabs(theta) >= kTolerance) {
        double cs = std::cos(theta), sn = std::sin(theta);
        // Both results need the old c and d, so neither is overwritten until both are computed.
        double c2 = c * cs + d * sn;
        double d2 = d * cs - c * sn;
        c = c2;
        d = d2;
    }
    // With x as the first argument the angle is measured from the y axis: (0, 1) gives 0 and (1,
    // 1) gives pi/4.
    return std::atan2(c, d);
}

// A lean either way counts: a mirroring rotation leans by pi or -pi,
// depending on rounding.
int dpMatrixIsSheared(const DPMatrix* m) { return std::fabs(dpMatrixGetShear(m)) > 1.0 ? 1 : 0; }

int dpMatrixIsIdentity(const DPMatrix* m) { return matrixNear(m, {1, 0, 0, 1, 0, 0}) ? 1 : 0; }

// Despite its name this is the tolerant test, not an exact comparison.
int dpMatrixEqualsIdentity(const DPMatrix* m) { return dpMatrixIsIdentity(m); }

int dpMatrixIsZero(const DPMatrix* m) { return matrixNear(m, {0, 0, 0, 0, 0, 0}) ? 1 : 0; }

// ---------------------------------------------------------------------------
// Points

void dpMatrixTransformXY(float* xOut, float* yOut, const DPMatrix* m, float x, float y) {
    // Without a matrix the outputs keep their old contents; they are not set to x and y.
    if (!m) return;
    float tx = m->a * x + m->c * y + m->e;
    float ty = m->b * x + m->d * y + m->f;
    if (xOut) *xOut = tx;
    if (yOut) *yOut = ty;
}

void dpPointTransform(DPPoint* out, const DPMatrix* m, const DPPoint* point) {
    // The coordinates are passed by value, so out may be the same point as the input.
    if (out && point) dpMatrixTransformXY(&out->x, &out->y, m, point->x, point->y);
}

void dpPointArrayRotate(DPPoint* pts, int count, double angle, float cx, float cy) {
    for (int i = 0; pts && i < count; i++) dpPointRotate(&pts[i], angle, cx, cy);
}

// ---------------------------------------------------------------------------
// Rectangles

void dpRectTransform(DPRect* out, const DPMatrix* m, const DPRect* rect) {
    // Only two corners are followed, and edges can change sides. A type 1 quarter turn of left 0,
    // bottom 0, right 10, top 5 gives right -5 and top 10 with left and bottom 0, so the width
    // becomes negative.
    if (!out || !m || !rect) return;
    DPRect r = *rect;
    dpMatrixTransformXY(&out->right, &out->top, m, r.right, r.top);
    dpMatrixTransformXY(&out->left, &out->bottom, m, r.left, r.bottom);
}

void dpRectRotate(DPRect* rect, double angle, float cx, float cy) {
    if (!rect) return;
    // As in dpRectTransform, two opposite corners stand for the whole rectangle, and the result is
    // not put in order. The braces that rebuild it list top, left, bottom, right.
    DPPoint tr{rect->right, rect->top}, bl{rect->left, rect->bottom};
    dpPointRotate(&tr, angle, cx, cy);
    dpPointRotate(&bl, angle, cx, cy);
    *rect = {tr.y, bl.x, bl.y, tr.x};
}

void dpRectOffset(DPRect* rect, const DPPoint* point) {
    if (!rect || !point) return;
    rect->left += point->x;
    rect->right += point->x;
    rect->top += point->y;
    rect->bottom += point->y;
}

void dpRectClear(DPRect* rect) {
    if (rect) *rect = {0, 0, 0, 0};
}

// Compares with exact zeros, without the matrix tolerance. A null pointer answers 0, as does an
// empty rectangle away from the origin.
int dpRectIsNull(const DPRect* rect) {
    return rect && rect->top == 0 && rect->left == 0 && rect->bottom == 0 && rect->right == 0 ? 1
                                                                                              : 0;
}

float dpRectWidth(const DPRect* rect) { return rect ? rect->right - rect->left : 0; }

float dpRectHeight(const DPRect* rect) { return rect ? rect->top - rect->bottom : 0; }

int dpRectFromArrayObj(DPRect* rect, const DPObj* value) {
    if (!value || value->type != DP_ARRAY || !value->u.array)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Array required for dpRectFromArrayObj");
    return dpRectFromArray(rect, value->u.array);
}

int dpRectFromArray(DPRect* rect, DPArray* array) {
    if (!rect || !array || array->count != 4) return KVN_FAIL(KVN_ERR_SYNTAX, "Cannot convert array to rectangle");
    float v[4];
    int rc = 0;
    // The rectangle is written only after all four conversions succeed, so a failure leaves it
    // unchanged. DPRect lists top first: [0 0 612 792] becomes top 792, left 0, bottom 0, right
    // 612.
    for (int i = 0; i < 4; i++) rc |= getRealArg(&v[i], &array->vector[i]);
    if (rc) return rc;
    *rect = {v[3], v[0], v[1], v[2]};
    return 0;
}

// The array must already hold four elements; they are overwritten in place and the array is never
// resized.
int dpRectToArray(const DPRect* rect, DPArray* array) {
    if (!rect || !array || array->count != 4) return KVN_FAIL(KVN_ERR_SYNTAX, "Cannot convert array to rectangle");
    float v[4] = {rect->left, rect->bottom, rect->right, rect->top};
    for (int i = 0; i < 4; i++) dpObjSetReal(&array->vector[i], v[i]);
    return 0;
}

// ---------------------------------------------------------------------------
// Quads

int dpQuadFromArray(DPQuad* quad, DPArray* array) {
    if (!quad || !array || array->count != 8)
        return KVN_FAIL(KVN_ERR_SYNTAX, "Cannot convert array to quad");
    // Elements 0 and 1 go to p1, and 2 and 3 to p0. dpQuadToArray makes the same swap in reverse,
    // so the two orders must change together. The first element that fails to convert ends the
    // call with the quad untouched.
    float v[8];
    for (int i = 0; i < 8; i++)
        if (int rc = getRealArg(&v[i], &array->vector[i])) return rc;
    *quad = {{v[2], v[3]}, {v[0], v[1]}, {v[4], v[5]}, {v[6], v[7]}};
    return 0;
}

int dpQuadToArray(const DPQuad* quad, DPArray* array) {
    if (!quad || !array || array->count != 8)
        return KVN_FAIL(KVN_ERR_SYNTAX, "Cannot convert quad to array");
    const float v[8] = {quad->p1.x, quad->p1.y, quad->p0.x, quad->p0.y,
                        quad->p2.x, quad->p2.y, quad->p3.x, quad->p3.y};
    for (int i = 0; i < 8; i++) dpObjSetReal(&array->vector[i], v[i]);
    return 0;
}

void dpQuadTransform(DPQuad* out, const DPMatrix* m, const DPQuad* quad) {
    if (!out || !m || !quad) return;
    // Reading from a copy lets out be the source quad.
    DPQuad q = *quad;
    for (int i = 0; i < 4; i++) dpPointTransform(&points(out)[i], m, &points(&q)[i]);
}

void dpQuadOffset(DPQuad* quad, const DPPoint* point) {
    if (!quad || !point) return;
    for (int i = 0; i < 4; i++) {
        points(quad)[i].x += point->x;
        points(quad)[i].y += point->y;
    }
}

void dpQuadClear(DPQuad* quad) {
    if (quad) *quad = DPQuad{};
}

// Points are compared position by position, so the same outline starting at another corner counts
// as different. A null on either side answers 0, even when both are null.
int dpQuadEquals(const DPQuad* a, const DPQuad* b) {
    if (!a || !b) return 0;
    for (int i = 0; i < 4; i++)
        if (!pointEqual(&points(a)[i], &points(b)[i])) return 0;
    return 1;
}

int dpQuadIntersectHorizontal(DPPoint* first, DPPoint* second, const DPQuad* quad,
                              const DPPoint* point, double angle) {
    if (!quad || !point) return 0;
    DPQuad q = *quad;
    bool turned = std::fabs(angle) >= kTolerance;
    // Instead of tilting the line, the quad is turned the other way about the point, so the line
    // stays at y = point->y and the edge test needs only y values.
    if (turned) dpQuadRotate(&q, -angle, point->x, point->y);
    DPPoint found[2];
    int n = 0;
    const DPPoint from{-kFar, point->y}, to{kFar, point->y};
    // Edges are taken from p0 onwards and the search stops at two crossings, so first and second
    // follow edge order, not left to right.
    for (int i = 0; i < 4 && n < 2; i++) {
        const DPPoint& p1 = points(&q)[i];
        // The modulo closes the outline: the last edge runs from p3 back to p0.
        const DPPoint& p2 = points(&q)[(i + 1) % 4];
        // Skips an edge only when both ends lie strictly on the same side of the line; one that
        // merely touches it still goes to the intersection.
        if ((point->y > p1.y && point->y > p2.y) || (point->y < p1.y && point->y < p2.y)) continue;
        DPPoint x;
        if (lineQuadIntersect(&from, &to, &p1, &p2, &x)) found[n++] = x;
    }
    // With fewer than two crossings the caller's points are left unwritten.
    if (n < 2) return 0;
    // The crossings were found in the turned frame, so they are rotated back into the caller's
    // coordinates.
    if (turned) dpPointArrayRotate(found, 2, angle, point->x, point->y);
    if (first) *first = found[0];
    if (second) *second = found[1];
    return 1;
}
