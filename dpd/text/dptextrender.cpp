#include "dpd/text/dptextrender.h"

#include "global/kvnerror.h"

int dpPageComputeDecorations(DPPage* page) {
    (void)page;
    return KVN_PENDING("dpPageComputeDecorations");
}

int dpPageFreeDecorations(DPPage* page) {
    (void)page;
    return KVN_PENDING("dpPageFreeDecorations");
}
