// PDF string objects, the string feed, code strings and the dictionary
// comparison callbacks.
#include "dpd/syntax/dpstring.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpsyntaxhooks.h"
#include "global/core/kvnerror.h"
#include "global/text/utils_cstr.h"
#include "global/text/utils_num.h"

namespace {

// Spare bytes after every string's content, so that readers may look a few
// bytes ahead without a bounds check.
constexpr uint64_t kSpare = 8;

// A string record and room for `length` bytes, all zeroed; the bytes follow
// the record in the same block.
DPSTRING* allocString(KVNChain* arena, uint64_t length) {
    // The cap at half the range keeps the sum of record, content and spare bytes from wrapping to
    // a small size. Without it a huge length could yield a block shorter than the string claims to
    // be.
    if (length > UINT64_MAX / 2) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "DPSTRING");
        return nullptr;
    }
    uint64_t size = sizeof(DPSTRING) + length + kSpare;
    // With an arena the block belongs to that chain; without one it comes from the heap and is
    // released with a single free(), as the bytes lie in the same block. An owning string feed
    // frees its string that way, so it must be given a heap string.
    void* block = arena ? kvnChainAllocX(arena, size, "DPSTRING") : kvnMalloc(size, "DPSTRING");
    if (!block) return nullptr;
    memset(block, 0, size);
    auto* s = static_cast<DPSTRING*>(block);
    s->length = length;
    s->bytes = reinterpret_cast<uint8_t*>(s + 1);
    return s;
}

// The lower-case form of every byte value, as the text library maps it.
const std::array<ichar, 256>& lowerTable() {
    // Built on the first call and kept, so the search loop compares bytes by lookup instead of
    // calling ictolower for every position.
    static const std::array<ichar, 256> table = [] {
        std::array<ichar, 256> t{};
        for (int i = 0; i < 256; i++) t[i] = ictolower(ichar(i));
        return t;
    }();
    return table;
}

}  // namespace

// ---------------------------------------------------------------------------
// Constructors and conversions

DPSTRING* dpStringCreate(KVNChain* arena, const void* bytes, uint64_t length) {
    DPSTRING* s = allocString(arena, length);
    if (s && bytes && length) memcpy(s->bytes, bytes, length);
    return s;
}

DPSTRING* dpStringCreateFromHex(KVNChain* arena, const char* text, uint64_t n) {
    if (!text && n) return nullptr;
    // Two digits make a byte and an odd one left over needs its own, so 5 digits take 2 + 1 = 3
    // bytes.
    DPSTRING* s = allocString(arena, n / 2 + (n & 1));
    if (!s) return nullptr;
    s->hex = 1;
    auto digit = [&](uint64_t i) { return hexDigitValue(static_cast<unsigned char>(text[i])); };
    uint64_t i = 0, o = 0;
    // With an odd count the first digit stands alone as a low nibble, and pairing starts at the
    // second: "ABC" gives 0A BC. From here on the remaining count is even, so digit(i + 1) stays
    // inside the text.
    if (n & 1) {
        int d = digit(0);
        s->bytes[o++] = d < 0 ? 0xFF : uint8_t(d);
        i = 1;
    }
    for (; i < n; i += 2) {
        int hi = digit(i), lo = digit(i + 1);
        // A pair with a character that is no hex digit becomes 0xFF as a whole, so bad input keeps
        // its length and does not fail the call.
        s->bytes[o++] = hi < 0 || lo < 0 ? 0xFF : uint8_t(hi << 4 | lo);
    }
    return s;
}

// Text wholly below 128 is stored one byte per character; a single higher character sends the
// entire text to the two-byte form. Zero characters give an empty string, with no byte order mark.
DPSTRING* dpStringCreateFromIStr(KVNChain* arena, const ichar* text, uint64_t count) {
    if (!count) return dpStringCreate(arena, nullptr, 0);
    if (!text) return nullptr;
    for (uint64_t i = 0; i < count; i++)
        if (text[i] >= 128) return dpStringCreateFromIChar(arena, text, count);
    DPSTRING* s = allocString(arena, count);
    if (!s) return nullptr;
    for (uint64_t i = 0; i < count; i++) s->bytes[i] = uint8_t(text[i]);
    return s;
}

