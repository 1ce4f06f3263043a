/*
 * Delivers a picture row by row, optionally scaled, flipped, inverted and converted to RGB. Rows
 * come from bytes the engine holds in memory or from a stream read forwards; an unscaled,
 * unflipped feed passes them straight through, and otherwise a window of source rows is cached and
 * each output row is computed from it. A streamed picture that is flipped is first copied to a
 * temporary spill file, which can be read at any position. The calls run create, flags, output
 * size and layout, one read per output row, free, with the engine hooks registered throughout.
 */
#include "global/image/kvnimagefeed.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/image/kvncolor.h"
#include "global/image/kvnimage.h"
#include "global/io/kvnfile.h"

namespace {

constexpr int64_t kCacheBudget = 1 << 20;

ImageFeedAllocFn gAlloc = nullptr;

// Cache blocks are released with free(), so a registered allocator must return memory that free()
// accepts.
void* cacheAlloc(int64_t size, const char* tag) {
    return gAlloc ? gAlloc(size_t(size), tag) : kvnMalloc(size_t(size), tag);
}

bool flipped(const ImageFeed* f) { return (f->flags & KVN_FEED_FLIP) != 0; }

void dropSpill(ImageFeed* f) {
    if (f->spillFile >= 0) close(f->spillFile);
    f->spillFile = -1;
    if (f->spillPath[0]) unlink(f->spillPath);
    f->spillPath[0] = 0;
}

// The next source row in file order into `out`: 0, or 11 when the data end
// before the picture's last row.
int readSourceRow(ImageFeed* f, uint8_t* out) {
    const int64_t rowBytes = f->sourceRowBytes;
    if (f->rowsRead >= f->sourceHeight)
        return KVN_FAIL(KVN_ERR_READ_FAILED, "Picture has only %d rows", f->sourceHeight);
    if (f->inLineData) {
        memcpy(out, f->inLineData + f->rowsRead * rowBytes, size_t(rowBytes));
    } else {
        const KVNImageEngineHooks* h = kvnImageEngineHooks();
        int64_t got = 0;
        // The stream may hand over less than asked, so reading goes on until the row is full; 0 or
        // a negative count ends it and the short row becomes an error.
        while (got < rowBytes) {
            uint32_t want = uint32_t(std::min<int64_t>(rowBytes - got, INT32_MAX));
            int64_t n = h && h->streamRead ? h->streamRead(f->stream, out + got, want) : -1;
            if (n <= 0) break;
            got += n;
        }
        if (got < rowBytes)
            return KVN_FAIL(KVN_ERR_READ_FAILED, "Picture data end in row %lld of %d",
                            static_cast<long long>(f->rowsRead) + 1, f->sourceHeight);
    }
    f->rowsRead++;
    return 0;
}

// Back to the first source row.
int resetSource(ImageFeed* f) {
    f->rowsRead = 0;
    if (f->inLineData) return 0;
    // The hooks offer no rewind, so the stream is closed and opened anew. A failed open stores
    // null, which keeps imageFeedFree from closing the old handle twice.
    const KVNImageEngineHooks* h = kvnImageEngineHooks();
    h->streamClose(f->stream);
    f->stream = h->streamOpen(f->data);
    return f->stream ? 0 : kvnErrorOr(KVN_ERR_READ_FAILED);
}

// Valid only for rows cacheFirst to cacheLast, and only until the next fill, which may move the
// rows or replace the block.
uint8_t* cacheRow(ImageFeed* f, int64_t row) {
    return f->cache + (row - f->cacheFirst) * f->sourceRowBytes;
}

// Sets the steps, the output row length and either an empty window or, when the bytes are in
// memory and fit, the whole picture. The output size and layout must be in the feed beforehand,
// since the row length follows from them: 10 one-bit grey pixels take (10 + 7) / 8 = 2 bytes.
int imageFeedCacheCreate(ImageFeed* f) {
    const int64_t rowBytes = f->sourceRowBytes;
    if (f->outputWidth <= 0 || f->outputHeight <= 0 || rowBytes <= 0 || f->sourceWidth <= 0 ||
        f->sourceHeight <= 0)
        return KVN_FAIL(KVN_ERR_RANGE, "imageFeedCacheCreate");
    // Scaling reads whole pixels of the layout from each row.
    int64_t layoutBytes = (int64_t(f->sourceWidth) * f->components * f->bitsPerComponent + 7) / 8;
    if (layoutBytes > rowBytes) return KVN_FAIL(KVN_ERR_RANGE, "imageFeedCacheCreate");
    const int64_t whole = rowBytes * f->sourceHeight;
    // For a stream of 1000 rows of 3000 bytes the cap gives 1048576 bytes, hence a capacity of 349
    // rows. The later maximum with rowBytes makes room for one row however long it is.
    int64_t budget = std::min(whole, kCacheBudget);
    if (f->inLineData) budget = whole;
    budget = std::max(budget, rowBytes);
    f->horizontalStep = float(f->sourceWidth) / float(f->outputWidth);
    f->verticalStep = double(f->sourceHeight) / double(f->outputHeight);
    f->outputRowBytes = (int64_t(f->outputWidth) * f->components * f->bitsPerComponent + 7) / 8;
    bool shrunk = false;
    for (;;) {
        f->cache = static_cast<uint8_t*>(cacheAlloc(budget, "Image cache"));
        if (f->cache) break;
        budget /= 2;
        shrunk = true;
        if (budget < rowBytes) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Cannot scale image");
    }
    if (shrunk) kvnErrorTolerate("a smaller line cache reads the picture in windows");
    f->capacity = budget / rowBytes;
    f->cacheFirst = f->cacheLast = -1;
    if (f->inLineData && f->capacity >= f->sourceHeight) {
        memcpy(f->cache, f->inLineData, size_t(whole));
        f->cacheFirst = 0;
        f->cacheLast = f->sourceHeight - 1;
        f->cacheHoldsAll = 1;
    }
    return 0;
}

// In-line rows held whole are turned upside down once for flipped output.
void reverseInLine(ImageFeed* f) {
    // imageFeedReadLine comes here for each flipped row, so the flag prevents a second reversal
    // that would undo the first. With 5 rows, 0 and 4 then 1 and 3 change places and row 2 stays.
    if (!f->cacheHoldsAll || f->inLineReversed) return;
    const int64_t rowBytes = f->sourceRowBytes;
    for (int64_t i = 0, j = f->sourceHeight - 1; i < j; i++, j--) {
        std::swap_ranges(f->cache + i * rowBytes, f->cache + (i + 1) * rowBytes,
                         f->cache + j * rowBytes);
    }
    f->inLineReversed = 1;
}

// The caller passes last - first, so a range of 9 rows arrives as 8 and gives a capacity of 13.
// The old block is freed only after the copy, so a failed allocation leaves it in place.
int imageFeedEnlargeCache(ImageFeed* f, int64_t rows) {
    const int64_t target = rows + 5;
    if (target < f->capacity) return 0;
    auto* grown =
        static_cast<uint8_t*>(cacheAlloc(target * f->sourceRowBytes, "imageFeedEnlargeCache"));
    if (!grown) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    memcpy(grown, f->cache, size_t(f->capacity * f->sourceRowBytes));
    free(f->cache);
    f->cache = grown;
    f->capacity = target;
    return 0;
}

// Every source row into the spill file, in file order.
int makeSpill(ImageFeed* f) {
    if (int rc = kvnTempFile(f->spillPath)) {
        f->spillPath[0] = 0;
        return rc;
    }
    f->spillFile = open(f->spillPath, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (f->spillFile < 0)
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "reverseFillImageCache: '%s'", f->spillPath);
    if (f->rowsRead != 0) {
        if (int rc = resetSource(f)) return rc;
    }
    // The cache's first row is the transfer buffer: the window is refilled
    // from the file afterwards.
    f->cacheFirst = f->cacheLast = -1;
    const int64_t rowBytes = f->sourceRowBytes;
    for (int32_t i = 0; i < f->sourceHeight; i++) {
        if (int rc = readSourceRow(f, f->cache)) return rc;
        if (write(f->spillFile, f->cache, size_t(rowBytes)) != rowBytes)
            return KVN_FAIL(KVN_ERR_WRITE_FAILED, "reverseFillImageCache: '%s'", f->spillPath);
    }
    return 0;
}

// Makes rows first..last (of the flipped picture in flipped mode) available
// in the cache.
int reverseFillImageCache(ImageFeed* f, int64_t first, int64_t last) {
    last = std::min<int64_t>(last, f->sourceHeight - 1);
    // A complete cache already has the wanted order, because reverseInLine ran before scaling.
    if (f->cacheHoldsAll) return 0;
    if (f->cacheFirst >= 0 && first >= f->cacheFirst && last <= f->cacheLast) return 0;
    const int64_t rowBytes = f->sourceRowBytes;
    // Enlarged alike in both modes, so that a range asked for always fits.
    if (f->capacity < last - first + 1) {
        if (int rc = imageFeedEnlargeCache(f, last - first)) return rc;
    }
    if (flipped(f)) {
        if (!f->inLineData && f->spillFile < 0) {
            if (int rc = makeSpill(f)) return rc;
        }
        for (int64_t i = first; i <= last; i++) {
            uint8_t* to = f->cache + (i - first) * rowBytes;
            // Row i of the flipped picture is row sourceHeight - 1 - i of the file: with 100 rows
            // of 64 bytes, row 0 lies at offset 99 * 64 = 6336. pread takes the offset itself, so
            // the descriptor's position after writing does not matter.
            int64_t offset = (f->sourceHeight - 1 - i) * rowBytes;
            if (f->inLineData) {
                memcpy(to, f->inLineData + offset, size_t(rowBytes));
            } else if (pread(f->spillFile, to, size_t(rowBytes), offset) != rowBytes) {
                return KVN_FAIL(KVN_ERR_READ_FAILED, "reverseFillImageCache: '%s'", f->spillPath);
            }
        }
        f->cacheFirst = first;
        f->cacheLast = last;
        return 0;
    }
    // After a forward fill rowsRead is cacheLast + 1, so rows still needed can move to the front
    // and reading resumes behind them. With 0..348 held and 347..352 wanted, 347 and 348 move and
    // row 349 is read next.
    int64_t held = 0;
    if (f->cacheFirst >= 0 && first >= f->cacheFirst && first <= f->cacheLast) {
        held = f->cacheLast - first + 1;
        memmove(f->cache, cacheRow(f, first), size_t(held * rowBytes));
    } else {
        if (f->rowsRead > first) {
            if (int rc = resetSource(f)) return rc;
        }
        // Rows before the window are read and dropped; the cache's first row
        // takes them.
        f->cacheFirst = f->cacheLast = -1;
        while (f->rowsRead < first) {
            if (int rc = readSourceRow(f, f->cache)) return rc;
        }
    }
    f->cacheFirst = first;
    // Fills up to the capacity and not just to last, so following output rows can be served
    // without reading.
    while (held < f->capacity && f->rowsRead < f->sourceHeight) {
        if (int rc = readSourceRow(f, f->cache + held * rowBytes)) return rc;
        held++;
    }
    f->cacheLast = first + held - 1;
    if (f->cacheLast < last) return KVN_FAIL(KVN_ERR_READ_FAILED, "reverseFillImageCache");
    return 0;
}

// A box of source rows or columns around output index `index`: the first
// and one past the last, at least one, within 0..size.
struct Span {
    int64_t first;
    int64_t end;
};

// The box is centred on start. With step 2.5 and start 7.5, first is int(6.75) = 6 and end is
// int(9.0) = 9, so 6, 7 and 8 count. With step 1 and start 7 it is 7 alone, so a flipped picture
// of unchanged size is not blurred. When enlarging, first + 1 keeps the box from being empty.
Span boxSpan(double start, double step, int64_t size) {
    int64_t first = int64_t(start - step / 2 + 0.5);
    first = std::clamp<int64_t>(first, 0, size - 1);
    int64_t end = int64_t(double(first) + step + 0.5);
    end = std::min(std::max(end, first + 1), size);
    return {first, end};
}

// 8 bits, box means: the boxes start at the truncated step position.
int imageFeedAverageRow(ImageFeed* f, uint8_t* row, int32_t r) {
    const double vstep = f->verticalStep;
    const double hstep = f->horizontalStep;
    Span rows = boxSpan(double(int64_t(r * vstep)), vstep, f->sourceHeight);
    if (int rc = reverseFillImageCache(f, rows.first, rows.end - 1)) return rc;
    const int32_t comps = f->components;
    const int32_t used = std::min(comps, 4);
    for (int32_t i = 0; i < f->outputWidth; i++) {
        Span cols = boxSpan(double(int64_t(i * hstep)), hstep, f->sourceWidth);
        int64_t sums[4] = {0, 0, 0, 0};
        for (int64_t y = rows.first; y < rows.end; y++) {
            const uint8_t* src = cacheRow(f, y) + cols.first * comps;
            for (int64_t x = cols.first; x < cols.end; x++, src += comps)
                for (int32_t c = 0; c < used; c++) sums[c] += src[c];
        }
        // At least 1, because boxSpan never returns an empty span, so the division is defined. It
        // drops the fraction: 0 and 255 average to 127.
        int64_t count = (rows.end - rows.first) * (cols.end - cols.first);
        uint8_t* out = row + int64_t(i) * comps;
        for (int32_t c = 0; c < used; c++) out[c] = uint8_t(sums[c] / count);
    }
    return 0;
}

// 1 bit: a pixel is set when at least half (rounded up past 127 of 255) of
// its box is set.
int scaleBitRow(ImageFeed* f, uint8_t* row, int32_t r) {
    const double vstep = f->verticalStep;
    const double hstep = f->horizontalStep;
    Span rows = boxSpan(r * vstep, vstep, f->sourceHeight);
    if (int rc = reverseFillImageCache(f, rows.first, rows.end - 1)) return rc;
    const int32_t comps = f->components;
    const int64_t samples = int64_t(f->outputWidth) * comps;
    for (int64_t j = 0; j < samples; j++) {
        int64_t i = j / comps, c = j % comps;
        Span cols = boxSpan(i * hstep, hstep, f->sourceWidth);
        int64_t set = 0;
        for (int64_t y = rows.first; y < rows.end; y++) {
            const uint8_t* src = cacheRow(f, y);
            for (int64_t x = cols.first; x < cols.end; x++) {
                int64_t bit = x * comps + c;
                set += (src[bit >> 3] >> (7 - (bit & 7))) & 1;
            }
        }
        int64_t count = (rows.end - rows.first) * (cols.end - cols.first);
        // The quotient is truncated before the test, so 1 of 2 set gives 127 and leaves the pixel
        // clear, while 2 of 3 gives 170 and sets it.
        if (255 * set / count >= 128) row[j >> 3] |= uint8_t(0x80 >> (j & 7));
    }
    return 0;
}

// 2 or 4 bits, nearest: sample j of the output row comes from the nearest
// source column, packed from the high bits down.
int scalePackedNearest(ImageFeed* f, uint8_t* row, int32_t r) {
    const int64_t y = std::min<int64_t>(f->sourceHeight - 1, int64_t(r * f->verticalStep + 0.5));
    if (int rc = reverseFillImageCache(f, y, y)) return rc;
    const uint8_t* src = cacheRow(f, y);
    const int32_t bits = f->bitsPerComponent, comps = f->components;
    const int32_t perByte = 8 / bits;
    const uint8_t mask = uint8_t((1 << bits) - 1);
    const int64_t samples = int64_t(f->outputWidth) * comps;
    for (int64_t j = 0; j < samples; j++) {
        int64_t i = j / comps, c = j % comps;
        int64_t x =
            std::min<int64_t>(int64_t(i * double(f->horizontalStep) + 0.5), f->sourceWidth - 1);
        int64_t s = x * comps + c;
        // Samples are packed from the high bits, so at 2 bits sample 5 sits in byte 1 with a shift
        // of (4 - 1 - 1) * 2 = 4.
        int shiftIn = (perByte - 1 - int(s % perByte)) * bits;
        uint8_t value = uint8_t((src[s / perByte] >> shiftIn) & mask);
        int shiftOut = (perByte - 1 - int(j % perByte)) * bits;
        row[j / perByte] |= uint8_t(value << shiftOut);
    }
    return 0;
}

// 8 bits or more, nearest: whole pixels copied.
int scalePixelNearest(ImageFeed* f, uint8_t* row, int32_t r) {
    // Truncates where scalePackedNearest rounds: at a step of 2.5, output row 1 takes source row 2
    // here and row 3 there.
    const int64_t y = std::min<int64_t>(f->sourceHeight - 1, int64_t(r * f->verticalStep));
    if (int rc = reverseFillImageCache(f, y, y)) return rc;
    const uint8_t* src = cacheRow(f, y);
    const int64_t pixelBytes =
        std::max<int64_t>(1, int64_t(f->components) * f->bitsPerComponent / 8);
    for (int32_t i = 0; i < f->outputWidth; i++) {
        int64_t x = std::min<int64_t>(int64_t(i * double(f->horizontalStep)), f->sourceWidth - 1);
        memcpy(row + i * pixelBytes, src + x * pixelBytes, size_t(pixelBytes));
    }
    return 0;
}

// Chooses the method by depth and sampling mode; one-bit rows use the box count whatever
// nearestSampling says. The row is cleared first because the packed scalers only add bits with |=
// and would mix in what the caller left there.
int imageFeedScaleRow(ImageFeed* f, int32_t r, uint8_t* row) {
    memset(row, 0, size_t(f->outputRowBytes));
    const int32_t bits = f->bitsPerComponent;
    if (bits == 8 && !f->nearestSampling) return imageFeedAverageRow(f, row, r);
    if (bits == 1) return scaleBitRow(f, row, r);
    if ((bits == 2 || bits == 4) && f->nearestSampling) return scalePackedNearest(f, row, r);
    if (f->nearestSampling && bits >= 8) return scalePixelNearest(f, row, r);
    // Any other depth: the nearest source row, unscaled, cut to the output row.
    const int64_t y = std::min<int64_t>(f->sourceHeight - 1, int64_t(r * f->verticalStep + 0.5));
    if (int rc = reverseFillImageCache(f, y, y)) return rc;
    memcpy(row, cacheRow(f, y), size_t(std::min(f->sourceRowBytes, f->outputRowBytes)));
    return 0;
}

}  // namespace

