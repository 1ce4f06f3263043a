// The cross-reference reader: finds where the file's cross-reference data
// start, reads every section of the chain (classic tables, cross-reference
// streams, hybrid files), keeps the newest definition of every object number
// and the newest trailer, and cuts objects out of object streams.
#include "dpd/file/dpxref.h"
#include "dpd/syntax/dpentry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpsecurity.h"
#include "dpd/file/dpxrefpriv.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpchars.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpscan.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"
#include "global/core/kvnscope.h"

struct XRefUIDs {
    std::unordered_map<uint32_t, const char*> byNumber;
    // The same, by text: the numbers in order, so that the lowest is found
    // without a walk over every unique id.
    std::unordered_map<std::string, std::set<uint32_t>> byText;
};

// Decoded data of the object streams read most recently, and the numbers of
// the file's object streams.
struct DPObjStmCache {
    struct Item {
        uint32_t number;
        DPStream* stream;  // the record the data came from
        uint8_t* data;
        uint64_t size;
    };
    static constexpr int kItems = 4;
    Item items[kItems];
    int count;
    // The streams the cross-reference entries place objects in, ascending;
    // made when an object stream's header is first read.
    uint32_t* streams;
    uint32_t streamCount;
    bool streamsKnown;
};

namespace {

constexpr int32_t kMinCapacity = 500;
// No table holds more entries than there are object numbers, and a few more
// for duplicates within one section.
constexpr int64_t kMaxEntries = int64_t(DP_OBJ_NUMBER_MAX) + 1;
constexpr uint64_t kTrailerTail = 1024;
// Object streams decoded to more than this are read piecewise, not cached.
constexpr uint64_t kObjStmCacheMax = 64u << 20;
constexpr int kMaxWidths = 100;
// Cross-reference stream data read ahead in one piece at most (far beyond
// what the largest table needs), in chunks of this size.
constexpr int64_t kMaxXRefStreamBytes = 64 << 20;
constexpr size_t kXRefStreamChunk = 1 << 20;
constexpr int kMaxFieldWidth = 8;
constexpr int64_t kReadOverMax = 4096;

// Object streams loading within the loading of an object stream.
int gObjStmDepth = 0;

bool startsWith(const char* line, const char* word) { return strncmp(line, word, strlen(word)) == 0; }

}  // namespace

char* xrefFeedLine(DPFeed* feed, int64_t* start) {
    int c;
    do c = dpFeedGetc(feed);
    while (c != -1 && (c == 0 || dpIsCSpace(c)));
    if (c == -1) return nullptr;
    *start = dpFeedTell(feed) - 1;
    size_t n = 0;
    feed->line[n++] = char(c);
    while (n < DP_FEED_LINE_SIZE - 1) {
        c = dpFeedGetc(feed);
        if (c == -1 || c == 0 || c == '\n' || c == '\r') break;
        feed->line[n++] = char(c);
    }
    feed->line[n] = 0;
    return feed->line;
}

namespace {

// The lines xrefFeedLine gives, cut from blocks read ahead from the feed: a
// classic table is a long run of short lines, which byte reads make slow.
// `leave` puts the feed where reading line by line would have left it.
class FeedLines {
public:
    FeedLines(DPDOC* doc, DPFeed* feed) : doc_(doc), feed_(feed), base_(dpFeedTell(feed)) {}

    char* next(int64_t* start) {
        size_t i = pos_;
        for (;;) {
            while (i < len_ && (buf_[i] == 0 || dpIsCSpace(static_cast<unsigned char>(buf_[i]))))
                i++;
            if (i < len_) break;
            if (!fill(&i)) {
                pos_ = len_;
                return nullptr;
            }
        }
        // The line: up to the line buffer's size, ended by CR, LF or a zero
        // byte, which is consumed; the end of the data ends it too.
        for (;;) {
            size_t end = i, limit = i + DP_FEED_LINE_SIZE - 1;
            while (end < len_ && end < limit && !isEnd(buf_[end])) end++;
            if (end == limit || end < len_ || eof_) {
                size_t n = end - i;
                memcpy(feed_->line, &buf_[i], n);
                feed_->line[n] = 0;
                *start = base_ + int64_t(i);
                pos_ = end < len_ && end < limit ? end + 1 : end;
                return feed_->line;
            }
            fill(&i);  // at the end of the data the line ends with them
        }
    }
    int64_t tell() const { return base_ + int64_t(pos_); }
    // No byte is left to read.
    bool atEnd() {
        size_t here = pos_;
        return pos_ == len_ && !fill(&here);
    }
    // The recovery moves the feed itself.
    void drop() { dropped_ = true; }
    void leave() {
        if (dropped_ || (eof_ && pos_ == len_)) return;  // read to its end, as byte reads would
        xrefSeek(doc_, tell());
    }

private:
    static bool isEnd(char c) { return c == 0 || c == '\n' || c == '\r'; }
    // Reads on, keeping what follows `*keep` (moved to the front); false at
    // the end of the data.
    bool fill(size_t* keep) {
        if (eof_) return false;
        size_t from = std::min(*keep, pos_);
        if (from > 0) {
            buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(from));
            base_ += int64_t(from);
            len_ -= from;
            pos_ -= from;
            *keep -= from;
        }
        buf_.resize(len_ + kChunk);
        int64_t got = dpFeedRead(feed_, &buf_[len_], kChunk);
        if (got <= 0) {
            eof_ = true;
            buf_.resize(len_);
            return false;
        }
        len_ += size_t(got);
        buf_.resize(len_);
        return true;
    }

    static constexpr size_t kChunk = 65536;
    DPDOC* doc_;
    DPFeed* feed_;
    std::vector<char> buf_;
    int64_t base_;  // feed offset of buf_[0]
    size_t len_ = 0, pos_ = 0;
    bool eof_ = false, dropped_ = false;
};

// A decimal number after optional white space and sign, as scanf's %d reads
// it but in 64 bits; none when no digit follows.
const char* parseNumber(const char* p, int64_t* out) {
    while (*p && dpIsCSpace(static_cast<unsigned char>(*p))) p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    if (!isdigit(static_cast<unsigned char>(*p))) return nullptr;
    int64_t v = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); p++)
        if (v < INT64_MAX / 10 - 10) v = v * 10 + (*p - '0');
    *out = negative ? -v : v;
    return p;
}

// Up to `numbers` numbers and then one letter ("%d %d %c" style); the count
// of fields read.
int scanFields(const char* line, int numbers, int64_t* values, char* letter) {
    const char* p = line;
    int n = 0;
    for (; n < numbers; n++) {
        const char* next = parseNumber(p, &values[n]);
        if (!next) return n;
        p = next;
    }
    while (*p && dpIsCSpace(static_cast<unsigned char>(*p))) p++;
    if (!*p) return n;
    *letter = *p;
    return n + 1;
}

// An integer entry, a reference resolved; false when absent or of another kind.
bool intEntry(DPDict* dict, const char* key, int64_t* out) {
    DPObj* v = dpStreamDictValue(dict, key);
    if (!v || v->type != DP_INT) return false;
    *out = v->u.i;
    return true;
}

// Reads exactly n bytes unless the data end first; the number read.
uint64_t readFully(DPStream* s, uint8_t* out, uint64_t n) {
    uint64_t done = 0;
    while (done < n) {
        uint64_t want = n - done;
        int64_t got = dpStreamRead(s, out + done, uint32_t(want > 0x40000000 ? 0x40000000 : want));
        if (got <= 0) break;
        done += uint64_t(got);
    }
    return done;
}

// ---------------------------------------------------------------------------
// Classic tables

