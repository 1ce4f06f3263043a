/*
 * Draws the glyphs of a text object into the band. ripDrawGlyphs copies the char string, prepares
 * the fill and stroke colours and picks a route. Fills in a plain colour go through the stored
 * font, where an outline is painted once into a slot and blitted from there; pattern fills,
 * strokes and the text clip send outlines through the polygon painters, and text without a raw
 * font gets boxes. The steps talk through the render context: glyph slot, pending position, direct
 * flag and glyph mode must be set before an outline is painted, and the direct flag and glyph mode
 * are put back afterwards.
 */
#include "rip/text/ripglyph.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dpd/content/dppath.h"
#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/dpcachetree.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontpath.h"
#include "dpd/font/dpfonttables.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/dptype1.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "rip/job/ripdraw.h"
#include "rip/paint/rippaint.h"
#include "rip/stroke/ripflatten.h"
#include "rip/text/ripcharmap.h"
#include "rip/text/ripstoredfont.h"
#include "rip/text/riptext.h"
#include "rip/text/riptextrun.h"
#include "rip/text/riptype3.h"
#include "rip/write/ripwriters.h"

namespace {

// Values of the low four bits of dpTextGetRenderMode; callers mask with 0x0F before comparing.
enum Mode { kFill = 0, kStroke = 1, kFillStroke = 2, kFillClip = 4, kClip = 7 };

bool fills(int mode) { return mode == kFill || mode == kFillStroke || mode == kFillClip; }
bool strokes(int mode) { return mode == kStroke || mode == kFillStroke || mode == 5; }

// Widest stroke, in device pixels, that is still handed to the stroke painter as a thin line;
// anything wider is painted as a filled shape.
constexpr float kHairlineWidth = 1.49f;
// Marks a slot whose glyph is too large for a char map.
constexpr int32_t kDrawnDirectly = -2;
// Accented glyphs nest once (base and accent); deeper records are refused.
constexpr int kMaxCompositeDepth = 2;

// Text position to device pixels: first the device matrix with its translation, then the two
// scales. With an identity matrix and scales of 2, (10, 20) becomes (20, 40).
DPPoint toDevice(const RenderContext* ctx, float x, float y) {
    float dx, dy;
    dpMatrixTransformXY(&dx, &dy, &ctx->deviceMatrix, x, y);
    return DPPoint{dx * ctx->xScale, dy * ctx->yScale};
}

// An entry counts as empty only when all four coordinates are exactly zero, so a glyph that starts
// at the origin but ends elsewhere is still drawn.
bool emptyEntry(const CharStringEntry* e) {
    return e->x0 == 0 && e->y0 == 0 && e->x1 == 0 && e->y1 == 0;
}

bool oneBitGrey(const RenderContext* ctx) {
    return ctx->device == RIP_DEVICE_GREY && ctx->deviceBitsPerPixel == 1;
}

// Fills (or strokes, with the text's stroke width) a glyph outline of
// relative moves through the polygon painters, its points placed by the
// glyph matrix and moved by ripGlyphMapSetup. The device matrix's
// translation is off meanwhile: the glyph's place is the pending position.
int paintOutline(RenderContext* ctx, DPVisObj* text, DPFont* font, DPVisObj* path,
                 const DPColour* colour, bool stroke) {
    // The point buffer is made on first use and stays with the context for later outlines, so it
    // has to be emptied here or the points of the previous glyph would join this one.
    if (!ctx->pointBuffer && !(ctx->pointBuffer = kvnBufferCreateX()))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    kvnBufferReset(ctx->pointBuffer);
    int32_t glyphMode = ctx->glyphMode;
    // Glyph mode must be on before ripPolyRecordInit, because the glyph part of the record is only
    // filled in while it is set.
    ctx->glyphMode = 1;
    float e = ctx->deviceMatrix.e, f = ctx->deviceMatrix.f;
    // Cleared before the record is set up. The pending position already went through the full
    // device matrix in toDevice, so leaving the translation on would count it twice. There is no
    // return between here and the restore below, and a new one would leave the page matrix
    // changed.
    ctx->deviceMatrix.e = ctx->deviceMatrix.f = 0;
    EnumPolysRecord rec;
    ripPolyRecordInit(text, font, &rec, ctx);
    rec.filled = stroke ? 0 : 1;
    rec.tolerance = 0.013888889f;
    if (stroke) {
        rec.lineWidth = dpTextGetStrokeWidth(text);
        // Only the vertical scale counts for the width: 0.4 at a yScale of 3 gives 1.2 pixels and
        // a thin line, 0.5 gives 1.5 and a filled shape.
        rec.deviceLineWidth = rec.lineWidth * ctx->yScale;
    }
    int rc = 0;
    // An out-of-memory code on record counts as failure even if the enumeration itself answered 0.
    if (dpPathEnum(path, ripGlyphEnumOps(), &rec) != 0 || kvnErrorCode() == KVN_ERR_NO_MEMORY)
        rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (rc == 0) {
        // Three cases come out of this: a fill uses fillPolygon, a thin stroke uses strokePolygon,
        // and a wide stroke uses fillPolygon with the stroke argument of enumPolys set. The ops
        // and the path go along as well.
        bool thin = !stroke || rec.deviceLineWidth <= kHairlineWidth;
        RipPolygonFn polygon =
            stroke && thin ? ctx->callbacks.strokePolygon : ctx->callbacks.fillPolygon;
        rc = enumPolys(&rec, polygon, colour, ctx, stroke && !thin, ripGlyphEnumOps(), path);
    }
    ctx->deviceMatrix.e = e, ctx->deviceMatrix.f = f;
    ctx->glyphMode = glyphMode;
    return rc;
}

// The glyph's device position: its start point, or with `end` (an option
// byte set and an upright text) the middle between start and end.
void placeGlyph(RenderContext* ctx, DPVisObj* text, RawFontStruct* raw,
                const CharStringEntry* entry, const CharStringEntry* end, float slotWidth) {
    DPMatrix* tm = dpTextGetMatrix(text);
    // Centring needs the next glyph's entry, the font option and an upright text matrix; if one is
    // missing, the glyph stands at its own start point.
    if (end && raw && dpRawFontGetOption(raw) && tm && !ripMatrixIsTurned(tm)) {
        float x = (entry->x0 + end->x0) / 2;
        DPPoint d = toDevice(ctx, x, entry->y0);
        // The middle of the two starts, less half the glyph's width. Starts at 100 and 120 with
        // unit scales and a slot 8 wide give 110 - 4 = 106. Direct drawing passes width 0, since
        // the outline's extent is not known yet, and leaves the rest to ripGlyphMapSetup through
        // centreGlyph.
        ctx->pendingGlyphX = d.x - slotWidth / 2;
        ctx->pendingGlyphY = d.y;
        // Stays set for the outline painting; the callers clear it once the glyph is done.
        ctx->centreGlyph = 1;
        return;
    }
    DPPoint d = toDevice(ctx, entry->x0, entry->y0);
    ctx->pendingGlyphX = d.x;
    ctx->pendingGlyphY = d.y;
}

// The space mark of an empty position: from its start to the next glyph's.
int spaceMark(RenderContext* ctx, DPVisObj* text, const CharStringEntry* entry,
              const CharStringEntry* next) {
    if (!dpTextGetMarkBit(text)) return 0;
    // Without a next glyph the mark ends at the entry's own end. The smaller and larger x are
    // sorted below because the next glyph may lie to the left.
    float x1 = next ? next->x0 : entry->x1;
    DPRect r{text->bbox.top, std::fmin(entry->x0, x1), text->bbox.bottom, std::fmax(entry->x0, x1)};
    return ripDrawSpaceMark(ctx, text, &r);
}

// The colour set-up of the glyph drawing; a declined colour gives paint 0.
int setColour(RenderContext* ctx, DPVisObj* text, DPColour* colour, int* paint) {
    DPRect box = text->bbox;
    *paint = 1;
    // The colour is set up in glyph mode, and the old mode is put back whether or not that
    // succeeds.
    int32_t glyphMode = ctx->glyphMode;
    ctx->glyphMode = 1;
    int rc = ripSetPaintColour(ctx, colour, colour, &box, dpTextGetMatrix(text), 1, paint);
    ctx->glyphMode = glyphMode;
    return rc;
}

// Slot and node of a code in the stored font; the node is made (and the
// counts raised) when missing. *fresh tells which; none without room.
int32_t findOrAddSlot(DocFontCache* cache, StoredFont* sf, int32_t code, bool* fresh) {
    *fresh = false;
    // The result is the address of the link where the node hangs or would hang, so a null link
    // means no place at all and a null node means the code is not stored yet.
    GlyphTreeNode** link = cacheTreeFind(sf, code);
    if (!link) return -1;
    if (*link) {
        // A hit only stamps the font with the current clock; the clock itself moves on when a node
        // is added.
        sf->lastUse = uint32_t(cache->clock);
        return (*link)->slot;
    }
    if (sf->count >= RIP_STORED_FONT_MAX_GLYPHS) return -1;
    // Slots are handed out densely: with 5 glyphs stored the new one gets slot 5 and the count
    // becomes 6. dropSlot relies on this numbering.
    int32_t slot = sf->count;
    cacheTreeNodeCreate(sf, link, code, slot);
    // The counts are raised only once the node exists, so a failed creation leaves the stored
    // font's count and the cache's clock unchanged.
    if (!*link) return -1;
    sf->count++;
    cache->entries++;
    cache->clock++;
    // The slot number may have been used by a composite that was dropped again, so its old
    // contents are wiped. The -1 in the metrics differs from kDrawnDirectly, which keeps the slot
    // usable.
    sf->glyphs[slot] = CachedGlyph{};
    sf->metrics[slot] = GlyphMetrics{-1, 0, 0, 0};
    *fresh = true;
    return slot;
}

// Takes back the node of a composite code made by findOrAddSlot.
void dropSlot(DocFontCache* cache, StoredFont* sf, int32_t code) {
    // Valid only for the node added last. Lowering the count gives back the highest slot number,
    // and freeing the node drops whatever hangs below it, so it must still be a leaf. That is why
    // drawOutlineGlyph calls this before drawing the parts, which may add nodes of their own.
    GlyphTreeNode** link = cacheTreeFind(sf, code);
    if (!link || !*link) return;
    free(*link);
    *link = nullptr;
    sf->count--;
    // The test keeps the byte total from going below zero.
    if (sf->bytes >= sizeof(GlyphTreeNode)) sf->bytes -= sizeof(GlyphTreeNode);
    cache->entries--;
    cache->clock--;
}

int drawOutlineGlyph(DPVisObj* text, RenderContext* ctx, DPFontPath* exec,
                     const CharStringEntry* entry, const CharStringEntry* end, int32_t id,
                     const DPColour* colour, int depth);

// An accented glyph: its base and its accent (moved by their offset in
// glyph units) drawn as glyphs of their own codes.
int drawComposite(DPVisObj* text, RenderContext* ctx, const DPCompositeRecord& rec,
                  const CharStringEntry* entry, int32_t id, const DPColour* colour, int depth) {
    DPDOC* doc = dpPageGetDoc(ctx->page);
    DPFont* font = dpTextGetFont(text);
    DPMatrix gm{};
    if (dpFontPathGlyphMatrix(text, font, &gm) != 0) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    const int32_t parts[2] = {rec.base, rec.accent};
    for (int k = 0; k < 2; k++) {
        // The record names its parts by glyph list index; the name is the bridge to the code this
        // font uses for them.
        const char* name = dpGlyphListName(parts[k]);
        int code = name ? dpFontCodeOfGlyphName(font, name) : 0;
        // A part the font has no code for is left out and the other one is still drawn. A part
        // with the accented glyph's own code is skipped too, since drawing it would lead straight
        // back here.
        if (code <= 0 || code == entry->code) continue;
        // The base stays at the entry's position and only the accent moves. With accentX 120,
        // baseX 20, equal y values and gm.a of 0.012, the accent starts 100 x 0.012 = 1.2 further
        // right.
        float ox = k ? float(rec.accentX - rec.baseX) : 0,
              oy = k ? float(rec.accentY - rec.baseY) : 0;
        CharStringEntry part = *entry;
        part.code = uint16_t(code);
        part.x0 += gm.a * ox + gm.c * oy;
        part.y0 += gm.b * ox + gm.d * oy;
        // Each part runs in an interpreter of its own, freed after drawing even when that failed.
        DPFontPath* sub = ripGlyphExecCreate(doc, ctx);
        if (!sub) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        // The depth grows by one per nesting, which is what stops accented glyphs that refer to
        // each other.
        int rc = drawOutlineGlyph(text, ctx, sub, &part, nullptr, id, colour, depth + 1);
        dpFontPathFree(sub);
        if (rc) return rc;
    }
    return 0;
}

// Renders the outline of `code` into the slot; the composite record when the
// glyph is an accented one.
int renderIntoSlot(DPVisObj* text, RenderContext* ctx, DPFontPath* exec, StoredFont* sf,
                   int32_t slot, int32_t code, const DPCompositeRecord** composite) {
    DPDOC* doc = dpPageGetDoc(ctx->page);
    DPFont* font = dpTextGetFont(text);
    RawFontStruct* raw = font ? font->rawFont : nullptr;
    CachedGlyph* g = &sf->glyphs[slot];
    // Must be set before painting: the context's slot number tells the map set-up which glyph
    // record receives the new char map.
    ctx->glyphSlot = slot;
    dpFontPathReset(exec);
    DPVisObj* path = dpFontGetCharPath(doc, text, raw, exec, code, dpFontGetEncodingKind(font));
    dpFontPathSetVisual(exec, path);
    *composite = exec->composite;
    bool oversampled = ctx->oversampledMap != 0;
    float scale = oversampled ? ctx->glyphOversampling : 1.0f;
    // Fitting stays off unless the zones below ask for it. Composites are left out, as their parts
    // are rendered separately.
    ctx->heightFitting = 0;
    if (!*composite) {
        int32_t* values = nullptr;
        int32_t count = 0;
        float blueScale = 0;
        dpFontPathGetBlueZones(exec, &values, &count, &blueScale);
        if (values && count >= 2) {
            // Only the first zone pair is used. An oversampled outline is three times as large, so
            // the zones grow with it: -15 and 0 become -45 and 0.
            ctx->blueHeights[0] = values[0] * (oversampled ? 3 : 1);
            ctx->blueHeights[1] = values[1] * (oversampled ? 3 : 1);
            float size = dpTextGetFontSize(text) * ctx->xScale;
            // Fitting is for small text only: up to 10, or up to 30 when oversampled. A blue scale
            // of practically zero turns it off, as does direct drawing, which has no char map to
            // fit.
            ctx->heightFitting = std::fabs(blueScale) >= 0.0005f && !ctx->drawGlyphsDirect &&
                                 size <= (oversampled ? 30.0f : 10.0f);
        }
    }
    int rc = 0;
    if (path && dpPathCountSegments(path) > 0) {
        float glyphScale = ctx->glyphScale;
        // Scales the outline up for an oversampled map. The earlier scale is put back right after
        // painting, before the error is looked at.
        ctx->glyphScale = scale;
        // A zeroed colour is enough here: the map only records ink on paper, and the text's real
        // colour is applied when the slot is blitted. This lets one slot serve text of different
        // colours.
        DPColour ink{};
        rc = paintOutline(ctx, text, font, path, &ink, false);
        ctx->glyphScale = glyphScale;
    }
    ctx->heightFitting = 0;
    if (rc) return rc;
    memcpy(g->endState, dpFontPathGetState(exec), sizeof g->endState);
    // No path and no composite record means the code draws nothing. Marking it blank keeps
    // drawOutlineGlyph from taking the missing map for a glyph that was too large.
    if (!path && !*composite) {
        g->blank = 1;
        dpFontSetCharIsSpace(font, code, 1);
    }
    // The large map is only an intermediate: it is averaged down three to one in both directions
    // into the bitmap and then freed. On the one-bit grey device the map itself is kept.
    if (oversampled && !oneBitGrey(ctx) && g->map && g->bitmap) {
        RipByteMap src{g->map, g->mapWidth, g->mapRows, g->mapWidth};
        RipByteMap dst{g->bitmap, g->width, g->rows, g->stride};
        ripDownsample3x3(&src, &dst);
        free(g->map);
        g->map = nullptr;
    }
    // Counts what the slot still holds after that step. A 36 x 48 map reduced to 16 rows with a
    // stride of 12 adds 192 bytes, not 1728.
    uint64_t bytes = uint64_t(g->map ? g->mapWidth : 0) * uint64_t(g->map ? g->mapRows : 0) +
                     uint64_t(g->bitmap ? g->stride : 0) * uint64_t(g->bitmap ? g->rows : 0);
    sf->bytes += bytes;
    return 0;
}

int drawOutlineGlyph(DPVisObj* text, RenderContext* ctx, DPFontPath* exec,
                     const CharStringEntry* entry, const CharStringEntry* end, int32_t id,
                     const DPColour* colour, int depth) {
    DPDOC* doc = dpPageGetDoc(ctx->page);
    auto* cache = static_cast<DocFontCache*>(dpDocGetGlyphCache(doc));
    if (!cache || !exec) return 0;
    // For such a code `end` serves as the next glyph, up to which the space mark reaches.
    if (entry->code == RIP_NO_GLYPH_CODE) return spaceMark(ctx, text, entry, end);
    DPFont* font = dpTextGetFont(text);
    RawFontStruct* raw = font ? font->rawFont : nullptr;
    auto* sf = static_cast<StoredFont*>(ctx->currentFont);
    // Trimming comes before the lookup so that the slot number and the glyph pointer below are
    // taken from the stored font as it stands afterwards.
    ripStoredFontTrim(cache, sf);
    bool fresh = false;
    // An id of -1 or a missing stored font gives no slot, which sends the glyph down the direct
    // route.
    int32_t slot = id != -1 && sf ? findOrAddSlot(cache, sf, entry->code, &fresh) : -1;
    const DPCompositeRecord* composite = nullptr;
    if (slot >= 0 && fresh) {
        if (int rc = renderIntoSlot(text, ctx, exec, sf, slot, entry->code, &composite)) {
            dpFontPathReset(exec);
            return rc;
        }
        sf->lastUse = uint32_t(cache->clock);
        // A glyph too large for a char map is drawn from its outline each time.
        const CachedGlyph& g = sf->glyphs[slot];
        // Remembered in the metrics, so later uses of the code find the slot, skip the rendering
        // and go directly to the outline.
        if (!composite && !g.map && !g.bitmap && !g.blank) sf->metrics[slot].glyph = kDrawnDirectly;
    }
    if (slot >= 0 && sf->metrics[slot].glyph == kDrawnDirectly) slot = -1;
    if (slot < 0) {
        // No slot to keep it in: the outline is filled straight into the band.
        int32_t direct = ctx->drawGlyphsDirect;
        // With this flag on, ripGlyphCachedSlot finds no slot and ripGlyphMapSetup moves the
        // points to the pending position instead of making a map.
        ctx->drawGlyphsDirect = 1;
        dpFontPathReset(exec);
        placeGlyph(ctx, text, raw, entry, end, 0);
        DPVisObj* path =
            dpFontGetCharPath(doc, text, raw, exec, entry->code, dpFontGetEncodingKind(font));
        int rc = 0;
        if (path && dpPathCountSegments(path) > 0 && !ctx->skipGlyph)
            rc = paintOutline(ctx, text, font, path, colour, false);
        const DPCompositeRecord* composite = exec->composite;
        ctx->drawGlyphsDirect = direct;
        ctx->centreGlyph = 0;
        dpFontPathReset(exec);
        // An accented glyph reaching this route has its parts drawn through drawOutlineGlyph
        // again, where each may still find a slot.
        if (rc == 0 && composite && depth < kMaxCompositeDepth) {
            DPCompositeRecord rec = *composite;
            rc = drawComposite(text, ctx, rec, entry, id, colour, depth);
        }
        return rc;
    }
    ctx->glyphSlot = slot;
    // Accented codes are not kept in the stored font: their slot is given back and the parts are
    // stored under their own codes. At the depth limit nothing is drawn and 0 is answered.
    if (composite) {
        DPCompositeRecord rec = *composite;
        dropSlot(cache, sf, entry->code);
        dpFontPathReset(exec);
        if (depth >= kMaxCompositeDepth) return 0;
        return drawComposite(text, ctx, rec, entry, id, colour, depth);
    }
    const CachedGlyph* g = &sf->glyphs[slot];
    placeGlyph(ctx, text, raw, entry, end, float(g->bitmap ? g->width : g->mapWidth));
    // placeGlyph already used the slot's width for centring, so the flag must not reach the next
    // outline.
    ctx->centreGlyph = 0;
    int rc = 0;
    // A blank glyph without the mark bit also falls through to the blit, which returns at once
    // because the slot holds neither map nor bitmap.
    if (g->blank && dpTextGetMarkBit(text))
        rc = spaceMark(ctx, text, entry, end);
    else if (!ctx->skipGlyph)
        ripBlitGlyphSlot(ctx, g, colour);
    dpFontPathReset(exec);
    return rc;
}

// Paints the pending text clip into clip map 2 (the clip-text run has the
// clip writers in force) and lets it go: its segments live in the glyphs'
// interpreters.
int fillTextClip(RenderContext* ctx) {
    DPVisObj* path = ctx->textClipPath;
    // Detached before anything can fail, so that no return leaves the context pointing at segments
    // whose interpreters are about to be freed.
    ctx->textClipPath = nullptr;
    if (!path) return 0;
    if (!ctx->pointBuffer && !(ctx->pointBuffer = kvnBufferCreateX()))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    kvnBufferReset(ctx->pointBuffer);
    int32_t glyphMode = ctx->glyphMode;
    // The clip path holds absolute points, not relative moves, so it is enumerated outside glyph
    // mode and with the ordinary polygon callbacks.
    ctx->glyphMode = 0;
    EnumPolysRecord rec;
    ripPolyRecordInit(nullptr, nullptr, &rec, ctx);
    rec.filled = 1;
    rec.tolerance = 0.013888889f;
    DPColour any = ctx->defaultColours[0];
    int rc = dpPathEnum(path, ripPolyEnumOps(), &rec) != 0 ? kvnErrorOr(KVN_ERR_NO_MEMORY) : 0;
    if (rc == 0) rc = enumPolys(&rec, ctx->callbacks.fillPolygon, &any, ctx, 0, nullptr, path);
    ctx->glyphMode = glyphMode;
    return rc;
}

// Render mode 7: every glyph's outline into the pending text clip, which is
// then painted.
int clipGlyphs(RenderContext* ctx, DPVisObj* text, DPFont* font, CharString* chars) {
    DPDOC* doc = dpPageGetDoc(ctx->page);
    uint64_t n = chars->count;
    // One place per character, at the same index as in the char string; skipped characters keep a
    // null entry. At least one element is asked for, since calloc of zero may answer null.
    auto** paths = static_cast<DPFontPath**>(calloc(size_t(n ? n : 1), sizeof(DPFontPath*)));
    if (!paths) return KVN_FAIL(KVN_ERR_NO_MEMORY, "DPFontPath Array");
    int rc = 0;
    for (uint64_t i = 0; i < n && rc == 0; i++) {
        const CharStringEntry* e = &chars->chars[i];
        if (dpTextCharIsSkipped(e) || emptyEntry(e) || e->code == RIP_NO_GLYPH_CODE) continue;
        paths[i] = ripGlyphExecCreate(doc, ctx);
        if (!paths[i]) {
            rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
            break;
        }
        // Without colours this only builds the outline and leaves it in the glyph's interpreter,
        // from where ripAddGlyphToTextClip collects it.
        rc = ripDrawGlyphPath(text, font, ctx, paths[i], e, nullptr, nullptr, nullptr);
    }
    if (rc == 0) rc = ripAddGlyphToTextClip(ctx, text, font, chars, paths);
    if (rc == 0) rc = fillTextClip(ctx);
    // Cleared on the failure paths too, before the interpreters that own the segments are freed.
    // Freeing must stay after fillTextClip for the same reason.
    ctx->textClipPath = nullptr;
    for (uint64_t i = 0; i < n; i++) dpFontPathFree(paths[i]);
    free(paths);
    return rc;
}

}  // namespace

