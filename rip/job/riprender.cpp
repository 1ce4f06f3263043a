// The render entry: checks the request, makes the context and the job, and
// runs the band passes.
#include "rip/job/riprender.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpcachetree.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnlog.h"
#include "rip/aa/ripaapaths.h"
#include "rip/group/ripgroup.h"
#include "rip/job/ripband.h"
#include "rip/job/ripdraw.h"
#include "rip/job/ripjob.h"
#include "rip/paint/rippattern.h"
#include "rip/text/riptype3.h"
#include "rip/write/ripdevice.h"
#include "rip/write/ripwrite.h"

namespace {

// Pairs a format code with its output functions. render copies the pair into the context, where
// the finish function is called from runBands once per render, with 1 after a failed full band and
// 0 otherwise.
struct FormatEntry {
    int32_t code;
    RipBandWriterFn writer;
    RipFinishFn finish;
};

// Both TIFF codes share one writer and one finish function. What tells them apart afterwards is
// ctx->append, which render sets for the append code alone.
const FormatEntry kFormats[] = {
    {RIP_FORMAT_PNG, writePngBand, writePngEnd},
    {RIP_FORMAT_BMP, writeBmpBand, writeBmpEnd},
    {RIP_FORMAT_TIFF, writeTiffBand, writeTiffEnd},
    {RIP_FORMAT_TIFF_APPEND, writeTiffBand, writeTiffEnd},
    {RIP_FORMAT_RAW, writeRawBand, writeRawEnd},
    {RIP_FORMAT_JPEG, writeJpegBand, writeJpegEnd},
};

// The refusals made before anything is created.
int checkRequest(const RenderRequest* rq, const FormatEntry** format) {
    *format = nullptr;
    // The loop has no break because the codes are distinct, so at most one entry matches. A code
    // outside the table leaves the pointer null.
    for (const FormatEntry& f : kFormats)
        if (f.code == rq->format) *format = &f;
    if (!*format) return KVN_FAIL(KVN_ERR_INVALID_ARG, "Invalid output format");
    if (rq->device == RIP_DEVICE_CMYK &&
        (rq->format == RIP_FORMAT_PNG || rq->format == RIP_FORMAT_BMP))
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "unable to write CMYK in PNG or BMP");
    if (rq->format == RIP_FORMAT_JPEG &&
        (rq->device == RIP_DEVICE_MONO || rq->device == RIP_DEVICE_GREY_DITHER))
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT,
                        "Unable to write CMYK or bitmaps in JPEG format");
    // Output sides come from outside; a huge or non-finite one would size
    // the bands, so it is refused by name.
    double w = std::fabs(double(rq->outputWidth));
    // The sign is dropped here just as ripInitContext drops it, so a width of -800 is checked and
    // rendered as 800.
    double h = std::fabs(double(rq->outputHeight));
    // The finite test has to stand beside the comparisons, because a NaN compares false with
    // everything and would pass them. A side of exactly RIP_MAX_OUTPUT_SIDE is accepted. Zero
    // passes too and is refused later by ripSetupGeometry.
    if (!std::isfinite(w) || !std::isfinite(h) || w > double(RIP_MAX_OUTPUT_SIDE) ||
        h > double(RIP_MAX_OUTPUT_SIDE))
        return KVN_FAIL(KVN_ERR_LIMIT, "Output size %g x %g pixels is above %d pixels a side", w, h,
                        int(RIP_MAX_OUTPUT_SIDE));
    return 0;
}

// Frees every saved clip map once; clip map 1 stays for ripFreeClipMap.
void releaseClipStack(RenderContext* ctx) {
    // The depth is capped at the array size so that the loops below stay inside clipStack.
    int32_t depth = ctx->clipDepth < RIP_CLIP_STACK_SIZE ? ctx->clipDepth : RIP_CLIP_STACK_SIZE;
    for (int32_t i = 0; i < depth; i++) {
        uint8_t* map = ctx->clipStack[i].clipMap;
        bool held = map == ctx->clipMap1;
        // Saved states share maps by pointer, so a map is freed only at its last occurrence. With
        // slots A, A, B, slot 0 finds A again and skips it, slot 1 frees A and slot 2 frees B.
        for (int32_t j = i + 1; j < depth && !held; j++) held = ctx->clipStack[j].clipMap == map;
        if (!held) free(map);
        ctx->clipStack[i] = ClipState{};
    }
    ctx->clipDepth = 0;
}

// The stack goes first because releaseClipStack compares its maps with clipMap1, which must still
// be set for that.
void releaseBand(RenderContext* ctx) {
    releaseClipStack(ctx);
    ripFreeClipMap(ctx);
}

