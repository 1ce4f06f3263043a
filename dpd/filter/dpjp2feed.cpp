// JPXDecode feed. OpenJPEG reads from a file, so each decode copies the
// encoded data into a temporary file (removed before the decode returns),
// tries the JP2, J2K and JPT formats in turn inside guarded regions, and
// keeps the component planes; rows are built from them one at a time.
#include "dpd/filter/dpjp2feed.h"

#include <openjpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnsignal.h"
#include "global/io/kvnfile.h"

namespace {

// A decode (row length x height) above this is made at a reduced resolution.
constexpr uint64_t kMaxDecoded = 0x8FFFFF;
// The largest row the feed builds and the most encoded bytes it copies:
// sizes come from the file.
constexpr uint64_t kMaxRow = uint64_t(1) << 28;
constexpr uint64_t kMaxEncoded = uint64_t(1) << 31;

struct JP2Feed : DPFeed {
    opj_codec_t* codec;
    opj_image_t* image;
    opj_stream_t* stream;  // open only while a decode runs
    uint32_t width;        // at the current reduction level
    uint32_t height;
    uint32_t reduction;
    uint32_t components;
    uint32_t bits;  // of a delivered sample
    uint8_t* row;
    uint64_t rowLength;
    uint64_t rowLeft;
    uint8_t* rowPos;
    uint32_t rowsDone;
    uint8_t decoded;           // an image is held
    uint8_t checkSize;         // choose the reduction level at the next decode
    volatile uint8_t failure;  // OpenJPEG reported "Failed"
    uint8_t failed;            // the last decode failed: the feed has no data
};

JP2Feed* asJp2(DPFeed* f) { return static_cast<JP2Feed*>(f); }

void onError(const char* msg, void* user) {
    if (msg && strstr(msg, "Failed")) static_cast<JP2Feed*>(user)->failure = 1;
}

void onQuiet(const char*, void*) {}

void release(JP2Feed* f) {
    if (f->image) opj_image_destroy(f->image);
    if (f->codec) opj_destroy_codec(f->codec);
    free(f->row);
    f->image = nullptr;
    f->codec = nullptr;
    f->row = nullptr;
    f->decoded = 0;
    f->rowLeft = 0;
}

// Geometry at reduction level r from the image's right and bottom edges.
void geometry(const opj_image_t* img, uint32_t r, uint32_t* w, uint32_t* h) {
    double scale = double(uint64_t(1) << r);
    *w = uint32_t(double(img->x1) / scale + 0.999);
    *h = uint32_t(double(img->y1) / scale);
}

uint32_t sampleBits(uint32_t precision) { return precision > 8 ? 16 : precision; }

uint64_t rowBytes(uint32_t bits, uint32_t width, uint32_t components) {
    return (uint64_t(bits) * width * components + 7) / 8;
}

// The encoded bytes (up to the feed's length), cut before the first
// "endstream": a Length that runs past the stream's end is corrected so.
int readEncoded(JP2Feed* f, std::vector<uint8_t>& data) {
    // A feed made without a length reads its upstream to the end.
    uint64_t want = f->length ? std::min(f->length, kMaxEncoded) : kMaxEncoded;
    data.resize(size_t(std::min<uint64_t>(want, 1 << 20)));
    uint64_t have = 0;
    while (have < want) {
        if (have == data.size()) data.resize(size_t(std::min<uint64_t>(want, have * 2)));
        int64_t got = dpFeedRead(f->upstream, data.data() + have, data.size() - have);
        if (got <= 0) break;
        have += uint64_t(got);
    }
    data.resize(size_t(have));
    static const char kEnd[] = "endstream";
    auto hit = std::search(data.begin(), data.end(), kEnd, kEnd + 9);
    data.erase(hit, data.end());
    return 0;
}

// One codec format tried on the file; the image when it decoded. Runs in a
// guarded region: nothing here needs a destructor.
void tryFormat(JP2Feed* f, OPJ_CODEC_FORMAT format, const char* path) {
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    params.cp_reduce = f->reduction;
    params.cp_layer = 0;
    f->codec = opj_create_decompress(format);
    if (!f->codec) return;
    opj_set_error_handler(f->codec, onError, f);
    opj_set_warning_handler(f->codec, onQuiet, f);
    opj_set_info_handler(f->codec, onQuiet, f);
    f->failure = 0;
    f->stream = nullptr;
    volatile int trapped = 0;
    KVN_GUARD_BEGIN(trapped)
    if (opj_setup_decoder(f->codec, &params) &&
        (f->stream = opj_stream_create_default_file_stream(path, OPJ_TRUE)) != nullptr &&
        opj_read_header(f->stream, f->codec, &f->image) &&
        opj_set_decode_area(f->codec, f->image, 0, 0, 0, 0)) {
        if (f->checkSize) {
            // The level is chosen from the header, so that even the first
            // decode of a large image stays small.
            uint32_t levels = 1;
            if (opj_codestream_info_v2_t* info = opj_get_cstr_info(f->codec)) {
                if (info->m_default_tile_info.tccp_info)
                    levels = info->m_default_tile_info.tccp_info[0].numresolutions;
                opj_destroy_cstr_info(&info);
            }
            uint32_t bits = sampleBits(f->image->numcomps ? f->image->comps[0].prec : 8);
            uint32_t r = f->reduction, w, h;
            for (;;) {
                geometry(f->image, r, &w, &h);
                if (h == 0 || rowBytes(bits, w, f->image->numcomps) <= kMaxDecoded / h ||
                    r + 1 >= levels)
                    break;
                r++;
            }
            if (r != f->reduction && opj_set_decoded_resolution_factor(f->codec, r))
                f->reduction = r;
            f->checkSize = 0;
        }
        if (!f->failure) {
            bool ok = opj_decode(f->codec, f->stream, f->image) &&
                      opj_end_decompress(f->codec, f->stream);
            // A decode that stopped without a failure keeps what it has.
            if (!ok && f->failure) {
                opj_image_destroy(f->image);
                f->image = nullptr;
            }
        }
    }
    KVN_GUARD_END
    if (trapped && f->image) {
        opj_image_destroy(f->image);
        f->image = nullptr;
    }
    if (f->stream) opj_stream_destroy(f->stream);
    f->stream = nullptr;
    // An image without samples (the header failed) is no image.
    if (f->image) {
        bool complete = f->image->numcomps > 0;
        for (uint32_t c = 0; c < f->image->numcomps; c++)
            if (!f->image->comps[c].data || !f->image->comps[c].w || !f->image->comps[c].h)
                complete = false;
        if (!complete) {
            opj_image_destroy(f->image);
            f->image = nullptr;
        }
    }
    if (!f->image) {
        opj_destroy_codec(f->codec);
        f->codec = nullptr;
    }
}

int jp2Reset(DPFeed* feed) {
    JP2Feed* f = asJp2(feed);
    release(f);
    f->failed = 1;
    f->rowsDone = 0;
    if (!dpJP2VersionAccepted(opj_version()))
        return KVN_FAIL(KVN_ERR_SYSTEM, "OpenJpeg library is not '%s' but '%s'", "2.3.0",
                        opj_version());
    std::vector<uint8_t> data;
    readEncoded(f, data);
    char path[KVN_PATH_SIZE];
    if (int rc = kvnTempFile(path)) return rc;
    FILE* out = fopen(path, "wb");
    bool written = out && fwrite(data.data(), 1, data.size(), out) == data.size();
    if (out && fclose(out) != 0) written = false;
    if (!written) {
        int rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "'%s', '%s'", path, strerror(errno));
        unlink(path);
        return rc;
    }
    static const OPJ_CODEC_FORMAT kFormats[] = {OPJ_CODEC_JP2, OPJ_CODEC_J2K, OPJ_CODEC_JPT};
    for (OPJ_CODEC_FORMAT format : kFormats) {
        tryFormat(f, format, path);
        if (f->image) break;
    }
    unlink(path);
    if (!f->image) {
        f->checkSize = 0;
        feed->atEnd = 1;
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Unsupported type of JPEG2000 image");
    }
    geometry(f->image, f->reduction, &f->width, &f->height);
    f->components = f->image->numcomps;
    f->bits = sampleBits(f->image->comps[0].prec);
    uint64_t length = rowBytes(f->bits, f->width, f->components);
    if (length == 0 || length > kMaxRow || f->height == 0) {
        release(f);
        feed->atEnd = 1;
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Unsupported type of JPEG2000 image");
    }
    f->row = static_cast<uint8_t*>(kvnMalloc(size_t(length), "JP2 ScanBuff"));
    if (!f->row) {
        release(f);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    f->rowLength = length;
    f->decoded = 1;
    f->failed = 0;
    return 0;
}

// The sample of component c for pixel (x, y) of the image grid, taken
// inside the component's own plane, as an unsigned value of `bits` bits.
uint32_t sample(const JP2Feed* f, const opj_image_comp_t& c, uint32_t x, uint32_t y) {
    uint64_t cx = c.w == f->width ? x : std::min<uint64_t>(uint64_t(x) * c.w / f->width, c.w - 1);
    uint64_t cy = c.h == f->height ? y : std::min<uint64_t>(uint64_t(y) * c.h / f->height, c.h - 1);
    cx = std::min<uint64_t>(cx, c.w - 1);
    cy = std::min<uint64_t>(cy, c.h - 1);
    int64_t v = c.data[cy * c.w + cx];
    uint32_t prec = std::clamp<uint32_t>(c.prec, 1, 31);
    if (c.sgnd) v += int64_t(1) << (prec - 1);
    v = std::clamp<int64_t>(v, 0, (int64_t(1) << prec) - 1);
    if (prec > f->bits) return uint32_t(v >> (prec - f->bits));
    return uint32_t(v << (f->bits - prec));
}

bool nextRow(JP2Feed* f) {
    if (!f->decoded || f->rowsDone >= f->height) {
        f->atEnd = 1;
        return false;
    }
    uint32_t y = f->rowsDone++;
    uint8_t* out = f->row;
    if (f->bits == 8 || f->bits == 16) {
        for (uint32_t x = 0; x < f->width; x++)
            for (uint32_t c = 0; c < f->components; c++) {
                uint32_t v = sample(f, f->image->comps[c], x, y);
                if (f->bits == 16) *out++ = uint8_t(v >> 8);
                *out++ = uint8_t(v);
            }
    } else {
        uint32_t acc = 0, held = 0;
        for (uint32_t x = 0; x < f->width; x++)
            for (uint32_t c = 0; c < f->components; c++) {
                acc = acc << f->bits | sample(f, f->image->comps[c], x, y);
                held += f->bits;
                while (held >= 8) {
                    held -= 8;
                    *out++ = uint8_t(acc >> held);
                }
            }
        if (held) *out++ = uint8_t(acc << (8 - held));
    }
    f->rowPos = f->row;
    f->rowLeft = f->rowLength;
    return true;
}

int64_t jp2Read(DPFeed* feed, void* buffer, uint64_t count) {
    JP2Feed* f = asJp2(feed);
    if (feed->atEnd || f->failed) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < count) {
        if (f->rowLeft == 0 && !nextRow(f)) break;
        uint64_t n = std::min(count - done, f->rowLeft);
        memcpy(out + done, f->rowPos, n);
        f->rowPos += n;
        f->rowLeft -= n;
        done += n;
    }
    if (done == 0 && count > 0) return -1;
    return int64_t(done);
}

