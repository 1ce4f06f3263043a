// Picture items, picture style and picture export.
#include "runway2/pictures/kvnpic.h"

#include "global/core/kvnerror.h"

PicItem* picSetupRenderArea(KVNPage*, const DPRect*) {
    KVN_PENDING("picSetupRenderArea");
    return nullptr;
}

void picItemFree(PicItem* item) {
    if (item) KVN_PENDING("picItemFree");
}

int picComputeResolution(StyleObject*, PicItem*, int32_t*, int32_t*, float*) {
    return KVN_PENDING("picComputeResolution");
}

int kvnPageRenderArea(KVNPage*, const DPRect*, int32_t, int32_t, float, StyleObject*, double,
                      const char*, KVNProgress*, int, int, int, int) {
    return KVN_PENDING("kvnPageRenderArea");
}

int picSmoothRender(const char*, int) { return KVN_PENDING("picSmoothRender"); }

void picStyleGetScale(StyleObject*, float* horizontal, float* vertical) {
    if (horizontal) *horizontal = 100;
    if (vertical) *vertical = 100;
    KVN_PENDING("picStyleGetScale");
}

int pageEnumPictures(KVNPage*) { return KVN_PENDING("pageEnumPictures"); }

int pageDropCoveredPictures(KVNPage*) { return KVN_PENDING("pageDropCoveredPictures"); }

int pageDropOffPagePictures(KVNPage*) { return KVN_PENDING("pageDropOffPagePictures"); }

int pageSortPictures(KVNPage*) { return KVN_PENDING("pageSortPictures"); }
