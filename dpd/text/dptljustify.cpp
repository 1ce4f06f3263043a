#include "dpd/text/dptljustify.h"

#include <cmath>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextcluster.h"
#include "global/core/kvnerror.h"

namespace {

// The page-space length of the text-space step (dx, 0) under the matrix.
float matrixLength(const DPMatrix& m, float dx) {
    float x = m.a * dx, y = m.b * dx;
    return std::sqrt(x * x + y * y);
}

}  // namespace

float dpTextGetCharAdvance(DPVisObj* text, DPFont* font, int code, float extra) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t || !font) return 0;
    float scale = font->matrix.a;
    float width;
    if (dpTextIsShaped(text)) {
        float x = 0, y = 0;
        dpClustersGetAdvance(dpTextGetClusters(text), &x, &y);
        width = x * scale;
    } else {
        width = dpFontCharWidth(font, code, nullptr) * scale;
    }
    if (code == DP_TEXT_SYNTHETIC_SPACE || (code == 32 && dpFontCodeToUnicode(font, 32) == 32))
        extra += t->wordSpacing;
    float size = t->fontSize != 0 ? t->fontSize : 1;
    return matrixLength(t->textMatrix, extra / size + width);
}

float dpTextGetGlyphWidth(DPVisObj* text, int code) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t || !t->font) return 0;
    return matrixLength(t->textMatrix, dpFontCharWidth(t->font, code, nullptr) * t->font->matrix.a);
}

float dpTextFromPageDistance(DPVisObj* text, float distance) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return 0;
    DPMatrix inv;
    if (calcInverseMatrix(&inv, &t->textMatrix)) {
        kvnErrorClear();  // a degenerate matrix measures nothing
        return 0;
    }
    float d = matrixLength(inv, std::fabs(distance));
    return distance < 0 ? -d : d;
}

float dpTextToPageDistance(DPVisObj* text, float distance) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return 0;
    float d = matrixLength(t->textMatrix, std::fabs(distance));
    return distance < 0 ? -d : d;
}

int dpTLJustifyPara(DPTLine**, DPTLFitProc, void*, int) { return KVN_PENDING("dpTLJustifyPara"); }

int dpTLJustifyParaWith(JC*, DPTLine**) { return KVN_PENDING("dpTLJustifyParaWith"); }

int dpTLAlignParaStart(DPTLine**, DPTLFitProc, void*) { return KVN_PENDING("dpTLAlignParaStart"); }

int dpTLAlignParaEnd(DPTLine**, DPTLFitProc, void*) { return KVN_PENDING("dpTLAlignParaEnd"); }

int dpTLAlignParaCenter(DPTLine**, DPTLFitProc, void*) {
    return KVN_PENDING("dpTLAlignParaCenter");
}

DPTLine* dpTLSizeBreakChars(DPTLine*) {
    KVN_PENDING("dpTLSizeBreakChars");
    return nullptr;
}
