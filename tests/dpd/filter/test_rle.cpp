// The RunLength feed: literal and repeated runs, the end marker and the
// byte after it, data without the marker or cut inside a run, the encoded
// position, and agreement with qpdf on longer data.
#include <string>

#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "tests/dpd/filtertest.h"

namespace {

using Bytes = std::string;

// Repeats of two or more bytes as repeat runs, the rest as literal runs, at
// most 128 bytes a run.
Bytes RleEncode(const Bytes& data) {
    Bytes out;
    size_t i = 0;
    while (i < data.size()) {
        size_t run = 1;
        while (i + run < data.size() && data[i + run] == data[i] && run < 128) run++;
        if (run >= 2) {
            out += char(257 - run);
            out += data[i];
            i += run;
            continue;
        }
        size_t n = 1;
        while (i + n < data.size() && n < 128 && (i + n + 1 >= data.size() || data[i + n] != data[i + n + 1])) n++;
        out += char(n - 1);
        out += data.substr(i, n);
        i += n;
    }
    return out + "\x80";
}

using RleTest = FilterTest;

}  // namespace

TEST_F(RleTest, Runs) {
    struct Row {
        const char* why;
        Bytes in, want;
    };
    const Row rows[] = {
        {"literal, repeat, end", Bytes("\x02" "ABC" "\xfe" "D" "\x80", 7), "ABCDDD"},
        {"one literal byte", Bytes("\x00" "X" "\x80", 3), "X"},
        {"two copies", "\xffX\x80", "XX"},
        {"128 copies", "\x81X\x80", Bytes(128, 'X')},
        {"128 literal bytes", "\x7f" + Bytes(128, 'L') + "\x80", Bytes(128, 'L')},
        {"no end marker", "\x01" "AB" "\xfd" "C", "ABCCCC"},
        {"cut inside a literal run", "\x01" "AB" "\x05" "CD", "ABCD"},
        {"cut after a repeat length", "\x01" "AB" "\xfd", "AB"},
        {"nothing", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        DPStream* s = MakeStream(r.in, "/RL");
        EXPECT_EQ(ReadAll(s, 0), r.want);
        EXPECT_EQ(ReadAll(s, 5), r.want);
        dpStreamFreeFeeds(s);
    }
}

TEST_F(RleTest, EndMarkerAndPosition) {
    DPStream* s = MakeStream(Bytes("\x02" "ABC" "\xfe" "D" "\x80" "xy", 9), "/RunLengthDecode");
    ASSERT_EQ(dpStreamReset(s), 0);
    char buf[100];
    EXPECT_EQ(dpStreamRead(s, buf, 100), 6);
    EXPECT_EQ(Bytes(buf, 6), "ABCDDD");
    DPFeed* head = dpStreamGetFeed(s);
    EXPECT_EQ(dpFeedEOF(head), 1);
    EXPECT_EQ(dpStreamRead(s, buf, 100), -1);
    // The position counts the encoded bytes used; the byte after the end
    // marker has been taken from the source as well.
    EXPECT_EQ(dpFeedTell(head), 7);
    EXPECT_EQ(dpFeedTell(head->upstream), 8);
    dpStreamFreeFeeds(s);
}

TEST_F(RleTest, AgreesWithQpdf) {
    // Long repeats and stretches of changing bytes.
    Bytes data, random = Pattern(4000, 5);
    for (size_t i = 0; i + 50 < random.size(); i += 50) {
        size_t n = uint8_t(random[i]);
        data += n & 1 ? Bytes(n, random[i + 1]) : random.substr(i, n % 50);
    }
    Bytes encoded = RleEncode(data);
    EXPECT_TRUE(Decode(encoded, "/RunLengthDecode") == data);
    EXPECT_TRUE(QpdfDecode(encoded, "/RunLengthDecode") == data);
}
