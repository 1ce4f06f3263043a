// The text object's angle and the skip mark of synthetic char entries. The
// text object itself lives in dptext_object.cpp, dptext_split.cpp and
// dptextcluster.cpp; the text lines in dptline.cpp and dptline_chain.cpp;
// lists in dptllist.cpp.
#include "dpd/text/dptext.h"

#include <cmath>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/text/dptline.h"
#include "global/core/kvnerror.h"
#include "global/geom/quad.h"

double dpTextGetAngle(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t ? radToDeg(std::atan2(t->textMatrix.b, t->textMatrix.a)) : 0;
}

void dpTextCharMarkSkipped(CharStringEntry* entry) {
    if (!entry) return;
    entry->x0 = 99, entry->y0 = 98, entry->x1 = 97, entry->y1 = 96;
}

int dpTextCharIsSkipped(const CharStringEntry* entry) {
    return entry && entry->x0 == 99 && entry->y0 == 98 && entry->x1 == 97 && entry->y1 == 96 ? 1
                                                                                             : 0;
}
