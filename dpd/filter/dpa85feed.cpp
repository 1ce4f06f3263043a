// ASCII85 and ASCIIHex decode feeds. Malformed data records no error: it
// ends the data or decodes leniently, and the reader sees the bytes and then
// the end.
#include "dpd/filter/dpa85feed.h"

#include <algorithm>
#include <cstdlib>

#include "global/text/utils_num.h"

namespace {

struct A85Feed : DPFeed {
    uint32_t group;   // the next byte to deliver is in the top 8 bits
    uint8_t endSeen;  // "~>" or the end of the upstream was met
    int32_t left;     // bytes of the group still to deliver
};

A85Feed* asA85(DPFeed* f) { return static_cast<A85Feed*>(f); }

// The next upstream character above the blank and control range, or -1.
int nextChar(DPFeed* up) {
    int c;
    while ((c = dpFeedGetc(up)) != -1 && c <= ' ') {
    }
    return c;
}

// After a "~": true when the next character is ">" (the end of the data or
// of the upstream); anything else is pushed back to be read again.
bool closesData(DPFeed* up) {
    int c = nextChar(up);
    if (c == -1 || c == '>') return true;
    dpFeedUngetc(up, c);
    return false;
}

// Reads the next group into the feed; false when the data ended before it.
bool loadGroup(A85Feed* f) {
    uint32_t value = 0;
    int n = 0;
    for (;;) {
        int c = nextChar(f->upstream);
        if (c == 'z') {
            // A whole zero group, whatever was read of this one.
            f->group = 0;
            f->left = 4;
            return true;
        }
        if (c == -1 || (c == '~' && closesData(f->upstream))) {
            f->endSeen = 1;
            if (n < 2) return false;
            // A partial group is completed with the highest digit and gives
            // one byte less than it has characters.
            for (int i = n; i < 5; i++) value = value * 85 + 84;
            f->group = value;
            f->left = n - 1;
            return true;
        }
        value = value * 85 + uint32_t(c - 33);  // modulo 2^32 for bad groups
        if (++n == 5) {
            f->group = value;
            f->left = 4;
            return true;
        }
    }
}

int a85Getc(DPFeed* feed) {
    A85Feed* f = asA85(feed);
    if (f->left == 0 && (f->endSeen || !loadGroup(f))) return -1;
    int byte = int(f->group >> 24);
    f->group <<= 8;
    f->left--;
    f->consumed++;
    return byte;
}

int64_t a85Read(DPFeed* feed, void* buffer, uint64_t count) {
    A85Feed* f = asA85(feed);
    if (count == 0) return 0;
    if (f->endSeen && f->left == 0) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t n = 0;
    for (int c; n < count && (c = a85Getc(feed)) != -1;) out[n++] = uint8_t(c);
    return int64_t(n);
}

int a85EOF(DPFeed* feed) {
    A85Feed* f = asA85(feed);
    return f->endSeen && f->left == 0;
}

int a85Reset(DPFeed* feed) {
    A85Feed* f = asA85(feed);
    f->left = 0;
    f->endSeen = 0;
    return 0;
}

int64_t textTell(DPFeed* feed) { return feed->consumed; }

void textFree(DPFeed* feed) { free(feed); }

// Positions in decoded bytes; the upstream goes to where that byte's
// characters start when the data hold no white space (and no "z"): two
// characters a byte, five a group of four.
void textSeek(DPFeed* feed, int64_t offset, int whence) {
    int64_t length = int64_t(feed->length);
    int64_t pos = whence == 0 ? offset : whence == 1 ? feed->consumed + offset : length - offset;
    pos = std::clamp<int64_t>(pos, 0, length);
    feed->atEnd = 0;
    // An upstream that has ended is restarted before it can be positioned.
    if (feed->upstream && dpFeedEOF(feed->upstream)) dpFeedResetChain(feed->upstream);
    if (feed->kind == DP_FEED_ASCIIHEX) {
        dpFeedSeek(feed->upstream, int64_t(feed->start) + 2 * pos, 0);
        feed->consumed = pos;
        return;
    }
    A85Feed* f = asA85(feed);
    f->left = 0;
    f->endSeen = 0;
    dpFeedSeek(feed->upstream, int64_t(feed->start) + 5 * (pos / 4), 0);
    feed->consumed = pos / 4 * 4;
    for (int64_t skip = pos % 4; skip > 0 && a85Getc(feed) != -1; skip--) {
    }
}

// A length of 0 sets no limit (a feed made without the stream's Length).
bool pastLength(const DPFeed* f) { return f->length && uint64_t(f->consumed) >= f->length; }

int hexDigit(DPFeed* up) {
    for (;;) {
        int c = nextChar(up);
        if (c == -1 || c == '>') return -1;
        // Characters that are not hexadecimal digits are skipped.
        int v = hexDigitValue(c);
        if (v >= 0) return v;
    }
}

int ahxGetc(DPFeed* f) {
    if (f->atEnd || pastLength(f)) return -1;
    int hi = hexDigit(f->upstream);
    if (hi < 0) {
        f->atEnd = 1;
        return -1;
    }
    int lo = hexDigit(f->upstream);
    if (lo < 0) {
        // An odd last digit stands for its byte with a low digit of 0.
        f->atEnd = 1;
        lo = 0;
    }
    f->consumed++;
    return hi * 16 + lo;
}

int64_t ahxRead(DPFeed* f, void* buffer, uint64_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t n = 0;
    for (int c; n < count && !f->atEnd && !pastLength(f) && (c = ahxGetc(f)) != -1;) out[n++] = uint8_t(c);
    return int64_t(n);
}

int ahxEOF(DPFeed* f) { return f->atEnd || pastLength(f); }

int ahxReset(DPFeed*) { return 0; }

DPFeed* a85Dup(DPFeed* feed);
DPFeed* ahxDup(DPFeed* feed);

DPFeed* makeA85(DPFeed* source, uint64_t length) {
    DPFeed* f = dpFeedAlloc(sizeof(A85Feed), DP_FEED_ASCII85, source, "ASCI85 feed");
    if (!f) return nullptr;
    f->ops = {textFree, a85Dup, a85EOF, a85Getc, a85Read, textSeek, textTell, a85Reset, nullptr};
    f->length = length;
    return f;
}

DPFeed* makeAHx(DPFeed* source, uint64_t length) {
    DPFeed* f = dpFeedAlloc(sizeof(DPFeed), DP_FEED_ASCIIHEX, source, "ASCIIHex feed");
    if (!f) return nullptr;
    f->ops = {textFree, ahxDup, ahxEOF, ahxGetc, ahxRead, textSeek, textTell, ahxReset, nullptr};
    f->length = length;
    return f;
}

DPFeed* a85Dup(DPFeed* feed) {
    return dpFeedDupOver(feed, [](DPFeed* up, const DPFeed* f) { return makeA85(up, f->length); });
}

DPFeed* ahxDup(DPFeed* feed) {
    return dpFeedDupOver(feed, [](DPFeed* up, const DPFeed* f) { return makeAHx(up, f->length); });
}

}  // namespace

DPFeed* dpA85FeedCreate(DPFeed* source, uint64_t length) { return makeA85(source, length / 5 * 4); }

DPFeed* dpAHxFeedCreate(DPFeed* source, uint64_t length) { return makeAHx(source, length); }
