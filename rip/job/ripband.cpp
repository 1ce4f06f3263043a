// Bands and clip maps of one band pass, and the small pass services the walk
// calls.
#include "rip/job/ripband.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisrender.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_path.h"
#include "rip/job/ripjob.h"
#include "rip/paint/rippattern.h"
#include "rip/write/ripwriters.h"

namespace {

// Band buffers are written whole on every pass. Fresh small pages cost a
// fault each on first touch, which outweighs the drawing of a whole vector
// page; on huge pages a band of several megabytes takes a handful.
void* bandMemory(size_t size, const char* tag) {
    constexpr size_t kHugePage = size_t(2) << 20;
    if (size < kHugePage) return kvnMalloc(size, tag);
    // Rounds up to a whole number of huge pages, so 5 MB becomes 6 MB. The mask works because the
    // page size is a power of two.
    size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
    void* p = nullptr;
    // A sum that wrapped round shows up as a rounded size below the request. Memory from
    // posix_memalign may be released with free, as the smaller kvnMalloc buffers are.
    if (rounded < size || posix_memalign(&p, kHugePage, rounded) != 0) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "%s", tag ? tag : "");
        return nullptr;
    }
    // Only advice: without huge pages the buffer works as it is.
    madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

RipBandAllocFn gBandAlloc = bandMemory;

// Band height for the budget: the whole area when it fits, else the rows
// that fit (0 when not even one does).
void computeGeometry(RenderContext* ctx, uint64_t rowBytes) {
    uint64_t height = ctx->outputHeight > 0 ? uint64_t(ctx->outputHeight) : 0;
    // With a budget of 1000 bytes, 30 bytes a row and 100 rows, the area needs 3000 bytes, so a
    // band gets 33 rows. That makes 99 rows in full bands and a bandCount of 4, the last band
    // holding one row. rowBytes must not be 0 here, since it divides.
    uint64_t band = uint64_t(ctx->bandBudget) >= height * rowBytes
                        ? height
                        : uint64_t(ctx->bandBudget) / rowBytes;
    ctx->bandHeight = int32_t(band);
    if (band == 0) {
        ctx->fullBandRows = 0;
        ctx->bandCount = 0;
        return;
    }
    ctx->fullBandRows = int32_t(band * (height / band));
    ctx->bandCount = int32_t(height / band + (height % band ? 1 : 0));
}

}  // namespace

void ripSetBandAllocator(RipBandAllocFn alloc) { gBandAlloc = alloc ? alloc : bandMemory; }

void* ripBandAlloc(size_t size, const char* tag) { return gBandAlloc(size, tag); }

uint64_t ripRowBytes(const RenderContext* ctx) {
    if (ctx->outputWidth <= 0) return 0;
    // Rounds up to whole bytes: 10 pixels of 1 bit give 17 / 8 = 2 bytes.
    return (uint64_t(ctx->deviceBitsPerPixel) * uint64_t(ctx->outputWidth) + 7) / 8;
}

void ripComputeBands(RenderContext* ctx) {
    // A document of several pages is banded like a one-page one: a single
    // page-high band would break the memory bound.
    uint64_t rowBytes = ripRowBytes(ctx);
    // Without a row size the band fields stay as they were, and the division in computeGeometry is
    // avoided.
    if (rowBytes == 0) return;
    computeGeometry(ctx, rowBytes);
}