int jp2Getc(DPFeed* feed) {
    uint8_t c;
    return jp2Read(feed, &c, 1) == 1 ? c : -1;
}

int jp2EOF(DPFeed* feed) { return feed->atEnd; }

void jp2Seek(DPFeed*, int64_t, int) {}

int64_t jp2Tell(DPFeed*) { return 0; }

void jp2Close(DPFeed* feed) {
    release(asJp2(feed));
    feed->atEnd = 1;
}

void jp2Free(DPFeed* feed) {
    release(asJp2(feed));
    free(feed);
}

DPFeed* jp2Dup(DPFeed* feed);

DPFeed* makeJp2(DPFeed* source, uint64_t length) {
    DPFeed* f = dpFeedAlloc(sizeof(JP2Feed), DP_FEED_JPX, source, "JP2 Feed");
    if (!f) return nullptr;
    f->ops = {jp2Free, jp2Dup, jp2EOF, jp2Getc, jp2Read, jp2Seek, jp2Tell, jp2Reset, jp2Close};
    f->length = length;
    return f;
}

DPFeed* jp2Dup(DPFeed* feed) {
    return dpFeedDupOver(feed, [](DPFeed* up, const DPFeed* f) { return makeJp2(up, f->length); });
}

}  // namespace

bool dpJP2VersionAccepted(const char* version) {
    int major = 0, minor = 0;
    if (!version || sscanf(version, "%d.%d", &major, &minor) != 2) return false;
    return major > 2 || (major == 2 && minor >= 3);
}

int dpJP2FeedGetImage(DPFeed* feed, DPJPXGeometry* out) {
    if (!feed || feed->kind != DP_FEED_JPX) return 0;
    JP2Feed* f = asJp2(feed);
    f->checkSize = 1;
    dpFeedResetChain(feed);
    f->checkSize = 0;
    if (!f->image) return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Unable to load image");
    out->width = int32_t(f->width);
    out->height = int32_t(f->height);
    out->fullWidth = int32_t(f->image->x1);
    out->fullHeight = int32_t(f->image->y1);
    out->bitsPerComponent = uint8_t(f->bits);
    out->components = uint8_t(f->components);
    out->reduction = uint8_t(f->reduction);
    release(f);
    return 0;
}

DPFeed* dpJP2FeedCreate(DPFeed* source, uint64_t length) { return makeJp2(source, length); }
