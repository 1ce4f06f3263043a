// The band writers through the render entry: every band pass fills its rows
// with a known pattern (test code in place of the drawing code) and hands
// them to the writer the format chose; the files are then read back with
// libpng, libtiff, djpeg and as plain bytes.
#include <gtest/gtest.h>

#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnscope.h"
#include "global/geom/quad.h"
#include "global/image/kvncolor.h"
#include "global/image/kvnimage.h"
#include "global/image/kvntiff.h"
#include "rip/job/ripdraw.h"
#include "rip/write/ripwrite.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Byte i of output row y as the fill writes it, whatever the device.
uint8_t Sample(int64_t i, int64_t y) { return uint8_t((3 * i + 5 * y) % 256); }

int gFailAtBand = -1;  // the pass (band number) whose end fails before writing
int gSkipBand = -1;    // the pass whose end hands nothing to the writer yet answers 0

int fillBegin(RenderContext* ctx, const DPRect* media, const DPRect* crop) {
    return ripBeginPage(ctx, media, crop);
}
int noText(RenderContext*, DPVisObj*, DPQuad*, void*, void*, void*, void*) { return 0; }
int noPath(RenderContext*, intptr_t, intptr_t, DPVisObj*, int, int) { return 0; }
int noClip(RenderContext*) { return 0; }
int noImage(RenderContext*, DPQuad*, DPVisObj*, DPPicInfo*) { return 0; }
int noPoly(RenderContext*, const RipPoint*, int32_t, const DPColour*, float) { return 0; }
// Fills the band's rows with the pattern, then ends the band as slot 8 does.
int fillEnd(RenderContext* ctx) {
    if (ctx->bandNumber == gFailAtBand) return KVN_FAIL(KVN_ERR_RENDER, "band refused by the test");
    if (ctx->bandNumber == gSkipBand) return 0;
    int64_t stride = (int64_t(ctx->deviceBitsPerPixel) * ctx->outputWidth + 7) / 8;
    for (int32_t r = 0; r < ctx->bandEndRow - ctx->bandTopRow; r++) {
        for (int64_t i = 0; i < stride; i++)
            ctx->bandBitmap[r * stride + i] = Sample(i, ctx->bandTopRow + r);
    }
    return ripEndBand(ctx);
}
const RipCallbacks kFill{fillBegin, noText, noPath, noClip, noClip,
                         noImage,   noPoly, noPoly, fillEnd};

// Every band was written: 0, or 26 for a service of the page outside the
// writers that is not built yet (the render names it and still completes).
bool Written(int rc) { return rc == 0 || rc == KVN_ERR_NOT_AVAILABLE; }

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        int c;
        while ((c = fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
        fclose(f);
    }
    return bytes;
}

// What the pattern gives for the dithered grey device: the whole page
// diffused row after row, (w + 7) / 8 bytes a row.
std::vector<uint8_t> DitheredPattern(int32_t w, int32_t h) {
    std::vector<uint8_t> out;
    std::vector<float> carried(size_t(w), 0.0f), scratch(size_t(w), 0.0f);
    std::vector<uint8_t> row(static_cast<size_t>(w));
    int nothingCarried = 1;
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) row[size_t(x)] = Sample(x, y);
        kvnColorDitherRow(row.data(), carried.data(), scratch.data(), w, 0, &nothingCarried);
        out.insert(out.end(), row.begin(), row.begin() + (w + 7) / 8);
    }
    return out;
}

