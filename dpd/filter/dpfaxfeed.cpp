// CCITT fax decode feeds. A row is decoded into a list of the columns at
// which the colour changes (starting white), against the previous row's
// list for two-dimensional rows; bytes are then cut from that list. Damaged
// data records no error: a row that cannot be decoded is completed in white
// and decoding resumes after the next end-of-line code, if any comes.
#include "dpd/filter/dpfaxfeed.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

// Widest row accepted; Columns comes from the file.
constexpr int32_t kMaxColumns = 1 << 20;
// Change-list entries beyond the columns: the terminating sentinels.
constexpr int32_t kListSlack = 10;
constexpr int kMaxCodeBits = 13;

// ---------------------------------------------------------------------------
// Code tables

struct Code {
    const char* bits;
    int value;
};

constexpr Code kWhiteCodes[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},         {"1011", 4},
    {"1100", 5},         {"1110", 6},         {"1111", 7},         {"10011", 8},        {"10100", 9},
    {"00111", 10},       {"01000", 11},       {"001000", 12},      {"000011", 13},      {"110100", 14},
    {"110101", 15},      {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},     {"0101000", 24},
    {"0101011", 25},     {"0010011", 26},     {"0100100", 27},     {"0011000", 28},     {"00000010", 29},
    {"00000011", 30},    {"00011010", 31},    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},
    {"00010100", 35},    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},    {"00101101", 44},
    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},    {"00001011", 48},    {"01010010", 49},
    {"01010011", 50},    {"01010100", 51},    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},
    {"01011000", 55},    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},
    {"11011", 64},       {"10010", 128},      {"010111", 192},     {"0110111", 256},    {"00110110", 320},
    {"00110111", 384},   {"01100100", 448},   {"01100101", 512},   {"01101000", 576},   {"01100111", 640},
    {"011001100", 704},  {"011001101", 768},  {"011010010", 832},  {"011010011", 896},  {"011010100", 960},
    {"011010101", 1024}, {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600},
    {"011000", 1664},    {"010011011", 1728},
};

constexpr Code kBlackCodes[] = {
    {"0000110111", 0},     {"010", 1},            {"11", 2},             {"10", 3},
    {"011", 4},            {"0011", 5},           {"0010", 6},           {"00011", 7},
    {"000101", 8},         {"000100", 9},         {"0000100", 10},       {"0000101", 11},
    {"0000111", 12},       {"00000100", 13},      {"00000111", 14},      {"000011000", 15},
    {"0000010111", 16},    {"0000011000", 17},    {"0000001000", 18},    {"00001100111", 19},
    {"00001101000", 20},   {"00001101100", 21},   {"00000110111", 22},   {"00000101000", 23},
    {"00000010111", 24},   {"00000011000", 25},   {"000011001010", 26},  {"000011001011", 27},
    {"000011001100", 28},  {"000011001101", 29},  {"000001101000", 30},  {"000001101001", 31},
    {"000001101010", 32},  {"000001101011", 33},  {"000011010010", 34},  {"000011010011", 35},
    {"000011010100", 36},  {"000011010101", 37},  {"000011010110", 38},  {"000011010111", 39},
    {"000001101100", 40},  {"000001101101", 41},  {"000011011010", 42},  {"000011011011", 43},
    {"000001010100", 44},  {"000001010101", 45},  {"000001010110", 46},  {"000001010111", 47},
    {"000001100100", 48},  {"000001100101", 49},  {"000001010010", 50},  {"000001010011", 51},
    {"000000100100", 52},  {"000000110111", 53},  {"000000111000", 54},  {"000000100111", 55},
    {"000000101000", 56},  {"000001011000", 57},  {"000001011001", 58},  {"000000101011", 59},
    {"000000101100", 60},  {"000001011010", 61},  {"000001100110", 62},  {"000001100111", 63},
    {"0000001111", 64},    {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256},
    {"000000110011", 320}, {"000000110100", 384}, {"000000110101", 448}, {"0000001101100", 512},
    {"0000001101101", 576},  {"0000001001010", 640},  {"0000001001011", 704},  {"0000001001100", 768},
    {"0000001001101", 832},  {"0000001110010", 896},  {"0000001110011", 960},  {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216}, {"0000001010010", 1280},
    {"0000001010011", 1344}, {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728},
};

