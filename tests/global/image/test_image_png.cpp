// PNG files: the writer checked by pngcheck and libpng's own reader, and the
// reader over fixtures that libpng writes here.
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "global/image/kvnimage.h"
#include "global/image/kvnpng.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

using PngTest = KvnDirTest;

// The value the image tests give component c of pixel (x, y).
uint8_t pattern(int x, int y, int c) { return uint8_t((3 * x + 5 * y + 85 * c) % 256); }

// Chunks of a PNG file by type; the data of the first of each.
std::string chunkData(const std::string& png, const std::string& type, int* count = nullptr) {
    std::string first;
    int n = 0;
    // The walk starts after the 8-byte signature. A chunk takes 12 bytes besides its data: length,
    // type and checksum, so a 9-byte pHYs chunk is followed by the next one 21 bytes on. A type
    // that does not occur gives an empty string and a count of 0.
    for (size_t at = 8; at + 12 <= png.size();) {
        auto b = [&](size_t k) { return uint32_t(uint8_t(png[at + k])); };
        uint32_t length = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
        if (png.compare(at + 4, 4, type) == 0) {
            if (n++ == 0) first = png.substr(at + 8, length);
        }
        at += 12 + length;
    }
    if (count) *count = n;
    return first;
}

uint32_t be32(const std::string& s, size_t at) {
    uint32_t v = 0;
    // The cast to uint8_t keeps bytes from 0x80 up from being sign-extended into the higher bits.
    for (int i = 0; i < 4; i++) v = v << 8 | uint8_t(s[at + i]);
    return v;
}

// Writes one image through the stream; answers the free's leftovers.
int writeStream(const std::string& path, int type, int w, int h, int dpi, const char* comment,
                const char* copyright) {
    KVNImageStream* s = kvnImageStreamCreate(KVN_IMAGE_PNG, path.c_str());
    if (!s) return kvnErrorCode();
    int rc = s->open(s, w, h, dpi, comment, copyright, type);
    // Other types count as one byte per pixel, which is right for grey; a refused type never gets
    // as far as sending a row.
    int bytesPerPixel = type == KVN_COLOUR_RGBA ? 4 : type == KVN_COLOUR_RGB ? 3 : 1;
    std::vector<uint8_t> row(size_t(w) * bytesPerPixel);
    for (int y = 0; rc == 0 && y < h; y++) {
        for (int x = 0; x < w; x++) {
            for (int c = 0; c < bytesPerPixel; c++) {
                // Alpha follows its own formula, so a mix-up of alpha with a colour sample shows
                // in the comparison.
                row[size_t(x) * bytesPerPixel + c] =
                    c == 3 ? uint8_t((7 * x + 11 * y) % 256) : pattern(x, y, c);
            }
        }
        rc = s->writeRow(s, row.data());
    }
    // The stream is freed after a failure too, and rc still holds the code of the first step that
    // failed.
    kvnImageStreamFree(s);
    return rc;
}

TEST_F(PngTest, RgbStreamPassesPngcheckWithResolutionAndTexts) {
    std::string path = at("rgb.png");
    ASSERT_EQ(writeStream(path, KVN_COLOUR_RGB, 3, 2, 300, "made here", "(c) us"), 0)
        << kvnErrorText();
    ProcResult check = procRun({"pngcheck", "-v", path});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // The expected value is 300 x 39.36 = 11808. Dividing by 0.0254 would give 11811, so a change
    // of the conversion factor fails here.
    EXPECT_NE(check.out.find("11808x11808 pixels/meter"), std::string::npos) << check.out;

    std::string png = readTextFile(path);
    std::string phys = chunkData(png, "pHYs");
    // Two 4-byte resolutions and a unit byte, where 1 stands for the metre.
    ASSERT_EQ(phys.size(), 9u);
    EXPECT_EQ(be32(phys, 0), 11808u);
    EXPECT_EQ(be32(phys, 4), 11808u);
    EXPECT_EQ(phys[8], 1);
    int texts = 0;
    // Only the count is wanted here, so the returned data is dropped.
    chunkData(png, "tEXt", &texts);
    EXPECT_EQ(texts, 2);
    EXPECT_NE(png.find(std::string("Comment\0made here", 17)), std::string::npos);
    EXPECT_NE(png.find(std::string("Copyright\0(c) us", 16)), std::string::npos);

    // The pixels as libpng reads them.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    // The format must be chosen between the two read calls: the first fills in the file's own
    // format, the second converts to the one set here.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    ASSERT_EQ(image.width * image.height, 6u);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            for (int c = 0; c < 3; c++) EXPECT_EQ(pixels[(y * 3 + x) * 3 + c], pattern(x, y, c));
    // Nothing but the file is left in its folder.
    int entries = 0;
    // A temporary file left beside the result would raise this count.
    for (auto& e : std::filesystem::directory_iterator(dir)) entries += e.exists();
    EXPECT_EQ(entries, 1);
}

