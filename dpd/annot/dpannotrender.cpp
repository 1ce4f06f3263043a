#include "dpd/annot/dpannotrender.h"

#include "global/kvnerror.h"

void* dpPageGetAnnotList(DPPage* page) {
    (void)page;
    KVN_PENDING("dpPageGetAnnotList");
    return nullptr;
}

void* dpPageGetFormFields(DPPage* page) {
    (void)page;
    KVN_PENDING("dpPageGetFormFields");
    return nullptr;
}