// Make-up codes of either colour for the longest runs.
constexpr Code kExtendedCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

enum Mode { kPass, kHorizontal, kV0, kVR1, kVR2, kVR3, kVL1, kVL2, kVL3 };

// Modes of two-dimensional rows. The extensions (uncompressed mode among
// them) are not decoded: they read as damaged data.
constexpr Code kModeCodes[] = {
    {"0001", kPass}, {"001", kHorizontal}, {"1", kV0},        {"011", kVR1},     {"000011", kVR2},
    {"0000011", kVR3}, {"010", kVL1},     {"000010", kVL2}, {"0000010", kVL3},
};

// A code of len bits with value v is entry (1 << len) | v; entries hold the
// code's value + 1, 0 for no code.
struct CodeTable {
    uint16_t entry[1 << (kMaxCodeBits + 1)];
};

void addCodes(CodeTable* t, const Code* codes, size_t n) {
    for (size_t i = 0; i < n; i++) {
        uint32_t index = 1;
        for (const char* b = codes[i].bits; *b; b++) index = index << 1 | uint32_t(*b - '0');
        t->entry[index] = uint16_t(codes[i].value + 1);
    }
}

struct CodeTables {
    CodeTable run[2];  // white, black
    CodeTable mode;
    CodeTables() {
        memset(this, 0, sizeof *this);
        addCodes(&run[0], kWhiteCodes, std::size(kWhiteCodes));
        addCodes(&run[1], kBlackCodes, std::size(kBlackCodes));
        for (CodeTable& t : run) addCodes(&t, kExtendedCodes, std::size(kExtendedCodes));
        addCodes(&mode, kModeCodes, std::size(kModeCodes));
    }
};

const CodeTables& tables() {
    static const CodeTables t;
    return t;
}

// ---------------------------------------------------------------------------
// The feed

struct FaxFeed : DPFeed {
    uint8_t blackIs1;
    uint8_t endOfLine;
    uint8_t byteAlign;
    int32_t columns;
    int32_t k;  // Group 3 only: above 0, rows carry a tag bit
    // Input bits not yet used, the next on top; bytes are taken from the
    // upstream only when one of their bits is needed.
    uint64_t bits;
    int32_t bitCount;
    uint8_t dataEnded;    // no row can follow
    uint8_t afterEol;     // the last row ended at an end-of-line code
    uint8_t resync;       // the last row was damaged: skip to an end-of-line code
    uint8_t eolSeen;      // the data use end-of-line codes
    uint8_t nextTwoD;     // tag bit of the row after the last end-of-line code
    uint8_t rowReady;
    uint32_t* cur;        // changes of the current row, then sentinels
    uint32_t* ref;        // changes of the row above
    int32_t curCount;
    int32_t outPixel;     // first pixel of the next byte to deliver
    int32_t outChange;    // first change beyond the pixels delivered
};

FaxFeed* asFax(DPFeed* f) { return static_cast<FaxFeed*>(f); }

// Bit i ahead (0 the next), or -1 when the data end first.
int peekBit(FaxFeed* f, int i) {
    while (f->bitCount <= i) {
        int c = dpFeedGetc(f->upstream);
        if (c < 0) return -1;
        f->bits |= uint64_t(c) << (56 - f->bitCount);
        f->bitCount += 8;
    }
    return int(f->bits >> (63 - i)) & 1;
}

void skipBits(FaxFeed* f, int n) {
    f->bits <<= n;
    f->bitCount -= n;
}

int readBit(FaxFeed* f) {
    int b = peekBit(f, 0);
    if (b >= 0) skipBits(f, 1);
    return b;
}

// Drops the unread bits of the current input byte; answers how many there
// were when all of them are 0 (fill that may begin an end-of-line code).
int alignInput(FaxFeed* f) {
    int n = f->bitCount % 8;
    bool zero = n == 0 || (f->bits >> (64 - n)) == 0;
    skipBits(f, n);
    return zero ? n : 0;
}

