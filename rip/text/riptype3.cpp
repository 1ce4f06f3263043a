/*
 * Draws the glyphs of Type 3 fonts, whose shapes are content procedures. A glyph is looked up by
 * code in the current stored font; on a miss its procedure is run once into a byte map, and the
 * map or its reduced bitmap is then blitted in the text's colour. Procedures that paint colours of
 * their own, or need too large a map, are drawn onto the page instead, and their parsed objects
 * are kept on the context until ripType3FreeDirect. Each run of a procedure pushes a saved state
 * on the context, popped on return or by ripType3Unwind after a fault.
 */
#include "rip/text/riptype3.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/dptextops.h"
#include "dpd/content/image/dpimage.h"
#include "dpd/content/image/dppicinfo.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/font/dpcachetree.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/dptype3.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/ichar.h"
#include "rip/job/ripdraw.h"
#include "rip/job/ripjob.h"
#include "rip/paint/rippaint.h"
#include "rip/text/ripcharmap.h"
#include "rip/text/ripglyph.h"
#include "rip/text/ripstoredfont.h"
#include "rip/text/riptextrun.h"
#include "rip/write/ripwriters.h"

namespace {

// An entry with this code draws nothing at all, unlike RIP_NO_GLYPH_CODE, which may still get a
// space mark.
constexpr uint16_t kNoDrawCode = 0xE002;
// Marks a slot whose glyph is too large for a char map: drawn directly.
constexpr int32_t kDrawnDirectly = -2;

// Halves round away from zero, so -2.5 becomes -3.
int32_t nearest(double v) { return int32_t(std::lround(v)); }

// On such a device a glyph gets no reduced bitmap; its full-size map is the only form kept.
bool oneBitGrey(const RenderContext* ctx) {
    return ctx->device == RIP_DEVICE_GREY && ctx->deviceBitsPerPixel == 1;
}

// What one glyph's drawing changes and a fault inside it must put back;
// chained through the context, innermost first. Plain memory: a fault
// jumps over every destructor.
struct Type3Saved {
    Type3Saved* previous;
    RipMapTarget* target;  // the cached route's swapped band state
    // Set only once ripMapTargetBegin has succeeded, so the band state is never swapped back
    // without having been swapped out.
    uint8_t targeted;
    void* marking;
    int32_t markingIndex;
    // Holds the objects parsed for this run; null once a DirectGlyph has taken it over.
    KVNChain* arena;
    float xScale, yScale;
    float pendingGlyphX, pendingGlyphY;
    int32_t type3GlyphMode, drawGlyphsDirect, glyphMode;
    DPVisObj* current;
    // Moving the parsed objects goes through the page's own editing calls, so the edit count and
    // the modified flag are noted here and rendering leaves no trace of a change.
    int32_t edits;
    int modified;
    int32_t clipDepth;
};

// Puts back one saved state and unlinks it.
void restoreSaved(RenderContext* ctx, Type3Saved* s) {
    DPPage* page = ctx->page;
    if (s->targeted) {
        ripMapTargetEnd(ctx, s->target);
        dpPageRestoreMarking(page, s->marking, s->markingIndex);
        s->targeted = 0;
    }
    free(s->target);
    s->target = nullptr;
    ctx->xScale = s->xScale, ctx->yScale = s->yScale;
    ctx->pendingGlyphX = s->pendingGlyphX, ctx->pendingGlyphY = s->pendingGlyphY;
    ctx->type3GlyphMode = s->type3GlyphMode;
    ctx->drawGlyphsDirect = s->drawGlyphsDirect;
    ctx->glyphMode = s->glyphMode;
    ctx->current = s->current;
    if (page) {
        dpPageSetEditCount(page, s->edits);
        // The flag is cleared only if it was clear before the glyph; a document that was already
        // modified stays so.
        if (!s->modified) dpDocClearModified(dpPageGetDoc(page));
    }
    // Only unlinks the record: the record itself and its arena are left to the caller, who must
    // free both.
    ctx->type3Saved = s->previous;
}

// The glyph's objects: the name of the code looked up in CharProcs.
DPStream* charProc(DPFont* font, RawFontStruct* raw, int32_t code) {
    DPDict* procs = dpType3RawFontGetCharProcs(raw);
    if (!procs || !font) return nullptr;
    // The table is indexed without a check here; ripDrawType3Char has already limited the code to
    // 0..255.
    const char* name = font->glyphNames[code];
    char* owned = nullptr;
    // A name made up by the font is owned here and freed after the lookup, while one from the
    // table is only borrowed.
    if (!name) name = owned = dpFontGetGlyphName(font, code);
    DPObj* v = name && *name ? dpDictValue(procs, name) : nullptr;
    DPStream* s = v && v->type == DP_STREAM ? v->u.stream : nullptr;
    free(owned);
    return s;
}

// Whether every object of the list paints in the start colour (or is an
// image mask): only such glyphs can be kept as a coverage map and drawn in
// the text's colour; coloured glyphs are drawn where they stand.
bool paintsInOneColour(DPVisObj* list, const DPColour* start) {
    // Compares at most four components and allows a difference below 0.0005 in each; the colour
    // space and component count must match exactly.
    auto same = [start](const DPColour& c) {
        if (c.space != start->space || c.count != start->count) return false;
        for (int i = 0; i < c.count && i < 4; i++)
            if (std::fabs(c.comps[i] - start->comps[i]) >= 0.0005f) return false;
        return true;
    };
    for (DPVisObj* o = list; o; o = dpVisObjWalkNext(o)) {
        if (o->kind == DP_VIS_PATH) {
            DPPathObj* p = dpVisObjAsPath(o);
            // Only the parts of a path that are painted count: the stroke colour of a path that is
            // merely filled is ignored.
            if (dpPathIsFilled(o) && !same(p->fill)) return false;
            if (dpPathIsStroked(o) && !same(p->stroke)) return false;
        } else if (o->kind == DP_VIS_IMAGE || o->kind == DP_VIS_INLINE_IMAGE) {
            DPPicInfo* info = dpImageGetPicInfo(o);
            // An image mask has no colours of its own, so it fits a coverage map; an image without
            // loaded data counts as coloured.
            if (!info || !info->data || !info->data->imageMask) return false;
        } else if (o->kind == DP_VIS_TEXT) {
            // Text rules out a coverage map whatever its colour.
            return false;
        }
    }
    return true;
}

// A glyph drawn where it stands, kept parsed (at the origin, moved to each
// place it is drawn) for the rest of the render: its procedure is read and
// run once per font, code, glyph matrix and start colour.
struct DirectGlyph {
    DirectGlyph* next;
    DPFont* font;
    int32_t code;
    // Only the four linear terms: the position is left out, so the same glyph at another place on
    // the line still matches.
    float matrix[4];
    DPColour colour;
    // Owns the memory of the list, so the two must go together.
    KVNChain* arena;
    DPVisObj* list;  // none: the procedure paints nothing
    float x, y;      // where the list stands now
};
// Once this many are kept, further glyphs are parsed for each drawing and freed again afterwards.
constexpr int kMaxDirectGlyphs = 512;

// Exact, unlike the tolerant test in paintsInOneColour: a kept list has its start colour built in
// and must not serve a nearly equal one.
bool sameColour(const DPColour& a, const DPColour& b) {
    if (a.space != b.space || a.count != b.count) return false;
    for (int i = 0; i < a.count && i < DP_COLOUR_MAX_COMPS; i++)
        if (a.comps[i] != b.comps[i]) return false;
    return true;
}

// The count is the number of entries passed before the match, so it is the full length of the list
// only on a miss, the one case in which the caller uses it.
DirectGlyph* findDirect(RenderContext* ctx, DPFont* font, int32_t code, const DPMatrix& m,
                        const DPColour& colour, int* count) {
    *count = 0;
    for (auto* g = static_cast<DirectGlyph*>(ctx->type3Direct); g; g = g->next, ++*count) {
        if (g->font != font || g->code != code || !sameColour(g->colour, colour)) continue;
        if (g->matrix[0] == m.a && g->matrix[1] == m.b && g->matrix[2] == m.c &&
            g->matrix[3] == m.d)
            return g;
    }
    return nullptr;
}

}  // namespace