DPSTRING* dpStringCreateFromIChar(KVNChain* arena, const ichar* text, uint64_t count) {
    if (!text && count) return nullptr;
    // Keeps 2 * count + 2 from wrapping.
    if (count > UINT64_MAX / 4) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpStringCreateFromIChar");
        return nullptr;
    }
    uint64_t length = 2 * count + 2;
    auto* scratch = static_cast<uint8_t*>(kvnMalloc(length, "dpStringCreateFromIChar"));
    if (!scratch) return nullptr;
    // FE FF marks big-endian UTF-16, and each unit follows with its high byte first: the one
    // character 0x20AC becomes FE FF 20 AC. The mark is written even for a count of 0.
    scratch[0] = 0xFE;
    scratch[1] = 0xFF;
    for (uint64_t i = 0; i < count; i++) {
        scratch[2 + 2 * i] = uint8_t(text[i] >> 8);
        scratch[3 + 2 * i] = uint8_t(text[i]);
    }
    DPSTRING* s = dpStringCreate(arena, scratch, length);
    free(scratch);
    return s;
}

ichar* dpString2ichar(const DPSTRING* s) {
    if (!s) return nullptr;
    // The byte copy counts in int; longer strings are cut there.
    int n = s->length > uint64_t(INT32_MAX - 1) ? INT32_MAX - 1 : int(s->length);
    auto* text = static_cast<ichar*>(kvnMalloc((size_t(n) + 1) * sizeof(ichar), "istrdupc"));
    if (!text) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpString2ichar");
        return nullptr;
    }
    istrncpyc(text, reinterpret_cast<const char*>(s->bytes), n);
    return text;
}

char* dpString2char(const DPSTRING* s) {
    if (!s || s->length == UINT64_MAX) return nullptr;
    auto* text = static_cast<char*>(kvnMalloc(s->length + 1, "dpString2char"));
    if (!text) return nullptr;
    // Zero bytes inside the string are copied as they are, so a reader that stops at the first
    // zero sees only the part before it.
    if (s->length) memcpy(text, s->bytes, s->length);
    text[s->length] = 0;
    return text;
}

// Goes through the wide form made by dpString2ichar, which is released here whether or not the
// second conversion succeeds. Values of other types give null.
char* dpObjStringToText(const DPObj* value) {
    if (!value || value->type != DP_STRING || !value->u.str) return nullptr;
    ichar* text = dpString2ichar(value->u.str);
    if (!text) return nullptr;
    char* utf8 = istrtoUTF8Alloc(text);
    free(text);
    return utf8;
}

// Searches without regard to case and answers the offset just after the first match, not its
// start: "def" in "abcDEF" gives 6. An empty pattern matches at once and gives 0; -1 means no
// match.
int64_t dpStringFind(const DPSTRING* s, const char* text) {
    if (!s || !text) return -1;
    const auto& lower = lowerTable();
    const auto* pattern = reinterpret_cast<const unsigned char*>(text);
    uint64_t m = strlen(text);
    // Rejects a pattern longer than the string early, so the loop below compares only positions
    // where the whole pattern fits.
    if (m > s->length) return -1;
    for (uint64_t at = 0; at + m <= s->length; at++) {
        uint64_t k = 0;
        while (k < m && lower[s->bytes[at + k]] == lower[pattern[k]]) k++;
        if (k == m) return int64_t(at + m);
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Operators

int dpfString(DPParseContext* ctx) {
    // The size comes from the input: a font program must not make the
    // engine zero gigabytes.
    constexpr int32_t kMaxOperatorString = 1 << 24;
    DPObj* n = dpParseContextPop(ctx);
    if (!n || n->type != DP_INT || n->u.i < 0) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Integer required for 'string'");
    // The limit itself, 16777216 bytes, is still allowed; one more fails.
    if (n->u.i > kMaxOperatorString) return KVN_FAIL(KVN_ERR_LIMIT, "String size '%d'", n->u.i);
    DPSTRING* s = dpStringCreate(dpParseContextGetArena(ctx), nullptr, uint64_t(n->u.i));
    if (!s) return kvnErrorCode();
    DPObj v;
    return dpParseContextPush(ctx, dpObjSetString(s, &v));
}

int dpfReadString(DPParseContext* ctx) {
    // The string is on top of the stack and the file beneath it. Both are popped before either
    // type is checked, so a type failure leaves neither on the stack.
    DPObj* top = dpParseContextPop(ctx);
    DPObj* next = top ? dpParseContextPop(ctx) : nullptr;
    if (!next) return kvnErrorCode();
    if (top->type != DP_STRING || !top->u.str) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "String required for readstring");
    if (next->type != DP_STREAM) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "File required for readstring");
    DPSTRING* s = top->u.str;
    DPStream* stream = next->u.stream;
    dpFeedGetc(stream ? stream->chain : nullptr);  // the separator after the operator
    uint64_t wanted = s->length, got = 0;
    // A read may deliver less than asked, so the loop goes on until the string is full or a read
    // gives 0 or an error. Each request is capped because the reader takes a 32-bit count.
    while (got < wanted) {
        uint64_t ask = wanted - got;
        if (ask > UINT32_MAX) ask = UINT32_MAX;
        int64_t n = dpStreamReadBytes(stream, s->bytes + got, uint32_t(ask));
        if (n <= 0) break;
        got += uint64_t(n);
    }
    s->length = got;
    DPObj v;
    int rc = dpParseContextPush(ctx, dpObjSetString(s, &v));
    // The flag goes above the string: true when the string was filled, false when the data ran out
    // first. If pushing the string fails, the flag is not pushed.
    return rc ? rc : dpParseContextPush(ctx, dpObjSetBool(got == wanted, &v));
}

