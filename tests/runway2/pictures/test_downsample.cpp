// Image downsampling of built pages: which images are candidates, how they
// are resampled, cropped and written, and what stays when the image
// library or the user stops the work.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/pictures/kvndownsample.h"
#include "runway2/pictures/kvnmagick.h"
#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/runway2/runwaytest.h"

namespace {

// compressBound gives the worst-case size for the buffer. compress2 takes that capacity in size
// and puts the real length back, so the resize must follow it, or the stream would end in stray
// zero bytes. The result is a zlib stream, the form that FlateDecode reads.
std::string deflate(const std::string& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                        reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 6),
              Z_OK);
    out.resize(size);
    return out;
}

// One image of a built page: its size, colour space and depth, samples
// (a gradient unless given), and where it is drawn (cm operands).
struct Img {
    // The tests fill this struct by position, so a new or moved field shifts the values in each
    // braced case.
    int width, height;
    std::string space = "/DeviceRGB";
    int bits = 8;
    // There is no default: an image that is drawn needs a placement, and only one used just for
    // its samples can leave it empty.
    std::string placement;   // "a b c d e f"
    std::string extra = "";  // more dictionary entries
    // When this is set, imagesPdf neither generates samples nor adds a FlateDecode entry, so the
    // data must match the size and colour space given above.
    std::string coded = "";  // data already coded (with its Filter in extra)
};

// Indexed is matched by prefix because its palette follows in the same string. It has one
// component, the palette index, whatever its base space. A space not named here counts as three
// components.
int componentsOf(const std::string& space) {
    if (space == "/DeviceGray") return 1;
    if (space == "/DeviceCMYK") return 4;
    return space.rfind("[/Indexed", 0) == 0 ? 1 : 3;
}

// Rows are padded to whole bytes, as PDF image data requires: 300 one-bit grey pixels take 38
// bytes, not 37.5. At 8 bits the value rises along the row and shifts by one per row, wrapping at
// 256: with 900 bytes a row, byte 450 of row 10 is 127 + 10 = 137. At other depths bands of four
// rows alternate between 0x0f and 0xf0.
std::string samples(const Img& m) {
    const int n = componentsOf(m.space);
    const int rowBytes = (m.width * n * m.bits + 7) / 8;
    std::string raw(size_t(rowBytes) * size_t(m.height), '\0');
    for (int y = 0; y < m.height; y++)
        for (int b = 0; b < rowBytes; b++)
            raw[size_t(y) * size_t(rowBytes) + size_t(b)] =
                char(m.bits == 8 ? (b * 255 / rowBytes + y) & 0xff : ((y / 4) % 2 ? 0xf0 : 0x0f));
    return raw;
}

// A page (400 x 400 unless given) drawing the images in order; more
// objects (from number 30) as given.
std::string imagesPdf(const std::vector<Img>& images, const std::string& mediaBox = "0 0 400 400",
                      const std::vector<std::string>& more = {}) {
    PdfBuild b;
    // Images are numbered from 10 and the extra objects from 30, so a twenty-first image would
    // overwrite the first extra object. Image dictionaries refer to the extras by these fixed
    // numbers, such as 30 0 R for the first.
    for (size_t i = 0; i < more.size(); i++) b.objects[30 + int(i)] = more[i];
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    std::string xobjects, content;
    for (size_t i = 0; i < images.size(); i++) {
        const Img& m = images[i];
        const int number = 10 + int(i);
        const std::string name = "/Im" + std::to_string(i);
        xobjects += name + " " + std::to_string(number) + " 0 R ";
        // The q and Q around each image keep its cm from adding to the matrix of the next one.
        content += "q " + m.placement + " cm " + name + " Do Q\n";
        std::string dict = "/Type /XObject /Subtype /Image /Width " + std::to_string(m.width) +
                           " /Height " + std::to_string(m.height) + " /ColorSpace " + m.space +
                           " /BitsPerComponent " + std::to_string(m.bits) + " " + m.extra;
        if (m.coded.empty()) dict += " /Filter /FlateDecode";
        b.objects[number] = PdfBuild::stream(dict, m.coded.empty() ? deflate(samples(m)) : m.coded);
    }
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [" + mediaBox +
                   "] /Contents 4 0 R /Resources << /XObject << " + xobjects + ">> >> >>";
    b.objects[4] = PdfBuild::stream("", content);
    return b.classic();
}

// A JPEG of the size made through the image library.
std::string jpegOf(int width, int height) {
    // A binary PPM: the header announces 255 as the largest sample, and exactly three bytes per
    // pixel must follow. Red and green repeat with different periods while blue is constant, so
    // the picture isn't flat.
    std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int i = 0; i < width * height; i++) ppm += std::string{char(i % 251), char(i % 199), 'x'};
    writeTextFile("in.ppm", ppm);
    // The library is started and stopped around this one use, and the image is freed before the
    // stop. Both file names are relative, so the files land in the current directory.
    kvnMagickStart();
    KVNMagick* image = kvnMagickRead("in.ppm");
    EXPECT_NE(image, nullptr);
    EXPECT_EQ(kvnMagickWrite(image, "in.jpg", "JPEG", KVN_MAGICK_JPEG, 90), 0);
    kvnMagickFree(image);
    kvnMagickStop();
    return readTextFile("in.jpg");
}