void ripType3FreeDirect(RenderContext* ctx) {
    auto* g = static_cast<DirectGlyph*>(ctx->type3Direct);
    while (g) {
        DirectGlyph* next = g->next;
        // The images go first, since the list that refers to them lives in the arena destroyed
        // next.
        if (g->list && ctx->page) dpVisListReleaseImages(dpPageGetDoc(ctx->page), g->list);
        kvnChainDestroy(g->arena);
        free(g);
        g = next;
    }
    ctx->type3Direct = nullptr;
}

// Each side is rounded to the nearest whole number and then up to a multiple of 3, so that every
// bitmap pixel covers a full 3 x 3 block of the map: 10.4 becomes 10, then 12, giving a bitmap 4
// pixels wide.
void ripType3MapGeometry(double width, double height, RipType3MapSize* out) {
    auto side = [](double v) {
        int64_t n = int64_t(v + 0.5);
        if (n < 0) n = 0;
        return n + (3 - n % 3) % 3;
    };
    int64_t w = side(width), r = side(height);
    *out = RipType3MapSize{};
    out->mapWidth = int32_t(std::min<int64_t>(w, INT32_MAX));
    out->mapRows = int32_t(std::min<int64_t>(r, INT32_MAX));
    // Counts five spare rows: a map of 12 x 15 takes 20 x 12 = 240 bytes. It uses the sides before
    // they are clamped to 32 bits, so an oversized glyph still fails the caller's limit.
    out->mapBytes = uint64_t(r + 5) * uint64_t(w);
    out->width = out->stride = int32_t(w / 3);
    out->rows = int32_t(r / 3);
    out->bitmapBytes = uint64_t(r / 3 + 5) * uint64_t(w / 3);
}

