// The text state operators and the registration of the text and
// marked-content operators.
#include "dpd/content/dptextops.h"

#include <algorithm>
#include <cstring>

#include "dpd/content/dpgstate.h"
#include "dpd/content/dpmarked.h"
#include "dpd/content/dppsops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpoperand.h"
#include "dpd/syntax/dpoptable.h"
#include "dpd/syntax/dpparse.h"
#include "global/core/kvnerror.h"

namespace {

// Limit for the operands of Td and TD. A larger value only raises page->textOutOfRange; the move
// is still made with the value as given.
constexpr float kCoordMax = 32767.0f;

int popReal(DPParseContext* ctx, float* out) {
    DPObj* v = dpParseContextPop(ctx);
    if (!v) return kvnErrorOr(KVN_ERR_STACK_UNDERFLOW);
    return getRealArg(out, v);
}

// Null when the context has no page. The simple setters then drop the operand they have popped,
// while BT, ET, Tm and T* report an error.
DPVGState* textState(DPParseContext* ctx) {
    DPPage* page = dpParseContextGetPage(ctx);
    return page ? &page->gstate : nullptr;
}

// Trm = S x Tm x CTM; `keep` puts back the translation's components that
// were there before (bit 1 x, bit 2 y).
void recomputeTrm(DPVGState* gs, int keep) {
    // Copied first because the recompute overwrites the whole matrix. The show operators advance
    // only e and f of Trm, so a recompute from the line start would send the pen back; Tz and Tf
    // pass 3 to keep it where the last string ended.
    DPMatrix old = gs->textRenderMatrix;
    dpGStateComputeTextRenderMatrix(gs);
    if (keep & 1) gs->textRenderMatrix.e = old.e;
    if (keep & 2) gs->textRenderMatrix.f = old.f;
}

// Success means that the page exists, which TD relies on afterwards. With `check` off, as for T*,
// the range flag is left alone.
int moveText(DPParseContext* ctx, float tx, float ty, bool check) {
    DPPage* page = dpParseContextGetPage(ctx);
    if (!page) return KVN_FAIL(KVN_ERR_PARSE, "Bad context for page marking command");
    if (check && (tx < -kCoordMax || tx > kCoordMax || ty < -kCoordMax || ty > kCoordMax))
        page->textOutOfRange = 1;
    DPVGState* gs = &page->gstate;
    dpGStateMoveTextLine(gs, tx, ty);
    recomputeTrm(gs, 0);
    return 0;
}

// Operands come off the stack in reverse: for "3 4 Td" the first pop gives ty = 4, the second tx =
// 3.
int popMove(DPParseContext* ctx, float* tx, float* ty) {
    if (int rc = popReal(ctx, ty)) return rc;
    return popReal(ctx, tx);
}

}  // namespace

int dpfBeginText(DPParseContext* ctx) {
    DPVGState* gs = textState(ctx);
    if (!gs) return KVN_FAIL(KVN_ERR_PARSE, "Bad context for page marking command");
    DPMatrix identity;
    dpMatrixIdentity(&identity);
    dpGStateSetTextLine(gs, &identity);
    gs->currentPoint = DPPoint{0, 0};
    // Nothing is kept here: the pen position left by earlier text must give way to the origin of
    // the new text line.
    recomputeTrm(gs, 0);
    return 0;
}

int dpfEndText(DPParseContext* ctx) {
    if (!textState(ctx)) return KVN_FAIL(KVN_ERR_PARSE, "Bad context for page marking command");
    return 0;
}

int dpfSetCharSpacing(DPParseContext* ctx) {
    float v = 0;
    if (int rc = popReal(ctx, &v)) return rc;
    // Character spacing is no part of Trm, so no recompute is needed; the layout reads it for each
    // code.
    if (DPVGState* gs = textState(ctx)) gs->charSpacing = v;
    return 0;
}

int dpfSetWordSpacing(DPParseContext* ctx) {
    float v = 0;
    if (int rc = popReal(ctx, &v)) return rc;
    if (DPVGState* gs = textState(ctx)) gs->wordSpacing = v;
    return 0;
}

int dpfSetHorizScale(DPParseContext* ctx) {
    float v = 0;
    if (int rc = popReal(ctx, &v)) return rc;
    // A negative scale with a number beneath: both go, and a positive one
    // beneath is the scale meant.
    if (v < 0 && dpParseContextOpCount(ctx) > 0) {
        // "80 -100 Tz" ends with v = 80 and both operands gone; "-80 -100 Tz" also removes both
        // but keeps v = -100.
        DPObj* under = dpParseContextPeek(ctx, 0);
        if (under && (under->type == DP_INT || under->type == DP_REAL)) {
            float w = under->type == DP_INT ? float(under->u.i) : under->u.r;
            dpParseContextPop(ctx);
            if (w > 0) v = w;
        }
    }
    DPVGState* gs = textState(ctx);
    if (!gs) return 0;
    gs->horizScale = v;
    recomputeTrm(gs, 3);
    return 0;
}

int dpfSetLeading(DPParseContext* ctx) {
    float v = 0;
    if (int rc = popReal(ctx, &v)) return rc;
    // Stored negated so that T* can use it directly as ty: "12 TL" gives -12, a move down by 12.
    if (DPVGState* gs = textState(ctx)) gs->leading = -v;
    return 0;
}