enum Read { kCode, kEol, kBad, kEnd };

// Reads one code of the table; an end-of-line code (eleven or more zero
// bits, then a one) is recognised wherever it starts.
Read readCode(FaxFeed* f, const CodeTable& t, int* value) {
    uint32_t v = 0;
    int len = 0;
    for (;;) {
        int b = readBit(f);
        if (b < 0) return kEnd;
        if (v == 0 && b == 1 && len >= 11) return kEol;
        v = v << 1 | uint32_t(b);
        len++;
        if (v == 0) {
            len = std::min(len, 11);  // zero fill of any length
            continue;
        }
        if (uint16_t e = t.entry[(1u << len) | v]) {
            *value = e - 1;
            return kCode;
        }
        if (len == kMaxCodeBits) return kBad;
    }
}

// One run: make-up codes added up to the terminating code.
Read readRun(FaxFeed* f, int colour, int32_t* run) {
    int64_t total = 0;
    for (;;) {
        int v = 0;
        Read r = readCode(f, tables().run[colour], &v);
        if (r != kCode) return r;
        total = std::min<int64_t>(total + v, kMaxColumns);
        if (v < 64) break;
    }
    *run = int32_t(total);
    return kCode;
}

// Colour changes at increasing columns; a change where the last one was
// cancels it (a run of no pixels).
void addChange(FaxFeed* f, int32_t at) {
    if (at >= f->columns) return;
    if (f->curCount > 0 && f->cur[f->curCount - 1] == uint32_t(at))
        f->curCount--;
    else
        f->cur[f->curCount++] = uint32_t(at);
}

// Completes the row in white from `at` and ends its list with sentinels.
void finishRow(FaxFeed* f, int32_t at) {
    if (f->curCount & 1) addChange(f, std::max(at, 0));
    for (int i = 0; i < 3; i++) f->cur[f->curCount + i] = uint32_t(f->columns);
}

// Runs alternating from white; `at` is where the row stopped.
Read decode1D(FaxFeed* f, int32_t* at) {
    int colour = 0;
    for (*at = 0; *at < f->columns; colour ^= 1) {
        int32_t run = 0;
        Read r = readRun(f, colour, &run);
        if (r != kCode) return r;
        *at = int32_t(std::min<int64_t>(int64_t(*at) + run, f->columns));
        addChange(f, *at);
    }
    return kCode;
}

// Modes against the row above (the changes b1 and b2 relative to a0).
Read decode2D(FaxFeed* f, int32_t* at) {
    const uint32_t* ref = f->ref;
    int32_t a0 = -1;  // before the first pixel
    int colour = 0;
    int32_t i = 0;
    while (a0 < f->columns) {
        *at = a0;
        while (i > 0 && int64_t(ref[i - 1]) > a0) i--;
        while (int64_t(ref[i]) <= a0 || (i & 1) != colour) i++;
        int32_t b1 = int32_t(ref[i]), b2 = int32_t(ref[i + 1]);
        int mode = 0;
        Read r = readCode(f, tables().mode, &mode);
        if (r != kCode) return r;
        int32_t start = std::max(a0, 0);
        if (mode == kPass) {
            a0 = b2;
        } else if (mode == kHorizontal) {
            int32_t run1 = 0, run2 = 0;
            if ((r = readRun(f, colour, &run1)) != kCode || (r = readRun(f, colour ^ 1, &run2)) != kCode) return r;
            int32_t a1 = std::min(start + run1, f->columns);
            a0 = std::min(a1 + run2, f->columns);
            addChange(f, a1);
            addChange(f, a0);
        } else {
            static constexpr int kOffset[] = {0, 0, 0, 1, 2, 3, -1, -2, -3};
            a0 = std::clamp(b1 + kOffset[mode], start, f->columns);
            addChange(f, a0);
            colour ^= 1;
        }
    }
    *at = a0;
    return kCode;
}

