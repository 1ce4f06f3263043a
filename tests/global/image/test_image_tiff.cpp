// TIFF files: the writer read back through libtiff and tiffinfo, the reader
// over files libtiff writes here.
#include <tiffio.h>

#include <cstdarg>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/image/kvnimage.h"
#include "global/image/kvntiff.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

using TiffTest = KvnDirTest;

// Gives the sample of channel c at (x, y), wrapping at 256. makeTiff fills files with it and the
// checks recompute it, so both sides must share this formula. pattern(5, 3, 0) is 15 + 15 = 30,
// and c = 3 adds 255, one less than channel 0 modulo 256.
uint8_t pattern(int x, int y, int c) { return uint8_t((3 * x + 5 * y + 85 * c) % 256); }

// Opens `pages` pages of w x h through one stream, each row the same bytes.
int writeTiff(const std::string& path, int type, int w, int h, int pages, const char* comment,
              const char* copyright, std::vector<uint8_t> row, bool invert = false) {
    // Drives one stream through every page: open starts a page, then h rows follow. The first
    // nonzero code stops both loops, but the stream is still freed.
    KVNImageStream* s = kvnImageStreamCreate(KVN_IMAGE_TIFF, path.c_str());
    if (!s) return kvnErrorCode();
    if (invert) kvnImageStreamSetInvertBilevel(s);
    int rc = 0;
    for (int p = 0; rc == 0 && p < pages; p++) {
        rc = s->open(s, w, h, 150, comment, copyright, type);
        for (int y = 0; rc == 0 && y < h; y++) {
            // Each row starts from a fresh copy, so if writeRow changes its buffer, as inverting
            // in place would, the next row still gets the caller's bytes.
            std::vector<uint8_t> copy = row;
            rc = s->writeRow(s, copy.data());
        }
    }
    kvnImageStreamFree(s);
    // A code from open or writeRow wins. Otherwise the recorded error is returned, read after the
    // free so that a failure while closing the file counts too.
    return rc ? rc : kvnErrorCode();
}

std::string description(TIFF* t) {
    char* text = nullptr;
    // The text belongs to the TIFF handle. Returning a std::string copies it, so the result
    // outlives TIFFClose.
    return TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &text) ? text : "(none)";
}

