// Numbers and encodings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "global/core/kvncontext.h"
#include "global/text/utils_num.h"
#include "tests/testutil.h"

namespace {

using NumTest = KvnTest;

TEST_F(NumTest, FormatReal) {
    // Trailing zeros go only behind a decimal point, so "100" keeps its own. A negative value that
    // rounds to zero loses its sign: -0.001 with "%.2f" gives "0".
    struct Row {
        const char* fmt;
        float x;
        const char* want;
    } rows[] = {
        {"%f", 0.5f, "0.5"},   {"%f", 100.0f, "100"},   {"%f", 2.5f, "2.5"},
        {"%f", 3.0f, "3"},     {"%f", -0.0000001f, "0"}, {"%.2f", 0.004f, "0"},
        {"%.3f", 1.25f, "1.25"}, {"%.1f", -12.0f, "-12"}, {"%f", 0.0f, "0"},
        {"%.2f", -0.001f, "0"},  {"%f", 1000.0f, "1000"},
    };
    for (const Row& r : rows) EXPECT_STREQ(kvnFormatRealRing(r.fmt, r.x), r.want) << r.x;
    EXPECT_STREQ(kvnFormatReal(0.5f), "0.5");
    EXPECT_STREQ(kvnFormatReal(1e-9f), "0");
    // With a coarse format a small non-zero value is retried with "%f".
    kvnSetNumberFormat("%.1f");
    // "%.1f" would turn 0.04 into 0, so the second try with "%f" gives 0.040000, trimmed to 0.04.
    EXPECT_STREQ(kvnFormatNumber(0.04f), "0.04");
    // The format stays set between calls, so it is put back here.
    kvnSetNumberFormat("%f");
}

// The fixed-point formats are written without printf's digit generation:
// the text is printf's for every float, ties, negative zero and the
// largest magnitudes included.
TEST_F(NumTest, FixedFormatsMatchPrintf) {
    const char* formats[] = {"%.0f", "%.1f", "%.2f", "%.3f", "%.4f", "%.5f",
                             "%.6f", "%.7f", "%.8f", "%.9f", "%f"};
    // Hand-picked edges: exact ties such as 0.5 and 2.5, 9.99995 where rounding can carry through
    // every digit, the smallest subnormal float and values with some 39 digits before the point.
    std::vector<float> values = {0.0f,   -0.0f,   0.5f,   1.5f,     2.5f,       -2.5f,  0.25f,
                                 0.35f,  0.125f,  1e-9f,  -1e-9f,   123456.78f, 1e20f,  -3e38f,
                                 1e-45f, 0.0005f, 0.005f, 16777216, 9.99995f,   -0.05f, 72.5f};
    // A fixed seed gives the same values in each run, so a failure can be repeated.
    uint32_t state = 12345;
    for (int i = 0; i < 50000; i++) {
        // Unsigned arithmetic wraps, which this generator relies on.
        state = state * 1664525u + 1013904223u;
        float f;
        uint32_t bits = state;
        // Copying the bits reaches every exponent, which scaled random numbers would not.
        memcpy(&f, &bits, sizeof f);
        // Infinities and NaN have no digits to compare.
        if (std::isfinite(f)) values.push_back(f);
        // Values in the range content streams use, with few significant digits.
        values.push_back(float(int32_t(state % 2000000) - 1000000) / float(1u << (state >> 28)));
    }
    // Ample room: the largest float has 39 digits before the point and the formats add at most 9
    // behind it.
    char want[512];
    for (const char* fmt : formats)
        for (float v : values) {
            snprintf(want, sizeof want, fmt, double(v));
            std::string got = kvnFormatRealRing(fmt, v);
            // The ring trims; trim the reference the same way.
            std::string w = want;
            // Without this test "%.0f" of 100 would lose its zeros and become "1".
            if (w.find('.') != std::string::npos) {
                while (w.back() == '0') w.pop_back();
                if (w.back() == '.') {
                    w.pop_back();
                    // This turns "-0" into "0" once a fraction has been trimmed away. Text from
                    // "%.0f" has no point and never gets here, so there a "-0" is expected to
                    // stay. A huge number saturates in strtol and is not taken for zero.
                    if (strtol(w.c_str(), nullptr, 10) == 0) w = "0";
                }
            }
            ASSERT_EQ(got, w) << fmt << " " << want;
        }
}

TEST_F(NumTest, RingKeepsNinetyNineEarlierResults) {
    const char* first = kvnFormatReal(1.5f);
    EXPECT_STREQ(first, "1.5");
    // The results live in a ring of 100 buffers, so 99 further calls leave the first one alone.
    for (int i = 0; i < 99; i++) kvnFormatReal(float(i) + 0.25f);
    EXPECT_STREQ(first, "1.5");  // still intact after 99 further calls
    kvnFormatReal(7.75f);        // the 100th reuses its buffer
    // The old pointer now shows the new text, so a caller that needs a result for longer must copy
    // it.
    EXPECT_STREQ(first, "7.75");
    // Goes round the ring ten times.
    for (int i = 0; i < 1000; i++) kvnFormatReal(float(i));
}

TEST_F(NumTest, Thousands) {
    // The largest 64-bit value has 20 digits and 6 commas, which with the terminator is exactly
    // 27.
    char buf[27];
    struct Row {
        uint64_t v;
        const char* want;
    } rows[] = {{0, "0"},         {999, "999"},         {1000, "1,000"},
                {100000, "100,000"}, {1234567, "1,234,567"},
                {18446744073709551615ull, "18,446,744,073,709,551,615"}};
    for (const Row& r : rows) EXPECT_STREQ(kvnFormatThousands(buf, r.v), r.want);
}

TEST_F(NumTest, Base64) {
    // White space between the characters is skipped. Padding followed by data, too much padding or
    // an incomplete group of four gives 42, and empty input has its own code, 4.
    struct Row {
        const char* in;
        int rc;
        const char* want;
    } rows[] = {
        {"TWFu", 0, "Man"},   {"TWE=", 0, "Ma"},   {"TQ==", 0, "M"},
        {"TW Fu", 0, "Man"},  {"TW\r\nFu", 0, "Man"}, {"TW=E", 42, nullptr},
        {"TQ===", 42, nullptr}, {"TWF", 42, nullptr}, {"", 4, nullptr},
    };
    for (const Row& r : rows) {
        uint8_t* out = nullptr;
        // A wrong start value, so the length must come from the call.
        size_t len = 99;
        EXPECT_EQ(base64_decode(r.in, strlen(r.in), &out, &len), r.rc) << r.in;
        if (r.want) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), r.want);
            // The decoder adds a zero byte that is not counted in len, so decoded text can be used
            // as a C string.
            EXPECT_EQ(out[len], 0);
            free(out);
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(kvnErrorCode(), r.rc);
            EXPECT_STREQ(kvnErrorText(), "unable to decode string");
        }
    }
    for (const char* s : {"", "M", "Ma", "Man", "Many hands make light work."}) {
        char* enc = nullptr;
        ASSERT_EQ(base64_encode(reinterpret_cast<const uint8_t*>(s), strlen(s), &enc), 0);
        // Every started group of 3 bytes takes 4 characters, so "Many" with 4 bytes needs 8.
        EXPECT_EQ(strlen(enc), 4 * ((strlen(s) + 2) / 3));
        // The empty string is encoded but not decoded again, because decoding empty input is an
        // error.
        if (*s) {
            uint8_t* dec = nullptr;
            size_t len = 0;
            ASSERT_EQ(base64_decode(enc, strlen(enc), &dec, &len), 0);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(dec), len), s);
            free(dec);
        }
        free(enc);
    }
}

