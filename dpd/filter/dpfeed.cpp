// Feed record, wrappers, chain reset, line reading and the blank feed.
#include "dpd/filter/dpfeed.h"

#include <cstdlib>
#include <cstring>

#include "dpd/filter/dpfilefeed.h"
#include "dpd/syntax/dpchars.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

// Keeps the state common to all feeds and sends each operation to the kind's slot in `ops`. The
// wrappers deal with a null feed, the single pushed-back byte and the at-end flag first, so a slot
// never sees the pushed byte. That byte takes precedence over the at-end flag. Control runs down
// the chain: a decoding feed pulls bytes from its upstream through these same wrappers, and a
// reset restarts the source before the feeds that read from it.
uint8_t gFeedSerial = 0;

}  // namespace

DPFeed* dpFeedAlloc(size_t size, uint8_t kind, DPFeed* upstream, const char* tag) {
    if (size < sizeof(DPFeed)) size = sizeof(DPFeed);
    DPFeed* f = static_cast<DPFeed*>(kvnMalloc(size, tag));
    if (!f) return nullptr;
    memset(f, 0, size);
    f->kind = kind;
    f->serial = gFeedSerial++;
    f->upstream = upstream;
    // Asked through the wrapper, so a byte pushed back on the upstream counts as unread: a slot
    // position of 10 gives a start of 9.
    f->start = upstream ? uint64_t(dpFeedTell(upstream)) : 0;
    return f;
}

int64_t dpFeedRead(DPFeed* f, void* buffer, uint64_t count) {
    if (!f || !f->ops.read) return -1;
    if (f->pushed && buffer && count) {
        uint8_t* out = static_cast<uint8_t*>(buffer);
        out[0] = f->pushedByte;
        f->pushed = 0;
        if (count == 1 || f->atEnd) return 1;
        int64_t n = f->ops.read(f, out + 1, count - 1);
        // One byte is already stored, so a failing slot must not turn the answer into -1: with
        // count 5, a slot answer of 3 gives 4 and one of -1 gives 1.
        return n < 0 ? 1 : n + 1;
    }
    if (f->atEnd) return -1;
    return f->ops.read(f, buffer, count);
}

int dpFeedGetc(DPFeed* f) {
    if (!f) return -1;
    if (f->pushed) {
        f->pushed = 0;
        return f->pushedByte;
    }
    if (f->atEnd || !f->ops.getc) return -1;
    return f->ops.getc(f);
}

void dpFeedUngetc(DPFeed* f, int byte) {
    if (!f) return;
    // There is room for one byte only; a second pushback before a read replaces the first. The end
    // answer -1 would be stored as 255, so only a byte really read belongs here.
    f->pushedByte = uint8_t(byte);
    f->pushed = 1;
}

int dpFeedEOF(DPFeed* f) {
    if (!f) return 1;
    if (f->pushed) return 0;
    if (f->atEnd || !f->ops.eof) return 1;
    return f->ops.eof(f) ? 1 : 0;
}

int64_t dpFeedTell(DPFeed* f) {
    if (!f || !f->ops.tell) return 0;
    return f->ops.tell(f) - (f->pushed ? 1 : 0);
}

void dpFeedSeek(DPFeed* f, int64_t offset, int whence) {
    if (!f) return;
    f->pushed = 0;
    if (f->ops.seek) f->ops.seek(f, offset, whence);
}

int dpFeedReset(DPFeed* f, DPFeed* stop) {
    if (!f || f == stop) return 0;
    if (f->upstream && f->upstream != stop) {
        int r = dpFeedReset(f->upstream, stop);
        if (r) {
            // The slot's own code, or the upstream's answer when it recorded none.
            return kvnErrorOr(r);
        }
    }
    // Cleared before the slot runs, because the slot may set the at-end flag again, as the file
    // feed does for an empty window.
    f->pushed = 0;
    f->atEnd = 0;
    f->consumed = 0;
    return f->ops.reset ? f->ops.reset(f) : 0;
}

int dpFeedResetChain(DPFeed* f) { return dpFeedReset(f, nullptr); }

char* dpFeedGets(DPFeed* f) {
    if (!f) return nullptr;
    char* answer = nullptr;
    // A pushed-back byte is data even when the kind has no end test.
    while (!dpFeedEOF(f)) {
        size_t n = 0;
        // Stops at 511 bytes to leave room for the terminator; the rest of a longer line comes
        // with the next call. In a CR LF pair the CR ends the line, and the LF then reads as a
        // blank line, which the outer loop skips.
        while (n < DP_FEED_LINE_SIZE - 1) {
            int c = dpFeedGetc(f);
            if (c == -1 || c == 0 || c == '\n' || c == '\r') break;
            f->line[n++] = char(c);
        }
        f->line[n] = '\0';
        char* p = f->line;
        while (*p && dpIsCSpace(static_cast<unsigned char>(*p))) ++p;
        if (*p) return p;
        answer = p;  // a blank line: the empty text if the data ends here
    }
    return answer;
}