// Needs the document's glyph cache and answers null without one. The caller owns the result and
// releases it with dpFontPathFree; glyphExecState stays 1 until ripDrawGlyphs ends.
DPFontPath* ripGlyphExecCreate(DPDOC* doc, RenderContext* ctx) {
    if (!dpDocGetGlyphCache(doc)) return nullptr;
    DPFontPath* fp = dpFontPathCreate(ctx->page, nullptr);
    if (!fp) return nullptr;
    ctx->glyphExecState = 1;
    DPPoint origin{0, 0};
    dpFontPathSetPosition(fp, &origin);
    return fp;
}

// Entry point for a glyph that is not part of an accented one, so nesting starts at depth 0.
int ripDrawOutlineGlyph(DPVisObj* text, RenderContext* ctx, DPFontPath* exec,
                        const CharStringEntry* entry, const CharStringEntry* end, int32_t id,
                        const DPColour* colour) {
    return drawOutlineGlyph(text, ctx, exec, entry, end, id, colour, 0);
}

int ripDrawType1GlyphPath(DPFont* font, DPVisObj* text, RenderContext* ctx, DPFontPath* exec,
                          int32_t code, const DPColour* fill, const DPColour* stroke) {
    DPDOC* doc = dpPageGetDoc(ctx->page);
    RawFontStruct* raw = font ? font->rawFont : nullptr;
    DPVisObj* path = dpFontGetCharPath(doc, text, raw, exec, code, dpFontGetEncodingKind(font));
    // The path is handed to the interpreter before the early returns, so in clip mode it is there
    // for the caller although nothing is painted.
    dpFontPathSetVisual(exec, path);
    if (!path || dpPathCountSegments(path) == 0) return 0;
    if ((dpTextGetRenderMode(text) & 0x0F) == kClip) return 0;
    // The fill goes first so that the stroke lies on top of it. A null colour leaves that pass
    // out, and a failed fill stops the stroke.
    if (fill)
        if (int rc = paintOutline(ctx, text, font, path, fill, false)) return rc;
    if (stroke) return paintOutline(ctx, text, font, path, stroke, true);
    return 0;
}

