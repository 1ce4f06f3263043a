// The eexec feed (on a real Type 1 font program: the private dictionary
// appears in the clear) and the private scramble feed behind Flate: limits,
// the end of the upstream inside a read, resets, seeks and duplicates.
#include <string>

#include "dpd/filter/dpeexecfeed.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpscramblefeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpstring.h"
#include "tests/dpd/filtertest.h"

namespace {

using Bytes = std::string;

DPFeed* StringFeed(const Bytes& data) {
    return dpStringFeedCreate(dpStringCreate(nullptr, data.data(), data.size()), 1);
}

// Reads up to n bytes byte by byte.
Bytes Take(DPFeed* f, size_t n) {
    Bytes out;
    for (int c; out.size() < n && (c = dpFeedGetc(f)) != -1;) out += char(c);
    return out;
}

class EExecTest : public FilterTest {
protected:
    // The cipher text after "eexec" and its white space in a font program.
    static Bytes CipherOf(const Bytes& font) {
        size_t at = font.find("eexec");
        if (at == Bytes::npos) return "";
        at += 5;
        while (at < font.size() && strchr(" \t\r\n", font[at])) at++;
        return font.substr(at);
    }
};

}  // namespace

TEST_F(EExecTest, DecryptsAType1FontProgram) {
    Bytes font = readTextFile("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1");
    Bytes cipher = CipherOf(font);
    ASSERT_GT(cipher.size(), 1000u);
    // The reader takes the four random bytes itself.
    DPFeed* up = StringFeed(cipher.substr(4));
    DPFeed* f = dpEExecFeedCreate(up, reinterpret_cast<const uint8_t*>(cipher.data()), 4, cipher.size() - 4);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dpFeedGetKind(f), DP_FEED_EEXEC);
    ASSERT_EQ(dpFeedResetChain(f), 0);
    Bytes text = Take(f, cipher.size());
    EXPECT_EQ(text.rfind("dup /Private ", 0), 0u) << text.substr(0, 40);
    EXPECT_NE(text.find("/CharStrings"), Bytes::npos);
    EXPECT_NE(text.find("closefile"), Bytes::npos);
    EXPECT_EQ(dpFeedTell(f), int64_t(text.size()));
    // After a reset the same plain text again, now by blocks.
    ASSERT_EQ(dpFeedResetChain(f), 0);
    Bytes again(text.size(), '\0');
    EXPECT_EQ(dpFeedRead(f, again.data(), again.size()), int64_t(text.size()));
    EXPECT_TRUE(again == text);
    dpFeedFree(f);
    dpFeedFree(up);

    // The single-byte step gives the same bytes.
    uint16_t key = 55665;
    Bytes plain;
    for (size_t i = 0; i < 20; i++) plain += char(eexecDecryptByte(&key, uint8_t(cipher[i])));
    EXPECT_EQ(plain.substr(4), text.substr(0, 16));
}

TEST_F(EExecTest, LimitAndEndOfTheUpstream) {
    DPFeed* up = StringFeed("0123456789");
    // Room for 6 bytes: a read of 10 with 4 left answers 4.
    DPFeed* f = dpEExecFeedCreate(up, nullptr, 0, 6);
    ASSERT_EQ(dpFeedResetChain(f), 0);
    char buf[10];
    EXPECT_EQ(dpFeedRead(f, buf, 2), 2);
    EXPECT_EQ(dpFeedRead(f, buf, 10), 4);
    EXPECT_EQ(dpFeedEOF(f), 1);
    EXPECT_EQ(dpFeedGetc(f), -1);
    dpFeedFree(f);

    // A limit beyond the data: the read that meets their end is filled with
    // 255 and reports its full count; the feed then ends.
    f = dpEExecFeedCreate(up, nullptr, 0, 1000);
    ASSERT_EQ(dpFeedResetChain(f), 0);
    EXPECT_EQ(dpFeedRead(f, buf, 8), 8);
    EXPECT_EQ(dpFeedRead(f, buf, 10), 10);
    EXPECT_EQ(Bytes(buf + 2, 8), Bytes(8, '\xff'));
    EXPECT_EQ(dpFeedTell(f), 10);
    EXPECT_EQ(dpFeedEOF(f), 1);
    EXPECT_EQ(dpFeedRead(f, buf, 10), -1);
    ASSERT_EQ(dpFeedResetChain(f), 0);
    EXPECT_EQ(Take(f, 100).size(), 10u);  // byte by byte: the data's end
    dpFeedFree(f);
    dpFeedFree(up);
}

TEST_F(EExecTest, ScrambledStreams) {
    Bytes data;
    for (int i = 0; i < 5000; i++) data += "packed font data " + std::to_string(i % 17);
    Bytes scrambled = data;
    for (size_t i = 0; i < scrambled.size(); i++) scrambled[i] = char(dpScrambleByte(uint32_t(i), uint8_t(data[i])));
    EXPECT_FALSE(scrambled == data);
    Bytes z = Deflate(scrambled);
    // Scrambled data still deflate well.
    EXPECT_LT(z.size(), data.size() / 20);

    // The decoded length of the private key sets the limit, as for a stream
    // read from a file; without it the stream's (encoded) Length does.
    DPStream* s = dpStreamCreate(&doc, doc.arena);
    s->dict = ParseDict("<< /Filter [/FlateDecode /VanduDecrypt] /VanduLength2 " + std::to_string(data.size()) + " >>");
    dpStreamSetFeed(s, StringFeed(z));
    s->filtersPending = 1;
    EXPECT_EQ(dpStreamGetFeedKind(s), DP_FEED_SCRAMBLE);
    EXPECT_TRUE(ReadAll(s, 0) == data);
    EXPECT_TRUE(ReadAll(s, 1000) == data);
    EXPECT_TRUE(Decode(z, "[/Fl /VanduDecrypt]") == data.substr(0, z.size()));

    // Seeks go by decoded bytes, also back from the limit.
    DPFeed* head = dpStreamGetFeed(s);
    ASSERT_EQ(dpStreamReset(s), 0);
    dpFeedSeek(head, 70000, 0);
    EXPECT_EQ(Take(head, 20), data.substr(70000, 20));
    dpFeedSeek(head, -60000, 1);
    EXPECT_EQ(Take(head, 20), data.substr(10020, 20));
    dpFeedSeek(head, 10, 2);
    EXPECT_EQ(Take(head, 20), data.substr(data.size() - 10));
    EXPECT_EQ(dpFeedTell(head), int64_t(data.size()));
    dpStreamFreeFeeds(s);
}