// ---------------------------------------------------------------------------
// String feed

namespace {

// A position of 0 means either a fresh feed or a finished one, because reaching the end rewinds
// it. Code that works out what is left must look at atEnd as well, as dpStringFeedSpan does.
struct DPStringFeed : DPFeed {
    DPSTRING* string;
    uint64_t position;
    int32_t owns;
};

DPStringFeed* asString(DPFeed* f) { return static_cast<DPStringFeed*>(f); }

void stringFeedFree(DPFeed* f) {
    if (asString(f)->owns) free(asString(f)->string);
    free(f);
}

int stringFeedEOF(DPFeed* f) { return asString(f)->position == asString(f)->string->length; }

// The end of the data: at-end, and the position back to 0 so that a reset is cheap.
void stringFeedEnd(DPStringFeed* f) {
    f->atEnd = 1;
    f->position = 0;
}

int stringFeedGetc(DPFeed* f) {
    DPStringFeed* sf = asString(f);
    if (sf->position >= sf->string->length) {
        stringFeedEnd(sf);
        return -1;
    }
    int c = sf->string->bytes[sf->position++];
    // The end is flagged together with the last byte, not on the next call: for a one-byte string
    // the first call returns the byte and already sets atEnd.
    if (sf->position == sf->string->length) stringFeedEnd(sf);
    return c;
}

int64_t stringFeedRead(DPFeed* f, void* buffer, uint64_t count) {
    DPStringFeed* sf = asString(f);
    if (!count || !buffer) return 0;
    uint64_t left = sf->string->length - sf->position;
    // Gives what is left when more is asked for: with 3 bytes left, a request for 10 copies 3,
    // ends the feed and returns 3.
    uint64_t n = count < left ? count : left;
    if (n) memcpy(buffer, sf->string->bytes + sf->position, n);
    sf->position += n;
    if (sf->position == sf->string->length) stringFeedEnd(sf);
    return int64_t(n);
}

void stringFeedSeek(DPFeed*, int64_t, int) {}
int64_t stringFeedTell(DPFeed* f) { return int64_t(asString(f)->position); }

int stringFeedReset(DPFeed* f) {
    asString(f)->position = 0;
    return 0;
}

void stringFeedClose(DPFeed* f) { stringFeedEnd(asString(f)); }

// The duplicate gets its own heap copy of the string and owns it, so either feed can be freed
// first. It starts at the beginning, not at the position of the original.
DPFeed* stringFeedDup(DPFeed* f) {
    const DPSTRING* original = asString(f)->string;
    DPSTRING* copy = dpStringCreate(nullptr, original->bytes, original->length);
    if (!copy) return nullptr;
    copy->hex = original->hex;
    DPFeed* dup = dpStringFeedCreate(copy, 1);
    // A failed create has not taken over the string, so the copy must be released here.
    if (!dup) free(copy);
    return dup;
}

}  // namespace

DPFeed* dpStringFeedCreate(DPSTRING* s, int owns) {
    if (!s) return nullptr;
    auto* f = static_cast<DPStringFeed*>(
        dpFeedAlloc(sizeof(DPStringFeed), DP_FEED_STRING, nullptr, "File feed"));
    // On failure the string stays with the caller even if `owns` was set. The position is not set
    // below, so the code relies on dpFeedAlloc to zero it.
    if (!f) return nullptr;
    f->ops = {stringFeedFree, stringFeedDup,  stringFeedEOF,   stringFeedGetc, stringFeedRead,
              stringFeedSeek, stringFeedTell, stringFeedReset, stringFeedClose};
    f->length = s->length;
    f->string = s;
    f->owns = owns ? 1 : 0;
    return f;
}

