// Object transforms are not built yet; the display-list writer is the
// content-stream writer's (dpd/write/dppagewrite_image.cpp).
#include "dpd/content/visual/dpvisxform.h"

#include "global/core/kvnerror.h"

int dpVisObjTransform(DPPage*, DPVisObj*, const float*) { return KVN_PENDING("dpVisObjTransform"); }

int dpPageUnrotateVisObj(DPPage*, DPVisObj*) { return KVN_PENDING("dpPageUnrotateVisObj"); }

int dpVisListTransform(DPPage*, DPVisObj*, const DPMatrix*, int) {
    return KVN_PENDING("dpVisListTransform");
}