// Puts the device's own writers back in force, so that a pass does not start with what an earlier
// one left selected. It copies from ctx->writers, which must be filled before the call.
void resetWriters(RenderContext* ctx) {
    ctx->clipBypass = 0;
    ctx->currentPixel = ctx->writers.putPixel;
    ctx->currentSpan = ctx->writers.putSpan;
    ctx->currentRect = ctx->writers.fillRect;
}

void reportStart(RenderContext* ctx, DPDOC* doc) {
    if (!ctx->progressObj) return;
    const char* path = doc ? dpDocGetPath(doc) : nullptr;
    const char* name = path ? strrchr(path, '/') : nullptr;
    // The name is what follows the last slash, the whole path when there is none, or empty without
    // a path. "/a/b.pdf" at page index 0 gives "Processing b.pdf page 1...".
    name = name ? name + 1 : (path ? path : "");
    char text[400];
    snprintf(text, sizeof text, "Processing %s page %d...", name,
             int(dpPageGetPageNum(ctx->page) + 1));
    // The text goes through "%s" because a file name may contain percent signs, which must not be
    // read as a format.
    kvnProgressMessage(ctx->progressObj, 1, "%s", text);
}

// The band passes; the result of the render.
int runBands(RenderContext* ctx, RenderJob* job) {
    // Counts the finished rows and gives each pass its top row. With 1000 output rows, a band
    // height of 300 and 900 full-band rows, passes start at 0, 300 and 600, and the last 100 rows
    // get a pass of their own at 900. The heights are read only after a pass, since the first one
    // sets up the geometry.
    int32_t rowsDone = 0;
    ctx->bandNumber = 1;
    for (;;) {
        resetWriters(ctx);
        ctx->bandTopRow = rowsDone;
        int rc = ripRenderPass(ctx, job);
        // A pass that reports success but leaves no band bitmap is treated as out of memory.
        if (rc == 0 && !ctx->bandBitmap) rc = KVN_FAIL(KVN_ERR_NO_MEMORY, "Render bitmap");
        if (rc != 0) {
            // The output ends here: the writer removes what this render made.
            KVNErrorKeeper kept;
            ctx->finish(ctx, 1);
            releaseBand(ctx);
            return rc;
        }
        releaseBand(ctx);
        ctx->bandNumber++;
        rowsDone += ctx->bandHeight;
        if (rowsDone < ctx->fullBandRows) continue;
        if (rowsDone < ctx->outputHeight) {
            // The leftover rows are drawn under band number 0, which sets this pass apart from the
            // full bands, numbered from 1.
            ctx->bandNumber = 0;
            resetWriters(ctx);
            ctx->bandTopRow = rowsDone;
            rc = ripRenderPass(ctx, job);
            if (rc == 0 && !ctx->bandBitmap) rc = KVN_FAIL(KVN_ERR_NO_MEMORY, "Render bitmap");
            releaseBand(ctx);
        }
        {
            KVNErrorKeeper kept;  // an error of the last pass is the result
            int end = ctx->finish(ctx, 0);
            // Something not available yet does not fail the render at this point. It is noted, and
            // render returns it at the end if nothing weightier happened.
            if (end == KVN_ERR_NOT_AVAILABLE) {
                ripNotePending(ctx);
                end = 0;
            }
            // With no earlier error, the result of the finish function becomes the result of the
            // render, so the keeper is dismissed and does not put the older error state back.
            if (rc == 0) {
                kept.dismiss();
                rc = end;
            }
        }
        if (ctx->callerMessage == 1 && ctx->progressObj)
            kvnProgressMessage(ctx->progressObj, 1, "%s", "");
        return rc;
    }
}

