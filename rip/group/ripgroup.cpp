#include "rip/group/ripgroup.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/dppaint.h"
#include "dpd/content/dppath.h"
#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisrender.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "rip/job/ripband.h"
#include "rip/job/ripdraw.h"
#include "rip/job/ripjob.h"
#include "rip/text/ripcharmap.h"
#include "rip/write/ripdevice.h"
#include "rip/write/ripwriters.h"
#include "rip/fill/ripspan.h"

// One group begun: what it replaced (the band, clip and device state through
// the byte-map target, and the pattern mode), its bitmap, and the soft mask
// it applies. Frames stay on the chain until released, so that a fault
// anywhere inside frees them.
struct RipGroupFrame {
    RipGroupFrame* outer;
    RipMapTarget target;
    int32_t patternMode;
    uint8_t* bitmap;
    size_t bitmapBytes;
    uint8_t* clipMaps[2];  // the group's own clip maps, from the pool
    size_t clipBytes;
    int32_t open;
    int32_t isMask;
    int32_t depth;    // object groups open, this one included
    DPObj* softMask;  // the soft mask this group's drawing applies
    DPVisObj* current;
    DPVisObj* previous;
};

namespace {

// Buffers of groups given back, kept for the next groups of the render:
// fresh large buffers cost a mapping and a page fault per page touched.
struct BufferPool {
    enum { SIZE = 64 };
    uint8_t* buffers[SIZE];
    size_t bytes[SIZE];
    int32_t count;
};

uint8_t* poolTake(RenderContext* ctx, size_t need, size_t* got, const char* tag) {
    auto* pool = static_cast<BufferPool*>(ctx->groupPool);
    int32_t best = -1;
    for (int32_t i = 0; pool && i < pool->count; i++)
        if (pool->bytes[i] >= need && (best < 0 || pool->bytes[i] < pool->bytes[best])) best = i;
    if (best >= 0) {
        uint8_t* b = pool->buffers[best];
        *got = pool->bytes[best];
        pool->count--;
        pool->buffers[best] = pool->buffers[pool->count];
        pool->bytes[best] = pool->bytes[pool->count];
        return b;
    }
    *got = need;
    // Group buffers are written whole, as bands are: the band allocator's
    // large pages spare a fault per small page.
    return static_cast<uint8_t*>(ripBandAlloc(need ? need : 1, tag));
}

void poolGive(RenderContext* ctx, uint8_t* buffer, size_t bytes) {
    if (!buffer) return;
    auto* pool = static_cast<BufferPool*>(ctx->groupPool);
    if (!pool) {
        pool = static_cast<BufferPool*>(calloc(1, sizeof(BufferPool)));
        ctx->groupPool = pool;
    }
    if (!pool || pool->count == BufferPool::SIZE) {
        free(buffer);
        return;
    }
    pool->buffers[pool->count] = buffer;
    pool->bytes[pool->count] = bytes;
    pool->count++;
}

bool invertible(const DPMatrix& m) {
    return std::fabs(double(m.a) * m.d - double(m.b) * m.c) >= 3e-8;
}

inline bool opaque(float opacity) { return std::fabs(opacity - 1.0f) < 0.0005f; }

RipGroupFrame* top(const RenderContext* ctx) {
    return static_cast<RipGroupFrame*>(ctx->groupState);
}

// Object groups open around the drawing.
int32_t openDepth(const RenderContext* ctx) {
    for (RipGroupFrame* f = top(ctx); f; f = f->outer)
        if (f->open) return f->depth;
    return 0;
}

float roundHalfAway(float v) { return v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f); }

// The mask device: one byte a pixel, maskFillByte where anything paints.
void installMaskDevice(RenderContext* ctx) {
    DeviceWriters w = ctx->writers;
    w.putPixel = ripMaskPixel;
    w.putSpan = ripSpanMaskByte;
    w.fillRect = ripFillRect;
    w.fillRectAlt = ripFillRect;
    w.beginRun = ripBeginRunNone;
    w.putRow = ripMaskRow;
    w.packPixel = ripMaskPack;
    ctx->writers = w;
    ctx->device = RIP_DEVICE_MASK;
    ctx->deviceBitsPerPixel = 8;
    ctx->deviceComponents = 1;
    ctx->ditherGray = 0;
    ripResetCurrentWriters(ctx);
}

