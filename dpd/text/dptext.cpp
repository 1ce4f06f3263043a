// Reflow and layout services of the text-line engine that are not built
// yet: they report themselves as not available and answer what a page
// without text lines answers. The text object itself lives in
// dptext_object.cpp, dptext_split.cpp and dptextcluster.cpp (only its angle
// is here); the text lines in dptline.cpp and dptline_chain.cpp.
#include "dpd/text/dptext.h"

#include <cmath>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptline.h"
#include "global/core/kvnerror.h"
#include "global/geom/quad.h"

double dpTextGetAngle(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t ? radToDeg(std::atan2(t->textMatrix.b, t->textMatrix.a)) : 0;
}

int dpTLDetectLists(DPTLine*) { return KVN_PENDING("dpTLDetectLists"); }

int dpTLSetListLevel(DPTLine*, DPDict*, int32_t, int16_t) {
    KVN_PENDING("dpTLSetListLevel");
    return 0;
}

int dpTLApplyListType(DPTLine* line, DPDict* para) {
    if (!line || !line->count || !para) return 0;
    if (!dpStyleGetIntDefault(para, "ListType", 0)) return 0;
    return KVN_PENDING("dpTLApplyListType");
}

float dpDocGetListIndentStep(DPDOC*, int32_t, int32_t) {
    KVN_PENDING("dpDocGetListIndentStep");
    return 0;
}

void dpTextCharMarkSkipped(CharStringEntry* entry) {
    if (!entry) return;
    entry->x0 = 99, entry->y0 = 98, entry->x1 = 97, entry->y1 = 96;
}

int dpTextCharIsSkipped(const CharStringEntry* entry) {
    return entry && entry->x0 == 99 && entry->y0 == 98 && entry->x1 == 97 && entry->y1 == 96 ? 1
                                                                                             : 0;
}