// All five picture hooks are checked here, which is why resetSource calls them untested. Bytes the
// engine supplies are borrowed, not copied, and must stay valid while rows are read; the stream is
// opened only without them.
ImageFeed* imageFeedCreate(DPObj* data, DPPicInfo* picture, int64_t sourceRowBytes) {
    const KVNImageEngineHooks* h = kvnImageEngineHooks();
    if (!h || !h->pictureSize || !h->pictureBytes || !h->streamOpen || !h->streamRead ||
        !h->streamClose) {
        KVN_FAIL(KVN_ERR_NOT_READY, "The picture feed has no engine");
        return nullptr;
    }
    if (sourceRowBytes < 0 || sourceRowBytes > INT32_MAX) {
        KVN_FAIL(KVN_ERR_RANGE, "imageFeedCreate");
        return nullptr;
    }
    auto* f = static_cast<ImageFeed*>(kvnMalloc(sizeof(ImageFeed), "Pic data feed"));
    if (!f) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "No room to read picture");
        return nullptr;
    }
    memset(f, 0, sizeof *f);
    f->picture = picture;
    f->data = data;
    f->sourceRowBytes = sourceRowBytes;
    // Zero is a valid descriptor, so the cleared record needs -1 here or dropSpill would close
    // descriptor 0.
    f->spillFile = -1;
    f->cacheFirst = f->cacheLast = -1;
    h->pictureSize(picture, &f->sourceWidth, &f->sourceHeight);
    f->outputWidth = f->sourceWidth;
    f->outputHeight = f->sourceHeight;
    f->outputRowBytes = sourceRowBytes;
    f->horizontalStep = 1.0f;
    f->verticalStep = 1.0;
    if (f->sourceHeight > 0 && sourceRowBytes > 0)
        f->inLineData = h->pictureBytes(picture, sourceRowBytes * f->sourceHeight);
    if (!f->inLineData) {
        f->stream = h->streamOpen(data);
        if (!f->stream) {
            free(f);
            kvnErrorOr(KVN_ERR_READ_FAILED);
            return nullptr;
        }
    }
    return f;
}