int ripAllocBands(RenderContext* ctx) {
    uint64_t rowBytes = ripRowBytes(ctx);
    for (;;) {
        // Pass 0 takes what the full bands leave over. When they divide the height evenly that is
        // 0 rows, which is refused below, so pass 0 may be asked for just when a remainder exists.
        uint64_t rows = ctx->bandNumber != 0 ? uint64_t(ctx->bandHeight > 0 ? ctx->bandHeight : 0)
                                             : uint64_t(ctx->outputHeight - ctx->fullBandRows);
        // The partial band's height replaces the full one in the context, so code that needs the
        // full height must not read it from here after pass 0.
        if (ctx->bandNumber == 0) ctx->bandHeight = int32_t(rows);
        uint64_t bandBytes = rows * rowBytes;
        uint64_t clipBytes = rows * uint64_t(ctx->clipRowBytes > 0 ? ctx->clipRowBytes : 0);
        // The sizes are computed in 64 bits and checked here because the context keeps them as
        // 32-bit integers.
        if (rows == 0 || bandBytes == 0 || bandBytes > INT32_MAX || clipBytes > INT32_MAX)
            return KVN_FAIL(KVN_ERR_NO_MEMORY, "stripes too large");
        ctx->bandBytes = int32_t(bandBytes);
        ctx->bandEndRow = ctx->bandTopRow + int32_t(rows);
        ctx->clipMapBytes = int32_t(clipBytes);
        ctx->bandBitmap = static_cast<uint8_t*>(gBandAlloc(bandBytes, "ImageMemoryWrite"));
        ctx->clipMap1 = static_cast<uint8_t*>(gBandAlloc(clipBytes, "clipmap1"));
        ctx->clipMap2 = static_cast<uint8_t*>(gBandAlloc(clipBytes, "clipmap2"));
        if (ctx->bandBitmap && ctx->clipMap1 && ctx->clipMap2) return 0;
        // The three buffers stand or fall together. Releasing those that did succeed also clears
        // the pointers, so neither a retry nor an error return leaks or leaves a stale one.
        ripFreeClipMap(ctx);
        ctx->bandBudget = uint32_t(float(ctx->bandBudget) * 0.5f);
        if (uint64_t(ctx->bandBudget) < bandBytes)
            return KVN_FAIL(KVN_ERR_NO_MEMORY, "stripes too large");
        // A retry can change the band height, the full rows and the band count, so a caller must
        // read them after this call, not before.
        computeGeometry(ctx, rowBytes);
    }
}

void ripBandClear(RenderContext* ctx) {
    if (ctx->bandBitmap) {
        // In CMYK zero means no ink, so white is all zeros there, whereas the other devices have
        // white at full value.
        if (ctx->device == RIP_DEVICE_CMYK) {
            memset(ctx->bandBitmap, 0, size_t(ctx->bandBytes));
        } else if (ctx->device == RIP_DEVICE_BGRX || ctx->device == RIP_DEVICE_RGBX) {
            // The colour bytes become 255 and the unused fourth byte stays 0, which a plain fill
            // with 0xFF would not give.
            const uint32_t white = 0x00FFFFFF;
            for (int32_t i = 0; i + 4 <= ctx->bandBytes; i += 4)
                memcpy(ctx->bandBitmap + i, &white, 4);
        } else {
            memset(ctx->bandBitmap, 0xFF, size_t(ctx->bandBytes));
        }
    }
    // 255 is open because merging is an AND: it lets the other map's value through unchanged.
    if (ctx->clipMap1) memset(ctx->clipMap1, 255, size_t(ctx->clipMapBytes));
    ctx->clipMapFresh = 1;
}

// Since free accepts null and the pointers are cleared, a second call does no harm. It reaches
// just the maps the context holds now, not one that a saved state keeps after ripClipMapOwn has
// replaced it.
void ripFreeClipMap(RenderContext* ctx) {
    free(ctx->bandBitmap);
    free(ctx->clipMap1);
    free(ctx->clipMap2);
    ctx->bandBitmap = nullptr;
    ctx->clipMap1 = nullptr;
    ctx->clipMap2 = nullptr;
    // The next band's maps may have another size.
    while (ctx->spareClipMapCount > 0) free(ctx->spareClipMaps[--ctx->spareClipMapCount]);
}

