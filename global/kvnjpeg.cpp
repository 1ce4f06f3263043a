#include "global/kvnjpeg.h"

#include "global/kvnerror.h"

KVNImageStream* kvnJPEGStreamCreate() {
    (void)KVN_PENDING("kvnJPEGStreamCreate");
    return nullptr;
}

KVNDecodedImage* kvnJPEGDecodeFeedCreate(FILE*) {
    (void)KVN_PENDING("kvnJPEGDecodeFeedCreate");
    return nullptr;
}
