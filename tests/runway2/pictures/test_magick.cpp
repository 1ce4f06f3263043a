// The image-library adapter: files read by their bytes, written in the
// format and compression asked, compared, refused files reported with the
// library's text; and the smoothing of page renders written over in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/image/kvntiff.h"
#include "runway2/pictures/kvndownsample.h"
#include "runway2/pictures/kvnmagick.h"
#include "runway2/pictures/kvnpic.h"
#include "tests/testutil.h"

namespace {

// A binary PPM of the size: a gradient, or one grey level when `level` >= 0.
std::string ppm(int width, int height, int level = -1) {
    // The header's length varies with the digits of the size: for 40 x 30 it is 3 + 6 + 4 = 13
    // bytes, and the samples follow at once with no padding between rows. A test that patches
    // pixels by offset depends on that sum.
    std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // The division rounds down and x stays below width, so the gradient stops short of
            // 255: at width 120 the last column gives 119 * 255 / 120 = 252. Red follows x, green
            // follows y and blue is fixed at 128, so the picture as a whole is coloured.
            out.push_back(char(level >= 0 ? level : x * 255 / width));
            out.push_back(char(level >= 0 ? level : y * 255 / height));
            out.push_back(char(level >= 0 ? level : 128));
        }
    return out;
}

// Counts the entries directly inside the directory, subdirectories included, without descending
// into them.
size_t filesIn(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) n++;
    return n;
}

// Brackets each test with the library's start and stop inside the lifetime of the base fixture:
// the base is set up before the library starts and torn down after it stops. The tests free their
// image handles before they return, so that none outlives kvnMagickStop.
class MagickTest : public KvnDirTest {
protected:
    void SetUp() override {
        KvnDirTest::SetUp();
        kvnMagickStart();
    }
    void TearDown() override {
        kvnMagickStop();
        KvnDirTest::TearDown();
    }
};

