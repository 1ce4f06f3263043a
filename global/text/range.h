// Page ranges (lists of from-to parts read from texts such as "1-3,5,8-#")
// and Roman numerals for page labels.
#pragma once

#include <cstdint>

enum {
    KVN_RANGE_LAST = 1000000,  // stands for the last page (an open end)
    KVN_RANGE_SLOTS = 50,
};

struct KVNRangePart {
    int32_t from;  // page indexes counted from 0
    int32_t to;
};

struct KVNRange {
    KVNRangePart parts[KVN_RANGE_SLOTS];
    int32_t count;
    int32_t lowestFrom;  // KVN_RANGE_LAST in an empty range
    int32_t highestTo;   // 0 in an empty range
    int32_t spanTotal;   // sum of |to - from| over the parts added with rangeAddPart
};

// Resets the range and reads a range text: comma-separated components "n",
// "n-m", "n-#", "n-" (n to the last page), "#" (the last page) and "-1"
// (every page), page numbers counted from 1. Returns 0 or the recorded error
// (1 too complex, 12 malformed component); parts read before a failure stay.
int rangeParse(KVNRange* range, const char* text);
// Appends a part; error 28 when 49 parts are present.
int rangeAddPart(KVNRange* range, int32_t from, int32_t to);
// 1 when some part holds the page index; open ends stand for the last page.
int rangeContains(int32_t page, int32_t pageCount, const KVNRange* range);
// A part's from, to and to - from + 1 as stored; 0 for a null range or a
// part number outside the range.
int32_t rangePartStart(const KVNRange* range, int32_t part);
int32_t rangePartEnd(const KVNRange* range, int32_t part);
int32_t rangePartSize(const KVNRange* range, int32_t part);
// Sum of to - from + 1 over all parts as stored.
int32_t rangeCount(const KVNRange* range);

// The integer in Roman numerals (upper-case letters from five thousand up), in
// a context buffer overwritten by the next call. Integers of eight or more
// digits, beyond the numerals' positions, are written in decimal.
const char* kvnIntToRoman(int32_t value);