// What a page's image looks like after the work.
struct Seen {
    int width, height;
    double xres, yres;
    std::string filter;
    DPRect box;
};

// The braces zero what isn't set here, so cropping and grey conversion are off until a test turns
// them on. As the cases below show, output 0 keeps the kind of coding, 1 writes JPEG and 2 writes
// Flate.
KVNDownsampleSettings colourOnly(int threshold, int target, int output) {
    KVNDownsampleSettings s{};
    s.colourThreshold = threshold;
    s.colourTarget = target;
    s.colourOutput = output;
    s.greyThreshold = s.monoThreshold = 1 << 30;  // other classes left alone
    s.colourQuality = s.greyQuality = 75;
    return s;
}

// Image work files of this process in the temporary folder.
size_t workFiles() {
    const std::string prefix = "vandu" + std::to_string(getpid());
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator("/tmp")) {
        const std::string name = e.path().filename().string();
        const std::string ext = e.path().extension().string();
        if (name.rfind(prefix, 0) == 0 &&
            (ext == ".tif" || ext == ".tiff" || ext == ".png" || ext == ".jpg"))
            n++;
    }
    return n;
}

// Holds one document and its first page at a time. A test opens a built PDF, runs the downsampling
// on the page and reads the outcome back through Images, and it may open another document
// afterwards.
class DownsampleTest : public RunwayTest {
protected:
    KVNDoc* doc = nullptr;
    KVNPage* page = nullptr;

    void Open(const std::string& pdf) {
        // The previous document is let go before its file, which has the same name, is
        // overwritten.
        Close();
        writeTextFile(at("in.pdf"), pdf);
        doc = kvnDocCreate(runway, at("in.pdf").c_str(), 0);
        ASSERT_NE(doc, nullptr) << kvnErrorText();
        page = kvnDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr) << kvnErrorText();
    }
    // The page is released before the document it came from. Clearing both pointers lets TearDown
    // call this again after a test has closed by itself, without releasing anything twice.
    void Close() {
        kvnPageRelease(page);
        kvnDocFree(doc);
        page = nullptr;
        doc = nullptr;
    }
    void TearDown() override {
        Close();
        // A test stopped early by a failed assertion may leave its progress attached to the
        // runway, so it is detached here before the base class tears down.
        kvnRunwaySetProgress(runway, nullptr);
        RunwayTest::TearDown();
    }

    // Copies what the checks need out of the page's image objects, so a result taken before the
    // downsampling can still be compared once the objects have changed.
    std::vector<Seen> Images() {
        std::vector<Seen> out;
        EXPECT_EQ(dpPageParse(page->enginePage), 0);
        int32_t n = 0;
        DPVisObj** images = dpPageGetImageArray(page->enginePage, &n, 1);
        for (int32_t i = 0; i < n; i++) {
            Seen s{};
            const DPPicInfo* info = dpImageGetPicInfo(images[i]);
            // An image without picture information is reported as 0 x 0, which fails the size
            // checks instead of crashing.
            s.width = info ? info->width : 0;
            s.height = info ? info->height : 0;
            double w = 0, h = 0;
            dpImageComputeResolution(nullptr, images[i], &s.xres, &s.yres, &w, &h);
            const char* f = dpImageGetFilterName(images[i]);
            s.filter = f ? f : "";
            s.box = images[i]->bbox;
            // Puts the edges in a fixed order, so that boxes compare edge by edge for mirrored
            // placements too: -72 0 0 -72 200 200 covers 128 to 200 both ways.
            rectNormalise(&s.box);
            out.push_back(s);
        }
        // Only the array belongs to the caller; the image objects stay with the page.
        free(images);
        return out;
    }
};