// Turns the clip box from device coordinates into indexes of the band's maps. With the device box
// starting at 10, a clip from 15 to 40 gives columns 5 up to, but not including, 30. The top edge
// has the larger y but the smaller row index.
RipClipArea ripClipArea(const RenderContext* ctx) {
    const DPRect& box = ctx->clipBoxPixels;
    int64_t rows = int64_t(ctx->bandEndRow) - ctx->bandTopRow;
    // The box lies within the band's box; the limits only guard the casts.
    auto whole = [](float v) { return int64_t(std::fmax(std::fmin(v, 1e9f), -1e9f)); };
    int64_t top = std::max<int64_t>(ripBandRowOf(ctx, whole(box.top)), 0);
    int64_t bottom = std::min<int64_t>(ripBandRowOf(ctx, whole(box.bottom)), rows - 1);
    int64_t left = std::max<int64_t>(whole(box.left) - ctx->deviceBox.left, 0);
    int64_t right = std::min<int64_t>(whole(box.right) - ctx->deviceBox.left, ctx->outputWidth);
    // Where the map's stride is narrower than the output, columns beyond it would run into the
    // next row.
    if (ctx->clipRowBytes < ctx->outputWidth) right = std::min<int64_t>(right, ctx->clipRowBytes);
    // Every empty case is returned in one form with top above bottom, so callers need to test the
    // rows alone.
    if (dpRectIsNull(&box) || top > bottom || left >= right) return RipClipArea{0, -1, 0, 0};
    return RipClipArea{int32_t(top), int32_t(bottom), int32_t(left), int32_t(right)};
}

// Meant to be used in two calls around the drawing of a clip: first with clear set to empty map 2,
// then without it to merge what was drawn. Both calls must see the same clip box, or the merge
// would take in bytes that were not cleared.
void ripClipMapCombine(RenderContext* ctx, int clear) {
    RipClipArea area = ripClipArea(ctx);
    if (area.top > area.bottom) return;
    size_t width = size_t(area.right - area.left);
    size_t offset = size_t(area.top) * size_t(ctx->clipRowBytes) + size_t(area.left);
    if (clear) {
        if (!ctx->clipMap2) return;
        for (int32_t r = area.top; r <= area.bottom; r++, offset += size_t(ctx->clipRowBytes))
            memset(ctx->clipMap2 + offset, 0, width);
        return;
    }
    if (!ctx->clipMap1 || !ctx->clipMap2) return;
    for (int32_t r = area.top; r <= area.bottom; r++, offset += size_t(ctx->clipRowBytes)) {
        uint8_t* to = ctx->clipMap1 + offset;
        const uint8_t* from = ctx->clipMap2 + offset;
        // A fresh map 1 holds 255 throughout, and 255 AND v is v, so a copy gives the same bytes
        // more cheaply. The flag is read here but not reset; if it stayed set, a second clip would
        // replace the first instead of narrowing it.
        if (ctx->clipMapFresh) {
            memcpy(to, from, width);
        } else {
            for (size_t i = 0; i < width; i++) to[i] &= from[i];
        }
    }
}

// Copy on write for clip map 1. It has to run before anything is merged into a shared map, or the
// clip of the saved state would change too.
int ripClipMapOwn(RenderContext* ctx) {
    if (!ctx->clipShared) return 0;
    // A spare map is taken without a size check. That holds because ripFreeClipMap empties the
    // list before maps of another size are allocated. Its old contents are still in it.
    uint8_t* copy =
        ctx->spareClipMapCount > 0
            ? ctx->spareClipMaps[--ctx->spareClipMapCount]
            : static_cast<uint8_t*>(kvnMalloc(size_t(ctx->clipMapBytes), "clipmap1 data"));
    if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    RipClipArea area = ripClipArea(ctx);
    if (ctx->clipMap1 && area.top <= area.bottom) {
        size_t width = size_t(area.right - area.left);
        size_t offset = size_t(area.top) * size_t(ctx->clipRowBytes) + size_t(area.left);
        for (int32_t r = area.top; r <= area.bottom; r++, offset += size_t(ctx->clipRowBytes))
            memcpy(copy + offset, ctx->clipMap1 + offset, width);
    }
    // The former map is not freed, because the saved state still points to it.
    ctx->clipMap1 = copy;
    ctx->clipShared = 0;
    return 0;
}

