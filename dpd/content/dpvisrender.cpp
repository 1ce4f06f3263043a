#include "dpd/content/dpvisrender.h"

#include "dpd/content/dpvisual.h"
#include "global/kvnerror.h"

float dpVisObjComputeOpacity(DPPage* page, DPVisObj* obj) {
    (void)page;
    KVN_PENDING("dpVisObjComputeOpacity");
    return obj ? obj->opacity : 1.0f;
}

void dpVisListScaleOpacity(DPVisObj*, int, float) { KVN_PENDING("dpVisListScaleOpacity"); }

DPVisObj* dpOpacityGroupCreate(DPPage*, DPVisObj*, DPVisObj*, int, int) {
    KVN_PENDING("dpOpacityGroupCreate");
    return nullptr;
}
