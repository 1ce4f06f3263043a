// Affine matrices.
#include "dpd/dpmatrix.h"

#include <cmath>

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
