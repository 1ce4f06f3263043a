// The LZW feed: hand-made code sequences (Clear and End of data anywhere,
// the code being defined), both EarlyChange values with the widths up to 12
// bits and the Clear of a full table (checked against qpdf), long strings
// across buffer fills, the predictor stage behind it, and the corpus's LZW
// image.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "tests/dpd/filtertest.h"

namespace {

using Bytes = std::string;

// Codes of the given widths, packed most significant bit first.
Bytes Pack(const std::vector<std::pair<uint32_t, int>>& codes) {
    BitWriter w;
    for (auto [code, width] : codes) w.Put(code, width);
    return w.Done();
}

// An LZW encoder after the filter's definition: the code width follows the
// table size the decoder will have when it reads the code (one entry behind
// the encoder), growing one code early with EarlyChange 1; a full table is
// cleared.
Bytes LzwEncode(const Bytes& data, int early) {
    BitWriter w;
    std::map<Bytes, int> table;
    int next = 258, decoderNext = 258, width = 9;
    bool first = true;
    auto emit = [&](int code) {
        if (decoderNext + early >= (1 << width) && width < 12) width++;
        w.Put(uint32_t(code), width);
        if (code == 256) {
            table.clear();
            for (int i = 0; i < 256; i++) table[Bytes(1, char(i))] = i;
            next = decoderNext = 258;
            width = 9;
            first = true;
        } else if (code != 257) {
            if (!first) decoderNext = std::min(decoderNext + 1, 4096);
            first = false;
        }
    };
    emit(256);
    Bytes cur;
    for (char c : data) {
        Bytes ext = cur + c;
        if (table.count(ext)) {
            cur = ext;
            continue;
        }
        emit(table[cur]);
        table[ext] = next++;
        if (next == 4096) emit(256);
        cur = Bytes(1, c);
    }
    if (!cur.empty()) emit(table[cur]);
    emit(257);
    return w.Done();
}

// Letters of a small alphabet, which repeat enough to build long strings,
// and now and then any byte.
Bytes Sample(size_t n) {
    Bytes s = Pattern(n, 1);
    for (char& c : s)
        if (uint8_t(c) > 2) c = "the quick brown fox jumps over lazy dogs"[uint8_t(c) % 40];
    return s;
}

using LzwTest = FilterTest;

}  // namespace

TEST_F(LzwTest, HandMadeCodes) {
    struct Row {
        const char* why;
        std::vector<std::pair<uint32_t, int>> codes;
        const char* parms;
        Bytes want;
    };
    const Row rows[] = {
        {"the code being defined", {{256, 9}, {65, 9}, {66, 9}, {258, 9}, {257, 9}}, "", "ABAB"},
        {"the same with EarlyChange 0", {{256, 9}, {65, 9}, {66, 9}, {258, 9}, {257, 9}}, "<< /EarlyChange 0 >>",
         "ABAB"},
        {"no Clear first", {{65, 9}, {65, 9}, {258, 9}, {257, 9}}, "", "AAAA"},
        {"Clear then End at the start", {{256, 9}, {256, 9}, {257, 9}, {65, 9}}, "", ""},
        {"Clear then End in the middle", {{65, 9}, {66, 9}, {256, 9}, {257, 9}, {67, 9}}, "", "AB"},
        {"after a mid-stream Clear, 258 repeats the byte", {{65, 9}, {256, 9}, {66, 9}, {258, 9}, {257, 9}}, "",
         "ABBB"},
        {"a code beyond the table ends the data", {{65, 9}, {66, 9}, {300, 9}, {67, 9}, {257, 9}}, "", "AB"},
        {"the data end inside a code", {{65, 9}, {66, 9}, {1, 4}}, "", "AB"},
        {"End of data is needed by nothing", {{65, 9}, {66, 9}}, "", "AB"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        DPStream* s = MakeStream(Pack(r.codes), "/LZW", r.parms);
        EXPECT_EQ(ReadAll(s, 0), r.want);
        EXPECT_EQ(ReadAll(s, 3), r.want);
        dpStreamFreeFeeds(s);
    }
}

TEST_F(LzwTest, WidthsAndEarlyChangeAgreeWithQpdf) {
    // Enough data to fill the table: every width from 9 to 12 bits and a
    // Clear of the full table.
    Bytes data = Sample(60000);
    for (int early : {1, 0}) {
        SCOPED_TRACE(early);
        Bytes encoded = LzwEncode(data, early);
        std::string parms = early ? "" : "<< /EarlyChange 0 >>";
        DPStream* s = MakeStream(encoded, "/LZWDecode", parms);
        EXPECT_TRUE(ReadAll(s, 0) == data);
        EXPECT_TRUE(ReadAll(s, 777) == data);
        dpStreamFreeFeeds(s);
        EXPECT_TRUE(QpdfDecode(encoded, "/LZWDecode", parms) == data);
    }
    // The widths really differ: the data decoded with the other EarlyChange
    // go wrong once the codes grow to 10 bits.
    Bytes other = Decode(LzwEncode(data, 1), "/LZW", "<< /EarlyChange 0 >>");
    EXPECT_FALSE(other == data);
}

TEST_F(LzwTest, LongStringsAcrossFills) {
    // A run of one byte builds strings one byte longer each time: the last
    // codes stand for strings of about 600 bytes.
    Bytes data(600 * 601 / 2, 'a');
    Bytes encoded = LzwEncode(data, 1);
    EXPECT_LT(encoded.size(), 1000u);
    DPStream* s = MakeStream(encoded, "/LZW");
    EXPECT_TRUE(ReadAll(s, 0) == data);
    EXPECT_TRUE(ReadAll(s, 100000) == data);
    EXPECT_EQ(dpFeedTell(dpStreamGetFeed(s)->upstream), int64_t(data.size()));
    dpStreamFreeFeeds(s);
}

TEST_F(LzwTest, PredictorStage) {
    // TIFF predictor 2 over rows of four bytes, undone behind the LZW feed.
    Bytes image = "\x10\x20\x30\x40\x01\x02\x03\xff", diffs;
    for (size_t i = 0; i < image.size(); i++) diffs += char(i % 4 ? image[i] - image[i - 1] : image[i]);
    std::string parms = "<< /Predictor 2 /Columns 4 >>";
    Bytes encoded = LzwEncode(diffs, 1);
    DPStream* s = MakeStream(encoded, "/LZW", parms);
    EXPECT_EQ(dpStreamGetFeedKind(s), DP_FEED_FLATE);
    EXPECT_EQ(dpFeedGetKind(dpStreamGetFeed(s)->upstream), DP_FEED_LZW);
    EXPECT_EQ(ReadAll(s, 3), image);
    dpStreamFreeFeeds(s);
    EXPECT_EQ(QpdfDecode(encoded, "/LZWDecode", parms), image);
}

TEST_F(LzwTest, CorpusImageAgreesWithQpdf) {
    std::string path = std::string(ZV_CORPUS_DIR) + "/imagemagick-lzw.pdf";
    std::string id = CorpusImage(path, "/LZWDecode");
    ASSERT_FALSE(id.empty());
    Bytes want = QpdfObject(path, id);
    ASSERT_EQ(want.size(), 16u * 16u);
    EXPECT_TRUE(DecodeObject(path, id) == want);
}