// The start of the last line beginning with "xref" before the limit, from
// the header on; -1 when there is none.
int64_t lastXrefLineBefore(DPDOC* doc, int64_t limit) {
    XRefFileScan scan(doc->path, uint64_t(doc->headerOffset));
    int64_t found = -1;
    const char* text;
    size_t length;
    uint64_t offset;
    bool whole;
    while (scan.nextLine(&text, &length, &offset, &whole)) {
        if (int64_t(offset) >= limit) break;
        if (length >= 4 && memcmp(text, "xref", 4) == 0) found = int64_t(offset);
    }
    return found;
}

DPXRefEntry* addEntry(DPXRef* t, uint32_t number, int inUse, uint16_t generation, uint64_t offset) {
    DPXRefEntry* e = xrefAppend(t, number);
    if (!e) return nullptr;
    e->inUse = uint8_t(inUse);
    e->generation = generation;
    e->offset = offset;
    e->id = generation < 1024 ? dpObjIdMake(number, generation) : 0;
    e->type = DP_XREF_OFFSET;
    return e;
}

// One line of a classic table for object `number`; 0 or the error code.
int classicEntry(DPXRef* t, int64_t number, int64_t offset, int64_t generation, char letter) {
    if (number < 0 || number > int64_t(DP_OBJ_NUMBER_MAX)) return 0;
    uint32_t num = uint32_t(number);
    if (xrefHasNumber(t, num)) return 0;  // a newer section defined it
    uint64_t off = offset < 0 ? 0 : uint64_t(offset);
    if (letter == 'f') {
        DPXRefEntry* e = addEntry(t, num, 0, 0, off);
        return e ? 0 : kvnErrorCode();
    }
    uint16_t gen = uint16_t(generation < 0 ? 0 : generation > 65535 ? 65535 : generation);
    DPXRefEntry* e = addEntry(t, num, letter == 'n', gen, off);
    return e ? 0 : kvnErrorCode();
}

// Reads the classic table of a section whose trailer was a dictionary. `pos`
// is where the table is looked for (-1: not found). 0 or the error code.
int readClassic(DPDOC* doc, DPXRef* t, int64_t pos) {
    if (pos < 0) return dpXRefRepair(doc, t);
    DPFeed* feed = xrefDocFeed(doc);
    xrefSeek(doc, pos);
    FeedLines lines(doc, feed);
    KVN_ON_EXIT { lines.leave(); };
    auto repair = [&] {
        lines.drop();
        return dpXRefRepair(doc, t);
    };
    int64_t start = 0;
    char* line = nullptr;
    bool any = false;
    while ((line = lines.next(&start)) != nullptr) {
        any = true;
        if (startsWith(line, "xref")) break;
        // A table ends before its trailer: none is here.
        if (startsWith(line, "trailer")) return 0;
    }
    if (!line) return any ? 0 : repair();

    // Text after the keyword is read as the next line.
    char pending[DP_FEED_LINE_SIZE] = {};
    bool havePending = false;
    if (line[4] && line[5]) {
        snprintf(pending, sizeof pending, "%s", line + 5);
        havePending = true;
    }
    for (;;) {
        char header[DP_FEED_LINE_SIZE];
        if (havePending) {
            snprintf(header, sizeof header, "%s", pending);
            havePending = false;
        } else {
            line = lines.next(&start);
            if (!line) return 0;
            snprintf(header, sizeof header, "%s", line);
        }
        if (startsWith(header, "trailer")) return 0;
        int64_t v[4] = {};
        char letter = 0;
        int n = scanFields(header, 4, v, &letter);
        if (n < 2 || v[0] < 0 || v[1] < 0) return repair();
        int64_t first = v[0], count = v[1];
        bool sharedLine = n == 5;  // the first entry shares the header's line
        // Room for the whole subsection at once when the rest of the file can
        // hold its lines (20 bytes each); a count the file cannot hold is no
        // reason to allocate.
        int64_t left = int64_t(dpFeedGetLength(feed)) - lines.tell();
        if (count - (sharedLine ? 1 : 0) <= left / 20) {
            int64_t fresh = 0;
            for (int64_t i = 0; i < count && first + i <= int64_t(DP_OBJ_NUMBER_MAX); i++)
                if (!xrefHasNumber(t, uint32_t(first + i))) fresh++;
            xrefReserve(t, fresh);
        }
        for (int64_t i = 0; i < count; i++) {
            int64_t offset, generation;
            char type = 0;
            if (i == 0 && sharedLine) {
                offset = v[2];
                generation = v[3];
                type = letter;
            } else {
                line = lines.next(&start);
                if (!line) return KVN_FAIL(KVN_ERR_READ_FAILED, "EOF reached in xref");
                int64_t e[2] = {};
                if (scanFields(line, 2, e, &type) != 3) {
                    if (startsWith(line, "trailer")) return 0;
                    return KVN_FAIL(KVN_ERR_SYNTAX, "Bad format for xref table entry");
                }
                offset = e[0];
                generation = e[1];
            }
            if (int rc = classicEntry(t, first + i, offset, generation, type)) return rc;
        }
    }
}

// ---------------------------------------------------------------------------
// Object streams

void cacheFree(DPObjStmCache* c) {
    if (!c) return;
    for (int i = 0; i < c->count; i++) free(c->items[i].data);
    free(c->streams);
    free(c);
}

// The document's cache, made empty when it has none yet.
DPObjStmCache* objStmCache(DPDOC* doc) {
    if (!doc->objStmCache) {
        auto* c =
            static_cast<DPObjStmCache*>(kvnMalloc(sizeof(DPObjStmCache), "dpXRefGetStreamObj"));
        if (!c) return nullptr;
        memset(c, 0, sizeof *c);
        doc->objStmCache = c;
    }
    return doc->objStmCache;
}

// True when the number is that of an object stream of the file: one that a
// cross-reference entry places an object in.
bool isObjectStream(DPDOC* doc, uint32_t number) {
    DPObjStmCache* c = objStmCache(doc);
    if (!c) return false;
    if (!c->streamsKnown) {
        std::vector<uint32_t> found;
        if (const DPXRef* t = doc->xref)
            for (int32_t i = 0; i < t->count; i++)
                if (t->entries[i].type == DP_XREF_COMPRESSED)
                    found.push_back(t->entries[i].streamNumber);
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        if (!found.empty()) {
            c->streams = static_cast<uint32_t*>(
                kvnMalloc(found.size() * sizeof(uint32_t), "dpXRefGetStreamObj"));
            if (!c->streams) return false;
            memcpy(c->streams, found.data(), found.size() * sizeof(uint32_t));
        }
        c->streamCount = uint32_t(found.size());
        c->streamsKnown = true;
    }
    return std::binary_search(c->streams, c->streams + c->streamCount, number);
}

// The whole decoded data of an object stream, kept in the document's cache;
// none when it is too large to keep (it is then read piecewise).
const DPObjStmCache::Item* cachedData(DPDOC* doc, uint32_t number, DPStream* s) {
    DPObjStmCache* c = doc->objStmCache;
    if (c) {
        for (int i = 0; i < c->count; i++) {
            if (c->items[i].number != number || c->items[i].stream != s) continue;
            DPObjStmCache::Item hit = c->items[i];
            memmove(&c->items[1], &c->items[0], sizeof hit * size_t(i));
            c->items[0] = hit;
            return &c->items[0];
        }
    }
    if (dpStreamReset(s) != 0) return nullptr;
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    for (;;) {
        int64_t got = dpStreamRead(s, chunk, sizeof chunk);
        if (got <= 0) break;
        if (data.size() + uint64_t(got) > kObjStmCacheMax) {
            dpStreamCloseFeeds(s);
            return nullptr;
        }
        data.insert(data.end(), chunk, chunk + got);
    }
    dpStreamCloseFeeds(s);
    kvnErrorTolerate("a decoder's complaint about the end of its data");
    if (!(c = objStmCache(doc))) return nullptr;
    auto* copy = static_cast<uint8_t*>(kvnMalloc(data.size() + 1, "dpXRefGetStreamObj"));
    if (!copy) return nullptr;
    if (!data.empty()) memcpy(copy, data.data(), data.size());
    if (c->count == DPObjStmCache::kItems) free(c->items[--c->count].data);
    memmove(&c->items[1], &c->items[0], sizeof(DPObjStmCache::Item) * size_t(c->count));
    c->items[0] = {number, s, copy, data.size()};
    c->count++;
    return &c->items[0];
}

