// Flate decode feed and the TIFF and PNG predictors.
#include "dpd/filter/dpflatefeed.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpfdict.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

// Compressed bytes asked from the upstream per refill, at most: inflating in
// large pieces keeps up with one-call decompression, smaller streams get a
// buffer of their own size. Mode 1 takes one byte per refill, so that inline
// image data are never read past their end.
constexpr uint64_t kInputSize = 65536;
constexpr uint64_t kMinInputSize = 512;
// Inflated bytes kept for byte-by-byte reading.
constexpr uint64_t kOutputSize = 512;
// The largest row the predictors accept: sizes come from the file.
constexpr uint64_t kMaxRowSize = uint64_t(1) << 28;

struct FlateFeed : DPFeed {
    z_stream zs;
    uint8_t* buffer;  // input, then the output kept for byte reads
    uint8_t* out;
    uint8_t started;
    uint8_t inflateEnded;   // the compressed data have ended
    uint8_t upstreamEnded;  // the upstream has no more bytes
    uint8_t predictor;
    uint8_t colors;
    uint8_t bitsPerComponent;
    uint64_t columns;
    uint64_t rowSize;
    uint64_t rowLeft;
    uint64_t chunk;
    uint8_t* rowPtr;
    uint8_t* row;      // row size + 5 bytes; for PNG the filter type first
    uint8_t* prevRow;
    uint8_t* outRead;
    uint64_t outAvail;
};

FlateFeed* asFlate(DPFeed* f) { return static_cast<FlateFeed*>(f); }

bool isPng(const FlateFeed* f) { return f->predictor >= 10; }

voidpf zalloc(voidpf, uInt items, uInt size) {
    return kvnMalloc(size_t(items) * size_t(size), "Zalloc");
}

void zfree(voidpf, voidpf p) { free(p); }

void release(FlateFeed* f) {
    if (!f->started) return;
    inflateEnd(&f->zs);
    free(f->buffer);
    free(f->row);
    free(f->prevRow);
    f->buffer = f->out = f->row = f->prevRow = nullptr;
    f->started = 0;
}

// Produces up to `cap` decoded bytes into dst: inflated output, or the LZW
// upstream's bytes unchanged. 0 when the data have ended; -1 when the
// upstream answered its end in this call.
int64_t produce(FlateFeed* f, uint8_t* dst, uint64_t cap) {
    if (f->upstream && f->upstream->kind == DP_FEED_LZW) {
        if (f->inflateEnded) return 0;
        int64_t got = dpFeedRead(f->upstream, dst, std::min(cap, f->chunk));
        if (got <= 0) {
            f->inflateEnded = 1;
            return got < 0 ? -1 : 0;
        }
        f->consumed += got;
        return got;
    }
    while (!f->inflateEnded) {
        bool stop = false;
        if (f->zs.avail_in == 0 && !f->upstreamEnded) {
            int64_t got = dpFeedRead(f->upstream, f->buffer, f->chunk);
            if (got <= 0) {
                f->upstreamEnded = 1;
                stop = got < 0;
            } else {
                f->consumed += got;
                f->zs.next_in = f->buffer;
                f->zs.avail_in = uInt(got);
            }
        }
        f->zs.next_out = dst;
        f->zs.avail_out = uInt(std::min<uint64_t>(cap, UINT32_MAX));
        int rc = inflate(&f->zs, Z_NO_FLUSH);
        int64_t produced = int64_t(cap - f->zs.avail_out);
        if (rc == Z_STREAM_END) {
            f->inflateEnded = 1;
        } else if (rc == Z_BUF_ERROR || (rc == Z_OK && produced == 0)) {
            // No progress: only more input can help.
            if (f->upstreamEnded && f->zs.avail_in == 0) f->inflateEnded = 1;
        } else if (rc != Z_OK) {
            // Damaged data: what came out is delivered and the rest dropped.
            f->inflateEnded = 1;
            if (produced == 0) {
                KVN_ERROR(KVN_ERR_SYSTEM, "ZLib Inflate: %d %s", rc, f->zs.msg ? f->zs.msg : zError(rc));
                f->atEnd = 1;
            }
        }
        if (produced > 0) return produced;
        if (stop) return -1;
    }
    return 0;
}

// Fills dst with up to n decoded bytes: the output kept for byte reads first.
uint64_t take(FlateFeed* f, uint8_t* dst, uint64_t n) {
    uint64_t done = std::min(n, f->outAvail);
    if (done) {
        memcpy(dst, f->outRead, done);
        f->outRead += done;
        f->outAvail -= done;
    }
    while (done < n) {
        int64_t got = produce(f, dst + done, n - done);
        if (got <= 0) break;
        done += uint64_t(got);
    }
    return done;
}

// Reads sample k (bits wide, most significant first) of a row.
uint32_t getSample(const uint8_t* row, uint64_t k, int bits) {
    uint32_t v = 0;
    uint64_t bit = k * uint64_t(bits);
    for (int i = 0; i < bits; i++, bit++) v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1);
    return v;
}

