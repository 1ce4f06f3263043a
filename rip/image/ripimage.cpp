#include "rip/image/ripimage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "rip/image/ripimagerow.h"
#include "rip/image/ripimagescan.h"
#include "rip/paint/rippaint.h"
#include "rip/paint/rippattern.h"
#include "rip/text/ripcharmap.h"
#include "rip/write/ripwriters.h"

// Converted colours of recent samples, keyed by their quantised components:
// an image repeats few colours along a row, and the colour set-up is the
// costly step of a pixel.
struct RipColourMemo {
    static constexpr uint32_t kSize = 4096;
    uint32_t keys[kSize];
    uint8_t used[kSize];
    uint8_t paints[kSize];
    float comps[kSize][4];
};

namespace {

// The raw value of component c of the sample at bit offset `bit` of the row
// at `rowStart`, for depths 1, 2, 4, 8 and 16.
inline uint32_t rawAt(const uint8_t* row, int64_t bit, int bits) {
    switch (bits) {
    case 8: return row[bit >> 3];
    case 16: return uint32_t(row[bit >> 3]) << 8 | row[(bit >> 3) + 1];
    default: {
        int shift = 8 - bits - int(bit & 7);
        return (uint32_t(row[bit >> 3]) >> shift) & ((1u << bits) - 1);
    }
    }
}

// The components of sample (col, row) scaled to 0..1 into out; false when
// the sample lies beyond the held data.
inline bool fetch(const ImageRenderState* st, int64_t col, int64_t row, float* out) {
    int64_t bit = col * st->comps * st->bits;
    int64_t start = row * st->rowBytes;
    int64_t last = start + (bit + int64_t(st->comps) * st->bits - 1) / 8;
    if (start < 0 || last >= st->heldBytes) return false;
    const uint8_t* p = st->samples + start;
    if (st->bits == 8) {
        p += col * st->comps;
        for (int c = 0; c < st->comps; c++) out[c] = float(p[c]) * (1.0f / 255.0f);
        return true;
    }
    const float scale = 1.0f / float((1u << st->bits) - 1);
    for (int c = 0; c < st->comps; c++, bit += st->bits)
        out[c] = float(rawAt(p, bit, st->bits)) * scale;
    return true;
}

int64_t clampIndex(double v, int32_t size) {
    if (!(v >= 0)) return 0;
    if (v >= double(size)) return size - 1;
    return int64_t(v);
}

// The device writers' packed size of a pixel run of `pixels`.
int64_t lineBytesFor(const RenderContext* ctx, int64_t pixels) {
    int64_t bytes =
        (int64_t(ctx->deviceBitsPerPixel ? ctx->deviceBitsPerPixel : 8) * pixels + 7) / 8;
    // The one-bit packer may start inside a byte; the dithered grey device
    // packs one byte more.
    return bytes + 2;
}

// Runs of packed pixels written through the clip-tested row entry.
struct Run {
    uint8_t* line;
    uint8_t* at;
    int32_t start;
    int32_t count;
};

void beginRun(RenderContext* ctx, Run* run, int32_t first) {
    run->at = run->line;
    run->start = first;
    run->count = 0;
    ctx->writers.beginRun(ctx, first, ctx->deviceBox.left);
}

void endRun(RenderContext* ctx, Run* run, int32_t y, int32_t next) {
    if (run->count > 0) ripPutRowClipped(ctx, run->line, run->count, run->start, y);
    beginRun(ctx, run, next);
}

// The columns of one row span after the band and clip cuts, and where the
// stepping starts.
struct Walk {
    int32_t first;
    int32_t end;  // exclusive
    double u, v, du, dv;
    const uint8_t* clipRow;  // indexed by device column; none when unclipped
};

bool prepareWalk(const ImageRenderState* st, const RenderContext* ctx, int32_t y, int32_t x0,
                 int32_t x1, Walk* w) {
    if (x1 <= x0) return false;
    int64_t bandLeft = ctx->deviceBox.left;
    int64_t bandRight = bandLeft + ctx->outputWidth;
    double shift = 0;
    if (ctx->type3GlyphMode && ctx->drawGlyphsDirect) shift = std::trunc(ctx->pendingGlyphX + 0.5f);
    int64_t first = int64_t(x0) + int64_t(shift), end = int64_t(x1) + int64_t(shift);
    if (end <= bandLeft || first >= bandRight) return false;
    first = std::max(first, bandLeft);
    end = std::min(end, bandRight);
    w->clipRow = nullptr;
    if (!ctx->type3GlyphMode) {
        int64_t row = ripBandRowOf(ctx, y);
        if (row < 0 || row >= int64_t(ctx->bandEndRow) - ctx->bandTopRow) return false;
        // Pixel (x, y) covers device x..x+1 and y-1..y; its centre decides.
        double yc = double(y) - 0.5;
        if (yc < ctx->clipBox.bottom || yc > ctx->clipBox.top) return false;
        first = std::max<int64_t>(first, int64_t(std::ceil(double(ctx->clipBox.left) - 0.5)));
        end = std::min<int64_t>(end, int64_t(std::floor(double(ctx->clipBox.right) - 0.5)) + 1);
        if (ctx->clipMap1) {
            int64_t at = row * ctx->clipRowBytes;
            if (at >= 0 && at + ctx->outputWidth <= ctx->clipMapBytes)
                w->clipRow = ctx->clipMap1 + at - bandLeft;
        }
    }
    if (end <= first) return false;
    double span = st->spanHi - st->spanLo;
    w->du = span > 1e-9 ? (st->ub - st->ua) / span : 0.0;
    w->dv = span > 1e-9 ? (st->vb - st->va) / span : 0.0;
    double from = double(first) - shift + 0.5 - st->spanLo;
    w->u = st->ua + from * w->du;
    w->v = st->va + from * w->dv;
    w->first = int32_t(first);
    w->end = int32_t(end);
    return true;
}

}  // namespace