TEST_F(NumTest, HexAndBase62) {
    EXPECT_EQ(hexToInt("1aF"), 0x1AF);
    // Reading stops at the first character that is no hex digit, so the 9 after z is not used.
    EXPECT_EQ(hexToInt("ffz9"), 0xFF);
    EXPECT_EQ(hexDigitValue('g'), -1);
    EXPECT_EQ(icisxdigit(u'B'), 1);
    // U+FF21 is the full-width letter A, which must not pass as a hex digit.
    EXPECT_EQ(icisxdigit(u'\uFF21'), 0);
    struct Row {
        const char* in;
        int count;
        const char* bytes;
    } rows[] = {
        {"4142", 2, "AB"},
        {"Z1", 1, "\xF1"},      // bad first digit: high nibble F
        {"4Z", 1, "\xFF"},      // bad second digit: FF
        {"414", 2, "A\xFF"},    // lone last digit
        {"", 0, ""},
    };
    for (const Row& r : rows) {
        char buf[16];
        strcpy(buf, r.in);
        // The bytes replace the text in the same buffer, and the count is returned.
        EXPECT_EQ(hexToBytes(buf), r.count) << r.in;
        EXPECT_EQ(std::string(buf, size_t(r.count)), std::string(r.bytes)) << r.in;
    }
    char b62[8];
    // A is 0 and 9 is 61, most significant digit first, so 62 is "BA". The largest 32-bit value
    // takes six digits and fits the buffer of 8.
    struct E {
        uint32_t v;
        const char* s;
    } enc[] = {{0, "A"}, {61, "9"}, {62, "BA"}, {4294967295u, "EqpPMD"}};
    for (const E& e : enc) {
        EXPECT_EQ(base62Encode(b62, e.v), int(strlen(e.s)));
        EXPECT_STREQ(b62, e.s);
        // Starting from 1 shows that decoding "A" really stores a 0.
        uint32_t back = 1;
        EXPECT_EQ(base62Decode(&back, e.s), 1);
        EXPECT_EQ(back, e.v);
    }
    uint32_t v = 5;
    base62Decode(&v, "");
    EXPECT_EQ(v, 0u);
    base62Decode(&v, "B!");  // unknown characters count as 0
    EXPECT_EQ(v, 62u);
}