int dpfSetFont(DPParseContext* ctx) {
    float size = 0;
    if (int rc = popReal(ctx, &size)) return rc;
    // A zero size would collapse Trm and cannot serve as the divisor that turns spacing into
    // font-size units.
    if (size == 0) size = 1;
    DPObj* v = dpParseContextPop(ctx);
    if (!v) return 0;
    if (v->type != DP_NAME || !v->u.name) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Tf requires a name");
    DPName* name = v->u.name;
    DPPage* page = dpParseContextGetPage(ctx);
    if (!page) return 0;
    DPVGState* gs = &page->gstate;
    if (dpParseContextGetMode(ctx)) {
        // An appearance string: only the name and size are wanted.
        size_t n = std::min(strlen(name->text), sizeof gs->fontName - 1);
        memcpy(gs->fontName, name->text, n);
        // n is at most the buffer size less one, so the terminator fits; longer names are cut.
        gs->fontName[n] = 0;
        gs->fontSize = size;
        return 0;
    }
    DPFont* font = nullptr;
    if (DPDict* dict = dpPageGetFontResource(page, name->text))
        font = dpFontLoadFromDict(page->doc, dict);
    // A font that cannot be had leaves none current; the content goes on.
    if (!font && kvnErrorCode())
        kvnErrorTolerate("text in a font that cannot be loaded has no widths");
    if (font) font->resourceName = name;
    // May be null. The show operators then take the bytes as codes and place them all at the pen
    // position, without advancing.
    gs->font = font;
    gs->fontSize = size;
    recomputeTrm(gs, 3);
    return 0;
}

int dpfSetTextRender(DPParseContext* ctx) {
    DPObj* v = dpParseContextPop(ctx);
    if (!v) {
        kvnErrorTolerate("Tr without an operand changes nothing");
        return 0;
    }
    if (v->type != DP_INT) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Tr requires an integer");
    DPPage* page = dpParseContextGetPage(ctx);
    if (!page) return 0;
    // The low four bits are the mode proper and 0x10 is the mark bit, so readers of renderMode
    // mask it.
    page->gstate.renderMode = uint8_t(v->u.i & 0xff);
    // Counts each "7 Tr", even when the mode was 7 already. New Text objects record the low byte
    // of this count.
    if (v->u.i == 7) page->textClipCount++;
    return 0;
}

int dpfSetTextRise(DPParseContext* ctx) {
    float v = 0;
    if (int rc = popReal(ctx, &v)) return rc;
    DPVGState* gs = textState(ctx);
    if (!gs) return 0;
    gs->textRise = v;
    // x stays at the pen, but y is computed afresh so that a new rise replaces the previous one
    // instead of adding to it.
    recomputeTrm(gs, 1);
    return 0;
}

int dpfMoveText(DPParseContext* ctx) {
    float tx = 0, ty = 0;
    if (int rc = popMove(ctx, &tx, &ty)) return rc;
    return moveText(ctx, tx, ty, true);
}

int dpfMoveTextSetLeading(DPParseContext* ctx) {
    float tx = 0, ty = 0;
    if (int rc = popMove(ctx, &tx, &ty)) return rc;
    if (int rc = moveText(ctx, tx, ty, true)) return rc;
    // moveText has succeeded, so the page is there. ty is stored without negation: "0 -12 TD"
    // leaves the same leading as "12 TL".
    textState(ctx)->leading = ty;
    return 0;
}

int dpfSetTextMatrix(DPParseContext* ctx) {
    DPMatrix m;
    // The operands are popped before the page is looked up, so they leave the stack in either
    // case.
    if (int rc = dpParseContextPopMatrix(ctx, &m)) return rc;
    DPVGState* gs = textState(ctx);
    if (!gs) return KVN_FAIL(KVN_ERR_SYNTAX, "Tm without a page");
    dpGStateSetTextLine(gs, &m);
    recomputeTrm(gs, 0);
    return 0;
}

int dpfNextLine(DPParseContext* ctx) {
    DPVGState* gs = textState(ctx);
    if (!gs) return KVN_FAIL(KVN_ERR_PARSE, "Bad context for page marking command");
    return moveText(ctx, 0, gs->leading, false);
}

int dpfSetCharWidth(DPParseContext* ctx) { return dpfPopOperands(ctx, 2); }

int dpfSetCacheDevice(DPParseContext* ctx) { return dpfPopOperands(ctx, 6); }

// The mode is compared whole, so a value with the mark bit, such as 0x11, falls to the default.
// Modes 5 and 6 give the same result as 1 and 2, without their clipping part; 0, 3 and 4 give
// fill.
uint16_t dpTextRenderModeToPaintOp(int mode) {
    switch (mode) {
    case 1:
    case 5: return DP_PAINT_STROKE;
    case 2:
    case 6: return DP_PAINT_FILL_STROKE;
    case 7: return DP_PAINT_CLIP;
    default: return DP_PAINT_FILL;
    }
}

int dpTextRegisterOperators() {
    // The row count passed on is derived from the array, so a new operator needs only its row
    // here.
    static const DPOperator kOperators[] = {
        {"BT", dpfBeginText},
        {"ET", dpfEndText},
        {"Tc", dpfSetCharSpacing},
        {"Tw", dpfSetWordSpacing},
        {"Tz", dpfSetHorizScale},
        {"TL", dpfSetLeading},
        {"Tf", dpfSetFont},
        {"Tr", dpfSetTextRender},
        {"Ts", dpfSetTextRise},
        {"Td", dpfMoveText},
        {"TD", dpfMoveTextSetLeading},
        {"Tm", dpfSetTextMatrix},
        {"T*", dpfNextLine},
        {"d0", dpfSetCharWidth},
        {"d1", dpfSetCacheDevice},
        {"Tj", dpfShowText},
        {"'", dpfNextLineShowText},
        {"\"", dpfNextLineShowTextSpaced},
        {"TJ", dpfShowTextArray},
    };
    if (int rc = dpOperatorsRegister(kOperators, int32_t(sizeof kOperators / sizeof kOperators[0])))
        return rc;
    return dpMarkedRegisterOperators();
}
