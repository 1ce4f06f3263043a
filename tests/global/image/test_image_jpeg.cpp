// JPEG files: the writer checked by djpeg and against cjpeg's tables, the
// header reader over files libjpeg writes here.
// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>

#include <jpeglib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "global/image/kvncolor.h"
#include "global/image/kvnimage.h"
#include "global/image/kvnjpeg.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

using JpegTest = KvnDirTest;

// Writes small JPEG files through the image stream and has libjpeg's command-line tools decode
// them or produce matching tables, then reads headers back from a file made directly with libjpeg.
// The rows come from this formula or from one fixed pixel, and the helpers below cut the resulting
// files into marker segments and bare pixels for comparison.
uint8_t pattern(int x, int y, int c) { return uint8_t((3 * x + 5 * y + 85 * c) % 256); }

// Writes w x h rows of `pixel` (bytes per pixel by type) through the stream.
int writeJpeg(const std::string& path, int type, int w, int h, const char* comment,
              const char* copyright, const std::vector<uint8_t>* pixel = nullptr) {
    KVNImageStream* s = kvnImageStreamCreate(KVN_IMAGE_JPEG, path.c_str());
    if (!s) return kvnErrorCode();
    int rc = s->open(s, w, h, 96, comment, copyright, type);
    // Refused types fall to one byte per pixel, which does not matter because open fails before a
    // row is sent.
    int bpp = type == KVN_COLOUR_CMYK ? 4 : type == KVN_COLOUR_RGB ? 3 : 1;
    std::vector<uint8_t> row(size_t(w) * bpp);
    for (int y = 0; rc == 0 && y < h; y++) {
        for (int x = 0; x < w; x++)
            for (int c = 0; c < bpp; c++)
                row[size_t(x * bpp + c)] = pixel ? (*pixel)[size_t(c)] : pattern(x, y, c);
        rc = s->writeRow(s, row.data());
    }
    kvnImageStreamFree(s);
    // The free returns nothing, so an error raised while it finishes the file shows only in
    // kvnErrorCode; an earlier failure takes precedence.
    return rc ? rc : kvnErrorCode();
}

// The payloads of the markers of one kind before the first scan.
std::vector<std::string> segments(const std::string& jpeg, uint8_t marker) {
    std::vector<std::string> found;
    // The walk starts after the two-byte start marker. A segment is 0xFF, a code and a big-endian
    // length that counts its own two bytes but not the marker: the comment \"A\" has length 3, a
    // payload of one byte, and the next segment lies 5 bytes on.
    for (size_t at = 2; at + 4 <= jpeg.size() && uint8_t(jpeg[at]) == 0xFF;) {
        uint8_t code = uint8_t(jpeg[at + 1]);
        size_t length = size_t(uint8_t(jpeg[at + 2])) << 8 | uint8_t(jpeg[at + 3]);
        if (code == marker) found.push_back(jpeg.substr(at + 4, length - 2));
        // Compressed data follows the scan header and has no segment lengths to walk by.
        if (code == 0xDA) break;
        at += 2 + length;
    }
    return found;
}

// djpeg's PNM output without its header.
std::string decodedPixels(const std::string& pnm) {
    size_t at = 0;
    // The four fields are magic, width, height and maximum value. Just one whitespace byte is
    // skipped after the last, since a pixel may itself equal a space or newline.
    for (int fields = 0; fields < 4; fields++) {
        at = pnm.find_first_not_of(" \n", at);
        at = pnm.find_first_of(" \n", at);
    }
    return pnm.substr(at + 1);
}