// The map must have the current band's clip-map size, since it may be handed out again as it is.
// After this call the caller must no longer use it.
void ripClipMapRelease(RenderContext* ctx, uint8_t* map) {
    if (!map) return;
    if (ctx->spareClipMapCount < RIP_SPARE_CLIP_MAPS)
        ctx->spareClipMaps[ctx->spareClipMapCount++] = map;
    else
        free(map);
}

int ripCompareCornersYX(const void* pa, const void* pb) {
    const auto* a = static_cast<const DPPoint*>(pa);
    const auto* b = static_cast<const DPPoint*>(pb);
    // Corners less than 0.1 apart in y count as level, so 100.05 and 100.0 are ordered by x. This
    // keeps small rounding differences from swapping the ends of a level side.
    if (std::fabs(a->y - b->y) >= 0.1f) return a->y > b->y ? -1 : 1;
    if (a->x < b->x) return -1;
    if (a->x > b->x) return 1;
    return 0;
}

namespace {

void reportProgress(RenderContext* ctx, RipProgress* st, int percent) {
    char message[64];
    if (st->callerMessage)
        snprintf(message, sizeof message, "Rendering image ... ");
    else
        snprintf(message, sizeof message, "Rendering page %d...",
                 int(dpPageGetPageNum(ctx->page) + 1));
    kvnProgressMessagePercent(st->progress, 1, message, 100, uint64_t(percent < 0 ? 0 : percent));
}

}  // namespace

void ripProgressStart(RenderContext* ctx, RenderJob* job) {
    RipProgress* st = &ctx->progress;
    int32_t count = 0;
    for (DPVisObj* o = job ? job->listHead : nullptr; o; o = dpVisObjWalkNext(o))
        if (!dpVisObjIsSuppressed(o)) count++;
    // A pass moves the bar at most ten times, or once per object when there are fewer. With 4
    // bands, 25 objects and a share of 50 there are 40 steps of 1.25 each. The count must skip the
    // same objects as the drawing, or the share would not be used up.
    int32_t steps = ctx->bandCount * (count < 10 ? count : 10);
    st->progress = ctx->progressObj;
    st->callerMessage = ctx->callerMessage;
    st->share = ctx->progressShare;
    st->stepWeight = steps > 0 ? st->share / float(steps) : st->share;
    st->increment = count > 0 ? 10.0f / float(count) : 0.0f;
    st->accumulated = 0;
    st->objects = count;
    st->done = 0;
    // No real percentage equals -1, so the first step that moves the bar is reported even at 0.
    st->lastPercent = -1;
    st->fileName[0] = 0;
    DPDOC* doc = ctx->page ? dpPageGetDoc(ctx->page) : nullptr;
    const char* path = doc ? dpDocGetPath(doc) : nullptr;
    if (path) {
        const char* slash = strrchr(path, '/');
        snprintf(st->fileName, sizeof st->fileName, "%s", slash ? slash + 1 : path);
    }
    if (st->progress) reportProgress(ctx, st, 0);
}

int ripProgressStep(RenderContext* ctx, RipProgress* st) {
    // The counter grows by 10 / objects per object; its integer part is
    // taken exactly, so that 100 objects advance after every tenth.
    if (st->objects <= 0) return 0;
    // With 25 objects the quotient first rises at the 3rd (30 / 25 = 1), then at the 5th and 8th,
    // ten times in all. With 4 objects it rises at each one, which matches the step count in
    // ripProgressStart. The product is 64-bit so that large counts do not overflow.
    int64_t before = int64_t(st->done) * 10 / st->objects;
    st->done++;
    if (int64_t(st->done) * 10 / st->objects == before) return 0;
    if (!st->progress) return 0;
    // Cancelling is noticed just on calls that move the bar; the calls between return 0 without
    // asking.
    if (kvnProgressAdd(st->progress, st->stepWeight) != 0) return 1;
    st->accumulated += st->stepWeight;
    // With the caller's message the figure is this pass's part of its own share, so 25 out of a
    // share of 50 shows 50. Otherwise it is the progress object's overall value.
    int percent;
    if (st->callerMessage)
        percent = int(st->accumulated * (st->share != 0 ? 100.0f / st->share : 100.0f));
    else
        percent = int(kvnProgressGet(st->progress));
    if (percent == st->lastPercent) return 0;
    st->lastPercent = percent;
    reportProgress(ctx, st, percent);
    return 0;
}

