// Path objects are not built yet: these services report themselves as not
// available and answer what a page without paths answers.
#include "dpd/content/dppath.h"

#include "global/kvnerror.h"

int dpPathEnum(const DPVisObj* path, const DPPathEnumOps* ops, void* user) {
    return KVN_PENDING("dpPathEnum");
}

uint16_t dpPathGetPaintOp(DPVisObj*) {
    KVN_PENDING("dpPathGetPaintOp");
    return 0;
}

int dpPathIsWhite(DPPage*, DPVisObj*) {
    KVN_PENDING("dpPathIsWhite");
    return 0;
}

int dpPathIsPageGuide(DPVisObj*) {
    KVN_PENDING("dpPathIsPageGuide");
    return 0;
}

uint8_t dpPathGetGuideFlags(DPVisObj*) {
    KVN_PENDING("dpPathGetGuideFlags");
    return 0;
}

int dpPathIsRectangle(DPVisObj*) {
    KVN_PENDING("dpPathIsRectangle");
    return 0;
}

int dpPathIsStroked(DPVisObj*) {
    KVN_PENDING("dpPathIsStroked");
    return 0;
}

int dpPathIsFilled(DPVisObj*) {
    KVN_PENDING("dpPathIsFilled");
    return 0;
}

float dpPathGetLineWidth(DPVisObj*) {
    KVN_PENDING("dpPathGetLineWidth");
    return 0;
}

int dpPathIntersectsRect(DPVisObj*, const DPRect*) {
    KVN_PENDING("dpPathIntersectsRect");
    return 0;
}