int ripImageSamplePosition(const ImageRenderState* st, double u, double v, int64_t* byte,
                           int32_t* bit) {
    int64_t col = clampIndex(u, st->width);
    int64_t row = clampIndex(v, st->height) - st->firstRow;
    int64_t bits = col * st->comps * st->bits;
    *byte = row * st->rowBytes + bits / 8;
    *bit = int32_t(bits % 8);
    return *byte >= 0 && *byte < st->heldBytes;
}

RipInverseMatrix* ripCalcInverseMatrix(const float* m) {
    double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
    double det = a * d - b * c;
    if (det == 0) return nullptr;
    auto* inv =
        static_cast<RipInverseMatrix*>(kvnMalloc(sizeof(RipInverseMatrix), "calcInverseMatrix"));
    if (!inv) return nullptr;
    inv->a = float(d / det);
    inv->b = float(-b / det);
    inv->c = float(-c / det);
    inv->d = float(a / det);
    inv->e = float((c * f - d * e) / det);
    inv->f = float((b * e - a * f) / det);
    inv->zero1 = inv->zero2 = 0;
    inv->one = 1;
    return inv;
}

int ripImagePreload(RenderContext* ctx, DPVisObj* image) {
    DPPicInfo* info = dpImageGetPicInfo(image);
    if (info && info->data && info->data->data) return 0;
    if (int rc = dpImagePreLoad(ctx->page, image)) return kvnErrorOr(rc);
    return 0;
}

DPStream* ripImageDecodeFeed(DPVisObj* image) {
    DPStream* stream = dpObjGetStream(dpImageGetStreamObj(image));
    if (!stream) {
        KVN_ERROR(KVN_ERR_NOT_EXIST, "The image has no data stream");
        return nullptr;
    }
    kvnImageReadDecodeArray(image, dpStreamGetDict(stream));
    dpStreamCloseFeeds(stream);
    if (dpStreamReset(stream) != 0) return nullptr;
    return stream;
}

int64_t ripImageReadRows(DPVisObj* image, DPStream* feed, uint8_t* buffer, int64_t count) {
    int64_t got = 0;
    while (got < count) {
        uint32_t want = uint32_t(std::min<int64_t>(count - got, 1 << 20));
        int64_t n = dpStreamRead(feed, buffer + got, want);
        if (n <= 0) break;
        got += n;
    }
    // A component whose Decode pair runs from 1 down to 0 reads inverted.
    DPPicInfo* info = dpImageGetPicInfo(image);
    if (info && info->data) dpImageInvertDecoded(info->data, buffer, got);
    return got;
}