// Walks the siblings and goes down into groups by recursion; the first error ends the whole walk.
// The pending flag is raised but not lowered here, so the caller must set it to 0 first. It may
// also be null.
int ripResolvePatternPaths(RenderContext* ctx, DPVisObj* first, int* pending) {
    for (DPVisObj* o = first; o; o = dpVisObjGetNext(o)) {
        ctx->current = o;
        // Skipping a suppressed group skips its contents too, as the recursion comes later.
        if (dpVisObjIsSuppressed(o)) continue;
        DPVisObj* path = nullptr;
        if (o->kind == DP_VIS_PATH) {
            path = o;
        } else if (o->kind == DP_VIS_GROUP && dpGroupGetKind(o) == DP_GROUP_SHADE) {
            DPVisObj* child = dpGroupGetFirstChild(o);
            // A Shade group is not searched like other groups: its first child counts, and just
            // when it is a path that still carries a mark.
            if (child && child->kind == DP_VIS_PATH && dpVisObjAsPath(child)->patternMark != 0)
                path = child;
        } else if (o->kind == DP_VIS_GROUP) {
            if (int rc = ripResolvePatternPaths(ctx, dpGroupGetFirstChild(o), pending)) return rc;
            continue;
        }
        if (!path) continue;
        int fillPattern = dpVisObjFillIsPattern(path);
        int strokePattern = dpVisObjStrokeIsPattern(path);
        ripNotePending(ctx);
        // Paths that merely clip paint nothing, so their pattern colours need no resolving.
        uint16_t op = dpPathGetPaintOp(path);
        if ((!fillPattern && !strokePattern) || op == DP_PAINT_CLIP || op == DP_PAINT_EOCLIP)
            continue;
        DPPathObj* p = dpVisObjAsPath(path);
        // The mark is cleared before resolving, so a path marked 128 has lost it even if resolving
        // then fails. Other marks survive a failure and go away after success.
        if (p->patternMark == 128) {
            p->patternMark = 0;
            if (pending) *pending = 1;
        }
        if (int rc = ripResolvePatternColours(ctx, path, dpPathIsFilled(path))) return rc;
        p->patternMark = 0;
    }
    return 0;
}

DPVisObj* ripDrawClipGroupPath(RenderContext* ctx, RipCallbacks* callbacks, DPVisObj* obj,
                               intptr_t a, intptr_t b) {
    if (!obj || obj->kind != DP_VIS_GROUP || dpGroupGetKind(obj) != DP_GROUP_CLIP ||
        !ctx->outlineClipPaths)
        return obj;
    DPVisObj* child = dpGroupGetFirstChild(obj);
    if (!child || !dpVisObjIsClipPath(child) || dpVisObjIsHidden(ctx->page, child)) return obj;
    // The flag tells the paint code that this path is a clip group's outline. It is cleared before
    // the result is looked at, so a failed paint does not leave it set for later objects.
    ctx->paintingClipGroupPath = 1;
    ctx->current = child;
    int rc = callbacks->paintPath(ctx, a, b, child, ctx->type3GlyphMode, 0);
    ctx->paintingClipGroupPath = 0;
    // Returning the child makes the walk continue after the path just drawn, so it is not visited
    // twice. On failure the group comes back as if no outline had been asked for, and the error
    // code is not passed on.
    return rc != 0 ? obj : child;
}
