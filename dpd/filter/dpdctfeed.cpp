// DCTDecode feed: libjpeg decodes the upstream's JPEG data and the feed hands
// out its output rows (YCbCr as RGB, YCCK as CMYK, grey and CMYK as they
// are), one row held at a time. libjpeg's fatal errors come back through a
// jump buffer that is live around every libjpeg call, so a damaged image ends
// the feed with an engine error instead of ending the process.
#include "dpd/filter/dpdctfeed.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

// Bytes asked from the upstream per refill; mode 1 takes one byte at a time
// so that the decoder never reads past the image (inline images).
constexpr size_t kInputSize = 32768;

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

struct SourceManager {
    jpeg_source_mgr pub;
    DPFeed* upstream;
    JOCTET* buffer;
    size_t size;
};

struct DCTFeed : DPFeed {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    SourceManager* src;
    uint8_t created;   // cinfo holds a decompression object
    uint8_t active;    // decompression started and not yet finished
    uint8_t finished;  // every row was read and the end marker taken
    uint8_t error;     // a row could not be read: -1 from now on
    uint8_t* row;
    uint64_t rowLength;  // output width x components
    uint64_t rowLeft;
    uint8_t* rowPos;
    uint32_t rowsRead;
};

DCTFeed* asDct(DPFeed* f) { return static_cast<DCTFeed*>(f); }

[[noreturn]] void fatalError(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    KVN_ERROR(KVN_ERR_SYSTEM, "JPEG Engine error: %s", text);
    longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void initSource(j_decompress_ptr) {}

// An upstream that has nothing more (0 or -1) gets an end-of-image marker
// after libjpeg's warning, so a cut image still ends.
boolean fillInput(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
    int64_t got = dpFeedRead(src->upstream, src->buffer, src->size);
    if (got <= 0) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
        src->pub.next_input_byte = kEnd;
        src->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = size_t(got);
    return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    while (uint64_t(count) > src->bytes_in_buffer) {
        count -= long(src->bytes_in_buffer);
        fillInput(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

void termSource(j_decompress_ptr) {}

// Ends decoding and frees libjpeg's memory, the source and the row.
void release(DCTFeed* d) {
    if (d->created) jpeg_destroy_decompress(&d->cinfo);
    if (d->src) free(d->src->buffer);
    free(d->src);
    free(d->row);
    d->src = nullptr;
    d->row = nullptr;
    d->created = d->active = 0;
}

// A row that cannot be had ends the feed; libjpeg's error, if any, stays
// recorded.
void fail(DCTFeed* d) {
    d->error = 1;
    d->atEnd = 1;
    release(d);
}

// Makes the next row current; false at the end of the image or after an
// error. Past the last row the end marker is read (so that an upstream in
// mode 1 stands right after the image).
bool nextRow(DCTFeed* d) {
    if (d->error || !d->active) return false;
    if (setjmp(d->err.jump)) {
        fail(d);
        return false;
    }
    if (d->cinfo.output_scanline >= d->cinfo.output_height) {
        if (!d->finished) {
            d->finished = 1;
            jpeg_finish_decompress(&d->cinfo);
        }
        d->atEnd = 1;
        return false;
    }
    JSAMPROW rows[1] = {d->row};
    if (jpeg_read_scanlines(&d->cinfo, rows, 1) != 1) {
        fail(d);
        return false;
    }
    d->rowPos = d->row;
    d->rowLeft = d->rowLength;
    d->rowsRead++;
    return true;
}

int dctGetc(DPFeed* feed) {
    DCTFeed* d = asDct(feed);
    if (d->rowLeft == 0 && !nextRow(d)) return -1;
    d->rowLeft--;
    return *d->rowPos++;
}

int64_t dctRead(DPFeed* feed, void* buffer, uint64_t count) {
    DCTFeed* d = asDct(feed);
    if (d->error) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < count) {
        if (d->rowLeft == 0 && !nextRow(d)) break;
        uint64_t n = std::min(count - done, d->rowLeft);
        memcpy(out + done, d->rowPos, n);
        d->rowPos += n;
        d->rowLeft -= n;
        done += n;
    }
    if (done == 0 && count > 0) return -1;
    return int64_t(done);
}

int dctEOF(DPFeed* feed) { return feed->atEnd; }

void dctSeek(DPFeed*, int64_t, int) {}

int64_t dctTell(DPFeed*) { return 0; }

void dctClose(DPFeed* feed) {
    release(asDct(feed));
    feed->atEnd = 1;
}

int dctReset(DPFeed* feed) {
    DCTFeed* d = asDct(feed);
    release(d);
    d->error = d->finished = 0;
    d->rowLeft = 0;
    d->rowsRead = 0;
    size_t size = feed->mode == 0 ? kInputSize : 1;
    d->src = static_cast<SourceManager*>(kvnMalloc(sizeof(SourceManager), "jpeg Data feed"));
    if (!d->src) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    memset(d->src, 0, sizeof *d->src);
    d->src->buffer = static_cast<JOCTET*>(kvnMalloc(size, "JPEG low level buffer"));
    if (!d->src->buffer) {
        release(d);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    d->src->size = size;
    d->src->upstream = feed->upstream;
    d->src->pub.init_source = initSource;
    d->src->pub.fill_input_buffer = fillInput;
    d->src->pub.skip_input_data = skipInput;
    d->src->pub.resync_to_restart = jpeg_resync_to_restart;
    d->src->pub.term_source = termSource;

    d->cinfo.err = jpeg_std_error(&d->err.pub);
    d->err.pub.error_exit = fatalError;
    if (setjmp(d->err.jump)) {
        fail(d);
        d->error = 0;
        return kvnErrorOr(KVN_ERR_SYSTEM);
    }
    jpeg_create_decompress(&d->cinfo);
    d->created = 1;
    d->cinfo.src = &d->src->pub;
    jpeg_read_header(&d->cinfo, TRUE);
    jpeg_start_decompress(&d->cinfo);
    // At most 65,500 x 10 components, so the product cannot overflow in 64
    // bits; it is checked anyway because it sizes the row.
    uint64_t rowLength = uint64_t(d->cinfo.output_width) * uint64_t(d->cinfo.output_components);
    if (rowLength == 0 || rowLength > (uint64_t(1) << 24)) {
        release(d);
        return KVN_FAIL(KVN_ERR_SYSTEM, "JPEG Engine error: row of %llu bytes",
                        (unsigned long long)rowLength);
    }
    d->row = static_cast<uint8_t*>(kvnMalloc(size_t(rowLength), "DCT ScanBuff"));
    if (!d->row) {
        release(d);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    d->rowLength = rowLength;
    d->active = 1;
    return 0;
}

void dctFree(DPFeed* feed) {
    release(asDct(feed));
    free(feed);
}

DPFeed* dctDup(DPFeed* feed);

DPFeed* makeDct(DPFeed* source, uint64_t length) {
    DPFeed* f = dpFeedAlloc(sizeof(DCTFeed), DP_FEED_DCT, source, "DCT Feed");
    if (!f) return nullptr;
    f->ops = {dctFree, dctDup, dctEOF, dctGetc, dctRead, dctSeek, dctTell, dctReset, dctClose};
    f->length = length;
    return f;
}

DPFeed* dctDup(DPFeed* feed) {
    return dpFeedDupOver(feed, [](DPFeed* up, const DPFeed* f) { return makeDct(up, f->length); });
}

}  // namespace

DPFeed* dpDCTFeedCreate(DPFeed* source, uint64_t length) { return makeDct(source, length); }