int render(const RenderRequest* rq, const RipCallbacks* callbacks) {
    const FormatEntry* format = nullptr;
    if (int rc = checkRequest(rq, &format)) return rc;
    auto* ctx = static_cast<RenderContext*>(kvnMalloc(sizeof(RenderContext), "RENDER"));
    if (!ctx) return KVN_ERR_NO_MEMORY;
    // Zeroing everything lets ripFreeContext run on a half-built context: what was not yet made is
    // null.
    memset(static_cast<void*>(ctx), 0, sizeof *ctx);
    ctx->page = rq->page;
    // The identity matrix is honoured for plain TIFF only. Other formats, TIFF append included,
    // take the page's default matrix even when the request sets the flag.
    if (rq->identityMatrix && rq->format == RIP_FORMAT_TIFF)
        dpMatrixIdentity(&ctx->deviceMatrix);
    else
        dpPageGetDefaultMatrix(rq->page, &ctx->deviceMatrix);
    ctx->sizeFromPixels = 1;
    ctx->imagePlaceholders = rq->imagePlaceholders;
    ctx->spare = rq->spare;
    ctx->glyphSizeLimit = rq->glyphSizeLimit;
    ctx->noText = rq->noText;
    ctx->printing = rq->printing;
    ctx->subPixelHinting = rq->subPixelHinting != 0;
    ctx->noAnnotations = rq->noAnnotations;
    ctx->highlightFont = rq->highlightFont;
    ctx->resolution = rq->resolution ? rq->resolution : 72;
    ctx->imageText1 = rq->imageText1;
    ctx->imageText2 = rq->imageText2;
    ctx->imageStream = rq->imageStream;
    ctx->extraWriter = rq->extraWriter;
    ctx->bandWriter = format->writer;
    ctx->finish = format->finish;
    ctx->append = rq->format == RIP_FORMAT_TIFF_APPEND;
    // A failure here frees just the record. From ripInitContext onwards the context may own
    // buffers, so later exits call ripFreeContext first.
    if (int rc = ripInstallDevice(ctx, rq->device)) {
        free(ctx);
        return rc;
    }
    ctx->outputPath = rq->outputPath;
    ctx->jpegQuality = rq->jpegQuality;
    ctx->progressObj = rq->progress;
    ctx->progressShare = rq->progressShare;
    ctx->callerMessage = rq->callerMessage;
    ctx->progress.lastPercent = -1;
    if (int rc = ripInitContext(ctx, rq)) {
        ripFreeContext(ctx, nullptr);
        free(ctx);
        return rc;
    }
    // This must follow ripInitContext, which installs the defaults, and precede ripJobCreate,
    // which is handed these callbacks. The whole table is replaced, so a slot left null is not
    // filled from the defaults; a caller changing one slot can start from ripDefaultCallbacks.
    if (callbacks) ctx->callbacks = *callbacks;
    DPDOC* doc = rq->document ? rq->document : dpPageGetDoc(rq->page);
    reportStart(ctx, doc);
    RenderJob* job = ripJobCreate(doc, rq->page, &ctx->callbacks);
    if (!job) {
        int rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
        ripFreeContext(ctx, nullptr);
        free(ctx);
        return rc;
    }
    if (int rc = ripJobLoadPage(ctx, job)) {
        ripFreeContext(ctx, job);
        free(ctx);
        return rc;
    }
    int rc = runBands(ctx, job);
    // The outcome is copied to locals because the context is freed before it is turned into a
    // return code.
    int32_t parseStatus = ctx->parseStatus;
    int32_t cancelled = ctx->cancelled;
    int32_t pending = ctx->pendingSeen;
    char pendingText[sizeof ctx->pendingText];
    memcpy(pendingText, ctx->pendingText, sizeof pendingText);
    int32_t imageFailed = ctx->imageFailed;
    char imageFailure[sizeof ctx->imageFailure];
    memcpy(imageFailure, ctx->imageFailure, sizeof imageFailure);
    // Exits taken before the band passes leave the caller's byte as it was.
    if (rq->annotationsLeftOut) *rq->annotationsLeftOut = ctx->annotationsLeftOut;
    {
        // The keeper holds the error of the band passes while the cleanup runs.
        KVNErrorKeeper kept;
        ripFreeContext(ctx, job);
    }
    free(ctx);
    // The first that applies wins: band error, parse status, failed image, cancel, then pending
    // service. A cancelled render with a failed image therefore returns KVN_ERR_INVALID_IMAGE.
    if (rc != 0) return rc;
    if (parseStatus != 0)
        return KVN_FAIL(parseStatus,
                        "An error occured when parsing the page, the page may not render "
                        "correctly");
    if (imageFailed)
        return KVN_FAIL(KVN_ERR_INVALID_IMAGE, "The %s; the rest of the page was drawn",
                        imageFailure);
    // A cancel stops the drawing, not the file: every band was still written.
    if (cancelled) return KVN_FAIL(KVN_ERR_CANCEL, "Rendering cancelled");
    if (pending) return KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "%s", pendingText);
    return 0;
}

}  // namespace

// The initialiser is positional and must follow the member order of RipCallbacks. Some slots share
// a signature, such as strokePolygon and fillPolygon, so swapping them would still compile.
void ripDefaultCallbacks(RipCallbacks* out) {
    *out = RipCallbacks{ripBeginPage, ripDrawText,      ripPaintPath,   ripSaveClip, ripRestoreClip,
                        ripDrawImage, ripStrokePolygon, ripFillPolygon, ripEndBand};
}