TEST_F(TiffTest, BilevelPageIsGroup4WithInvertedBytes) {
    ASSERT_EQ(writeTiff(at("b.tif"), KVN_COLOUR_BILEVEL, 10, 3, 1, "A", "B", {0x0F, 0x40}, true),
              0);
    TIFF* t = TIFFOpen(at("b.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    // PHOTOMETRIC_MINISWHITE is 0, so photometric starts at 9: a missing tag cannot pass for the
    // expected value.
    uint16_t compression = 0, photometric = 9;
    uint32_t rowsPerStrip = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_LE(rowsPerStrip, 3u);
    EXPECT_EQ(description(t), "B A");
    uint8_t row[2] = {};
    ASSERT_EQ(TIFFReadScanline(t, row, 0, 0), 1);
    // The first byte whole, and the whole of the second though two bits are pixels.
    // Group 4 keeps only the 10 pixels, so the padding reads back as 0.
    EXPECT_EQ(row[0], 0xF0);
    // 0x40 inverted is 0xBF, binary 10111111. Its top two bits are pixels 8 and 9, so 10 followed
    // by six zero bits gives 0x80.
    EXPECT_EQ(row[1], 0x80);
    TIFFClose(t);
}

TEST_F(TiffTest, PagesTextsAndStrips) {
    std::vector<uint8_t> rgb(size_t(5) * 3, 7);
    ASSERT_EQ(writeTiff(at("m.tif"), KVN_COLOUR_RGB, 5, 4, 3, nullptr, nullptr, rgb), 0);
    ProcResult info = procRun({"tiffinfo", at("m.tif")});
    size_t directories = 0;
    // This size_t hides the fixture's at() inside the loop only. Stepping by one after a match
    // keeps find from returning the same heading for ever.
    for (size_t at = 0; (at = info.out.find("TIFF Directory at", at)) != std::string::npos; at++)
        directories++;
    EXPECT_EQ(directories, 3u) << info.out;
    // TIFFOpen stops at the first directory, so the tags checked below are those of page one of
    // three.
    TIFF* t = TIFFOpen(at("m.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(description(t), " ");
    uint16_t compression = 0;
    uint32_t rowsPerStrip = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    EXPECT_EQ(compression, COMPRESSION_PACKBITS);
    EXPECT_EQ(rowsPerStrip, 4u);
    TIFFClose(t);
    EXPECT_EQ(kvnTIFFStreamWriteRow(nullptr, rgb.data()), KVN_ERR_NO_SUCH_OBJECT);
    // Type 7 must be refused before a file appears on disk; the next check relies on that.
    EXPECT_EQ(writeTiff(at("bad.tif"), 7, 2, 2, 1, nullptr, nullptr, rgb),
              KVN_ERR_UNEXPECTED_FORMAT);
    EXPECT_FALSE(std::filesystem::exists(at("bad.tif")));
}

void callSizeCheck(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // kvnTIFFSizeCheck takes a va_list, the shape of a libtiff error handler, so this variadic
    // wrapper has to build one for it.
    kvnTIFFSizeCheck("TIFFWriteDirectory", format, args);
    va_end(args);
}

TEST_F(TiffTest, SizeGuard) {
    callSizeCheck("Maximum TIFF file size exceeded");
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_TIFF_EXPORT2);
    EXPECT_STREQ(kvnErrorText(),
                 "TIFF file size has exceeded the maximum size of 4GB\nPlease select a lower "
                 "resolution, or if you're exporting a multi-page TIFF, export fewer pages.");
    // Any other message is formatted and kept under the general export code. Nothing clears the
    // error between the two calls, so this one must replace the first.
    callSizeCheck("%s: bad %d", "x", 3);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_TIFF_EXPORT);
    EXPECT_STREQ(kvnErrorText(), "x: bad 3");
}

// A file written by libtiff: `setup` sets extra tags, samples follow pattern().
struct Fixture {
    uint32_t width = 6, length = 4;
    uint16_t bits = 8, samples = 3, photometric = PHOTOMETRIC_RGB;
    uint32_t tile = 0;  // tile edge, 0 for strips
    // Runs after the basic tags and before any pixel data, so it can set a colour map, extra
    // samples or a compression.
    std::function<void(TIFF*)> setup;
};

// Returns void because ASSERT_NE needs it. A failed assertion leaves only this helper, and the
// calling test carries on.
void makeTiff(const std::string& path, const Fixture& f) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, f.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, f.length);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, f.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, f.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, f.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The tags set here must precede the first tile or scanline, since libtiff fixes the layout
    // once writing begins. A colour map also needs BITSPERSAMPLE set first, as that decides how
    // many entries are copied.
    if (f.setup) f.setup(t);
    // Bytes per pixel: 3 for 8-bit RGB, 6 for 16-bit. Depths below 8 give 0, so a 4-bit file
    // cannot be made here.
    int bytes = f.bits / 8 * f.samples;
    if (f.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, f.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, f.tile);
        std::vector<uint8_t> tile(size_t(f.tile) * f.tile * bytes);
        // Tiles are written whole even where they overhang the image. A 20 x 18 image with edge 16
        // takes four, at 0 and 16 each way, and the pattern runs on into the overhang, where a
        // reader that copies too much would show it.
        for (uint32_t ty = 0; ty < f.length; ty += f.tile)
            for (uint32_t tx = 0; tx < f.width; tx += f.tile) {
                for (uint32_t y = 0; y < f.tile; y++)
                    for (uint32_t x = 0; x < f.tile; x++)
                        for (int c = 0; c < bytes; c++)
                            tile[(y * f.tile + x) * bytes + c] =
                                pattern(int(tx + x), int(ty + y), c);
                TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
            }
    } else {
        // Two rows a strip puts rows 2 and 3 of the default image in strip 1, the one the
        // broken-strip case overwrites.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
        std::vector<uint8_t> row(size_t(f.width) * bytes);
        for (uint32_t y = 0; y < f.length; y++) {
            for (uint32_t x = 0; x < f.width; x++)
                for (int c = 0; c < bytes; c++) row[x * bytes + c] = pattern(int(x), int(y), c);
            TIFFWriteScanline(t, row.data(), y, 0);
        }
    }
    TIFFClose(t);
}

