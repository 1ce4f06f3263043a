// Inherited page attributes. The boxes and rotation are not built yet: their
// service reports itself as not available.
#include "dpd/dppagebox.h"

#include "dpd/dpdoc.h"
#include "dpd/dpfdict.h"
#include "dpd/dpname.h"
#include "dpd/dpobjtable.h"
#include "dpd/dppage.h"
#include "global/kvnerror.h"

namespace {

// /Parent links followed at most; a longer chain is a loop.
constexpr int kMaxAncestors = 64;

DPObj* valueOf(DPDict* dict, const DPName* name) {
    DPDictEntry* e = dpDictGetEntry(dict, name);
    if (!e) return nullptr;
    DPObj* v = &e->value;
    return v->type == DP_REF ? dpDocGetObj(dict->doc, v->u.id) : v;
}

}  // namespace

DPObj* dpPageGetInheritedAttr(DPPage* page, const char* key) {
    if (!page || !page->pageDict || page->pageDict->doc != page->doc || !key) return nullptr;
    DPName* name = dpNameCreate(key);
    DPName* parent = dpNameCreate("Parent");
    if (!name || !parent) return nullptr;
    DPDict* d = page->pageDict;
    for (int i = 0; d && i < kMaxAncestors; i++) {
        DPObj* v = valueOf(d, name);
        if (v && v->type != DP_NULL) return v;
        DPObj* up = valueOf(d, parent);
        d = up && up->type == DP_DICT ? up->u.dict : nullptr;
    }
    return nullptr;
}

int dpPageLoadBoxes(DPPage*) {
    KVN_PENDING("dpPageLoadBoxes");
    return 0;
}