int imageFeedSetFlags(ImageFeed* feed, int32_t flags) {
    if (feed) feed->flags = flags;
    return 0;
}

int imageFeedSetOutput(ImageFeed* feed, int32_t width, int32_t height, int32_t components,
                       int32_t bitsPerComponent, int32_t nearest) {
    if (!feed) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "imageFeedSetOutput");
    if (components < 1 || components > 32 || bitsPerComponent < 1 || bitsPerComponent > 16)
        return KVN_FAIL(KVN_ERR_RANGE, "imageFeedSetOutput");
    feed->components = components;
    feed->bitsPerComponent = bitsPerComponent;
    feed->nearestSampling = uint8_t(nearest != 0);
    // The source's own size builds no cache here: unflipped rows then go straight to the caller,
    // and a flipped feed builds its cache at the first read.
    if (width == feed->sourceWidth && height == feed->sourceHeight) return 0;
    feed->outputWidth = width;
    feed->outputHeight = height;
    if (int rc = imageFeedCacheCreate(feed)) return rc;
    if (flipped(feed)) reverseInLine(feed);
    return 0;
}

// The row needs room for the unconverted samples: 100 CMYK pixels at 8 bits take 400 bytes, of
// which the first 300 hold RGB afterwards. A failed call does not advance rowsDelivered.
int imageFeedReadLine(ImageFeed* feed, uint8_t* row) {
    if (!feed || !row) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "imageFeedReadLine");
    if (feed->rowsDelivered >= feed->outputHeight)
        return KVN_FAIL(KVN_ERR_RANGE, "imageFeedReadLine: no row %d", feed->rowsDelivered);
    int rc;
    if (!feed->cache && !flipped(feed)) {
        rc = readSourceRow(feed, row);
    } else {
        // A flipped feed of unchanged size arrives here without a cache. The layout from
        // imageFeedSetOutput must be known by then, as the output row length is computed from it.
        rc = feed->cache ? 0 : imageFeedCacheCreate(feed);
        if (rc == 0 && flipped(feed)) reverseInLine(feed);
        if (rc == 0) rc = imageFeedScaleRow(feed, feed->rowsDelivered, row);
    }
    if (rc != 0) {
        // A failed feed keeps no spill file behind.
        dropSpill(feed);
        return rc;
    }
    const int64_t bytes = feed->outputRowBytes;
    // The inversion belongs to the samples (a falling Decode), so it comes
    // before any conversion: inverted CMYK converted is not inverted RGB.
    if (feed->flags & KVN_FEED_INVERT) {
        for (int64_t i = 0; i < bytes; i++) row[i] = uint8_t(~row[i]);
    }
    if (feed->flags & KVN_FEED_CMYK_TO_RGB) {
        convertCMYKtoRGB(row, row, bytes);
    } else if (feed->flags & KVN_FEED_LAB_TO_RGB) {
        convertLabtoRGB(row, row, bytes);
    }
    feed->rowsDelivered++;
    return 0;
}

