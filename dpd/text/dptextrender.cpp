#include "dpd/text/dptextrender.h"

#include <cstring>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvnerror.h"
#include "global/geom/quad.h"

int dpPageComputeDecorations(DPPage* page) {
    // Only text carrying an underline or strike record has lines to draw,
    // and drawing them is not built yet: other pages are complete as they are.
    int status = 0;
    for (DPVisObj* o = page ? dpPageGetFirstVisual(page, &status) : nullptr; o;
         o = dpVisObjWalkNext(o)) {
        DPTextObj* t = dpVisObjAsText(o);
        if (t && t->decoration) return KVN_PENDING("dpPageComputeDecorations");
    }
    return 0;
}

int dpPageFreeDecorations(DPPage* page) {
    // No decoration path is ever added yet, so none is left to take away.
    (void)page;
    return 0;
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
    // The run number is the low byte of the page's clip-text counter that
    // showing the string stored: objects between two "7 Tr" share it, and
    // copies, pieces and characters carry it along with the record.
    DPTextObj* t = dpVisObjAsText(text);
    return t ? t->clipTextCount : 0;
}