int ripDrawGlyphPath(DPVisObj* text, DPFont* font, RenderContext* ctx, DPFontPath* exec,
                     const CharStringEntry* entry, const CharStringEntry* end, const DPColour* fill,
                     const DPColour* stroke) {
    // Here this is the character code, not a slot index; the direct flag set below keeps it from
    // being used as one.
    ctx->glyphSlot = entry->code;
    RawFontStruct* raw = font ? font->rawFont : nullptr;
    placeGlyph(ctx, text, raw, entry, end, 0);
    DPPoint at{ctx->pendingGlyphX, ctx->pendingGlyphY};
    dpFontPathSetPosition(exec, &at);
    // Drawn straight into the page: never into a slot of the stored font.
    int32_t direct = ctx->drawGlyphsDirect;
    ctx->drawGlyphsDirect = 1;
    dpFontPathReset(exec);
    int rc = ripDrawType1GlyphPath(font, text, ctx, exec, entry->code, fill, stroke);
    ctx->drawGlyphsDirect = direct;
    // In clip mode the outline must outlive this call, because the text clip is assembled from the
    // interpreters later.
    if ((dpTextGetRenderMode(text) & 0x0F) != kClip) dpFontPathReset(exec);
    ctx->centreGlyph = 0;
    return rc;
}

