// The render job, one band pass and the display-list walk with its per-object
// fault guard.
#include "rip/job/ripjob.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpd/annot/dpannotlist.h"
#include "dpd/annot/dpacroformpath.h"
#include "dpd/annot/dpannotrender.h"
#include "dpd/annot/dpinteractiveform.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/content/visual/dpvisrender.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpcachetree.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpname.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextrender.h"
#include "dpd/text/dptlbold.h"
#include "dpd/text/dptldecorate.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnlog.h"
#include "global/core/kvnsignal.h"
#include "rip/job/ripband.h"
#include "rip/group/ripgroup.h"
#include "rip/paint/rippaint.h"
#include "rip/paint/rippattern.h"
#include "rip/paint/riptile.h"
#include "rip/text/riptextrun.h"
#include "rip/text/riptype3.h"
#include "rip/write/ripwriters.h"

namespace {

// What one object may change and a fault must put back.
struct ObjectState {
    int32_t clipDepth;
    uint8_t* clipMap1;
    DPRect clipBox;
    DPRect clipBoxPixels;
    int32_t clipMapInUse;
    int32_t clipMapFresh;
    uint8_t clipShared;
    int32_t clipBypass;
    RipPutPixelFn pixel;
    RipPutSpanFn span;
    RipFillRectFn rect;
    void* extra;
    float opacity;
    uint8_t blendMode;
    int32_t forceOpaque;
    uint8_t maskFillByte;
    int32_t shapeMaskDrawing;
    DPVisObj* isolatedGroup;
    void* groupState;
    int32_t paintingClipGroupPath;
    void* type3Saved;
    // The glyph drawing's modes and scales.
    int32_t drawGlyphsDirect;
    int32_t glyphMode;
    uint8_t oversampledMap;
    float glyphOversampling;
    float xScale, yScale;
};

void saveObjectState(const RenderContext* ctx, ObjectState* s) {
    s->clipDepth = ctx->clipDepth;
    s->clipMap1 = ctx->clipMap1;
    s->clipBox = ctx->clipBox;
    s->clipBoxPixels = ctx->clipBoxPixels;
    s->clipMapInUse = ctx->clipMapInUse;
    s->clipMapFresh = ctx->clipMapFresh;
    s->clipShared = ctx->clipShared;
    s->clipBypass = ctx->clipBypass;
    s->pixel = ctx->currentPixel;
    s->span = ctx->currentSpan;
    s->rect = ctx->currentRect;
    s->extra = ctx->currentExtra;
    s->opacity = ctx->opacity;
    s->blendMode = ctx->blendMode;
    s->forceOpaque = ctx->forceOpaque;
    s->maskFillByte = ctx->maskFillByte;
    s->shapeMaskDrawing = ctx->shapeMaskDrawing;
    s->isolatedGroup = ctx->isolatedGroup;
    s->groupState = ctx->groupState;
    s->paintingClipGroupPath = ctx->paintingClipGroupPath;
    s->type3Saved = ctx->type3Saved;
    s->drawGlyphsDirect = ctx->drawGlyphsDirect;
    s->glyphMode = ctx->glyphMode;
    s->oversampledMap = ctx->oversampledMap;
    s->glyphOversampling = ctx->glyphOversampling;
    s->xScale = ctx->xScale, s->yScale = ctx->yScale;
}

// A map is still needed when the state being restored or a save below it
// holds it.
bool mapHeld(const RenderContext* ctx, const ObjectState* s, const uint8_t* map) {
    if (map == s->clipMap1) return true;
    for (int32_t i = 0; i < s->clipDepth && i < RIP_CLIP_STACK_SIZE; i++)
        if (ctx->clipStack[i].clipMap == map) return true;
    return false;
}

// After a fault: the clip saves the object made are dropped (their private
// maps freed once each) and everything else it changed is put back.
void restoreObjectState(RenderContext* ctx, const ObjectState* s) {
    // A Type 3 glyph being drawn into its char map gives the band back first.
    ripType3Unwind(ctx, s->type3Saved);
    // Transparency groups the object began give back the band and their
    // bitmaps.
    ripGroupUnwind(ctx, s->groupState);
    int32_t depth = ctx->clipDepth < RIP_CLIP_STACK_SIZE ? ctx->clipDepth : RIP_CLIP_STACK_SIZE;
    uint8_t* freed[RIP_CLIP_STACK_SIZE + 1];
    int32_t freedCount = 0;
    auto release = [&](uint8_t* map) {
        if (!map || mapHeld(ctx, s, map)) return;
        for (int32_t i = 0; i < freedCount; i++)
            if (freed[i] == map) return;
        freed[freedCount++] = map;
        free(map);
    };
    for (int32_t i = s->clipDepth; i < depth; i++) {
        release(ctx->clipStack[i].clipMap);
        ctx->clipStack[i] = ClipState{};
    }
    release(ctx->clipMap1);
    ctx->clipDepth = s->clipDepth;
    ctx->clipMap1 = s->clipMap1;
    ctx->clipBox = s->clipBox;
    ctx->clipBoxPixels = s->clipBoxPixels;
    ctx->clipMapInUse = s->clipMapInUse;
    ctx->clipMapFresh = s->clipMapFresh;
    ctx->clipShared = s->clipShared;
    ctx->clipBypass = s->clipBypass;
    ctx->currentPixel = s->pixel;
    ctx->currentSpan = s->span;
    ctx->currentRect = s->rect;
    ctx->currentExtra = s->extra;
    ctx->opacity = s->opacity;
    ctx->blendMode = s->blendMode;
    ctx->forceOpaque = s->forceOpaque;
    ctx->maskFillByte = s->maskFillByte;
    ctx->shapeMaskDrawing = s->shapeMaskDrawing;
    ctx->isolatedGroup = s->isolatedGroup;
    ctx->paintingClipGroupPath = s->paintingClipGroupPath;
    ctx->drawGlyphsDirect = s->drawGlyphsDirect;
    ctx->glyphMode = s->glyphMode;
    ctx->oversampledMap = s->oversampledMap;
    ctx->glyphOversampling = s->glyphOversampling;
    ctx->xScale = s->xScale, ctx->yScale = s->yScale;
}

bool isType3Text(DPVisObj* obj) {
    DPTextObj* t = dpVisObjAsText(obj);
    return t && t->font && (t->font->kind & DP_FONT_TYPE3);
}

// Shade groups become transparency groups on the devices that composite.
bool deviceComposites(const RenderContext* ctx) {
    return ctx->device == RIP_DEVICE_BGRX || ctx->device == RIP_DEVICE_RGB ||
           ctx->device == RIP_DEVICE_CMYK ||
           (ctx->device == RIP_DEVICE_GREY && ctx->deviceBitsPerPixel == 8);
}

// Whether the object is drawn under a soft mask: the innermost SMask of its
// graphics-state snapshot decides (a dictionary masks, None does not); an
// image's own SMask replaces it.
bool hasSoftMask(DPVisObj* obj) {
    if (!obj->extGStates || ripImageOwnsSoftMask(obj)) return false;
    for (int32_t i = obj->extGStateTop; i >= 0; i--) {
        DPObj* v = obj->extGStates[i] ? dpDictValue(obj->extGStates[i], "SMask") : nullptr;
        if (v) return dpObjAsDict(v) != nullptr;
    }
    return false;
}

// Soft masks go through the mask code on devices of more than one bit,
// unless a group being drawn takes them.
bool drawsThroughMask(RenderContext* ctx, DPVisObj* obj) {
    return ctx->deviceBitsPerPixel > 1 && hasSoftMask(obj) && !ripGroupTakesMasks(ctx) &&
           !ripGroupAppliesMask(ctx, obj);
}

void drawPath(RenderContext* ctx, DPVisObj* obj, RipCallbacks* cb, intptr_t a, intptr_t b) {
    DPPathObj* p = dpVisObjAsPath(obj);
    uint16_t op = p->paintOp;
    if ((op == DP_PAINT_CLIP || op == DP_PAINT_EOCLIP) && dpPathCoversCropBox(ctx->page, obj))
        return;
    // Merge marks are made for the one-bit routes; other devices draw the run.
    bool oneBit = ctx->device == RIP_DEVICE_MONO || ctx->deviceBitsPerPixel == 1;
    if (p->guideFlags || (p->mergeMark == 1 && oneBit)) return;
    int clip = 0;
    if (ctx->type3GlyphMode)
        clip = 1;
    else if (ripClipIsEmpty(ctx))
        return;
    if (!ctx->patternMode && drawsThroughMask(ctx, obj)) {
        drawColKeyMask(ctx, obj);
        return;
    }
    if (ctx->patternMode && ctx->currentTile && hasSoftMask(obj))
        ctx->currentTile->softMaskSeen = 1;
    if (std::fabs(ctx->opacity - 1.0f) < 0.0005f || !dpPathIsStroked(obj)) {
        uint8_t blend = ctx->blendMode;
        ctx->blendMode = obj->blendMode;
        cb->paintPath(ctx, a, b, obj, clip, 0);
        ctx->blendMode = blend;
        return;
    }
    ripDrawTransparencyGroup(ctx, obj, cb, a, b, 0);
}

// Remembers the first image whose drawing failed, by resource name and
// object, with the reason; the page goes on without it. A drawing service
// not built yet is recorded as such, like any other.
void noteImageFailure(RenderContext* ctx, DPVisObj* image) {
    if (kvnErrorCode() == KVN_ERR_NOT_AVAILABLE) {
        ripNotePending(ctx);
        return;
    }
    if (!ctx->imageFailed) {
        auto* im = static_cast<DPImageObj*>(image);
        const char* name = im->resName ? dpNameGetStr(im->resName) : nullptr;
        char who[96];
        if (image->kind == DP_VIS_INLINE_IMAGE)
            snprintf(who, sizeof who, "inline image");
        else if (DPObjId id = dpStreamGetId(im->xobject))
            snprintf(who, sizeof who, "image /%s (object %u)", name ? name : "",
                     unsigned(dpObjIdNumber(id)));
        else
            snprintf(who, sizeof who, "image /%s", name ? name : "");
        const char* why = kvnErrorCode() ? kvnErrorText() : "";
        ctx->imageFailed = 1;
        snprintf(ctx->imageFailure, sizeof ctx->imageFailure, "%s could not be drawn%s%s%s", who,
                 *why ? " (" : "", why, *why ? ")" : "");
    }
    kvnErrorTolerate("the page is drawn without the image; the render names it at its end");
}

void drawImage(RenderContext* ctx, DPVisObj* obj, RipCallbacks* cb) {
    if (!(ctx->type3GlyphMode || !ripClipIsEmpty(ctx)) || dpGetStyleCompareOption()) return;
    // The mask image chained to the image is not drawn on its own: the image
    // renderer samples it beside the image (dpImageGetMaskObj).
    if (dpImageHasColourKeyMask(obj) || !drawsThroughMask(ctx, obj)) {
        DPQuad quad = obj->quad;
        if (cb->drawImage(ctx, &quad, obj, static_cast<DPImageObj*>(obj)->info) != 0)
            noteImageFailure(ctx, obj);
    } else {
        drawColKeyMask(ctx, obj);
    }
}

DPVisObj* drawGroup(RenderContext* ctx, DPVisObj* obj, RipCallbacks* cb, intptr_t a, intptr_t b,
                    int nested) {
    uint8_t kind = dpGroupGetKind(obj);
    bool saves = kind != DP_GROUP_TEXT;
    if (saves && cb->saveClip(ctx) != 0) return nullptr;
    bool outline = dpGetWireframeMode() != 0;
    // An opaque Shade group of Normal blend without a soft mask composites
    // as its objects drawn one by one.
    bool plainShade = kind == DP_GROUP_SHADE && obj->blendMode == 0 && !hasSoftMask(obj) &&
                      (ctx->forceOpaque || std::fabs(ctx->opacity - 1.0f) < 0.0005f);
    if (!outline && kind == DP_GROUP_SHADE && deviceComposites(ctx) && !plainShade) {
        int rc = hasSoftMask(obj) ? drawColKeyMask(ctx, obj)
                                  : ripDrawTransparencyGroup(ctx, obj, cb, a, b, nested);
        if (rc != 0) return nullptr;
    } else if (kind == DP_GROUP_FORM && drawsThroughMask(ctx, obj)) {
        if (drawColKeyMask(ctx, obj) != 0) return nullptr;
    } else if (kind == DP_GROUP_FORM &&
               ((!ctx->forceOpaque && std::fabs(ctx->opacity - 1.0f) >= 0.0005f) ||
                obj->blendMode != 0)) {
        if (ripDrawTransparencyGroup(ctx, obj, cb, a, b, nested) != 0) return nullptr;
    } else {
        DPVisObj* first = dpGroupGetFirstChild(obj);
        DPVisObj* drawn = ripDrawClipGroupPath(ctx, cb, obj, a, b);
        if (drawn != obj) first = dpVisObjGetNext(drawn);
        if (first && ripDrawVisList(ctx, first, cb, a, b, nested) != 0) return nullptr;
        ripDrawClipGroupPath(ctx, cb, obj, a, b);
    }
    if (saves) cb->restoreClip(ctx);
    return nullptr;
}

// Clip map 2 at band pixels, for the clip-tested span entry.
void clipMapSpan(RenderContext* ctx, int32_t x, int32_t row, int32_t count, const DPColour* c) {
    if (count > 0) ripClipMapRect(ctx, x, x + count, row, row, c);
}

// A run of clipping text (render mode 7): its glyphs are drawn into clip
// map 2, which is then merged into clip map 1. Runs inside the fault guard,
// so it holds nothing that needs a destructor.
DPVisObj* drawClipTextRun(RenderContext* ctx, DPVisObj* obj, RipCallbacks* cb, int nested) {
    // The map in force belongs to the saved clip state: this clip gets its
    // own copy of it (of the clip box's area, which text leaves as it is).
    if (ctx->clipShared) {
        if (ripClipMapOwn(ctx) != 0) return nullptr;
        ctx->clipMapFresh = 0;
    }
    ripClipMapCombine(ctx, 1);
    DPVisObj* last = obj;
    if (ctx->clipMap2) {
        // The glyphs go into clip map 2, not into the band.
        RipPutPixelFn pixel = ctx->currentPixel;
        RipPutSpanFn span = ctx->currentSpan;
        RipFillRectFn rect = ctx->currentRect;
        ctx->currentPixel = ripClipMapPixel;
        ctx->currentSpan = clipMapSpan;
        ctx->currentRect = ripClipMapRect;
        int32_t run = dpTextGetRunNum(obj);
        for (DPVisObj* o = obj; o; o = dpVisObjGetNext(o)) {
            DPTextObj* t = dpVisObjAsText(o);
            if (!t || dpTextGetRunNum(o) != run) break;
            bool unicodeFont = t->font && (t->font->kind & DP_FONT_UNICODE);
            if (!dpVisObjIsClipText(o) && !unicodeFont) break;
            if (!unicodeFont) {
                DPVisObj* consumed = nullptr;
                ripDrawTextRun(ctx, o, cb, &consumed);
            }
            last = o;
        }
        ctx->currentPixel = pixel;
        ctx->currentSpan = span;
        ctx->currentRect = rect;
        // The clip box keeps its extent; the map restricts the drawing.
        ctx->clipMapInUse = 1;
        ripClipMapCombine(ctx, 0);
    }
    if (nested) ctx->type3GlyphMode = 1;
    return last;
}

DPVisObj* drawObjectWork(RenderContext* ctx, DPVisObj* obj, RipCallbacks* cb, intptr_t a,
                         intptr_t b, int nested) {
    switch (obj->kind) {
    case DP_VIS_TEXT: {
        if (ripClipIsEmpty(ctx) || dpGetStyleCompareOption2() || ctx->noText) return nullptr;
        if ((dpVisObjAsText(obj)->renderMode & 0x0F) == 7)
            return drawClipTextRun(ctx, obj, cb, nested);
        DPVisObj* last = nullptr;
        if (ripDrawTextRun(ctx, obj, cb, &last) == 0 && nested) ctx->type3GlyphMode = 1;
        return last;
    }
    case DP_VIS_PATH: drawPath(ctx, obj, cb, a, b); return nullptr;
    case DP_VIS_IMAGE:
    case DP_VIS_INLINE_IMAGE: drawImage(ctx, obj, cb); return nullptr;
    case DP_VIS_GROUP: return drawGroup(ctx, obj, cb, a, b, nested);
    default: return nullptr;
    }
}

// Polls the progress object after an object; 1 when the walk must stop.
int pollProgress(RenderContext* ctx) {
    if (kvnProgressCancelled(ctx->progressObj) || ripProgressStep(ctx, &ctx->progress) == 1) {
        ctx->cancelled = 1;
        return 1;
    }
    return 0;
}

// The first poll of the annotation and form-field loops ends them on a cancel.
bool cancelledNow(RenderContext* ctx) {
    if (!ctx->cancelled && kvnProgressCancelled(ctx->progressObj)) ctx->cancelled = 1;
    return ctx->cancelled != 0;
}

int transformList(DPPage* page, DPVisObj* list, float a, float d, float e, float f) {
    DPMatrix m{a, 0, 0, d, e, f};
    return dpVisListTransform(page, list, nullptr, &m, std::fabs(d));
}

// A Stamp's or a field's list is prepared as a page is: line widths scaled,
// the page's arena switched to the list's own, the page unprepared for the
// while; the arena and the mark are put back.
int prepareList(RenderContext* ctx, DPVisObj* list, KVNChain* chain) {
    DPPage* page = ctx->page;
    dpSetScaleLineWidths(1);
    KVNChain* arena = page->objectArena;
    int prepared = dpPageGetFormsBalanced(page);
    if (chain) page->objectArena = chain;
    dpPageSetFormsBalanced(page, 0);
    int rc = ripPreparePage(ctx, list, 0);
    page->objectArena = arena;
    dpPageSetFormsBalanced(page, prepared);
    return rc;
}

// Draws a list placed at (dx, dy) and takes the placement off again, on
// every path.
int drawPlaced(RenderContext* ctx, DPVisObj* list, float dx, float dy, int annotPass,
               RipCallbacks* cb, intptr_t a, intptr_t b) {
    DPPage* page = ctx->page;
    if (int rc = transformList(page, list, 1, 1, dx, dy)) return rc;
    int wireframe = dpGetWireframeMode();
    dpSetWireframeMode(0);
    ctx->annotPass = annotPass;
    int rc = ripDrawVisList(ctx, list, cb, a, b, 0);
    ctx->annotPass = 0;
    dpSetWireframeMode(wireframe);
    dpVisListReleaseImages(dpPageGetDoc(page), list);
    KVNErrorKeeper kept;  // the drawing's own failure is the one reported
    int back = transformList(page, list, 1, 1, -dx, -dy);
    return rc ? rc : back;
}

// A lone Form group of our own making (no form XObject behind it) that
// draws the list through a transparency group of the blend mode: made in
// the record's arena, so that drawing adds nothing to the document.
bool isDrawingGroup(DPVisObj* list, uint8_t blendMode) {
    if (!list || list->next || list->kind != DP_VIS_GROUP || dpGroupGetKind(list) != DP_GROUP_FORM)
        return false;
    return !static_cast<DPFormGroupObj*>(list)->form && list->blendMode == blendMode;
}

DPVisObj* wrapInDrawingGroup(DPPage* page, DPVisObj* list, KVNChain* chain, uint8_t blendMode) {
    KVNChain* arena = page->objectArena;
    if (chain) page->objectArena = chain;
    DPVisObj* group = dpGroupCreate(page, DP_GROUP_FORM, list, nullptr);
    page->objectArena = arena;
    if (!group) return nullptr;
    auto* f = static_cast<DPFormGroupObj*>(group);
    f->scale = 1.0f;
    dpMatrixIdentity(&f->formMatrix);
    group->blendMode = blendMode;
    group->opacity = 1.0f;
    return group;
}

// The arena of the list's own objects: the record's, or for a shared stamp
// drawing the page's, so that what preparing adds lives as long as the list.
KVNChain* ownerArena(DPPage* page, DPVisObj* list, KVNChain* chain) {
    if (!chain || kvnChainContains(chain, list)) return chain;
    return page->appearanceArena && kvnChainContains(page->appearanceArena, list)
               ? page->appearanceArena
               : chain;
}

// One annotation record: its list scaled and placed, drawn with the
// record's opacity, and scale, placement and opacity undone whatever
// happened. Highlights multiply onto the page and a record drawn partly
// transparent is composited as one, each through a transparency group that
// then stands for the record's list.
int drawAnnotation(RenderContext* ctx, DPAnnot* annot, RipCallbacks* cb, intptr_t a, intptr_t b) {
    DPPage* page = ctx->page;
    int32_t kind = dpAnnotGetType(annot);
    if (kind == DP_ANNOT_NONE || kind == DP_ANNOT_LINK || kind == DP_ANNOT_POPUP) return 0;
    if (kind == DP_ANNOT_TEXT && !ctx->printing) return 0;
    DPVisObj* list = dpAnnotGetVisList(annot);
    if (!list) return 0;
    const float opacity = dpAnnotGetOpacity(annot);
    if (opacity < 0.0005f) return 0;  // drawn invisible
    int scaling = dpGetScaleLineWidths();
    float sx = 0, sy = 0;
    dpAnnotGetOffset(annot, &sx, &sy);
    DPAnnotVisInfo* info = dpAnnotGetVisListInfo(annot);
    KVNChain* chain = info ? info->chain : nullptr;
    const uint8_t blend = kind == DP_ANNOT_HIGHLIGHT ? 1 : 0;
    const bool grouped = blend || opacity < 0.9995f;
    int rc = 0;
    if (grouped && chain && !isDrawingGroup(list, blend) && !kvnChainContains(chain, list)) {
        // A list the record does not own (the drawing the page's stamps of
        // one name share) is never linked under the record's group: the group
        // takes a copy in the record's arena, made before anything is placed.
        DPVisObj* own = dpVisListCopy(page, chain, list);
        DPVisObj* group = own ? wrapInDrawingGroup(page, own, chain, blend) : nullptr;
        if (!group) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        dpAnnotSetVisList(annot, group);
        list = group;
    }
    if (kind == DP_ANNOT_STAMP) rc = prepareList(ctx, list, ownerArena(page, list, chain));
    bool scaled = false, placed = false;
    float dx = 0, dy = 0;
    if (rc == 0 && std::fabs(sx) >= 0.0005f && std::fabs(sy) >= 0.0005f &&
        (sx != 1.0f || sy != 1.0f)) {
        rc = transformList(page, list, sx, sy, 0, 0);
        scaled = rc == 0;
    }
    if (rc == 0) {
        DPRect rect{};
        rc = dpAnnotGetRecordRect(annot, &rect);
        // Lists are laid out from the rectangle's lower-left corner; a
        // FreeText whose list covers a page box stays where it is.
        bool place = kind != DP_ANNOT_FREETEXT || dpAnnotBBoxIsNotPage(page, annot);
        dx = std::min(rect.left, rect.right), dy = std::min(rect.bottom, rect.top);
        if (info && dpAnnotIsRotated(annot)) {
            dx -= info->bbox.left;
            dy -= info->bbox.bottom;
        }
        if (rc == 0 && place && (dx != 0 || dy != 0)) {
            rc = transformList(page, list, 1, 1, dx, dy);
            placed = rc == 0;
        }
    }
    if (rc == 0 && grouped && !isDrawingGroup(list, blend)) {
        // Wrapped once; the group stands for the list from now on.
        if (DPVisObj* group = wrapInDrawingGroup(page, list, chain, blend)) {
            dpAnnotSetVisList(annot, group);
            list = group;
        } else {
            rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
    }
    if (rc == 0) {
        dpVisListScaleOpacity(list, 1, opacity);
        int wireframe = dpGetWireframeMode();
        dpSetWireframeMode(0);
        ctx->annotPass = kind != DP_ANNOT_HIGHLIGHT;
        rc = ripDrawVisList(ctx, list, cb, a, b, 0);
        ctx->annotPass = 0;
        dpVisListReleaseImages(dpPageGetDoc(page), list);
        dpSetWireframeMode(wireframe);
        // The list keeps what it was built with for the next render.
        dpVisListScaleOpacity(list, 1, 1.0f / opacity);
    }
    {
        KVNErrorKeeper kept;  // the record's own failure is the one reported
        if (placed) transformList(page, list, 1, 1, -dx, -dy);
        if (scaled) transformList(page, list, 1 / sx, 1 / sy, 0, 0);
    }
    dpSetScaleLineWidths(scaling);
    return rc;
}

// A page's annotation records (and so its form fields) that are not
// available yet leave the annotations undrawn: the page's own content is
// drawn and the render succeeds with a note saying so.
void noteAnnotationsLeftOut(RenderContext* ctx) {
    if (kvnErrorCode() != KVN_ERR_NOT_AVAILABLE) return;
    ctx->annotationsLeftOut = 1;
    kvnErrorTolerate("the page is drawn without its annotations; the render notes it");
}

// The annotation appearances over the page. Drawing them changes the page
// only for the while: its edit count, the document's modified flag and the
// outline-clip-paths byte are put back. A record that fails to draw is
// left out (its failure tolerated) and the next one drawn.
void drawAnnotations(RenderContext* ctx, RipCallbacks* cb, intptr_t a, intptr_t b) {
    DPPage* page = ctx->page;
    DPAnnot* first = dpPageGetAnnotList(page);
    noteAnnotationsLeftOut(ctx);
    if (!first) return;
    int32_t count = 0;
    DPAnnot** records = dpAnnotListGetArray(first, &count);
    ripNotePending(ctx);
    if (!records) return;
    DPDOC* doc = dpPageGetDoc(page);
    int32_t edits = dpPageGetEditCount(page);
    int modified = dpDocIsModified(doc);
    uint8_t outline = ctx->outlineClipPaths;
    ctx->outlineClipPaths = 0;
    for (int32_t i = 0; i < count && !cancelledNow(ctx); i++) {
        int rc = drawAnnotation(ctx, records[i], cb, a, b);
        ripNotePending(ctx);
        if (rc != 0) kvnErrorTolerate("an annotation that cannot be drawn is left out");
    }
    dpPageSetEditCount(page, edits);
    if (!modified) dpDocClearModified(doc);
    ctx->outlineClipPaths = outline;
    free(records);
}

// The widget's own F says Hidden (NoView alone still prints).
bool widgetHidden(DPFormField* field) {
    DPObj* f = field && field->widget ? dpDictValue(field->widget, "F") : nullptr;
    return f && f->type == DP_INT && (dpObjGetInt(f) & DP_ANNOT_F_HIDDEN);
}

// One form field: from its own appearance list, or from one built afresh.
// A hidden field is not drawn (a NoView one that is not Hidden is printed).
// A field whose look cannot be built falls back on its own list.
int drawFormField(RenderContext* ctx, DPFormField* field, RipCallbacks* cb, intptr_t a,
                  intptr_t b) {
    DPPage* page = ctx->page;
    if (dpFormFieldIsHidden(field) && !(ctx->printing && !widgetHidden(field))) return 0;
    KVNChain* chain = nullptr;
    DPRect listRect{};
    DPVisObj* list = dpFormFieldGetVisList(field, &listRect, &chain);
    bool needs = dpFormFieldNeedsDrawing(field, 0);
    const DPRect* at = dpFormFieldGetRect(field);
    DPRect rect = at ? *at : DPRect{};
    auto drawOwn = [&]() {
        if (int rc = prepareList(ctx, list, chain)) return rc;
        return drawPlaced(ctx, list, rect.left, rect.bottom, 0, cb, a, b);
    };
    if (list && (needs || ctx->printing)) return drawOwn();
    bool editable = dpFormFieldIsEditableText(field);
    bool build = list ? !needs && !ctx->printing && editable : ctx->printing || editable;
    if (!build) return 0;
    DPVisObj* built = dpFormFieldCreateVisList(page, field);
    if (!built) {
        if (!list) return kvnErrorCode();
        kvnErrorTolerate("a field whose look cannot be built is drawn from its own appearance");
        return drawOwn();
    }
    int rc = prepareList(ctx, built, nullptr);
    if (rc == 0) rc = drawPlaced(ctx, built, rect.left, rect.bottom, 1, cb, a, b);
    KVNErrorKeeper kept;  // the drawing's own failure is the one reported
    // The built look replaced the record's list for this drawing only: the
    // field gets its own appearance back (or none), so that a later print
    // draws that appearance and not a look made for the screen.
    dpFormFieldRestoreAppearance(page, field);
    return rc;
}

// The form fields over the page, with the document's modified mark
// suspended, the default font name "Arial", line widths scaled and the
// outline-clip-paths byte off, all put back afterwards. A field that fails
// to draw is left out (its failure tolerated) and the next one drawn.
void drawFormFields(RenderContext* ctx, RipCallbacks* cb, intptr_t a, intptr_t b) {
    DPPage* page = ctx->page;
    DPFormField* field = dpPageGetFormFields(page);
    noteAnnotationsLeftOut(ctx);
    if (!field) return;
    DPDOC* doc = dpPageGetDoc(page);
    uint8_t outline = ctx->outlineClipPaths;
    ctx->outlineClipPaths = 0;
    int suspended = dpDocSuspendModified(doc, 1);
    char fontName[256];
    snprintf(fontName, sizeof fontName, "%s", dpGetDefaultFontName());
    dpSetDefaultFontName("Arial");
    int scaling = dpGetScaleLineWidths();
    for (; field && !cancelledNow(ctx); field = dpFormFieldGetNext(field)) {
        int rc = drawFormField(ctx, field, cb, a, b);
        ripNotePending(ctx);
        if (rc != 0) kvnErrorTolerate("a form field that cannot be drawn is left out");
    }
    dpSetScaleLineWidths(scaling);
    dpSetDefaultFontName(fontName);
    dpDocSuspendModified(doc, suspended);
    ctx->outlineClipPaths = outline;
}

}  // namespace

RenderJob* ripJobCreate(DPDOC* doc, DPPage* page, const RipCallbacks* callbacks) {
    if (!doc || !page) return nullptr;
    auto* job = static_cast<RenderJob*>(kvnMalloc(sizeof(RenderJob), "Render"));
    if (!job) return nullptr;
    *job = RenderJob{};
    job->document = doc;
    job->page = page;
    if (callbacks) job->callbacks = *callbacks;
    return job;
}

int ripJobLoadPage(RenderContext* ctx, RenderJob* job) {
    ctx->parseStatus = 0;
    int status = 0;
    DPVisObj* first = dpPageGetFirstVisual(job->page, &status);
    ctx->parseStatus = status;
    if (!first && status != 0) return kvnErrorOr(status);
    dpPageGetMediaBox(job->page, &job->mediaBox);
    dpPageGetCropBox(job->page, &job->cropBox);
    if (dpPageComputeDecorations(job->page) == 0)
        first = dpPageGetFirstVisual(job->page, &status);
    else
        ripNotePending(ctx);
    // Fake-bold chars are drawn with their offset copies, after the
    // decorations (the copies carry none); they never come first in the list.
    if (dpPageApplyFakeBold(job->page) != 0) ripNotePending(ctx);
    job->listHead = first;
    return 0;
}

void ripJobFree(RenderJob* job) {
    if (!job) return;
    if (job->document && job->page) {
        KVNErrorKeeper kept;  // the render's own result outlives the clean-up
        kvnErrorClear();      // the decoration clean-up starts clean
        dpPageClearFakeBold(job->page);
        dpPageFreeDecorations(job->page);
    }
    free(job);
}

int ripClipIsEmpty(const RenderContext* ctx) { return dpRectIsNull(&ctx->clipBox); }

int ripRenderPass(RenderContext* ctx, RenderJob* job) {
    ctx->clipShared = 0;
    dpPageSetRenderTime(job->page);
    if (dpDocCreateFontCache(job->document) != 0) ripNotePending(ctx);
    RipCallbacks* cb = &job->callbacks;
    if (int rc = cb->beginPage(ctx, &job->mediaBox, &job->cropBox)) return rc;
    ctx->job = job;
    ctx->listHead = job->listHead;
    int wireframe = dpGetWireframeMode();
    dpSetWireframeMode(0);
    int rc = ripPreparePage(ctx, job->listHead, 1);
    dpSetWireframeMode(wireframe);
    if (rc) return rc;
    int status = 0;
    job->listHead = dpPageGetFirstVisual(job->page, &status);
    ctx->listHead = job->listHead;
    if (ctx->bandNumber == 1) ripProgressStart(ctx, job);
    if (!ctx->cancelled) {
        if (int drc = ripDrawPage(ctx, job, cb, 0, 0, ctx->type3GlyphMode)) return drc;
        if (ctx->extraWriter) {
            if (int prc = ripPreviewStep(ctx, nullptr, 1)) return prc;
        }
    }
    return cb->endBand(ctx);
}

int ripPaintOpFills(uint16_t op) {
    switch (op) {
    case DP_PAINT_FILL_STROKE:
    case DP_PAINT_EOFILL_STROKE:
    case DP_PAINT_FILL:
    case DP_PAINT_EOFILL:
    case DP_PAINT_SHADE_FILL:
    case DP_PAINT_FS_CLIP:
    case DP_PAINT_EOS_CLIP:
    case DP_PAINT_FILL_CLIP:
    case DP_PAINT_EOFILL_CLIP: return 1;
    default: return 0;
    }
}

namespace {

// A service that is not built yet leaves its object as it was and is
// reported at the end of the render; any other failure stops the step.
int stopUnlessPending(RenderContext* ctx, int rc) {
    if (rc != KVN_ERR_NOT_AVAILABLE) return rc;
    ripNotePending(ctx);
    return 0;
}

}  // namespace

int ripPreparePage(RenderContext* ctx, DPVisObj* list, int checkForms) {
    auto resetWriters = [ctx] {
        ctx->currentPixel = ctx->writers.putPixel;
        ctx->currentSpan = ctx->writers.putSpan;
        ctx->currentRect = ctx->writers.fillRect;
    };
    if (dpPageGetFormsBalanced(ctx->page)) {
        resetWriters();
        int pending = 0;
        return ripResolvePatternPaths(ctx, list, &pending);
    }
    int paintFlag = 0;
    if (int rc = stopUnlessPending(
            ctx, ripSetPaintColour(ctx, &ctx->defaultColours[0], &ctx->defaultColours[0],
                                   &ctx->renderArea, &ctx->deviceMatrix, 0, &paintFlag)))
        return rc;
    if (!ctx->highlightFont) {
        for (DPVisObj* o = list; o; o = dpVisObjWalkNext(o)) {
            if (dpVisObjIsSuppressed(o)) continue;
            ctx->previous = ctx->current;
            ctx->current = o;
            if (o->kind == DP_VIS_TEXT) {
                int pattern = dpVisObjFillIsPattern(o) || dpVisObjStrokeIsPattern(o);
                ripNotePending(ctx);
                if (!pattern || !ctx->glyphMode) continue;
                if (int rc = stopUnlessPending(ctx, ripResolvePatternColours(ctx, o, 1))) return rc;
                continue;
            }
            if (o->kind != DP_VIS_PATH) continue;
            ctx->paintOp = dpVisObjAsPath(o)->paintOp;
            bool stroked = dpPathIsStroked(o);
            bool fills = ripPaintOpFills(ctx->paintOp);
            bool pattern =
                (stroked && dpVisObjStrokeIsPattern(o)) || (fills && dpVisObjFillIsPattern(o));
            ripNotePending(ctx);
            if (pattern) {
                if (int rc = stopUnlessPending(ctx, ripResolvePatternColours(ctx, o, fills)))
                    return rc;
            }
            // The walk goes on after the run the merge step marked.
            if (fills && !stroked) {
                o = ripMarkJoinableRun(ctx, o);
                ripNotePending(ctx);
            }
        }
    } else {
        DPRect area = ctx->renderArea;
        DPPageRotation rotation{};
        dpPageGetRotation(ctx->page, &rotation);
        pageRotRectCopy(&rotation, &area);
        rectNormalise(&area);
        dpVisListDimOtherFonts(ctx->page, ctx->highlightFont, list, &area);
    }
    if (checkForms) {
        if (int rc = dpPageCheckFormNesting(ctx->page)) return rc;
    }
    resetWriters();
    dpPageSetFormsBalanced(ctx->page, 1);
    return 0;
}

DPVisObj* ripDrawVisObject(RenderContext* ctx, DPVisObj* obj, RipCallbacks* callbacks, intptr_t a,
                           intptr_t b, int nested) {
    ObjectState saved;
    saveObjectState(ctx, &saved);
    DPVisObj* volatile last = nullptr;
    volatile int trapped = 0;
    KVN_GUARD_BEGIN(trapped)
    last = drawObjectWork(ctx, obj, callbacks, a, b, nested);
    KVN_GUARD_END
    if (trapped > 0) {
        // The object is abandoned; what it drew stays, what it changed goes.
        restoreObjectState(ctx, &saved);
        return nullptr;
    }
    // trapped < 0: no guard level was left; the object is skipped with the
    // error recorded rather than drawn unguarded.
    return last;
}

int ripDrawVisList(RenderContext* ctx, DPVisObj* first, RipCallbacks* callbacks, intptr_t a,
                   intptr_t b, int nested) {
    DPRect cull = ctx->renderArea;
    DPPageRotation rotation{};
    dpPageGetRotation(ctx->page, &rotation);
    pageRotRectCopy(&rotation, &cull);
    rectNormalise(&cull);
    for (DPVisObj* o = first; o;) {
        DPRect box = o->bbox;
        rectNormalise(&box);
        if (o->kind == DP_VIS_TEXT && isType3Text(o)) box = cull;
        ctx->previous = ctx->current;
        ctx->current = o;
        bool draw = !dpVisObjIsSuppressed(o) && !dpVisObjIsHidden(ctx->page, o) &&
                    (rectOverlap(&box, &cull) || ctx->type3GlyphMode || dpVisObjIsClipPath(o) ||
                     dpVisObjIsClipText(o) ||
                     (o->kind == DP_VIS_GROUP && dpGroupGetKind(o) == DP_GROUP_CLIP) ||
                     (o->kind == DP_VIS_TEXT && dpVisObjIsChartwellText(o)));
        if (draw && !ctx->forceOpaque) {
            if (dpGetWireframeMode()) {
                ctx->opacity = 1.0f;
            } else {
                ctx->opacity = ctx->isolatedGroup ? ripGroupOwnOpacity(ctx, o)
                                                  : dpVisObjComputeOpacity(ctx->page, o);
                ripNotePending(ctx);
                if (std::fabs(ctx->opacity) < 0.0005f) draw = false;
            }
        }
        DPVisObj* next;
        if (draw) {
            DPVisObj* last = ripDrawVisObject(ctx, o, callbacks, a, b, nested);
            ripNotePending(ctx);
            if (!nested && ctx->extraWriter) {
                if (int rc = ripPreviewStep(ctx, o, 0)) return rc;
            }
            next = dpVisObjGetNext(last ? last : o);
            if (!nested && !ctx->patternMode && pollProgress(ctx)) return 0;
        } else {
            next = dpVisObjGetNext(o);
            if (next && !dpVisObjIsSuppressed(next) && pollProgress(ctx)) return 0;
        }
        o = next;
    }
    DPDOC* doc = dpPageGetDoc(ctx->page);
    if (doc && dpDocGetShowGuides(doc) && dpGetRenderOption2()) {
        for (DPVisObj* o = first; o; o = dpVisObjGetNext(o)) {
            if (o->kind != DP_VIS_PATH || !dpVisObjAsPath(o)->guideFlags ||
                dpVisObjIsHidden(ctx->page, o))
                continue;
            if (ripClipIsEmpty(ctx)) return 0;
            ctx->guidePass = 1;
            ctx->opacity = 1.0f;
            int rc = callbacks->paintPath(ctx, 0, 0, o, 0, 0);
            ctx->guidePass = 0;
            if (rc) return rc;
        }
    }
    return 0;
}

int ripDrawPage(RenderContext* ctx, RenderJob* job, RipCallbacks* callbacks, intptr_t a, intptr_t b,
                int nested) {
    ctx->opacity = 1.0f;
    if (!nested && kvnProgressCancelled(ctx->progressObj)) {
        ctx->cancelled = 1;
        return 0;
    }
    if (!ctx->printing) {
        DPVisObj* grid = dpPageGetFirstGridVisual(ctx->page);
        if (grid && dpVisObjGetNext(grid)) {
            int wireframe = dpGetWireframeMode();
            dpSetWireframeMode(0);
            ctx->guidePass = 1;
            if (ripDrawVisList(ctx, dpVisObjGetNext(grid), callbacks, a, b, ctx->type3GlyphMode) !=
                0)
                kvnErrorTolerate("the grid overlay is an aid; the page is drawn without it");
            ctx->guidePass = 0;
            dpSetWireframeMode(wireframe);
        }
    }
    if (int rc = ripDrawVisList(ctx, job->listHead, callbacks, a, b, 0)) return rc;
    if (ctx->cancelled) return 0;
    if (!ctx->noAnnotations) drawAnnotations(ctx, callbacks, a, b);
    if (!ctx->cancelled) drawFormFields(ctx, callbacks, a, b);
    if (kvnErrorCode() != 0)
        kvnErrorTolerate("annotations and form fields never fail the page they sit on");
    return 0;
}

void ripVisListGetBBox(DPVisObj* first, DPRect* out) {
    DPRect total{};
    for (DPVisObj* o = first; o; o = dpVisObjWalkNext(o)) {
        bool marking = o->kind == DP_VIS_TEXT || o->kind == DP_VIS_PATH ||
                       o->kind == DP_VIS_IMAGE || o->kind == DP_VIS_INLINE_IMAGE;
        if (!marking || !(dpVisualIsVisibleForBBox(o) || dpVisObjIsClipPath(o))) continue;
        DPRect box = o->bbox;
        rectNormalise(&box);
        rectUnion(&total, &total, &box);
    }
    *out = total;
}