// Lends the unread bytes in place, without moving the feed; the caller reports what it used
// through dpStringFeedAdvance. The pointer is good only as long as the feed's string lives. False
// means that the feed is null or of another kind.
bool dpStringFeedSpan(DPFeed* feed, const uint8_t** bytes, uint64_t* left) {
    if (!feed || feed->kind != DP_FEED_STRING) return false;
    DPStringFeed* sf = asString(feed);
    // A finished feed has its position back at 0, so without this test the whole string would be
    // offered again. Using the length instead gives a span of 0 bytes.
    uint64_t position = feed->atEnd ? sf->string->length : sf->position;
    *bytes = sf->string->bytes + position;
    *left = sf->string->length - position;
    return true;
}

// Counterpart of dpStringFeedSpan, for a feed on which that returned true: the kind is not checked
// again here. On a finished feed it does nothing, which keeps the rewound position at 0.
void dpStringFeedAdvance(DPFeed* feed, uint64_t taken) {
    DPStringFeed* sf = asString(feed);
    if (feed->atEnd) return;
    sf->position += taken;
    // A read at or past the end ends the feed, as the byte reader does.
    if (sf->position >= sf->string->length) stringFeedEnd(sf);
}

// ---------------------------------------------------------------------------
// Code strings

CharString* dpCharStringCreate(KVNChain* arena, uint64_t n, const char* tag, int line) {
    // The bound is solved for n, so the test itself cannot overflow and the size computed after it
    // stays within half the range.
    if (n > (UINT64_MAX / 2 - sizeof(CharString)) / sizeof(CharStringEntry)) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "%s", tag ? tag : "dpCharStringCreate");
        return nullptr;
    }
    uint64_t size = sizeof(CharString) + n * sizeof(CharStringEntry);
    void* block = arena ? kvnChainAllocX(arena, size, tag, line) : kvnMalloc(size, tag);
    if (!block) return nullptr;
    memset(block, 0, size);
    auto* cs = static_cast<CharString*>(block);
    // Both start at n with all entries zero. setCode checks against the capacity and does not
    // change the count.
    cs->count = cs->capacity = n;
    return cs;
}

CharString* dpCharStringCopy(KVNChain* arena, const CharStringEntry* entries, uint64_t n) {
    if (!entries && n) return nullptr;
    CharString* cs = dpCharStringCreate(arena, n, "dpCharStringCopy", __LINE__);
    if (cs) cscpychars(cs->chars, entries, n);
    return cs;
}

CharString* dpCharStringJoin(const CharString* a, const CharString* b) {
    if (!a || !b) return nullptr;
    CharString* cs = dpCharStringCreate(nullptr, a->count + b->count, "dpCharStringJoin", __LINE__);
    if (!cs) return nullptr;
    cscpychars(cs->chars, a->chars, a->count);
    cscpychars(cs->chars + a->count, b->chars, b->count);
    return cs;
}

namespace {

void setCode(CharString* cs, uint64_t i, uint16_t code) {
    // A null target or an index past the capacity is silently ignored. This lets mapCodes run
    // without a target, or with one that is too small, and still count every code.
    if (cs && i < cs->capacity) cs->chars[i].code = cs->chars[i].code2 = code;
}

}  // namespace

CharString* dpCharStringFromString(KVNChain* arena, const DPSTRING* s, int width) {
    if (!s || width <= 0) return nullptr;
    // Rounds down, so a trailing incomplete code is dropped: 5 bytes at width 2 give 2 codes.
    uint64_t count = s->length / uint64_t(width);
    CharString* cs = dpCharStringCreate(arena, count, "dpCharStringFromString", __LINE__);
    if (!cs) return nullptr;
    for (uint64_t i = 0; i < count; i++) {
        const uint8_t* b = s->bytes;
        setCode(cs, i, width == 1 ? b[i] : uint16_t(b[2 * i] << 8 | b[2 * i + 1]));
    }
    return cs;
}