void imageFeedFree(ImageFeed* feed) {
    if (!feed) return;
    if (feed->stream) {
        const KVNImageEngineHooks* h = kvnImageEngineHooks();
        if (h && h->streamClose) h->streamClose(feed->stream);
    }
    free(feed->cache);
    dropSpill(feed);
    free(feed);
}

// step is the pixel's size in bytes, and whole pixels are swapped so that their components keep
// their order. Three RGB pixels swap bytes 0..2 with 6..8 and the middle one stays.
void imageFeedMirrorRow(uint8_t* row, int32_t count, int32_t step) {
    if (!row || count <= 1 || step <= 0) return;
    for (int64_t i = 0, j = count - 1; i < j; i++, j--)
        std::swap_ranges(row + i * step, row + (i + 1) * step, row + j * step);
}

// Reverses the bits inside each byte, then the bytes. Unused bits of the last byte thus move to
// the front: with 10 pixels in 2 bytes, six unused bits lead and pixel 9 lands at bit 6.
void imageFeedMirrorBitRow(uint8_t* row, int32_t count) {
    if (!row || count <= 0) return;
    const int64_t bytes = (int64_t(count) + 7) / 8;
    for (int64_t i = 0; i < bytes; i++) {
        uint8_t b = row[i], r = 0;
        for (int k = 0; k < 8; k++) r = uint8_t(r | (((b >> k) & 1) << (7 - k)));
        row[i] = r;
    }
    std::reverse(row, row + bytes);
}

