// The Flate feed: inflating, the PNG and TIFF predictors (checked against
// qpdf's decoding of the same stream), damaged data, inline-image mode and
// duplicates.
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpfilefeed.h"
#include "dpd/filter/dpflatefeed.h"
#include "dpd/filter/dpstream.h"
#include "tests/dpd/filtertest.h"

namespace {

using Bytes = std::string;

// PNG row filters as the PNG specification defines them (bpp bytes per pixel).
Bytes PngEncode(const Bytes& image, size_t rowSize, size_t bpp, const std::vector<int>& types) {
    Bytes out;
    Bytes prev(rowSize, '\0');
    for (size_t r = 0; r * rowSize < image.size(); r++) {
        Bytes row = image.substr(r * rowSize, rowSize);
        int t = types[r % types.size()];
        out += char(t);
        for (size_t i = 0; i < row.size(); i++) {
            int x = uint8_t(row[i]), a = i >= bpp ? uint8_t(row[i - bpp]) : 0, b = uint8_t(prev[i]),
                c = i >= bpp ? uint8_t(prev[i - bpp]) : 0;
            int pred = 0;
            if (t == 1) pred = a;
            if (t == 2) pred = b;
            if (t == 3) pred = (a + b) / 2;
            if (t == 4) {
                int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            out += char(x - pred);
        }
        prev = row;
    }
    return out;
}

// TIFF predictor 2: each sample minus the same component of the pixel to its
// left, samples of `bits` bits packed most significant first.
Bytes TiffEncode(const Bytes& image, size_t rowSize, int colors, int bits, size_t columns) {
    auto get = [&](const Bytes& row, size_t k) {
        uint32_t v = 0;
        for (int i = 0; i < bits; i++) {
            size_t bit = k * bits + i;
            v = (v << 1) | ((uint8_t(row[bit / 8]) >> (7 - bit % 8)) & 1);
        }
        return v;
    };
    auto put = [&](Bytes& row, size_t k, uint32_t v) {
        for (int i = bits - 1; i >= 0; i--, v >>= 1) {
            size_t bit = k * bits + i;
            uint8_t mask = uint8_t(0x80 >> (bit % 8));
            row[bit / 8] = char((uint8_t(row[bit / 8]) & ~mask) | ((v & 1) ? mask : 0));
        }
    };
    Bytes out;
    uint32_t mask = bits == 32 ? ~0u : (1u << bits) - 1;
    for (size_t r = 0; r * rowSize < image.size(); r++) {
        Bytes row = image.substr(r * rowSize, rowSize), enc = row;
        for (size_t k = colors; k < columns * colors; k++) put(enc, k, (get(row, k) - get(row, k - colors)) & mask);
        out += enc;
    }
    return out;
}

class FlateTest : public FilterTest {
protected:
    DPStream* MakeStream(const Bytes& data, const std::string& parms) {
        return FilterTest::MakeStream(data, "/FlateDecode", parms);
    }
    Bytes Decode(const Bytes& data, const std::string& parms) { return FilterTest::Decode(data, "/FlateDecode", parms); }
    Bytes QpdfDecode(const Bytes& data, const std::string& parms) {
        return FilterTest::QpdfDecode(data, "/FlateDecode", parms);
    }

    // Decodes predicted data ours and qpdf's way; both must give the image.
    void ExpectPredicted(const Bytes& image, const Bytes& encoded, const std::string& parms) {
        SCOPED_TRACE(parms);
        Bytes z = Deflate(encoded);
        DPStream* s = MakeStream(z, parms);
        EXPECT_TRUE(ReadAll(s, 7) == image);
        EXPECT_TRUE(ReadAll(s, 0) == image);
        dpStreamFreeFeeds(s);
        EXPECT_TRUE(QpdfDecode(z, parms) == image);
    }
};

}  // namespace

TEST_F(FlateTest, InflatesInPiecesAndBytes) {
    Bytes text;
    for (int i = 0; i < 4000; i++) text += "line " + std::to_string(i * 7919 % 1000) + " of text\n";
    text += Pattern(50000, 3);
    DPStream* s = MakeStream(Deflate(text), "");
    for (size_t piece : {size_t(0), size_t(1), size_t(511), size_t(65536)}) EXPECT_TRUE(ReadAll(s, piece) == text) << piece;
    EXPECT_EQ(dpStreamGetFeedKind(s), DP_FEED_FLATE);
    // Read to its end, a stream is read again after a reset.
    EXPECT_EQ(dpStreamRead(s, nullptr, 10), -1);
    EXPECT_TRUE(ReadAll(s, 4096) == text);
    dpStreamFreeFeeds(s);
}

TEST_F(FlateTest, PngPredictors) {
    // Three colours, five columns: rows of 15 bytes, filter types 0 to 4.
    Bytes image = Pattern(15 * 10, 1);
    Bytes encoded = PngEncode(image, 15, 3, {0, 1, 2, 3, 4});
    ExpectPredicted(image, encoded, "<< /Predictor 15 /Colors 3 /Columns 5 >>");
    // One colour, rows of 5 bytes; each row keeps its own filter type.
    Bytes grey = Pattern(5 * 9, 2);
    ExpectPredicted(grey, PngEncode(grey, 5, 1, {4, 3, 2, 1, 0}), "<< /Predictor 12 /Columns 5 >>");
    // Two bytes a pixel.
    Bytes deep = Pattern(8 * 6, 4);
    ExpectPredicted(deep, PngEncode(deep, 8, 2, {1, 3, 4}), "<< /Predictor 15 /Columns 4 /BitsPerComponent 16 >>");
}

TEST_F(FlateTest, TiffPredictor) {
    struct Row {
        int bits, colors;
        size_t columns;
    };
    const Row rows[] = {{8, 3, 7}, {16, 2, 5}, {1, 1, 13}, {4, 3, 3}, {2, 1, 9}};
    for (const Row& r : rows) {
        size_t rowSize = (size_t(r.bits) * r.colors * r.columns + 7) / 8;
        Bytes image = Pattern(rowSize * 6, unsigned(r.bits));
        // Zero padding bits after each row's last pixel (qpdf writes them so).
        size_t used = size_t(r.bits) * r.colors * r.columns % 8;
        if (used)
            for (size_t i = rowSize - 1; i < image.size(); i += rowSize) image[i] = char(image[i] & (0xFF00 >> used));
        std::string parms = "<< /Predictor 2 /Colors " + std::to_string(r.colors) + " /Columns " +
                            std::to_string(r.columns) + " /BitsPerComponent " + std::to_string(r.bits) + " >>";
        ExpectPredicted(image, TiffEncode(image, rowSize, r.colors, r.bits, r.columns), parms);
    }
}

TEST_F(FlateTest, UnfilterRowRules) {
    struct Row {
        int type;
        std::vector<uint8_t> row, prev, want;
        int bits;
    };
    const Row rows[] = {
        {4, {5, 3}, {10, 20}, {15, 23}, 8},       // Paeth picks up, then up
        {4, {7, 1}, {0, 0}, {7, 8}, 8},           // ties go to the left
        {3, {4, 4, 4}, {8, 8, 8}, {8, 12, 14}, 8},
        {1, {1, 2, 3, 4}, {}, {1, 2, 4, 6}, 16},  // two bytes a pixel
        {7, {9, 9, 9}, {1, 1, 1}, {0, 9, 9}, 8},  // unknown type
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> x = r.row, p = r.prev;
        p.resize(x.size());
        flateUnfilterRow(r.type, x.data(), p.data(), x.size(), r.bits);
        EXPECT_EQ(x, r.want) << r.type;
    }
}

TEST_F(FlateTest, UnknownRowTypeThroughTheFeed) {
    Bytes rows = Bytes("\x07\x09\x09\x09", 4) + Bytes("\x00\x01\x02\x03", 4);
    EXPECT_EQ(Decode(Deflate(rows), "<< /Predictor 11 /Columns 3 >>"), Bytes("\x00\x09\x09\x01\x02\x03", 6));
    // A short last row is delivered as far as it goes.
    EXPECT_EQ(Decode(Deflate(Bytes("\x00\x01\x02\x03\x02\x05", 6)), "<< /Predictor 12 /Columns 3 >>"),
              Bytes("\x01\x02\x03\x06", 4));
    // Predictors 3 to 9 have rows without a type byte and change nothing.
    EXPECT_EQ(Decode(Deflate("abcdef"), "<< /Predictor 5 /Columns 2 >>"), "abcdef");
}

TEST_F(FlateTest, BadParametersAndData) {
    DPStream* s = MakeStream(Deflate("x"), "");
    DPObj filter = Name("FlateDecode");
    DPDict* parms = ParseDict("<< /DecodeParms << /Predictor 12 /Columns 0 >> >>");
    s->dict = parms;
    dpStreamFreeFeedsTo(s, dpStreamGetSourceFeed(s));
    EXPECT_EQ(dpStreamApplyFilters(s, &filter), KVN_ERR_LIMIT);
    EXPECT_STREQ(kvnErrorText(), "Bad Flate decode parameters");
    EXPECT_EQ(dpStreamGetFeedKind(s), DP_FEED_STRING);  // the chain is left as it was
    dpStreamFreeFeeds(s);

    Bytes text = Pattern(20000, 9);
    Bytes z = Deflate(text);
    // Damage after the start: the output so far is delivered, then the end.
    Bytes damaged = z;
    for (size_t i = z.size() / 2; i < z.size(); i++) damaged[i] = char(0xFF);
    kvnErrorClear();
    Bytes got = Decode(damaged, "");
    ASSERT_GT(got.size(), 1000u);
    EXPECT_LT(got.size(), text.size());
    EXPECT_TRUE(text.compare(0, 1000, got, 0, 1000) == 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    // Nothing decodable: error 32.
    EXPECT_EQ(Decode("not zlib at all", ""), "");
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_SYSTEM);
    EXPECT_EQ(std::string(kvnErrorText()).rfind("ZLib Inflate: -3 ", 0), 0u);
    // Truncated data end quietly.
    kvnErrorClear();
    got = Decode(z.substr(0, z.size() - 20), "");
    EXPECT_GT(got.size(), 0u);
    EXPECT_TRUE(text.compare(0, got.size(), got) == 0);
    EXPECT_EQ(kvnErrorCode(), 0);
}

TEST_F(FlateTest, InlineModeNeverReadsAhead) {
    Bytes text = Pattern(3000, 5);
    Bytes z = Deflate(text);
    DPFeed* source = dpStringFeedCreate(dpStringCreate(nullptr, (z + " EI Q").data(), z.size() + 5), 1);
    DPFeed* f = dpFlateFeedCreate(source, z.size(), nullptr);
    dpFeedSetMode(f, 1);
    ASSERT_EQ(dpFeedResetChain(f), 0);
    Bytes out(text.size(), '\0');
    ASSERT_EQ(dpFeedRead(f, out.data(), out.size()), int64_t(text.size()));
    EXPECT_TRUE(out == text);
    // The upstream stands right after the compressed data, minus at most the
    // zlib trailer not yet needed.
    EXPECT_LE(dpFeedTell(source), int64_t(z.size()));
    EXPECT_GE(dpFeedTell(source), int64_t(z.size()) - 4);
    dpFeedFree(f);
    dpFeedFree(source);
}

TEST_F(FlateTest, DuplicateStartsOver) {
    Bytes image = Pattern(15 * 4, 6);
    Bytes z = Deflate(PngEncode(image, 15, 3, {4}));
    std::string path = at("data.bin");
    writeTextFile(path, z);
    DPFeed* file = dpFileFeedCreate(path.c_str(), 0, -1);
    ASSERT_NE(file, nullptr);
    DPFeed* f = dpFlateFeedCreate(file, z.size(), ParseDict("<< /Predictor 15 /Colors 3 /Columns 5 >>"));
    ASSERT_EQ(dpFeedResetChain(f), 0);
    char first[5];
    ASSERT_EQ(dpFeedRead(f, first, 5), 5);
    DPFeed* copy = dpFeedDup(f);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(dpFeedGetKind(copy), DP_FEED_FLATE);
    EXPECT_EQ(dpFeedRead(copy, first, 5), -1);  // not started before its reset
    ASSERT_EQ(dpFeedResetChain(copy), 0);
    Bytes out(image.size(), '\0');
    EXPECT_EQ(dpFeedRead(copy, out.data(), out.size()), int64_t(image.size()));
    EXPECT_TRUE(out == image);
    for (DPFeed* head : {f, copy}) {
        DPFeed* up = head->upstream;
        dpFeedFree(head);
        dpFeedFree(up);
    }
}