void ripImageCloseFeed(DPStream* feed) {
    if (feed) dpStreamCloseFeeds(feed);
}

const uint8_t* ripImageLoadData(DPVisObj* image, int64_t count) {
    DPPicInfo* info = dpImageGetPicInfo(image);
    DPImageData* data = info ? info->data : nullptr;
    if (!data) {
        KVN_ERROR(KVN_ERR_INVALID_IMAGE, "The image has no sample record");
        return nullptr;
    }
    if (data->data) return data->data;
    if (count <= 0 || count > kRipImageMaxBytes) {
        KVN_ERROR(KVN_ERR_INVALID_IMAGE, "Image of %lld bytes", (long long)count);
        return nullptr;
    }
    DPStream* feed = ripImageDecodeFeed(image);
    if (!feed) return nullptr;
    KVN_ON_EXIT { ripImageCloseFeed(feed); };
    auto* buffer = static_cast<uint8_t*>(kvnMalloc(size_t(count), "image buffer"));
    if (!buffer) return nullptr;
    if (ripImageReadRows(image, feed, buffer, count) < count) {
        free(buffer);
        KVN_ERROR(KVN_ERR_BUFFER_TOO_SMALL, "Image data exhausted");
        return nullptr;
    }
    data->data = buffer;
    data->dataOnHeap = 1;
    data->dataLength = int32_t(count);
    return buffer;
}

void ripImageSample(ImageRenderState* st, int64_t bytePos, int32_t bitPos, double du, double dv,
                    double u, double v) {
    float* out = st->sample.comps;
    if (v > double(st->height - 1) + 0.999999) v = double(st->height - 1) + 0.999999;
    if (st->indexed) {
        if (bytePos < 0 || bytePos >= st->heldBytes) return;
        uint32_t raw = st->bits <= 8 ? rawAt(st->samples + bytePos, bitPos, st->bits) : 0;
        // 1- and 8-bit indexes were inverted with the data where the Decode
        // asks for it.
        if (st->invertIndex) raw = ((1u << st->bits) - 1) - raw;
        out[0] = st->bits <= 8 ? float(raw) : 0.0f;
        return;
    }
    if (st->bits != 1 && st->bits != 8 && st->bits != 16) {
        if (st->bits == 2 || st->bits == 4)
            fetch(st, clampIndex(u, st->width), clampIndex(v, st->height), out);
        return;
    }
    // The footprint of one device pixel, centred on (u, v); sample i sits
    // at i + 0.5.
    double h = std::max(std::fabs(du), std::fabs(dv)) / 2;
    double uc = u - 0.5, vc = v - 0.5;
    // The footprint's far edge is open: a pixel ending where a sample
    // starts does not reach it. The stepping's rounding is not allowed to
    // move an edge that falls on a sample boundary.
    constexpr double kEdge = 1e-7;
    int64_t c0 = clampIndex(std::floor(uc - h + 0.5 + kEdge), st->width);
    int64_t c1 = clampIndex(std::ceil(uc + h + 0.5 - kEdge) - 1, st->width);
    int64_t r0 = clampIndex(std::floor(vc - h + 0.5 + kEdge), st->height);
    int64_t r1 = clampIndex(std::ceil(vc + h + 0.5 - kEdge) - 1, st->height);
    c1 = std::max(c1, c0), r1 = std::max(r1, r0);
    if (c0 == c1 && r0 == r1) {
        fetch(st, c0, r0 - st->firstRow, out);
        return;
    }
    // A wide footprint is read on a grid through its centre sample, at most
    // kGrid samples a side: the weights fall with the square of the
    // distance, and a band of a large image stays as quick as a small one.
    constexpr int64_t kGrid = 16;
    int64_t side = std::max(c1 - c0, r1 - r0) + 1;
    int64_t step = side > kGrid ? (side + kGrid - 1) / kGrid : 1;
    int64_t cc = clampIndex(std::floor(uc + 0.5), st->width),
            rc = clampIndex(std::floor(vc + 0.5), st->height);
    cc = std::clamp(cc, c0, c1), rc = std::clamp(rc, r0, r1);
    c0 = cc - (cc - c0) / step * step, r0 = rc - (rc - r0) / step * step;
    double sum[DP_COLOUR_MAX_COMPS] = {};
    double weights = 0;
    float s[DP_COLOUR_MAX_COMPS];
    // Under a chained mask each sample counts by its own alpha too, so that
    // the colour of masked-out samples does not bleed into the visible ones.
    const ImageRenderState* m = st->mask;
    const double mx = m ? double(m->width) / double(st->width) : 0,
                 my = m ? double(m->height) / double(st->height) : 0;
    for (int64_t r = r0; r <= r1; r += step) {
        double dy2 = (double(r) - vc) * (double(r) - vc);
        for (int64_t c = c0; c <= c1; c += step) {
            if (!fetch(st, c, r - st->firstRow, s)) continue;
            double d2 = (double(c) - uc) * (double(c) - uc) + dy2;
            double w = d2 < 1 ? 1.0 : 1.0 / d2;
            if (m) {
                float a = 0;
                if (fetch(m, clampIndex((double(c) + 0.5) * mx, m->width),
                          clampIndex((double(r) + 0.5) * my, m->height), &a))
                    w *= m->isMask ? 1.0 - a : a;
                else
                    w = 0;
            }
            weights += w;
            for (int k = 0; k < st->comps; k++) sum[k] += w * s[k];
        }
    }
    if (weights <= 0) return;
    for (int k = 0; k < st->comps; k++) out[k] = float(sum[k] / weights);
}