TEST_F(TiffTest, ReaderRefusesSixteenBits) {
    Fixture f;
    f.bits = 16;
    makeTiff(at("16.tif"), f);
    EXPECT_EQ(kvnTIFFFileDecompress(at("16.tif").c_str(), nullptr), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_IMAGE_UNSUPPORTED);
    EXPECT_STREQ(kvnErrorText(), "Image has an unsupported colour space");
}

TEST_F(TiffTest, ReaderRecordsPaletteItCannotConvert) {
    TIFF* t = TIFFOpen(at("p4.tif").c_str(), "w");
    ASSERT_NE(t, nullptr);
    // A 4-bit palette has 16 entries per channel, and libtiff reads that many from each pointer.
    // One array serves all three.
    std::vector<uint16_t> map(16, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 4);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    // Four 4-bit pixels fill two bytes: indices 1, 2, 3 and 4.
    uint8_t row[2] = {0x12, 0x34};
    for (uint32_t y = 0; y < 2; y++) TIFFWriteScanline(t, row, y, 0);
    TIFFClose(t);
    kvnErrorClear();  // the read starts clean
    EXPECT_EQ(kvnTIFFFileDecompress(at("p4.tif").c_str(), nullptr), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_IMAGE_UNSUPPORTED);
    EXPECT_STREQ(kvnErrorText(), "Palette image cannot be converted to RGB");
}

// Reads the file and writes its raw rows; the rows and the image's fields.
std::string readRaw(const std::string& path, const std::string& raw,
                    KVNDecodedImage** kept = nullptr) {
    // Stays empty unless the reader names a converted file here. That file is removed only after
    // the rows are written, in case the image still reads from it.
    char converted[KVN_PATH_SIZE] = "";
    KVNDecodedImage* image = kvnTIFFFileDecompress(path.c_str(), converted);
    if (!image) return "(null)";
    int rc = stripAlphaFileFromTiffBuffer(image, raw.c_str());
    if (converted[0]) std::filesystem::remove(converted);
    std::string fields = std::to_string(rc) + " c" + std::to_string(image->components) + " a" +
                         std::to_string(image->hasAlpha) + " p" +
                         std::to_string(image->photometric);
    // With `kept`, the image passes to the caller, who must call kvnTIFFImageFree, even if writing
    // the rows failed. When the read gives no image, `kept` is left untouched.
    if (kept) {
        *kept = image;
    } else {
        kvnTIFFImageFree(image);
    }
    return fields;
}

std::string expectedRgb(uint32_t w, uint32_t h) {
    std::string s;
    // Rows are packed without padding and only channels 0 to 2 appear, so a four-sample file
    // matches only once its alpha is stripped.
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) s += char(pattern(int(x), int(y), c));
    return s;
}

