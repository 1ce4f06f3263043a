// LZW decode feed: variable-width codes of 9 to 12 bits into a 512-byte
// output buffer refilled on demand. The predictor stage sits behind it in
// the chain (a Flate-kind feed that passes these bytes through).
#include "dpd/filter/dplzwfeed.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dptypes.h"

namespace {

constexpr int kTableSize = 4096;
constexpr uint16_t kClear = 256;
constexpr uint16_t kEndOfData = 257;
constexpr uint16_t kFirstFree = 258;
constexpr uint16_t kNone = 257;  // prefix of the single-byte entries
constexpr int kOutputSize = 512;

struct LzwEntry {
    uint16_t prefix;
    uint16_t suffix;
};

struct LzwFeed : DPFeed {
    int32_t earlyChange;
    LzwEntry table[kTableSize];
    uint16_t nextCode;
    uint8_t width;
    uint8_t bitsLeft;   // unread bits of the input byte
    uint8_t inputByte;  // its next bit on top
    uint8_t ended;      // End of data, or the upstream ended
    uint16_t prevCode;
    uint8_t firstByte;  // first byte of the previous code's string
    uint8_t started;    // a first code has been taken since the last Clear
    uint8_t output[kOutputSize];
    uint64_t available;
    uint8_t* readPos;
    // A code's string is built back to front; what does not fit in the
    // output buffer waits here for the next fill.
    uint8_t stack[kTableSize];
    uint8_t* stackTop;
};

LzwFeed* asLzw(DPFeed* f) { return static_cast<LzwFeed*>(f); }

void clearTable(LzwFeed* f) {
    for (int i = 0; i < 256; i++) f->table[i] = {kNone, uint16_t(i)};
    f->nextCode = kFirstFree;
    f->width = 9;
    f->started = 0;
}

// The next code, or End of data when the upstream ends (also inside a code).
uint16_t readCode(LzwFeed* f) {
    if (int64_t(f->nextCode) + f->earlyChange >= (1 << f->width) && f->width < 12) f->width++;
    uint32_t code = 0;
    for (int i = 0; i < f->width; i++) {
        if (f->bitsLeft == 0) {
            int c = dpFeedGetc(f->upstream);
            if (c < 0) return kEndOfData;
            f->inputByte = uint8_t(c);
            f->bitsLeft = 8;
        }
        code = (code << 1) | (f->inputByte >> 7);
        f->inputByte = uint8_t(f->inputByte << 1);
        f->bitsLeft--;
    }
    return uint16_t(code);
}

// Moves waiting string bytes to the output; false when the buffer is full.
bool flushStack(LzwFeed* f, uint8_t* end) {
    uint8_t* top = f->stack + kTableSize;
    uint8_t* out = f->readPos + f->available;
    size_t n = std::min<size_t>(size_t(top - f->stackTop), size_t(end - out));
    memcpy(out, f->stackTop, n);
    f->stackTop += n;
    f->available += n;
    return f->stackTop == top;
}

// Pushes a code's string (and, for the code being defined, the previous
// string's first byte after it); false when the code cannot be decoded.
bool pushString(LzwFeed* f, uint16_t code) {
    uint8_t* p = f->stack + kTableSize;
    uint16_t c = code;
    if (code == f->nextCode) {
        *--p = f->firstByte;
        c = f->prevCode;
    } else if (code > f->nextCode) {
        return false;  // a code that no encoder could have sent
    }
    while (c >= 256) {
        if (p == f->stack) return false;
        *--p = uint8_t(f->table[c].suffix);
        c = f->table[c].prefix;
    }
    if (p == f->stack) return false;
    *--p = uint8_t(c);
    f->stackTop = p;
    return true;
}

void fill(LzwFeed* f) {
    f->readPos = f->output;
    f->available = 0;
    uint8_t* end = f->output + kOutputSize;
    if (!flushStack(f, end)) return;
    while (!f->ended && f->readPos + f->available < end) {
        uint16_t code = readCode(f);
        if (code == kClear) {
            clearTable(f);
            continue;
        }
        if (code == kEndOfData) {
            f->ended = 1;
            break;
        }
        if (!f->started) {
            // The first code after the start or a Clear is a single byte.
            if (code > 255) {
                f->ended = 1;
                break;
            }
            f->readPos[f->available++] = uint8_t(code);
            f->prevCode = code;
            f->firstByte = uint8_t(code);
            f->started = 1;
            continue;
        }
        if (!pushString(f, code)) {
            f->ended = 1;
            break;
        }
        uint8_t first = *f->stackTop;
        if (f->nextCode < kTableSize) f->table[f->nextCode++] = {f->prevCode, first};
        f->prevCode = code;
        f->firstByte = first;
        if (!flushStack(f, end)) break;
    }
}

int lzwGetc(DPFeed* feed) {
    LzwFeed* f = asLzw(feed);
    if (f->available == 0) fill(f);
    if (f->available == 0) return -1;
    f->available--;
    f->consumed++;
    return *f->readPos++;
}

int64_t lzwRead(DPFeed* feed, void* buffer, uint64_t count) {
    LzwFeed* f = asLzw(feed);
    if (f->available == 0 && f->ended && f->stackTop == f->stack + kTableSize) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < count) {
        if (f->available == 0) fill(f);
        if (f->available == 0) break;
        uint64_t n = std::min(count - done, f->available);
        memcpy(out + done, f->readPos, n);
        f->readPos += n;
        f->available -= n;
        done += n;
    }
    f->consumed += int64_t(done);
    return int64_t(done);
}

int lzwEOF(DPFeed* feed) {
    LzwFeed* f = asLzw(feed);
    return f->ended && f->available == 0 && f->stackTop == f->stack + kTableSize;
}

void lzwSeek(DPFeed*, int64_t, int) {}

int64_t lzwTell(DPFeed* feed) { return feed->consumed; }

int lzwReset(DPFeed* feed) {
    LzwFeed* f = asLzw(feed);
    f->bitsLeft = 0;
    f->inputByte = 0;
    f->ended = 0;
    f->prevCode = 0;
    f->firstByte = 0;
    f->available = 0;
    f->readPos = f->output;
    f->stackTop = f->stack + kTableSize;
    clearTable(f);
    return 0;
}

void lzwFree(DPFeed* feed) { free(feed); }

DPFeed* lzwDup(DPFeed* feed);

DPFeed* makeLzw(DPFeed* source, int32_t earlyChange) {
    auto* f = static_cast<LzwFeed*>(dpFeedAlloc(sizeof(LzwFeed), DP_FEED_LZW, source, "LZW Feed"));
    if (!f) return nullptr;
    f->ops = {lzwFree, lzwDup, lzwEOF, lzwGetc, lzwRead, lzwSeek, lzwTell, lzwReset, nullptr};
    f->earlyChange = earlyChange;
    lzwReset(f);
    return f;
}

DPFeed* lzwDup(DPFeed* feed) {
    return dpFeedDupOver(feed, [](DPFeed* up, const DPFeed* f) {
        return makeLzw(up, static_cast<const LzwFeed*>(f)->earlyChange);
    });
}

}  // namespace

DPFeed* dpLzwFeedCreate(DPFeed* source, uint64_t, DPDict* parms) {
    DPObj* v = dpStreamDictValue(parms, "EarlyChange");
    return makeLzw(source, v && v->type == DP_INT ? v->u.i : 1);
}