int ripImageConvertSample(ImageRenderState* st, RenderContext* ctx) {
    DPColour& s = st->sample;
    RipColourMemo* memo = st->comps <= 4 ? st->memo : nullptr;
    uint32_t key = 0, slot = 0;
    if (memo) {
        for (int k = 0; k < st->comps; k++) {
            float q = st->indexed ? s.comps[k] : std::round(s.comps[k] * 255.0f);
            uint32_t b = uint32_t(std::clamp(q, 0.0f, 255.0f));
            if (!st->indexed) s.comps[k] = float(b) / 255.0f;
            key = key << 8 | b;
        }
        slot = (key * 2654435761u) >> 20;
        if (memo->used[slot] && memo->keys[slot] == key) {
            for (int k = 0; k < 4; k++) st->device.comps[k] = memo->comps[slot][k];
            st->devicePaints = memo->paints[slot];
            return 0;
        }
    }
    int paints = 1;
    DPColour in = s;
    if (int rc = ripSetPaintColour(ctx, &st->device, &in, nullptr, nullptr, 1, &paints)) return rc;
    st->devicePaints = paints && st->device.space != DP_CS_PATTERN;
    if (memo) {
        memo->used[slot] = 1;
        memo->keys[slot] = key;
        memo->paints[slot] = uint8_t(st->devicePaints);
        for (int k = 0; k < 4; k++) memo->comps[slot][k] = st->device.comps[k];
    }
    return 0;
}

float ripImageMaskAlpha(ImageRenderState* st, double u, double v, double du, double dv) {
    ImageRenderState* m = st->mask;
    if (!m) return 1.0f;
    // The mask covers the image's unit square at its own size.
    double sx = double(m->width) / double(st->width), sy = double(m->height) / double(st->height);
    double mu = u * sx, mv = v * sy;
    int64_t byte;
    int32_t bit;
    if (!ripImageSamplePosition(m, mu, mv, &byte, &bit)) return 0.0f;
    ripImageSample(m, byte, bit, du * sx, dv * sy, mu, mv);
    float s = std::clamp(m->sample.comps[0], 0.0f, 1.0f);
    return m->isMask ? 1.0f - s : s;
}

