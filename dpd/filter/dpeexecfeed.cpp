// eexec decryption feed.
#include "dpd/filter/dpeexecfeed.h"

#include <cstdlib>
#include <cstring>

#include "global/core/kvnmem.h"

namespace {

constexpr uint16_t kEExecKey = 55665;

struct EExecFeed : DPMapFeed {
    // Owned copy, freed with the feed; each reset needs these bytes again to rebuild the key.
    uint8_t* leading;  // the cipher bytes taken before the feed was made
    int leadingCount;
    uint16_t key;
};

EExecFeed* asEExec(DPFeed* f) { return static_cast<EExecFeed*>(f); }

// Advances the key, so cipher bytes must pass through once each and in upstream order.
uint8_t decrypt(DPMapFeed* f, uint8_t cipher) { return eexecDecryptByte(&asEExec(f)->key, cipher); }

// Seeking does nothing: the key at any position depends on all the cipher bytes before it.
void eexecSeek(DPFeed*, int64_t, int) {}

// Restores only the cipher state; the upstream is not moved and must already stand just past the
// leading bytes.
int eexecReset(DPFeed* feed) {
    EExecFeed* f = asEExec(feed);
    f->key = kEExecKey;
    for (int i = 0; i < f->leadingCount; i++) eexecDecryptByte(&f->key, f->leading[i]);
    f->upstreamEnded = 0;
    return 0;
}

void eexecFree(DPFeed* feed) {
    free(asEExec(feed)->leading);
    free(feed);
}

}  // namespace

uint8_t eexecDecryptByte(uint16_t* key, uint8_t cipher) {
    // Uses the key before it advances: with 55665 (high byte 217), cipher 217 gives plain 0 and
    // the next key is 54849.
    uint8_t plain = uint8_t(cipher ^ (*key >> 8));
    *key = uint16_t((cipher + *key) * 52845u + 22719u);
    return plain;
}

DPFeed* dpEExecFeedCreate(DPFeed* upstream, const uint8_t* leading, int count, uint64_t limit) {
    auto* f = static_cast<EExecFeed*>(dpFeedAlloc(sizeof(EExecFeed), DP_FEED_EEXEC, upstream, "EExec feed"));
    if (!f) return nullptr;
    if (count > 0 && leading) {
        f->leading = static_cast<uint8_t*>(kvnMalloc(size_t(count), "Random eexec bytes"));
        if (!f->leading) {
            free(f);
            return nullptr;
        }
        memcpy(f->leading, leading, size_t(count));
        f->leadingCount = count;
    }
    f->ops = {eexecFree, nullptr, dpMapFeedEOF, dpMapFeedGetc, dpMapFeedRead, eexecSeek, dpMapFeedTell, eexecReset,
              nullptr};
    f->map = decrypt;
    f->length = limit;
    // Primes the key, so it must follow the copying of the leading bytes.
    eexecReset(f);
    return f;
}