int ripRenderPage(const RenderRequest* request) {
    if (!request || !request->page) return 0;
    return renderPage(request);
}

int ripRenderPageWith(const RenderRequest* request, const RipCallbacks* callbacks) {
    if (!request || !request->page) return 0;
    return render(request, callbacks);
}

// Unlike ripRenderPage, this does not test its argument: the request and its page must be present.
int renderPage(const RenderRequest* request) { return render(request, nullptr); }

// Expects a zeroed context with the device writers installed. On failure it leaves what it has
// made for the caller to release with ripFreeContext.
int ripInitContext(RenderContext* ctx, const RenderRequest* rq) {
    ripDefaultCallbacks(&ctx->callbacks);
    ctx->clipBypass = 0;
    resetWriters(ctx);
    ctx->currentExtra = rq->extraWriter;
    ctx->ditherErrorRow = nullptr;
    ctx->ditherState = 1;
    // A request without a fonts folder uses the engine's, which the server
    // sets at start: without one, fonts not embedded get no substitute and
    // their text is not drawn.
    if (rq->fontsDir) dpSetBuiltInFontsDir(rq->fontsDir);
    // The request's folder wins over the engine's, and an empty engine folder counts as none.
    const char* engineFonts = dpGetBuiltInFontsDir();
    ctx->fontsDir = rq->fontsDir                  ? rq->fontsDir
                    : engineFonts && *engineFonts ? engineFonts
                                                  : nullptr;
    if (rq->area) ctx->renderArea = *rq->area;
    // Fractions are cut, not rounded: 800.9 becomes 800. A side of 0.5 becomes 0 and ends as the
    // range error of ripSetupGeometry.
    ctx->requestedWidth = std::trunc(std::fabs(rq->outputWidth));
    ctx->requestedHeight = std::trunc(std::fabs(rq->outputHeight));
    int64_t budget = int64_t(rq->bandBudget) * 1024;
    // The product is formed in 64 bits and clamped to the 32-bit field. A budget of 2048 gives
    // 2097152 bytes, 4194304 would give one more than the field holds and is cut to UINT32_MAX,
    // and a negative one gives 0.
    ctx->bandBudget = budget < 0 ? 0 : budget > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(budget);
    ctx->scratchText = kvnBufferCreateX();
    ctx->bandNumber = 1;
    ctx->arena = ctx->scratchText ? kvnChainCreate(4096) : nullptr;
    if (!ctx->scratchText || !ctx->arena) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (const DPColour* invisible = dpGetInvisibleColour()) {
        ctx->defaultColours[0] = *invisible;
        ctx->defaultColours[1] = *invisible;
        if (ctx->defaultColours[0].space == DP_CS_DEVICE_RGB)
            for (int i = 0; i < 3; i++) ctx->defaultColours[0].comps[i] *= 255.0f;
    }
    ctx->outlineClipPaths = rq->outlineClipPaths;
    memset(static_cast<void*>(ctx->clipStack), 0, sizeof ctx->clipStack);
    return 0;
}

// Also serves renders that failed early, so members may be null and so may the job. The pattern
// changes are undone first, while the page's lists and the job still exist.
void ripFreeContext(RenderContext* ctx, RenderJob* job) {
    // The page goes back to what it was before the render.
    while (ctx->currentTile) ripPopPatternTile(ctx);
    ripPatternUndo(ctx);
    kvnBufferFree(ctx->scratchText);
    ctx->scratchText = nullptr;
    kvnBufferFree(ctx->pointBuffer);
    ctx->pointBuffer = nullptr;
    if (ctx->arena) kvnChainDestroy(ctx->arena);
    ctx->arena = nullptr;
    releaseBand(ctx);
    free(ctx->ditherErrorRow);
    ctx->ditherErrorRow = nullptr;
    if (ctx->page) dpPageReleaseImages(ctx->page);
    // The current font counts as one lock. Left behind, that lock would keep ripTrimFontCache from
    // ever choosing the font, because the cache belongs to the document and outlives this context.
    if (auto* font = static_cast<StoredFont*>(ctx->currentFont)) font->locks--;
    ctx->currentFont = nullptr;
    ripJobFree(job);
    ctx->job = nullptr;
    ripAAReleaseEngine(ctx);
    ripType3FreeDirect(ctx);
    ripGroupFreePool(ctx);
}