void ripImageRowRenderer(ImageRenderState* st, RenderContext* ctx, const DPPoint*, int32_t y,
                         int32_t x0, int32_t x1) {
    Walk w;
    if (!prepareWalk(st, ctx, y, x0, x1, &w)) return;
    Run run{st->line, st->line, 0, 0};
    beginRun(ctx, &run, w.first);
    const float opacity = st->objectOpacity;
    double u = w.u, v = w.v;
    for (int32_t x = w.first; x < w.end; x++, u += w.du, v += w.dv) {
        int64_t byte;
        int32_t bit;
        bool keep =
            ripImageSamplePosition(st, u, v, &byte, &bit) && !(w.clipRow && w.clipRow[x] == 0);
        // Within half a step of either end the mask is taken as it is.
        float alpha = keep ? ripImageMaskAlpha(st, u, v, w.du, w.dv) : 1.0f;
        if (alpha < 0.5f / 255.0f) keep = false;
        if (keep) {
            ripImageSample(st, byte, bit, w.du, w.dv, u, v);
            if (st->colourKey && !ripOutsideColourKey(&st->sample, st->colourKey))
                keep = false;
            else if (ripImageConvertSample(st, ctx) != 0 || !st->devicePaints)
                keep = false;
        }
        if (!keep) {
            endRun(ctx, &run, y, x + 1);
            continue;
        }
        if (alpha > 254.5f / 255.0f) {
            run.at = ctx->writers.packPixel(ctx, run.at, &st->device);
            run.count++;
            continue;
        }
        // A partly masked pixel is its own run at its own opacity.
        endRun(ctx, &run, y, x);
        ctx->opacity = alpha * opacity;
        run.at = ctx->writers.packPixel(ctx, run.at, &st->device);
        run.count = 1;
        endRun(ctx, &run, y, x + 1);
        ctx->opacity = opacity;
    }
    endRun(ctx, &run, y, w.end);
    ctx->opacity = opacity;
}

void ripStencilRowRenderer(ImageRenderState* st, RenderContext* ctx, const DPPoint*, int32_t y,
                           int32_t x0, int32_t x1) {
    Walk w;
    if (!prepareWalk(st, ctx, y, x0, x1, &w)) return;
    Run run{st->line, st->line, 0, 0};
    beginRun(ctx, &run, w.first);
    const bool oneBit = ctx->deviceBitsPerPixel == 1;
    const float opacity = st->objectOpacity;
    double u = w.u, v = w.v;
    for (int32_t x = w.first; x < w.end; x++, u += w.du, v += w.dv) {
        int64_t byte;
        int32_t bit;
        float s = 1;
        if (ripImageSamplePosition(st, u, v, &byte, &bit) && !(w.clipRow && w.clipRow[x] == 0)) {
            ripImageSample(st, byte, bit, w.du, w.dv, u, v);
            s = st->sample.comps[0];
        }
        // One-bit devices have no partial ink: the nearer of the two.
        if (oneBit) s = s < 0.5f ? 0.0f : 1.0f;
        if (s >= 1.0f) {
            endRun(ctx, &run, y, x + 1);
        } else if (s <= 0.0f) {
            run.at = ctx->writers.packPixel(ctx, run.at, &st->paint);
            run.count++;
        } else {
            // A partly covered pixel is its own run at its own opacity.
            endRun(ctx, &run, y, x);
            ctx->opacity = (1.0f - s) * opacity;
            run.at = ctx->writers.packPixel(ctx, run.at, &st->paint);
            run.count = 1;
            endRun(ctx, &run, y, x + 1);
            ctx->opacity = opacity;
        }
    }
    endRun(ctx, &run, y, w.end);
    ctx->opacity = opacity;
}

RipImageRowFn ripImageRowRendererFor(const RenderContext* ctx, const ImageRenderState* st,
                                     int direct) {
    bool upright = st->inverse && !ripMatrixIsTurned(&st->forward);
    if (ctx->patternMode) {
        if (st->isMask) return upright ? ripPatternStencilRowUpright : ripPatternStencilRow;
        return upright ? ripPatternImageRowUpright : ripPatternImageRow;
    }
    if (direct && upright) return st->isMask ? ripType3ImageRunMasked : ripType3ImageRun;
    return st->isMask ? ripStencilRowRenderer : ripImageRowRenderer;
}

