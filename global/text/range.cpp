// Page ranges and page-label Roman numerals.
#include "global/text/range.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"

namespace {

// Turns page-range text into a fixed array of from-to parts and answers questions about it, and
// separately writes integers as Roman numerals. rangeParse resets the range, cuts the text at
// commas and hands each piece to parseComponent; both it and rangeAddPart store through
// includePart, which also keeps the lowest start and the highest end. Open ends stay stored as
// KVN_RANGE_LAST until rangeContains replaces them with the last page of a given document.
constexpr int kMaxComponent = 98;
constexpr int kMaxParsedParts = 24;
// One slot fewer than the array holds, so includePart, which does not check the count itself, has
// room.
constexpr int kMaxAddedParts = KVN_RANGE_SLOTS - 1;

const char* skipSpaces(const char* s) {
    while (*s && isspace(static_cast<unsigned char>(*s))) s++;
    return s;
}

// A page number counted from 1; null when there is none or it is out of range.
const char* readPage(const char* s, int32_t* index) {
    char* end = nullptr;
    long n = strtol(s, &end, 10);
    // Page 1000000 becomes index 999999, so a page read from text never equals the KVN_RANGE_LAST
    // marker. An overflowing number comes back from strtol as LONG_MAX and is refused too.
    if (end == s || n < 1 || n > KVN_RANGE_LAST) return nullptr;
    *index = int32_t(n - 1);
    return end;
}

int badComponent(const char* component) {
    return KVN_FAIL(KVN_ERR_SYNTAX, "Invalid range component '%s'\n", component);
}

int parseComponent(const char* component, KVNRangePart* part) {
    const char* s = skipSpaces(component);
    // An empty component, as after the comma in "1,", takes up a part at index -1, which matches
    // no page index from 0 up.
    if (!*s) {
        *part = {-1, -1};
        return 0;
    }
    if (*s == '#') {
        *part = {KVN_RANGE_LAST, KVN_RANGE_LAST};
        return *skipSpaces(s + 1) ? badComponent(component) : 0;
    }
    char* end = nullptr;
    // Must come before readPage, which refuses numbers below 1 and would reject "-1".
    if (strtol(s, &end, 10) == -1 && end != s) {
        *part = {0, KVN_RANGE_LAST};
        return 0;
    }
    s = readPage(s, &part->from);
    if (!s) return badComponent(component);
    part->to = part->from;
    s = skipSpaces(s);
    if (!*s) return 0;
    if (*s != '-') return badComponent(component);
    s = skipSpaces(s + 1);
    if (!*s || *s == '#') {
        // "n-" and "n-#" both run to the last page.
        part->to = KVN_RANGE_LAST;
        if (*s) s++;
    } else {
        s = readPage(s, &part->to);
        if (!s) return badComponent(component);
    }
    return *skipSpaces(s) ? badComponent(component) : 0;
}

void includePart(KVNRange* r, const KVNRangePart& p) {
    r->parts[r->count++] = p;
    if (p.from < r->lowestFrom) r->lowestFrom = p.from;
    if (p.to > r->highestTo) r->highestTo = p.to;
}

int32_t clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

int64_t partSize(const KVNRangePart& p) { return int64_t(p.to) - p.from + 1; }

bool validPart(const KVNRange* r, int32_t part) { return r && part >= 0 && part < r->count; }

}  // namespace

int rangeParse(KVNRange* range, const char* text) {
    if (!range) return 0;
    range->count = 0;
    range->lowestFrom = KVN_RANGE_LAST;
    range->highestTo = 0;
    range->spanTotal = 0;
    if (!text || !*text) return 0;
    for (const char* p = text;;) {
        const char* comma = strchr(p, ',');
        size_t len = comma ? size_t(comma - p) : strlen(p);
        // Checked before the copy: 98 characters and the terminator fill component, and a 25th
        // component is refused.
        if (len > size_t(kMaxComponent) || range->count >= kMaxParsedParts) {
            return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "Range too complex");
        }
        char component[kMaxComponent + 1];
        memcpy(component, p, len);
        component[len] = 0;
        KVNRangePart part{};
        if (int rc = parseComponent(component, &part)) return rc;
        includePart(range, part);
        if (!comma) return 0;
        p = comma + 1;
    }
}