int ripSetupGeometry(RenderContext* ctx) {
    const DPRect& area = ctx->renderArea;
    float width = area.right - area.left;
    float height = area.top - area.bottom;
    // An area without width would divide by zero, so the requested size stands in as the scale.
    // The output width then still comes out as 0 and is refused below. For a 612 by 792 area and a
    // 1224 by 1584 request, both scales are 2.
    ctx->xScale = width != 0 ? ctx->requestedWidth / width : ctx->requestedWidth;
    ctx->yScale = height != 0 ? ctx->requestedHeight / height : ctx->requestedHeight;
    ctx->areaWidth = int32_t(width);
    ctx->areaHeight = int32_t(height);
    ctx->outputHeight = int32_t(ctx->yScale * height + 0.5f);
    ctx->outputWidth = int32_t(ctx->xScale * width + 0.5f);
    ctx->deviceBox.top = int32_t(std::lround(area.top * ctx->yScale));
    ctx->deviceBox.bottom = int32_t(std::lround(area.bottom * ctx->yScale));
    ctx->deviceBox.left = int32_t(std::lround(area.left * ctx->xScale));
    ctx->deviceBox.right = int32_t(std::lround(area.right * ctx->xScale));
    // The edges are rounded separately from the height, so the box can come out short. If the
    // edges round to 10 and 1 for an output of 10 rows, the box has 9 and the top is raised to 11.
    if (ctx->deviceBox.top - ctx->deviceBox.bottom < ctx->outputHeight)
        ctx->deviceBox.top += ctx->outputHeight - (ctx->deviceBox.top - ctx->deviceBox.bottom);
    // A clip row takes one byte per output pixel.
    ctx->clipRowBytes = ctx->outputWidth;
    if (ctx->outputHeight <= 0 || ctx->outputWidth <= 0)
        return KVN_FAIL(KVN_ERR_RANGE, "zero height or width of output");
    return 0;
}

void ripNotePending(RenderContext* ctx) {
    if (kvnErrorCode() != KVN_ERR_NOT_AVAILABLE) return;
    // Only the first reason is kept, cut to the size of the buffer. Later ones are cleared from
    // the error slot without replacing it.
    if (!ctx->pendingSeen) {
        ctx->pendingSeen = 1;
        snprintf(ctx->pendingText, sizeof ctx->pendingText, "%s", kvnErrorText());
    }
    kvnErrorTolerate("the render goes on and reports at its end what it could not draw");
}

int ripTrimFontCache(RenderContext* ctx, DPDOC* doc) {
    auto* cache = static_cast<DocFontCache*>(dpDocGetGlyphCache(doc));
    // Passing either limit is enough: 5000 entries trigger a trim however small they are, while
    // 4999 entries with exactly 104857600 bytes do not.
    if (!cache || !cache->first || (cache->entries <= 4999 && cache->bytes <= 104857600u)) return 0;
    // A lone font is dropped together with the cache, and only when unlocked. ctx->currentFont
    // needs no clearing here, since a font it held would have a lock.
    if (cache->first == cache->last) {
        if (cache->first->locks == 0) dpDocFreeFontCache(doc);
        return 1;
    }
    // The least recently used unlocked font; the earliest on a tie.
    StoredFont *victim = nullptr, *victimPrev = nullptr, *prev = nullptr;
    // The list is singly linked, so the predecessor is remembered with the candidate for
    // unlinking. With last uses 7 (locked), 9 and 8, the third font is chosen and the second is
    // its predecessor.
    for (StoredFont* f = cache->first; f; prev = f, f = f->next) {
        if (f->locks == 0 && (!victim || f->lastUse < victim->lastUse))
            victim = f, victimPrev = prev;
    }
    // When all fonts are locked nothing can go, and the cache stays above its limits.
    if (!victim) return 0;
    (victimPrev ? victimPrev->next : cache->first) = victim->next;
    // If the tail was dropped, its predecessor becomes the tail. It is not null then, because the
    // single-font case has already returned.
    if (cache->last == victim) cache->last = victimPrev;
    ripStoredFontClear(cache, victim);
    // The record's own size is subtracted with a floor of zero, since the unsigned count would
    // otherwise wrap to a huge value and trigger further trims.
    cache->bytes -= std::min<uint64_t>(cache->bytes, sizeof(StoredFont));
    free(victim);
    // The current font gives up its lock with the pointer, so that a lock
    // is never left behind on a font no one holds.
    if (auto* current = static_cast<StoredFont*>(ctx->currentFont)) current->locks--;
    ctx->currentFont = nullptr;
    // One font goes per call, so the cache may still be above its limits. The current font is null
    // from here on, and a caller must select one again before using it.
    return 1;
}