// Pops records, innermost first, until `upTo` is on top; null pops them all. A fault jumps past
// the `finish` calls, so this does the same work: restore, free the arena if still owned, free the
// record.
void ripType3Unwind(RenderContext* ctx, void* upTo) {
    while (ctx->type3Saved && ctx->type3Saved != upTo) {
        auto* s = static_cast<Type3Saved*>(ctx->type3Saved);
        restoreSaved(ctx, s);
        if (s->arena) kvnChainDestroy(s->arena);
        free(s);
    }
}

// Runs one glyph procedure by one of two routes. With drawGlyphsDirect set it draws at the glyph's
// place on the page in the given colour; otherwise it fills the slot named by glyphSlot and paints
// nothing on the page. A cached glyph that turns out to need the direct route is only marked so,
// and the caller has to call again.
int ripDrawType3Char(DPFont* font, DPVisObj* text, RawFontStruct* raw, RenderContext* ctx,
                     int32_t code, const DPColour* colour, const CharStringEntry* entry) {
    if (code < 0 || code >= 256 || !ctx->page) return 0;
    DPStream* proc = charProc(font, raw, code);
    if (!proc) return 0;
    DPPage* page = ctx->page;
    DPDOC* doc = dpPageGetDoc(page);
    bool direct = ctx->drawGlyphsDirect != 0;
    auto* sf = static_cast<StoredFont*>(ctx->currentFont);
    auto* cache = static_cast<DocFontCache*>(dpDocGetGlyphCache(doc));
    CachedGlyph* slot =
        !direct && sf && ctx->glyphSlot >= 0 && ctx->glyphSlot < RIP_STORED_FONT_MAX_GLYPHS
            ? &sf->glyphs[ctx->glyphSlot]
            : nullptr;
    // The cached route needs a slot to fill and a cache to charge the bytes to.
    if (!direct && (!slot || !cache)) return 0;

    auto* s = static_cast<Type3Saved*>(calloc(1, sizeof(Type3Saved)));
    if (!s) return KVN_FAIL(KVN_ERR_NO_MEMORY, "type3 glyph");
    s->previous = static_cast<Type3Saved*>(ctx->type3Saved);
    s->xScale = ctx->xScale, s->yScale = ctx->yScale;
    s->pendingGlyphX = ctx->pendingGlyphX, s->pendingGlyphY = ctx->pendingGlyphY;
    s->type3GlyphMode = ctx->type3GlyphMode;
    s->drawGlyphsDirect = ctx->drawGlyphsDirect;
    s->glyphMode = ctx->glyphMode;
    s->current = ctx->current;
    s->edits = dpPageGetEditCount(page);
    s->modified = dpDocIsModified(doc);
    s->arena = kvnChainCreate(16384);
    // From here until `finish` the record is on the chain, so every later exit must go through
    // `finish`, or the context would keep changed scales and a stale record.
    ctx->type3Saved = s;
    auto finish = [&](int rc) {
        restoreSaved(ctx, s);
        if (s->arena) kvnChainDestroy(s->arena);
        free(s);
        return rc;
    };
    if (!s->arena) return finish(kvnErrorOr(KVN_ERR_NO_MEMORY));

    // The glyph matrix: font matrix, then text matrix; placed at the glyph's
    // start point directly, or turned to device axes for the char map.
    DPMatrix fm = *dpFontGetMatrixPtr(font);
    fm.e = fm.f = 0;
    DPMatrix tm = *dpTextGetMatrix(text);
    DPMatrix m;
    // The glyph's own start point, or the text matrix's position when there is no entry.
    float atX = entry ? entry->x0 : tm.e, atY = entry ? entry->y0 : tm.f;
    if (direct) {
        tm.e = tm.f = 0;
        dpMatrixConcat(&m, &fm, &tm);
    } else {
        tm.e = tm.f = 0;
        DPMatrix dm = ctx->deviceMatrix;
        dm.e = dm.f = 0;
        DPMatrix g;
        dpMatrixConcat(&g, &fm, &tm);
        dpMatrixConcat(&m, &g, &dm);
    }
    // A cached glyph is coverage, blitted later in the text's colour: its
    // procedure starts from a near-black colour no procedure names, so that
    // a glyph painting in colours of its own is recognised and drawn where
    // it stands instead.
    DPColour marker{};
    marker.space = DP_CS_DEVICE_RGB;
    marker.count = 3;
    // The third component is what tells plain RGB black apart: 0 differs from it by 0.000789,
    // beyond the 0.0005 tolerance of paintsInOneColour, while the first two differ by less.
    marker.comps[0] = 0.000123f, marker.comps[1] = 0.000456f, marker.comps[2] = 0.000789f;
    const DPColour* start = direct ? colour : &marker;
    int kept = 0;
    DirectGlyph* known = direct ? findDirect(ctx, font, code, m, *start, &kept) : nullptr;
    DPVisObj* list = nullptr;
    if (known) {
        list = known->list;
    } else {
        list = dpType3CharRun(page, font, proc, s->arena, &m, start);
        // The error is dropped so that the objects parsed before it are still drawn.
        if (kvnErrorCode())
            kvnErrorTolerate("a glyph procedure that cannot be read draws what it made");
        // A procedure that painted nothing is kept too, with a null list, so it is not read again.
        if (direct && kept < kMaxDirectGlyphs) {
            if (auto* g = static_cast<DirectGlyph*>(calloc(1, sizeof(DirectGlyph)))) {
                *g = DirectGlyph{static_cast<DirectGlyph*>(ctx->type3Direct),
                                 font,
                                 code,
                                 {m.a, m.b, m.c, m.d},
                                 *start,
                                 s->arena,
                                 list,
                                 0,
                                 0};
                ctx->type3Direct = g;
                s->arena = nullptr;  // the kept glyph owns it now
                known = g;
            }
        }
    }
    // A glyph drawn where it stands is moved there from where it stood.
    if (direct && list) {
        // The list is shifted by the difference from its last place: standing at (100, 700) and
        // wanted at (112, 700), it moves by (12, 0). A newly parsed list stands at the origin.
        float fromX = known ? known->x : 0, fromY = known ? known->y : 0;
        DPMatrix move{1, 0, 0, 1, atX - fromX, atY - fromY};
        if (dpVisListTransform(page, list, nullptr, &move, 1.0f) != 0)
            kvnErrorTolerate("a glyph that cannot be moved is drawn where it is");
        if (known) known->x = atX, known->y = atY;
    }
    if (!list) {
        // Remembers that the glyph is empty, so later uses of the slot skip the procedure.
        if (slot) slot->blank = 1;
        return finish(0);
    }
    if (!direct && !paintsInOneColour(list, start)) {
        // Nothing has been drawn at this point; ripDrawType3Glyph finds the mark and draws the
        // glyph by the direct route, now and at each later use.
        sf->metrics[ctx->glyphSlot].glyph = kDrawnDirectly;
        return finish(0);
    }
    float os = direct ? 1.0f : (ctx->glyphOversampling > 0 ? ctx->glyphOversampling : 1.0f);
    // Enlarges the scales for the map alone; restoreSaved puts the old ones back.
    ctx->xScale *= os, ctx->yScale *= os;

    if (!direct) {
        DPRect box{};
        ripVisListGetBBox(list, &box);
        rectNormalise(&box);
        // Widens a box thinner than one unit, such as that of a hairline, so that it does not
        // collapse to nothing.
        if (box.right - box.left < 1) box.right = box.left + 1;
        if (box.top - box.bottom < 1) box.top = box.bottom + 1;
        // Moves the box's lower left corner to the map's origin; the offset taken away is kept in
        // mapLeft and mapTop.
        DPMatrix move{1, 0, 0, 1, -box.left, -box.bottom};
        if (dpVisListTransform(page, list, nullptr, &move, 1.0f) != 0)
            kvnErrorTolerate("a glyph that cannot be moved is drawn where it is");
        // At scale 4 with oversampling 3, a box 5.2 units wide measures 62.4 cells, which becomes
        // a map 63 cells wide and a bitmap of 21 pixels.
        float w = (box.right - box.left) * ctx->xScale, h = (box.top - box.bottom) * ctx->yScale;
        // Written as a negation so that a NaN size becomes 1 as well.
        if (!(w >= 1)) w = 1;
        if (!(h >= 1)) h = 1;
        RipType3MapSize size;
        ripType3MapGeometry(w, h, &size);
        // Tested before the slot is touched, so a glyph that is too large allocates nothing and is
        // only marked.
        if (size.mapBytes > kRipType3MaxMapBytes || !std::isfinite(w) || !std::isfinite(h)) {
            sf->metrics[ctx->glyphSlot].glyph = kDrawnDirectly;
            return finish(0);
        }
        free(slot->map);
        free(slot->bitmap);
        *slot = CachedGlyph{};
        slot->mapWidth = size.mapWidth;
        slot->mapRows = size.mapRows;
        slot->mapLeft = nearest(box.left * ctx->xScale);
        // Despite the field's name this is the lower edge of the glyph; ripDrawType3Glyph adds the
        // height to it to get the upper one. The same holds for `top` below.
        slot->mapTop = nearest(box.bottom * ctx->yScale);
        if (size.mapWidth == 0 || size.mapRows == 0) {
            slot->blank = 1;
            return finish(0);
        }
        slot->map = static_cast<uint8_t*>(kvnMalloc(size_t(size.mapBytes), "charMap"));
        if (!slot->map) {
            slot->blank = 1;
            return finish(kvnErrorOr(KVN_ERR_NO_MEMORY));
        }
        // 255 means unpainted, so cells the procedure never touches leave the page as it is.
        memset(slot->map, 255, size_t(size.mapBytes));
        cache->bytes += size.mapBytes;
        sf->bytes += size.mapBytes;
        // Only reserved and blanked here: ripDrawType3Glyph fills it from the map once the drawing
        // is done.
        if (ctx->oversampledMap && !oneBitGrey(ctx) && size.bitmapBytes > 0) {
            slot->bitmap = static_cast<uint8_t*>(kvnMalloc(size_t(size.bitmapBytes), "charMap2"));
            if (!slot->bitmap) {
                slot->blank = 1;
                return finish(kvnErrorOr(KVN_ERR_NO_MEMORY));
            }
            memset(slot->bitmap, 255, size_t(size.bitmapBytes));
            slot->width = size.width;
            slot->rows = size.rows;
            slot->stride = size.stride;
            // Brings the offset down to bitmap pixels: -14 / 3 is -4.67, which rounds to -5.
            slot->left = nearest(slot->mapLeft / 3.0);
            slot->top = nearest(slot->mapTop / 3.0);
        }
        s->marking = dpPageSaveMarking(page, &s->markingIndex);
        s->target = static_cast<RipMapTarget*>(malloc(sizeof(RipMapTarget)));
        if (!s->target) {
            slot->blank = 1;
            return finish(KVN_FAIL(KVN_ERR_NO_MEMORY, "type3 glyph"));
        }
        if (int rc = ripMapTargetBegin(ctx, s->target, slot->map, size.mapWidth, size.mapRows, 1)) {
            slot->blank = 1;
            return finish(rc);
        }
        s->targeted = 1;
    } else {
        // The list already stands at its place on the page, so a pending offset would shift it
        // twice.
        ctx->pendingGlyphX = ctx->pendingGlyphY = 0;
        s->clipDepth = ctx->clipDepth;
        // Keeps clips set by the procedure from reaching the rest of the page; paired with
        // restoreClip after the drawing.
        ctx->callbacks.saveClip(ctx);
    }
    // Makes ripDrawTextRun pass over Type 3 text found inside the procedure.
    ctx->type3GlyphMode = 1;
    ctx->glyphMode = 0;
    // Text in another font drawn by the procedure may make another stored
    // font current: this one stays locked meanwhile.
    if (sf) sf->locks++;
    dpVisListComputeOpacity(page, list);
    ripNotePending(ctx);
    int rc = ripDrawVisList(ctx, list, &ctx->callbacks, 0, 0, 1);
    dpVisListReleaseImages(doc, list);
    if (direct) ctx->callbacks.restoreClip(ctx);
    if (sf) {
        auto* now = static_cast<StoredFont*>(ctx->currentFont);
        // If the procedure left another font current, the lock is taken off that one and this font
        // made current again; otherwise the extra lock is taken off this font.
        if (now != sf) {
            if (now) now->locks--;
            ctx->currentFont = sf;
        } else {
            sf->locks--;
        }
    }
    return finish(rc);
}