// Nothing but the named file in the folder: no temporary file stays behind.
std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class RipWriteTest : public DocFileTest {
protected:
    DPPage* page = nullptr;
    DPRect area{800, 0, 0, 600};

    void SetUp() override {
        DocFileTest::SetUp();
        PdfBuild b = onePage();
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >>";
        ASSERT_NE(Open(b.classic(), "in.pdf"), nullptr);
        page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(dpPageParse(page), 0);
        std::filesystem::create_directory(at("out"));
        gFailAtBand = -1;
        gSkipBand = -1;
    }
    void TearDown() override {
        if (page) dpPageFree(page);
        DocFileTest::TearDown();
    }

    // width x height pixels; the budget in kilobytes sets the bands.
    RenderRequest Request(int32_t format, int32_t device, int32_t width, int32_t height,
                          const std::string& name, int32_t budgetKB = 20000) {
        RenderRequest rq{};
        rq.document = doc;
        rq.page = page;
        rq.format = format;
        rq.device = device;
        rq.jpegQuality = 85;
        rq.area = &area;
        rq.outputWidth = float(width);
        rq.outputHeight = float(height);
        rq.bandBudget = budgetKB;
        rq.noAnnotations = 1;
        if (!name.empty())
            snprintf(rq.outputPath, sizeof rq.outputPath, "%s", at("out/" + name).c_str());
        return rq;
    }
};

// PNG rows read back by libpng; alpha, when there is some, last in each pixel.
std::vector<uint8_t> DecodePng(const std::string& path, png_image* image) {
    memset(image, 0, sizeof *image);
    image->version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> pixels;
    if (!png_image_begin_read_from_file(image, path.c_str())) return pixels;
    pixels.resize(PNG_IMAGE_SIZE(*image));
    if (!png_image_finish_read(image, nullptr, pixels.data(), 0, nullptr)) pixels.clear();
    return pixels;
}

// Several bands of each device into PNG and into raw rows: the PNG decodes
// to the raw rows, which are the pattern (blue-green-red pixels arrive as
// red, green, blue, alpha).
TEST_F(RipWriteTest, PngDecodesToTheRawRows) {
    struct Case {
        const char* name;
        int32_t device;
        int32_t bytes;  // per pixel
        uint32_t pngFormat;
    } cases[] = {
        {"grey", RIP_DEVICE_GREY, 1, PNG_FORMAT_GRAY},
        {"rgb", RIP_DEVICE_RGB, 3, PNG_FORMAT_RGB},
        {"rgb plus 255", RIP_DEVICE_RGBX, 4, PNG_FORMAT_RGBA},
        {"bgr plus 255", RIP_DEVICE_BGRX, 4, PNG_FORMAT_RGBA},
    };
    const int32_t w = 300, h = 50;
    for (const Case& c : cases) {
        RenderRequest raw = Request(RIP_FORMAT_RAW, c.device, w, h, "rows.raw", 10);
        ASSERT_TRUE(Written(ripRenderPageWith(&raw, &kFill))) << c.name << ": " << kvnErrorText();
        RenderRequest png = Request(RIP_FORMAT_PNG, c.device, w, h, "page.png", 10);
        ASSERT_TRUE(Written(ripRenderPageWith(&png, &kFill))) << c.name << ": " << kvnErrorText();

        std::vector<uint8_t> rows = ReadBytes(at("out/rows.raw"));
        ASSERT_EQ(rows.size(), size_t(w) * c.bytes * h) << c.name;
        for (int32_t y = 0; y < h; y++) {
            for (int32_t i = 0; i < w * c.bytes; i++)
                ASSERT_EQ(rows[size_t(y) * w * c.bytes + i], Sample(i, y)) << c.name << " " << y;
        }
        png_image image;
        std::vector<uint8_t> pixels = DecodePng(at("out/page.png"), &image);
        ASSERT_FALSE(pixels.empty()) << c.name;
        EXPECT_EQ(image.width, uint32_t(w));
        EXPECT_EQ(image.height, uint32_t(h));
        EXPECT_EQ(image.format, c.pngFormat) << c.name;
        std::vector<uint8_t> expected = rows;
        if (c.device == RIP_DEVICE_BGRX)
            for (size_t i = 0; i + 3 < expected.size(); i += 4)
                std::swap(expected[i], expected[i + 2]);
        EXPECT_TRUE(pixels == expected) << c.name;
        EXPECT_EQ(Listing(at("out")), (std::vector<std::string>{"page.png", "rows.raw"})) << c.name;
    }
}

