// Feeds: the engine's byte sources. A feed produces bytes from an origin (a
// window of a file, a string in memory) or decodes the bytes of its upstream
// feed; the decode filters of a stream form a chain of feeds whose head gives
// the decoded bytes. Every reader reaches a feed through the null-safe
// wrappers below.
#pragma once

#include <cstddef>
#include <cstdint>

struct DPFeed;
struct DPPicInfo;

// Feed kinds.
enum : uint8_t {
    DP_FEED_FILE = 1,
    DP_FEED_ASCII85 = 2,
    DP_FEED_ASCIIHEX = 3,
    DP_FEED_LZW = 4,
    DP_FEED_DCT = 7,
    DP_FEED_FLATE = 8,  // also the predictor stage behind LZW
    DP_FEED_RUNLENGTH = 9,
    DP_FEED_FAX = 10,   // Group 3, one-dimensional
    DP_FEED_FAX4 = 11,  // Group 4
    DP_FEED_EEXEC = 12,
    DP_FEED_STRING = 14,
    DP_FEED_SCRAMBLE = 15,
    DP_FEED_JPX = 16,
    DP_FEED_JBIG2 = 17,  // and the blank feed
};

// Operation slots of a kind. An empty slot means the kind does not support
// the operation; the wrappers say what they answer then.
struct DPFeedOps {
    // Releases the feed and what it owns, never its upstream.
    void (*free)(DPFeed* feed);
    // A new feed of the same kind and parameters over a duplicate of the
    // upstream chain, not yet reset.
    DPFeed* (*dup)(DPFeed* feed);
    // Nonzero when no byte is left.
    int (*eof)(DPFeed* feed);
    // Next byte 0-255, or -1.
    int (*getc)(DPFeed* feed);
    // Number of bytes stored, or -1 at the end.
    int64_t (*read)(DPFeed* feed, void* buffer, uint64_t count);
    // whence: 0 from the start, 1 from the current position, 2 from the end.
    void (*seek)(DPFeed* feed, int64_t offset, int whence);
    int64_t (*tell)(DPFeed* feed);
    // 0 or an error code; the feed starts again from its first byte.
    int (*reset)(DPFeed* feed);
    // Releases the kind's file or decoder and sets the at-end flag; the feed
    // stays allocated.
    void (*close)(DPFeed* feed);
};

enum { DP_FEED_LINE_SIZE = 512 };

// The record common to all feeds. A kind's record derives from it and adds
// its own fields; it is one block from the tagged allocator (dpFeedAlloc).
struct DPFeed {
    uint8_t kind;
    uint8_t serial;  // from a process-wide counter, wrapping at 256
    uint8_t mode;    // 1: never read ahead of what is delivered (inline images)
    DPFeedOps ops;
    uint64_t length;   // bytes the feed stands for (window, Length, decoded length)
    int64_t consumed;  // bytes taken from the upstream, by kinds that count them
    uint64_t start;    // upstream's tell at creation; the file feed's window offset
    char line[DP_FEED_LINE_SIZE];  // dpFeedGets
    uint8_t pushed;      // a pushed-back byte is waiting
    uint8_t pushedByte;
    uint8_t atEnd;       // data ran out or closed; only a reset clears it
    DPFeed* upstream;    // none for origin kinds
};

// Allocates a zeroed record of `size` bytes (at least sizeof(DPFeed)) with
// the allocation tag `tag`, and sets kind, serial, upstream and start (the
// upstream's tell, 0 without one). The caller fills the slots. Null when
// memory runs out (error 4 with the tag).
DPFeed* dpFeedAlloc(size_t size, uint8_t kind, DPFeed* upstream, const char* tag);

// Wrappers; every one accepts a null feed.
int64_t dpFeedRead(DPFeed* feed, void* buffer, uint64_t count);
int dpFeedGetc(DPFeed* feed);
void dpFeedUngetc(DPFeed* feed, int byte);
int dpFeedEOF(DPFeed* feed);
int64_t dpFeedTell(DPFeed* feed);
void dpFeedSeek(DPFeed* feed, int64_t offset, int whence);
// Resets the feed and everything upstream of it down to, not including,
// `stop`, source first. 0 or the first error code of the chain.
int dpFeedReset(DPFeed* feed, DPFeed* stop);
int dpFeedResetChain(DPFeed* feed);
// The next non-blank line without its end of line and leading white space,
// in the feed's line buffer until the next call; null at the end.
char* dpFeedGets(DPFeed* feed);
void dpFeedClose(DPFeed* feed);
DPFeed* dpFeedDup(DPFeed* feed);
void dpFeedFree(DPFeed* feed);
int dpFeedGetKind(const DPFeed* feed);
void dpFeedSetMode(DPFeed* feed, int mode);
void dpFeedSetLength(DPFeed* feed, uint64_t length);
uint64_t dpFeedGetLength(const DPFeed* feed);
// 1 for the same feed or two file feeds on the same path.
int dpFeedEqual(DPFeed* a, DPFeed* b);
// The whole-image decode of a JPEG 2000 feed; 0 for any other feed.
int dpFeedGetJPXImage(DPFeed* feed, DPPicInfo* info);

// The duplicate slot of a decode kind: duplicates the upstream chain and
// makes the copy over it with make (new upstream, original feed); the copied
// chain is freed when make answers none.
DPFeed* dpFeedDupOver(DPFeed* feed, DPFeed* (*make)(DPFeed* upstream, const DPFeed* original));

// Kinds that turn each upstream byte into one byte, up to `length` bytes
// (consumed counts them): the eexec and scramble feeds. A read that meets
// the end of the upstream fills the rest of its request with 255 and
// reports the count asked; the next read answers the end, so a limit beyond
// the data cannot keep a reader busy.
struct DPMapFeed : DPFeed {
    uint8_t (*map)(DPMapFeed* feed, uint8_t byte);
    uint8_t upstreamEnded;
};
int dpMapFeedGetc(DPFeed* feed);
int64_t dpMapFeedRead(DPFeed* feed, void* buffer, uint64_t count);
int dpMapFeedEOF(DPFeed* feed);
int64_t dpMapFeedTell(DPFeed* feed);

// Turns a feed into the blank feed, which delivers 0xFF bytes forever and
// never ends. Keeps the kind and the duplicate slot.
void dpFeedSetBlank(DPFeed* feed);
