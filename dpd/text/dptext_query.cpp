// Text-object queries the rasteriser asks: edit stamps inside the shown
// range, and chart fonts.
#include "dpd/text/dptext.h"

#include <cctype>
#include <cstring>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "global/core/kvnerror.h"

int dpTextIsInShowEditsRange(DPPage* page, DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    DPDOC* doc = page ? dpPageGetDoc(page) : nullptr;
    // Stamp 0 means no edit, so it is turned away before the comparison; a shown range that starts
    // at 0 would otherwise take in all unstamped text.
    if (!t || !doc || t->editStamp == 0) return 0;
    return t->editStamp >= doc->showEditsFirst && t->editStamp <= doc->showEditsLast ? 1 : 0;
}

int dpVisObjIsChartwellText(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t || !t->font) return 0;
    char name[101] = {};
    if (dpFontGetName(t->font, name, sizeof name) != 0) {
        kvnErrorTolerate("a font without a name is no chart font");
        return 0;
    }
    // tolower needs a value in unsigned char range, hence the cast for bytes above 127.
    for (char* c = name; *c; c++) *c = char(std::tolower(static_cast<unsigned char>(*c)));
    // Matches anywhere in the lowered name, so a prefix or a style suffix does no harm.
    return strstr(name, "chartwell") ? 1 : 0;
}
