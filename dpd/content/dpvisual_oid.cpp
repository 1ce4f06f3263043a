// Object ids of visual objects: not built yet.
#include "dpd/content/dpvisual.h"

#include "global/kvnerror.h"

int dpVisObjGetOidStr(char* out, DPPage*, DPVisObj*) {
    if (out) *out = 0;
    return KVN_PENDING("dpVisObjGetOidStr");
}
