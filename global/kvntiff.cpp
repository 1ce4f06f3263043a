#include "global/kvntiff.h"

#include "global/kvnerror.h"

KVNImageStream* kvnTIFFStreamCreate() {
    (void)KVN_PENDING("kvnTIFFStreamCreate");
    return nullptr;
}

KVNDecodedImage* kvnTIFFFileDecompress(const char*, char*) {
    (void)KVN_PENDING("kvnTIFFFileDecompress");
    return nullptr;
}