// The object numbers and offsets of an object stream, read once and kept in
// its dictionary under the private IndexArray entry.
struct ObjStmOffsets {
    int64_t count;
    // Every offset of the header (of skipped entries too) in ascending
    // order, for finding where an object ends; none when the pairs list them
    // all in that order already (the usual case).
    const uint64_t* sorted;
    int64_t sortedCount;
    // The indexes of the pairs by ascending object number.
    const uint32_t* byNumber;
    struct Pair {
        uint32_t number;
        uint64_t offset;  // from the start of the decoded data
    } pairs[1];           // count + 1, the last {0, 0}

    // The smallest offset above `start`, UINT64_MAX when none is.
    uint64_t after(uint64_t start) const {
        if (sorted) {
            const uint64_t* hit = std::upper_bound(sorted, sorted + sortedCount, start);
            return hit != sorted + sortedCount ? *hit : UINT64_MAX;
        }
        const Pair* hit = std::upper_bound(pairs, pairs + count, start,
                                           [](uint64_t v, const Pair& p) { return v < p.offset; });
        return hit != pairs + count ? hit->offset : UINT64_MAX;
    }

    // The pair of the object: the one at the index the cross-reference entry
    // gives when it names the object, else the one the header lists for the
    // number (an index counted otherwise than the header's); the index when
    // the header does not list the number. -1 when there is no such pair.
    int64_t find(uint32_t number, int64_t index) const {
        if (index < count && pairs[index].number == number) return index;
        const uint32_t* hit =
            std::lower_bound(byNumber, byNumber + count, number,
                             [&](uint32_t i, uint32_t n) { return pairs[i].number < n; });
        if (hit != byNumber + count && pairs[*hit].number == number) return *hit;
        return index < count ? index : -1;
    }
};

// Reads one run of bytes above 32 (at most 100) after bytes of 32 and below.
class HeaderReader {
public:
    HeaderReader(const DPObjStmCache::Item* data, DPStream* s) : data_(data), stream_(s) {}
    bool number(int64_t* out) {
        int c;
        do c = next();
        while (c != -1 && c <= 32);
        if (c == -1) return false;
        char text[101];
        size_t n = 0;
        while (c != -1 && c > 32 && n < 100) {
            text[n++] = char(c);
            c = next();
        }
        text[n] = 0;
        return parseNumber(text, out) != nullptr;
    }

private:
    int next() {
        if (data_) return pos_ < data_->size ? data_->data[pos_++] : -1;
        uint8_t b;
        return dpStreamRead(stream_, &b, 1) == 1 ? b : -1;
    }
    const DPObjStmCache::Item* data_;
    DPStream* stream_;
    uint64_t pos_ = 0;
};

ObjStmOffsets* objStmOffsets(DPDOC* doc, uint32_t own, DPStream* s,
                             const DPObjStmCache::Item* data) {
    DPObj* cached = dpDictRawValue(s->dict, "IndexArray");
    if (cached && cached->type == DP_OPERATOR && cached->u.raw)
        return reinterpret_cast<ObjStmOffsets*>(cached->u.raw);
    int64_t n = 0, first = 0;
    if (!intEntry(s->dict, "N", &n) || n <= 0) return nullptr;
    intEntry(s->dict, "First", &first);
    if (first < 0) first = 0;
    if (!data && dpStreamReset(s) != 0) return nullptr;
    HeaderReader reader(data, s);
    std::vector<ObjStmOffsets::Pair> pairs;
    std::vector<uint64_t> offsets;  // of every entry, skipped ones too
    for (int64_t i = 0; i < n; i++) {
        int64_t number, offset;
        if (!reader.number(&number) || !reader.number(&offset)) break;
        if (number < 0 || number > int64_t(DP_OBJ_NUMBER_MAX) || offset < 0) break;
        offsets.push_back(uint64_t(first + offset));
        // An object stream is no object of an object stream: an entry that
        // claims one (the stream itself, written first by some writers) would
        // take the place of an object of the stream.
        if (uint32_t(number) == own || isObjectStream(doc, uint32_t(number))) {
            KVN_ERROR(KVN_ERR_SYNTAX,
                      "Object stream %u lists object %u, an object stream; the entry is skipped",
                      own, unsigned(number));
            kvnProgressMessage(dpGetProgress(), 0, "%s\n", kvnErrorText());
            kvnErrorTolerate("an object stream never defines itself or another object stream");
            continue;
        }
        pairs.push_back({uint32_t(number), uint64_t(first + offset)});
    }
    if (!data) dpStreamCloseFeeds(s);
    bool ordered = offsets.size() == pairs.size() && std::is_sorted(offsets.begin(), offsets.end());
    size_t bytes = sizeof(ObjStmOffsets) + sizeof(ObjStmOffsets::Pair) * pairs.size();
    size_t sortedAt = bytes;
    if (!ordered) bytes += sizeof(uint64_t) * offsets.size();
    size_t byNumberAt = bytes;
    bytes += sizeof(uint32_t) * pairs.size();
    auto* out = static_cast<ObjStmOffsets*>(kvnChainAllocr(doc->arena, bytes));
    if (!out) return nullptr;
    out->count = int64_t(pairs.size());
    out->sorted = nullptr;
    out->sortedCount = int64_t(offsets.size());
    if (!pairs.empty()) memcpy(out->pairs, pairs.data(), sizeof(ObjStmOffsets::Pair) * pairs.size());
    out->pairs[pairs.size()] = {0, 0};
    if (!ordered) {
        auto* sorted = reinterpret_cast<uint64_t*>(reinterpret_cast<char*>(out) + sortedAt);
        std::sort(offsets.begin(), offsets.end());
        if (!offsets.empty()) memcpy(sorted, offsets.data(), sizeof(uint64_t) * offsets.size());
        out->sorted = sorted;
    }
    auto* byNumber = reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(out) + byNumberAt);
    for (size_t i = 0; i < pairs.size(); i++) byNumber[i] = uint32_t(i);
    std::stable_sort(byNumber, byNumber + pairs.size(),
                     [&](uint32_t a, uint32_t b) { return pairs[a].number < pairs[b].number; });
    out->byNumber = byNumber;
    DPObj marker{};
    marker.type = DP_OPERATOR;
    marker.u.raw = reinterpret_cast<uint64_t>(out);
    dpDictPutValue(s->dict, "IndexArray", &marker);
    return out;
}

