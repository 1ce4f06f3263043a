#include "rip/image/ripimage.h"

#include "global/core/kvnerror.h"

int ripRenderImage(RenderContext* ctx, DPVisObj* image, DPPicInfo* info, const DPPoint* corners) {
    (void)ctx, (void)image, (void)info, (void)corners;
    return KVN_PENDING("ripRenderImage");
}

int ripRenderImageDirect(RenderContext* ctx, DPVisObj* image, DPPicInfo* info,
                         const DPPoint* corners) {
    (void)ctx, (void)image, (void)info, (void)corners;
    return KVN_PENDING("ripRenderImageDirect");
}