// Most cases draw the image 72 points wide, which is one inch, so its width in pixels is also its
// resolution: 300 pixels are 300 dpi, and a target of 150 leaves 150 pixels.
TEST_F(DownsampleTest, ResamplesCropsAndWritesAsTheSettingsSay) {
    const std::string jpeg = jpegOf(300, 300);
    struct Case {
        const char* name;
        Img image;
        KVNDownsampleSettings settings;
        int replaced;
        int width, height;  // pixels afterwards
        double dpi;         // resolution afterwards (0: not checked)
        const char* filter;
    } cases[] = {
        {"300 dpi over threshold 150 goes to 150",
         {300, 300, "/DeviceRGB", 8, "72 0 0 72 100 100"},
         colourOnly(150, 150, 2),
         1,
         150,
         150,
         150,
         "FlateDecode"},
        {"100 dpi stays",
         {100, 100, "/DeviceRGB", 8, "72 0 0 72 100 100"},
         colourOnly(150, 150, 2),
         0,
         100,
         100,
         100,
         "FlateDecode"},
        {"threshold 0 takes every large image",
         {100, 100, "/DeviceRGB", 8, "72 0 0 72 100 100"},
         colourOnly(0, 72, 2),
         1,
         72,
         72,
         72,
         "FlateDecode"},
        {"kind 0 keeps a JPEG a JPEG",
         {300, 300, "/DeviceRGB", 8, "72 0 0 72 100 100", "/Filter /DCTDecode", jpeg},
         colourOnly(150, 150, 0),
         1,
         150,
         150,
         150,
         "DCTDecode"},
        {"kind 0 writes Zip TIFF for Flate",
         {300, 300, "/DeviceRGB", 8, "72 0 0 72 100 100"},
         colourOnly(150, 150, 0),
         1,
         150,
         150,
         150,
         "FlateDecode"},
        {"kind 1 writes JPEG",
         {300, 300, "/DeviceRGB", 8, "72 0 0 72 100 100"},
         colourOnly(150, 150, 1),
         1,
         150,
         150,
         150,
         "DCTDecode"},
        {"a mirrored placement keeps its matrix",
         {300, 300, "/DeviceRGB", 8, "-72 0 0 -72 200 200"},
         colourOnly(150, 150, 2),
         1,
         150,
         150,
         150,
         "FlateDecode"},
        {"image mask untouched",
         {300, 300, "/DeviceGray", 1, "72 0 0 72 100 100", "/ImageMask true"},
         [] {
             // The grey and mono thresholds are opened as well, so the mask stays because it is a
             // mask and not because a threshold spared it.
             KVNDownsampleSettings s = colourOnly(0, 72, 2);
             s.greyThreshold = s.monoThreshold = 0;
             s.greyTarget = s.monoTarget = 72;
             return s;
         }(),
         0,
         300,
         300,
         300,
         "FlateDecode"},
        {"Indexed untouched",
         {300, 300, "[/Indexed /DeviceRGB 1 <ff000000ff00>]", 8, "72 0 0 72 100 100"},
         colourOnly(0, 72, 2),
         0,
         300,
         300,
         300,
         "FlateDecode"},
        {"one-bit CMYK untouched",
         {296, 300, "/DeviceCMYK", 1, "72 0 0 72 100 100"},
         colourOnly(0, 72, 2),
         0,
         296,
         300,
         0,
         "FlateDecode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(imagesPdf({c.image}));
        const std::vector<Seen> seen = Images();
        ASSERT_EQ(seen.size(), 1u);
        const DPRect before = seen[0].box;
        // Starts at a value that can't be a result, so the call has to write the count even when
        // it replaces nothing.
        int32_t count = -1;
        DPRect area{1, 1, 1, 1};
        KVNDownsampleStats stats{};
        ASSERT_EQ(kvnPageDownsampleImages(page, &c.settings, &count, &area, &stats), 0)
            << kvnErrorText();
        EXPECT_EQ(count, c.replaced);
        const std::vector<Seen> after = Images();
        ASSERT_EQ(after.size(), 1u);
        // One pixel of tolerance allows for rounding of the new size.
        EXPECT_NEAR(after[0].width, c.width, 1);
        EXPECT_NEAR(after[0].height, c.height, 1);
        if (c.dpi > 0) {
            EXPECT_NEAR(std::max(after[0].xres, after[0].yres), c.dpi, 1);
        }
        EXPECT_EQ(after[0].filter, c.filter);
        // The image stays where it was.
        EXPECT_NEAR(after[0].box.left, before.left, 0.01);
        EXPECT_NEAR(after[0].box.bottom, before.bottom, 0.01);
        EXPECT_NEAR(after[0].box.right, before.right, 0.01);
        EXPECT_NEAR(after[0].box.top, before.top, 0.01);
        // The area returned covers what was replaced, here the single image's box. When nothing
        // was replaced it must be empty, and the image must be counted once among the reasons for
        // leaving it.
        if (c.replaced) {
            EXPECT_NEAR(area.left, before.left, 0.01);
            EXPECT_NEAR(area.top, before.top, 0.01);
        } else {
            EXPECT_TRUE(rectIsEmpty(&area));
            EXPECT_EQ(stats.masks + stats.indexed + stats.cmykOneBit + stats.skipped, 1);
        }
    }
}

// One image for each reason to be left. The last has 100 dpi, under the threshold of 150, and so
// counts as skipped; the other three are counted by their kind.
TEST_F(DownsampleTest, CountsWhatItLeaves) {
    Open(imagesPdf({{300, 300, "/DeviceGray", 1, "72 0 0 72 0 0", "/ImageMask true"},
                    {300, 300, "[/Indexed /DeviceRGB 1 <ff000000ff00>]", 8, "72 0 0 72 0 0"},
                    {296, 300, "/DeviceCMYK", 1, "72 0 0 72 0 0"},
                    {100, 100, "/DeviceRGB", 8, "72 0 0 72 0 0"}}));
    KVNDownsampleSettings s = colourOnly(150, 72, 2);
    int32_t count = -1;
    KVNDownsampleStats stats{};
    ASSERT_EQ(kvnPageDownsampleImages(page, &s, &count, nullptr, &stats), 0) << kvnErrorText();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(stats.masks, 1);
    EXPECT_EQ(stats.indexed, 1);
    EXPECT_EQ(stats.cmykOneBit, 1);
    EXPECT_EQ(stats.skipped, 1);
}

TEST_F(DownsampleTest, CropsToTheVisiblePartWithAMargin) {
    struct Case {
        // The margin is added only on the side that is cut. The second image shows 20 of its 40
        // columns on the 400-point page, from 380 to 400, and keeps 20 + 10 = 30; its height lies
        // wholly on the page and stays 40.
        const char* name;
        Img image;
        int width, height;
    } cases[] = {
        // 200 pixels over 200 points, half of it left of the page: 100 + 10.
        {"half off the page", {200, 100, "/DeviceRGB", 8, "200 0 0 100 -100 50"}, 110, 100},
        // Small images are cropped though never resampled.
        {"40 x 40 hanging off", {40, 40, "/DeviceRGB", 8, "40 0 0 40 380 100"}, 30, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(imagesPdf({c.image}));
        // The huge threshold rules out resampling, so a change in size can come only from the
        // crop. A crop alone still counts as a replacement.
        KVNDownsampleSettings s = colourOnly(1 << 30, 0, 2);
        s.cropToVisible = 1;
        int32_t count = -1;
        ASSERT_EQ(kvnPageDownsampleImages(page, &s, &count, nullptr, nullptr), 0) << kvnErrorText();
        EXPECT_EQ(count, 1);
        const std::vector<Seen> after = Images();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].width, c.width);
        EXPECT_EQ(after[0].height, c.height);
        // Still one point per pixel: the kept part is placed where it was.
        EXPECT_NEAR(after[0].xres, 72, 0.5);
    }
}

