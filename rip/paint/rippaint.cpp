/*
 * Turns an object's colour into the one the device paints with, finds runs of near-equal fills on
 * one-bit devices, and tells an area hook which part of the band changed. ripSetPaintColour wraps
 * ripPrepareColour, which sends pattern references to ripPatternCreate and converts flat colours
 * to the device's model. ripMarkJoinableRun walks the successors with ripPathsJoinable, which
 * prepares both fills the same way and then compares path signatures. ripPreviewStep gathers boxes
 * in ctx->previewArea and hands them to ripReportPreviewArea, which maps them to band pixels.
 */
#include "rip/paint/rippaint.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dpd/content/colour/dpcolourconv.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "rip/job/ripdraw.h"
#include "rip/paint/rippattern.h"

namespace {

constexpr float kJoinTolerance = 0.005f;
constexpr int32_t kJoinRun = 50;

bool isPatternKind(uint8_t space) { return space == DP_CS_PATTERN || space == DP_CS_SHADE; }

bool hasPatternReference(const DPColour* c) {
    return c->patternName || c->patternDict || c->patternStream;
}

// Counts past the capacity but stores only below it, so an enumeration with more segments than
// expected cannot write beyond the buffer.
int addCode(void* user, uint8_t code) {
    auto* sig = static_cast<RipPathSignature*>(user);
    if (sig->count < sig->capacity) sig->codes[sig->count] = code;
    sig->count++;
    return 1;
}

const DPPathEnumOps kSignatureOps{pathSigMoveTo,    pathSigLineTo, pathSigCurveTo, pathSigYCurveTo,
                                  pathSigVCurveTo,  pathSigRect,   pathSigCircle,  nullptr,
                                  pathSigClosePath, nullptr};

// The first `count` segment codes of the path; none without memory.
uint8_t* signatureOf(DPVisObj* path, int32_t count, const char* tag) {
    auto* codes = static_cast<uint8_t*>(kvnMalloc(size_t(count) + 3, tag));
    if (!codes) return nullptr;
    // No segment code is 0, so a zero byte marks a place the enumeration did not reach. The caller
    // frees the buffer.
    memset(codes, 0, size_t(count) + 3);
    RipPathSignature sig{codes, 0, count + 3};
    dpPathEnum(path, &kSignatureOps, &sig);
    return codes;
}

bool oneBit(const RenderContext* ctx) {
    return ctx->device == RIP_DEVICE_MONO || ctx->deviceBitsPerPixel == 1;
}

int64_t processorMicros() { return int64_t(clock()) * (1000000 / CLOCKS_PER_SEC); }

}  // namespace

int pathSigMoveTo(const DPPoint*, void* user) { return addCode(user, 9); }
int pathSigLineTo(const DPPoint*, void* user) { return addCode(user, 8); }
int pathSigCurveTo(const DPPoint*, const DPPoint*, const DPPoint*, void* user) {
    return addCode(user, 4);
}
int pathSigYCurveTo(const DPPoint*, const DPPoint*, void* user) { return addCode(user, 13); }
int pathSigVCurveTo(const DPPoint*, const DPPoint*, void* user) { return addCode(user, 12); }
int pathSigRect(const DPPoint*, const DPPoint*, void* user) { return addCode(user, 11); }
int pathSigCircle(void* user, float, float, float) { return addCode(user, 14); }
int pathSigClosePath(void* user) { return addCode(user, 7); }