// Dithered grey: (w + 7) / 8 bytes a row and outputHeight rows, diffused
// without a seam across the band boundary; an empty path writes nothing.
TEST_F(RipWriteTest, DitheredGreyRawRows) {
    const int32_t w = 301, h = 50;  // 10 KB: bands of 34 and 16 rows
    RenderRequest rq = Request(RIP_FORMAT_RAW, RIP_DEVICE_GREY_DITHER, w, h, "rows.raw", 10);
    ASSERT_TRUE(Written(ripRenderPageWith(&rq, &kFill))) << kvnErrorText();
    std::vector<uint8_t> rows = ReadBytes(at("out/rows.raw"));
    EXPECT_EQ(rows.size(), size_t((w + 7) / 8) * h);
    EXPECT_TRUE(rows == DitheredPattern(w, h));

    RenderRequest none = Request(RIP_FORMAT_RAW, RIP_DEVICE_RGB, w, h, "");
    EXPECT_TRUE(Written(ripRenderPageWith(&none, &kFill)));
    EXPECT_EQ(Listing(at("out")), (std::vector<std::string>{"rows.raw"}));
}

// Device 101 into TIFF: one bit a sample, min-is-white, rows the inverse
// of the diffused bits (set bits are white there).
TEST_F(RipWriteTest, DitheredGreyTiffIsOneBitMinIsWhite) {
    const int32_t w = 301, h = 50;
    RenderRequest rq = Request(RIP_FORMAT_TIFF, RIP_DEVICE_GREY_DITHER, w, h, "page.tif", 10);
    ASSERT_TRUE(Written(ripRenderPageWith(&rq, &kFill))) << kvnErrorText();
    TIFF* t = TIFFOpen(at("out/page.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint16_t bits = 0, photometric = 99, samples = 0;
    uint32_t width = 0, length = 0;
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &length);
    EXPECT_EQ(bits, 1);
    EXPECT_EQ(samples, 1);
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(width, uint32_t(w));
    EXPECT_EQ(length, uint32_t(h));
    std::vector<uint8_t> expected = DitheredPattern(w, h);
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(t)));
    int32_t rowBytes = (w + 7) / 8;
    for (uint32_t y = 0; y < length; y++) {
        ASSERT_EQ(TIFFReadScanline(t, line.data(), y), 1);
        for (int32_t i = 0; i < rowBytes; i++) {
            uint8_t mask = i + 1 < rowBytes ? 0xFF : uint8_t(0xFF << (8 * rowBytes - w));
            ASSERT_EQ(line[size_t(i)] & mask, ~expected[size_t(y) * rowBytes + i] & mask)
                << "row " << y << " byte " << i;
        }
    }
    TIFFClose(t);
}

