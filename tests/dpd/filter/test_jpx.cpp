// The JPX feed: JP2 files and raw J2K codestreams written by OpenJPEG's
// encoder decode to what opj_decompress gives; the reduction level chosen
// for a large image; one-bit and 12-bit samples; the colour description the
// image callback adjusts; a damaged stream.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/image/dppicinfo.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpjp2feed.h"
#include "dpd/filter/dpstream.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/filtertest.h"

namespace {

using Bytes = std::string;

// Reproducible picture samples that are not flat.
Bytes Picture(int width, int height, int components) {
    Bytes out;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < components; c++)
                out += char((x * 7 + y * 13 + c * 90 + (x * y) % 11) & 0xFF);
    return out;
}

class JpxTest : public FilterTest {
protected:
    // The samples encoded by opj_compress into a file of the extension's
    // format (".jp2", ".j2k"); extra arguments go to the encoder.
    Bytes Compress(const Bytes& pnm, const std::string& input, const std::string& ext,
                   std::vector<std::string> extra = {}) {
        std::string in = at(input), out = at("out" + ext);
        writeTextFile(in, pnm);
        std::vector<std::string> args = {"opj_compress", "-i", in, "-o", out};
        args.insert(args.end(), extra.begin(), extra.end());
        ProcResult r = procRun(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return readTextFile(out);
    }
    // opj_decompress's samples of the encoded bytes.
    Bytes Reference(const Bytes& encoded, const std::string& ext, const std::string& pnmExt,
                    std::vector<std::string> extra = {}) {
        std::string in = at("ref" + ext), out = at("ref" + pnmExt);
        writeTextFile(in, encoded);
        std::vector<std::string> args = {"opj_decompress", "-i", in, "-o", out};
        args.insert(args.end(), extra.begin(), extra.end());
        ProcResult r = procRun(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return PnmSamples(readTextFile(out));
    }
    static std::string Header(const char* magic, int w, int h) {
        return std::string(magic) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    }
};

// JP2 and raw J2K, grey and RGB, decode as opj_decompress decodes them,
// read in pieces and byte by byte; a J2K codestream is found after the JP2
// attempt fails.
TEST_F(JpxTest, DecodesAsOpenJpeg) {
    struct Case {
        const char* name;
        const char* magic;
        int components;
        const char* ext;
        const char* pnmExt;
    };
    const Case cases[] = {
        {"JP2 RGB", "P6", 3, ".jp2", ".ppm"},
        {"J2K grey", "P5", 1, ".j2k", ".pgm"},
        {"J2K RGB", "P6", 3, ".j2k", ".ppm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes samples = Picture(37, 23, c.components);
        Bytes encoded = Compress(Header(c.magic, 37, 23) + samples, std::string("in") + c.pnmExt,
                                 c.ext, {"-n", "2"});
        Bytes want = Reference(encoded, c.ext, c.pnmExt);
        ASSERT_EQ(want.size(), samples.size());
        EXPECT_EQ(Decode(encoded, "/JPXDecode"), want);
        DPStream* s = MakeStream(encoded, "/JPXDecode");
        EXPECT_EQ(ReadAll(s, 0), want);
        char b;
        EXPECT_EQ(dpStreamRead(s, &b, 1), -1);
        dpStreamFreeFeeds(s);
    }
}

// A Length that runs over the endstream keyword: the data are cut there.
TEST_F(JpxTest, LengthIncludingEndstream) {
    Bytes encoded =
        Compress(Header("P5", 16, 16) + Picture(16, 16, 1), "in.pgm", ".j2k", {"-n", "2"});
    Bytes want = Reference(encoded, ".j2k", ".pgm");
    EXPECT_EQ(Decode(encoded + "\nendstream\nendobj\n", "/JPXDecode"), want);
}

// 6000 x 4000 RGB (72,000,000 bytes) with 6 resolutions is decoded at level
// 2: 1500 x 1000 (4,500,000 bytes), full size 6000 x 4000; the rows then
// read are opj_decompress's at that level.
TEST_F(JpxTest, LargeImageIsReduced) {
    Bytes row;
    for (int x = 0; x < 6000; x++)
        for (int c = 0; c < 3; c++) row += char((x / 7 + c * 50) & 0xFF);
    Bytes ppm = Header("P6", 6000, 4000);
    ppm.reserve(ppm.size() + row.size() * 4000);
    for (int y = 0; y < 4000; y++) ppm += row;
    Bytes encoded = Compress(ppm, "big.ppm", ".jp2", {"-n", "6", "-r", "200"});
    ppm.clear();
    DPStream* s = MakeStream(encoded, "/JPXDecode");
    DPImageColour colour{8, 3, DP_CS_DEVICE_RGB, 3, nullptr};
    DPPicInfo info{};
    info.colour = &colour;
    ASSERT_EQ(dpFeedGetJPXImage(dpStreamGetFeed(s), &info), 0) << kvnErrorText();
    EXPECT_EQ(info.width, 1500);
    EXPECT_EQ(info.height, 1000);
    EXPECT_EQ(info.decodedWidth, 6000);
    EXPECT_EQ(info.decodedHeight, 4000);
    Bytes got = ReadAll(s, 65536);
    EXPECT_EQ(got.size(), size_t(1500 * 1000 * 3));
    EXPECT_TRUE(got == Reference(encoded, ".jp2", ".ppm", {"-r", "2"}));
    dpStreamFreeFeeds(s);
}

// One-bit samples of width 10 pack into 2-byte rows, the last 6 bits zero;
// 12-bit samples come as 16-bit big-endian values.
TEST_F(JpxTest, SamplePacking) {
    Bytes bits;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 10; x++) bits += char((x + y) % 3 == 0);
    Bytes oneBit = Compress(bits, "bits.raw", ".j2k", {"-n", "1", "-F", "10,4,1,1,u"});
    DPStream* s = MakeStream(oneBit, "/JPXDecode");
    DPJPXGeometry g{};
    ASSERT_EQ(dpJP2FeedGetImage(dpStreamGetFeed(s), &g), 0);
    EXPECT_EQ(g.bitsPerComponent, 1);
    EXPECT_EQ(g.components, 1);
    Bytes want;
    for (int y = 0; y < 4; y++) {
        int v = 0;
        for (int x = 0; x < 16; x++) v = v << 1 | (x < 10 && (x + y) % 3 == 0);
        want += char(v >> 8);
        want += char(v & 0xFF);
    }
    EXPECT_EQ(ReadAll(s, 1000), want);
    dpStreamFreeFeeds(s);

    Bytes wide, wideWant;
    for (int i = 0; i < 6 * 5; i++) {
        int v = (i * 137) & 0xFFF;
        wide += char(v >> 8);
        wide += char(v & 0xFF);
        wideWant += char((v << 4) >> 8);
        wideWant += char((v << 4) & 0xFF);
    }
    Bytes twelve = Compress(wide, "wide.raw", ".j2k", {"-n", "1", "-F", "6,5,1,12,u"});
    s = MakeStream(twelve, "/JPXDecode");
    ASSERT_EQ(dpJP2FeedGetImage(dpStreamGetFeed(s), &g), 0);
    EXPECT_EQ(g.bitsPerComponent, 16);
    EXPECT_EQ(ReadAll(s, 1000), wideWant);
    dpStreamFreeFeeds(s);
}

// Three components in a one-component space: the alternate space when it
// has three components, else DeviceRGB; the decoded precision and channel
// count are recorded.
TEST_F(JpxTest, ColourFollowsTheComponents) {
    Bytes encoded = Compress(Header("P6", 8, 8) + Picture(8, 8, 3), "in.ppm", ".jp2", {"-n", "1"});
    const DPImageColour calRgb{0, 0, 5, 3, nullptr};
    struct Case {
        const char* name;
        const DPImageColour* alternate;
        uint8_t space;
    };
    const Case cases[] = {{"no alternate", nullptr, DP_CS_DEVICE_RGB},
                          {"three-component alternate", &calRgb, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPStream* s = MakeStream(encoded, "/JPXDecode");
        DPImageColour colour{8, 1, 1, 1, c.alternate};
        DPPicInfo info{};
        info.colour = &colour;
        ASSERT_EQ(dpFeedGetJPXImage(dpStreamGetFeed(s), &info), 0);
        EXPECT_EQ(colour.space, c.space);
        EXPECT_EQ(colour.count, 3);
        EXPECT_EQ(colour.channels, 3);
        EXPECT_EQ(colour.bitsPerComponent, 8);
        EXPECT_EQ(info.width, 8);
        EXPECT_EQ(info.decodedWidth, 8);
        dpStreamFreeFeeds(s);
    }
}

// Temporary files of this process.
size_t TempFiles() {
    std::string prefix = "vandu" + std::to_string(getpid());
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/tmp"))
        if (e.path().filename().string().rfind(prefix, 0) == 0) n++;
    return n;
}

// A damaged stream: 5 "Unsupported type of JPEG2000 image", the feed ends
// (no endless blank data), no temporary file stays; the image callback
// answers 14. A header cut short fails the same way.
TEST_F(JpxTest, CorruptStreamFails) {
    Bytes encoded =
        Compress(Header("P5", 16, 16) + Picture(16, 16, 1), "in.pgm", ".jp2", {"-n", "2"});
    const Bytes inputs[] = {"this is no JPEG 2000 image", encoded.substr(0, 60)};
    for (const Bytes& data : inputs) {
        size_t before = TempFiles();
        DPStream* s = MakeStream(data, "/JPXDecode");
        EXPECT_EQ(dpStreamReset(s), KVN_ERR_OPEN_FAILED);
        EXPECT_EQ(Bytes(kvnErrorText()).rfind("Unsupported type of JPEG2000 image", 0), 0u)
            << kvnErrorText();
        char b;
        EXPECT_EQ(dpStreamRead(s, &b, 1), -1);
        EXPECT_EQ(dpFeedEOF(dpStreamGetFeed(s)), 1);
        DPPicInfo info{};
        EXPECT_EQ(dpFeedGetJPXImage(dpStreamGetFeed(s), &info), KVN_ERR_UNEXPECTED_FORMAT);
        EXPECT_STREQ(kvnErrorText(), "Unable to load image");
        EXPECT_EQ(TempFiles(), before);
        dpStreamFreeFeeds(s);
    }
}

TEST(JpxVersion, AcceptsFromTwoThree) {
    EXPECT_TRUE(dpJP2VersionAccepted("2.3.0"));
    EXPECT_TRUE(dpJP2VersionAccepted("2.5.0"));
    EXPECT_TRUE(dpJP2VersionAccepted("3.0.1"));
    EXPECT_FALSE(dpJP2VersionAccepted("2.2.0"));
    EXPECT_FALSE(dpJP2VersionAccepted("1.5.2"));
    EXPECT_FALSE(dpJP2VersionAccepted("x"));
}

}  // namespace