TEST_F(PngTest, StreamWithoutTextsAndRefusedTypes) {
    std::string path = at("plain.png");
    ASSERT_EQ(writeStream(path, KVN_COLOUR_GREY, 4, 4, 72, nullptr, nullptr), 0);
    std::string png = readTextFile(path);
    // Null texts still produce both tEXt chunks with keyword and separator, unlike the JPEG
    // writer, which leaves its comments out.
    EXPECT_NE(png.find(std::string("tEXtComment\0", 12)), std::string::npos);
    EXPECT_NE(png.find(std::string("tEXtCopyright\0", 14)), std::string::npos);
    // 72 x 39.36 is 2833.92, stored as 2834.
    EXPECT_EQ(be32(chunkData(png, "pHYs"), 0), 2834u);

    for (int type : {0, int(KVN_COLOUR_CMYK), 7}) {
        std::string refused = at("refused.png");
        EXPECT_EQ(writeStream(refused, type, 2, 2, 72, nullptr, nullptr),
                  KVN_ERR_UNEXPECTED_FORMAT);
        EXPECT_STREQ(kvnErrorText(), "Bad colour format for PNG");
        EXPECT_FALSE(std::filesystem::exists(refused));
    }
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) entries += e.exists();
    // The one entry is plain.png from above; the refused types added neither a result nor a
    // temporary file.
    EXPECT_EQ(entries, 1);
}

// A written page is stored as the reference renderers store theirs: every
// row with filter 0 (none), and the rows deflated by zlib at its default
// level (6) and strategy, as compress2 at that level gives them.
TEST_F(PngTest, RowsUnfilteredAtTheDefaultLevel) {
    struct Case {
        int type, bytesPerPixel;
    } cases[] = {{KVN_COLOUR_RGB, 3}, {KVN_COLOUR_GREY, 1}, {KVN_COLOUR_RGBA, 4}};
    const int w = 300, h = 40;
    for (const Case& c : cases) {
        std::string path = at("rows.png");
        ASSERT_EQ(writeStream(path, c.type, w, h, 150, nullptr, nullptr), 0) << c.type;
        std::string png = readTextFile(path);
        // The image data may be split over several IDAT chunks but forms one zlib stream, so the
        // pieces are joined before inflating.
        std::string idat;
        for (size_t pos = 8; pos + 12 <= png.size();) {
            uint32_t length = be32(png, pos);
            if (png.compare(pos + 4, 4, "IDAT") == 0) idat += png.substr(pos + 8, length);
            pos += 12 + length;
        }
        ASSERT_GE(idat.size(), 2u) << c.type;
        // Deflate (libpng narrows the window of a small image), level 6.
        EXPECT_EQ(uint8_t(idat[0]) & 0x0F, 8) << c.type;
        // The top two bits of the second header byte record the compression level class, and 2 is
        // the default one.
        EXPECT_EQ(uint8_t(idat[1]) >> 6, 2) << c.type;
        // Each row has one filter byte before its pixels: 300 RGB pixels take 901 bytes, and 40
        // rows take 36040.
        size_t stride = size_t(w) * size_t(c.bytesPerPixel) + 1;
        std::vector<uint8_t> rows(stride * h);
        // Goes in as the room available and comes back as the bytes inflated, so the check after
        // the call catches an image that is too short.
        uLongf size = uLongf(rows.size());
        ASSERT_EQ(uncompress(rows.data(), &size, reinterpret_cast<const Bytef*>(idat.data()),
                             uLong(idat.size())),
                  Z_OK)
            << c.type;
        ASSERT_EQ(size, rows.size()) << c.type;
        std::vector<uint8_t> expected;
        for (int y = 0; y < h; y++) {
            // The leading 0 is the filter type, so any other filter makes the comparison fail.
            expected.push_back(0);
            for (int x = 0; x < w; x++)
                for (int k = 0; k < c.bytesPerPixel; k++)
                    expected.push_back(k == 3 ? uint8_t((7 * x + 11 * y) % 256) : pattern(x, y, k));
        }
        // Compared as a bool, so a mismatch does not print tens of thousands of bytes.
        EXPECT_TRUE(rows == expected) << c.type;
        // compressBound gives the worst-case size, so compress2 cannot run out of room.
        std::vector<uint8_t> deflated(compressBound(uLong(rows.size())));
        uLongf deflatedSize = uLongf(deflated.size());
        ASSERT_EQ(compress2(deflated.data(), &deflatedSize, rows.data(), uLong(rows.size()), 6),
                  Z_OK);
        // The same deflate stream after the two header bytes.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(deflated.data()) + 2, deflatedSize - 2),
                  idat.substr(2))
            << c.type;
    }
}

