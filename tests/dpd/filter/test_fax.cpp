// The CCITT fax feeds: images encoded by libtiff's tools (Group 4, Group 3
// one-dimensional and mixed, with and without byte-aligned end-of-line
// codes) decode to their pixels; the corpus's fax image decodes as
// pdfimages reads it; hand-made codes for padding, black-first rows, the
// end of the data and damaged rows.
#include <string>
#include <vector>

#include "dpd/filter/dpfaxfeed.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "tests/dpd/filtertest.h"

namespace {

using Bytes = std::string;

// One byte a pixel, 1 for black.
struct Bitmap {
    int width = 0, height = 0;
    std::vector<uint8_t> black;
    uint8_t& at(int x, int y) { return black[size_t(y) * size_t(width) + size_t(x)]; }
};

// Rows of random runs (up to maxRun pixels), rows of runs that step
// through every length up to maxRun in turn (each length once white, once
// black), rows that shift the edges of the row above by a few pixels, blank
// and black rows.
Bitmap Picture(int width, int height, int maxRun, uint32_t seed) {
    Bitmap b{width, height, std::vector<uint8_t>(size_t(width) * size_t(height))};
    uint32_t x = seed, ramp = 0;
    auto next = [&](uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % n;
    };
    for (int y = 0; y < height; y++) {
        uint32_t kind = y == 0 ? 0 : next(8);
        if (kind == 4) {
            for (int i = 0; i < width; i++) b.at(i, y) = y % 3 == 0;
        } else if (kind == 2 || kind == 3) {
            for (int i = 0; i < width; i++) {
                int from = std::clamp(i + int(next(7)) - 3, 0, width - 1);
                b.at(i, y) = b.at(from, y - 1);
            }
        } else {
            uint8_t colour = uint8_t(next(2));
            for (int i = 0; i < width;) {
                int run = kind >= 5 ? int(ramp++ / 2 * 61 % uint32_t(maxRun) + 1) : int(next(uint32_t(maxRun)) + 1);
                for (int j = 0; j < run && i < width; j++) b.at(i++, y) = colour;
                colour ^= 1;
            }
        }
    }
    return b;
}

Bytes Pbm(const Bitmap& b) {
    Bytes out = "P4\n" + std::to_string(b.width) + " " + std::to_string(b.height) + "\n";
    int rowBytes = (b.width + 7) / 8;
    for (int y = 0; y < b.height; y++) {
        Bytes row(size_t(rowBytes), '\0');
        for (int x = 0; x < b.width; x++)
            if (b.black[size_t(y) * size_t(b.width) + size_t(x)]) row[size_t(x / 8)] |= char(0x80 >> (x % 8));
        out += row;
    }
    return out;
}

// The rows as the feeds deliver them: white 1, black 0, each row padded
// with the colour of its last pixel; every byte inverted for BlackIs1.
Bytes Rows(const Bitmap& b, bool blackIs1) {
    Bytes out;
    int rowBytes = (b.width + 7) / 8;
    for (int y = 0; y < b.height; y++) {
        const uint8_t* px = &b.black[size_t(y) * size_t(b.width)];
        for (int i = 0; i < rowBytes; i++) {
            int byte = 0;
            for (int k = 0; k < 8; k++) byte = byte << 1 | (px[std::min(i * 8 + k, b.width - 1)] ? 0 : 1);
            out += char(blackIs1 ? byte ^ 0xFF : byte);
        }
    }
    return out;
}

class FaxTest : public FilterTest {
protected:
    // The image compressed by tiffcp with the scheme ("g4", "g3:2d" ...).
    Bytes Encode(const Bitmap& b, const std::string& scheme) {
        std::string pbm = at("in.pbm"), plain = at("plain.tif"), packed = at("packed.tif");
        writeTextFile(pbm, Pbm(b));
        EXPECT_EQ(procRun({"ppm2tiff", pbm, plain}).status, 0);
        EXPECT_EQ(procRun({"tiffcp", "-c", scheme, "-r", "1000000", plain, packed}).status, 0);
        return TiffStrip(readTextFile(packed));
    }
    static std::string Parms(int k, int columns, const std::string& more = "") {
        return "<< /K " + std::to_string(k) + " /Columns " + std::to_string(columns) + " " + more + " >>";
    }
};

}  // namespace

TEST_F(FaxTest, ImagesEncodedByLibtiff) {
    struct Row {
        const char* scheme;
        int k;
        const char* flags;
    };
    const Row rows[] = {
        {"g4", -1, ""},
        {"g3:1d", 0, "/EndOfLine true"},
        {"g3:1d", 0, ""},
        {"g3:2d", 2, "/EndOfLine true"},
        // End-of-line codes filled out so that each row starts a byte.
        {"g3:1d:fill", 0, "/EndOfLine true /EncodedByteAlign true"},
        {"g3:2d:fill", 4, "/EncodedByteAlign true"},
    };
    struct Size {
        int width, height, maxRun;
    };
    // Padding bits; the longest runs and their extended make-up codes.
    const Size sizes[] = {{37, 30, 9}, {6000, 200, 6000}, {200, 100, 70}};
    for (const Size& z : sizes) {
        Bitmap b = Picture(z.width, z.height, z.maxRun, uint32_t(z.width));
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.scheme) + " " + r.flags + " width " + std::to_string(z.width));
            Bytes data = Encode(b, r.scheme);
            ASSERT_FALSE(data.empty());
            for (bool blackIs1 : {false, true}) {
                std::string flags = std::string(r.flags) + (blackIs1 ? " /BlackIs1 true" : "");
                DPStream* s = MakeStream(data, "/CCITTFaxDecode", Parms(r.k, z.width, flags));
                EXPECT_EQ(dpStreamGetFeedKind(s), r.k < 0 ? DP_FEED_FAX4 : DP_FEED_FAX);
                Bytes want = Rows(b, blackIs1);
                EXPECT_TRUE(ReadAll(s, 0) == want);
                EXPECT_TRUE(ReadAll(s, 1000) == want);
                dpStreamFreeFeeds(s);
            }
        }
    }
}

