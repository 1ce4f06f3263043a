#include "dpd/text/dptextrender.h"

#include <cstring>

#include "dpd/content/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "global/kvnerror.h"
#include "global/quad.h"

int dpPageComputeDecorations(DPPage* page) {
    (void)page;
    return KVN_PENDING("dpPageComputeDecorations");
}

int dpPageFreeDecorations(DPPage* page) {
    (void)page;
    return KVN_PENDING("dpPageFreeDecorations");
}

void dpVisListDimOtherFonts(DPPage* page, const char* fontName, DPVisObj* first,
                            const DPRect* rect) {
    (void)page;
    if (!fontName || !rect) return;
    for (DPVisObj* o = first; o; o = dpVisObjWalkNext(o)) {
        DPTextObj* t = dpVisObjAsText(o);
        if (!t) continue;
        DPRect box = o->bbox;
        rectNormalise(&box);
        if (!rectOverlap(&box, rect)) continue;
        char name[256] = {};
        if (t->font && dpFontGetName(t->font, name, sizeof name) != 0)
            kvnErrorTolerate("a font without a name counts as another font");
        if (strcmp(name, fontName) == 0) continue;
        o->opacity = 0.2f;
        o->opacityMode = 1;
    }
}

int32_t dpTextGetRunNum(DPVisObj* text) {
    // Runs are not numbered yet: the clipping texts that follow one another
    // count as one run.
    (void)text;
    KVN_PENDING("dpTextGetRunNum");
    return 0;
}