// A stream freed before every row came leaves no file and keeps an old one.
TEST_F(PngTest, IncompleteStreamLeavesNoFile) {
    std::string path = at("old.png");
    writeTextFile(path, "old");
    KVNImageStream* s = kvnImageStreamCreate(KVN_IMAGE_PNG, path.c_str());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->open(s, 8, 2, 72, nullptr, nullptr, KVN_COLOUR_BILEVEL), 0);
    // Eight one-bit pixels fill this one byte. The stream was opened for two rows, so it is still
    // incomplete when freed.
    uint8_t row[1] = {0xAA};
    ASSERT_EQ(s->writeRow(s, row), 0);
    kvnImageStreamFree(s);
    // The old content must survive, so the path may be replaced only once the image is complete.
    EXPECT_EQ(readTextFile(path), "old");
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) entries += e.exists();
    EXPECT_EQ(entries, 1);
}

// ---------------------------------------------------------------------------
// Reader

struct PngSpec {
    const char* name;
    int width, height, bitDepth, colourType;
    // trns takes effect only for palette images.
    bool interlaced, trns;
};

// Writes a PNG with libpng: sample s of pixel (x, y) is pattern(x, y, s)
// scaled to the bit depth (16-bit samples repeat the byte), palettes of
// pattern colours with alpha 40 x index in the tRNS chunk.
void makePng(const std::string& path, const PngSpec& spec) {
    FILE* f = fopen(path.c_str(), "wb");
    // In a helper this assertion leaves only makePng, not the calling test, which then fails on
    // its own checks.
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    // The header has to be set first, and the palette before its transparency; png_write_info then
    // writes them out.
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colourType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (spec.colourType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[4];
        png_byte alpha[4];
        for (int i = 0; i < 4; i++) {
            palette[i] = {pattern(i, 0, 0), pattern(i, 0, 1), pattern(i, 0, 2)};
            // Gives alpha 0, 40, 80 and 120, so every index can be told from the others by its
            // alpha.
            alpha[i] = png_byte(40 * i);
        }
        png_set_PLTE(png, info, palette, 4);
        if (spec.trns) png_set_tRNS(png, info, alpha, 4, nullptr);
    }
    png_write_info(png, info);
    int channels = png_get_channels(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<std::vector<png_byte>> rows(spec.height, std::vector<png_byte>(rowBytes));
    for (int y = 0; y < spec.height; y++) {
        for (int x = 0; x < spec.width; x++) {
            for (int c = 0; c < channels; c++) {
                bool palette = spec.colourType == PNG_COLOR_TYPE_PALETTE;
                // The index stays within the four palette entries at every pixel.
                uint8_t v = palette ? uint8_t((x + y) % 4) : pattern(x, y, c);
                if (spec.bitDepth == 16) {
                    // Both halves of the sample are equal, so the byte expected after a reduction
                    // to 8 bits does not depend on rounding.
                    rows[y][(x * channels + c) * 2] = v;
                    rows[y][(x * channels + c) * 2 + 1] = v;
                } else if (spec.bitDepth == 8) {
                    rows[y][x * channels + c] = v;
                } else {
                    // Low depths: one sample a pixel; grey keeps the pattern's top bits.
                    int bits = spec.bitDepth;
                    // An index is stored as it is, while grey keeps its top bits: at depth 1 a
                    // value of 200 becomes 1 and 100 becomes 0.
                    int value = palette ? v : v >> (8 - bits);
                    // Pixels fill a byte from its high end. At 2 bits, pixel 1 is shifted by 8 - 2
                    // - 2 = 4, and pixel 5 is also shifted by 4, in the second byte.
                    int shift = 8 - bits - (x * bits) % 8;
                    // The OR joins the pixels of one byte and relies on the rows starting out as
                    // zeros.
                    rows[y][x * bits / 8] |= png_byte(value << shift);
                }
            }
        }
    }
    std::vector<png_bytep> pointers;
    // The pointers stay valid because rows is not changed after this.
    for (auto& r : rows) pointers.push_back(r.data());
    // libpng runs the interlace passes itself, so the same full rows serve for interlaced files.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

struct Decoded {
    // Stays false on each early return of decode, so a file that cannot be opened and one that is
    // refused look alike.
    bool ok = false;
    int bpc = 0, components = 0, width = 0, height = 0;
    std::string alpha, raw;
};

Decoded decode(const std::string& path, const std::string& rawPath) {
    Decoded d;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return d;
    KVNDecodedImage* image = kvnPNGFileDecompress(f, nullptr);
    if (!image) {
        // Only a null result has the file closed here.
        fclose(f);
        return d;
    }
    d.ok = true;
    d.bpc = image->bitsPerComponent;
    d.components = image->components;
    d.width = image->width;
    d.height = image->height;
    // Alpha has one byte per pixel. It may be absent, and the string then stays empty, which the
    // cases expect as 0 bytes.
    if (image->alpha)
        d.alpha.assign(reinterpret_cast<char*>(image->alpha), size_t(image->width) * image->height);
    // A failed write leaves raw empty, so the size check in the test reports it. The image is
    // freed only after alpha and rows have been copied out.
    if (kvnPNGWriteDataToFile(image, rawPath.c_str()) == 0) d.raw = readTextFile(rawPath);
    kvnPNGImageFree(image, 1);
    return d;
}

TEST_F(PngTest, ReaderFixtures) {
    struct Case {
        PngSpec spec;
        int bpc, components;
        size_t alphaBytes, rawRowBytes;
    } cases[] = {
        {{"rgba", 2, 2, 8, PNG_COLOR_TYPE_RGB_ALPHA, false, false}, 8, 3, 4, 6},
        {{"grey-alpha", 3, 2, 8, PNG_COLOR_TYPE_GRAY_ALPHA, false, false}, 8, 1, 6, 3},
        {{"palette-trns", 4, 3, 8, PNG_COLOR_TYPE_PALETTE, false, true}, 8, 3, 12, 12},
        {{"palette", 4, 3, 2, PNG_COLOR_TYPE_PALETTE, false, false}, 8, 3, 0, 12},
        {{"rgb16", 3, 2, 16, PNG_COLOR_TYPE_RGB, false, false}, 8, 3, 0, 9},
        {{"grey1", 9, 2, 1, PNG_COLOR_TYPE_GRAY, false, false}, 1, 1, 0, 2},
        {{"rgb", 5, 4, 8, PNG_COLOR_TYPE_RGB, false, false}, 8, 3, 0, 15},
        {{"rgb-interlaced", 5, 4, 8, PNG_COLOR_TYPE_RGB, true, false}, 8, 3, 0, 15},
    };
    std::string rgbRaw;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec.name);
        std::string path = at(std::string(c.spec.name) + ".png");
        makePng(path, c.spec);
        Decoded d = decode(path, at(std::string(c.spec.name) + ".raw"));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.bpc, c.bpc);
        EXPECT_EQ(d.components, c.components);
        EXPECT_EQ(d.width, c.spec.width);
        EXPECT_EQ(d.height, c.spec.height);
        EXPECT_EQ(d.alpha.size(), c.alphaBytes);
        EXPECT_EQ(d.raw.size(), c.rawRowBytes * size_t(c.spec.height));
        // Kept for the interlaced case, which has the same size and pattern and must therefore
        // come later in the table.
        if (std::string(c.spec.name) == "rgb") rgbRaw = d.raw;
        if (std::string(c.spec.name) == "rgb-interlaced") {
            EXPECT_EQ(d.raw, rgbRaw);
        }
        if (std::string(c.spec.name) == "rgba") {
            // Alpha is the fourth sample, in row order; the rows keep R, G, B.
            std::string want;
            for (int y = 0; y < 2; y++)
                for (int x = 0; x < 2; x++) want += char(pattern(x, y, 3));
            EXPECT_EQ(HexBytes(d.alpha.data(), 4), HexBytes(want.data(), 4));
            // Byte 3 is the red of the second pixel only if alpha has been taken out of the row;
            // byte 6 starts the second row, with no padding between.
            EXPECT_EQ(uint8_t(d.raw[3]), pattern(1, 0, 0));
            EXPECT_EQ(uint8_t(d.raw[6]), pattern(0, 1, 0));
        }
        // Alpha byte 5 is pixel (1, 1), since 1 x 4 + 1 = 5; its index is 2 and its alpha 80.
        if (std::string(c.spec.name) == "palette-trns") {
            // Pixel (x, y) has index (x + y) % 4 and alpha 40 x index.
            EXPECT_EQ(uint8_t(d.alpha[5]), 40 * ((1 + 1) % 4));
        }
        if (std::string(c.spec.name) == "rgb16") {
            // Byte 4 is component 1 of pixel 1 (1 x 3 + 1), which holds only when each sample has
            // shrunk to one byte.
            EXPECT_EQ(uint8_t(d.raw[4]), pattern(1, 0, 1));
        }
    }
}

