// Image samples: the inline-image operator that reads them from the content
// at once, the pre-loader that reads an XObject's on demand, the Decode
// inversion and the reading of one sample.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpparse.h"
#include "global/core/kvnerror.h"

namespace {

constexpr uint32_t kChunk = 64 * 1024;

// Bytes per row and the whole size of width x height samples, in 64 bits;
// 0 after recording error 19 for a size that is not positive or too large.
int64_t sampleBytes(int64_t width, int64_t height, int64_t comps, int64_t bits, int64_t* rowBytes) {
    if (width <= 0 || height <= 0 || comps <= 0 || bits <= 0 || width > DP_IMAGE_MAX_BYTES ||
        height > DP_IMAGE_MAX_BYTES) {
        KVN_ERROR(KVN_ERR_RANGE, "Image size %lld x %lld", (long long)width, (long long)height);
        return 0;
    }
    int64_t row = (width * comps * bits + 7) / 8;
    if (row > DP_IMAGE_MAX_BYTES || row * height > DP_IMAGE_MAX_BYTES) {
        KVN_ERROR(KVN_ERR_RANGE, "Image size %lld x %lld", (long long)width, (long long)height);
        return 0;
    }
    if (rowBytes) *rowBytes = row;
    return row * height;
}

// Reads up to `want` bytes, growing the buffer only as data arrive, so that
// a large declared size over little data costs little.
template <typename ReadFn>
void readUpTo(std::vector<uint8_t>& out, int64_t want, ReadFn read) {
    while (int64_t(out.size()) < want) {
        size_t at = out.size();
        uint32_t n = uint32_t(std::min<int64_t>(kChunk, want - int64_t(at)));
        out.resize(at + n);
        int64_t got = read(out.data() + at, n);
        if (got <= 0) {
            out.resize(at);
            break;
        }
        out.resize(at + size_t(got));
    }
}

int componentsOf(const DPImageData* data) { return dpImageDataComponents(data); }
int bitsOf(const DPImageData* data) { return dpImageDataBits(data); }

bool isAsciiFilter(DPDict* dict) {
    DPObj* f = dpDictValue(dict, "Filter");
    if (!f) f = dpDictValue(dict, "F");
    if (f && f->type == DP_NAME) return dpIsAsciiFilterName(dpNameGetStr(f->u.name));
    if (f && f->type == DP_ARRAY)
        for (int32_t i = 0; i < dpArrayLen(f->u.array); i++) {
            DPObj* e = dpArrayGetObj(f->u.array, i);
            if (e && e->type == DP_NAME && dpIsAsciiFilterName(dpNameGetStr(e->u.name)))
                return true;
        }
    return false;
}

bool isEndByte(int c) { return c == -1 || c == ' ' || c == '\r' || c == '\n'; }

// Consumes the content up to and including "EI" and the blank after it (or
// to the end of the data); "EI" followed by anything else is no end.
void skipToEndImage(DPFeed* feed) {
    int prev = -1;
    for (int c = dpFeedGetc(feed); c != -1; c = dpFeedGetc(feed)) {
        if (prev == 'E' && c == 'I') {
            int after = dpFeedGetc(feed);
            if (isEndByte(after)) return;
            c = after;
        }
        prev = c;
    }
}

// `count` bits from bit position `pos` of the data, most significant first;
// bits beyond the data read 0.
uint32_t readBits(const DPImageData* data, int64_t pos, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; i++, pos++) {
        int64_t byte = pos >> 3;
        int bit = 0;
        if (byte >= 0 && byte < data->dataLength) bit = (data->data[byte] >> (7 - (pos & 7))) & 1;
        v = (v << 1) | uint32_t(bit);
    }
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Inline images

int dpfBeginImage(DPParseContext* ctx) { return dpfDictBegin(ctx); }

int dpfEndImage(DPParseContext*) { return 0; }

int dpfImageData(DPParseContext* ctx) {
    DPPage* page = dpParseContextGetPage(ctx);
    if (int rc = dpfDictEnd(ctx)) return rc;
    DPObj* top = dpParseContextPop(ctx);
    if (!top) return kvnErrorOr(KVN_ERR_STACK_UNDERFLOW);
    DPDict* dict = top->type == DP_DICT ? top->u.dict : nullptr;
    DPFeed* feed = dpStreamGetFeed(dpParseContextCurrentStream(ctx));
    if (!page || !page->doc || !feed || !dict) {
        skipToEndImage(feed);
        return KVN_FAIL(KVN_ERR_PARSE, "Bad context for inline image");
    }

    // The separator after ID.
    if (isAsciiFilter(dict)) {
        int c = dpFeedGetc(feed);
        while (c == '\r' || c == '\n') c = dpFeedGetc(feed);
        if (c != -1) dpFeedUngetc(feed, c);
    } else if (dpFeedGetc(feed) == '\r') {
        int c = dpFeedGetc(feed);
        if (c != '\n' && c != -1) dpFeedUngetc(feed, c);
    }

    DPStream* stream = dpStreamCreate(page->doc, page->objectArena);
    DPVisObj* obj = dpVisObjCreate(page->objectArena, DP_VIS_INLINE_IMAGE,
                                   dpVisObjGetOC(dpParseContextCurrentContainer(ctx)));
    if (!stream || !obj) {
        skipToEndImage(feed);
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Inline image data");
    }
    dpStreamSetDict(stream, dict);
    dpStreamSetInlineImage(stream, 1);
    auto* img = static_cast<DPImageObj*>(obj);
    img->inlineStream = stream;
    int64_t length = 0;
    int rc = dpImageObjectInit(ctx, obj, stream, nullptr);
    DPImageData* data = rc ? nullptr : img->info->data;
    if (data && !(length = sampleBytes(img->info->width, img->info->height, componentsOf(data),
                                       data->bitsPerComponent, nullptr)))
        rc = kvnErrorOr(KVN_ERR_RANGE);
    if (rc) {
        // The rest of the content still runs: the image's data are passed over.
        skipToEndImage(feed);
        return rc;
    }

    dpStreamSetLength(stream, uint64_t(length));
    dpStreamSetFeed(stream, feed);
    if (DPObj* filter = dpStreamGetFilter(page->doc, stream)) {
        if ((rc = dpStreamApplyFilters(stream, filter))) {
            dpStreamFreeFeedsTo(stream, feed);
            skipToEndImage(feed);
            return rc;
        }
    }
    DPFeed* head = stream->chain;
    dpFeedSetMode(head, 1);
    if (head != feed) dpFeedReset(head, feed);
    std::vector<uint8_t> bytes;
    readUpTo(bytes, length, [&](uint8_t* at, uint32_t n) { return dpFeedRead(head, at, n); });
    data->dataLength = int32_t(bytes.size());
    data->data = static_cast<uint8_t*>(kvnChainAllocX(page->objectArena, bytes.size() + 1));
    if (!data->data) {
        dpStreamFreeFeedsTo(stream, feed);
        skipToEndImage(feed);
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Inline image data");
    }
    if (!bytes.empty()) memcpy(data->data, bytes.data(), bytes.size());
    // The held samples carry the whole Decode array, as a pre-loaded image's
    // do (the load read it for grey images only).
    dpImageReadDecode(obj);
    dpImageApplyDecodeInversion(page, obj, data->dataLength);
    dpStreamFreeFeedsTo(stream, feed);
    dpStreamSetFeed(stream, nullptr);
    skipToEndImage(feed);
    dpFeedSetMode(feed, 0);

    obj->kind = DP_VIS_INLINE_IMAGE;
    if ((rc = dpGStateSnapshotExtGState(page, obj))) return rc;
    dpVisObjDetach(obj);
    dpPageAppendVisual(page, obj);
    return 0;
}

// ---------------------------------------------------------------------------
// Pre-loading and the Decode inversion

int dpImageDataComponents(const DPImageData* data) {
    if (data->decodedComps) return data->decodedComps;
    if (data->imageMask) return 1;
    return data->colour.count ? data->colour.count : 1;
}

int dpImageDataBits(const DPImageData* data) {
    return data->decodedBits ? data->decodedBits : data->bitsPerComponent;
}

int dpImagePreLoad(DPPage* page, DPVisObj* obj) {
    DPPicInfo* info = dpImageGetPicInfo(obj);
    DPImageData* data = info ? info->data : nullptr;
    if (!page || !page->doc || !data || data->data) return 0;
    auto* img = static_cast<DPImageObj*>(obj);
    DPStream* stream = img->xobject ? img->xobject : img->inlineStream;
    if (!stream) return 0;
    dpImageReadDecode(obj);
    int64_t width = info->savedWidth ? info->savedWidth : info->width;
    int64_t height = info->savedHeight ? info->savedHeight : info->height;
    int64_t rowBytes = 0;
    int64_t want = sampleBytes(width, height, componentsOf(data), bitsOf(data), &rowBytes);
    if (!want) return kvnErrorOr(KVN_ERR_RANGE);
    dpStreamCloseFeeds(stream);
    if (int rc = dpStreamReset(stream)) return rc;
    // The buffer grows as data arrive and is held to its final size in
    // place: a large image never exists twice in memory.
    uint8_t* bytes = nullptr;
    int64_t got = 0, room = 0;
    while (got < want) {
        if (got == room) {
            int64_t more = std::min(want, std::max<int64_t>(room * 2, kChunk));
            auto* grown = static_cast<uint8_t*>(realloc(bytes, size_t(more)));
            if (!grown) {
                free(bytes);
                dpStreamCloseFeeds(stream);
                return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpImagePreLoad");
            }
            bytes = grown, room = more;
        }
        uint32_t n = uint32_t(std::min<int64_t>(kChunk, room - got));
        int64_t read = dpStreamRead(stream, bytes + got, n);
        if (read <= 0) break;
        got += read;
    }
    dpStreamCloseFeeds(stream);
    if (got == 0) {
        free(bytes);
        return kvnErrorOr(KVN_ERR_READ_FAILED);
    }
    if (got < room)
        if (auto* held = static_cast<uint8_t*>(realloc(bytes, size_t(got)))) bytes = held;
    data->data = bytes;
    data->dataOnHeap = 1;
    data->dataLength = int32_t(got);
    page->doc->imageMemory += got;
    // A stream that nearly arrived shows the rows it holds.
    if (got < want && got * 10 > want * 9) info->height = int32_t(got / rowBytes);
    return dpImageApplyDecodeInversion(page, obj, got);
}

void dpImageReadDecode(DPVisObj* obj) {
    const char* filter = dpImageGetFilterName(obj);
    if (!filter || strcmp(filter, "JPXDecode"))
        kvnImageReadDecodeArray(obj, dpImageGetStreamDict(obj));
}

int dpImageApplyDecodeInversion(DPPage*, DPVisObj* obj, int64_t count) {
    DPPicInfo* info = dpImageGetPicInfo(obj);
    DPImageData* data = info ? info->data : nullptr;
    if (!data || !data->decode.present || !data->data) return 0;
    if (count > data->dataLength) count = data->dataLength;
    dpImageInvertDecoded(data, data->data, count);
    return 0;
}

void dpImageInvertDecoded(const DPImageData* data, uint8_t* bytes, int64_t count) {
    if (!data || !data->decode.present || !bytes) return;
    int bits = bitsOf(data);
    if (bits == 1) {
        if (data->decode.values[1] == 0)
            for (int64_t i = 0; i < count; i++) bytes[i] = uint8_t(~bytes[i]);
    } else if (bits == 8) {
        int n = componentsOf(data);
        if (n > 15) n = 15;
        for (int c = 0; c < n; c++) {
            if (data->decode.values[2 * c + 1] != 0) continue;
            for (int64_t i = c; i < count; i += n) bytes[i] = uint8_t(~bytes[i]);
        }
    }
}

// ---------------------------------------------------------------------------
// One sample

int dpImageReadRows(const DPImageData* data, DPColour* out, int32_t x, int32_t y, int32_t width) {
    if (!data || !out || !data->data || x < 0 || y < 0 || width <= 0) return 0;
    int n = componentsOf(data);
    int b = bitsOf(data);
    if (n > DP_COLOUR_MAX_COMPS || b <= 0 || b > 16) return 0;
    int64_t rowBits = ((int64_t(width) * n * b + 7) / 8) * 8;
    int64_t pos = int64_t(y) * rowBits + int64_t(x) * n * b;
    if (data->colour.space == DP_CS_INDEXED && !data->imageMask) {
        // The raw index, whatever its depth; 1-bit data were already
        // inverted where the Decode asked for it.
        out->comps[0] = b <= 8 ? float(readBits(data, pos, b)) : 0.0f;
        return 0;
    }
    const float scale = float((uint32_t(1) << b) - 1);
    for (int c = 0; c < n; c++)
        out->comps[c] = float(readBits(data, pos + int64_t(c) * b, b)) / scale;
    return 0;
}

int dpPicInfoReadRows(const DPPicInfo* info, DPColour* out, int32_t x, int32_t y, int32_t width) {
    if (!info || !info->data || !out) return 0;
    *out = info->data->colour;
    return dpImageReadRows(info->data, out, x, y, width);
}