int ripAddGlyphToTextClip(RenderContext* ctx, DPVisObj* text, DPFont* font, const CharString* chars,
                          DPFontPath** paths) {
    if (!chars || chars->count == 0) return 0;
    DPVisObj** abs = dpFontPathArrayConvertToAbsolute(text, font, chars, paths);
    if (!abs) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int32_t n = int32_t(chars->count);
    // Chains the glyphs' segments together, which is why the loop below takes the first path
    // present and stops.
    if (n > 1) dpPathArrayChainSegments(abs, n);
    for (int32_t i = 0; i < n; i++) {
        if (!abs[i]) continue;
        if (ctx->current) dpVisObjCopyHeader(abs[i], ctx->current);
        dpVisObjSetQuad(abs[i], &text->quad);
        dpVisObjSetBBox(abs[i], &text->bbox);
        // The first text clip becomes the pending path itself; a later one is appended to it.
        if (ctx->textClipPath)
            dpPathAppend(ctx->textClipPath, abs[i]);
        else
            ctx->textClipPath = abs[i];
        break;
    }
    // Frees only the array; the path taken from it lives on as the pending clip.
    free(abs);
    return 0;
}

int ripDrawGlyphBox(DPFont* font, DPVisObj* text, RenderContext* ctx,
                    const CharStringEntry* entry) {
    DPMatrix* tm = dpTextGetMatrix(text);
    const DPMatrix* fm = dpFontGetMatrixPtr(font);
    if (!tm || !fm) return 0;
    float x0 = entry->x0 * ctx->xScale, y0 = entry->y0 * ctx->yScale;
    float x1 = (tm->a * 500 * fm->a + entry->x0) * ctx->xScale;
    float y1 = (fm->d * 500 * tm->d + entry->y0) * ctx->yScale;
    // The fifth point repeats the first to close the box.
    const float xs[5] = {x0, x1, x1, x0, x0};
    const float ys[5] = {y0, y0, y1, y1, y0};
    RipPoint pts[5];
    for (int i = 0; i < 5; i++) pts[i] = RipPoint{xs[i], ys[i], 0, 0};
    DPColour black{};
    black.space = DP_CS_DEVICE_RGB;
    black.count = 3;
    int paint = 1;
    if (int rc = ripSetPaintColour(ctx, &black, &black, nullptr, nullptr, 0, &paint)) return rc;
    // The five points are one single subpath, so no inner ends may remain from an earlier outline.
    ctx->subpathEndCount = 0;
    return ripStrokePolygon(ctx, pts, 5, &black, 0);
}

