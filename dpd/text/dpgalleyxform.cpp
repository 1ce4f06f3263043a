// Reflowing a galley after its transform (the transform itself:
// dpgalley_query).
#include "dpd/text/dpgalleyxform.h"

#include "dpd/content/visual/dpvisual.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"

int dpGalleyTransformAndReflow(DPVisObj* group, const DPMatrix* matrix) {
    DPTextGroupObj* g = dpGalleyOf(group);
    if (!g || !matrix) return 0;
    dpQuadTransform(&g->quad, matrix, &g->quad);
    quadBounds(&g->bbox, &g->quad);
    dpGalleyTransformLines(group, matrix);
    // The galley keeps the size it was given.
    if (DPDict* dict = dpGalleyGetDict(group)) {
        if (int rc = dpDictPutBool(dict, "CanGrow", false)) return rc;
        if (int rc = dpDictPutInt(dict, "MinHeight", 4)) return rc;
    }
    for (DPTLine* l = g->firstLine; l && l->galley == group; l = l->next) l->needsReflow = 1;
    return dpTLReflow(g->firstLine);
}
