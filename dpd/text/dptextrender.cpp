#include "dpd/text/dptextrender.h"

#include <cstring>

#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpsysfont.h"
#include "dpd/page/dppageparse.h"
#include "dpd/text/dptltab.h"
#include "global/core/kvnerror.h"
#include "global/geom/quad.h"

namespace {

void dimSiblings(DPPage* page, const char* key, DPVisObj* first, const DPRect* rect, int depth) {
    // Groups nest no deeper than content can make them; the bound keeps a
    // damaged list from running the stack out.
    if (depth > 64) return;
    for (DPVisObj* o = first; o; o = o->next) {
        if (o->kind == DP_VIS_GROUP) {
            dimSiblings(page, key, dpGroupGetFirstChild(o), rect, depth + 1);
            continue;
        }
        if (dpVisObjIsClipPath(o) || dpPathIsClipPaint(o)) continue;
        DPTextObj* t = dpVisObjAsText(o);
        DPRect box = o->bbox;
        rectNormalise(&box);
        if (!t || !rectOverlap(&box, rect)) {
            dpVisObjSetHidden(o, 1);
            continue;
        }
        char name[256] = {}, own[512] = {};
        if (t->font && dpFontGetName(t->font, name, sizeof name) != 0)
            kvnErrorTolerate("a font without a name counts as another font");
        dpFontLooseKey(name, own, sizeof own);
        if (strcmp(own, key) != 0) {
            if (dpVisObjSetOpacityValue(page, o, 0.2f) != 0)
                kvnErrorTolerate("text that cannot be dimmed is drawn as it is");
            continue;
        }
        t->renderMode = uint8_t(t->renderMode & 0xF0);  // fill, private mark kept
        DPColour black{};
        black.space = DP_CS_DEVICE_GRAY;
        black.count = 1;
        if (dpTextSetFill(t, &black))
            kvnErrorTolerate("text that cannot be blackened keeps its fill");
    }
}

}  // namespace

void dpVisListDimOtherFonts(DPPage* page, const char* fontName, DPVisObj* first,
                            const DPRect* rect) {
    if (!fontName || !rect) return;
    char key[512] = {};
    dpFontLooseKey(fontName, key, sizeof key);
    dimSiblings(page, key, first, rect, 0);
}

int32_t dpTextGetRunNum(DPVisObj* text) {
    // The run number is the low byte of the page's clip-text counter that
    // showing the string stored: objects between two "7 Tr" share it, and
    // copies, pieces and characters carry it along with the record.
    DPTextObj* t = dpVisObjAsText(text);
    return t ? t->clipTextCount : 0;
}
