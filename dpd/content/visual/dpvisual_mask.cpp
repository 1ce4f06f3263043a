// The masks of image objects as the rasteriser asks for them.
#include "dpd/content/visual/dpvisual.h"

#include <initializer_list>

#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"

namespace {

DPDict* imageDict(DPVisObj* obj) {
    if (!obj || (obj->kind != DP_VIS_IMAGE && obj->kind != DP_VIS_INLINE_IMAGE)) return nullptr;
    auto* image = static_cast<DPImageObj*>(obj);
    if (image->xobject) return image->xobject->dict;
    if (image->inlineStream) return image->inlineStream->dict;
    return nullptr;
}

}  // namespace

DPVisObj* dpImageGetMaskObj(DPVisObj* obj) {
    DPDict* dict = imageDict(obj);
    if (!dict) return nullptr;
    // A mask image (a Mask or SMask stream) is not made into an object of
    // its own yet: such an image is drawn without it, and says so.
    for (const char* key : {"Mask", "SMask"}) {
        DPObj* v = dpDictValue(dict, key);
        if (v && v->type == DP_STREAM) {
            KVN_PENDING("dpImageGetMaskObj");
            return nullptr;
        }
    }
    return nullptr;
}

int dpImageHasColourKeyMask(DPVisObj* obj) {
    DPDict* dict = imageDict(obj);
    DPObj* v = dict ? dpDictValue(dict, "Mask") : nullptr;
    return v && v->type == DP_ARRAY;
}