int ripImageStateInit(ImageRenderState* st, RenderContext* ctx, DPVisObj* image,
                      const RipInverseMatrix* inverse) {
    memset(static_cast<void*>(st), 0, sizeof *st);
    st->image = image;
    st->info = dpImageGetPicInfo(image);
    st->data = st->info ? st->info->data : nullptr;
    st->inverse = inverse;
    if (inverse) {
        double a = inverse->a, b = inverse->b, c = inverse->c, d = inverse->d;
        double det = a * d - b * c;
        if (det != 0)
            st->forward =
                DPMatrix{float(d / det), float(-b / det), float(-c / det), float(a / det), 0, 0};
    }
    st->objectOpacity = ctx->opacity;
    if (!st->data) return KVN_FAIL(KVN_ERR_INVALID_IMAGE, "The image has no sample record");
    const DPImageData* data = st->data;
    st->bits = dpImageDataBits(data);
    st->comps = dpImageDataComponents(data);
    st->isMask = data->imageMask;
    st->width = st->info->width;
    st->height = st->info->height;
    if (st->bits <= 0 || st->bits > 16 || st->comps <= 0 || st->comps > DP_COLOUR_MAX_COMPS ||
        st->width <= 0 || st->height <= 0)
        return KVN_FAIL(KVN_ERR_INVALID_IMAGE, "Image of %d x %d samples, %d x %d bits", st->width,
                        st->height, st->comps, st->bits);
    st->rowBytes = (int64_t(st->width) * st->comps * st->bits + 7) / 8;
    st->totalBytes = st->rowBytes * st->height;
    st->sample = data->colour;
    if (st->isMask) {
        st->sample.space = DP_CS_DEVICE_GRAY;
        st->sample.count = 1;
    }
    st->indexed = !st->isMask && data->colour.space == DP_CS_INDEXED;
    st->invertIndex = st->indexed && (st->bits == 2 || st->bits == 4) && data->decode.present &&
                      data->decode.values[0] != 0 && data->decode.values[0] != -1;
    st->colourKey = st->isMask ? nullptr : data->colourKeyMask;
    if (st->isMask) {
        int paints = 1;
        DPColour fill = st->info->stencilColour;
        if (int rc = ripSetPaintColour(ctx, &st->paint, &fill, nullptr, nullptr, 1, &paints))
            return rc;
    }
    return 0;
}

void ripImageStateFree(ImageRenderState* st) {
    free(st->line);
    st->line = nullptr;
    free(st->memo);
    st->memo = nullptr;
}

