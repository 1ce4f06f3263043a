// PDF streams: records, the filter chain, data access, Length repair and the
// stream operators.
#include "dpd/filter/dpstream.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpsecurity.h"
#include "dpd/file/dpxref.h"
#include "dpd/filter/dpa85feed.h"
#include "dpd/filter/dpdctfeed.h"
#include "dpd/filter/dpfaxfeed.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpfilefeed.h"
#include "dpd/filter/dpflatefeed.h"
#include "dpd/filter/dpjbig2feed.h"
#include "dpd/filter/dpjp2feed.h"
#include "dpd/filter/dplzwfeed.h"
#include "dpd/filter/dprlefeed.h"
#include "dpd/filter/dpscramblefeed.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpchars.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpoptable.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpscan.h"
#include "global/core/kvnerror.h"

namespace {

enum class Filter { AHx, A85, Flate, Lzw, RunLength, Dct, Fax, Jpx, Jbig2, Scramble };

struct FilterName {
    const char* name;
    const char* abbreviation;
    Filter kind;
};

constexpr FilterName kFilters[] = {
    {"ASCIIHexDecode", "AHx", Filter::AHx},       {"ASCII85Decode", "A85", Filter::A85},
    {"FlateDecode", "Fl", Filter::Flate},         {"LZWDecode", "LZW", Filter::Lzw},
    {"RunLengthDecode", "RL", Filter::RunLength}, {"DCTDecode", "DCT", Filter::Dct},
    {"CCITTFaxDecode", "CCF", Filter::Fax},       {"JPXDecode", nullptr, Filter::Jpx},
    {"JBIG2Decode", nullptr, Filter::Jbig2},      {"VanduDecrypt", nullptr, Filter::Scramble},
};

const FilterName* findFilter(const char* name) {
    for (const FilterName& f : kFilters)
        if (strcmp(name, f.name) == 0 || (f.abbreviation && strcmp(name, f.abbreviation) == 0))
            return &f;
    return nullptr;
}

int boolParam(DPDict* parms, const char* key) {
    DPObj* v = dpStreamDictValue(parms, key);
    return v && v->type == DP_BOOL ? v->u.i : 0;
}

int32_t intParam(DPDict* parms, const char* key, int32_t fallback) {
    DPObj* v = dpStreamDictValue(parms, key);
    return v && v->type == DP_INT ? v->u.i : fallback;
}

DPFeed* makeFax(DPFeed* head, DPDict* parms) {
    int32_t k = intParam(parms, "K", 0);
    int32_t columns = intParam(parms, "Columns", 1728);
    int eol = boolParam(parms, "EndOfLine");
    int black = boolParam(parms, "BlackIs1");
    int align = boolParam(parms, "EncodedByteAlign");
    if (k < 0) return dpFax4FeedCreate(head, columns, eol, black, align);
    DPFeed* feed = dpFaxFeedCreate(head, columns, eol, black, align);
    // Mixed one- and two-dimensional rows, each announced by a tag bit.
    if (k > 0) dpFaxFeedSetK(feed, k);
    return feed;
}

// The decode feed of one filter over the head; none (with the error
// recorded) when it cannot be made.
DPFeed* makeFeed(Filter kind, DPFeed* head, uint64_t length, DPDict* parms) {
    switch (kind) {
    case Filter::AHx: return dpAHxFeedCreate(head, length);
    case Filter::A85: return dpA85FeedCreate(head, length);
    case Filter::Flate: return dpFlateFeedCreate(head, length, parms);
    case Filter::Lzw: {
        DPFeed* lzw = dpLzwFeedCreate(head, length, parms);
        if (!lzw) return nullptr;
        DPFeed* predictor = dpFlateFeedCreate(lzw, length, parms);
        if (!predictor) dpFeedFree(lzw);
        return predictor;
    }
    case Filter::RunLength: return dpRleFeedCreate(head, length);
    case Filter::Dct: return dpDCTFeedCreate(head, length);
    case Filter::Fax: return makeFax(head, parms);
    case Filter::Jpx: return dpJP2FeedCreate(head, length);
    case Filter::Jbig2: return dpJBIG2FeedCreate(head, length, parms);
    case Filter::Scramble: return dpScrambleFeedCreate(head, length);
    }
    return nullptr;
}

// A filter that names no decoder: the stream's crypt filter (decrypted in
// the source feed) or an error.
int cryptFilter(DPStream* s, const DPName* name) {
    if (strcmp(name->text, "Crypt") == 0 || strcmp(name->text, "Identity") == 0) {
        s->cryptFilter = szGetCryptFilterName(s->dict);
        DPDOC* doc = s->doc;
        if (s->cryptFilter && doc && doc->security.encrypted &&
            !dpCryptGetFilterKey(&doc->security, s->cryptFilter)) {
            return KVN_FAIL(KVN_ERR_SYNTAX, "Unknown stream filter '%s'", s->cryptFilter->text);
        }
        return 0;
    }
    // Unknown filters make the data unavailable rather than passing them raw.
    return KVN_FAIL(KVN_ERR_SYNTAX, "Unknown stream filter '%s'", name->text);
}

// Frees the feeds from the head down to, not including, stop.
void freeFeedsTo(DPFeed* head, DPFeed* stop) {
    while (head && head != stop) {
        DPFeed* up = head->upstream;
        dpFeedFree(head);
        head = up;
    }
}

// A released stream opens its source again; 0 or the error code.
int reopen(DPStream* s) {
    if (!s->sourceReleased) return 0;
    s->sourceReleased = 0;
    return dpStreamOpenFile(s->doc, s, s->doc->path);
}

// Stacks the decode feeds still pending over the source; 0 or the error code.
int stackPending(DPStream* s) {
    if (int rc = reopen(s)) return rc;
    if (!s->filtersPending) return 0;
    DPObj* filter = dpStreamGetFilter(s->doc, s);
    if (filter) {
        if (int rc = dpStreamApplyFilters(s, filter)) return rc;
    }
    s->filtersPending = 0;
    // The engine's packed font streams decode to more bytes than they hold.
    DPObj* decoded = dpStreamDictValue(s->dict, "VanduLength2");
    if (decoded && decoded->type == DP_INT && decoded->u.i >= 0 && s->chain && s->chain->upstream)
        dpFeedSetLength(s->chain, uint64_t(decoded->u.i));
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Record and accessors

DPStream* dpStreamCreate(DPDOC* doc, KVNChain* arena) {
    auto* s = static_cast<DPStream*>(arena ? kvnChainAllocr(arena, sizeof(DPStream))
                                           : kvnMalloc(sizeof(DPStream), "dpStreamCreate"));
    if (!s) return nullptr;
    memset(s, 0, sizeof *s);
    s->doc = doc;
    s->arena = arena;
    return s;
}

void dpStreamFree(DPStream* s) {
    if (!s || s->arena) return;
    dpStreamFreeFeeds(s);
    free(s);
}

DPDict* dpStreamGetDict(const DPStream* s) { return s ? s->dict : nullptr; }

void dpStreamSetDict(DPStream* s, DPDict* dict) {
    if (s) s->dict = dict;
}

DPFeed* dpStreamGetFeed(DPStream* s) {
    if (!s) return nullptr;
    if (s->sourceReleased && reopen(s) != 0) return nullptr;
    if (s->filtersPending && dpStreamReset(s) != 0) return nullptr;
    return s->chain;
}

void dpStreamSetFeed(DPStream* s, DPFeed* feed) {
    if (!s) return;
    s->chain = feed;
    s->filtersPending = 0;
    s->sourceReleased = 0;
}

DPDOC* dpStreamGetDoc(const DPStream* s) { return s ? s->doc : nullptr; }

uint64_t dpStreamGetLength(const DPStream* s) { return s ? s->length : 0; }

void dpStreamSetLength(DPStream* s, uint64_t length) {
    if (s) s->length = length;
}

void dpStreamSetArena(DPStream* s, KVNChain* arena) {
    if (s) s->arena = arena;
}

void dpStreamSetInlineImage(DPStream* s, int flag) {
    if (s) s->inlineImage = uint8_t(flag);
}

void dpStreamSetFlags(DPStream* s, int flags) {
    if (s) s->flags = uint8_t(flags);
}

void dpStreamSetMarked(DPStream* s, int flag) {
    if (s) s->fromFile = uint8_t(flag);
}

DPName* dpStreamGetCryptFilter(const DPStream* s) { return s ? s->cryptFilter : nullptr; }

DPObjId dpStreamGetId(const DPStream* s) { return s ? dpDictGetId(s->dict) : 0; }

int dpStreamGetFeedKind(DPStream* s) { return dpFeedGetKind(dpStreamGetFeed(s)); }

DPFeed* dpStreamGetSourceFeed(const DPStream* s) {
    if (s && s->sourceReleased && reopen(const_cast<DPStream*>(s)) != 0) return nullptr;
    DPFeed* f = s ? s->chain : nullptr;
    while (f && f->upstream) f = f->upstream;
    return f;
}

DPObj* dpStreamDictValue(DPDict* dict, const char* key) { return dpDictValue(dict, key); }

DPObj* dpStreamGetFilter(DPDOC*, const DPStream* s) {
    if (!s) return nullptr;
    DPObj* v = dpStreamDictValue(s->dict, "Filter");
    if (!v && s->inlineImage) v = dpStreamDictValue(s->dict, "F");
    // A null filter is an absent one.
    return v && v->type != DP_NULL ? v : nullptr;
}

DPDict* dpStreamGetDecodeParms(DPDict* dict, int32_t i) {
    DPObj* v = dpStreamDictValue(dict, "DecodeParms");
    if (!v) v = dpStreamDictValue(dict, "DP");
    if (v && dpTypeIsArray(v->type)) v = dpArrayGetObj(v->u.array, i);
    return dpObjAsDict(v);
}

// ---------------------------------------------------------------------------
// Data

int dpStreamOpenFile(DPDOC* doc, DPStream* s, const char* path) {
    if (!s) return 0;
    dpStreamFreeFeeds(s);
    DPObj* filter = dpStreamGetFilter(doc, s);
    DPFeed* docFeed = doc ? dpStreamGetSourceFeed(doc->fileStream) : nullptr;
    int kind = docFeed ? int(docFeed->kind) : int(DP_FEED_FILE);
    // A stream of the document's own file, which is open, is known to be readable.
    DPFeed* source = kind == DP_FEED_FILE
                         ? dpFileFeedCreateBeside(docFeed, path, s->offset, s->length)
                         : nullptr;
    if (!source) source = dpFeedCreate(kind, path, s->offset, int64_t(s->length));
    if (!source) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    s->chain = source;
    s->filtersPending = filter != nullptr;
    return 0;
}

int dpStreamApplyFilters(DPStream* s, const DPObj* filter) {
    if (!s || !filter) return 0;
    if (int rc = reopen(s)) return rc;
    if (filter->type != DP_NAME && !dpTypeIsArray(filter->type)) {
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "stream:Filter must be name or array");
    }
    DPFeed* base = s->chain;
    uint64_t length = dpFeedGetLength(dpStreamGetSourceFeed(s));
    bool single = filter->type == DP_NAME;
    int32_t count = single ? 1 : dpArrayLen(filter->u.array);
    for (int32_t i = 0; i < count; i++) {
        const DPObj* v = single ? filter : dpArrayGetObj(filter->u.array, i);
        int rc = 0;
        if (!v || v->type != DP_NAME || !v->u.name) {
            rc = KVN_FAIL(KVN_ERR_TYPE_CHECK, "stream:Filter elements must be names");
        } else if (const FilterName* known = findFilter(v->u.name->text)) {
            DPFeed* feed =
                makeFeed(known->kind, s->chain, length, dpStreamGetDecodeParms(s->dict, i));
            if (feed)
                s->chain = feed;
            else
                rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
        } else {
            rc = cryptFilter(s, v->u.name);
        }
        if (rc) {
            freeFeedsTo(s->chain, base);
            s->chain = base;
            return rc;
        }
    }
    return 0;
}

int dpStreamReset(DPStream* s) {
    if (!s) return 0;
    if (int rc = stackPending(s)) return rc;
    return dpFeedResetChain(s->chain);
}

int64_t dpStreamRead(DPStream* s, void* buffer, uint32_t count) {
    if (!s) return 0;
    DPFeed* head = dpStreamGetFeed(s);
    return head ? dpFeedRead(head, buffer, count) : -1;
}

int64_t dpStreamReadBytes(DPStream* s, void* buffer, uint32_t count) {
    return s ? dpStreamRead(s, buffer, count) : -1;
}

uint8_t* dpStreamReadAll(DPStream* s, uint64_t* count) {
    if (count) *count = 0;
    DPFeed* source = dpStreamGetSourceFeed(s);
    if (!source) return nullptr;
    uint64_t length = dpFeedGetLength(source);
    auto* data = static_cast<uint8_t*>(kvnMalloc(length + 1, "dpStreamReadAll"));
    if (!data) return nullptr;
    if (int rc = dpFeedReset(source, nullptr); rc) {
        free(data);
        return nullptr;
    }
    uint64_t done = 0;
    while (done < length) {
        int64_t n = dpFeedRead(source, data + done, length - done);
        if (n <= 0) break;
        done += uint64_t(n);
    }
    if (count) *count = done;
    return data;
}

void dpStreamCloseFeeds(DPStream* s) {
    for (DPFeed* f = s ? s->chain : nullptr; f; f = f->upstream) dpFeedClose(f);
}

void dpStreamReleaseFeeds(DPStream* s) {
    if (!s || !s->chain) return;
    DPDOC* doc = s->doc;
    DPFeed* source = dpStreamGetSourceFeed(s);
    DPFeed* docFeed = doc ? dpStreamGetSourceFeed(doc->fileStream) : nullptr;
    // Only a window that dpStreamOpenFile makes again the same way: over the
    // document's own file, unencrypted, with the stream's offset and length.
    bool again = doc && doc->path[0] && !doc->security.encrypted && s != doc->fileStream &&
                 !s->fromFile && docFeed && source && source->kind == DP_FEED_FILE &&
                 docFeed->kind == DP_FEED_FILE && !dpFileFeedIsEncrypted(source) &&
                 dpFileFeedSameFile(source, docFeed) && source->start == s->offset &&
                 dpFeedGetLength(source) == s->length;
    if (!again) {
        dpStreamCloseFeeds(s);
        return;
    }
    freeFeedsTo(s->chain, nullptr);
    s->chain = nullptr;
    s->filtersPending = 0;
    s->sourceReleased = 1;
}

void dpStreamFreeFeeds(DPStream* s) {
    if (!s) return;
    freeFeedsTo(s->chain, nullptr);
    s->chain = nullptr;
    s->filtersPending = 0;
    s->sourceReleased = 0;
}

void dpStreamFreeFeedsTo(DPStream* s, DPFeed* stop) {
    if (!s) return;
    if (s->sourceReleased && reopen(s) != 0) return;
    freeFeedsTo(s->chain, stop);
    s->chain = stop;
}

void dpStreamCopy(DPStream* dst, const DPStream* src) {
    if (!dst || !src) return;
    DPDOC* doc = dst->doc;
    KVNChain* arena = dst->arena;
    // The copy's chain is a duplicate of the source's, which must exist.
    if (src->sourceReleased) reopen(const_cast<DPStream*>(src));
    *dst = *src;
    dst->doc = doc;
    dst->arena = arena;
    dst->chain = dpFeedDup(src->chain);
}

// ---------------------------------------------------------------------------
// Interpreter

namespace {

// The stream pushed onto the execution stack and run by `runner`.
int executeStream(DPParseContext* ctx, DPStream* s, int (*runner)(DPParseContext*, int),
                  int tolerant) {
    if (!ctx || !dpParseContextCheck(ctx, __FILE__, __LINE__)) return 0;
    int32_t depth = ctx->execTop;
    DPObj v{};
    v.type = DP_STREAM;
    v.u.stream = s;
    if (int rc = dpParseContextExecPush(ctx, &v)) return rc;
    KVNChain* arena = ctx->arena;
    int rc = runner(ctx, tolerant);
    ctx->arena = arena;
    ctx->execTop = depth;
    return rc;
}

}  // namespace

int dpStreamExecute(DPParseContext* ctx, DPStream* s, int tolerant) {
    return executeStream(ctx, s, dpScanExecute, tolerant);
}

int dpStreamExecuteObject(DPParseContext* ctx, DPStream* s) {
    return executeStream(
        ctx, s, [](DPParseContext* c, int) { return dpScanObject(c); }, 0);
}

int dpfEndStream(DPParseContext* ctx) {
    DPStream* s = dpParseContextCurrentStream(ctx);
    if (s && s->chain) dpFeedClose(s->chain);
    return 0;
}

namespace {

// Moves the document's feed to an offset of its file, reopening it when it
// has been read to its end (a closed file feed ignores seeks).
void reposition(DPFeed* feed, uint64_t offset) {
    if (feed->atEnd) dpFeedReset(feed, nullptr);
    dpFeedSeek(feed, int64_t(offset), 0);
}

// The offset of the data just past the end of line after the keyword.
uint64_t skipEndOfLine(DPFeed* feed) {
    uint64_t offset = uint64_t(dpFeedTell(feed));
    int c = dpFeedGetc(feed);
    if (c == '\r') {
        offset++;
        if (dpFeedGetc(feed) == '\n') offset++;
    } else if (c != -1) {
        offset++;
        while (c != '\n' && (c = dpFeedGetc(feed)) != -1) offset++;
    }
    return offset;
}

// True when the bytes at the offset are blanks and then the keyword (or a
// misspelling of it that still starts "endst"), or blanks up to
// the end of the file (data that reach the end keep their length).
bool endstreamAt(DPFeed* feed, uint64_t offset) {
    reposition(feed, offset);
    int c;
    do c = dpFeedGetc(feed);
    while (c != -1 && c <= 32);
    if (c == -1) {
        dpFeedReset(feed, nullptr);
        return true;
    }
    if (c != 'e') return false;
    char word[9];
    word[0] = 'e';
    int n = 1;
    while (n < 9 && (c = dpFeedGetc(feed)) != -1 && !dpIsWhiteSpace(c) && !dpIsDelimiter(c))
        word[n++] = char(c);
    if (n == 9 && memcmp(word, "endstream", 9) == 0) return true;
    return n >= 5 && memcmp(word, "endst", 5) == 0;
}

// True when the bytes at the offset are blanks, then at most one word (a
// misspelt endstream), then endobj or the next object's header: the place
// where data of that length end, so a Length landing there is believed
// although the keyword after it is damaged.
bool plausibleEnd(DPFeed* feed, uint64_t offset) {
    reposition(feed, offset);
    char text[64];
    size_t n = 0;
    int c;
    do c = dpFeedGetc(feed);
    while (c != -1 && dpIsWhiteSpace(c));
    while (c != -1 && n < sizeof text) {
        text[n++] = char(c);
        if (n < sizeof text) c = dpFeedGetc(feed);
    }
    if (c == -1) dpFeedReset(feed, nullptr);
    auto endobjAt = [&](size_t i) {
        return n - i >= 6 && memcmp(text + i, "endobj", 6) == 0 &&
               (n - i == 6 || !dpIsRegular(uint8_t(text[i + 6])));
    };
    auto headerAt = [&](size_t i) {
        uint32_t number = 0, generation = 0;
        size_t after = 0;
        return xrefObjectLine(text + i, n - i, &number, &generation, &after) &&
               (i + after == n || !dpIsRegular(uint8_t(text[i + after])));
    };
    if (endobjAt(0) || headerAt(0)) return true;
    // The word is a keyword's: letters first, no number.
    size_t word = 0;
    while (word < n && dpIsRegular(uint8_t(text[word]))) word++;
    bool letter =
        n > 0 && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
    if (!letter || word < 3 || word == n || !dpIsWhiteSpace(uint8_t(text[word]))) return false;
    size_t next = word;
    while (next < n && dpIsWhiteSpace(uint8_t(text[next]))) next++;
    return endobjAt(next) || headerAt(next);
}

// The first bytes of one line of a stream's data, and what they show.
struct LineHead {
    char text[24];
    size_t n = 0;
    bool more = false;  // the line is longer than the text kept