// The bytes of the object starting at `start` and ending at the next object
// of the stream (or the end of its data), read from a stream too large to
// keep; a new block, or none.
uint8_t* objStmBytes(DPStream* s, uint64_t start, uint64_t end, uint64_t* size) {
    if (dpStreamReset(s) != 0) return nullptr;
    uint8_t skip[99];
    for (uint64_t left = start; left > 0;) {
        int64_t got = dpStreamRead(s, skip, uint32_t(left < sizeof skip ? left : sizeof skip));
        if (got <= 0) break;
        left -= uint64_t(got);
    }
    std::vector<uint8_t> out;
    uint8_t chunk[4096];
    while (out.size() < end - start) {
        uint64_t want = std::min<uint64_t>(sizeof chunk, end - start - out.size());
        int64_t got = dpStreamRead(s, chunk, uint32_t(want));
        if (got <= 0) break;
        out.insert(out.end(), chunk, chunk + got);
    }
    dpStreamCloseFeeds(s);
    *size = out.size();
    if (out.empty()) return nullptr;
    auto* bytes = static_cast<uint8_t*>(kvnMalloc(out.size() + 1, "dpXRefGetStreamObj"));
    if (bytes) memcpy(bytes, out.data(), out.size());
    return bytes;
}

// ---------------------------------------------------------------------------
// Sections

struct SectionTrailer {
    DPDict* dict = nullptr;
    DPStream* stream = nullptr;  // a cross-reference stream
    int64_t trailerPos = -1;     // the trailer keyword of a classic section
};