// The object's box in page space, as the group covers it; false when it
// covers nothing.
bool groupPageBox(RenderContext* ctx, DPVisObj* obj, int boxMode, const DPRect* limit,
                  DPRect* out) {
    DPRect box{};
    if (boxMode == 2)
        dpVisListGetPaintBBox(&box, obj, nullptr);
    else
        box = obj->bbox;
    rectNormalise(&box);
    bool whole = true;
    if (limit) {
        DPRect l = *limit;
        rectNormalise(&l);
        if (!rectEqual(&l, &box)) {
            whole = boxMode == 0;
            if (!rectIntersect(&box, &box, &l)) return false;
        }
    }
    if (!ctx->patternMode && ctx->page) {
        DPRect crop{};
        dpPageGetCropBox(ctx->page, &crop);
        rectNormalise(&crop);
        if (!dpRectIsNull(&crop) && !rectIntersect(&box, &box, &crop)) return false;
    }
    // The band in page space.
    DPMatrix inverse{};
    if (ctx->xScale != 0 && ctx->yScale != 0 && invertible(ctx->deviceMatrix) &&
        calcInverseMatrix(&inverse, &ctx->deviceMatrix) == 0) {
        DPRect band = ctx->bandBox;
        band.left /= ctx->xScale, band.right /= ctx->xScale;
        band.top /= ctx->yScale, band.bottom /= ctx->yScale;
        DPRect page{};
        dpRectTransform(&page, &inverse, &band);
        rectNormalise(&page);
        if (!rectIntersect(&box, &box, &page)) return false;
    }
    float grow = 2 * std::fabs(dpVisListMaxLineWidth(obj, 0, 0.0f));
    box.left -= grow, box.bottom -= grow, box.right += grow, box.top += grow;
    if (whole) box.top += 5, box.right += 5;
    *out = box;
    return true;
}

// The fill of a new group bitmap.
uint8_t startByte(DPVisObj* obj, int mask, int maskKind, int zeroBackground) {
    if (mask && maskKind == 0) {
        float opacity = obj ? dpVisObjGetOpacity(obj) : 0.0f;
        bool keepsAll = obj && obj->kind == DP_VIS_GROUP && opacity == 1.0f &&
                        dpVisListHasLuminosityMask(dpGroupGetFirstChild(obj)) && !zeroBackground;
        return keepsAll ? 255 : 0;
    }
    return maskKind == 1 || zeroBackground ? 0 : 255;
}

// Restores what the frame replaced; the frame stays on the chain.
void closeFrame(RenderContext* ctx, RipGroupFrame* f) {
    if (!f->open) return;
    // The group's own clip maps go back to the pool, not to the target's
    // end: no saved state may keep them.
    int32_t depth = std::min<int32_t>(ctx->clipDepth, RIP_CLIP_STACK_SIZE);
    for (uint8_t* own : f->clipMaps) {
        for (int32_t i = 0; i < depth; i++)
            if (ctx->clipStack[i].clipMap == own) ctx->clipStack[i].clipMap = nullptr;
        for (int32_t i = 0; i < ctx->spareClipMapCount; i++)
            if (ctx->spareClipMaps[i] == own)
                ctx->spareClipMaps[i--] = ctx->spareClipMaps[--ctx->spareClipMapCount];
    }
    if (ctx->clipMap1 == f->clipMaps[0]) ctx->clipMap1 = f->target.clipMap1;
    ctx->clipMap2 = f->target.clipMap2;
    ripMapTargetEnd(ctx, &f->target);
    poolGive(ctx, f->clipMaps[0], f->clipBytes);
    poolGive(ctx, f->clipMaps[1], f->clipBytes);
    f->clipMaps[0] = f->clipMaps[1] = nullptr;
    ctx->patternMode = f->patternMode;
    ctx->current = f->current;
    ctx->previous = f->previous;
    f->open = 0;
    // The byte-map target put the chain back as it found it; the frame stays
    // on it until released.
    ctx->groupState = f;
}