// Two 'M' renders into the caller's stream: a two-page TIFF, the stream
// still open after each render (and after a failed one) until its owner
// frees it.
TEST_F(RipWriteTest, TwoRendersIntoOneStreamGiveTwoPages) {
    KVNImageStream* stream = kvnImageStreamCreate(KVN_IMAGE_TIFF, at("out/book.tif").c_str());
    ASSERT_NE(stream, nullptr);
    const int32_t sizes[2][2] = {{40, 30}, {25, 60}};
    for (const auto& size : sizes) {
        RenderRequest rq =
            Request(RIP_FORMAT_TIFF_APPEND, RIP_DEVICE_RGB, size[0], size[1], "book.tif", 1);
        rq.imageStream = stream;
        ASSERT_TRUE(Written(ripRenderPageWith(&rq, &kFill))) << kvnErrorText();
        EXPECT_NE(kvnTIFFStreamGetHandle(stream), nullptr);
    }
    kvnImageStreamFree(stream);
    TIFF* t = TIFFOpen(at("out/book.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(t), 2);
    for (const auto& size : sizes) {
        uint32_t width = 0, length = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &length);
        EXPECT_EQ(width, uint32_t(size[0]));
        EXPECT_EQ(length, uint32_t(size[1]));
        std::vector<uint8_t> line(size_t(TIFFScanlineSize(t)));
        for (uint32_t y = 0; y < length; y++) {
            ASSERT_EQ(TIFFReadScanline(t, line.data(), y), 1);
            for (int32_t i = 0; i < size[0] * 3; i++) ASSERT_EQ(line[size_t(i)], Sample(i, y));
        }
        TIFFReadDirectory(t);
    }
    TIFFClose(t);

    // A failed render leaves the caller's stream open (and usable).
    stream = kvnImageStreamCreate(KVN_IMAGE_TIFF, at("out/other.tif").c_str());
    ASSERT_NE(stream, nullptr);
    RenderRequest rq = Request(RIP_FORMAT_TIFF_APPEND, RIP_DEVICE_RGB, 300, 50, "other.tif", 10);
    rq.imageStream = stream;
    gFailAtBand = 2;
    EXPECT_EQ(ripRenderPageWith(&rq, &kFill), KVN_ERR_RENDER);
    EXPECT_NE(kvnTIFFStreamGetHandle(stream), nullptr);
    kvnImageStreamFree(stream);
}

// JPEG at quality 85 decodes with djpeg to the page size, close to the pattern.
TEST_F(RipWriteTest, JpegDecodesWithDjpeg) {
    const int32_t w = 300, h = 50;
    RenderRequest rq = Request(RIP_FORMAT_JPEG, RIP_DEVICE_RGB, w, h, "page.jpg", 10);
    ASSERT_TRUE(Written(ripRenderPageWith(&rq, &kFill))) << kvnErrorText();
    ProcResult r = procRun({"djpeg", "-pnm", "-outfile", at("page.ppm"), at("out/page.jpg")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> ppm = ReadBytes(at("page.ppm"));
    std::string header = "P6\n300 50\n255\n";
    ASSERT_GT(ppm.size(), header.size());
    ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + long(header.size())), header);
    ASSERT_EQ(ppm.size(), header.size() + size_t(w) * 3 * h);
    // The pattern is smooth along a row: mean error of a few levels.
    double sum = 0;
    for (int32_t y = 0; y < h; y++)
        for (int32_t i = 0; i < w * 3; i++)
            sum += std::abs(int(ppm[header.size() + size_t(y) * w * 3 + i]) - int(Sample(i, y)));
    EXPECT_LT(sum / (double(w) * 3 * h), 40.0);
}

// Four-byte RGB devices into BMP and JPEG, which take no alpha: the pixels
// go out as R, G, B (blue-green-red ones reordered), the fourth byte dropped.
TEST_F(RipWriteTest, FourByteDevicesWriteRgbBmpAndJpeg) {
    auto le32 = [](const std::vector<uint8_t>& b, size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
               uint32_t(b[at + 3]) << 24;
    };
    const int32_t w = 301, h = 50;
    for (int32_t device : {RIP_DEVICE_BGRX, RIP_DEVICE_RGBX}) {
        // Sample index of red and blue within a pixel's four bytes.
        int32_t red = device == RIP_DEVICE_BGRX ? 2 : 0, blue = 2 - red;
        RenderRequest bmp = Request(RIP_FORMAT_BMP, device, w, h, "page.bmp", 10);
        ASSERT_TRUE(Written(ripRenderPageWith(&bmp, &kFill))) << device << ": " << kvnErrorText();
        std::vector<uint8_t> b = ReadBytes(at("out/page.bmp"));
        ASSERT_GT(b.size(), 54u) << device;
        ASSERT_EQ(le32(b, 18), uint32_t(w));
        ASSERT_EQ(int32_t(le32(b, 22)), -h);  // top row first
        ASSERT_EQ(b[28], 24) << device;
        size_t offset = le32(b, 10), stride = (size_t(w) * 3 + 3) / 4 * 4;
        ASSERT_EQ(b.size(), offset + stride * h) << device;
        for (int32_t y = 0; y < h; y++) {
            const uint8_t* row = b.data() + offset + stride * size_t(y);
            for (int32_t x = 0; x < w; x++) {
                ASSERT_EQ(row[3 * x], Sample(4 * x + blue, y)) << device << " " << x << "," << y;
                ASSERT_EQ(row[3 * x + 1], Sample(4 * x + 1, y)) << device;
                ASSERT_EQ(row[3 * x + 2], Sample(4 * x + red, y)) << device;
            }
        }

        RenderRequest jpg = Request(RIP_FORMAT_JPEG, device, w, h, "page.jpg", 10);
        ASSERT_TRUE(Written(ripRenderPageWith(&jpg, &kFill))) << device << ": " << kvnErrorText();
        ProcResult r = procRun({"djpeg", "-pnm", "-outfile", at("page.ppm"), at("out/page.jpg")});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<uint8_t> ppm = ReadBytes(at("page.ppm"));
        std::string header = "P6\n301 50\n255\n";
        ASSERT_EQ(ppm.size(), header.size() + size_t(w) * 3 * h) << device;
        ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + long(header.size())), header);
        double sum = 0;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                for (int32_t c = 0; c < 3; c++) {
                    int32_t i = c == 0 ? red : c == 2 ? blue : 1;
                    sum += std::abs(int(ppm[header.size() + (size_t(y) * w + x) * 3 + c]) -
                                    int(Sample(4 * x + i, y)));
                }
        EXPECT_LT(sum / (double(w) * 3 * h), 40.0) << device;
    }
}