TEST_F(TiffTest, ReaderStripsTilesAndAlpha) {
    Fixture tiled;
    tiled.width = 20, tiled.length = 18, tiled.tile = 16;  // two tiles wide, cut at both edges
    makeTiff(at("t.tif"), tiled);
    EXPECT_EQ(readRaw(at("t.tif"), at("t.raw")), "0 c3 a0 p2");
    EXPECT_EQ(readTextFile(at("t.raw")), expectedRgb(20, 18));

    Fixture rgba;
    rgba.samples = 4;
    rgba.setup = [](TIFF* t) {
        // A local is enough, because libtiff copies the array during TIFFSetField.
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    };
    makeTiff(at("a.tif"), rgba);
    KVNDecodedImage* image = nullptr;
    EXPECT_EQ(readRaw(at("a.tif"), at("a.raw"), &image), "0 c3 a1 p2");
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->alpha, nullptr);
    // One byte a pixel, all of them: reading past a shorter plane trips the sanitizer.
    EXPECT_EQ(image->width, 6);
    EXPECT_EQ(image->height, 4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++) EXPECT_EQ(image->alpha[6 * y + x], pattern(x, y, 3)) << x << y;
    EXPECT_EQ(readTextFile(at("a.raw")), expectedRgb(6, 4));
    kvnTIFFImageFree(image);

    // A strip that cannot be decoded fails the whole read and writes nothing.
    Fixture broken;
    broken.setup = [](TIFF* t) { TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE); };
    makeTiff(at("d.tif"), broken);
    TIFF* t = TIFFOpen(at("d.tif").c_str(), "r+");
    ASSERT_NE(t, nullptr);
    // Two 'x' bytes are 0x7878, not a multiple of 31 as a zlib header must be, so inflating fails
    // at once.
    std::string junk(20, 'x');
    TIFFWriteRawStrip(t, 1, junk.data(), tmsize_t(junk.size()));
    TIFFClose(t);
    // The image itself opens; the failure comes from writing the rows. Strip 0 is still good, so
    // this also shows that no partial output stays behind.
    EXPECT_EQ(readRaw(at("d.tif"), at("d.raw")).substr(0, 3), "11 ");
    EXPECT_FALSE(std::filesystem::exists(at("d.raw")));
}

TEST_F(TiffTest, PalettesBecomeRgb) {
    struct Case {
        const char* name;
        uint16_t scale;  // the map holds value x scale
        bool warns;
    } cases[] = {{"eight", 1, true}, {"sixteen", 257, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> red(256), green(256), blue(256);
        // Red rises with the index, green falls and blue is constantly 1, so a swapped channel or
        // a wrong index shows in the result.
        for (int i = 0; i < 256; i++) {
            red[size_t(i)] = uint16_t(i * c.scale);
            green[size_t(i)] = uint16_t((255 - i) * c.scale);
            blue[size_t(i)] = uint16_t(1 * c.scale);
        }
        Fixture f;
        f.samples = 1, f.photometric = PHOTOMETRIC_PALETTE;
        // Capturing by reference works because makeTiff calls this within the same iteration,
        // while the three vectors are alive.
        f.setup = [&](TIFF* t) {
            TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        };
        std::string path = at(std::string(c.name) + ".tif");
        makeTiff(path, f);
        // Only the read is captured, so a warning from writing the fixture cannot be counted.
        testing::internal::CaptureStderr();
        std::string fields = readRaw(path, path + ".raw");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fields, "0 c3 a0 p2");
        EXPECT_EQ(err.find("Warning, assuming 8-bit colormap.\n") != std::string::npos, c.warns);
        std::string raw = readTextFile(path + ".raw");
        ASSERT_EQ(raw.size(), 6u * 4 * 3);
        // The index is 30, at byte (3 * 6 + 5) * 3 = 69, the last pixel. Expected are 30, 225 and
        // 1 at either scale: 30 * 257 = 7710 must come back down to 30.
        uint8_t index = pattern(5, 3, 0);
        EXPECT_EQ(uint8_t(raw[(3 * 6 + 5) * 3]), index);
        EXPECT_EQ(uint8_t(raw[(3 * 6 + 5) * 3 + 1]), 255 - index);
        EXPECT_EQ(uint8_t(raw[(3 * 6 + 5) * 3 + 2]), 1);
        // Pixel (0, 0) is index 0, whose green is the map's top: 255, or 65535 in sixteen bits.
        ASSERT_EQ(pattern(0, 0, 0), 0);
        EXPECT_EQ(green[0], 255 * c.scale);
        EXPECT_EQ(uint8_t(raw[1]), 255);
    }
}

}  // namespace