void unlink(RenderContext* ctx, RipGroupFrame* f) {
    RipGroupFrame** at = reinterpret_cast<RipGroupFrame**>(&ctx->groupState);
    while (*at && *at != f) at = &(*at)->outer;
    if (*at == f) *at = f->outer;
}

// The object painted straight into what the context draws on: a group's
// children, or the object alone, at the opacity in force.
int drawPlain(RenderContext* ctx, DPVisObj* obj, RipCallbacks* cb, intptr_t a, intptr_t b,
              int nested) {
    if (obj->kind == DP_VIS_GROUP) {
        DPVisObj* first = dpGroupGetFirstChild(obj);
        return first ? ripDrawVisList(ctx, first, cb, a, b, nested) : 0;
    }
    if (obj->kind == DP_VIS_PATH) return cb->paintPath(ctx, a, b, obj, 0, 0);
    if (dpVisObjIsImage(obj)) {
        DPQuad quad = obj->quad;
        return cb->drawImage(ctx, &quad, obj, static_cast<DPImageObj*>(obj)->info);
    }
    return 0;
}

// The object as a group's content: opaque and Normal, its children taking
// only the opacity and blend mode of their own ExtGState entries (the
// group's own are the compositor's).
int drawIsolated(RenderContext* ctx, DPVisObj* obj, RipCallbacks* cb, intptr_t a, intptr_t b,
                 int nested) {
    float opacity = ctx->opacity;
    int32_t force = ctx->forceOpaque;
    DPVisObj* isolated = ctx->isolatedGroup;
    ctx->opacity = 1.0f;
    if (obj->kind == DP_VIS_GROUP) {
        ctx->forceOpaque = 0;
        ctx->isolatedGroup = obj;
    } else {
        ctx->forceOpaque = 1;
    }
    int rc = drawPlain(ctx, obj, cb, a, b, nested);
    ctx->opacity = opacity;
    ctx->forceOpaque = force;
    ctx->isolatedGroup = isolated;
    return rc;
}

// Deeper than the limit, on a device without a compositor, or inside a
// shape mask: the object is drawn straight at its opacity.
bool drawsStraight(const RenderContext* ctx) {
    return openDepth(ctx) >= RIP_GROUP_MAX_DEPTH || !ripCompositorFor(ctx) || ctx->shapeMaskDrawing;
}

int drawStraight(RenderContext* ctx, DPVisObj* obj, RipCallbacks* cb, intptr_t a, intptr_t b,
                 int nested) {
    int32_t force = ctx->forceOpaque;
    uint8_t blend = ctx->blendMode;
    ctx->forceOpaque = 1;
    ctx->blendMode = obj->blendMode;
    int rc = drawPlain(ctx, obj, cb, a, b, nested);
    ctx->forceOpaque = force;
    ctx->blendMode = blend;
    return rc;
}

// Scales every mask byte by the opacity (the object was drawn opaque).
void scaleMask(TransparencyGroup* mask, float opacity) {
    if (opaque(opacity)) return;
    int64_t n = int64_t(mask->width) * mask->rows;
    int32_t f = int32_t(std::clamp(opacity, 0.0f, 1.0f) * 255.0f);
    for (int64_t i = 0; i < n; i++) mask->bitmap[i] = uint8_t(int32_t(mask->bitmap[i]) * f / 255);
}

// A luminosity backdrop as a mask byte.
uint8_t backdropByte(const DPSoftMaskBackdrop& bd) {
    if (bd.count == 0) return 0;
    float v;
    if (bd.count == 1)
        v = bd.comps[0];
    else if (bd.count == 3)
        v = 0.3f * bd.comps[0] + 0.59f * bd.comps[1] + 0.11f * bd.comps[2];
    else if (bd.count == 4)
        v = 1.0f - std::min(1.0f, 0.3f * bd.comps[0] + 0.59f * bd.comps[1] + 0.11f * bd.comps[2] +
                                      bd.comps[3]);
    else
        return 0;
    return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

}  // namespace