void putSample(uint8_t* row, uint64_t k, int bits, uint32_t v) {
    uint64_t bit = k * uint64_t(bits) + uint64_t(bits);
    for (int i = 0; i < bits; i++, v >>= 1) {
        bit--;
        uint8_t mask = uint8_t(1u << (7 - (bit & 7)));
        row[bit >> 3] = uint8_t((row[bit >> 3] & ~mask) | ((v & 1) ? mask : 0));
    }
}

// TIFF predictor 2 over the first `bytes` bytes of a row: each sample adds
// the sample of the same component one pixel to the left. The padding bits
// after the last pixel are left alone.
void tiffUndo(uint8_t* row, uint64_t bytes, int colors, int bits, uint64_t columns) {
    if (bits == 8) {
        for (uint64_t i = uint64_t(colors); i < bytes; i++) row[i] = uint8_t(row[i] + row[i - colors]);
        return;
    }
    if (bits < 1 || bits > 16) return;
    uint64_t samples = std::min(bytes * 8 / uint64_t(bits), columns * uint64_t(colors));
    uint32_t mask = (1u << bits) - 1;
    for (uint64_t k = uint64_t(colors); k < samples; k++)
        putSample(row, k, bits, (getSample(row, k, bits) + getSample(row, k - colors, bits)) & mask);
}

// The next row into the row buffer, unfiltered; false when no byte came.
bool nextRow(FlateFeed* f) {
    bool png = isPng(f);
    memcpy(f->prevRow, f->row, f->rowSize + 1);
    uint64_t want = f->rowSize + (png ? 1 : 0);
    uint64_t got = take(f, f->row, want);
    if (got == 0) return false;
    if (png) {
        flateUnfilterRow(f->row[0], f->row + 1, f->prevRow + 1, f->rowSize, f->bitsPerComponent * f->colors);
        f->rowPtr = f->row + 1;
        f->rowLeft = got - 1;
    } else {
        if (f->predictor == 2) tiffUndo(f->row, got, f->colors, f->bitsPerComponent, f->columns);
        f->rowPtr = f->row;
        f->rowLeft = got;
    }
    return true;
}

bool exhausted(const FlateFeed* f) { return f->inflateEnded && f->outAvail == 0 && f->rowLeft == 0; }

int64_t flateRead(DPFeed* feed, void* buffer, uint64_t count) {
    FlateFeed* f = asFlate(feed);
    if (!f->started || f->atEnd || exhausted(f)) return -1;
    auto* dst = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    if (f->predictor < 2) {
        done = take(f, dst, count);
    } else {
        while (done < count) {
            if (f->rowLeft == 0 && !nextRow(f)) break;
            uint64_t n = std::min(f->rowLeft, count - done);
            memcpy(dst + done, f->rowPtr, n);
            f->rowPtr += n;
            f->rowLeft -= n;
            done += n;
        }
    }
    if (done < count && exhausted(f)) f->atEnd = 1;
    return int64_t(done);
}

int flateGetc(DPFeed* feed) {
    FlateFeed* f = asFlate(feed);
    if (!f->started || f->atEnd) return -1;
    if (f->predictor >= 2) {
        uint8_t c;
        return flateRead(feed, &c, 1) == 1 ? c : -1;
    }
    if (f->outAvail == 0) {
        int64_t got = produce(f, f->out, kOutputSize);
        if (got <= 0) {
            if (f->inflateEnded) f->atEnd = 1;
            return -1;
        }
        f->outRead = f->out;
        f->outAvail = uint64_t(got);
    }
    f->outAvail--;
    return *f->outRead++;
}

int flateEOF(DPFeed* feed) {
    FlateFeed* f = asFlate(feed);
    return f->atEnd || exhausted(f);
}

void flateSeek(DPFeed*, int64_t, int) {}

int64_t flateTell(DPFeed* feed) { return feed->consumed; }

int flateReset(DPFeed* feed) {
    FlateFeed* f = asFlate(feed);
    release(f);
    f->atEnd = 1;
    memset(&f->zs, 0, sizeof f->zs);
    f->zs.zalloc = zalloc;
    f->zs.zfree = zfree;
    uint64_t input = std::clamp(f->length, kMinInputSize, kInputSize);
    f->buffer = static_cast<uint8_t*>(kvnMalloc(input + kOutputSize, "Flate in/out buff"));
    if (!f->buffer) return KVN_ERR_NO_MEMORY;
    f->out = f->buffer + input;
    int rc = inflateInit(&f->zs);
    if (rc != Z_OK) {
        KVN_ERROR(KVN_ERR_SYSTEM, "ZLib Inflate: %s", f->zs.msg ? f->zs.msg : zError(rc));
        free(f->buffer);
        f->buffer = f->out = nullptr;
        return KVN_ERR_SYSTEM;
    }
    f->started = 1;
    if (f->predictor > 1) {
        f->row = static_cast<uint8_t*>(kvnMalloc(f->rowSize + 5, "Flate scanline"));
        f->prevRow = static_cast<uint8_t*>(kvnMalloc(f->rowSize + 5, "Flate prevScanLine"));
        if (!f->row || !f->prevRow) {
            release(f);
            return KVN_ERR_NO_MEMORY;
        }
        memset(f->row, 0, f->rowSize + 5);
        memset(f->prevRow, 0, f->rowSize + 5);
    }
    f->atEnd = 0;
    f->inflateEnded = 0;
    f->upstreamEnded = 0;
    f->outAvail = 0;
    f->rowLeft = 0;
    f->chunk = f->mode == 1 ? 1 : input;
    return 0;
}

