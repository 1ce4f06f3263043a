// The DCT feed: JPEGs written by libjpeg (grey, YCbCr, Adobe CMYK and YCCK,
// progressive) read as libjpeg itself decodes them; reads past the image,
// byte-wise input in mode 1, a cut image and garbage.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <string>
#include <vector>

#include "dpd/filter/dpdctfeed.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/filtertest.h"

namespace {

using Bytes = std::string;

struct JpegCase {
    const char* name;
    J_COLOR_SPACE in;      // samples handed to the encoder
    J_COLOR_SPACE stored;  // colour space of the file
    int components;
    bool progressive;
};

// A smooth picture with some noise, so that every component varies.
Bytes Encode(const JpegCase& c, int width, int height) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = c.components;
    cinfo.in_color_space = c.in;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, c.stored);
    jpeg_set_quality(&cinfo, 85, TRUE);
    if (c.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(width * c.components));
    uint32_t x = 7;
    for (int y = 0; y < height; y++) {
        for (int i = 0; i < width * c.components; i++) {
            x = x * 1103515245u + 12345u;
            row[size_t(i)] =
                uint8_t((i * 3 + y * 5 + (i % c.components) * 60) % 256 ^ ((x >> 16) & 7));
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(reinterpret_cast<char*>(mem), size);
    free(mem);
    return out;
}

// libjpeg's own decoding of the bytes with its default output colour space.
Bytes LibjpegDecode(const Bytes& data) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    Bytes out;
    std::vector<uint8_t> row(size_t(cinfo.output_width) * size_t(cinfo.output_components));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&cinfo, &r, 1);
        out.append(reinterpret_cast<char*>(row.data()), row.size());
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

const JpegCase kCases[] = {
    {"grey", JCS_GRAYSCALE, JCS_GRAYSCALE, 1, false},
    {"YCbCr", JCS_RGB, JCS_YCbCr, 3, false},
    {"Adobe CMYK", JCS_CMYK, JCS_CMYK, 4, false},
    {"Adobe YCCK", JCS_CMYK, JCS_YCCK, 4, false},
    {"progressive YCbCr", JCS_RGB, JCS_YCbCr, 3, true},
};

class DctTest : public FilterTest {};

// Every kind reads as libjpeg decodes it (YCbCr as RGB, YCCK as CMYK), in
// pieces and byte by byte.
TEST_F(DctTest, DecodesAsLibjpeg) {
    for (const JpegCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes jpeg = Encode(c, 61, 37);
        Bytes want = LibjpegDecode(jpeg);
        ASSERT_EQ(want.size(), size_t(61 * 37 * c.components));
        EXPECT_EQ(Decode(jpeg, "/DCTDecode"), want);
        DPStream* s = MakeStream(jpeg, "/DCT");
        EXPECT_EQ(ReadAll(s, 0), want);
        dpStreamFreeFeeds(s);
    }
}

// A request larger than the image gets the rest of it, then -1; a second
// reset reads the image again.
TEST_F(DctTest, ReadPastTheImage) {
    Bytes jpeg = Encode(kCases[1], 20, 10);
    Bytes want = LibjpegDecode(jpeg);
    DPStream* s = MakeStream(jpeg, "/DCTDecode");
    std::vector<char> buf(10000);
    for (int pass = 0; pass < 2; pass++) {
        ASSERT_EQ(dpStreamReset(s), 0);
        ASSERT_EQ(dpStreamRead(s, buf.data(), 100), 100);
        ASSERT_EQ(dpStreamRead(s, buf.data() + 100, 10000), int64_t(want.size() - 100));
        EXPECT_EQ(Bytes(buf.data(), want.size()), want);
        EXPECT_EQ(dpStreamRead(s, buf.data(), 10000), -1);
        EXPECT_EQ(dpFeedGetc(dpStreamGetFeed(s)), -1);
        EXPECT_EQ(dpFeedEOF(dpStreamGetFeed(s)), 1);
    }
    dpStreamFreeFeeds(s);
}

// In mode 1 the upstream is read one byte at a time: once the image is read
// to its end, the upstream stands right after the end-of-image marker.
TEST_F(DctTest, ModeOneStopsAfterTheEndMarker) {
    Bytes jpeg = Encode(kCases[0], 16, 16);
    DPStream* s = MakeStream(jpeg + "EI Q", "/DCT");
    dpFeedSetMode(dpStreamGetFeed(s), 1);
    EXPECT_EQ(ReadAll(s, 1000), LibjpegDecode(jpeg));
    DPFeed* source = dpStreamGetSourceFeed(s);
    char rest[4];
    ASSERT_EQ(dpFeedRead(source, rest, 4), 4);
    EXPECT_EQ(Bytes(rest, 4), "EI Q");
    dpStreamFreeFeeds(s);
}

// A JPEG cut in half still gives every row, as libjpeg fills them after the
// end marker put in place of the missing data; progressive ones too.
TEST_F(DctTest, CutImageGivesAllRows) {
    for (const JpegCase& c : {kCases[1], kCases[4]}) {
        SCOPED_TRACE(c.name);
        Bytes jpeg = Encode(c, 64, 64);
        Bytes half = jpeg.substr(0, jpeg.size() / 2);
        Bytes got = Decode(half, "/DCTDecode");
        EXPECT_EQ(got.size(), size_t(64 * 64 * 3));
        EXPECT_EQ(got, LibjpegDecode(half));
    }
}

// Data that are no JPEG fail the reset with libjpeg's message (32); so does
// an image that breaks off in its header. Reads then answer -1.
TEST_F(DctTest, GarbageFailsWithEngineError) {
    Bytes jpeg = Encode(kCases[1], 16, 16);
    const std::pair<Bytes, const char*> rows[] = {
        {"this is no JPEG at all", "JPEG Engine error: Not a JPEG file: starts with 0x74 0x68"},
        {jpeg.substr(0, 40), "JPEG Engine error: "},
    };
    for (const auto& [data, message] : rows) {
        DPStream* s = MakeStream(data, "/DCTDecode");
        EXPECT_EQ(dpStreamReset(s), KVN_ERR_SYSTEM);
        EXPECT_EQ(Bytes(kvnErrorText()).rfind(message, 0), 0u) << kvnErrorText();
        char c;
        EXPECT_EQ(dpStreamRead(s, &c, 1), -1);
        EXPECT_EQ(dpFeedGetc(dpStreamGetFeed(s)), -1);
        dpStreamFreeFeeds(s);
    }
}

}  // namespace