// Finds or makes the slot for the code, sends the glyph down the direct route if it cannot be
// cached, and otherwise clips it, resolves the colour and blits. Filling the slot and painting are
// separate steps, so the first use of a glyph passes through the same blit as later ones.
int ripDrawType3Glyph(DPFont* font, DPVisObj* text, RawFontStruct* raw, RenderContext* ctx,
                      const CharStringEntry* entry, int32_t id, const DPColour* colour) {
    uint16_t code = entry->code;
    if (code == kNoDrawCode) return 0;
    if (code == RIP_NO_GLYPH_CODE) {
        if (!dpTextGetMarkBit(text)) return 0;
        // The mark's box has the height of the text's box and the width of this entry; the smaller
        // x is taken as the left side because text may run leftwards.
        DPRect r{text->bbox.top, std::fmin(entry->x0, entry->x1), text->bbox.bottom,
                 std::fmax(entry->x0, entry->x1)};
        return ripDrawSpaceMark(ctx, text, &r);
    }
    DPColour start = *colour;
    auto* sf = static_cast<StoredFont*>(ctx->currentFont);
    DPDOC* doc = ctx->page ? dpPageGetDoc(ctx->page) : nullptr;
    auto* cache = static_cast<DocFontCache*>(dpDocGetGlyphCache(doc));
    int32_t direct = ctx->drawGlyphsDirect;
    if (direct || id == -1 || !sf || !cache) {
        // The flag is how ripDrawType3Char learns its route. Its own restore returns the flag to
        // the value seen on entry, which is 1, so the earlier value has to be put back here.
        ctx->drawGlyphsDirect = 1;
        int rc = ripDrawType3Char(font, text, raw, ctx, code, &start, entry);
        ctx->drawGlyphsDirect = direct;
        return rc;
    }
    // Points at the link where the code's node hangs or would hang, so on a miss the new node can
    // be attached without a second search.
    GlyphTreeNode** link = cacheTreeFind(sf, code);
    int32_t slot = -1;
    if (link && *link) {
        slot = (*link)->slot;
    } else if (link && sf->count < RIP_STORED_FONT_MAX_GLYPHS) {
        slot = sf->count;
        // Slots are handed out in order, the next number being the current count; the count goes
        // up only if the node was really made.
        cacheTreeNodeCreate(sf, link, code, slot);
        if (*link) {
            sf->count++;
            cache->entries++;
            cache->clock++;
            sf->glyphs[slot] = CachedGlyph{};
            // The -1 is a neutral start, distinct from the kDrawnDirectly mark that the call below
            // may set.
            sf->metrics[slot] = GlyphMetrics{-1, 0, 0, 0};
            int32_t before = ctx->glyphSlot;
            ctx->glyphSlot = slot;
            int rc = ripDrawType3Char(font, text, raw, ctx, code, &start, entry);
            ctx->currentFont = sf;
            ctx->glyphSlot = before;
            if (rc) return rc;
            CachedGlyph* g = &sf->glyphs[slot];
            // Each 3 x 3 block of map cells is reduced to one bitmap byte. Blank and directly
            // drawn glyphs lack one of the buffers and are passed over.
            if (ctx->oversampledMap && !oneBitGrey(ctx) && g->map && g->bitmap) {
                RipByteMap src{g->map, g->mapWidth, g->mapRows, g->mapWidth};
                RipByteMap dst{g->bitmap, g->width, g->rows, g->stride};
                ripDownsample3x3(&src, &dst);
            }
            sf->lastUse = uint32_t(cache->clock);
        } else {
            slot = -1;
        }
    }
    // Reached when the font's table is full, when no node could be made, or when the glyph is
    // marked; a glyph marked a moment ago is thus still drawn on its first use.
    if (slot < 0 || sf->metrics[slot].glyph == kDrawnDirectly) {
        ctx->drawGlyphsDirect = 1;
        int rc = ripDrawType3Char(font, text, raw, ctx, code, &start, entry);
        ctx->drawGlyphsDirect = direct;
        return rc;
    }
    ctx->glyphSlot = slot;
    const CachedGlyph* g = &sf->glyphs[slot];
    if (ctx->xScale != 0 && ctx->yScale != 0 && !g->blank) {
        // The glyph's device box, back in page units for the clip test.
        bool cover = g->bitmap != nullptr;
        float l = float(cover ? g->left : g->mapLeft), b = float(cover ? g->top : g->mapTop);
        float w = float(cover ? g->width : g->mapWidth), h = float(cover ? g->rows : g->mapRows);
        float x = ctx->pendingGlyphX + l, y = ctx->pendingGlyphY + b;
        // With yScale 2, a pending y of 1400, a lower edge of -4 and 20 rows, the box runs from
        // 1396 / 2 = 698 up to 1416 / 2 = 708.
        DPRect box{(y + h) / ctx->yScale, x / ctx->xScale, y / ctx->yScale, (x + w) / ctx->xScale};
        DPQuad quad;
        quadFromRect(&quad, &box);
        if (!ripQuadInClipUnrotated(ctx, &quad, nullptr)) return 0;
    }
    // Tested only after the lookup, so a skipped glyph still gets its slot filled.
    if (ctx->skipGlyph) return 0;
    if (g->blank) {
        if (!dpTextGetMarkBit(text)) return 0;
        DPRect r{text->bbox.top, std::fmin(entry->x0, entry->x1), text->bbox.bottom,
                 std::fmax(entry->x0, entry->x1)};
        return ripDrawSpaceMark(ctx, text, &r);
    }
    // A copy, since the call below takes it as both source and result, and the caller's colour
    // must stay as it is for the next glyph.
    DPColour device = start;
    int paint = 1;
    DPRect box = text->bbox;
    int32_t glyphMode = ctx->glyphMode;
    // Set for the colour call only and put back before the result is looked at, so an error return
    // leaves the mode unchanged.
    ctx->glyphMode = 1;
    int rc = ripSetPaintColour(ctx, &device, &device, &box, dpTextGetMatrix(text), 1, &paint);
    ctx->glyphMode = glyphMode;
    if (rc) return rc;
    if (!paint) return 0;
    ripBlitGlyphSlot(ctx, g, &device);
    return 0;
}
