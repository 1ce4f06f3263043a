// Page ranges and page-label Roman numerals.
#include <string>
#include <vector>

#include "global/text/range.h"
#include "global/text/utils_num.h"
#include "tests/testutil.h"

namespace {

using RangeTest = KvnTest;
using Parts = std::vector<std::pair<int32_t, int32_t>>;

// Reads the parts through the accessors into plain pairs, so a whole range can be compared with
// one expected list.
Parts parts(const KVNRange& r) {
    Parts v;
    for (int32_t i = 0; i < r.count; i++) v.emplace_back(rangePartStart(&r, i), rangePartEnd(&r, i));
    return v;
}

// Marks an open end. The page it means depends on the page count, which is given only to
// rangeContains.
constexpr int32_t kLast = KVN_RANGE_LAST;

TEST_F(RangeTest, Parse) {
    // Text counts pages from 1 and parts count from 0, so "1-3" is {0, 2}. An empty component
    // gives {-1, -1}, and a leading dash starts at the first page and runs to the open end.
    struct Row {
        const char* text;
        int code;
        Parts want;
    } rows[] = {
        {"1-3,5,8-", 0, {{0, 2}, {4, 4}, {7, kLast}}},
        {"1-3,5,8-#", 0, {{0, 2}, {4, 4}, {7, kLast}}},
        {" 2 - 4 , 6", 0, {{1, 3}, {5, 5}}},
        {"#", 0, {{kLast, kLast}}},
        {"-1", 0, {{0, kLast}}},
        {"1,,2,", 0, {{0, 0}, {-1, -1}, {1, 1}, {-1, -1}}},
        {"", 0, {}},
        {"3x", 12, {}},
        {"1,3x", 12, {{0, 0}}},  // parts before the failure stay
        {"2-x", 12, {}},
        {"0", 12, {}},
        {"5-3y", 12, {}},
        {"1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,2", 1, Parts(24, {0, 0})},
        {"1-2,3                                                                                                      ", 1, {{0, 1}}},
    };
    for (const Row& r : rows) {
        KVNRange range;
        // A stale count shows that the parse starts afresh; otherwise old parts would stay in
        // front of the new ones.
        range.count = 7;  // reset by the parse
        kvnErrorClear();
        EXPECT_EQ(rangeParse(&range, r.text), r.code) << r.text;
        EXPECT_EQ(kvnErrorCode(), r.code) << r.text;
        // The failing rows use two codes: 1 for text with too many or too long components, and 12
        // for a component that cannot be read.
        const char* message = r.code == 1 ? "Range too complex" : "Invalid range component '";
        if (r.code) {
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            EXPECT_EQ(std::string(kvnErrorText()).rfind(message, 0), 0u) << r.text;
        }
        // Checked for failing rows too, since parts read before the failure remain: the long list
        // of ones keeps its first 24.
        EXPECT_EQ(parts(range), r.want) << r.text;
    }
    KVNRange range;
    EXPECT_EQ(rangeParse(&range, "3x"), 12);
    // The message quotes the component and ends with a newline.
    EXPECT_STREQ(kvnErrorText(), "Invalid range component '3x'\n");
    EXPECT_EQ(rangeParse(nullptr, "1"), 0);
}

TEST_F(RangeTest, ContainsOnTenPages) {
    KVNRange r;
    ASSERT_EQ(rangeParse(&r, "1-3,5,8-"), 0);
    // The two bounds enclose the parts as parsed, so the open end of "8-" makes the upper one
    // kLast rather than a page number.
    EXPECT_EQ(r.lowestFrom, 0);
    EXPECT_EQ(r.highestTo, kLast);
    std::vector<int32_t> in;
    // Runs past both ends of a ten-page document, so -1, 10 and 11 must be refused although "8-"
    // has no upper limit of its own.
    for (int32_t page = -1; page <= 11; page++)
        if (rangeContains(page, 10, &r)) in.push_back(page);
    // Open ends stop at the last page of the document.
    EXPECT_EQ(in, (std::vector<int32_t>{0, 1, 2, 4, 7, 8, 9}));

    ASSERT_EQ(rangeParse(&r, "#"), 0);
    // "#" is settled against the page count: with 10 pages it means index 9 alone.
    EXPECT_EQ(rangeContains(9, 10, &r), 1);
    EXPECT_EQ(rangeContains(8, 10, &r), 0);
    ASSERT_EQ(rangeParse(&r, "-1"), 0);
    EXPECT_EQ(rangeContains(0, 10, &r), 1);
    EXPECT_EQ(rangeContains(9, 10, &r), 1);
    EXPECT_EQ(rangeContains(0, 10, nullptr), 0);
}

TEST_F(RangeTest, AddPartsAndSizes) {
    KVNRange r;
    ASSERT_EQ(rangeParse(&r, ""), 0);
    // An empty range holds inverted bounds, so that the first part added can set both by plain
    // minimum and maximum.
    EXPECT_EQ(r.lowestFrom, kLast);
    EXPECT_EQ(r.highestTo, 0);
    EXPECT_EQ(rangeCount(&r), 0);
    ASSERT_EQ(rangeAddPart(&r, 5, 2), 0);
    ASSERT_EQ(rangeAddPart(&r, 10, 14), 0);
    // Each part adds the distance between its ends, whatever the direction: 3 for 5 to 2 and 4 for
    // 10 to 14.
    EXPECT_EQ(r.spanTotal, 7);
    // Only the starts count here, so the reversed part gives 5 and not 2.
    EXPECT_EQ(r.lowestFrom, 5);
    EXPECT_EQ(r.highestTo, 14);
    EXPECT_EQ(rangePartSize(&r, 1), 5);
    // A size is end - start + 1 and keeps its sign, so the part from 5 to 2 counts as -2 and the
    // total is 3.
    EXPECT_EQ(rangeCount(&r), -2 + 5);
    EXPECT_EQ(rangePartStart(&r, 2), 0);  // no such part
    EXPECT_EQ(rangeCount(nullptr), 0);
    while (r.count < 49) ASSERT_EQ(rangeAddPart(&r, 0, 0), 0);
    // The range holds at most 49 parts. The next one is refused and the count stays as it was.
    EXPECT_EQ(rangeAddPart(&r, 0, 0), 28);
    EXPECT_STREQ(kvnErrorText(), "Too many parts to range");
    EXPECT_EQ(r.count, 49);
}

TEST_F(RangeTest, RomanNumerals) {
    // The two functions part ways at 4000: the page label repeats the m, while toRoman writes
    // "mV", a thousand before five thousand. The label drops a minus sign and falls back to
    // decimal digits for 12345678.
    struct Row {
        int32_t value;
        const char* pageLabel;  // kvnIntToRoman
        const char* numeral;    // toRoman, where it differs
    } rows[] = {
        {0, "", nullptr},
        {4, "iv", nullptr},
        {14, "xiv", nullptr},
        {40, "xl", nullptr},
        {1999, "mcmxcix", nullptr},
        {1994, "mcmxciv", nullptr},
        {3888, "mmmdccclxxxviii", nullptr},
        {4000, "mmmm", "mV"},
        {6000, "VI", "Vm"},
        {9000, "IX", "mX"},
        {2500000, "MMD", nullptr},
        {4000000, "MMMM", nullptr},  // beyond toRoman
        {9000000, "M", nullptr},
        {-14, "xiv", nullptr},
        {12345678, "12345678", nullptr},
    };
    char buf[40];
    for (const Row& r : rows) {
        EXPECT_STREQ(kvnIntToRoman(r.value), r.pageLabel) << r.value;
        // toRoman is tried only from 0 to 3999999, the values it can write.
        if (r.value < 0 || r.value > 3999999) continue;
        EXPECT_STREQ(toRoman(r.value, buf, sizeof buf), r.numeral ? r.numeral : r.pageLabel) << r.value;
    }
}

}  // namespace