// Four-byte RGB devices into TIFF: the fourth sample is marked as
// unassociated alpha.
TEST_F(RipWriteTest, FourByteDevicesTiffMarksAlpha) {
    for (int32_t device : {RIP_DEVICE_BGRX, RIP_DEVICE_RGBX}) {
        RenderRequest rq = Request(RIP_FORMAT_TIFF, device, 30, 20, "page.tif", 10);
        ASSERT_TRUE(Written(ripRenderPageWith(&rq, &kFill))) << device << ": " << kvnErrorText();
        TIFF* t = TIFFOpen(at("out/page.tif").c_str(), "r");
        ASSERT_NE(t, nullptr);
        uint16_t samples = 0, photometric = 99, count = 0;
        uint16_t* extra = nullptr;
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &count, &extra), 1) << device;
        EXPECT_EQ(samples, 4);
        EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
        ASSERT_EQ(count, 1) << device;
        EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);
        TIFFClose(t);
    }
    // Three samples stay without one.
    RenderRequest rq = Request(RIP_FORMAT_TIFF, RIP_DEVICE_RGB, 30, 20, "rgb.tif", 10);
    ASSERT_TRUE(Written(ripRenderPageWith(&rq, &kFill))) << kvnErrorText();
    TIFF* t = TIFFOpen(at("out/rgb.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint16_t count = 0;
    uint16_t* extra = nullptr;
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &count, &extra), 0);
    TIFFClose(t);
}

// A pass that hands no rows to the writer and still answers 0: the page is
// short, so no file is written and the render fails with 22.
TEST_F(RipWriteTest, ShortPageIsAWriteFailure) {
    struct Case {
        const char* name;
        int32_t format;
        const char* file;
    } cases[] = {
        {"png", RIP_FORMAT_PNG, "page.png"},   {"bmp", RIP_FORMAT_BMP, "page.bmp"},
        {"tiff", RIP_FORMAT_TIFF, "page.tif"}, {"jpeg", RIP_FORMAT_JPEG, "page.jpg"},
        {"raw", RIP_FORMAT_RAW, "page.raw"},
    };
    gSkipBand = 2;
    for (const Case& c : cases) {
        RenderRequest rq = Request(c.format, RIP_DEVICE_RGB, 300, 50, c.file, 10);
        EXPECT_EQ(ripRenderPageWith(&rq, &kFill), KVN_ERR_WRITE_FAILED) << c.name;
        EXPECT_NE(std::string(kvnErrorText()).find("rows written"), std::string::npos)
            << c.name << ": " << kvnErrorText();
        EXPECT_TRUE(Listing(at("out")).empty()) << c.name;
    }
}

int gPasses = 0;
RipCallbacks gDrawing;
int countedEndBand(RenderContext* ctx) {
    gPasses++;
    return gDrawing.endBand(ctx);
}