TEST_F(MagickTest, WritesTheFormatAndCompressionAsked) {
    writeTextFile(at("in.ppm"), ppm(120, 80));
    struct Case {
        const char* name;
        const char* format;
        int32_t compression;
        // Built from a C literal, so it ends before the first zero byte: "II*" leaves out the zero
        // that completes a little-endian TIFF's magic number. Its length also decides how many
        // bytes of the file are compared.
        std::string magic;  // the written file's first bytes
    } cases[] = {
        {"PNG", "PNG", KVN_MAGICK_ZIP, "\x89PNG"},
        {"JPEG", "JPEG", KVN_MAGICK_JPEG, "\xff\xd8\xff"},
        {"Zip TIFF", "TIFF", KVN_MAGICK_ZIP, "II*"},
        {"group 4 TIFF", "TIFF", KVN_MAGICK_GROUP4, "II*"},
        // No format: the one read, whatever the name says.
        {"as read", nullptr, KVN_MAGICK_DEFAULT, "P6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read anew for each case, because the resize below changes the image behind the handle
        // and a second pass would otherwise start from 60 x 40.
        KVNMagick* image = kvnMagickRead(at("in.ppm").c_str());
        ASSERT_NE(image, nullptr) << kvnErrorText();
        ASSERT_EQ(kvnMagickResize(image, 60, 40), 0) << kvnErrorText();
        const std::string out = at("out.png");  // the name never chooses the format
        ASSERT_EQ(kvnMagickWrite(image, out.c_str(), c.format, c.compression, 80), 0)
            << kvnErrorText();
        kvnMagickFree(image);
        EXPECT_EQ(readTextFile(out).substr(0, c.magic.size()), c.magic);
        // The file is called out.png in every case but may hold TIFF, JPEG or PPM data, so reading
        // it back also shows that the reader goes by content. The size must match exactly even for
        // JPEG, whose samples may differ.
        KVNMagick* back = kvnMagickRead(out.c_str());
        ASSERT_NE(back, nullptr) << kvnErrorText();
        EXPECT_EQ(kvnMagickWidth(back), 60);
        EXPECT_EQ(kvnMagickHeight(back), 40);
        kvnMagickFree(back);
    }
}

TEST_F(MagickTest, ComparesUnderTheMeanAbsoluteError) {
    writeTextFile(at("white.ppm"), ppm(40, 30, 255));
    writeTextFile(at("black.ppm"), ppm(40, 30, 0));
    // Skips the 13 header bytes and blanks 40 * 15 * 3 = 1800 of the 3600 sample bytes, which is
    // the top 15 of 30 rows. Half the samples then differ by the full range, hence the expected
    // 0.5. Another picture size would need another offset.
    writeTextFile(at("half.ppm"), ppm(40, 30, 255).replace(13, 40 * 15 * 3, 40 * 15 * 3, '\0'));
    struct Case {
        const char *a, *b;
        double distortion;
    } cases[] = {{"white.ppm", "white.ppm", 0},
                 {"white.ppm", "black.ppm", 1},
                 {"white.ppm", "half.ppm", 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        KVNMagick* a = kvnMagickRead(at(c.a).c_str());
        KVNMagick* b = kvnMagickRead(at(c.b).c_str());
        ASSERT_TRUE(a && b) << kvnErrorText();
        KVNMagick* difference = nullptr;
        // Starts outside the valid range of 0 to 1, so a compare that succeeds without setting it
        // cannot pass as "equal".
        double d = -1;
        ASSERT_EQ(kvnMagickCompare(a, b, &difference, &d), 0) << kvnErrorText();
        EXPECT_NEAR(d, c.distortion, 0.01);
        ASSERT_NE(difference, nullptr);
        // Opaque, and written so: an alpha channel would become a soft mask
        // wherever the image is placed.
        ASSERT_EQ(
            kvnMagickWrite(difference, at("difference.png").c_str(), "PNG", KVN_MAGICK_DEFAULT, 0),
            0)
            << kvnErrorText();
        const std::string png = readTextFile(at("difference.png"));
        // Guards the index below. A PNG's colour type is at offset 25: 8 signature bytes, 8 of
        // chunk length and type, 8 of width and height, then 1 of bit depth.
        ASSERT_GT(png.size(), 25u);
        // Bit 4 of the colour type marks an alpha channel: it is set in types 4 and 6 and clear in
        // 0, 2 and 3.
        EXPECT_EQ(png[25] & 4, 0) << "PNG colour type " << int(png[25]);
        kvnMagickFree(difference);
        kvnMagickFree(a);
        kvnMagickFree(b);
    }
}

// The samples handed out in memory are the ones a TIFF written of the same
// image carries, as the TIFF reader delivers them: one grey sample a pixel
// when every pixel is grey, else RGB.
TEST_F(MagickTest, ExportsTheSamplesAWrittenTiffCarries) {
    std::string grey = "P6\n40 30\n255\n";
    // Each pixel gets three equal bytes, so the file is RGB in form but grey in content. The cast
    // keeps the low eight bits: pixel 37 gives 259, stored as 3. As 7 is odd, the 1200 pixels run
    // through all 256 levels.
    for (int i = 0; i < 40 * 30; i++) grey.append(3, char(i * 7));
    writeTextFile(at("grey.ppm"), grey);
    writeTextFile(at("colour.ppm"), ppm(40, 30));
    writeTextFile(at("white.ppm"), ppm(40, 30, 255));
    auto read = [&](const char* name) {
        // The name is captured by value because the parameter is gone by the time the returned
        // function runs; the fixture is still there, so a reference is enough for the rest.
        return [&, name] { return kvnMagickRead(at(name).c_str()); };
    };
    auto compared = [&](const char* a, const char* b) {
        return [&, a, b] {
            KVNMagick* x = kvnMagickRead(at(a).c_str());
            KVNMagick* y = kvnMagickRead(at(b).c_str());
            KVNMagick* difference = nullptr;
            double d = 0;
            EXPECT_EQ(kvnMagickCompare(x, y, &difference, &d), 0) << kvnErrorText();
            kvnMagickFree(x);
            kvnMagickFree(y);
            // The difference is handed to the caller, who frees it. Both inputs are already freed
            // here, so it has to stand on its own without them.
            return difference;
        };
    };
    struct Case {
        const char* what;
        // Called twice for each case, so the exported and the written image are separate objects
        // and neither operation can influence the other's result.
        std::function<KVNMagick*()> make;
        int32_t components;
    } cases[] = {
        {"grey levels in RGB", read("grey.ppm"), 1},
        {"colour", read("colour.ppm"), 3},
        {"difference of equal grey images", compared("grey.ppm", "grey.ppm"), 1},
        {"difference with highlights", compared("colour.ppm", "white.ppm"), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KVNMagick* exported = c.make();
        KVNMagick* written = c.make();
        ASSERT_TRUE(exported && written) << kvnErrorText();
        int32_t components = 0;
        uint8_t* samples = kvnMagickExportPixels(exported, &components);
        ASSERT_NE(samples, nullptr) << kvnErrorText();
        EXPECT_EQ(components, c.components);
        const std::string tiff = at("written.tif");
        ASSERT_EQ(kvnMagickWrite(written, tiff.c_str(), "TIFF", KVN_MAGICK_NONE, 0), 0)
            << kvnErrorText();
        char converted[512] = "";
        KVNDecodedImage* image = kvnTIFFFileDecompress(tiff.c_str(), converted);
        ASSERT_NE(image, nullptr) << kvnErrorText();
        EXPECT_EQ(image->components, components);
        EXPECT_EQ(image->bitsPerComponent, 8);
        EXPECT_EQ(image->hasAlpha, 0);
        ASSERT_EQ(stripAlphaFileFromTiffBuffer(image, at("raw").c_str()), 0) << kvnErrorText();
        const std::string raw = readTextFile(at("raw"));
        // The size must be exact, 1200 bytes for grey and 3600 for RGB, which rules out row
        // padding and makes the byte comparison below valid for the whole buffer.
        ASSERT_EQ(raw.size(), size_t(40 * 30 * components));
        EXPECT_EQ(memcmp(raw.data(), samples, raw.size()), 0);
        kvnTIFFImageFree(image);
        // The sample buffer belongs to the caller and is released with free, not with
        // kvnMagickFree, which is for image handles.
        free(samples);
        kvnMagickFree(exported);
        kvnMagickFree(written);
    }
}

TEST_F(MagickTest, TakesPixelsFromMemoryIntoAnImageOfTheSameSize) {
    writeTextFile(at("white.ppm"), ppm(40, 30, 255));
    writeTextFile(at("black.ppm"), ppm(40, 30, 0));
    KVNMagick* white = kvnMagickRead(at("white.ppm").c_str());
    KVNMagick* black = kvnMagickRead(at("black.ppm").c_str());
    ASSERT_TRUE(white && black) << kvnErrorText();
    // Frees the difference picture and passes on only the number. If the compare fails without
    // setting it, the result is -1, which no expectation below accepts.
    auto distortion = [](KVNMagick* a, KVNMagick* b) {
        KVNMagick* difference = nullptr;
        double d = -1;
        EXPECT_EQ(kvnMagickCompare(a, b, &difference, &d), 0) << kvnErrorText();
        kvnMagickFree(difference);
        return d;
    };
    struct Case {
        const char* name;
        int32_t width, height;
        const char* map;
        uint8_t level;
        bool sameImage;  // the held image takes the pixels in place
        // The reference the result must match; null skips the comparison, as for the RGBA and 20 x
        // 10 cases.
        KVNMagick* equal;
    } cases[] = {
        {"RGB, made anew", 40, 30, "RGB", 255, false, white},
        {"same size and samples: in place", 40, 30, "RGB", 0, true, black},
        // Other samples than the image was made with (an alpha channel would
        // stay behind and count in every comparison).
        {"grey: made anew", 40, 30, "I", 255, false, white},
        {"with alpha: made anew", 40, 30, "RGBA", 255, false, nullptr},
        {"RGB again: made anew", 40, 30, "RGB", 0, false, black},
        {"another size: made anew", 20, 10, "RGB", 255, false, nullptr},
    };
    // Carried from one case to the next, so the order of the table matters: "in place" holds only
    // because the row before left a 40 x 30 RGB image, and "RGB again" is made anew only because
    // RGBA came before it.
    KVNMagick* image = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t samples = strlen(c.map);
        // One byte for each letter of the map and pixel: 40 x 30 takes 3600 bytes as RGB, 1200 as
        // "I" and 4800 as RGBA.
        std::vector<uint8_t> pixels(size_t(c.width) * size_t(c.height) * samples, c.level);
        if (samples == 4)
            for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;  // opaque
        const KVNMagick* before = image;
        ASSERT_EQ(kvnMagickSetPixels(&image, c.width, c.height, c.map, pixels.data()), 0)
            << kvnErrorText();
        ASSERT_NE(image, nullptr);
        // Only the equal case is checked. The opposite cannot be asserted from addresses, since a
        // new image may be allocated where the old one was freed.
        if (c.sameImage) {
            EXPECT_EQ(image, before);
        }
        EXPECT_EQ(kvnMagickWidth(image), c.width);
        EXPECT_EQ(kvnMagickHeight(image), c.height);
        if (c.equal) {
            EXPECT_NEAR(distortion(image, c.equal), 0, 1e-6);
            // The opposite picture must be at full distance, so a compare that answered 0 for
            // everything would not pass.
            EXPECT_NEAR(distortion(image, c.equal == white ? black : white), 1, 1e-6);
        }
    }
    // Nothing to take: refused, and the held image goes.
    EXPECT_EQ(kvnMagickSetPixels(&image, 0, 10, "RGB", nullptr), KVN_ERR_INVALID_ARG);
    EXPECT_EQ(image, nullptr);
    kvnMagickFree(white);
    kvnMagickFree(black);
}

TEST_F(MagickTest, RefusedFilesReportTheLibrarysText) {
    // A TIFF header over nothing the reader can use.
    writeTextFile(at("bad.tif"), std::string("II*\0\x08\0\0\0\xff\xff", 10) + std::string(64, 'x'));
    EXPECT_EQ(kvnMagickRead(at("bad.tif").c_str()), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_IMAGE_LIBRARY);
    // Copied at once, because the calls below replace the current error text.
    const std::string library = kvnErrorText();
    EXPECT_FALSE(library.empty());

    // The downsampling's own wording keeps that text.
    EXPECT_EQ(dsLoadImage(at("bad.tif").c_str(), 1), nullptr);
    EXPECT_EQ(dsReportImageError(nullptr), KVN_ERR_IMAGE_LIBRARY);
    // (The library names a scratch copy of its own, different each time.)
    const std::string text = kvnErrorText();
    // A search with rfind from position 0 tests for a prefix. Only the first 20 characters of the
    // library's text are required, so the part that varies between reads stays out of the
    // comparison.
    EXPECT_EQ(text.rfind("kvndownsample.cpp unknown 1379 " + library.substr(0, 20), 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');

    // A file that cannot be opened has its own code, distinct from one that opens but cannot be
    // decoded.
    EXPECT_EQ(kvnMagickRead(at("missing.tif").c_str()), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED);
}

TEST_F(MagickTest, KnowsWhichOutputsItCanWrite) {
    EXPECT_EQ(kvnMagickCanWrite("TIFF", KVN_MAGICK_GROUP4), 1);
    EXPECT_EQ(kvnMagickCanWrite("PNG", KVN_MAGICK_ZIP), 1);
    EXPECT_EQ(kvnMagickCanWrite("JPEG", KVN_MAGICK_JPEG), 1);
    EXPECT_EQ(kvnMagickCanWrite("NOSUCHFORMAT", KVN_MAGICK_DEFAULT), 0);
}

TEST_F(MagickTest, SmoothingHalvesTheRenderInPlace) {
    struct Case {
        const char* name;
        const char* format;
        std::string magic;
    } cases[] = {{"page.png", "PNG", "\x89PNG"},
                 {"page.tif", "TIFF", "II*"},
                 {"page.jpg", "JPEG", "\xff\xd8\xff"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeTextFile(at("in.ppm"), ppm(200, 100));
        KVNMagick* image = kvnMagickRead(at("in.ppm").c_str());
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(kvnMagickWrite(image, at(c.name).c_str(), c.format, KVN_MAGICK_DEFAULT, 0), 0);
        kvnMagickFree(image);
        // Counted once the source and the render both exist, so any scratch file left by the
        // smoothing shows as a higher number.
        const size_t before = filesIn(dir);
        ASSERT_EQ(picSmoothRender(at(c.name).c_str(), 1), 0) << kvnErrorText();
        EXPECT_EQ(filesIn(dir), before);  // written beside and renamed over
        EXPECT_EQ(readTextFile(at(c.name)).substr(0, c.magic.size()), c.magic);
        KVNMagick* back = kvnMagickRead(at(c.name).c_str());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(kvnMagickWidth(back), 100);
        EXPECT_EQ(kvnMagickHeight(back), 50);
        kvnMagickFree(back);
    }

    // A render that cannot be read stays as it is, with the library's text.
    writeTextFile(at("broken.png"), "not an image");
    // The smoothing reports its own code here, not the KVN_ERR_IMAGE_LIBRARY that a direct read of
    // a bad file gives; the cause survives only in the text after the fixed prefix.
    EXPECT_EQ(picSmoothRender(at("broken.png").c_str(), 0), KVN_ERR_SYSTEM);
    EXPECT_EQ(
        std::string(kvnErrorText()).rfind("Could not smooth Page Render with ImageMagick. ", 0), 0u)
        << kvnErrorText();
    EXPECT_EQ(readTextFile(at("broken.png")), "not an image");
    EXPECT_EQ(picSmoothRender(at("none.png").c_str(), 0), KVN_ERR_SYSTEM);
    // A failed smoothing must not create the file it was asked to replace.
    EXPECT_FALSE(std::filesystem::exists(at("none.png")));
}

}  // namespace
