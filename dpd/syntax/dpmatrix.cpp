// Affine matrices and rectangles in PDF arrays.
#include "dpd/syntax/dpmatrix.h"

#include <cmath>

#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpoperand.h"
#include "global/kvnerror.h"

void dpMatrixConcat(DPMatrix* result, const DPMatrix* m1, const DPMatrix* m2) {
    if (!result || !m1 || !m2) return;
    DPMatrix r;
    r.a = m1->a * m2->a + m1->b * m2->c;
    r.b = m1->a * m2->b + m1->b * m2->d;
    r.c = m1->c * m2->a + m1->d * m2->c;
    r.d = m1->c * m2->b + m1->d * m2->d;
    r.e = m1->e * m2->a + m1->f * m2->c + m2->e;
    r.f = m1->e * m2->b + m1->f * m2->d + m2->f;
    *result = r;
}

void dpMatrixGetScale(float* sx, float* sy, const DPMatrix* m) {
    if (!m) return;
    if (sx) *sx = std::hypot(m->a, m->b);
    if (sy) *sy = std::hypot(m->c, m->d);
}

void dpMatrixIdentity(DPMatrix* m) {
    if (m) *m = {1, 0, 0, 1, 0, 0};
}

int dpRectFromArray(DPRect* rect, DPArray* array) {
    if (!rect || !array || array->count != 4) return KVN_FAIL(KVN_ERR_SYNTAX, "Cannot convert array to rectangle");
    float v[4];
    int rc = 0;
    for (int i = 0; i < 4; i++) rc |= getRealArg(&v[i], &array->vector[i]);
    if (rc) return rc;
    *rect = {v[3], v[0], v[1], v[2]};
    return 0;
}

int dpRectToArray(const DPRect* rect, DPArray* array) {
    if (!rect || !array || array->count != 4) return KVN_FAIL(KVN_ERR_SYNTAX, "Cannot convert array to rectangle");
    float v[4] = {rect->left, rect->bottom, rect->right, rect->top};
    for (int i = 0; i < 4; i++) dpObjSetReal(&array->vector[i], v[i]);
    return 0;
}