// Page 75 of the vector-only corpus file at 144 dpi in raw RGB: a budget of
// 64 KB takes several passes and gives the bytes of the 20,000 KB one.
TEST_F(RipWriteTest, VectorPageSameBytesWhateverTheBudget) {
    std::string source = std::string(ZV_CORPUS_DIR) + "/GeoTopo-komprimiert.pdf";
    if (!std::filesystem::exists(source)) GTEST_SKIP() << "no corpus";
    ProcResult gs = procRun({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
                             "-dFILTERTEXT", "-dFILTERIMAGE", "-o", at("geo-vec.pdf"), source});
    ASSERT_EQ(gs.status, 0) << gs.err;
    DPDOC* vec = dpDocOpen(at("geo-vec.pdf").c_str(), nullptr, 0);
    ASSERT_NE(vec, nullptr) << kvnErrorText();
    docs.push_back(vec);
    DPPage* p75 = dpDocGetPage(vec, 74);
    ASSERT_NE(p75, nullptr) << kvnErrorText();
    KVN_ON_EXIT { dpPageFree(p75); };
    DPRect crop{}, pageArea{};
    DPMatrix matrix;
    dpPageGetCropBox(p75, &crop);
    dpPageGetDefaultMatrix(p75, &matrix);
    dpRectTransform(&pageArea, &matrix, &crop);
    rectNormalise(&pageArea);
    const double scale = 144.0 / 72.0;
    double width = std::ceil(double(pageArea.right - pageArea.left) * scale - 1e-6);
    double height = std::ceil(double(pageArea.top - pageArea.bottom) * scale - 1e-6);
    pageArea.right = float(double(pageArea.left) + width / scale);
    pageArea.bottom = float(double(pageArea.top) - height / scale);

    ripDefaultCallbacks(&gDrawing);
    RipCallbacks callbacks = gDrawing;
    callbacks.endBand = countedEndBand;
    struct Run {
        int32_t budgetKB;
        const char* file;
        int passes;
    } runs[] = {{20000, "big.raw", 0}, {64, "small.raw", 0}};
    for (Run& run : runs) {
        RenderRequest rq{};
        rq.document = vec;
        rq.page = p75;
        rq.format = RIP_FORMAT_RAW;
        rq.device = RIP_DEVICE_RGB;
        rq.area = &pageArea;
        rq.outputWidth = float(width);
        rq.outputHeight = float(height);
        rq.resolution = 144;
        rq.bandBudget = run.budgetKB;
        snprintf(rq.outputPath, sizeof rq.outputPath, "%s",
                 at(std::string("out/") + run.file).c_str());
        gPasses = 0;
        ASSERT_TRUE(Written(ripRenderPageWith(&rq, &callbacks)))
            << run.budgetKB << ": " << kvnErrorText();
        run.passes = gPasses;
    }
    std::vector<uint8_t> big = ReadBytes(at("out/big.raw"));
    EXPECT_EQ(big.size(), size_t(width) * 3 * size_t(height));
    EXPECT_TRUE(big == ReadBytes(at("out/small.raw")));
    EXPECT_EQ(runs[0].passes, 1);
    EXPECT_GT(runs[1].passes, 1);
}

