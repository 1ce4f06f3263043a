#include "rip/text/riptext.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "dpd/content/dppath.h"
#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpcachetree.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dpfreetype.h"
#include "dpd/font/program/dpfreetypeoutline.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextcluster.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/geom/quad.h"
#include "rip/job/ripdraw.h"
#include "rip/paint/rippaint.h"
#include "rip/stroke/riphairline.h"
#include "rip/text/ripglyph.h"
#include "rip/text/ripstoredfont.h"
#include "rip/text/riptextrun.h"
#include "rip/write/ripwriters.h"

namespace {

uint64_t gGlyphsRendered = 0;

enum Mode { kFill = 0, kStroke = 1, kFillStroke = 2, kInvisible = 3, kFillClip = 4, kClip = 7 };

bool fills(int mode) { return mode == kFill || mode == kFillStroke || mode == kFillClip; }
bool strokes(int mode) { return mode == kStroke || mode == kFillStroke || mode == 5; }

// Puts the opacity back however the drawing ends.
struct OpacityKeeper {
    RenderContext* ctx;
    float opacity;
    explicit OpacityKeeper(RenderContext* c) : ctx(c), opacity(c->opacity) {}
    ~OpacityKeeper() { ctx->opacity = opacity; }
};

DPPoint toDevice(const RenderContext* ctx, float x, float y) {
    float dx, dy;
    dpMatrixTransformXY(&dx, &dy, &ctx->deviceMatrix, x, y);
    return DPPoint{dx * ctx->xScale, dy * ctx->yScale};
}

// The quad's four corners in device pixels as one closed polygon.
int fillQuad(RenderContext* ctx, const DPQuad& q, const DPColour* colour) {
    const DPPoint corners[4] = {q.p0, q.p1, q.p2, q.p3};
    RipPoint pts[5];
    for (int i = 0; i < 5; i++) {
        DPPoint d = toDevice(ctx, corners[i % 4].x, corners[i % 4].y);
        pts[i] = RipPoint{d.x, d.y, i == 4, i == 4};
    }
    return ripFillPolygon(ctx, pts, 5, colour, 0);
}

// Editing marks drawn before the glyphs: the field's colour under text of a
// form field while field colours are shown, and a box around edited Unicode
// text. Both leave the opacity as it was.
void drawEditMarks(RenderContext* ctx, DPVisObj* text, const DPQuad* quad) {
    if (!quad) return;
    OpacityKeeper keep(ctx);
    if (!dpTextIsUnicode(text)) {
        if (!dpTextHasField(text) || !dpGetShowFieldColours()) return;
        DPColour colour{};
        int has = dpTextGetFieldColour(text, &colour);
        if (kvnErrorCode() == KVN_ERR_NOT_AVAILABLE)
            kvnErrorTolerate("the field's colour only tints the field's text");
        if (!has) return;
        int paint = 1;
        if (ripSetPaintColour(ctx, &colour, &colour, &text->bbox, nullptr, 0, &paint) != 0 ||
            !paint)
            return;
        ctx->opacity = 0.5f;
        fillQuad(ctx, *quad, &colour);
        return;
    }
    if (!ctx->bandBitmap) {
        KVN_ERROR(KVN_ERR_NOT_EXIST, "render offscreen is NULL");
        return;
    }
    // The quad upright, shrunk to 60 % about its centre, turned back.
    DPQuad q = *quad;
    double angle = quadGetAngle(&q);
    DPRect box{};
    quadBounds(&box, &q);
    float cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
    dpQuadRotate(&q, -angle, cx, cy);
    quadBounds(&box, &q);
    float hw = (box.right - box.left) * 0.3f, hh = (box.top - box.bottom) * 0.3f;
    DPRect small{cy + hh, cx - hw, cy - hh, cx + hw};
    quadFromRect(&q, &small);
    dpQuadRotate(&q, angle, cx, cy);
    const DPPoint corners[4] = {q.p0, q.p1, q.p2, q.p3};
    DPPoint pts[5];
    for (int i = 0; i < 5; i++) pts[i] = toDevice(ctx, corners[i % 4].x, corners[i % 4].y);
    DPColour black{};
    dpColourFromIndex(&black, 1);
    black.space = DP_CS_DEVICE_RGB;
    black.count = 3;
    black.comps[0] = black.comps[1] = black.comps[2] = 0;
    ctx->opacity = 0.5f;
    ripDrawPolyline(ctx, 5, pts, &black);
}

// Anti-aliased glyphs are placed to a quarter pixel across: each is rendered
// from its outline moved right by its origin's fraction of a pixel, taken
// down to a whole quarter, and drawn from the whole pixel left of the
// origin. Rounding the origin to whole pixels put every glyph up to half a
// pixel off across. The baseline stays on the nearest pixel edge, so the
// glyphs of a line share their rows.
constexpr int kGlyphSteps = 4;

// A glyph origin split into the whole pixel the bitmap is drawn from and
// the quarters of a pixel its outline is moved right by, which tell the
// renderings apart in the stored font.
struct GlyphPlace {
    float x, y;
    int32_t step;
};

GlyphPlace placeOnGrid(DPPoint origin, bool fractional) {
    if (!fractional) return GlyphPlace{origin.x, origin.y, 0};
    const double x = std::floor(double(origin.x));
    const int step =
        std::min(kGlyphSteps - 1, int(std::floor((double(origin.x) - x) * kGlyphSteps)));
    return GlyphPlace{float(x), std::floor(origin.y + 0.5f), step};
}

// The stored font's key of a glyph rendered at a step: the code in the low
// 16 bits, the step above them (step 0 keys by the code alone).
int32_t glyphKey(uint16_t code, int32_t step) { return int32_t(code) | (step << 16); }

// Moves the outlines the face loads right by the step's quarters of a pixel
// until the end of the scope, keeping the face's matrix.
class GlyphShift {
public:
    GlyphShift(FT_FaceRec_* face, int32_t step) : face_(step ? face : nullptr) {
        if (!face_) return;
        FT_Get_Transform(face_, &matrix_, nullptr);
        FT_Vector delta{FT_Pos(step) * 64 / kGlyphSteps, 0};
        FT_Set_Transform(face_, &matrix_, &delta);
    }
    ~GlyphShift() {
        if (face_) FT_Set_Transform(face_, &matrix_, nullptr);
    }
    GlyphShift(const GlyphShift&) = delete;
    GlyphShift& operator=(const GlyphShift&) = delete;

private:
    FT_FaceRec_* face_;
    FT_Matrix matrix_{};
};

// One glyph rendering of the request on the face: by character code, then
// by glyph name. A heap copy the caller frees, or none; *blank is set when
// a glyph was found that draws nothing (a space).
uint8_t* renderGlyph(DPDOC* doc, DPVisObj* text, DPFont* font, FT_FaceRec_* face,
                     DPFtGlyphRequest* req, bool* blank) {
    gGlyphsRendered++;
    *blank = false;
    uint8_t* bits = dpFtGetCharGlyphIndex(doc, font, face, req, req->hinted, 1, 0);
    if (!bits && req->glyph >= 0 && (req->rows == 0 || req->width == 0)) {
        *blank = true;
        return nullptr;
    }
    if (!bits) {
        req->glyph = -1;
        bits = dpFtGlyphFromGlyphName(doc, text, face, req, req->hinted, 1);
        *blank = !bits && req->glyph >= 0 && (req->rows == 0 || req->width == 0);
    }
    return bits;
}

CachedGlyph glyphFromRequest(uint8_t* bits, const DPFtGlyphRequest& req) {
    CachedGlyph g{};
    g.bitmap = bits;
    g.width = req.hinted && !req.mono ? req.width / 3 : req.width;
    g.rows = req.rows;
    g.stride = req.pitch < 0 ? -req.pitch : req.pitch;
    g.left = req.left;
    g.top = req.bottom + req.rows;
    return g;
}

// Pixels a side of the glyph box at this matrix: the font's box when it
// has one, an em and a half otherwise.
double glyphSide(const DPFont* font, const double m[4]) {
    double em = std::max(std::hypot(m[0], m[1]), std::hypot(m[2], m[3]));
    double extent = 1.5;
    if (font) {
        double w = std::fabs(font->bbox.right - font->bbox.left) / 1000.0;
        double h = std::fabs(font->bbox.top - font->bbox.bottom) / 1000.0;
        if (w > 0 && h > 0) extent = std::max(std::max(w, h), 1.0);
    }
    return em * extent;
}

// A glyph too large for one bitmap: its outline, at the glyph's start
// point, filled by the scan-line filler with the colour.
int fillGlyphOutline(RenderContext* ctx, DPVisObj* text, FT_FaceRec_* face, int32_t glyph,
                     uint16_t code, const CharStringEntry& e, const DPColour* colour) {
    DPTextObj* t = dpVisObjAsText(text);
    if (glyph < 0 || !ctx->arena) return 0;
    DPFtOutlineRequest rq{glyph, code, e.x0 - t->textMatrix.e, e.y0 - t->textMatrix.f, t->fontSize};
    DPVisObj* path = nullptr;
    int rc = dpFtGlyphOutlineToPath(face, text, &rq, ctx->arena, &path);
    if (rc == DP_OUTLINE_EMPTY || !path) return 0;
    if (rc) return rc;
    dpPathSetColours(path, colour, colour);
    return ripPaintPath(ctx, 0, 0, path, 0, RIP_OWN_ROUTE);
}

// The FreeType glyph index a code gives; -1 when none.
int32_t glyphIndexOf(DPFont* font, FT_FaceRec_* face, uint16_t code) {
    return dpFontTextCodeToFtGlyph(font, face, code, 0);
}

}  // namespace

