// The selection store is not built yet: these services report themselves as
// not available. Only the selectable test is built.
#include "dpd/edit/dpselect.h"

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/page/dppage.h"
#include "global/core/kvnerror.h"

DPSelect* dpSelectCreate(DPDOC*) {
    KVN_PENDING("dpSelectCreate");
    return nullptr;
}

void dpSelectFree(DPSelect*) { KVN_PENDING("dpSelectFree"); }

void dpSelectUndoForgetPage(DPSelect*, DPPage*) { KVN_PENDING("dpSelectUndoForgetPage"); }

void dpSelectClear(DPSelect*) { KVN_PENDING("dpSelectClear"); }

int dpSelectInRect(DPSelect*, int32_t, const DPRect*) { return KVN_PENDING("dpSelectInRect"); }

int dpSelectScalePage(DPSelect*, const DPPoint*, const DPPoint*, int32_t, int, float, float) {
    return KVN_PENDING("dpSelectScalePage");
}

int dpSelectUndoRecordCreate(DPSelect*, DPVisObj*, int32_t, const char*, int) {
    return KVN_PENDING("dpSelectUndoRecordCreate");
}

int dpSelectRecordChange(DPSelect*, const char*) { return KVN_PENDING("dpSelectRecordChange"); }

void dpSelectUndoHold(DPSelect*, int) { KVN_PENDING("dpSelectUndoHold"); }

void dpDocBumpSelectChangeCount(DPDOC*) { KVN_PENDING("dpDocBumpSelectChangeCount"); }

DPRedaction* dpSelectUndoGetRedactions(DPSelect*, int32_t* count) {
    KVN_PENDING("dpSelectUndoGetRedactions");
    if (count) *count = 0;
    return nullptr;
}

DPSTRING* dpRedactString(void*, const DPSTRING*, const DPRedaction*, int32_t) {
    KVN_PENDING("dpRedactString");
    return nullptr;
}

int dpPageVisObjIsSelectable(DPPage* page, DPVisObj* obj) {
    if (!obj || !dpVisObjIsMarking(obj) || dpVisObjIsEndPath(obj) || dpVisObjIsLocked(obj))
        return 0;
    if (dpVisObjIsHidden(page, obj)) return 0;
    if (dpPathGetGuideFlags(obj) && !dpDocGetShowGuides(page ? page->doc : nullptr)) return 0;
    return 1;
}