// Steps 2 to 4 of a section: finds the trailer (or cross-reference stream)
// from the feed's position and parses it. 0 or the error code.
int findTrailer(DPDOC* doc, SectionTrailer* out) {
    DPFeed* feed = xrefDocFeed(doc);
    DPParseContext* ctx = doc->parseContext;
    bool triedEnd = false, triedReparse = false, triedScan = false;
    for (;;) {
        int64_t keyword = -1;
        // Each way out of the search seeks the feed itself, or leaves it at
        // the end of the data.
        FeedLines lines(doc, feed);
        for (;;) {
            int64_t start = 0;
            char* line = lines.next(&start);
            if (!line) return KVN_FAIL(KVN_ERR_READ_FAILED, "Unable to parse document trailer");
            if (startsWith(line, "trailer")) {
                keyword = start;
                xrefSeek(doc, start + 7);
                break;
            }
            const char* o = strstr(line, "obj");
            if (o && o != line && o[-1] != 'd') {
                xrefSeek(doc, start);
                break;
            }
            if (lines.atEnd()) {
                if (triedEnd) return KVN_FAIL(KVN_ERR_READ_FAILED, "Unable to parse document trailer");
                triedEnd = true;
                if (int rc = dpXRefFindTrailerAtEnd(doc)) return rc;
                lines = FeedLines(doc, feed);
            }
        }
        DPObj top{};
        int rc = xrefParseHere(doc, &top);
        if (rc) {
            if (triedReparse) return rc;
            triedReparse = true;
            if (int rc2 = dpXRefFindTrailerAtEnd(doc)) return rc2;
            keyword = dpFeedTell(feed);
            xrefSeek(doc, keyword + 7);
            if ((rc = xrefParseHere(doc, &top)) != 0) return rc;
        }
        if (top.type == DP_NULL && ctx->lastObj) {
            // The stream operator ended the definition of a cross-reference
            // stream: take it out of the document's objects again.
            DPObjId id = ctx->lastObj;
            DPObj* v = dpDocGetObj(doc, id);
            if (v) top = *v;
            dpDocForgetObj(doc, id);
            kvnErrorTolerate("what loading the stream met: a failure is reported below");
            if (!v) return KVN_FAIL(KVN_ERR_READ_FAILED, "Unable to parse document trailer");
            if (top.type != DP_STREAM) top = DPObj{};
            dpSecurityNoteXRefStream(doc, dpObjIdNumber(id), &top);
        }
        if (top.type == DP_STREAM && top.u.stream && top.u.stream->dict) {
            out->stream = top.u.stream;
            out->dict = top.u.stream->dict;
            return 0;
        }
        if (top.type == DP_DICT && top.u.dict && keyword >= 0) {
            out->dict = top.u.dict;
            out->trailerPos = keyword;
            return 0;
        }
        if (triedScan) return KVN_FAIL(KVN_ERR_SYNTAX, "Trailer must be dictionary");
        triedScan = true;
        if (int rc2 = dpXRefScanForTrailer(doc)) return rc2;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared internals

DPFeed* xrefDocFeed(DPDOC* doc) { return doc && doc->fileStream ? doc->fileStream->chain : nullptr; }

void xrefSeek(DPDOC* doc, int64_t offset) {
    DPFeed* feed = xrefDocFeed(doc);
    if (!feed) return;
    if (feed->atEnd) dpFeedReset(feed, nullptr);
    if (offset < 0) offset = 0;
    // Objects are mostly asked for in file order: a short way forward is
    // read over from the feed's buffer, which costs no system call.
    int64_t gap = offset - dpFeedTell(feed);
    if (gap >= 0 && gap <= kReadOverMax) {
        char skip[kReadOverMax];
        if (gap == 0 || dpFeedRead(feed, skip, uint64_t(gap)) == gap) return;
        if (feed->atEnd) dpFeedReset(feed, nullptr);
    }
    dpFeedSeek(feed, offset, 0);
}

bool xrefHasNumber(const DPXRef* t, uint32_t number) {
    return t && number / 8 < t->presentBytes && (t->present[number / 8] >> (number % 8) & 1);
}

void xrefNoteNumber(DPXRef* t, uint32_t number) {
    if (!t || number > DP_OBJ_NUMBER_MAX) return;
    if (number / 8 >= t->presentBytes) {
        uint32_t want = std::max<uint32_t>(number / 8 + 1, t->presentBytes * 2);
        want = std::min<uint32_t>(std::max<uint32_t>(want, 64), DP_OBJ_NUMBER_MAX / 8 + 1);
        auto* grown = static_cast<uint8_t*>(realloc(t->present, want));
        if (!grown) return;
        memset(grown + t->presentBytes, 0, want - t->presentBytes);
        t->present = grown;
        t->presentBytes = want;
    }
    t->present[number / 8] |= uint8_t(1u << (number % 8));
}

void xrefReserve(DPXRef* t, int64_t more) {
    int64_t want = std::min<int64_t>(int64_t(t->count) + std::max<int64_t>(more, 0), kMaxEntries);
    if (want <= t->allocated) return;
    // Many small subsections still grow the vector geometrically.
    want = std::max<int64_t>(want, std::min<int64_t>(int64_t(t->allocated) * 3 / 2, kMaxEntries));
    auto* grown =
        static_cast<DPXRefEntry*>(realloc(t->entries, size_t(want) * sizeof(DPXRefEntry)));
    if (!grown) return;  // appending grows step by step, and reports the failure
    t->entries = grown;
    t->allocated = int32_t(want);
}

DPXRefEntry* xrefAppend(DPXRef* t, uint32_t number) {
    if (t->count >= t->allocated) {
        int64_t want = std::max<int64_t>(int64_t(t->allocated) * 2, kMinCapacity);
        if (t->count >= kMaxEntries) {
            KVN_ERROR(KVN_ERR_LIMIT, "Too many index entries");
            return nullptr;
        }
        want = std::min<int64_t>(want, kMaxEntries);
        auto* grown = static_cast<DPXRefEntry*>(realloc(t->entries, size_t(want) * sizeof(DPXRefEntry)));
        if (!grown) {
            KVN_ERROR(KVN_ERR_LIMIT, "Too many index entries");
            return nullptr;
        }
        t->entries = grown;
        t->allocated = int32_t(want);
    }
    DPXRefEntry* e = &t->entries[t->count++];
    memset(e, 0, sizeof *e);
    e->number = number;
    e->section = uint16_t(std::clamp(t->section, 0, 65535));
    xrefNoteNumber(t, number);
    return e;
}

void xrefSort(DPXRef* t) {
    if (!t) return;
    // Free entries may move anywhere.
    t->freeFrom = 0;
    if (t->count < 2) return;
    auto before = [](const DPXRefEntry& a, const DPXRefEntry& b) {
        return a.number != b.number ? a.number < b.number : a.generation < b.generation;
    };
    // Most files list their objects in order: the check spares the sort its
    // scratch copy of the whole table.
    if (std::is_sorted(t->entries, t->entries + t->count, before)) return;
    std::stable_sort(t->entries, t->entries + t->count, before);
}

DPXRefEntry* xrefBisect(DPXRef* t, int32_t count, uint32_t number) {
    if (!t || !t->entries) return nullptr;
    // Most tables list every number from 0 on: the entry then stands at its
    // own place, where the bisection would end too.
    if (number < uint32_t(std::max(count, 0)) && t->entries[number].number == number &&
        (number == 0 || t->entries[number - 1].number < number))
        return &t->entries[number];
    DPXRefEntry* end = t->entries + count;
    DPXRefEntry* e = std::lower_bound(t->entries, end, number,
                                      [](const DPXRefEntry& a, uint32_t n) { return a.number < n; });
    return e != end && e->number == number ? e : nullptr;
}

int xrefSetUID(DPXRef* t, uint32_t number, const char* kept) {
    XRefUIDs* u = t->uids;
    if (!kept && !u) return 0;
    try {
        if (!u) u = t->uids = new XRefUIDs;
        if (auto old = u->byNumber.find(number); old != u->byNumber.end()) {
            if (auto listed = u->byText.find(old->second); listed != u->byText.end()) {
                listed->second.erase(number);
                if (listed->second.empty()) u->byText.erase(listed);
            }
            u->byNumber.erase(old);
        }
        if (!kept) return 0;
        u->byText[kept].insert(number);
        u->byNumber[number] = kept;
    } catch (const std::bad_alloc&) {
        // Both maps are made again from what is left, so that they agree.
        u->byNumber.erase(number);
        u->byText.clear();
        try {
            for (const auto& [n, uid] : u->byNumber) u->byText[uid].insert(n);
        } catch (const std::bad_alloc&) {
            u->byNumber.clear();
            u->byText.clear();
        }
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Out of memory");
    }
    return 0;
}

DPObjId xrefFindUID(const DPXRef* t, const char* text) {
    if (!t->uids) return 0;
    auto it = t->uids->byText.find(text);
    if (it == t->uids->byText.end() || it->second.empty()) return 0;
    const DPXRefEntry* e = xrefBisect(const_cast<DPXRef*>(t), t->count, *it->second.begin());
    return e ? e->id : 0;
}

DPXRef* xrefNewTable(DPDOC* doc, int32_t capacity) {
    auto* t = static_cast<DPXRef*>(kvnChainAllocr(doc->arena, sizeof(DPXRef)));
    if (!t) return nullptr;
    memset(t, 0, sizeof *t);
    t->capacity = capacity;
    t->hybridSection = -1;
    return t;
}

int xrefTakeTrailer(DPXRef* t, DPDict* trailer) {
    DPObj* root = dpDictRawValue(trailer, "Root");
    DPObj* info = dpDictRawValue(trailer, "Info");
    if (info && info->type != DP_REF && info->type != DP_DICT && info->type != DP_NULL)
        return KVN_FAIL(KVN_ERR_SYNTAX, "/Info should be indirect reference");
    t->trailer = trailer;
    t->rootId = root && root->type == DP_REF ? root->u.id : 0;
    t->infoId = info && info->type == DP_REF ? info->u.id : 0;
    t->directInfo = info && info->type == DP_DICT ? *info : DPObj{};
    DPObj* encrypt = dpDictRawValue(trailer, "Encrypt");
    if (!t->encryptId && encrypt && encrypt->type == DP_REF) t->encryptId = encrypt->u.id;
    return 0;
}

int xrefParseHere(DPDOC* doc, DPObj* out) {
    *out = DPObj{};
    DPParseContext* ctx = doc->parseContext;
    XRefParseState saved(ctx);
    ctx->lastObj = 0;
    ctx->objNumber = 0;
    int rc = dpStreamExecute(ctx, doc->fileStream, 0);
    if (!rc && ctx->opTop > saved.opTop) *out = ctx->ops[ctx->opTop];
    saved.restore(ctx);
    return rc;
}

void xrefFreeObjStmCache(DPDOC* doc) {
    if (!doc) return;
    cacheFree(doc->objStmCache);
    doc->objStmCache = nullptr;
}

// ---------------------------------------------------------------------------
// Finding the data

int64_t dpXRefFindStartXRef(DPStream* stream) {
    DPFeed* feed = stream ? stream->chain : nullptr;
    if (!feed) return 0;
    if (feed->atEnd) dpFeedReset(feed, nullptr);
    uint64_t size = dpFeedGetLength(feed);
    if (size < 2) return 0;
    const char kWord[] = "startxref";
    const size_t kLen = sizeof kWord - 1;
    bool small = size < 513;
    uint64_t start = small ? 0 : size - 513;
    uint64_t span = small ? size - 1 : 511;
    for (;;) {
        char window[512];
        dpFeedSeek(feed, int64_t(start), 0);
        int64_t n = dpFeedRead(feed, window, span);
        if (n < 4) return 0;
        for (int64_t i = n - int64_t(kLen) - 1; i >= 0; i--) {
            if (memcmp(window + i + 1, kWord, kLen) != 0) continue;
            if (i != 0 && !iscntrl(static_cast<unsigned char>(window[i]))) continue;
            // The number may run past the window: read it from the feed.
            xrefSeek(stream->doc, int64_t(start) + i + 1 + int64_t(kLen));
            char text[40];
            int64_t got = dpFeedRead(feed, text, sizeof text - 1);
            text[got > 0 ? got : 0] = 0;
            int64_t value = 0;
            if (!parseNumber(text, &value) || value < 0) return 0;
            return value;
        }
        if (small || start < 256) return 0;
        start -= 256;
        if (feed->atEnd) dpFeedReset(feed, nullptr);
    }
}

int dpXRefFindTrailerAtEnd(DPDOC* doc) {
    DPFeed* feed = xrefDocFeed(doc);
    if (!feed) return KVN_ERR_READ_FAILED;
    dpFeedReset(feed, nullptr);
    uint64_t size = dpFeedGetLength(feed);
    uint64_t from = size > kTrailerTail ? size - kTrailerTail : 0;
    dpFeedSeek(feed, int64_t(from), 0);
    char buffer[kTrailerTail];
    int64_t n = dpFeedRead(feed, buffer, sizeof buffer);
    if (n > 0) n--;  // the last byte read is left out
    const char* hit = n > 0 ? static_cast<const char*>(memmem(buffer, size_t(n), "trailer", 7)) : nullptr;
    if (!hit) return dpXRefScanForTrailer(doc);
    dpFeedReset(feed, nullptr);
    dpFeedSeek(feed, int64_t(from) + (hit - buffer), 0);
    return 0;
}

int dpXRefScanForTrailer(DPDOC* doc) {
    DPFeed* feed = xrefDocFeed(doc);
    if (!feed) return KVN_ERR_READ_FAILED;
    XRefFileScan scan(doc->path);
    uint64_t found = 0;
    if (scan.ok() && scan.skipPast("trailer", &found)) {
        xrefSeek(doc, int64_t(found));
        return 0;
    }
    xrefSeek(doc, int64_t(dpFeedGetLength(feed)));
    return KVN_FAIL(KVN_ERR_READ_FAILED, "Unable to parse document trailer");
}

int dpfXRefStop(DPParseContext* ctx) {
    DPObj stop{};
    stop.type = DP_STOP;
    return dpParseContextExecPush(ctx, &stop);
}

int xrefEntryCompare(const void* a, const void* b) {
    auto* x = static_cast<const DPXRefEntry*>(a);
    auto* y = static_cast<const DPXRefEntry*>(b);
    if (x->number != y->number) return x->number < y->number ? -1 : 1;
    if (x->generation != y->generation) return x->generation < y->generation ? -1 : 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Reading

int dpXRefReadStream(DPDOC* doc, DPXRef* t, DPStream* s) {
    if (!doc || !t || !s || !s->dict) return 0;
    doc->xrefStreamRead = 1;
    if (int rc = dpStreamReset(s)) return rc;
    DPDict* dict = s->dict;

    int widths[kMaxWidths] = {1, 3, 1};
    int count = 3;
    if (DPObj* w = dpStreamDictValue(dict, "W"); w && dpTypeIsArray(w->type) && w->u.array) {
        count = std::min<int>(dpArrayLen(w->u.array), kMaxWidths);
        for (int i = 0; i < count; i++) {
            DPObj* v = dpArrayGetObj(w->u.array, i);
            widths[i] = v && v->type == DP_INT && v->u.i > 0 ? std::min(v->u.i, kMaxFieldWidth) : 0;
        }
    }
    int entryWidth = 0;
    for (int i = 0; i < count; i++) entryWidth += widths[i];
    if (entryWidth == 0) return 0;

    DPObj* index = dpStreamDictValue(dict, "Index");
    if (!index || !dpTypeIsArray(index->type) || !index->u.array) {
        DPArray* made = dpArrayCreateInArena(doc, 0, dict->arena);
        if (!made) return kvnErrorCode();
        DPObj v;
        dpArrayAppend(made, dpObjSetInt(0, &v));
        dpArrayAppend(made, dpObjSetInt(t->capacity, &v));
        dpDictPutValue(dict, "Index", dpObjSetArray(made, &v));
        index = dpStreamDictValue(dict, "Index");
        if (!index) return kvnErrorCode();
    }
    DPArray* pairs = index->u.array;
    int32_t sorted = t->count;  // entries of earlier sections, in order
    // The subsections in order: the valid (first, count) pairs of Index.
    std::vector<std::pair<int64_t, int64_t>> runs;
    for (int32_t k = 0; k + 1 < dpArrayLen(pairs); k += 2) {
        DPObj* a = dpArrayGetObj(pairs, k);
        DPObj* b = dpArrayGetObj(pairs, k + 1);
        if (!a || !b || a->type != DP_INT || b->type != DP_INT || a->u.i < 0 || b->u.i < 0) continue;
        runs.push_back({a->u.i, b->u.i});
    }
    // The entries are read up to the first number beyond the last object
    // number (that entry included), or to the end of the data.
    int64_t wanted = 0;  // saturates far below an overflow of the byte count
    for (auto [first, n] : runs) {
        if (n == 0) continue;
        bool beyond = first + n - 1 > int64_t(DP_OBJ_NUMBER_MAX);
        n = beyond ? std::max<int64_t>(int64_t(DP_OBJ_NUMBER_MAX) - first + 2, 1) : n;
        wanted = std::min<int64_t>(wanted + n, INT64_MAX / 1024);
        if (beyond) break;
    }
    // Those bytes are read ahead in one piece, so that the data, not the
    // counts the dictionary claims, size the entry vector; beyond a limit the
    // rest is read entry by entry.
    uint64_t wantedBytes = uint64_t(wanted) * uint64_t(entryWidth);
    uint64_t aheadLimit = uint64_t(kMaxXRefStreamBytes / entryWidth) * uint64_t(entryWidth);
    uint64_t aheadWant = std::min<uint64_t>(wantedBytes, aheadLimit);
    std::vector<uint8_t> ahead;
    while (ahead.size() < aheadWant) {
        size_t at = ahead.size();
        ahead.resize(std::min<uint64_t>(aheadWant, at + kXRefStreamChunk));
        uint64_t got = readFully(s, ahead.data() + at, ahead.size() - at);
        ahead.resize(at + got);
        if (got == 0) break;
    }
    bool more = ahead.size() == aheadLimit && aheadLimit < wantedBytes;
    auto typeOf = [&](const uint8_t* p) {
        uint64_t value = 0;
        for (int j = 0; j < widths[0]; j++) value = value << 8 | p[j];
        return widths[0] ? value : 1;
    };
    if (!more) {
        // Room for the entries the data hold whose numbers are new.
        int64_t inHand = int64_t(ahead.size() / size_t(entryWidth)), used = 0, fresh = 0;
        for (auto [first, n] : runs) {
            for (int64_t i = 0; i < n && used < inHand; i++, used++) {
                if (first + i > int64_t(DP_OBJ_NUMBER_MAX)) {
                    used = inHand;
                    break;
                }
                if (typeOf(&ahead[size_t(used) * size_t(entryWidth)]) <= 2 &&
                    !xrefHasNumber(t, uint32_t(first + i)))
                    fresh++;
            }
        }
        xrefReserve(t, fresh);
    }
    size_t aheadPos = 0;
    std::vector<uint8_t> entry(static_cast<size_t>(entryWidth));
    for (auto [first, n] : runs) {
        for (int64_t i = 0; i < n; i++) {
            const uint8_t* p;
            if (aheadPos + size_t(entryWidth) <= ahead.size()) {
                p = &ahead[aheadPos];
                aheadPos += size_t(entryWidth);
            } else if (!more || readFully(s, entry.data(), entry.size()) < entry.size()) {
                return 0;  // the data ended
            } else {
                p = entry.data();
            }
            uint64_t field[3] = {};
            for (int f = 0; f < count; f++) {
                uint64_t value = 0;
                for (int j = 0; j < widths[f]; j++) value = value << 8 | *p++;
                if (f < 3) field[f] = value;
            }
            uint64_t type = widths[0] ? field[0] : 1;
            int64_t number = first + i;
            if (number > int64_t(DP_OBJ_NUMBER_MAX)) return 0;
            uint32_t num = uint32_t(number);
            if (type > 2) continue;
            DPXRefEntry* e = nullptr;
            if (xrefHasNumber(t, num)) {
                DPXRefEntry* hidden = t->hybridSection >= 0 ? xrefBisect(t, sorted, num) : nullptr;
                if (!hidden || hidden->inUse || hidden->section != t->hybridSection || type == 0) continue;
                e = hidden;
                memset(e, 0, sizeof *e);
                xrefSetUID(t, num, nullptr);
                e->number = num;
                e->section = uint16_t(t->section);
            } else if (!(e = xrefAppend(t, num))) {
                return kvnErrorCode();
            }
            if (type == 0) {
                e->id = dpObjIdMake(num, uint32_t(field[2]));
                e->offset = field[1];
                e->type = DP_XREF_FREE;
            } else if (type == 1) {
                e->inUse = 1;
                e->offset = field[1];
                e->generation = uint16_t(field[2]);
                e->id = field[2] < 1024 ? dpObjIdMake(num, uint32_t(field[2])) : 0;
                e->type = DP_XREF_OFFSET;
            } else {
                e->inUse = 1;
                e->id = dpObjIdMake(num, 0);
                e->streamNumber = field[1] > DP_OBJ_NUMBER_MAX ? 0 : uint32_t(field[1]);
                e->index = field[2] > UINT32_MAX ? UINT32_MAX : uint32_t(field[2]);
                e->type = DP_XREF_COMPRESSED;
            }
        }
    }
    return 0;
}

int dpXRefReadSection(DPDOC* doc, DPXRef** table, int64_t offset, int index) {
    if (!doc || !table || !xrefDocFeed(doc) || !doc->parseContext)
        return KVN_FAIL(KVN_ERR_READ_FAILED, "Unable to parse document trailer");
    if (offset == 0) {
        if (int rc = dpXRefFindTrailerAtEnd(doc)) return rc;
    } else if (offset == -1) {
        if (int rc = dpXRefScanForTrailer(doc)) return rc;
    } else {
        xrefSeek(doc, offset + doc->headerOffset);
    }
    SectionTrailer found;
    if (int rc = findTrailer(doc, &found)) return rc;
    // A cross-reference stream is read once: its feeds go on every way out.
    KVN_ON_EXIT { dpStreamFreeFeeds(found.stream); };
    DPDict* trailer = found.dict;

    kvnErrorClear();  // the look-up below reports on a clean slot
    DPObj* size = dpDictGet(trailer, "Size", DP_INT);
    if (!size) {
        if (!kvnErrorCode()) KVN_ERROR(KVN_ERR_MISSING_KEY, "/%s Missing from dictionary", "Size");
        return kvnErrorCode();
    }
    if (size->u.i <= 0) return KVN_FAIL(KVN_ERR_RANGE, "PDF (trailer) contains no objects");
    DPObj* info = dpDictRawValue(trailer, "Info");
    if (info && info->type != DP_REF && info->type != DP_DICT && info->type != DP_NULL)
        return KVN_FAIL(KVN_ERR_SYNTAX, "/Info should be indirect reference");
    // A Prev that is no offset does not cost the section its entries; the
    // older sections it should have named are left to the recovery.
    int64_t prev = 0;
    bool chainLost = false;
    if (DPObj* p = dpDictRawValue(trailer, "Prev")) {
        if (p->type == DP_INT)
            prev = p->u.i < 0 ? 0 : p->u.i;
        else if (p->type == DP_REAL && p->u.r >= 0 && p->u.r < 2147483647.0f &&
                 p->u.r == float(int64_t(p->u.r)))
            prev = int64_t(p->u.r);
        else if (p->type != DP_NULL)
            chainLost = true;
    }
    int64_t capacity = std::max<int64_t>(int64_t(size->u.i) * 2, kMinCapacity);
    capacity = std::min<int64_t>(capacity, kMaxEntries);

    DPXRef* t = *table;
    if (!t) {
        t = xrefNewTable(doc, int32_t(capacity));
        if (!t) return kvnErrorCode();
        t->size = size->u.i;
        xrefTakeTrailer(t, trailer);
        *table = t;
        doc->xref = t;
    }
    t->section = index;
    if (chainLost) t->chainLost = 1;
    if (DPObj* stm = dpDictRawValue(trailer, "XRefStm"); stm && stm->type == DP_INT && t->trailer && t->trailer != trailer)
        dpDictPutValue(t->trailer, "XRefStm", stm);
    if (prev != 0 && prev == t->prev) return KVN_FAIL(KVN_ERR_PARSE, "Circular xref");
    t->prev = prev;
    if (index == 0 && !xrefHasNumber(t, 0) && !addEntry(t, 0, 0, 0, 0)) return kvnErrorCode();
    int rc;
    if (found.stream) {
        rc = dpXRefReadStream(doc, t, found.stream);
    } else {
        int64_t pos;
        if (offset > 0)
            pos = offset + doc->headerOffset;
        else
            pos = lastXrefLineBefore(doc, found.trailerPos);
        rc = readClassic(doc, t, pos);
    }
    xrefSort(t);
    if (rc) return rc;
    DPObj* encrypt = dpDictRawValue(trailer, "Encrypt");
    if (!t->encryptId && encrypt && encrypt->type == DP_REF) t->encryptId = encrypt->u.id;
    return 0;
}

namespace {

// Follows XRefStm and Prev from the first section; each offset is read
// once, so that a chain that comes back on itself ends.
void readChain(DPDOC* doc, DPXRef*& t, int64_t first) {
    std::unordered_set<int64_t> visited{first};
    auto seen = [&visited](int64_t o) { return visited.count(o) != 0; };
    bool fellBack = false;  // the first trailer of the file is tried once
    int last = 0;           // the section read last
    int index = 1;
    for (;;) {
        if (t->trailer) {
            int64_t stm = 0;
            DPObj* v = dpStreamDictValue(t->trailer, "XRefStm");
            if (v && v->type == DP_INT && v->u.i > 0) stm = v->u.i;
            if (v) dpDictRemove(t->trailer, dpNameFind("XRefStm"));
            if (stm && !seen(stm)) {
                visited.insert(stm);
                int64_t prev = t->prev;
                t->hybridSection = last;
                if (dpXRefReadSection(doc, &t, stm, index++))
                    kvnErrorTolerate("an unreadable XRefStm section: the table and the recovery cover its objects");
                t->hybridSection = -1;
                t->prev = prev;
            }
        }
        if (t->prev == 0) break;
        int64_t at = t->prev;
        if (seen(at)) break;
        visited.insert(at);
        if (dpXRefReadSection(doc, &t, at, index) != 0 &&
            (fellBack || (fellBack = true, dpXRefReadSection(doc, &t, -1, index) != 0))) {
            // An older section that cannot be read ends the chain; what the
            // newer ones hold stands, and the recovery covers the rest.
            kvnErrorTolerate("an older section that cannot be read ends the chain");
            break;
        }
        last = index++;
    }
}

// Objects loaded before the handler started (the recovery loads the
// catalogue, perhaps out of an object stream) hold their strings and data as
// stored: they are dropped, to be loaded again and decrypted. The Encrypt
// dictionary stays.
void forgetLoadedObjects(DPDOC* doc, DPObjId keep) {
    DPObjTable* table = doc->objTable;
    for (int32_t i = 0; table && i < table->count; i++) {
        DPObjSlot* slot = dpObjTableGetSlot(table, i);
        if (slot && slot->value && slot->id != keep) dpDocForgetObj(doc, slot->id);
    }
    xrefFreeObjStmCache(doc);
    dpObjTableForgetFailures(doc);  // they may read otherwise now
    doc->catalogue = nullptr;
}

// Starts the security handler when the trailer names an Encrypt dictionary.
// The dictionary is loaded before the document counts as encrypted, so that
// its own strings are never decrypted.
int startSecurity(DPDOC* doc, DPXRef* t) {
    kvnErrorClear();  // starting the handler: start clean
    bool missing = false;
    DPDict* encrypt = xrefEncryptDict(doc, &missing);
    if (missing) {
        if (!kvnErrorCode())
            KVN_ERROR(KVN_ERR_NOT_EXIST, "Object does not exist [%d %d]", int(dpObjIdNumber(t->encryptId)),
                      int(dpObjIdGeneration(t->encryptId)));
        return kvnErrorCode();
    }
    if (!encrypt) return 0;
    if (t->encryptId) dpDictSetId(encrypt, t->encryptId);
    doc->security.encrypted = 1;
    if (int rc = dpSecurityHandlerInit(doc, t->trailer, encrypt)) return rc;
    forgetLoadedObjects(doc, t->encryptId);
    return 0;
}

}  // namespace

int dpXRefRead(DPDOC* doc) {
    if (!doc || !xrefDocFeed(doc) || !doc->parseContext)
        return KVN_FAIL(KVN_ERR_READ_FAILED, "Unable to parse document trailer");
    int64_t start = dpXRefFindStartXRef(doc->fileStream);
    doc->startXRef = uint64_t(start);
    DPXRef* t = nullptr;
    int rc = dpXRefReadSection(doc, &t, start, 0);
    if (rc) rc = dpXRefReadSection(doc, &t, -1, 0);
    if (rc) {
        // No trailer could be read: the recovery rebuilds the table and looks
        // for the trailer or the catalogue among the objects it finds.
        KVNErrorKeeper reason;  // recorded again only when the recovery finds no root either
        reason.dismiss();
        if (!t && !(t = xrefNewTable(doc, kMinCapacity))) return kvnErrorCode();
        doc->xref = t;
        if (!xrefHasNumber(t, 0) && !addEntry(t, 0, 0, 0, 0)) return kvnErrorCode();
        xrefSort(t);
        if (int r = dpXRefRepair(doc, t)) return r;
        if (!t->rootId) {
            reason.record(rc);
            return rc;
        }
        kvnErrorTolerate("the recovery found a root: the unreadable trailer no longer matters");
    } else {
        if (t->count > 0) t->firstId = t->entries[0].id;
        t->reading = 1;
        readChain(doc, t, start);
        t->reading = 0;
        if (!t->rootId || t->chainLost) dpXRefRepair(doc, t);
    }
    if (!t->rootId) return KVN_FAIL(KVN_ERR_SYNTAX, "/Root missing from Catalogue");
    doc->xref = t;
    return startSecurity(doc, t);
}

// ---------------------------------------------------------------------------
// Object streams

DPFeed* dpXRefGetStreamObj(DPDOC* doc, DPObjId id, uint64_t* size) {
    if (size) *size = 0;
    if (!doc || !doc->parseContext) return nullptr;
    if (gObjStmDepth > 0) {
        if (doc->objTable) doc->objTable->refusals++;
        return nullptr;
    }
    uint32_t number = dpObjIdNumber(id);
    DPXRefEntry* e = dpXRefFindEntry(doc, number);
    if (!e || e->type != DP_XREF_COMPRESSED) return nullptr;
    uint32_t streamNumber = e->streamNumber;
    uint32_t k = e->index;
    // An object stream lies in the file itself, never in an object stream.
    if (isObjectStream(doc, number)) return nullptr;
    gObjStmDepth++;
    DPObj* v = dpDocGetObj(doc, dpObjIdMake(streamNumber, 0));
    gObjStmDepth--;
    if (!v || v->type != DP_STREAM || !v->u.stream || !v->u.stream->dict) return nullptr;
    DPStream* s = v->u.stream;
    const DPObjStmCache::Item* data = cachedData(doc, streamNumber, s);
    ObjStmOffsets* offsets = objStmOffsets(doc, streamNumber, s, data);
    int64_t at = offsets ? offsets->find(number, k) : -1;
    if (at < 0) return nullptr;
    // The object runs to the next object of the stream, or to its end.
    uint64_t start = offsets->pairs[at].offset;
    uint64_t end = offsets->after(start);
    if (end == UINT64_MAX && !data) end = start + kObjStmCacheMax;
    uint64_t n = 0;
    DPSTRING* text = nullptr;
    if (data) {
        // The object's text is copied once, from the kept data into its string.
        if (start >= data->size) return nullptr;
        n = std::min(end, data->size) - start;
        if (n == 0) return nullptr;
        text = dpStringCreate(nullptr, data->data + start, n);
    } else {
        uint8_t* bytes = objStmBytes(s, start, end, &n);
        if (!bytes || n == 0) {
            free(bytes);
            return nullptr;
        }
        text = dpStringCreate(nullptr, bytes, n);
        free(bytes);
    }
    DPFeed* feed = text ? dpStringFeedCreate(text, 1) : nullptr;
    if (!feed) {
        free(text);
        return nullptr;
    }
    DPParseContext* ctx = doc->parseContext;
    DPObj v1, v2;
    dpParseContextPush(ctx, dpObjSetInt(int32_t(number), &v1));
    dpParseContextPush(ctx, dpObjSetInt(0, &v2));
    dpfObj(ctx);
    if (DPXRefEntry* again = dpXRefFindEntry(doc, number)) again->mark = DP_XREF_REACHABLE;
    if (size) *size = n;
    return feed;
}

// ---------------------------------------------------------------------------
// Table services

DPDict* xrefEncryptDict(DPDOC* doc, bool* missing) {
    if (missing) *missing = false;
    DPXRef* t = doc ? doc->xref : nullptr;
    if (!t) return nullptr;
    DPObj* v = nullptr;
    if (t->encryptId) {
        v = dpDocGetObj(doc, t->encryptId);
        if (!v && missing) *missing = true;
    } else {
        v = t->trailer ? dpDictRawValue(t->trailer, "Encrypt") : nullptr;
    }
    if (v && v->type == DP_DICT) return v->u.dict;
    if (v && v->type == DP_STREAM && v->u.stream) return v->u.stream->dict;
    return nullptr;
}

int dpXRefCreate(DPDOC* doc) {
    if (!doc) return 0;
    DPXRef* t = xrefNewTable(doc, kMinCapacity);
    if (!t) return kvnErrorCode();
    doc->xref = t;
    return 0;
}

void dpXRefFree(DPDOC* doc) {
    if (!doc) return;
    xrefFreeObjStmCache(doc);
    if (DPXRef* t = doc->xref) {
        free(t->entries);
        free(t->present);
        delete t->uids;
        t->entries = nullptr;
        t->present = nullptr;
        t->uids = nullptr;
        t->count = t->allocated = 0;
        t->freeFrom = 0;
        t->presentBytes = 0;
    }
}

void dpXRefSetRootInfo(DPDOC* doc, DPObjId root, DPObjId info) {
    if (!doc || !doc->xref) return;
    doc->xref->rootId = root;
    doc->xref->infoId = info;
}

DPObjId dpDocGetRootId(DPDOC* doc) { return doc && doc->xref ? doc->xref->rootId : 0; }

DPDict* dpDocGetTrailer(DPDOC* doc) { return doc && doc->xref ? doc->xref->trailer : nullptr; }

DPObjId dpXRefGetEncryptId(const DPXRef* t) { return t ? t->encryptId : 0; }

void dpXRefSetEncryptId(DPXRef* t, DPObjId id) {
    if (t) t->encryptId = id;
}

DPObjId dpDocGetInfoId(DPDOC* doc) {
    if (!doc || !doc->xref) return 0;
    DPXRef* t = doc->xref;
    if (t->infoId == 0 && t->directInfo.type == DP_DICT && t->directInfo.u.dict &&
        t->directInfo.u.dict->doc == doc) {
        DPObjId id = dpXRefNewObjId(doc);
        if (id && dpDocSetObj(doc, dpObjIdNumber(id), dpObjIdGeneration(id), &t->directInfo) == 0) t->infoId = id;
    }
    return t->infoId;
}

DPXRefEntry* dpXRefFindEntry(DPDOC* doc, uint32_t number) {
    if (!doc || !doc->xref) return nullptr;
    return xrefBisect(doc->xref, doc->xref->count, number);
}

uint64_t dpXRefGetOffset(DPDOC* doc, DPObjId id) {
    DPXRefEntry* e = dpXRefFindEntry(doc, dpObjIdNumber(id));
    if (!e || !e->inUse || e->type == DP_XREF_COMPRESSED || e->generation != dpObjIdGeneration(id)) return 0;
    if (e->offset == DP_XREF_NEVER_LOADED) return DP_XREF_NEVER_LOADED;
    return e->offset + uint64_t(doc->headerOffset);
}

int dpXRefHasObj(DPDOC* doc, DPObjId id) {
    DPXRefEntry* e = dpXRefFindEntry(doc, dpObjIdNumber(id));
    if (!e || e->number == 0) return 0;
    return e->inUse;
}

int dpXRefIsCompressed(DPDOC* doc, DPObjId id) {
    DPXRefEntry* e = dpXRefFindEntry(doc, dpObjIdNumber(id));
    return e && e->type == DP_XREF_COMPRESSED ? 1 : 0;
}