// A file of another format yields null and leaves the slot as it was.
TEST_F(PngTest, JpegFileIsNotRead) {
    std::string pdf = std::string(ZV_CORPUS_DIR) + "/pdflatex-image.pdf";
    // The fixture comes from an optional folder, so the test is skipped without it.
    if (!std::filesystem::exists(pdf)) GTEST_SKIP() << "no corpus";
    ASSERT_EQ(procRun({"pdfimages", "-j", "-f", "1", "-l", "1", pdf, at("img")}).status, 0);
    std::string jpeg;
    for (auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".jpg") jpeg = e.path();
    ASSERT_FALSE(jpeg.empty());
    // These two bytes open every JPEG file, so the extracted picture really is of the other
    // format.
    ASSERT_EQ(readTextFile(jpeg).substr(0, 2), "\xff\xd8");
    // Plants an error beforehand; the checks at the end then show that the reader neither replaced
    // nor cleared it.
    KVN_FAIL(KVN_ERR_RANGE, "earlier");
    FILE* f = fopen(jpeg.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kvnPNGFileDecompress(f, nullptr), nullptr);
    fclose(f);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_RANGE);
    EXPECT_STREQ(kvnErrorText(), "earlier");
}

// Images of more than 1 GiB of samples are refused before anything is allocated.
TEST_F(PngTest, HugeImageRefused) {
    // A header-only file claiming 40000 x 40000 RGB pixels.
    makePng(at("small.png"), {"small", 1, 1, 8, PNG_COLOR_TYPE_RGB, false, false});
    std::string png = readTextFile(at("small.png"));
    // IHDR data starts at byte 16: patch width and height, then the CRC.
    for (int i = 0; i < 2; i++) {
        uint32_t v = 40000;
        // Writes the value big-endian: 40000 is 0x9C40, stored as 00 00 9C 40, at byte 16 for the
        // width and 20 for the height.
        for (int k = 0; k < 4; k++) png[16 + 4 * i + k] = char(v >> (24 - 8 * k));
    }
    uint32_t crc =
        uint32_t(png_uint_32(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
    // The checksum covers the type and 13 data bytes, 17 from byte 12, so it lies at 29. With the
    // old checksum the file would be refused as damaged and not for its size.
    for (int k = 0; k < 4; k++) png[29 + k] = char(crc >> (24 - 8 * k));
    writeTextFile(at("huge.png"), png);
    // The claimed image needs 40000 x 40000 x 3 = 4.8 billion bytes, well over the limit of
    // 1073741824.
    EXPECT_FALSE(decode(at("huge.png"), at("huge.raw")).ok);
    // The refusal shows only as a null image; no error is recorded.
    EXPECT_EQ(kvnErrorCode(), 0);
}

}  // namespace
