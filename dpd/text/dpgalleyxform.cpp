// Style transforms and reflowing a transformed galley belong to parts of the
// text-line engine not built yet (the galley's own transform: dpgalley_query).
#include "dpd/text/dpgalleyxform.h"

#include "global/core/kvnerror.h"

int dpGalleyTransformAndReflow(DPVisObj*, const DPMatrix*) {
    return KVN_PENDING("dpGalleyTransformAndReflow");
}

int dpStyleApplyMatrix(DPDOC*, DPDict*, const DPMatrix*) {
    return KVN_PENDING("dpStyleApplyMatrix");
}

int dpStyleApplyMatrixByID(DPDOC*, const char*, int32_t, const DPMatrix*) {
    return KVN_PENDING("dpStyleApplyMatrixByID");
}

int dpDecorationScale(void*, const DPMatrix*) { return KVN_PENDING("dpDecorationScale"); }