// A result that is still Pattern or Shade after ripPatternCreate returns at once, with its
// components unconverted and the current writers as ripPatternCreate left them; everything else
// passes the writer reset and the switch on the device. On error out may already hold a copy of
// colour.
int ripPrepareColour(RenderContext* ctx, DPColour* out, const DPColour* colour, const DPRect* area,
                     const DPMatrix* matrix, int tilingAllowed, int* paintFlag) {
    if (isPatternKind(colour->space)) {
        if (out != colour) *out = *colour;
        if (hasPatternReference(colour)) {
            if (int rc = ripPatternCreate(ctx, out, colour, area, matrix, tilingAllowed))
                return kvnErrorOr(rc);
            // A tile (its writers take over) or a pattern left for later.
            if (isPatternKind(out->space)) return 0;
            // A flat stand-in (a shading's colour, grey, black) converts
            // like any colour.
            DPColour device{}, source = *out;
            if (int rc = dpColourToDeviceColour(ctx->page, &device, &source, paintFlag))
                return kvnErrorOr(rc);
            *out = device;
        }
    } else {
        DPColour device{}, source = *colour;
        if (int rc = dpColourToDeviceColour(ctx->page, &device, &source, paintFlag))
            return kvnErrorOr(rc);
        *out = device;
    }
    // The pixel writer stands for all three: if it is not the device's own, the span and rectangle
    // writers are put back along with it.
    if (out->space != DP_CS_PATTERN && ctx->currentPixel != ctx->writers.putPixel) {
        ctx->currentPixel = ctx->writers.putPixel;
        ctx->currentSpan = ctx->writers.putSpan;
        ctx->currentRect = ctx->writers.fillRect;
    }
    DPColour in = *out;
    switch (ctx->device) {
    case RIP_DEVICE_MONO:
    case RIP_DEVICE_GREY:
    case RIP_DEVICE_GREY_DITHER: dpColourToGray(out, &in); break;
    case RIP_DEVICE_RGB:
    case RIP_DEVICE_BGRX:
    case RIP_DEVICE_RGBX: dpColourToRGB(out, &in); break;
    case RIP_DEVICE_CMYK: dpColourToCMYK(out, &in); break;
    default: break;
    }
    return 0;
}

int ripSetPaintColour(RenderContext* ctx, DPColour* colour, const DPColour* source,
                      const DPRect* area, const DPMatrix* matrix, int tilingAllowed,
                      int* paintFlag) {
    DPColour prepared{};
    if (int rc = ripPrepareColour(ctx, &prepared, source, area, matrix, tilingAllowed, paintFlag))
        return kvnErrorOr(rc);
    *colour = prepared;
    // Only Pattern is spared; 0.5 becomes 127.5, the byte scale the tile writers also use for
    // their components.
    if (colour->space != DP_CS_PATTERN)
        for (int i = 0; i < colour->count && i < DP_COLOUR_MAX_COMPS; i++)
            colour->comps[i] *= 255.0f;
    return 0;
}

const DPColour* ripPatternColourFor(RenderContext* ctx, DPColour* out, const DPColour* colour,
                                    const DPRect* area, const DPMatrix* matrix, int tilingAllowed,
                                    int* rc) {
    *rc = 0;
    if (!isPatternKind(colour->space) || !hasPatternReference(colour)) return colour;
    *rc = ripPatternCreate(ctx, out, colour, area, matrix, tilingAllowed);
    // The returned pointer tells the caller what happened: colour itself means nothing was made or
    // an error is in *rc; out means the pattern code ran, though out may still hold the pattern
    // unchanged.
    return *rc ? colour : out;
}

const DPColour* ripPatternStrokeColourFor(RenderContext* ctx, DPColour* out, const DPColour* colour,
                                          DPVisObj* path, int* rc) {
    *rc = 0;
    // Shade strokes pass through untouched here, unlike Shade fills in ripPatternColourFor.
    if (colour->space != DP_CS_PATTERN || !hasPatternReference(colour)) return colour;
    *rc = ripPatternStroke(ctx, out, colour, path);
    return *rc ? colour : out;
}

