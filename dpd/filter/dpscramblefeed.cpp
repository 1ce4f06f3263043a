// The private scramble feed.
#include "dpd/filter/dpscramblefeed.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The data are deflated after scrambling, so the mapping keeps what Flate
// finds in them: one bijective byte map for each 64 KiB of the data (wider
// than the deflate window), picked by the position, which keeps seeking
// simple.
constexpr unsigned kMultiplier = 167;  // odd: a bijection of bytes
constexpr unsigned kInverse = 23;      // 167 * 23 = 1 modulo 256

uint8_t blockKey(uint32_t position) {
    uint32_t x = (position >> 16) * 0x9E3779B1u + 0x6A09E667u;
    x ^= x >> 15;
    return uint8_t((x >> 24) ^ x);
}

struct ScrambleFeed : DPMapFeed {
    uint32_t counter;  // position of the next byte
};

ScrambleFeed* asScramble(DPFeed* f) { return static_cast<ScrambleFeed*>(f); }

uint8_t descramble(DPMapFeed* f, uint8_t byte) { return dpDescrambleByte(asScramble(f)->counter++, byte); }

int scrambleReset(DPFeed* feed) {
    ScrambleFeed* f = asScramble(feed);
    f->counter = 0;
    f->upstreamEnded = 0;
    return 0;
}

// Output and upstream positions are the same; the upstream (a Flate feed,
// which cannot seek) is restarted and read up to the target.
void scrambleSeek(DPFeed* feed, int64_t offset, int whence) {
    ScrambleFeed* f = asScramble(feed);
    int64_t limit = int64_t(f->length);
    int64_t target = std::clamp<int64_t>(whence == 0 ? offset : whence == 1 ? f->consumed + offset : limit - offset,
                                         0, limit);
    scrambleReset(f);
    f->consumed = 0;
    f->atEnd = 0;
    if (dpFeedResetChain(f->upstream) != 0) {
        f->atEnd = 1;
        return;
    }
    uint8_t skip[512];
    for (int64_t left = target; left > 0;) {
        int64_t got = dpFeedRead(f->upstream, skip, uint64_t(std::min<int64_t>(left, sizeof skip)));
        if (got <= 0) break;
        left -= got;
    }
    f->consumed = target;
    f->counter = uint32_t(target);
}

void scrambleFree(DPFeed* feed) { free(feed); }

DPFeed* scrambleDup(DPFeed* feed);

DPFeed* makeScramble(DPFeed* source, uint64_t length) {
    auto* f = static_cast<ScrambleFeed*>(
        dpFeedAlloc(sizeof(ScrambleFeed), DP_FEED_SCRAMBLE, source, "VanduDecrypt feed"));
    if (!f) return nullptr;
    f->ops = {scrambleFree, scrambleDup, dpMapFeedEOF, dpMapFeedGetc, dpMapFeedRead, scrambleSeek, dpMapFeedTell,
              scrambleReset, nullptr};
    f->map = descramble;
    f->length = length;
    return f;
}

DPFeed* scrambleDup(DPFeed* feed) {
    return dpFeedDupOver(feed, [](DPFeed* up, const DPFeed* f) -> DPFeed* { return makeScramble(up, f->length); });
}

}  // namespace

uint8_t dpDescrambleByte(uint32_t position, uint8_t byte) {
    return uint8_t(byte * kMultiplier + blockKey(position));
}

uint8_t dpScrambleByte(uint32_t position, uint8_t byte) {
    return uint8_t(uint8_t(byte - blockKey(position)) * kInverse);
}

DPFeed* dpScrambleFeedCreate(DPFeed* source, uint64_t length) { return makeScramble(source, length); }