int ripBeginGroup(RenderContext* ctx, RipGroupFrame** frame, DPVisObj* obj,
                  TransparencyGroup* group, int mask, int boxMode, int bitsPerPixel, int maskKind,
                  const DPRect* limit) {
    *frame = nullptr;
    int32_t zeroBackground = group->zeroBackground;
    *group = TransparencyGroup{};
    group->maskKind = maskKind;
    group->blendMode = obj ? obj->blendMode : 0;
    group->zeroBackground = zeroBackground;
    group->bitsPerPixel = bitsPerPixel;
    if (!obj || bitsPerPixel <= 0) return RIP_GROUP_NO_PIXEL;
    DPRect pageBox{};
    if (!groupPageBox(ctx, obj, boxMode, limit, &pageBox)) return RIP_GROUP_NO_PIXEL;
    DPRect device{};
    dpRectTransform(&device, &ctx->deviceMatrix, &pageBox);
    rectNormalise(&device);
    DPRect px{roundHalfAway(device.top * ctx->yScale), roundHalfAway(device.left * ctx->xScale),
              roundHalfAway(device.bottom * ctx->yScale),
              roundHalfAway(device.right * ctx->xScale)};
    // Beyond the band nothing is composited: the bitmap covers no more.
    const DPRect& band = ctx->bandBox;
    px.left = std::max(px.left, std::floor(std::min(band.left, band.right)));
    px.right = std::min(px.right, std::ceil(std::max(band.left, band.right)));
    px.bottom = std::max(px.bottom, std::floor(std::min(band.bottom, band.top)));
    px.top = std::min(px.top, std::ceil(std::max(band.bottom, band.top)));
    if (!(px.right > px.left && px.top > px.bottom)) return RIP_GROUP_NO_PIXEL;
    int32_t rows = int32_t(px.top - px.bottom + 0.5f), width = int32_t(px.right - px.left + 0.5f);
    if (rows <= 0 || width <= 0) return RIP_GROUP_NO_PIXEL;
    int64_t rowBytes = (int64_t(bitsPerPixel) * width + 7) / 8;
    int64_t bytes = rowBytes * rows;
    if (bytes > INT32_MAX) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Transparency bitmap");

    auto* f = static_cast<RipGroupFrame*>(kvnMalloc(sizeof(RipGroupFrame), "Transparency group"));
    if (!f) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    memset(static_cast<void*>(f), 0, sizeof *f);
    size_t clipBytes = size_t(width) * size_t(rows);
    f->bitmap = poolTake(ctx, size_t(bytes), &f->bitmapBytes, "Transparency bitmap");
    f->clipMaps[0] = poolTake(ctx, clipBytes, &f->clipBytes, "transparency clipMap1");
    // Clip map 2 is scratch for building a clip: the enclosing drawing's
    // serves while it waits, when it is large enough.
    uint8_t* scratch = nullptr;
    size_t secondBytes = f->clipBytes;
    if (ctx->clipMap2 && size_t(ctx->clipMapBytes) >= clipBytes)
        scratch = ctx->clipMap2;
    else
        f->clipMaps[1] = poolTake(ctx, clipBytes, &secondBytes, "transparency clipMap2");
    if (!f->bitmap || !f->clipMaps[0] || (!scratch && !f->clipMaps[1])) {
        free(f->bitmap), free(f->clipMaps[0]), free(f->clipMaps[1]);
        free(f);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    f->clipBytes = std::min(f->clipBytes, secondBytes);
    memset(f->bitmap, startByte(obj, mask, maskKind, zeroBackground), size_t(bytes));
    memset(f->clipMaps[0], 255, clipBytes);
    if (!scratch) memset(f->clipMaps[1], 255, clipBytes);
    DPMatrix groupMatrix = ctx->deviceMatrix;
    // The band's bitmap of the group's bytes, with the group's clip maps.
    ripMapTargetBegin(ctx, &f->target, f->bitmap, width, rows, 0);
    ctx->clipMap1 = f->clipMaps[0];
    ctx->clipMap2 = scratch ? scratch : f->clipMaps[1];
    ctx->clipMapBytes = int32_t(clipBytes);
    f->patternMode = ctx->patternMode;
    f->current = ctx->current;
    f->previous = ctx->previous;
    f->outer = static_cast<RipGroupFrame*>(f->target.groupState);
    f->open = 1;
    f->isMask = mask;
    RipGroupFrame* outerOpen = f->outer;
    while (outerOpen && !outerOpen->open) outerOpen = outerOpen->outer;
    f->depth = (mask ? 0 : 1) + (outerOpen ? outerOpen->depth : 0);
    ctx->groupState = f;
    // The group's own pixel space: its lower-left corner at the origin.
    groupMatrix.e -= px.left / ctx->xScale;
    groupMatrix.f -= px.bottom / ctx->yScale;
    ctx->deviceMatrix = groupMatrix;
    ctx->patternMode = 0;
    ctx->bandBytes = int32_t(bytes);
    // The device of the enclosing drawing, with its plain writers.
    int32_t code = f->target.ditherGray ? int32_t(RIP_DEVICE_GREY) : int32_t(f->target.device);
    if (code == RIP_DEVICE_MASK)
        installMaskDevice(ctx);
    else if (ripInstallDevice(ctx, code) == 0)
        ripResetCurrentWriters(ctx);
    ctx->glyphOversampling = f->target.glyphOversampling;

    group->box = px;
    group->width = width;
    group->rows = rows;
    group->bitmap = f->bitmap;
    *frame = f;
    return 0;
}

void ripEndGroup(RenderContext* ctx, RipGroupFrame* frame) {
    if (frame) closeFrame(ctx, frame);
}

void ripGroupRelease(RenderContext* ctx, RipGroupFrame* frame) {
    if (!frame) return;
    closeFrame(ctx, frame);
    unlink(ctx, frame);
    poolGive(ctx, frame->bitmap, frame->bitmapBytes);
    free(frame);
}

void ripGroupUnwind(RenderContext* ctx, void* keep) {
    while (ctx->groupState && ctx->groupState != keep) {
        RipGroupFrame* f = top(ctx);
        closeFrame(ctx, f);
        ctx->groupState = f->outer;
        poolGive(ctx, f->bitmap, f->bitmapBytes);
        free(f);
    }
}

int ripDrawShapeMask(RenderContext* ctx, DPVisObj* obj, TransparencyGroup* mask,
                     RipGroupFrame** frame, RipCallbacks* callbacks, intptr_t a, intptr_t b,
                     int nested) {
    *frame = nullptr;
    RipCallbacks cb = *callbacks;
    cb.paintPath = ripPaintPath;
    cb.drawImage = ripDrawImage;
    *mask = TransparencyGroup{};
    if (int rc = ripBeginGroup(ctx, frame, obj, mask, 1, 0, 8, 0, nullptr)) return rc;
    installMaskDevice(ctx);
    int32_t shape = ctx->shapeMaskDrawing;
    ctx->shapeMaskDrawing = 1;
    int rc;
    if (obj->kind == DP_VIS_GROUP) {
        DPVisObj* first = dpGroupGetFirstChild(obj);
        rc = first ? ripDrawVisList(ctx, first, &cb, a, b, nested) : 0;
    } else {
        // The object alone, opaque: its shape is what counts.
        int32_t force = ctx->forceOpaque;
        float opacity = ctx->opacity;
        DPVisObj* next = obj->next;
        obj->next = nullptr;
        ctx->forceOpaque = 1;
        ctx->opacity = 1.0f;
        rc = ripDrawVisList(ctx, obj, &cb, a, b, nested);
        obj->next = next;
        ctx->forceOpaque = force;
        ctx->opacity = opacity;
    }
    ctx->shapeMaskDrawing = shape;
    ripEndGroup(ctx, *frame);
    return rc;
}

int ripDrawTransparencyGroup(RenderContext* ctx, DPVisObj* obj, RipCallbacks* callbacks, intptr_t a,
                             intptr_t b, int nested) {
    if (!obj || ripClipIsEmpty(ctx)) return 0;
    DPRect box = obj->bbox;
    rectNormalise(&box);
    if (!ripBoxInClipOrClipPath(ctx, obj, &box, dpVisListMaxLineWidth(obj, 0, 0.0f))) return 0;
    if (drawsStraight(ctx)) return drawStraight(ctx, obj, callbacks, a, b, nested);
    // Beginning a group puts the opacity to 1: the object's is kept here.
    float opacity = ctx->opacity;
    uint8_t fill = ctx->maskFillByte;
    TransparencyGroup group{};
    RipGroupFrame* groupFrame = nullptr;
    int rc =
        ripBeginGroup(ctx, &groupFrame, obj, &group, 0, 0, ctx->deviceBitsPerPixel, 0, nullptr);
    if (rc == RIP_GROUP_NO_PIXEL) return 0;
    if (rc) return rc;
    // Painted opaque and Normal into the group: the opacity is the mask's,
    // the blend mode the compositor's.
    rc = drawIsolated(ctx, obj, callbacks, a, b, nested);
    ripEndGroup(ctx, groupFrame);
    if (rc) {
        ripGroupRelease(ctx, groupFrame);
        return rc;
    }
    ctx->maskFillByte = uint8_t(std::clamp(255.0f * opacity, 0.0f, 255.0f));
    TransparencyGroup mask{};
    RipGroupFrame* maskFrame = nullptr;
    rc = ripDrawShapeMask(ctx, obj, &mask, &maskFrame, callbacks, a, b, nested);
    ctx->maskFillByte = fill;
    if (rc == 0) ripMaskRowDriver(ctx, &group, &mask, ripCompositorFor(ctx));
    ripGroupRelease(ctx, maskFrame);
    ripGroupRelease(ctx, groupFrame);
    return rc == RIP_GROUP_NO_PIXEL ? 0 : rc;
}

int ripGroupTakesMasks(const RenderContext* ctx) {
    if (ctx->shapeMaskDrawing) return 1;
    for (RipGroupFrame* f = top(ctx); f; f = f->outer)
        if (f->open && f->isMask) return 1;
    return 0;
}

namespace {

// The soft mask the group route applies to the object. An image's own
// SMask or Mask stream is chained to it and applied as the image is drawn:
// an own SMask replaces the graphics state's mask (none here), with a Mask
// stream the graphics state's applies as well (else the image's own mask
// would count twice).
DPObj* groupSoftMask(DPVisObj* obj) {
    if (!dpVisObjIsImage(obj) || dpImageHasColourKeyMask(obj)) return dpVisObjGetSoftMask(obj);
    return ripImageOwnsSoftMask(obj) ? nullptr : dpVisObjGetStateSoftMask(obj);
}

}  // namespace

int ripImageOwnsSoftMask(DPVisObj* obj) {
    if (!obj || !dpVisObjIsImage(obj)) return 0;
    auto* image = static_cast<DPImageObj*>(obj);
    DPStream* stream = image->xobject ? image->xobject : image->inlineStream;
    DPDict* dict = stream ? dpStreamGetDict(stream) : nullptr;
    DPObj* own = dict ? dpDictValue(dict, "SMask") : nullptr;
    return own && own->type == DP_STREAM ? 1 : 0;
}

int ripGroupAppliesMask(const RenderContext* ctx, DPVisObj* obj) {
    DPObj* own = groupSoftMask(obj);
    if (!own) return 0;
    for (RipGroupFrame* f = top(ctx); f; f = f->outer)
        if (f->open && f->softMask == own) return 1;
    return 0;
}

namespace {

// Where the soft mask's content is placed: the masked object's matrix; a
// mask stream over an image lies on the image, a group's form over an image
// in the space the image was drawn in (its form's, else the page's).
DPMatrix maskMatrix(DPVisObj* obj, const DPObj* mask) {
    DPMatrix m{};
    dpMatrixIdentity(&m);
    if (obj->kind == DP_VIS_PATH) {
        const DPMatrix* smask = dpPathGetSMaskMatrix(obj);
        const DPMatrix* own = dpPathGetMatrix(obj);
        if (smask) m = *smask;
        if (smask && own && !dpMatrixIsIdentity(smask)) dpMatrixConcat(&m, smask, own);
    } else if (obj->kind == DP_VIS_GROUP && (dpVisObjIsFormGroup(obj) || dpGroupIsShade(obj))) {
        if (const DPMatrix* g = dpGroupGetMatrix(obj)) m = *g;
    } else if (dpVisObjIsImage(obj) && mask && mask->type != DP_STREAM) {
        DPVisObj* form = dpVisObjGetFormGroup(obj);
        if (form && dpVisObjIsFormGroup(form)) m = static_cast<DPFormGroupObj*>(form)->formMatrix;
    } else if (dpVisObjIsImage(obj)) {
        if (DPPicInfo* info = static_cast<DPImageObj*>(obj)->info) m = info->matrix;
    }
    return m;
}

bool drawable(DPVisObj* obj) {
    return obj->kind == DP_VIS_PATH || dpVisObjIsImage(obj) ||
           (obj->kind == DP_VIS_GROUP && (dpVisObjIsFormGroup(obj) || dpGroupIsShade(obj)));
}

// Draws the soft mask's content into the mask group: grey values for a
// Luminosity mask, shapes for an Alpha mask.
int drawMaskContent(RenderContext* ctx, DPVisObj* maskList, bool grey, RipCallbacks* cb) {
    uint8_t fill = ctx->maskFillByte;
    if (grey) {
        ripInstallDevice(ctx, RIP_DEVICE_GREY);
        ripResetCurrentWriters(ctx);
    } else {
        installMaskDevice(ctx);
        ctx->maskFillByte = 255;
    }
    DPPage* page = ctx->page;
    int balanced = dpPageGetFormsBalanced(page);
    dpPageSetFormsBalanced(page, 0);
    int rc = ripPreparePage(ctx, maskList, 0);
    dpPageSetFormsBalanced(page, balanced);
    if (rc == 0) {
        int32_t force = ctx->forceOpaque;
        ctx->forceOpaque = 1;
        ctx->opacity = 1.0f;
        rc = ripDrawVisList(ctx, maskList, cb, 0, 0, 1);
        ctx->forceOpaque = force;
    }
    ctx->maskFillByte = fill;
    return rc;
}

}  // namespace

int drawColKeyMask(RenderContext* ctx, DPVisObj* obj) {
    if (!obj) return 0;
    RipCallbacks* cb = &ctx->callbacks;
    if (!drawable(obj)) return 0;
    if (drawsStraight(ctx) || ripGroupAppliesMask(ctx, obj))
        return drawPlain(ctx, obj, cb, 0, 0, 1);
    DPPage* page = ctx->page;
    DPVisObj* first = obj->kind == DP_VIS_GROUP ? dpGroupGetFirstChild(obj) : obj;
    if (dpVisObjSoftMaskIsLuminosity(obj) && dpVisObjIsFormGroup(obj) &&
        dpVisListHasOverprintMode1(first) && !dpVisListHasAlphaIsShape(first))
        return drawPlain(ctx, obj, cb, 0, 0, 1);

    DPObj* softMask = groupSoftMask(obj);
    DPMatrix matrix = maskMatrix(obj, softMask);
    int luminosity = 0, kind = 0, isolated = 0;
    DPSoftMaskBackdrop backdrop{};
    KVNChain* arena = nullptr;
    DPVisObj* maskList = dpVisObjBuildSoftMaskFrom(page, obj, softMask, &luminosity, &arena,
                                                   &matrix, &kind, &isolated, &backdrop);
    if (!maskList) {
        if (kvnErrorCode() != 0 && kvnErrorCode() != KVN_ERR_NOT_AVAILABLE)
            kvnErrorTolerate("an object whose soft mask cannot be read is drawn without it");
        return drawPlain(ctx, obj, cb, 0, 0, 1);
    }
    DPDOC* doc = dpPageGetDoc(page);
    DPRect maskBox{};
    dpVisListGetPaintBBox(&maskBox, maskList, nullptr);
    rectNormalise(&maskBox);

    // The object, opaque and Normal, into its group.
    float opacity = ctx->opacity;
    TransparencyGroup group{};
    group.zeroBackground = luminosity && dpVisListIsBlank(page, first) ? 1 : 0;
    RipGroupFrame* groupFrame = nullptr;
    int rc =
        ripBeginGroup(ctx, &groupFrame, obj, &group, 0, 0, ctx->deviceBitsPerPixel, 0, &maskBox);
    if (rc) {
        dpSoftMaskImageFree(doc, maskList, arena);
        return rc == RIP_GROUP_NO_PIXEL ? 0 : rc;
    }
    groupFrame->softMask = softMask;
    rc = drawIsolated(ctx, obj, cb, 0, 0, 1);
    ripEndGroup(ctx, groupFrame);
    if (rc) {
        dpSoftMaskImageFree(doc, maskList, arena);
        ripGroupRelease(ctx, groupFrame);
        return rc;
    }

    // The mask over the object's box.
    DPRect objectBox = obj->bbox;
    rectNormalise(&objectBox);
    TransparencyGroup mask{};
    RipGroupFrame* maskFrame = nullptr;
    rc = ripBeginGroup(ctx, &maskFrame, maskList, &mask, 1, 2, 8, luminosity ? 1 : 0, &objectBox);
    if (rc == 0) {
        maskFrame->softMask = softMask;
        if (luminosity) memset(mask.bitmap, backdropByte(backdrop), size_t(mask.width) * mask.rows);
        // A mask stream's samples are the mask's values, as a Luminosity
        // group's grey is.
        bool grey = luminosity || (softMask && softMask->type == DP_STREAM);
        rc = drawMaskContent(ctx, maskList, grey, cb);
        ripEndGroup(ctx, maskFrame);
    }
    dpSoftMaskImageFree(doc, maskList, arena);
    if (rc == 0) {
        scaleMask(&mask, opacity);
        ripMaskRowDriver(ctx, &group, &mask, ripCompositorFor(ctx));
    }
    ripGroupRelease(ctx, maskFrame);
    ripGroupRelease(ctx, groupFrame);
    // A mask with no pixel masks everything away.
    return rc == RIP_GROUP_NO_PIXEL ? 0 : rc;
}

float ripGroupOwnOpacity(RenderContext* ctx, DPVisObj* obj) {
    // The entries the object shares with the group, from the outermost: a
    // Form's content starts a snapshot of its own, a Shade group's pieces
    // share the group's.
    const DPVisObj* group = ctx->isolatedGroup;
    int32_t floor = 0;
    if (group && group->extGStates && obj->extGStates) {
        while (floor <= group->extGStateTop && floor <= obj->extGStateTop &&
               group->extGStates[floor] == obj->extGStates[floor])
            floor++;
    }
    if (floor == 0) return dpVisObjComputeOpacity(ctx->page, obj);
    DPDict** all = obj->extGStates;
    int16_t top = obj->extGStateTop;
    obj->blendMode = 0;
    float opacity = 1.0f;
    obj->opacity = 1.0f;
    if (top >= floor) {
        obj->extGStates = all + floor;
        obj->extGStateTop = int16_t(top - floor);
        opacity = dpVisObjComputeOpacity(ctx->page, obj);
        obj->extGStates = all;
        obj->extGStateTop = top;
    }
    return opacity;
}

void ripGroupFreePool(RenderContext* ctx) {
    auto* pool = static_cast<BufferPool*>(ctx->groupPool);
    if (!pool) return;
    for (int32_t i = 0; i < pool->count; i++) free(pool->buffers[i]);
    free(pool);
    ctx->groupPool = nullptr;
}