int rangeAddPart(KVNRange* range, int32_t from, int32_t to) {
    if (!range) {
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "rangeAddPart without a range");
    }
    if (range->count >= kMaxAddedParts) {
        return KVN_FAIL(KVN_ERR_LIMIT, "Too many parts to range");
    }
    includePart(range, {from, to});
    // The distance, not the page count: 2 to 5 adds 3. The 64-bit sum is clamped, so it cannot
    // wrap.
    range->spanTotal = clamp32(int64_t(range->spanTotal) + llabs(int64_t(to) - from));
    return 0;
}

int rangeContains(int32_t page, int32_t pageCount, const KVNRange* range) {
    if (!range) return 0;
    for (int32_t i = 0; i < range->count; i++) {
        const KVNRangePart& p = range->parts[i];
        // Open ends mean the last page of this document.
        int32_t from = p.from == KVN_RANGE_LAST ? pageCount - 1 : p.from;
        // With 10 pages, "8-#" covers indexes 7 to 9 and "#" only index 9.
        int32_t to = p.to >= KVN_RANGE_LAST ? pageCount - 1 : p.to;
        if (page >= from && page <= to) return 1;
    }
    return 0;
}

int32_t rangePartStart(const KVNRange* range, int32_t part) {
    return validPart(range, part) ? range->parts[part].from : 0;
}

int32_t rangePartEnd(const KVNRange* range, int32_t part) {
    return validPart(range, part) ? range->parts[part].to : 0;
}

int32_t rangePartSize(const KVNRange* range, int32_t part) {
    return validPart(range, part) ? clamp32(partSize(range->parts[part])) : 0;
}

int32_t rangeCount(const KVNRange* range) {
    if (!range) return 0;
    int64_t total = 0;
    // Open ends count as the marker, not as a real last page: "3-" adds 1000000 - 2 + 1 = 999999.
    for (int32_t i = 0; i < range->count; i++) total += partSize(range->parts[i]);
    return clamp32(total);
}

const char* kvnIntToRoman(int32_t value) {
    char* out = kvnContext()->romanBuffer;
    const size_t size = sizeof kvnContext()->romanBuffer;
    // Widened before the sign is dropped, because -INT32_MIN does not fit in 32 bits.
    int64_t v = value < 0 ? -int64_t(value) : int64_t(value);
    if (v >= 10000000) {
        snprintf(out, size, "%" PRId64, v);
        return out;
    }
    // one, five and ten letters of each decimal position, units first
    static const char kLetters[7][3] = {
        {'i', 'v', 'x'}, {'x', 'l', 'c'}, {'c', 'd', 'm'}, {'m', 'V', 'X'},
        {'X', 'L', 'C'}, {'C', 'D', 'M'}, {'M', 0, 0},
    };
    int digits[7] = {};
    // Stays -1 for 0, so the numeral loop is skipped and the result is an empty string.
    int top = -1;
    for (int pos = 0; v > 0; pos++, v /= 10) {
        digits[pos] = int(v % 10);
        top = pos;
    }
    size_t n = 0;
    auto put = [&](char c, int times) {
        // No bounds check here: a digit takes at most four letters, so a longest numeral, such as
        // that for 4888888, has 28 and romanBuffer needs 29 bytes.
        for (int i = 0; i < times; i++) out[n++] = c;
    };
    // Highest position first: 1994 has the digits 1, 9, 9, 4 and gives m, cm, xc, iv.
    for (int pos = top; pos >= 0; pos--) {
        int d = digits[pos];
        char one = kLetters[pos][0], five = kLetters[pos][1], ten = kLetters[pos][2];
        if (pos == 3 && d == 4) {
            put('m', 4);  // four thousand is mmmm
            continue;
        }
        if (pos == 3 && d >= 6) one = 'I';  // VI, VII, VIII, IX
        if (pos == 6) {
            // Millions have no five or ten: 4 is MMMM, 5 to 8 nothing, 9 M.
            if (d <= 4) put(one, d);
            else if (d == 9) put(one, 1);
            continue;
        }
        if (d <= 3) {
            put(one, d);
        } else if (d == 4) {
            put(one, 1);
            put(five, 1);
        } else if (d <= 8) {
            put(five, 1);
            put(one, d - 5);
        } else {
            put(one, 1);
            put(ten, 1);
        }
    }
    out[n] = 0;
    return out;
}