    // "N G obj" or the start of a cross-reference section: the data cannot
    // go on past it.
    bool stops() const {
        std::string_view line(text, n);
        if (line.starts_with("xref") || line.starts_with("trailer") ||
            line.starts_with("startxref"))
            return true;
        uint32_t number = 0, generation = 0;
        size_t after = 0;
        return xrefObjectLine(text, n, &number, &generation, &after) &&
               (after == n || dpIsWhiteSpace(uint8_t(text[after])) || dpIsDelimiter(uint8_t(text[after])));
    }
    // A lone keyword that is left of a misspelt endstream or endobj (a
    // PostScript "end" is data), or a blank line.
    bool leftover() const {
        std::string_view line(text, n);
        size_t i = 0;
        while (i < n && dpIsWhiteSpace(uint8_t(text[i]))) i++;
        if (i == n) return !more;
        line.remove_prefix(i);
        size_t word = 0;
        while (word < line.size() && !dpIsWhiteSpace(uint8_t(line[word]))) word++;
        for (size_t k = word; k < line.size(); k++)
            if (!dpIsWhiteSpace(uint8_t(line[k]))) return false;
        return !more && line.starts_with("end") && word > 3;
    }
};

// Where the data of a stream end when its Length does not say: before the
// keyword endstream, or, when that is missing or misspelt, before the next
// object header or cross-reference section at the start of a line,
// less the keyword lines a misspelling left in front of it, so that the
// objects after a damaged stream are not swallowed by it. The length of the
// data from the offset (its end of line left out), or -1 when the file ends
// first; keyword says whether the keyword was found.
int64_t searchEndstream(DPFeed* feed, uint64_t offset, bool* keyword) {
    *keyword = false;
    static const char kWord[] = "endstream";
    reposition(feed, offset);
    uint8_t last[11] = {};  // the bytes read most recently, newest last
    uint64_t read = 0;
    // The current line: where it starts, with the length of the end of line
    // before it, and its first bytes.
    uint64_t lineStart = 0, eolBefore = 0;
    LineHead head;
    // Where the run of leftover lines before the current one starts, and the
    // end of line before that run.
    uint64_t cut = UINT64_MAX, eolBeforeCut = 0;
    bool afterCR = false;
    // The data's end when the line that has just ended stops them, else -1.
    auto lineEnded = [&]() -> int64_t {
        if (head.stops()) {
            uint64_t end = cut != UINT64_MAX ? cut - eolBeforeCut : lineStart - eolBefore;
            reposition(feed, offset + lineStart);
            return int64_t(end);
        }
        if (!head.leftover()) {
            cut = UINT64_MAX;
        } else if (cut == UINT64_MAX) {
            cut = lineStart;
            eolBeforeCut = eolBefore;
        }
        return -1;
    };
    int c;
    while ((c = dpFeedGetc(feed)) != -1) {
        memmove(last, last + 1, sizeof last - 1);
        last[sizeof last - 1] = uint8_t(c);
        read++;
        if (read >= 9 && memcmp(last + 2, kWord, 9) == 0) {
            // The end of line before the keyword belongs to it.
            uint64_t end = read - 9;
            if (end > 0 && last[1] == '\n') {
                end--;
                if (end > 0 && last[0] == '\r') end--;
            } else if (end > 0 && last[1] == '\r') {
                end--;
            }
            *keyword = true;
            return int64_t(end);
        }
        if (c == '\n' && afterCR) {
            // "\r\n": the line ended at the "\r".
            lineStart = read;
            eolBefore = 2;
            afterCR = false;
            continue;
        }
        afterCR = c == '\r';
        if (c == '\n' || c == '\r') {
            if (int64_t end = lineEnded(); end >= 0) return end;
            head = LineHead();
            lineStart = read;
            eolBefore = 1;
        } else if (head.n < sizeof head.text) {
            head.text[head.n++] = char(c);
        } else {
            head.more = true;
        }
    }
    if (head.n > 0)
        if (int64_t end = lineEnded(); end >= 0) return end;
    dpFeedReset(feed, nullptr);
    return -1;
}

}  // namespace

int dpfStream(DPParseContext* ctx) {
    DPObj* top = dpParseContextPop(ctx);
    if (!top || top->type != DP_DICT || !top->u.dict) {
        return KVN_FAIL(KVN_ERR_SYNTAX, "Stream requires a dictionary object");
    }
    DPDict* dict = top->u.dict;
    DPDOC* doc = ctx->doc;
    DPFeed* feed = doc ? dpStreamGetFeed(doc->fileStream) : nullptr;
    if (!feed) return KVN_FAIL(KVN_ERR_SYNTAX, "Stream outside a document file");
    DPStream* s = dpStreamCreate(doc, doc->arena);
    if (!s) return kvnErrorCode();
    s->dict = dict;

    // -1: the dictionary gives no Length (missing, not an integer, or a
    // reference that cannot be had); the search below finds the data's end.
    int64_t length = -1;
    DPDictEntry* own = dpDictGetEntry(dict, dpNameFind("Length"));
    if (own && own->value.type == DP_INT) length = own->value.u.i;
    s->offset = skipEndOfLine(feed);
    if (length <= 0) {
        DPObj* v = dpStreamDictValue(dict, "Length");
        if (!v || v->type != DP_INT) v = dpDictGet(dict, "Length1", DP_INT);
        if (v) length = v->u.i;
        kvnErrorTolerate("a Length that cannot be had is found again from the data");
    }
    uint64_t fileEnd = feed->start + dpFeedGetLength(feed);
    uint64_t available = fileEnd > s->offset ? fileEnd - s->offset : 0;
    // A negative Length is found again by the search below.
    s->length = length < 0 ? 0 : uint64_t(length);

    if (int rc = dpStreamOpenFile(doc, s, doc->path)) return rc;
    if (length < 0 || s->length >= available || !endstreamAt(feed, s->offset + s->length)) {
        bool keyword = false;
        int64_t found = searchEndstream(feed, s->offset, &keyword);
        // Without the keyword, the next object's header ends only data that
        // have no Length; a stream whose Length is given keeps it where it
        // lands on a plausible end, else stays unreadable.
        if (!keyword && length > 0) found = -1;
        if (found >= 0) {
            s->length = uint64_t(found);
        } else if (s->length >= available) {
            s->length = available;  // a truncated file keeps the data it has
        } else if (!plausibleEnd(feed, s->offset + s->length)) {
            dpStreamFreeFeeds(s);
            return KVN_FAIL(KVN_ERR_SYNTAX, "Missing 'endstream' in document");
        }
    }
    dpFeedSetLength(s->chain, s->length);
    // The data lie just behind the document's read position: a small
    // stream's bytes are taken now, from the file the document holds open.
    dpFileFeedPreload(s->chain, feed);
    DPObj* decoded = dpStreamDictValue(dict, "VanduLength2");
    if (decoded && decoded->type == DP_INT && decoded->u.i >= 0) s->length = uint64_t(decoded->u.i);

    DPObj v{};
    v.type = DP_STREAM;
    v.u.stream = s;
    int rc = dpParseContextPush(ctx, &v);
    if (!rc) {
        // The object being defined is this stream.
        DPOpHandler endobj = dpOperatorLookup("endobj");
        rc = endobj ? endobj(ctx) : KVN_ERR_NO_SUCH_OBJECT;
    }
    if (rc) dpStreamFreeFeeds(s);
    return rc;
}
