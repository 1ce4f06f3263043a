#include "dpd/annot/dpannotrender.h"

#include "global/kvnerror.h"

DPAnnot* dpPageGetAnnotList(DPPage* page) {
    (void)page;
    KVN_PENDING("dpPageGetAnnotList");
    return nullptr;
}

DPFormField* dpPageGetFormFields(DPPage* page) {
    (void)page;
    KVN_PENDING("dpPageGetFormFields");
    return nullptr;
}