uint64_t ripTextGlyphsRendered() { return gGlyphsRendered; }

void ripDrawGlyphBitmap(RenderContext* ctx, const RipGlyphBitmap* bm, const DPColour* colour) {
    if (!bm || !bm->data || bm->rows <= 0 || bm->width <= 0) return;
    OpacityKeeper keep(ctx);
    float opacity = keep.opacity;
    int32_t channelWas = ctx->channelOpacityOn;
    int32_t x0 = int32_t(std::floor(ctx->pendingGlyphX + 0.5f)) + bm->left;
    int32_t y0 = int32_t(std::floor(ctx->pendingGlyphY + 0.5f)) + bm->bottom;
    int64_t bandTop = ripBandRowOf(ctx, 0);  // band row of device row 0
    int32_t stride = bm->pitch < 0 ? -bm->pitch : bm->pitch;
    for (int32_t r = 0; r < bm->rows; r++) {
        // Device row y covers [y - 1, y]: the bitmap row above y0 + r.
        int32_t y = y0 + r + 1;
        int64_t bandRow = bandTop - y;
        if (!ctx->clipBypass &&
            (bandRow < 0 || bandRow >= int64_t(ctx->bandEndRow - ctx->bandTopRow + 1)))
            continue;
        const uint8_t* row = bm->data + size_t(bm->topDown ? bm->rows - 1 - r : r) * size_t(stride);
        for (int32_t c = 0; c < bm->width; c++) {
            if (bm->mono) {
                if (!(row[c >> 3] & (0x80 >> (c & 7)))) continue;
                ctx->opacity = opacity;
            } else if (bm->subPixel) {
                const uint8_t* p = row + size_t(c) * 3;
                if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
                for (int k = 0; k < 3; k++)
                    ctx->channelOpacity[k] = opacity * (1.0f - p[k] / 255.0f);
                ctx->channelOpacityOn = 1;
                ctx->opacity =
                    (ctx->channelOpacity[0] + ctx->channelOpacity[1] + ctx->channelOpacity[2]) / 3;
            } else {
                if (row[c] == 255) continue;
                ctx->opacity = opacity * (1.0f - row[c] / 255.0f);
            }
            ripPutPixelClipped(ctx, x0 + c, y, colour);
        }
    }
    ctx->channelOpacityOn = channelWas;
}

