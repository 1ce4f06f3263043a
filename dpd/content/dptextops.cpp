// Services of the text and marked-content operators not built yet.
#include "dpd/content/dptextops.h"

#include "dpd/font/dpfont.h"
#include "global/kvnerror.h"

int dpFontGetGlyphWidth(DPFont* font, int, int, int* spaceFlag, int* outlineFlag) {
    KVN_PENDING("dpFontGetGlyphWidth");
    if (spaceFlag) *spaceFlag = 0;
    if (outlineFlag) *outlineFlag = 0;
    if (!font) return 0;
    return (font->kind & DP_FONT_CID_MASK) ? int(font->defaultWidth) : int(font->missingWidth);
}