namespace {

// The state of the mask image chained to the image, its samples loaded;
// left empty when the image has none. A mask that cannot be read leaves the
// image unmasked, as the page is drawn on; only a cancel is passed on.
int chainedMask(RenderContext* ctx, DPVisObj* image, ImageRenderState* mask) {
    if (dpImageChainMask(ctx->page, image) != 0) {
        if (kvnErrorCode() == KVN_ERR_CANCEL) return KVN_ERR_CANCEL;
        kvnErrorTolerate("an image whose mask cannot be read is drawn without it");
        return 0;
    }
    DPVisObj* maskImage = dpImageGetMaskObj(image);
    if (!maskImage) return 0;
    if (ripImageStateInit(mask, ctx, maskImage, nullptr) != 0 || mask->comps != 1) {
        kvnErrorTolerate("an image whose mask has no grey samples is drawn without it");
        return 0;
    }
    const uint8_t* samples = ripImageLoadData(maskImage, mask->totalBytes);
    if (!samples) {
        kvnErrorTolerate("an image whose mask samples cannot be read is drawn without it");
        return 0;
    }
    mask->samples = samples;
    mask->heldBytes = std::min<int64_t>(mask->data->dataLength, mask->totalBytes);
    return 0;
}

int renderImage(const DPPoint* quad, DPVisObj* image, RenderContext* ctx,
                const RipInverseMatrix* inverse, bool direct) {
    if (!quad || !image || !inverse) return 0;
    DPPicInfo* info = dpImageGetPicInfo(image);
    if (!info || !info->data) return 0;
    // The size is judged before anything is read or allocated.
    {
        const DPImageData* data = info->data;
        int64_t row = (int64_t(std::max(info->width, 0)) * dpImageDataComponents(data) *
                           dpImageDataBits(data) +
                       7) /
                      8;
        if (row > kRipImageMaxBytes || row * std::max(info->height, 0) > kRipImageMaxBytes)
            return KVN_FAIL(KVN_ERR_INVALID_IMAGE,
                            "An image of %d x %d samples is too large to draw", info->width,
                            info->height);
    }
    if (!direct)
        if (int rc = ripImagePreload(ctx, image)) return rc;
    ImageRenderState st;
    KVN_ON_EXIT { ripImageStateFree(&st); };
    // A mask painted with a tiling pattern pushes its tile while the state
    // is made; the tile goes with the draw.
    PatternTile* below = ctx->currentTile;
    KVN_ON_EXIT {
        while (ctx->currentTile && ctx->currentTile != below) ripPopPatternTile(ctx);
    };
    if (int rc = ripImageStateInit(&st, ctx, image, inverse)) return rc;
    RipPutPixelFn pixel = ctx->currentPixel;
    KVN_ON_EXIT { ctx->currentPixel = pixel; };
    if (ctx->currentTile != below) ctx->currentPixel = ctx->writers.patternPixel;

    // The corners in device pixels, top first; edge A starts at corner 1,
    // edge B at corner 0.
    DPPoint q[4];
    for (int i = 0; i < 4; i++) q[i] = DPPoint{quad[i].x * ctx->xScale, quad[i].y * ctx->yScale};
    for (int i = 0; i < 4; i++)
        if (!std::isfinite(q[i].x) || !std::isfinite(q[i].y)) return 0;
    std::stable_sort(q, q + 4, [](const DPPoint& a, const DPPoint& b) {
        return a.y > b.y || (a.y == b.y && a.x < b.x);
    });
    st.minX = std::min({q[0].x, q[1].x, q[2].x, q[3].x});
    st.maxX = std::max({q[0].x, q[1].x, q[2].x, q[3].x});
    st.edgeAx = q[1].x, st.edgeAy = q[1].y;
    st.edgeBx = q[0].x, st.edgeBy = q[0].y;
    st.rowRenderer = ripImageRowRendererFor(ctx, &st, direct);

    // The line holds at most the band's width.
    double wide = std::min<double>(double(st.maxX) - st.minX + 2, double(ctx->outputWidth) + 2);
    st.lineBytes = lineBytesFor(ctx, int64_t(std::max(wide, 1.0)));
    st.line = static_cast<uint8_t*>(kvnMalloc(size_t(st.lineBytes), "image line memory"));
    if (!st.line) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    memset(st.line, 0, size_t(st.lineBytes));
    if (!st.isMask && st.comps <= 4 && !ctx->patternMode) {
        st.memo = static_cast<RipColourMemo*>(calloc(1, sizeof(RipColourMemo)));
        if (!st.memo) return KVN_FAIL(KVN_ERR_NO_MEMORY, "image colour memo");
    }

    st.samples = ripImageLoadData(image, st.totalBytes);
    if (!st.samples) return kvnErrorOr(KVN_ERR_INVALID_IMAGE);
    st.heldBytes = std::min<int64_t>(st.data->dataLength, st.totalBytes);

    // A mask painted with a tiling pattern on the 32-bit pattern devices
    // sends its packed pixels through the pattern pixel writer; the device's
    // row writer comes back after the draw.
    RipPutRowFn row = ctx->writers.putRow;
    KVN_ON_EXIT { ctx->writers.putRow = row; };
    ripImagePatternRowWriter(ctx, &st);

    // The mask image chained to the image masks it, in pattern cells too.
    ImageRenderState maskState;
    memset(static_cast<void*>(&maskState), 0, sizeof maskState);
    KVN_ON_EXIT { ripImageStateFree(&maskState); };
    if (int rc = chainedMask(ctx, image, &maskState)) return rc;
    if (maskState.samples) st.mask = &maskState;

    uint8_t blend = ctx->blendMode;
    KVN_ON_EXIT { ctx->blendMode = blend; };
    ctx->blendMode = image->blendMode;
    ripImageQuadScan(q, &st, ctx);
    if (st.cancelled) return kvnErrorOr(KVN_ERR_CANCEL);
    return 0;
}

}  // namespace

int ripRenderImage(const DPPoint* quad, DPVisObj* image, RenderContext* ctx,
                   const RipInverseMatrix* inverse) {
    return renderImage(quad, image, ctx, inverse, false);
}

int ripRenderImageDirect(const DPPoint* quad, DPVisObj* image, RenderContext* ctx,
                         const RipInverseMatrix* inverse) {
    return renderImage(quad, image, ctx, inverse, true);
}
