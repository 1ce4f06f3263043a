// RunLength decode feed: a length byte L below 128 is followed by L + 1
// literal bytes, one above 128 by a byte repeated 257 - L times, and 128
// ends the data. One run at a time is decoded into the feed's buffer.
#include "dpd/filter/dprlefeed.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

struct RleFeed : DPFeed {
    uint8_t left;  // bytes of the current run still to deliver
    uint8_t* readPos;
    uint8_t run[128];
    uint8_t runLength;
};

RleFeed* asRle(DPFeed* f) { return static_cast<RleFeed*>(f); }

// Decodes the next run; false at the end of the data.
bool nextRun(RleFeed* f) {
    int length = dpFeedGetc(f->upstream);
    f->consumed++;
    int64_t n = 0;
    if (length >= 0 && length < 128) {
        // Short reads are retried: only the end of the upstream shortens a run.
        for (int64_t got; n <= length && (got = dpFeedRead(f->upstream, f->run + n, uint64_t(length + 1 - n))) > 0;)
            n += got;
        f->consumed += length + 1;
    } else if (length > 128) {
        int byte = dpFeedGetc(f->upstream);
        f->consumed++;
        if (byte >= 0) {
            n = 257 - length;
            memset(f->run, byte, size_t(n));
        }
    } else {
        // 128 or the end of the upstream; the byte after the marker goes too.
        dpFeedGetc(f->upstream);
    }
    if (n <= 0) {
        f->atEnd = 1;
        return false;
    }
    f->runLength = uint8_t(n);
    f->left = uint8_t(n);
    f->readPos = f->run;
    return true;
}

int rleGetc(DPFeed* feed) {
    RleFeed* f = asRle(feed);
    if (f->atEnd || (f->left == 0 && !nextRun(f))) return -1;
    f->left--;
    return *f->readPos++;
}

int64_t rleRead(DPFeed* feed, void* buffer, uint64_t count) {
    RleFeed* f = asRle(feed);
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < count && !f->atEnd && (f->left || nextRun(f))) {
        uint64_t n = std::min<uint64_t>(count - done, f->left);
        memcpy(out + done, f->readPos, n);
        f->readPos += n;
        f->left = uint8_t(f->left - n);
        done += n;
    }
    return int64_t(done);
}

int rleEOF(DPFeed* feed) { return feed->atEnd; }

void rleSeek(DPFeed*, int64_t, int) {}

int64_t rleTell(DPFeed* feed) { return feed->consumed; }

int rleReset(DPFeed* feed) {
    asRle(feed)->left = 0;
    return 0;
}

void rleFree(DPFeed* feed) { free(feed); }

DPFeed* rleDup(DPFeed* feed);

DPFeed* makeRle(DPFeed* source, uint64_t length) {
    DPFeed* f = dpFeedAlloc(sizeof(RleFeed), DP_FEED_RUNLENGTH, source, "Rle feed");
    if (!f) return nullptr;
    f->ops = {rleFree, rleDup, rleEOF, rleGetc, rleRead, rleSeek, rleTell, rleReset, nullptr};
    f->length = length;
    return f;
}

DPFeed* rleDup(DPFeed* feed) {
    return dpFeedDupOver(feed, [](DPFeed* up, const DPFeed* f) { return makeRle(up, f->length); });
}

}  // namespace

DPFeed* dpRleFeedCreate(DPFeed* source, uint64_t length) { return makeRle(source, length); }