int ripPathsJoinable(RenderContext* ctx, DPVisObj* path, DPVisObj* next, int* identical) {
    if (!next || next->kind != DP_VIS_PATH) return 0;
    uint16_t op = dpPathGetPaintOp(next);
    if (op != DP_PAINT_FILL && op != DP_PAINT_EOFILL) return 0;
    // A pattern or shading paints as itself: it joins no run, and its
    // colour is made when the object itself is met.
    if (dpVisObjFillIsPattern(next) || dpVisObjFillIsPattern(path)) return 0;
    // Set before the colours are prepared and left so on return, even when the two do not join.
    ctx->paintOp = op;
    DPColour fill{}, stroke{}, mine{}, theirs{};
    dpPathGetColours(next, &fill, &stroke, 0);
    DPRect box{};
    dpPathGetBBox(&box, next);
    int flag = 1;
    if (ripPrepareColour(ctx, &theirs, &fill, &box, dpPathGetMatrix(next), 0, &flag) != 0)
        return kvnErrorOr(KVN_ERR_NOT_AVAILABLE);
    // Both colours are compared in the device's model.
    dpPathGetColours(path, &fill, &stroke, 0);
    dpPathGetBBox(&box, path);
    if (ripPrepareColour(ctx, &mine, &fill, &box, dpPathGetMatrix(path), 0, &flag) != 0)
        return kvnErrorOr(KVN_ERR_NOT_AVAILABLE);
    if (mine.space != theirs.space) return 0;
    int count = std::max<int>(mine.count, theirs.count);
    for (int i = 0; i < count && i < DP_COLOUR_MAX_COMPS; i++) {
        // Slight differences still join but clear *identical: 0.300 against 0.303 gives d = 0.003,
        // which is within the tolerance and not 0.
        float d = std::fabs(mine.comps[i] - theirs.comps[i]);
        if (d > kJoinTolerance) return 0;
        if (d != 0) *identical = 0;
    }
    int32_t segments = dpPathCountSegments(path);
    if (segments != dpPathCountSegments(next)) return 0;
    // A signature that cannot be made keeps the two apart.
    uint8_t* a = signatureOf(path, segments, "path ops array1");
    KVN_ON_EXIT { free(a); };
    uint8_t* b = a ? signatureOf(next, segments, "path ops array2") : nullptr;
    KVN_ON_EXIT { free(b); };
    if (!a || !b) return 0;
    // Only the kinds and order of segments count, not their points: two triangles of moveto,
    // lineto, lineto, closepath both read 9, 8, 8, 7.
    return memcmp(a, b, size_t(segments)) == 0 ? 1 : 0;
}

DPVisObj* ripMarkJoinableRun(RenderContext* ctx, DPVisObj* path) {
    // Only the one-bit routes join runs, and only a path with a successor.
    if (!oneBit(ctx) || !dpVisObjWalkNext(path)) return path;
    int identical = 1;
    int32_t joined = 0;
    DPVisObj* last = path;
    // Each candidate is compared with its predecessor, not with the first path, so colours can
    // drift along a run: ten steps of 0.004 end 0.04 away. Any result but 1, an error included,
    // ends the run.
    for (DPVisObj* next = dpVisObjWalkNext(path);
         next && ripPathsJoinable(ctx, last, next, &identical) == 1;
         next = dpVisObjWalkNext(next)) {
        joined++;
        last = next;
    }
    // joined leaves out the first path, so the smallest marked run has 51 objects, path through
    // last. The return value is last whether or not marks were set.
    if (joined >= kJoinRun && !identical) {
        for (DPVisObj* o = path;; o = dpVisObjWalkNext(o)) {
            dpVisObjSetMergeMark(o, 1);
            if (o == last) break;
        }
    }
    return last;
}

