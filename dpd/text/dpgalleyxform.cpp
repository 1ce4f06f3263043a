// Galley and style transforms belong to the text-line engine, which is not
// built yet.
#include "dpd/text/dpgalleyxform.h"

#include "global/core/kvnerror.h"

int dpGalleyTransform(DPPage*, DPVisObj*, const DPMatrix*, float) {
    return KVN_PENDING("dpGalleyTransform");
}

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
