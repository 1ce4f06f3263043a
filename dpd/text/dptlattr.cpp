// Character attributes of text lines.
#include "dpd/text/dptlattr.h"

#include <cstdlib>

#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppagelist.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"

namespace {

void setControlChars(DPTLine* line, int mode, int bit) {
    DPTLine* first = dpTLGetFirst(line);
    for (DPTLine* l = first; l; l = l->next)
        for (int32_t i = 0; i < l->count; i++) {
            DPFont* font = dpTextGetFont(l->chars[i]);
            // Control characters are those of the edit-control font.
            if (font && dpFontIsUnicode(font)) dpTextSetRenderMode(l->chars[i], mode);
        }
    for (DPTLine* l = first; l; l = l->next) dpTLSetRenderModeBits(l, 0x10, bit);
}

}  // namespace

void dpTLShowControlChars(DPTLine* line) {
    if (line && dpGetEditMarkMode()) setControlChars(line, 0, 0x10);
}

void dpTLHideControlChars(DPTLine* line) {
    if (line) setControlChars(line, 3, 0);
}

int dpTextScaleFontSize(DPVisObj* chr, DPTLine* line, float size) {
    if (!chr || !(dpTextGetFontSize(chr) > 0) || !(size > 0)) return 0;
    dpTextApplyFontSize(chr, size);
    if (line && line->page) dpPageSetModified(line->page);
    if (DPTLSelection* sel = dpTLCreateSelection(line, chr, chr)) {
        dpTLSelectRelayout(sel);
        free(sel);
    }
    return 0;
}