namespace {

// Splits the string into codes; `lengthOf` gives the length (1 or 2) of the
// code that starts with a byte.
template <typename LengthOf>
uint64_t mapCodes(CharString* codes, const DPSTRING* s, LengthOf lengthOf) {
    if (!s) return 0;
    uint64_t n = 0;
    for (uint64_t i = 0; i < s->length; n++) {
        uint8_t first = s->bytes[i];
        // A two-byte code needs its second byte; when the string ends after the first, that byte
        // becomes a code by itself. If 81 starts two-byte codes and 41 does not, 81 40 41 gives
        // 8140 and 41, and the result is 2.
        if (lengthOf(first) >= 2 && i + 1 < s->length) {
            setCode(codes, n, uint16_t(first << 8 | s->bytes[i + 1]));
            i += 2;
        } else {
            setCode(codes, n, first);
            i += 1;
        }
    }
    // Counts the codes in the string, which can exceed what the target holds. The target's own
    // count is left alone, so the caller compares and sets it.
    return n;
}

}  // namespace

namespace {

// The CMap's code length through the font module; 2, what a byte outside
// every code-space range gets, while that module is not installed.
int cmapCodeLength(const DPCMap* cmap, int firstByte) {
    if (auto codeLength = dpSyntaxGetHooks()->cmapCodeLength) return codeLength(cmap, firstByte);
    KVN_PENDING("dpCMapCodeLength");
    return 2;
}

}  // namespace

uint64_t dpStringMapCodes(CharString* codes, const DPSTRING* s, const DPCMap* cmap) {
    return mapCodes(codes, s, [cmap](uint8_t b) { return cmapCodeLength(cmap, b); });
}

// Takes bytes in pairs without a CMap. An odd last byte is kept as a code, so 01 02 03 gives 0102
// and 03, where dpCharStringFromString at width 2 drops it.
uint64_t dpStringMapCodes2(CharString* codes, const DPSTRING* s) {
    return mapCodes(codes, s, [](uint8_t) { return 2; });
}

// ---------------------------------------------------------------------------
// Dictionary comparison

namespace {

constexpr int kGoOn = 0;
constexpr int kStop = KVN_ERR_CANCEL;

// The font module's normalised font name; error 26 while that module is
// not installed.
int normaliseFontName(char* out, const char* name) {
    if (auto normalise = dpSyntaxGetHooks()->fontNormaliseName) return normalise(nullptr, out, name, nullptr, 1);
    *out = 0;
    return KVN_PENDING("dpFontNormaliseName");
}

// 1 when the two font names are equal once normalised, ignoring case.
bool sameFontName(const char* a, const char* b) {
    // Each buffer has room for the original name and its terminator, so the normalised form must
    // not be longer than the name. Comparing through c_str() ignores the zeros left after a
    // shorter one.
    std::string na(strlen(a) + 1, '\0'), nb(strlen(b) + 1, '\0');
    // A name that cannot be normalised counts as different, so while the hook is missing no two
    // names match, not even identical ones.
    if (normaliseFontName(na.data(), a)) return false;
    if (normaliseFontName(nb.data(), b)) return false;
    return kvnStrcasecmp(na.c_str(), nb.c_str()) == 0;
}

// Compares one entry of a dictionary with the entry of the same key in `other`. The check runs one
// way: keys that only `other` has go unnoticed.
int entryMatch(const char* key, DPObj* value, DPDict* other) {
    if (!key || !value) return kStop;
    // Operators and references pass without a look at the other dictionary, even when it lacks the
    // key.
    if (value->type == DP_OPERATOR || value->type == DP_REF) return kGoOn;
    const DPObj* theirs = dpDictGet(other, key, value->type);
    if (!theirs) return kStop;
    if (value->type == DP_NAME && strcmp(key, "FontName") == 0)
        return sameFontName(dpNameGetStr(value->u.name), dpNameGetStr(theirs->u.name)) ? kGoOn : kStop;
    // Reals match when they differ by less than 1: 10.0 and 10.9 pass, 10.0 and 11.0 do not. This
    // has to come before the general comparison, which takes the remaining types.
    if (value->type == DP_REAL) return std::fabs(value->u.r - theirs->u.r) < 1 ? kGoOn : kStop;
    return dpObjEqual(value, theirs) ? kGoOn : kStop;
}

}  // namespace

int dpDictEntryMatchCB(const char* key, DPObj* value, void* other) {
    return entryMatch(key, value, static_cast<DPDict*>(other));
}

int dpDictEntryMatchCB2(const char* key, DPObj* value, void* other) {
    // The entry "Name" may differ or be absent from the other dictionary; everything else is
    // judged as in dpDictEntryMatchCB. The null test comes first because strcmp needs a key, and
    // entryMatch then reports a null key as a mismatch.
    if (key && strcmp(key, "Name") == 0) return kGoOn;
    return entryMatch(key, value, static_cast<DPDict*>(other));
}
