#include "rip/text/riptextrun.h"

#include <cstdlib>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpunifont.h"
#include "dpd/font/program/dpfreetype.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/system/dpfallback.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/geom/quad.h"
#include "rip/job/ripdraw.h"
#include "rip/text/ripglyph.h"
#include "rip/text/riptext.h"

int ripDrawTextRun(RenderContext* ctx, DPVisObj* text, RipCallbacks* callbacks, DPVisObj** last) {
    if (last) *last = nullptr;
    if (!ctx->page) return 0;
    DPTextObj* t = dpVisObjAsText(text);
    DPFont* font = dpTextGetFont(text);
    if (!t || !font) return 0;
    DPDOC* doc = dpPageGetDoc(ctx->page);
    RawFontStruct* raw = dpFontLoadRawFont(font, ctx->fontsDir);
    if (!raw) {
        if (!dpTextFontHasUnicode(text)) return kvnErrorCode();
        kvnErrorClear();  // a fall-back font stands in for the missing program
        if (!(font->kind & DP_FONT_UNICODE)) raw = dpSystemFontFindForFont(doc, font, 0);
        if (!raw) raw = dpFontLoadUniFont(doc, font);
        if (!raw) return kvnErrorCode();
        dpFontSetRawFont(font, raw);
    }
    int mode = dpTextGetRenderMode(text) & 0x0F;
    bool wireframe = dpGetWireframeMode() != 0;
    int kind = dpRawFontGetType(raw);
    if (ctx->patternMode && kind == DP_RAW_TYPE3) {
        // ripDrawType3Char sets this mode while a glyph procedure is drawn, so text of these kinds
        // inside a procedure draws nothing and cannot recurse.
        if (ctx->type3GlyphMode) return 0;
        return ripDrawGlyphs(ctx, text, &text->quad, font, raw, nullptr, nullptr);
    }
    if (kind == DP_RAW_TYPE3 || kind == DP_RAW_UNIFONT || ctx->patternMode) {
        if (ctx->type3GlyphMode) return 0;
        if (mode == 3 && !wireframe) return 0;
        // Mode 3 text gets this far only in wireframe display; it is drawn as mode 0 and the
        // object's own mode is put back after the call.
        if (mode == 3) dpTextSetRenderMode(text, 0);
        DPQuad quad = text->quad;
        int rc = callbacks->drawText(ctx, text, &quad, font, raw, nullptr, nullptr);
        if (mode == 3) dpTextSetRenderMode(text, 3);
        return rc;
    }
    FT_FaceRec_* face = dpFtGlyphDataCreate(doc, font);
    if (mode == 3 && !wireframe) return 0;
    if (!face) {
        if (mode == 3) dpTextSetRenderMode(text, 0);
        int rc = ripDrawGlyphs(ctx, text, &text->quad, font, raw, nullptr, nullptr);
        if (mode == 3) dpTextSetRenderMode(text, 3);
        return rc;
    }
    CharString* glyphs = dpRawFontGetCharGlyph(raw, font, text, face, nullptr);
    // This return comes before the render mode is changed, so there is nothing to put back.
    if (!glyphs) return kvnErrorCode();
    if (mode == 3) dpTextSetRenderMode(text, 0);
    DPQuad quad = text->quad;
    int rc = callbacks->drawText(ctx, text, &quad, font, raw, glyphs, nullptr);
    if (mode == 3) dpTextSetRenderMode(text, 3);
    // The glyph list belongs to this function and lives only for the slot call.
    free(glyphs);
    if (ctx->scratchText) kvnBufferReset(ctx->scratchText);
    return rc;
}

int ripBlitGlyph(RenderContext* ctx, const CachedGlyph* glyph, const GlyphMetrics* metrics,
                 const DPColour* colour) {
    if (!glyph) return 0;
    RipGlyphBitmap bm{};
    if (glyph->bitmap) {
        // The cache stores the top edge while the blitter wants the bottom one: top 10 with 12
        // rows gives bottom -2, two pixels below the origin.
        bm = RipGlyphBitmap{glyph->bitmap,
                            glyph->width,
                            glyph->rows,
                            glyph->stride,
                            glyph->left,
                            glyph->top - glyph->rows,
                            0,
                            0,
                            0};
    } else if (glyph->map) {
        // A map's rows are packed, so its width serves as the pitch too.
        bm = RipGlyphBitmap{glyph->map,
                            glyph->mapWidth,
                            glyph->mapRows,
                            glyph->mapWidth,
                            glyph->mapLeft,
                            glyph->mapTop - glyph->mapRows,
                            0,
                            0,
                            0};
    } else {
        return 0;
    }
    // Without metrics both flags stay 0 and the data is read as one grey byte a pixel.
    if (metrics) bm.mono = metrics->mono, bm.subPixel = metrics->subPixel;
    ripDrawGlyphBitmap(ctx, &bm, colour);
    return 0;
}

int ripDrawSpaceMark(RenderContext* ctx, DPVisObj* text, const DPRect* box) {
    (void)text;
    if (!box) return 0;
    DPRect r = *box;
    DPPageRotation rotation{};
    if (ctx->page) {
        dpPageGetRotation(ctx->page, &rotation);
        pageRotRect(&rotation, &r);
    }
    float cx = (r.left + r.right) / 2;
    float cy = r.bottom + (r.top - r.bottom) / 2.5f;
    // One device pixel in page units: at scale 2 this is 0.5, so the square runs from cx - 0.5 to
    // cx + 0.5 and scales back to two pixels. A zero scale uses 1 to avoid the division.
    float dx = ctx->xScale != 0 ? 1 / ctx->xScale : 1, dy = ctx->yScale != 0 ? 1 / ctx->yScale : 1;
    const float xs[4] = {cx - dx, cx + dx, cx + dx, cx - dx};
    const float ys[4] = {cy - dy, cy - dy, cy + dy, cy + dy};
    RipPoint pts[4];
    // Corners go round in order, scaled to device units, and only the last one carries the closing
    // flag.
    for (int i = 0; i < 4; i++)
        pts[i] = RipPoint{xs[i] * ctx->xScale, ys[i] * ctx->yScale, i == 3, 0};
    return ripFillPolygon(ctx, pts, 4, &ctx->defaultColours[0], 0);
}