void ripBlitGlyphSlot(RenderContext* ctx, const CachedGlyph* slot, const DPColour* colour) {
    if (!slot) return;
    RipGlyphBitmap bm{};
    // The reduced bitmap is preferred. A char map is used when there is no bitmap, and its rows
    // are packed, so its width doubles as the stride.
    if (slot->bitmap && slot->width > 0 && slot->rows > 0)
        bm = RipGlyphBitmap{
            slot->bitmap, slot->width, slot->rows, slot->stride, slot->left, slot->top, 0, 0, 1};
    else if (slot->map && slot->mapWidth > 0 && slot->mapRows > 0)
        bm = RipGlyphBitmap{slot->map,
                            slot->mapWidth,
                            slot->mapRows,
                            slot->mapWidth,
                            slot->mapLeft,
                            slot->mapTop,
                            0,
                            0,
                            1};
    else
        return;
    ripDrawGlyphBitmap(ctx, &bm, colour);
}

int ripDrawGlyphs(RenderContext* ctx, DPVisObj* text, DPQuad* quad, void* fontArg, void* rawArg,
                  void* glyphsArg, void* collect) {
    (void)glyphsArg, (void)collect;
    DPTextObj* t = dpVisObjAsText(text);
    auto* font = static_cast<DPFont*>(fontArg);
    auto* raw = static_cast<RawFontStruct*>(rawArg);
    if (!t || !font || !ctx->page) return 0;
    DPDOC* doc = dpPageGetDoc(ctx->page);
    // The glyph cache is made on the first text drawn in a document.
    if (!dpDocGetGlyphCache(doc) && dpDocCreateFontCache(doc) != 0)
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    auto* cache = static_cast<DocFontCache*>(dpDocGetGlyphCache(doc));
    if ((font->kind & DP_FONT_UNICODE) && !dpGetEditMarkMode()) return 0;
    if (!ctx->bandBitmap) return KVN_FAIL(KVN_ERR_NOT_EXIST, "render offscreen is NULL");
    bool type3 = raw && dpRawFontGetType(raw) == DP_RAW_TYPE3;
    int mode = dpTextGetRenderMode(text) & 0x0F;
    // Text outside the clip is dropped early, except for pattern painting, Type 3 fonts and pure
    // clip text, or when no quad is given.
    if (!ctx->patternMode && !type3 && mode != kClip && quad && !ripQuadInClip(ctx, quad, nullptr))
        return 0;
    // The copy lives in the render's arena when there is one, so that a
    // fault inside a glyph leaves nothing behind.
    DPTextObj* owner = dpVisObjAsText(text);
    CharString* chars =
        ctx->arena && owner->chars ? csdup(owner->chars, ctx->arena) : dpTextDupCharString(text);
    auto release = [&] {
        // Arena memory is not freed piece by piece; only a heap copy is. Every return after this
        // point has to call release.
        if (!ctx->arena) free(chars);
    };
    if (!chars || chars->count == 0) {
        release();
        return 0;
    }
    const uint64_t n = chars->count;
    int rc = 0;
    if (!raw) {
        for (uint64_t i = 0; i < n && rc == 0; i++) {
            const CharStringEntry* e = &chars->chars[i];
            if (!emptyEntry(e) && !dpTextCharIsSkipped(e)) rc = ripDrawGlyphBox(font, text, ctx, e);
        }
        release();
        ripTrimFontCache(ctx, doc);
        return rc;
    }
    // A Type 3 glyph runs its own procedure and needs no outline interpreter, so exec stays null
    // and the outline branches below test for it.
    DPFontPath* exec = type3 ? nullptr : ripGlyphExecCreate(doc, ctx);

    // Colours: the text's (the change colour inside the show-edits range);
    // a Type 3 glyph's procedure starts from the document colour.
    DPColour change{};
    bool showChange = !(font->kind & DP_FONT_UNICODE) && dpDocShowsEdits(doc) &&
                      dpGetChangeCol(&change) == 0 && dpTextIsInShowEditsRange(ctx->page, text);
    // Kept apart from `fill`, which setColour works on, because Type 3 glyphs are given the
    // untouched document colour.
    DPColour fillDoc = showChange ? change : *t->fill;
    DPColour fill = fillDoc, stroke = showChange ? change : *t->stroke;
    bool filling = fills(mode), stroking = strokes(mode),
         clipping = mode == kFillClip || mode == kClip;
    if (filling) {
        int paint = 1;
        // An error while setting the fill colour gives up the stroke as well; a colour merely
        // declined drops only the fill.
        if (setColour(ctx, text, &fill, &paint) != 0) filling = stroking = false;
        if (!paint) filling = false;
    }
    if (stroking) {
        int paint = 1;
        if (setColour(ctx, text, &stroke, &paint) != 0 || !paint) stroking = false;
    }
    bool patternFill = fill.space == DP_CS_PATTERN || ctx->patternMode;

    if (filling && !patternFill) {
        float oversampling = ctx->glyphOversampling;
        // The rounded size decides: 11.6 becomes 12, and with a yScale of 2 the value 24 is held
        // against glyphSizeLimit. Type 3 text is oversampled at any size.
        float size = std::round(t->fontSize) * ctx->yScale;
        bool oversampled = type3 || size <= float(ctx->glyphSizeLimit);
        ctx->oversampledMap = oversampled ? 1 : 0;
        if (!oversampled) ctx->glyphOversampling = 1.0f;
        DPMatrix fm{1, 0, 0, 1, 0, 0};
        dpFontPathGlyphMatrix(text, font, &fm);
        DPMatrix dm = ctx->deviceMatrix;
        // The translation is left out of the key, so the same font at the same size shares one
        // stored font wherever it stands on the page.
        dm.e = dm.f = 0;
        DPMatrix key;
        dpMatrixConcat(&key, &fm, &dm);
        const float gm[6] = {key.a, key.b, key.c, key.d, 0, 0};
        // Stays -1 unless a stored font is found, and -1 makes the glyph functions draw without a
        // slot.
        int32_t id = -1;
        ctx->currentFont = ripStoredFontForText(ctx, doc, text, font, raw, gm, &id);
        // Without a stored font Type 3 glyphs are drawn where they stand.
        int32_t direct = ctx->drawGlyphsDirect;
        if (type3 && (id == -1 || !ctx->currentFont)) ctx->drawGlyphsDirect = 1;
        for (uint64_t i = 0; i < n && rc == 0; i++) {
            const CharStringEntry* e = &chars->chars[i];
            const CharStringEntry* next = i + 1 < n ? &chars->chars[i + 1] : nullptr;
            if (dpTextCharIsSkipped(e)) continue;
            if (emptyEntry(e)) {
                rc = spaceMark(ctx, text, e, next);
                continue;
            }
            if (type3) {
                // The outline route trims inside drawOutlineGlyph; for Type 3 glyphs it is done
                // here, before each glyph.
                ripStoredFontTrim(cache, static_cast<StoredFont*>(ctx->currentFont));
                DPPoint d = toDevice(ctx, e->x0, e->y0);
                ctx->pendingGlyphX = d.x, ctx->pendingGlyphY = d.y;
                rc = ripDrawType3Glyph(font, text, raw, ctx, e, id, &fillDoc);
            } else {
                rc = ripDrawOutlineGlyph(text, ctx, exec, e, nullptr, id, &fill);
            }
        }
        // These settings hold for this run of glyphs only and are put back even when a glyph
        // failed.
        ctx->drawGlyphsDirect = direct;
        ctx->glyphOversampling = oversampling;
        ctx->oversampledMap = 0;
    } else if (filling && type3) {
        // Pattern-painted Type 3 text: every glyph drawn where it stands.
        int32_t direct = ctx->drawGlyphsDirect;
        ctx->drawGlyphsDirect = 1;
        for (uint64_t i = 0; i < n && rc == 0; i++) {
            const CharStringEntry* e = &chars->chars[i];
            if (!dpTextCharIsSkipped(e) && !emptyEntry(e))
                rc = ripDrawType3Glyph(font, text, raw, ctx, e, -1, &fillDoc);
        }
        ctx->drawGlyphsDirect = direct;
    } else if (filling) {
        // One interpreter serves the whole run, since ripDrawGlyphPath resets it for each glyph.
        for (uint64_t i = 0; i < n && rc == 0 && exec; i++) {
            const CharStringEntry* e = &chars->chars[i];
            if (!dpTextCharIsSkipped(e) && !emptyEntry(e) && e->code != RIP_NO_GLYPH_CODE)
                rc = ripDrawGlyphPath(text, font, ctx, exec, e, nullptr, &fill, nullptr);
        }
    }
    if (rc == 0 && clipping && !type3 && exec) rc = clipGlyphs(ctx, text, font, chars);
    if (rc == 0 && stroking) {
        int32_t direct = ctx->drawGlyphsDirect;
        ctx->drawGlyphsDirect = 1;
        for (uint64_t i = 0; i < n && rc == 0; i++) {
            const CharStringEntry* e = &chars->chars[i];
            if (dpTextCharIsSkipped(e) || emptyEntry(e) || e->code == RIP_NO_GLYPH_CODE) continue;
            // A Type 3 glyph paints itself once, however the text is shown.
            if (type3 && !filling)
                rc = ripDrawType3Glyph(font, text, raw, ctx, e, -1, &fillDoc);
            else if (exec)
                rc = ripDrawGlyphPath(text, font, ctx, exec, e, nullptr, nullptr, &stroke);
        }
        ctx->drawGlyphsDirect = direct;
    }
    // Reached on errors too, since the loops above stop on rc instead of returning. The font cache
    // is trimmed last, when no glyph of this text is in use any more.
    dpFontPathFree(exec);
    ctx->glyphExecState = 0;
    release();
    ripTrimFontCache(ctx, doc);
    return rc;
}