void imageFeedMirrorPackedRow(uint8_t* row, int32_t count, int32_t pixelBits) {
    if (!row || count <= 1 || pixelBits <= 0) return;
    if (pixelBits % 8 == 0) {
        imageFeedMirrorRow(row, count, pixelBits / 8);
        return;
    }
    // Pixels that do not fill whole bytes move bit by bit, so the row's
    // unused low bits stay at its end.
    const int64_t bits = int64_t(count) * pixelBits;
    // The copy is needed because early writes overwrite pixels that are still to be read. With
    // three 4-bit pixels the bytes 12 3F hold 1, 2, 3 and four unused bits, and become 32 1F.
    std::vector<uint8_t> from(row, row + (bits + 7) / 8);
    auto bitAt = [&](int64_t at) { return (from[size_t(at >> 3)] >> (7 - (at & 7))) & 1; };
    for (int64_t i = 0; i < count; i++) {
        const int64_t source = (int64_t(count) - 1 - i) * pixelBits;
        const int64_t target = i * pixelBits;
        for (int32_t b = 0; b < pixelBits; b++) {
            const int64_t at = target + b;
            const uint8_t mask = uint8_t(0x80 >> (at & 7));
            if (bitAt(source + b))
                row[at >> 3] |= mask;
            else
                row[at >> 3] &= uint8_t(~mask);
        }
    }
}

// Null brings back kvnMalloc. The setting applies to cache blocks of all feeds, not to the
// ImageFeed record, which imageFeedCreate takes from kvnMalloc directly.
void imageFeedSetAllocator(ImageFeedAllocFn alloc) { gAlloc = alloc; }
