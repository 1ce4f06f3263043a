// The masks of image objects as the rasteriser asks for them: an image's
// SMask (else its Mask stream) is read once into a grey mask image chained
// to the image, which the image renderer samples beside the image's own.
#include "dpd/content/visual/dpvisual.h"

#include "dpd/content/image/dpimage.h"
#include "dpd/content/image/dppicinfo.h"
#include "dpd/content/colour/dpopacity.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"

namespace {

DPImageObj* imageObj(DPVisObj* obj) {
    if (!obj || (obj->kind != DP_VIS_IMAGE && obj->kind != DP_VIS_INLINE_IMAGE)) return nullptr;
    return static_cast<DPImageObj*>(obj);
}

DPDict* imageDict(DPVisObj* obj) {
    DPImageObj* image = imageObj(obj);
    if (!image) return nullptr;
    if (image->xobject) return image->xobject->dict;
    if (image->inlineStream) return image->inlineStream->dict;
    return nullptr;
}

// Whether a stream masks the image (SMask read before Mask, as the soft
// mask look-up does).
bool hasMaskStream(DPVisObj* obj) {
    if (!imageDict(obj)) return false;
    DPObj* mask = dpVisObjGetSoftMask(obj);
    return mask && mask->type == DP_STREAM;
}

}  // namespace

DPVisObj* dpImageGetMaskObj(DPVisObj* obj) {
    DPImageObj* image = imageObj(obj);
    return image ? image->maskImage : nullptr;
}

int dpVisObjHasMaskImage(DPVisObj* obj) { return dpImageGetMaskObj(obj) ? 1 : 0; }

int dpImageChainMask(DPPage* page, DPVisObj* obj) {
    DPImageObj* image = imageObj(obj);
    if (!image || image->maskImage || !hasMaskStream(obj)) return 0;
    if (!page || !image->info)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "no page to read the image mask");
    KVNChain* arena = nullptr;
    int kind = 0;
    DPVisObj* mask = dpVisObjBuildSoftMaskImage(page, obj, nullptr, &arena, &image->info->matrix,
                                                &kind, nullptr, nullptr);
    if (!mask) return kvnErrorOr(KVN_ERR_INVALID_IMAGE);
    DPImageObj* maskImage = imageObj(mask);
    if (kind != DP_SOFT_MASK_IMAGE || !maskImage || !maskImage->info || !maskImage->info->data) {
        dpSoftMaskImageFree(page->doc, mask, arena);
        return KVN_FAIL(KVN_ERR_INVALID_IMAGE, "the image mask is no image");
    }
    image->maskImage = mask;
    image->maskArena = arena;
    return 0;
}

void dpImageUnchainMask(DPDOC* doc, DPVisObj* obj) {
    DPImageObj* image = imageObj(obj);
    if (!image || !image->maskImage) return;
    dpSoftMaskImageFree(doc, image->maskImage, image->maskArena);
    image->maskImage = nullptr;
    image->maskArena = nullptr;
}

int dpImageHasColourKeyMask(DPVisObj* obj) {
    DPDict* dict = imageDict(obj);
    DPObj* v = dict ? dpDictValue(dict, "Mask") : nullptr;
    return v && v->type == DP_ARRAY;
}