TEST_F(FaxTest, MixedRowsNeedTheirTagBits) {
    // Read as one-dimensional, the two-dimensional rows of the same data
    // come out wrong.
    Bitmap b = Picture(64, 20, 20, 3);
    Bytes data = Encode(b, "g3:2d");
    EXPECT_TRUE(Decode(data, "/CCF", Parms(1, 64)) == Rows(b, false));
    EXPECT_FALSE(Decode(data, "/CCF", Parms(0, 64)) == Rows(b, false));
}

TEST_F(FaxTest, CorpusImageAgreesWithPdfimages) {
    std::string path = std::string(ZV_CORPUS_DIR) + "/imagemagick-CCITTFaxDecode.pdf";
    std::string id = CorpusImage(path, "/CCITTFaxDecode");
    ASSERT_FALSE(id.empty());
    // pdfimages writes a PBM, in which black is 1: the image's 0 samples.
    std::string prefix = at("img");
    ASSERT_EQ(procRun({"pdfimages", path, prefix}).status, 0);
    Bytes pbm = readTextFile(prefix + "-000.pbm");
    ASSERT_EQ(pbm.rfind("P4\n16 16\n", 0), 0u);
    Bytes want = pbm.substr(9);
    for (char& c : want) c = char(~c);
    EXPECT_TRUE(DecodeObject(path, id) == want);
}

TEST_F(FaxTest, HandMadeCodes) {
    struct Row {
        const char* why;
        const char* bits;
        std::string parms;
        Bytes want;
    };
    const char* white8 = "10011";
    const Row rows[] = {
        {"a white row", white8, Parms(0, 8), "\xff"},
        {"inverted", white8, Parms(0, 8, "/BlackIs1 true"), Bytes(1, '\0')},
        {"a row starting with black: a white run of 0 first", "00110101 000101", Parms(0, 8), Bytes(1, '\0')},
        {"padding after black", "1000 00011", Parms(0, 10), Bytes("\xe0\x00", 2)},
        {"padding after white", "00111", Parms(0, 10), "\xff\xff"},
        {"make-up and terminating codes", "10010 00111 000001100110", Parms(0, 200),
         Bytes(17, '\xff') + "\xc0" + Bytes(7, '\0')},
        {"zero fill before each row", "10011 000 10011 000", Parms(0, 8, "/EncodedByteAlign true"), "\xff\xff"},
        {"five end-of-line codes end the data",
         "000000000001 10011 000000000001 000000000001 000000000001 000000000001 000000000001 10011", Parms(0, 8),
         "\xff"},
        {"data end without them", "000000000001 10011 000000000001 0111 011 0111", Parms(0, 8), "\xff\xc3"},
        {"an invalid code: the row goes white up to the next end-of-line code",
         "000000000001 0111 0000000011111 000000000001 0111 011 0111", Parms(0, 8), "\xff\xc3"},
        {"an end-of-line code inside a row ends it in white", "0111 0011 000000000001 001000", Parms(0, 12),
         "\xc1\xff\xff\xff"},
        {"Group 4: a white row and the end of block", "1 000000000001 000000000001 1", Parms(-1, 16), "\xff\xff"},
        {"Group 4: horizontal and vertical modes", "001 000111 010 1  011 010 1  000000000001 000000000001",
         Parms(-1, 8), "\xbf\xc1"},
        {"Group 4 data end without the end of block", "001 0111 11 1  1 1 1", Parms(-1, 8), "\xcf\xcf"},
        {"Columns 0 gives nothing", white8, Parms(0, 0), ""},
        {"negative Columns give nothing", "1", Parms(-1, -8), ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        BitWriter w;
        w.Put(r.bits);
        DPStream* s = MakeStream(w.Done(), "/CCF", r.parms);
        EXPECT_EQ(HexBytes(ReadAll(s, 0).data(), ReadAll(s, 0).size()), HexBytes(r.want.data(), r.want.size()));
        EXPECT_EQ(ReadAll(s, 3), r.want);
        dpStreamFreeFeeds(s);
    }
}

TEST_F(FaxTest, ReadsStopAtTheEnd) {
    Bitmap b = Picture(80, 5, 30, 9);  // 50 bytes
    Bytes data = Encode(b, "g4");
    DPStream* s = MakeStream(data, "/CCF", Parms(-1, 80));
    ASSERT_EQ(dpStreamReset(s), 0);
    char buf[100];
    EXPECT_EQ(dpStreamRead(s, buf, 100), 50);
    EXPECT_TRUE(Bytes(buf, 50) == Rows(b, false));
    EXPECT_EQ(dpStreamRead(s, buf, 100), -1);
    EXPECT_EQ(dpFeedEOF(dpStreamGetFeed(s)), 1);
    dpStreamFreeFeeds(s);
    // Cut short, the data give what they hold and end without harm.
    for (size_t cut : {data.size() / 2, size_t(1)}) {
        Bytes got = Decode(data.substr(0, cut), "/CCF", Parms(-1, 80));
        EXPECT_LT(got.size(), 50u);
        EXPECT_EQ(got.size() % 10, 0u);
    }
}