void dpFeedClose(DPFeed* f) {
    if (f && f->ops.close) f->ops.close(f);
}

DPFeed* dpFeedDup(DPFeed* f) { return f && f->ops.dup ? f->ops.dup(f) : nullptr; }

DPFeed* dpFeedDupOver(DPFeed* f, DPFeed* (*make)(DPFeed* upstream, const DPFeed* original)) {
    if (!f) return nullptr;
    DPFeed* up = nullptr;
    if (f->upstream && !(up = dpFeedDup(f->upstream))) return nullptr;
    DPFeed* copy = make(up, f);
    if (!copy) dpFeedFree(up);
    return copy;
}

void dpFeedFree(DPFeed* f) {
    if (!f) return;
    // A record whose slots were never filled is a plain block, so releasing the block is enough.
    if (f->ops.free)
        f->ops.free(f);
    else
        free(f);
}

int dpFeedGetKind(const DPFeed* f) { return f ? f->kind : 0; }

void dpFeedSetMode(DPFeed* f, int mode) {
    if (f) f->mode = uint8_t(mode);
}

void dpFeedSetLength(DPFeed* f, uint64_t length) {
    if (f) f->length = length;
}

uint64_t dpFeedGetLength(const DPFeed* f) { return f ? f->length : 0; }

int dpFeedEqual(DPFeed* a, DPFeed* b) {
    if (!a || !b) return 0;
    if (a == b) return 1;
    if (a->kind == DP_FEED_FILE && b->kind == DP_FEED_FILE) return dpFileFeedSameFile(a, b);
    return 0;
}

// ---------------------------------------------------------------------------
// Byte-mapping kinds

int dpMapFeedGetc(DPFeed* feed) {
    auto* f = static_cast<DPMapFeed*>(feed);
    if (uint64_t(f->consumed) >= f->length) return -1;
    int c = dpFeedGetc(f->upstream);
    if (c < 0) {
        // Kept apart from the at-end flag so that a read in progress can still fill its request.
        // dpFeedReset does not clear this flag.
        f->upstreamEnded = 1;
        return -1;
    }
    f->consumed++;
    return f->map(f, uint8_t(c));
}

int64_t dpMapFeedRead(DPFeed* feed, void* buffer, uint64_t count) {
    auto* f = static_cast<DPMapFeed*>(feed);
    if (f->upstreamEnded) {
        f->atEnd = 1;
        return -1;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t n = 0;
    for (; n < count && uint64_t(f->consumed) < f->length; n++) {
        int c = dpMapFeedGetc(f);
        // With length 10, four upstream bytes and a count of 6, this stores four mapped bytes and
        // two of 255 and answers 6; the next read answers -1.
        out[n] = c < 0 ? 0xFF : uint8_t(c);
    }
    return int64_t(n);
}

int dpMapFeedEOF(DPFeed* feed) {
    auto* f = static_cast<DPMapFeed*>(feed);
    // The upstream's end shows only after a byte has failed to arrive, so this can answer 0 when
    // nothing is left.
    return uint64_t(f->consumed) >= f->length || f->upstreamEnded;
}

int64_t dpMapFeedTell(DPFeed* feed) { return feed->consumed; }

// ---------------------------------------------------------------------------
// Blank feed

namespace {

int blankEOF(DPFeed*) { return 0; }
int blankGetc(DPFeed*) { return 0xFF; }
int64_t blankRead(DPFeed*, void* buffer, uint64_t count) {
    if (buffer && count) memset(buffer, 0xFF, count);
    return int64_t(count);
}
void blankSeek(DPFeed*, int64_t, int) {}
int64_t blankTell(DPFeed*) { return 0; }
int blankReset(DPFeed*) { return 0; }
void blankClose(DPFeed*) {}
void blankFree(DPFeed* f) { free(f); }

}  // namespace

void dpFeedSetBlank(DPFeed* f) {
    if (!f) return;
    // This slot frees the record alone, so whatever else the kind owns has to be released before
    // the switch. The at-end flag is left as it is: if set, the wrappers go on reporting the end
    // until a reset.
    f->ops.free = blankFree;
    f->ops.eof = blankEOF;
    f->ops.getc = blankGetc;
    f->ops.read = blankRead;
    f->ops.seek = blankSeek;
    f->ops.tell = blankTell;
    f->ops.reset = blankReset;
    f->ops.close = blankClose;
}