int ripPreviewStep(RenderContext* ctx, DPVisObj* obj, int mode) {
    auto* hook = static_cast<RipAreaHook*>(ctx->extraWriter);
    if (!hook || !hook->update) return 0;
    if (mode == 1) return ripReportPreviewArea(ctx, &ctx->previewArea);
    if (ctx->clipBypass == 1 || ctx->forceOpaque == 1 || ctx->patternMode == 1) return 0;
    if (obj) {
        if (!dpVisObjIsMarking(obj) || !ripQuadInClip(ctx, &obj->quad, obj) ||
            (dpVisObjIsPureClip(obj) && !ctx->outlineClipPaths) || dpVisObjIsEndPath(obj))
            return 0;
    }
    DPRect box{};
    if (obj) {
        box = obj->bbox;
        rectNormalise(&box);
    }
    if (ctx->type3GlyphMode) box.left += ctx->pendingGlyphX, box.right += ctx->pendingGlyphX;
    float w = ctx->previewLineWidth;
    if (!obj || obj->kind == DP_VIS_GROUP) {
        // A group's widest line serves for its own box only; a stroked path raises
        // previewLineWidth for the objects after it as well.
        if (obj) w = dpVisListMaxLineWidth(dpGroupGetFirstChild(obj), 1, w);
    } else if (obj->kind == DP_VIS_PATH && dpPathIsStroked(obj)) {
        w = std::max(w, dpPathGetLineWidth(obj));
        ctx->previewLineWidth = w;
    }
    // Room for the stroke around the box: width 4 gives 14, width 20 gives 40, no width gives 10.
    // The two terms meet at width 10.
    float grow = w > 0 ? std::max(w + 10, 2 * w) : 10;
    rectInflate(&box, grow, grow);
    rectUnion(&ctx->previewArea, &ctx->previewArea, &box);
    if (ctx->type3GlyphMode) return 0;
    int64_t now = processorMicros();
    // Returning here keeps the area in previewArea, so later boxes join it; it is emptied only
    // after a report, even one that failed.
    if (std::llabs(now - ctx->previewClock) < 500000) return 0;
    int rc = ripReportPreviewArea(ctx, &ctx->previewArea);
    ctx->previewClock = now;
    rectZero(&ctx->previewArea);
    return rc;
}

int ripReportPreviewArea(RenderContext* ctx, const DPRect* area) {
    auto* hook = static_cast<RipAreaHook*>(ctx->extraWriter);
    if (!hook || !hook->update) return 0;
    DPRect box{}, cut{};
    dpRectTransform(&box, &ctx->deviceMatrix, area);
    rectNormalise(&box);
    DPRect render = ctx->renderArea;
    rectNormalise(&render);
    if (!rectIntersect(&cut, &box, &render)) return 0;
    if (cut.right - cut.left < 0.0005f || cut.top - cut.bottom < 0.0005f) return 0;
    int64_t cols = std::llround((cut.right - cut.left) * ctx->xScale);
    int64_t rows = std::llround((cut.top - cut.bottom) * ctx->yScale);
    int64_t x = std::llround(cut.left * ctx->xScale) - ctx->deviceBox.left;
    // Page y grows upwards and band rows downwards, so the top edge is turned over: with
    // outputHeight 1000, deviceBox.bottom 0, a scaled top of 700 and bandTopRow 200 the row is
    // 100.
    int64_t row = int64_t(ctx->outputHeight) -
                  (std::llround(cut.top * ctx->yScale) - ctx->deviceBox.bottom) - ctx->bandTopRow;
    int64_t bandRows = int64_t(ctx->bandEndRow) - ctx->bandTopRow;
    // A start above the band gives up the rows that stick out: row -5 with 20 rows becomes row 0
    // with 15. Columns do the same at the left edge.
    if (row < 0) rows += row, row = 0;
    if (row >= bandRows) return 0;
    if (x < 0) cols += x, x = 0;
    if (x >= ctx->outputWidth) return 0;
    cols = std::min<int64_t>(cols, ctx->outputWidth);
    rows = std::min<int64_t>(rows, bandRows);
    if (cols < 0 || rows < 0) return 0;
    if (cols == 0) cols = 1;
    if (rows == 0) rows = 1;
    if (hook->update(hook->data1, hook->data2, ctx->bandBitmap, int32_t(x), int32_t(row),
                     int32_t(cols), int32_t(rows), ctx->outputWidth, ctx->bandEndRow) != 0)
        return kvnErrorOr(KVN_ERR_CANCEL);
    return 0;
}