TEST_F(JpegTest, TextsTablesAndDecoding) {
    ASSERT_EQ(writeJpeg(at("a.jpg"), KVN_COLOUR_RGB, 64, 48, "A", "B"), 0);
    std::string jpeg = readTextFile(at("a.jpg"));
    EXPECT_EQ(segments(jpeg, 0xFE), (std::vector<std::string>{"A", "B"}));
    ProcResult d = procRun({"djpeg", "-pnm", "-outfile", at("a.ppm"), at("a.jpg")});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(decodedPixels(readTextFile(at("a.ppm"))).size(), 64u * 48 * 3);
    // The same pixels through cjpeg at quality 85 (our default) give the same tables.
    std::string ppm = "P6\n64 48\n255\n";
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++)
            for (int c = 0; c < 3; c++) ppm += char(pattern(x, y, c));
    writeTextFile(at("p.ppm"), ppm);
    ASSERT_EQ(procRun({"cjpeg", "-quality", "85", "-outfile", at("c.jpg"), at("p.ppm")}).status, 0);
    // 0xDB marks the quantisation tables, which follow from the quality setting and not from the
    // pixels.
    std::vector<std::string> ours = segments(jpeg, 0xDB);
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours, segments(readTextFile(at("c.jpg")), 0xDB));

    // Null texts give no comment segment at all.
    ASSERT_EQ(writeJpeg(at("n.jpg"), KVN_COLOUR_GREY, 8, 8, nullptr, nullptr), 0);
    EXPECT_TRUE(segments(readTextFile(at("n.jpg")), 0xFE).empty());
}

TEST_F(JpegTest, RefusedColourTypes) {
    for (int type : {1, 2, 6}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(writeJpeg(at("r.jpg"), type, 4, 4, nullptr, nullptr), KVN_ERR_RANGE);
        EXPECT_STREQ(kvnErrorText(), "Invalid bit depth for jpeg stream");
        // A refused type must not leave an empty file behind.
        EXPECT_FALSE(std::filesystem::exists(at("r.jpg")));
    }
}

TEST_F(JpegTest, CmykRowsAreConvertedToRgb) {
    std::vector<uint8_t> cyan = {255, 0, 0, 0};
    ASSERT_EQ(writeJpeg(at("k.jpg"), KVN_COLOUR_CMYK, 16, 8, nullptr, nullptr, &cyan), 0);
    ASSERT_EQ(procRun({"djpeg", "-pnm", "-outfile", at("k.ppm"), at("k.jpg")}).status, 0);
    std::string pixels = decodedPixels(readTextFile(at("k.ppm")));
    ASSERT_EQ(pixels.size(), 16u * 8 * 3);
    uint8_t expect[4] = {255, 0, 0, 0};
    // Converts in place, so the first three bytes become the expected RGB and the fourth is not
    // looked at.
    convertCMYKtoRGB(expect, expect, 4);
    for (size_t i = 0; i < pixels.size(); i++)
        EXPECT_NEAR(uint8_t(pixels[i]), expect[i % 3], 4) << i;
}

// A four-component file written with libjpeg itself.
void writeCmykJpeg(const std::string& path) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // libjpeg needs its error handler before the compressor is created, and the input colour space
    // before jpeg_set_defaults, which picks the file's colour space from it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    FILE* f = fopen(path.c_str(), "wb");
    jpeg_stdio_dest(&c, f);
    c.image_width = 8;
    c.image_height = 8;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(32, 100);
    for (int y = 0; y < 8; y++) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    // Finishing flushes the buffered output, so the file may be closed only afterwards.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    fclose(f);
}

TEST_F(JpegTest, HeaderReader) {
    writeCmykJpeg(at("cmyk.jpg"));
    FILE* f = fopen(at("cmyk.jpg").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    KVNDecodedImage* image = kvnJPEGDecodeFeedCreate(f);
    // The file is closed before the image is inspected, so the header values must not depend on
    // it.
    fclose(f);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->kind, KVN_IMAGE_JPEG);
    EXPECT_EQ(image->components, 4);
    EXPECT_EQ(image->width, 8);
    EXPECT_EQ(image->bitsPerComponent, 8);
    kvnJPEGImageFree(image);

    // Explicit lengths keep the zero bytes, which would otherwise end the strings.
    writeTextFile(at("x.png"), std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0'));
    f = fopen(at("x.png").c_str(), "rb");
    EXPECT_EQ(kvnJPEGDecodeFeedCreate(f), nullptr);
    // A null result leaves closing the file to the caller.
    fclose(f);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_SYSTEM);
    // Only the prefix is checked, as the rest is the library's own message.
    EXPECT_NE(std::string(kvnErrorText()).find("JPEG Compression Engine : "), std::string::npos);
}

}  // namespace