// Consumes an end-of-line code (and the zero fill before it, `carried` zero
// bits of which were dropped already) when one comes next: 1. Other bits
// next: 0, nothing consumed. The data end first: -1.
int takeEol(FaxFeed* f, int carried) {
    for (int i = 0;; i++) {
        int b = peekBit(f, i);
        if (b < 0) return -1;
        if (b == 1) {
            if (carried + i < 11) return 0;
            skipBits(f, i + 1);
            return 1;
        }
        if (carried + i + 1 >= 11) break;
    }
    // Eleven zero bits: an end-of-line code after fill of any length.
    for (int b; (b = readBit(f)) != 1;)
        if (b < 0) return -1;
    return 1;
}

// Skips damaged data up to the next end-of-line code; false at the end.
bool skipToEol(FaxFeed* f) {
    for (int zeros = 0, b; (b = readBit(f)) >= 0;) {
        if (b == 1 && zeros >= 11) return true;
        zeros = b ? 0 : std::min(zeros + 1, 11);
    }
    return false;
}

// After an end-of-line code of mixed data: the tag bit (1: one-dimensional).
void readTag(FaxFeed* f) {
    if (f->k > 0) f->nextTwoD = readBit(f) == 0;
}

// What precedes a row: alignment, end-of-line codes, the tag bit. False
// when the data end there: two end-of-line codes in a row end Group 4 data
// (the end of block), five end Group 3 data.
bool beginRow(FaxFeed* f, bool* twoD) {
    int eols = f->afterEol;
    f->afterEol = 0;
    if (f->resync) {
        f->resync = 0;
        if (!skipToEol(f)) return false;
        readTag(f);
        eols++;
    }
    int carried = 0;
    if (f->byteAlign && eols == 0) {
        carried = alignInput(f);
        // Fill counts towards an end-of-line code only in data known to use
        // them: otherwise a row starting with many zero bits could pass for one.
        if (!f->endOfLine && !f->eolSeen) carried = 0;
    }
    const int endCount = f->kind == DP_FEED_FAX4 ? 2 : 5;
    for (;;) {
        int eol = takeEol(f, carried);
        if (eol < 0) return false;
        if (eol == 0) break;
        carried = 0;
        f->eolSeen = 1;
        if (++eols >= endCount) return false;
        readTag(f);
    }
    if (f->k > 0 && eols == 0) readTag(f);
    *twoD = f->kind == DP_FEED_FAX4 || (f->k > 0 && f->nextTwoD);
    return true;
}

// Decodes the next row into the current list; false at the end of the data.
bool decodeRow(FaxFeed* f) {
    if (f->dataEnded) return false;
    bool twoD = false;
    if (!beginRow(f, &twoD)) {
        f->dataEnded = 1;
        return false;
    }
    std::swap(f->cur, f->ref);
    f->curCount = 0;
    int32_t at = 0;
    Read r = twoD ? decode2D(f, &at) : decode1D(f, &at);
    if (r == kEnd && f->curCount == 0 && at <= 0) {
        // Nothing of this row came: only fill was left.
        std::swap(f->cur, f->ref);
        f->dataEnded = 1;
        return false;
    }
    finishRow(f, at);
    if (r == kEol) {
        f->afterEol = 1;
        f->eolSeen = 1;
        readTag(f);
    } else if (r == kBad) {
        f->resync = 1;
    } else if (r == kEnd) {
        f->dataEnded = 1;
    }
    return true;
}

int rowBits(const FaxFeed* f) { return (f->columns + 7) / 8 * 8; }

int faxGetc(DPFeed* feed) {
    FaxFeed* f = asFax(feed);
    if (f->atEnd || !f->cur) return -1;
    if (!f->rowReady || f->outPixel >= rowBits(f)) {
        if (!decodeRow(f)) {
            f->atEnd = 1;
            return -1;
        }
        f->rowReady = 1;
        f->outPixel = 0;
        f->outChange = 0;
    }
    // Padding pixels take the colour of the row's last pixel.
    int byte = 0;
    for (int i = 0; i < 8; i++) {
        uint32_t x = uint32_t(std::min(f->outPixel + i, f->columns - 1));
        while (f->cur[f->outChange] <= x) f->outChange++;
        byte = byte << 1 | ((f->outChange & 1) ? 0 : 1);
    }
    f->outPixel += 8;
    return f->blackIs1 ? byte ^ 0xFF : byte;
}