// Resolution 0 writes 72 dpi into every format's header.
TEST_F(RipWriteTest, ResolutionZeroStates72Dpi) {
    auto be32 = [](const std::vector<uint8_t>& b, size_t at) {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 |
               b[at + 3];
    };
    auto le32 = [](const std::vector<uint8_t>& b, size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
               uint32_t(b[at + 3]) << 24;
    };
    struct Case {
        const char* name;
        int32_t format;
        const char* file;
    } cases[] = {
        {"png", RIP_FORMAT_PNG, "p.png"},
        {"bmp", RIP_FORMAT_BMP, "p.bmp"},
        {"tiff", RIP_FORMAT_TIFF, "p.tif"},
        {"jpeg", RIP_FORMAT_JPEG, "p.jpg"},
    };
    for (const Case& c : cases) {
        RenderRequest rq = Request(c.format, RIP_DEVICE_RGB, 20, 10, c.file);
        ASSERT_EQ(rq.resolution, 0);
        ASSERT_TRUE(Written(ripRenderPageWith(&rq, &kFill))) << c.name << ": " << kvnErrorText();
        std::vector<uint8_t> b = ReadBytes(at(std::string("out/") + c.file));
        ASSERT_GT(b.size(), 64u) << c.name;
        double dpi = 0;
        if (c.format == RIP_FORMAT_PNG) {
            std::string s(b.begin(), b.end());
            size_t at = s.find("pHYs");
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(b[at + 12], 1);  // per metre
            EXPECT_EQ(be32(b, at + 4), be32(b, at + 8));
            dpi = be32(b, at + 4) * 0.0254;
        } else if (c.format == RIP_FORMAT_BMP) {
            EXPECT_EQ(le32(b, 38), le32(b, 42));
            dpi = le32(b, 38) * 0.0254;
        } else if (c.format == RIP_FORMAT_JPEG) {
            ASSERT_EQ(std::string(b.begin() + 6, b.begin() + 11), std::string("JFIF\0", 5));
            EXPECT_EQ(b[13], 1);  // dots per inch
            EXPECT_EQ(b[14] << 8 | b[15], b[16] << 8 | b[17]);
            dpi = b[14] << 8 | b[15];
        } else {
            TIFF* t = TIFFOpen(at("out/p.tif").c_str(), "r");
            ASSERT_NE(t, nullptr);
            float x = 0, y = 0;
            uint16_t unit = 0;
            TIFFGetField(t, TIFFTAG_XRESOLUTION, &x);
            TIFFGetField(t, TIFFTAG_YRESOLUTION, &y);
            TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
            TIFFClose(t);
            EXPECT_EQ(unit, RESUNIT_INCH);
            EXPECT_EQ(x, y);
            dpi = x;
        }
        EXPECT_EQ(std::lround(dpi), 72) << c.name << " " << dpi;
    }
}

// A failed render leaves no file: the target keeps its old bytes and no
// temporary file stays beside it. A raw write that fails gives 22.
TEST_F(RipWriteTest, FailedRenderLeavesNoFile) {
    struct Case {
        const char* name;
        int32_t format;
        const char* file;
    } cases[] = {
        {"png", RIP_FORMAT_PNG, "page.png"},   {"bmp", RIP_FORMAT_BMP, "page.bmp"},
        {"tiff", RIP_FORMAT_TIFF, "page.tif"}, {"jpeg", RIP_FORMAT_JPEG, "page.jpg"},
        {"raw", RIP_FORMAT_RAW, "page.raw"},
    };
    gFailAtBand = 2;
    for (const Case& c : cases) {
        writeTextFile(at(std::string("out/") + c.file), "old");
        RenderRequest rq = Request(c.format, RIP_DEVICE_RGB, 300, 50, c.file, 10);
        EXPECT_EQ(ripRenderPageWith(&rq, &kFill), KVN_ERR_RENDER) << c.name;
        EXPECT_EQ(readTextFile(at(std::string("out/") + c.file)), "old") << c.name;
        EXPECT_EQ(Listing(at("out")), std::vector<std::string>{c.file}) << c.name;
        std::filesystem::remove(at(std::string("out/") + c.file));
    }
    gFailAtBand = -1;

    // The file-size limit makes the third row's write fail.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 20000;
    setrlimit(RLIMIT_FSIZE, &small);
    RenderRequest rq = Request(RIP_FORMAT_RAW, RIP_DEVICE_RGB, 3000, 20, "big.raw");
    int rc = ripRenderPageWith(&rq, &kFill);
    std::string message = kvnErrorText();
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_EQ(rc, KVN_ERR_WRITE_FAILED);
    EXPECT_EQ(message.rfind("Raw image '" + at("out/big.raw") + "': ", 0), 0u) << message;
    EXPECT_TRUE(Listing(at("out")).empty());
}

}  // namespace
