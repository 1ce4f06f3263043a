// The ASCII85 and ASCIIHex feeds: zero groups, partial last groups, white
// space and the end marker, odd hexadecimal digits; data encoded by Python
// and decoded by qpdf agree with ours, as does the corpus's ASCII85 image.
#include <string>

#include "dpd/filter/dpa85feed.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpfilefeed.h"
#include "dpd/filter/dpstream.h"
#include "tests/dpd/filtertest.h"

namespace {

using Bytes = std::string;

// Bytes with runs of zeros, which make "z" groups.
Bytes Payload(size_t n, unsigned seed) {
    Bytes s = Pattern(n, seed);
    // Bytes 16 to 31, 96 to 111 and so on become zero. Each run starts at a multiple of four, so
    // it fills four whole groups and the encoder can write "z" for each; a shifted run would fill
    // only three.
    for (size_t i = 0; i < n; i++)
        if ((i / 16) % 5 == 1) s[i] = '\0';
    return s;
}

using A85Test = FilterTest;

}  // namespace

TEST_F(A85Test, Ascii85Cases) {
    struct Row {
        const char* why;
        Bytes in, want;
    };
    // Digits count from "!" as 0, so "~" is 93, or 5d: "!!!!~" gives 00 00 00 5d, and the single
    // "!" left over gives nothing. "rr" gives ff only if the missing digits count as 84; with
    // zeros there the top byte would be fe. Wanted values that hold zero bytes need an explicit
    // length, since a plain literal would end at the first one.
    const Row rows[] = {
        {"five ! are a zero group", "!!!!!~>", Bytes(4, '\0')},
        {"z is a zero group", "z~>", Bytes(4, '\0')},
        {"z drops the digits before it", "!!z~>", Bytes(4, '\0')},
        {"highest group", "s8W-!~>", "\xff\xff\xff\xff"},
        {"two characters give one byte", "rr~>", "\xff"},
        {"three give two", "s8N~>", "\xff\xff"},
        {"four give three", "s8W*~>", "\xff\xff\xff"},
        {"one gives none", "r~>", ""},
        {"end marker alone", "~>", ""},
        {"no end marker", "s8W-!rr", "\xff\xff\xff\xff\xff"},
        {"white space anywhere", " s8\nW\t-\r!\f r r ~ \n >", "\xff\xff\xff\xff\xff"},
        {"data after the end", "s8W-!~>s8W-!", "\xff\xff\xff\xff"},
        {"~ without > is a digit", "!!!!~!~>", Bytes("\x00\x00\x00\x5d", 4)},
        {"text", "87cURD]j7BEbo80~>", "Hello world!"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        DPStream* s = MakeStream(r.in, "/A85");
        EXPECT_TRUE(ReadAll(s, 0) == r.want);
        // The same stream is read a second time, so this also checks that reading starts again
        // from the first byte after the end was reached.
        EXPECT_TRUE(ReadAll(s, 3) == r.want);
        dpStreamFreeFeeds(s);
    }
}

class A85PeerTest : public A85Test {
protected:
    // Python's encoding of the bytes, without the leading "<~".
    Bytes PythonA85(const Bytes& data) {
        std::string in = at("payload.bin");
        writeTextFile(in, data);
        // With adobe=True Python adds both markers, and [2:] cuts the leading one. wrapcol=60
        // breaks the text into lines, so the decoders also meet white space in long data.
        Bytes encoded = Output({"python3", "-c",
                                "import base64,sys; sys.stdout.buffer.write(base64.a85encode(open(sys.argv[1],'rb')."
                                "read(), adobe=True, wrapcol=60)[2:])",
                                in});
        EXPECT_EQ(encoded.substr(encoded.size() - 2), "~>");
        return encoded;
    }
};

TEST_F(A85PeerTest, Ascii85AgreesWithPythonAndQpdf) {
    // 1001 bytes are 250 full groups and one byte, which is encoded as two digits.
    Bytes payload = Payload(1001, 7);  // a partial last group
    Bytes encoded = PythonA85(payload);
    // Without a "z" in the text, the comparisons below would pass without testing the short form
    // of a zero group.
    ASSERT_NE(encoded.find('z'), Bytes::npos);
    EXPECT_TRUE(Decode(encoded, "/ASCII85Decode") == payload);
    EXPECT_TRUE(QpdfDecode(encoded, "/ASCII85Decode") == payload);
    // Two layers: ASCIIHex first, then ASCII85.
    Bytes hex;
    // High halves are written in lower case and low halves in upper case, so one input covers
    // both.
    for (unsigned char c : encoded) hex += "0123456789abcdef"[c >> 4], hex += "0123456789ABCDEF"[c & 15];
    EXPECT_TRUE(Decode(hex + ">", "[/AHx /A85]") == payload);
    // ASCII85 over Flate, each filter with its own parameters (a TIFF
    // predictor for the second).
    Bytes layered = PythonA85(Deflate(Bytes("\x01\x01\x01\x05\x01\x01", 6)));
    std::string parms = "[null << /Predictor 2 /Columns 3 >>]";
    EXPECT_EQ(Decode(layered, "[/A85 /Fl]", parms), Bytes("\x01\x02\x03\x05\x06\x07", 6));
    EXPECT_EQ(QpdfDecode(layered, "[/ASCII85Decode /FlateDecode]", parms), Bytes("\x01\x02\x03\x05\x06\x07", 6));
}

TEST_F(A85Test, AsciiHexCases) {
    struct Row {
        const char* why;
        Bytes in, want;
    };
    // A digit left alone is the high half of a byte whose low half is zero: "A>" gives a0, and
    // "41A" gives 41 a0 even without an end marker.
    const Row rows[] = {
        {"a pair", "41>", "A"},
        {"white space inside a pair", "4 \n1>", "A"},
        {"both cases", "aBcD>", "\xab\xcd"},
        {"odd last digit", "414A>", "AJ"},
        {"odd digit before the end marker", "A>", "\xa0"},
        {"odd digit at the end of the data", "41A", "A\xa0"},
        {"end marker at once", ">", ""},
        {"no end marker", "4142", "AB"},
        {"data after the end", "41>42", "A"},
        {"other characters are skipped", "4x1>", "A"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        DPStream* s = MakeStream(r.in, "/AHx");
        EXPECT_TRUE(ReadAll(s, 0) == r.want);
        EXPECT_TRUE(ReadAll(s, 2) == r.want);
        dpStreamFreeFeeds(s);
    }
}

TEST_F(A85Test, AsciiHexAgreesWithQpdf) {
    Bytes payload = Payload(700, 3), hex;
    for (size_t i = 0; i < payload.size(); i++) {
        // The unsigned type keeps the shift below within 0 to 15; a negative char would index
        // before the digit table.
        unsigned char c = uint8_t(payload[i]);
        hex += "0123456789abcdef"[c >> 4];
        // The break falls between the two digits of one byte, so the decoder must keep the first
        // digit while it skips white space.
        if (i % 7 == 3) hex += "\r\n ";
        hex += "0123456789ABCDEF"[c & 15];
    }
    hex += ">";
    EXPECT_TRUE(Decode(hex, "/ASCIIHexDecode") == payload);
    EXPECT_TRUE(QpdfDecode(hex, "/ASCIIHexDecode") == payload);
}

TEST_F(A85Test, ShortReadsSeekAndLengths) {
    DPStream* s = MakeStream("414243>", "/AHx");
    ASSERT_EQ(dpStreamReset(s), 0);
    char buf[10];
    // A request for 10 bytes returns the 3 there are; only the next read reports the end with -1.
    EXPECT_EQ(dpStreamRead(s, buf, 10), 3);
    EXPECT_EQ(dpStreamRead(s, buf, 10), -1);
    // The length counts the 7 encoded characters, marker included, while the position counts the 3
    // decoded bytes.
    EXPECT_EQ(dpFeedGetLength(dpStreamGetFeed(s)), 7u);
    EXPECT_EQ(dpFeedTell(dpStreamGetFeed(s)), 3);
    dpStreamFreeFeeds(s);

    // Seeking counts decoded bytes, over a source that can seek; a feed read
    // to its end can be positioned again.
    struct Row {
        const char* filter;
        Bytes data;
        // For AHx this is the number of encoded characters, 25 here, although the text decodes to
        // 12 bytes; for A85 it is 12, the decoded size. Seeks from the end start from this number.
        uint64_t length;  // of the feed
        int64_t offset;
        // 0 counts from the start; 2 counts back from the end, with a positive offset subtracted
        // from the length.
        int whence;
        const char* want;
    };
    const Row rows[] = {
        {"AHx", "48656c6c6f20776f726c6421>", 25, 6, 0, "world!"},
        {"AHx", "48656c6c6f20776f726c6421>", 25, 20, 2, " worl"},  // 25 - 20 = 5
        {"A85", "87cURD]j7BEbo80~>", 12, 4, 0, "o world!"},
        {"A85", "87cURD]j7BEbo80~>", 12, 3, 2, "ld!"},    // 12 - 3 = 9, inside a group
        {"A85", "87cURD]j7BEbo80~>", 12, 99, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.filter) + " " + std::to_string(r.offset));
        std::string path = at("data.txt");
        writeTextFile(path, r.data);
        DPFeed* file = dpFileFeedCreate(path.c_str(), 0, -1);
        // The Bytes operand makes this a comparison of text; two plain char pointers would be
        // compared by address.
        DPFeed* f = r.filter == Bytes("AHx") ? dpAHxFeedCreate(file, r.data.size()) : dpA85FeedCreate(file, r.data.size());
        EXPECT_EQ(dpFeedGetLength(f), r.length);
        ASSERT_EQ(dpFeedResetChain(f), 0);
        while (dpFeedGetc(f) != -1) {
        }
        dpFeedSeek(f, r.offset, r.whence);
        Bytes got;
        // At most 5 bytes are kept, so the wanted text is cut to 5 as well: "o world!" is compared
        // as "o wor".
        for (int c; (c = dpFeedGetc(f)) != -1 && got.size() < 5;) got += char(c);
        EXPECT_EQ(got, Bytes(r.want).substr(0, 5));
        // The decoding feed reads from the file feed, so it is freed first; the file feed is freed
        // separately.
        dpFeedFree(f);
        dpFeedFree(file);
    }
}

TEST_F(A85Test, CorpusImageAgreesWithQpdf) {
    std::string path = std::string(ZV_CORPUS_DIR) + "/imagemagick-ASCII85Decode.pdf";
    std::string id = CorpusImage(path, "/ASCII85Decode");
    ASSERT_FALSE(id.empty());
    Bytes want = QpdfObject(path, id);
    // One byte for each of 16 by 16 pixels. The check also stops an empty result on both sides
    // from counting as agreement.
    ASSERT_EQ(want.size(), 16u * 16u);
    EXPECT_TRUE(DecodeObject(path, id) == want);
}