int64_t faxRead(DPFeed* feed, void* buffer, uint64_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t n = 0;
    for (int c; n < count && (c = faxGetc(feed)) != -1;) out[n++] = uint8_t(c);
    return int64_t(n);
}

int faxEOF(DPFeed* feed) { return feed->atEnd; }

void faxSeek(DPFeed*, int64_t, int) {}

int64_t faxTell(DPFeed*) { return 0; }

void releaseLists(FaxFeed* f) {
    free(f->cur);
    free(f->ref);
    f->cur = f->ref = nullptr;
}

int faxReset(DPFeed* feed) {
    FaxFeed* f = asFax(feed);
    releaseLists(f);
    f->bits = 0;
    f->bitCount = 0;
    f->dataEnded = f->afterEol = f->resync = f->eolSeen = f->nextTwoD = f->rowReady = 0;
    f->curCount = 0;
    if (f->columns <= 0 || f->columns > kMaxColumns) {
        f->atEnd = 1;  // no image to decode
        return 0;
    }
    size_t size = (size_t(f->columns) + kListSlack) * sizeof(uint32_t);
    f->cur = static_cast<uint32_t*>(kvnMalloc(size, "fax changes"));
    f->ref = static_cast<uint32_t*>(kvnMalloc(size, "ref fax changes"));
    if (!f->cur || !f->ref) {
        releaseLists(f);
        f->atEnd = 1;
        return KVN_ERR_NO_MEMORY;
    }
    memset(f->cur, 0, size);
    memset(f->ref, 0, size);
    // The row above the first is white.
    finishRow(f, 0);
    std::swap(f->cur, f->ref);
    finishRow(f, 0);
    return 0;
}

void faxClose(DPFeed* feed) {
    releaseLists(asFax(feed));
    feed->atEnd = 1;
}

void faxFree(DPFeed* feed) {
    releaseLists(asFax(feed));
    free(feed);
}

DPFeed* faxDup(DPFeed* feed);

FaxFeed* makeFax(uint8_t kind, DPFeed* source, int32_t columns, int endOfLine, int blackIs1, int byteAlign) {
    auto* f = static_cast<FaxFeed*>(dpFeedAlloc(sizeof(FaxFeed), kind, source, "Fax feed"));
    if (!f) return nullptr;
    f->ops = {faxFree, faxDup, faxEOF, faxGetc, faxRead, faxSeek, faxTell, faxReset, faxClose};
    f->columns = columns;
    f->endOfLine = endOfLine != 0;
    f->blackIs1 = blackIs1 != 0;
    f->byteAlign = byteAlign != 0;
    return f;
}

DPFeed* faxDup(DPFeed* feed) {
    return dpFeedDupOver(feed, [](DPFeed* up, const DPFeed* model) -> DPFeed* {
        auto* m = static_cast<const FaxFeed*>(model);
        FaxFeed* f = makeFax(m->kind, up, m->columns, m->endOfLine, m->blackIs1, m->byteAlign);
        if (f) f->k = m->k;
        return f;
    });
}

}  // namespace

DPFeed* dpFaxFeedCreate(DPFeed* source, int32_t columns, int endOfLine, int blackIs1, int byteAlign) {
    return makeFax(DP_FEED_FAX, source, columns, endOfLine, blackIs1, byteAlign);
}

DPFeed* dpFax4FeedCreate(DPFeed* source, int32_t columns, int endOfLine, int blackIs1, int byteAlign) {
    return makeFax(DP_FEED_FAX4, source, columns, endOfLine, blackIs1, byteAlign);
}

void dpFaxFeedSetK(DPFeed* feed, int32_t k) {
    if (feed && feed->kind == DP_FEED_FAX) asFax(feed)->k = k;
}