int ripDrawText(RenderContext* ctx, DPVisObj* text, DPQuad* quad, void* fontArg, void* rawArg,
                void* glyphsArg, void* collect) {
    (void)collect;  // glyphs are drawn; nothing here collects them
    DPTextObj* t = dpVisObjAsText(text);
    auto* font = static_cast<DPFont*>(fontArg);
    auto* raw = static_cast<RawFontStruct*>(rawArg);
    auto* glyphs = static_cast<CharString*>(glyphsArg);
    if (!t || !font || !raw) return 0;
    drawEditMarks(ctx, text, quad);
    kvnErrorTolerate("editing marks are an aid; the glyphs are drawn whatever they did");

    int kind = dpRawFontGetType(raw);
    if (kind == DP_RAW_TYPE3 || kind == DP_RAW_UNIFONT || ctx->patternMode) {
        if (ctx->type3GlyphMode) return 0;
        return ripDrawGlyphs(ctx, text, quad, fontArg, rawArg, glyphsArg, collect);
    }
    DPDOC* doc = dpPageGetDoc(ctx->page);
    FT_FaceRec_* face = dpFtGlyphDataCreate(doc, font);
    if (!face) return ripDrawGlyphs(ctx, text, quad, fontArg, rawArg, glyphsArg, collect);
    if (!glyphs || glyphs->count == 0) return 0;

    int mode = dpTextGetRenderMode(text) & 0x0F;
    bool mono = (ctx->device == RIP_DEVICE_GREY && ctx->deviceBitsPerPixel == 1) ||
                ctx->device == RIP_DEVICE_MONO || mode == kClip;
    bool subPixel = ctx->subPixelHinting && !ctx->printing && !mono &&
                    (ctx->device == RIP_DEVICE_RGB || ctx->device == RIP_DEVICE_BGRX ||
                     ctx->device == RIP_DEVICE_RGBX);

    // The glyph matrix: em square to device pixels.
    DPMatrix fm;
    dpMatrixIdentity(&fm);
    if (dpFontGetFontMatrix(font, font->dict, &fm) != 0) dpMatrixIdentity(&fm);
    DPMatrix em, tm = t->textMatrix;
    tm.e = tm.f = 0;
    dpMatrixConcat(&em, &fm, &tm);
    DPMatrix dm = ctx->deviceMatrix;
    dm.e = dm.f = 0;
    dpMatrixConcat(&em, &em, &dm);
    double glyphMatrix[4] = {em.a * 1000.0 * ctx->xScale, em.b * 1000.0 * ctx->yScale,
                             em.c * 1000.0 * ctx->xScale, em.d * 1000.0 * ctx->yScale};
    double size =
        std::sqrt(std::fabs(glyphMatrix[0] * glyphMatrix[3] - glyphMatrix[1] * glyphMatrix[2]));
    if (!(size > 0.0005) || !std::isfinite(size)) return 0;
    bool large = glyphSide(font, glyphMatrix) > double(RIP_MAX_GLYPH_BITMAP_SIDE);

    // The stored font (filling modes only).
    auto* cache = static_cast<DocFontCache*>(dpDocGetGlyphCache(doc));
    int32_t id = -1;
    bool caching = fills(mode) && !ctx->patternMode && !large;
    if (caching) {
        // The key's glyph matrix is in device pixels: with the vertical scale
        // in it, renders whose scales differ only upwards never share glyphs.
        const float gm[6] = {float(glyphMatrix[0]),
                             float(glyphMatrix[1]),
                             float(glyphMatrix[2]),
                             float(glyphMatrix[3]),
                             0,
                             0};
        ctx->currentFont = ripStoredFontForText(ctx, doc, text, font, raw, gm, &id);
    }

    // Colours.
    DPColour fill{}, stroke{};
    bool unicode = dpTextIsUnicode(text) != 0;
    DPColour change{};
    bool showChange = dpDocShowsEdits(doc) && dpGetChangeCol(&change) == 0 &&
                      dpTextIsInShowEditsRange(ctx->page, text);
    DPRect box = text->bbox;
    int clipOnly = mode == kClip;
    if (fills(mode)) {
        if (unicode) {
            fill = DPColour{};
            fill.space = DP_CS_DEVICE_GRAY;
            fill.count = 1;
        } else {
            fill = *t->fill;
        }
        if (showChange) fill = change;
        int paint = 1;
        ctx->glyphMode = 1;
        int rc = ripSetPaintColour(ctx, &fill, &fill, &box, &t->textMatrix, 1, &paint);
        ctx->glyphMode = 0;
        if (rc) return 0;  // the error stays recorded
        if (!paint) {
            if (mode == kFill) return 0;
            mode = mode == kFillClip ? kClip : kStroke;
            clipOnly = mode == kClip;
        }
    }
    if (strokes(mode)) {
        stroke = showChange ? change : *t->stroke;
        int paint = 1;
        ctx->glyphMode = 1;
        int rc = ripSetPaintColour(ctx, &stroke, &stroke, &box, &t->textMatrix, 1, &paint);
        ctx->glyphMode = 0;
        if (rc) return 0;
        if (!paint) {
            if (mode == kStroke) return 0;
            mode = mode == kFillStroke ? kFill : kClip;
            clipOnly = mode == kClip;
        }
    }
    if (mode == kClip) mono = true, subPixel = false;
    bool fillGlyphs = fills(mode) || clipOnly;
    bool strokeGlyphs = strokes(mode) && !clipOnly;
    if (!fillGlyphs && !strokeGlyphs) {
        ripTrimFontCache(ctx, doc);
        return 0;
    }
    // Clip-only text paints its glyphs with the clip writers in force.
    DPColour clipColour = ctx->defaultColours[0];
    const DPColour* fillColour = clipOnly ? &clipColour : &fill;

    dpFtSetCharSize(face, glyphMatrix, size, 1.0);
    bool marks = dpTextGetMarkBit(text) != 0;
    const int64_t n = int64_t(glyphs->count);
    for (int64_t i = 0; i < n; i++) {
        const CharStringEntry& e = glyphs->chars[i];
        bool empty = e.x0 == 0 && e.y0 == 0 && e.x1 == 0 && e.y1 == 0;
        auto spaceMark = [&] {
            if (!marks) return;
            const CharStringEntry* next = i + 1 < n ? &glyphs->chars[i + 1] : nullptr;
            float x1 = next ? next->x0 : e.x1;
            DPRect r{text->bbox.top, std::min(e.x0, x1), text->bbox.bottom, std::max(e.x0, x1)};
            ripDrawSpaceMark(ctx, text, &r);
        };
        // Characters run left to right until right-to-left lines are read in
        // order: the synthetic space is then a position without a glyph.
        if (empty || e.code == RIP_NO_GLYPH_CODE) {
            spaceMark();
            continue;
        }
        ctx->pendingGlyphX = 0, ctx->pendingGlyphY = 0;
        const GlyphPlace place = placeOnGrid(toDevice(ctx, e.x0, e.y0), !mono);
        const int32_t key = glyphKey(e.code, place.step);
        bool sub = subPixel;
        if (fillGlyphs) {
            if (large) {
                int32_t g = glyphIndexOf(font, face, e.code);
                if (int rc = fillGlyphOutline(ctx, text, face, g, e.code, e, fillColour)) return rc;
            } else {
                CachedGlyph cached{};
                GlyphMetrics metrics{};
                bool found = caching && id != -1 &&
                             ripStoredFontGetGlyph(ctx, cache, id, &cached, key, &metrics);
                // A cached space has no bitmap: it is found all the same.
                found = found || cached.blank;
                uint8_t* owned = nullptr;
                bool blank = cached.blank;
                if (!found) {
                    GlyphShift shift(face, place.step);
                    DPFtGlyphRequest req{};
                    req.code = e.code;
                    req.glyph = -1;
                    req.mono = mono;
                    req.hinted = sub;
                    owned = renderGlyph(doc, text, font, face, &req, &blank);
                    if (!owned && !blank && sub) {
                        sub = false;
                        req.hinted = 0;
                        req.glyph = -1;
                        owned = renderGlyph(doc, text, font, face, &req, &blank);
                    }
                    if (owned || blank) {
                        cached = owned ? glyphFromRequest(owned, req) : CachedGlyph{};
                        cached.blank = blank;
                        metrics = GlyphMetrics{req.glyph, req.mono, uint8_t(sub ? 1 : 0), 0};
                        if (caching &&
                            ripStoredFontPutGlyph(ctx, key, cache, id, &cached, &metrics) == 0)
                            owned = nullptr;  // the slot owns the bitmap now
                    }
                }
                if (cached.bitmap) {
                    ctx->pendingGlyphX = place.x;
                    ctx->pendingGlyphY = place.y;
                    ripBlitGlyph(ctx, &cached, &metrics, fillColour);
                } else {
                    spaceMark();
                }
                free(owned);
            }
        }
        if (strokeGlyphs) {
            DPFtGlyphRequest req{};
            req.code = e.code;
            req.glyph = -1;
            req.mono = mono;
            req.stroke = 1;
            req.strokeRadius =
                std::max(1, int32_t(std::lround(dpTextGetStrokeWidth(text) * 32 * ctx->xScale)));
            bool blank = false;
            uint8_t* bits = nullptr;
            if (!large) {
                GlyphShift shift(face, place.step);
                bits = renderGlyph(doc, text, font, face, &req, &blank);
            }
            if (large) {
                int32_t g = glyphIndexOf(font, face, e.code);
                if (int rc = fillGlyphOutline(ctx, text, face, g, e.code, e, &stroke)) return rc;
            } else if (bits) {
                CachedGlyph g = glyphFromRequest(bits, req);
                GlyphMetrics m{req.glyph, req.mono, 0, 1};
                ctx->pendingGlyphX = place.x;
                ctx->pendingGlyphY = place.y;
                ripBlitGlyph(ctx, &g, &m, &stroke);
                free(bits);
            } else if (blank || !fillGlyphs) {
                spaceMark();
            }
            dpFtGlyphDataRestore(face);
        }
    }
    ripTrimFontCache(ctx, doc);
    return 0;
}