TEST_F(DownsampleTest, ConvertsColourToGrey) {
    Open(imagesPdf({{300, 300, "/DeviceRGB", 8, "72 0 0 72 100 100"}}));
    // The image is also over the threshold, so resampling and grey conversion happen in the same
    // call.
    KVNDownsampleSettings s = colourOnly(150, 150, 2);
    s.convertToGrey = 1;
    int32_t count = 0;
    ASSERT_EQ(kvnPageDownsampleImages(page, &s, &count, nullptr, nullptr), 0) << kvnErrorText();
    ASSERT_EQ(count, 1);
    int32_t n = 0;
    DPVisObj** images = dpPageGetImageArray(page->enginePage, &n, 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(dpImageIsGray(page->enginePage, images[0]), 1);
    free(images);
}

TEST_F(DownsampleTest, KeepsMasksAndLayer) {
    // Serves only as the source of the soft mask's samples and is never drawn, hence the empty
    // placement.
    Img grey{300, 300, "/DeviceGray", 8, ""};
    Open(imagesPdf(
        {{300, 300, "/DeviceRGB", 8, "72 0 0 72 100 100",
          "/Mask [250 255 250 255 250 255] /SMask 30 0 R /OC 31 0 R"}},
        "0 0 400 400",
        {PdfBuild::stream("/Type /XObject /Subtype /Image /Width 300 /Height 300 "
                          "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                          deflate(samples(grey))),
         "<< /Type /OCG /Name (layer) >>"}));
    KVNDownsampleSettings s = colourOnly(150, 150, 2);
    int32_t count = 0;
    ASSERT_EQ(kvnPageDownsampleImages(page, &s, &count, nullptr, nullptr), 0) << kvnErrorText();
    ASSERT_EQ(count, 1);
    int32_t n = 0;
    DPVisObj** images = dpPageGetImageArray(page->enginePage, &n, 0);
    ASSERT_EQ(n, 1);
    // The dictionary is fetched before the array is freed; freeing the array doesn't touch the
    // image it belongs to.
    DPDict* dict = dpImageGetStreamDict(images[0]);
    free(images);
    ASSERT_NE(dict, nullptr);
    // Checks that the entries are still present after the replacement, not what they hold.
    for (const char* key : {"Mask", "SMask", "OC"}) {
        SCOPED_TRACE(key);
        EXPECT_NE(dpDictRawValue(dict, key), nullptr);
    }
}

// The library's limits, a cancel: the failing image and the page stay as
// they were, images done before stay done, no work file is left.
TEST_F(DownsampleTest, StopsCleanly) {
    const size_t filesBefore = workFiles();
    // Wider than the library takes (16384 pixels by its policy).
    Open(imagesPdf({{300, 300, "/DeviceRGB", 8, "72 0 0 72 0 0"},
                    {16500, 60, "/DeviceGray", 8, "400 0 0 20 0 200"}}));
    KVNDownsampleSettings s = colourOnly(150, 150, 2);
    // Lets the wide grey image in as a candidate: 16500 pixels over 400 points are 2970 dpi. Its
    // target of 72 dpi would need only about 400 pixels, so it is the source that exceeds the
    // limit.
    s.greyThreshold = 0;
    s.greyTarget = 72;
    s.greyOutput = 2;
    int32_t count = -1;
    EXPECT_EQ(kvnPageDownsampleImages(page, &s, &count, nullptr, nullptr), KVN_ERR_IMAGE_LIBRARY);
    // Searching backwards from position 0 tests for a prefix. The text must begin with the module
    // and error code, and the next check wants the library's own reason passed on in it.
    EXPECT_EQ(std::string(kvnErrorText()).rfind("kvndownsample.cpp unknown 1379 ", 0), 0u)
        << kvnErrorText();
    EXPECT_NE(std::string(kvnErrorText()).find("limit"), std::string::npos) << kvnErrorText();
    // The count is written on failure too and tells how many images were finished before it.
    EXPECT_EQ(count, 1);
    std::vector<Seen> after = Images();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].width, 150);
    EXPECT_EQ(after[1].width, 16500);
    EXPECT_EQ(workFiles(), filesBefore + 1);  // the first image's file, the document's

    // A cancel before the first image: nothing replaced, no error.
    Open(imagesPdf({{300, 300, "/DeviceRGB", 8, "72 0 0 72 0 0"},
                    {300, 300, "/DeviceRGB", 8, "72 0 0 72 200 200"}}));
    KVNProgress* progress = kvnProgressCreate(100);
    int calls = 0;
    // The lambda captures nothing, so its state travels through the user pointer to calls. It
    // answers 0 the first time and 1 from the second call on, so the first image is done and the
    // work stops at the second.
    kvnProgressSetCallbacks(
        progress, nullptr, nullptr,
        [](void* user) -> int { return ++*static_cast<int*>(user) > 1; }, nullptr, &calls);
    kvnRunwaySetProgress(runway, progress);
    count = -1;
    // Unlike a library failure, a cancel returns 0; only the count shows that the work ended
    // early.
    EXPECT_EQ(kvnPageDownsampleImages(page, &s, &count, nullptr, nullptr), 0) << kvnErrorText();
    EXPECT_EQ(count, 1);  // the second image's check cancels
    after = Images();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].width, 150);
    EXPECT_EQ(after[1].width, 300);
    // Opening this document closed the one before, and that removed its work file; otherwise there
    // would be two more than at the start.
    EXPECT_EQ(workFiles(), filesBefore + 1);  // the placed image's file, the document's
    // Detached before it is freed, so the runway never holds a pointer to a freed progress.
    kvnRunwaySetProgress(runway, nullptr);
    kvnProgressFree(progress);
    // A placed image's work file lives as long as its document, so the count returns to the start
    // only after this.
    Close();
    EXPECT_EQ(workFiles(), filesBefore);
}

TEST_F(DownsampleTest, SavedPagesPassTheChecker) {
    Open(imagesPdf({{300, 300, "/DeviceRGB", 8, "72 0 0 72 100 100"},
                    {200, 100, "/DeviceRGB", 8, "200 0 0 100 -100 250"}}));
    // The two images take different paths: the first goes from 300 to 100 dpi, while the second,
    // at 72 dpi, is below the threshold and is only cropped. Both are written as JPEG.
    KVNDownsampleSettings s = colourOnly(150, 100, 1);
    s.cropToVisible = 1;
    int32_t count = 0;
    ASSERT_EQ(kvnPageDownsampleImages(page, &s, &count, nullptr, nullptr), 0) << kvnErrorText();
    EXPECT_EQ(count, 2);
    // Saves the engine's document while the page is still held, so the replaced images are what
    // the checker reads.
    ASSERT_EQ(dpDocSerialise(at("out.pdf").c_str(), page->enginePage->doc, 0, 0, 0, 0, nullptr, 0),
              0)
        << kvnErrorText();
    const ProcResult check = qpdfCheck(at("out.pdf"));
    EXPECT_EQ(check.status, 0) << check.out;
}

}  // namespace