TEST_F(NumTest, NumberTests) {
    // A text is a number if it is an integer or a real. The tests are lenient: a lone sign counts
    // as an integer and a lone point as a real. An exponent needs at least one character behind
    // the E, so "1E" fails and "1E+" passes.
    struct Row {
        const char* s;
        int integer, real, number;
    } rows[] = {
        {"", 0, 0, 0},      {"+", 1, 0, 1},      {"-12", 1, 0, 1},    {"12", 1, 0, 1},
        {"1.5", 0, 1, 1},   {"-.5", 0, 1, 1},    {"1.2.3", 0, 0, 0},  {"1E5", 0, 1, 1},
        {"2.5e-3", 0, 1, 1}, {"1E", 0, 0, 0},    {"1E+", 0, 1, 1},    {"1.2.3e4", 0, 1, 1},
        {"12a", 0, 0, 0},   {"1e5x", 0, 0, 0},   {".", 0, 1, 1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(strIsInteger(r.s), r.integer) << r.s;
        EXPECT_EQ(strIsReal(r.s), r.real) << r.s;
        EXPECT_EQ(strIsNumber(r.s), r.number) << r.s;
    }
}

TEST_F(NumTest, Roman) {
    struct Row {
        int v;
        const char* want;
    } rows[] = {{1, "i"},        {4, "iv"},        {9, "ix"},      {14, "xiv"},
                {1994, "mcmxciv"}, {3888, "mmmdccclxxxviii"}, {4000, "mV"},
                {2500000, "MMD"}, {0, ""},          {3999999, "MMMCMXCmXcmxcix"}};
    for (const Row& r : rows) {
        char buf[40];
        char* s = toRoman(r.v, buf, sizeof buf);
        ASSERT_NE(s, nullptr) << r.v;
        EXPECT_STREQ(s, r.want) << r.v;
        // The numeral is built against the end of the buffer, so callers must use the returned
        // pointer and not buf. With 40 bytes "xiv" starts at offset 36 and its terminator is the
        // last byte.
        EXPECT_EQ(s + strlen(s), buf + sizeof buf - 1);  // right-aligned
    }
    char buf[40];
    // Just above the largest value that can be written.
    EXPECT_EQ(toRoman(4000000, buf, sizeof buf), nullptr);
    char small[4];
    EXPECT_NE(toRoman(3, small, sizeof small), nullptr);  // "iii" fits exactly
    EXPECT_EQ(toRoman(8, small, sizeof small), nullptr);  // "viii" does not
}

TEST_F(NumTest, IntListsAndBytes) {
    int n = 0;
    // Separators are the character-class spaces (the unit separator 0x1F among them).
    int32_t* v = kvnStrToIntArray(" 3 -4\t17\n5\x1F" "8 ", &n);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[1], -4);
    EXPECT_EQ(v[2], 17);
    EXPECT_EQ(v[3], 5);
    EXPECT_EQ(v[4], 8);
    free(v);
    EXPECT_EQ(kvnStrToIntArray("", &n), nullptr);
    // An empty list also sets the count to 0.
    EXPECT_EQ(n, 0);

    const uint8_t be[] = {0x12, 0x34, 0x56, 0x78};
    // The first byte is the most significant, whatever the byte order of the machine.
    EXPECT_EQ(readBE32(be), 0x12345678u);
    EXPECT_EQ(getBE32(be), 0x12345678u);
    uint8_t mem[12];
    memset(mem, 0, sizeof mem);
    // The size is given in bytes and rounded up to whole words: 5 bytes write 8. The target must
    // have room for that, and the third word must stay zero.
    memset32(mem, 0xAABBCCDD, 5);  // two words
    uint32_t w[3];
    // memcpy avoids reading the byte array through a pointer to another type.
    memcpy(w, mem, 12);
    EXPECT_EQ(w[0], 0xAABBCCDDu);
    EXPECT_EQ(w[1], 0xAABBCCDDu);
    EXPECT_EQ(w[2], 0u);
}

}  // namespace