void flateClose(DPFeed* feed) {
    release(asFlate(feed));
    feed->atEnd = 1;
}

void flateFree(DPFeed* feed) {
    release(asFlate(feed));
    free(feed);
}

DPFeed* flateDup(DPFeed* feed);

FlateFeed* makeFeed(DPFeed* upstream, uint64_t length) {
    auto* f = static_cast<FlateFeed*>(dpFeedAlloc(sizeof(FlateFeed), DP_FEED_FLATE, upstream, "Flate Feed"));
    if (!f) return nullptr;
    f->length = length;
    f->ops = {flateFree, flateDup, flateEOF, flateGetc, flateRead, flateSeek, flateTell, flateReset, flateClose};
    f->columns = 1;
    f->bitsPerComponent = 8;
    f->predictor = 1;
    f->colors = 1;
    f->rowSize = 1;
    return f;
}

DPFeed* flateDup(DPFeed* feed) {
    FlateFeed* src = asFlate(feed);
    DPFeed* up = src->upstream ? dpFeedDup(src->upstream) : nullptr;
    if (src->upstream && !up) return nullptr;
    FlateFeed* f = makeFeed(up, src->length);
    if (!f) {
        dpFeedFree(up);
        return nullptr;
    }
    f->predictor = src->predictor;
    f->colors = src->colors;
    f->bitsPerComponent = src->bitsPerComponent;
    f->columns = src->columns;
    f->rowSize = src->rowSize;
    return f;
}

bool intParam(DPDict* parms, const char* key, int64_t* out) {
    DPObj* v = dpStreamDictValue(parms, key);
    if (!v || v->type != DP_INT) return false;
    *out = v->u.i;
    return true;
}

}  // namespace

DPFeed* dpFlateFeedCreate(DPFeed* upstream, uint64_t length, DPDict* parms) {
    FlateFeed* f = makeFeed(upstream, length);
    if (!f || !parms) return f;
    int64_t v = 0;
    if (intParam(parms, "Predictor", &v) && v != 1) {
        f->predictor = uint8_t(v);
        if (intParam(parms, "Columns", &v)) f->columns = uint64_t(v);
        if (intParam(parms, "Colors", &v)) f->colors = uint8_t(v);
        if (intParam(parms, "BitsPerComponent", &v)) f->bitsPerComponent = uint8_t(v);
        // A negative Columns wraps to a huge count and is refused with the rest.
        uint64_t bits = uint64_t(f->colors) * f->bitsPerComponent;
        f->rowSize = bits && f->columns > kMaxRowSize * 8 / bits ? kMaxRowSize + 1 : (bits * f->columns + 7) / 8;
        if (f->rowSize == 0 || f->rowSize > kMaxRowSize) {
            free(f);
            KVN_ERROR(KVN_ERR_LIMIT, "Bad Flate decode parameters");
            return nullptr;
        }
    }
    if (f->predictor < 2) f->predictor = 1;
    return f;
}

void flateUnfilterRow(int type, uint8_t* x, const uint8_t* p, uint64_t n, int bitsPerPixel) {
    uint64_t b = std::max<uint64_t>(1, uint64_t(bitsPerPixel + 7) / 8);
    switch (type) {
    case 0:
        break;
    case 1:
        for (uint64_t i = b; i < n; i++) x[i] = uint8_t(x[i] + x[i - b]);
        break;
    case 2:
        for (uint64_t i = 0; i < n; i++) x[i] = uint8_t(x[i] + p[i]);
        break;
    case 3:
        for (uint64_t i = 0; i < n; i++) {
            unsigned left = i >= b ? x[i - b] : 0;
            x[i] = uint8_t(x[i] + ((left + p[i]) >> 1));
        }
        break;
    case 4:
        for (uint64_t i = 0; i < n; i++) {
            int a = i >= b ? x[i - b] : 0;
            int up = p[i];
            int c = i >= b ? p[i - b] : 0;
            int est = a + up - c;
            int pa = abs(est - a), pb = abs(est - up), pc = abs(est - c);
            int pred = pa <= pb && pa <= pc ? a : pb <= pc ? up : c;
            x[i] = uint8_t(x[i] + pred);
        }
        break;
    default:
        if (n) x[0] = 0;
        break;
    }
}
