// "pdfbench shadings --flatten", "pdfbench images" and "pdfbench image
// --with-mask" on pages made here: the flattened page checked with qpdf and
// rendered against the original (each shaded area close, nothing else
// changed, a shading that is not extended leaving its clip white beyond
// the axis); resolutions beside pdfimages -list; a merged image beside its
// samples.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/dpd/ppmimage.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

// Builds small PDFs as text, runs the benchmark program on them as a child process, and judges it
// by exit status, printed text and written files. The fixture skips a test if the program is not
// built. The flattening test turns input and result into pixels and compares them area by area,
// then outside the areas. The image and tiling tests expect values that follow from the numbers in
// the page. The last test hands a folder of sample files to two Python scripts and relies on their
// verdict.
const std::string kBench = std::string(ZV_BIN_DIR) + "/pdfbench";
const char* kRedToBlue = "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";

// At 72 dots per inch one pixel covers one point, so page coordinates can serve as pixel
// coordinates. With smoothing off, clip edges stay sharp instead of blending into neighbouring
// pixels.
PpmImage render(const std::string& path) {
    return ppmRead(
        pdfToPpm(path, {"-r", "72", "-aa", "no", "-aaVector", "no", "-f", "1", "-l", "1"}).out);
}

struct Area {
    const char* name;
    int left, bottom, right, top;  // points; the page is 600 by 400
};

// Gives a shading that runs from red at the first point of coords to blue at the second, with
// (0.5, 0, 0.5) halfway. By default both ends extend, so the end colours fill the rest of the
// clip.
std::string axial(const std::string& coords, const std::string& extend = "true true") {
    return "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [" + coords + "] /Extend [" + extend +
           "] /Function " + kRedToBlue + " >>";
}

class ShadingBenchTest : public KvnDirTest {
protected:
    void SetUp() override {
        KvnDirTest::SetUp();
        if (!std::filesystem::exists(kBench)) GTEST_SKIP() << "benchmarks not built";
    }
};

TEST_F(ShadingBenchTest, FlattenedShadingsRenderAsBefore) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 400] /Resources << /Shading << /H 10 0 "
        "R /V 11 0 R /S 12 0 R /E 14 0 R >> /Pattern << /P 13 0 R >> >> /Contents 4 0 R >>";
    // The green bar lies outside every compared area and must come through unchanged. Four
    // shadings are painted by sh under a rectangular clip, the fifth as a pattern filling a
    // triangle.
    b.objects[4] = PdfBuild::stream("",
                                    "0 0.5 0 rg 10 370 580 20 re f\n"
                                    "q 50 50 200 100 re W n /H sh Q\n"
                                    "q 300 50 100 200 re W n /V sh Q\n"
                                    "q 50 200 200 150 re W n /S sh Q\n"
                                    "/Pattern cs /P scn 300 280 m 450 280 l 375 360 l h f\n"
                                    "q 450 50 140 100 re W n /E sh Q\n");
    b.objects[10] = axial("50 0 250 0");
    b.objects[11] = axial("0 50 0 250");
    b.objects[12] = axial("50 200 250 350");
    b.objects[13] = "<< /PatternType 2 /Shading " + axial("300 280 450 360") + " >>";
    // The axis runs from 480 to 560 in a clip from 450 to 590, leaving 30 points on each side that
    // must stay unpainted.
    b.objects[14] = axial("480 0 560 0", "false false");
    writeTextFile(at("in.pdf"), b.classic());
    ProcResult r = procRun({kBench, "shadings", at("in.pdf"), "1", "--flatten", at("out.pdf")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("result=0"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6) << r.out;
    ProcResult check = qpdfCheck(at("out.pdf"));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // The flattened page draws no shading any more.
    ProcResult again = procRun({kBench, "shadings", at("out.pdf"), "1"});
    EXPECT_EQ(again.out, "") << again.out;

    PpmImage before = render(at("in.pdf")), after = render(at("out.pdf"));
    // The loops below index both images as 600 by 400 and pixel() checks no bounds, so another
    // size has to end the test here.
    ASSERT_EQ(before.width, 600);
    ASSERT_EQ(before.height, 400);
    ASSERT_EQ(after.width, 600);
    ASSERT_EQ(after.height, 400);
    // Pixels on an edge that lies on a pixel boundary (the clips, and the
    // ends of the axis that is not extended at 480 and 560) are left out of
    // the comparison: renderers differ on which side of such an edge the
    // pixel falls. Outside every area nothing may change at all.
    const Area areas[] = {
        {"horizontal", 50, 50, 250, 150},    {"vertical", 300, 50, 400, 250},
        {"slanted", 50, 200, 250, 350},      {"pattern triangle", 300, 280, 450, 360},
        {"not extended", 450, 50, 590, 150},
    };
    // Page heights grow upwards and image rows downwards, hence 400 - y. Each box is widened by
    // one column on either side, one row above and two below: the horizontal area takes in x 49 to
    // 250 and rows 249 to 351.
    auto inside = [&](int x, int y) {
        for (const Area& a : areas)
            if (x >= a.left - 1 && x <= a.right && 400 - y >= a.bottom - 1 && 400 - y <= a.top + 1)
                return true;
        return false;
    };
    auto edge = [](int x) { return x == 479 || x == 480 || x == 559 || x == 560; };
    auto pixel = [](const PpmImage& im, int x, int y, int c) {
        return int(im.rgb[(size_t(y) * size_t(im.width) + size_t(x)) * 3 + size_t(c)]);
    };
    for (const Area& a : areas) {
        SCOPED_TRACE(a.name);
        double sum = 0;
        long count = 0, far = 0;
        // The outermost pixel on each side is dropped: the horizontal area is read from row 251 to
        // 348 and x 51 to 248, 19404 pixels. The rim between this box and the widened one in
        // inside() is judged by neither check.
        for (int y = 400 - a.top + 1; y < 400 - a.bottom - 1; y++)
            for (int x = a.left + 1; x < a.right - 1; x++) {
                if (std::string(a.name) == "not extended" && edge(x)) continue;
                int worst = 0;
                for (int c = 0; c < 3; c++) {
                    int d = std::abs(pixel(before, x, y, c) - pixel(after, x, y, c));
                    sum += d;
                    worst = std::max(worst, d);
                }
                count++;
                far += worst > 40;
            }
        // The mean over all channels catches a small shift spread over the whole area; the sum
        // holds three channels per pixel, hence the 3.
        EXPECT_LE(sum / (3.0 * double(count)), 6.0);
        // This limit catches local damage that the mean would hide: one pixel in 200 may be off by
        // more than 40, which is 97 pixels in the horizontal area.
        EXPECT_LE(double(far) / double(count), 0.005);
    }
    long changedOutside = 0;
    for (int y = 0; y < 400; y++)
        for (int x = 0; x < 600; x++)
            if (!inside(x, y))
                for (int c = 0; c < 3; c++)
                    changedOutside += pixel(before, x, y, c) != pixel(after, x, y, c);
    EXPECT_EQ(changedOutside, 0);
    // Beyond the ends of the axis that is not extended the clip stays white.
    long coloured = 0;
    // Three columns lie before the axis starts at 480 and three after it ends at 560, all within
    // the clip, so red or blue painted past the ends would be counted.
    for (int y = 400 - 148; y < 400 - 52; y++)
        for (int x : {452, 470, 477, 563, 575, 588})
            for (int c = 0; c < 3; c++) coloured += pixel(after, x, y, c) != 255;
    EXPECT_EQ(coloured, 0);
}

TEST_F(ShadingBenchTest, ImagesResolutionBesidePdfimages) {
    // A 600 by 300 image drawn 144 by 72 points, straight and turned by 30
    // degrees, and a small one drawn 10 by 10.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    // The turned matrix is about 124.71 72 -36 62.35. Its two vectors still have lengths 144 and
    // 72, so the resolution has to come from those lengths and not from single entries.
    char turned[200];
    snprintf(turned, sizeof turned, "q %.6f %.6f %.6f %.6f 300 300 cm /X0 Do Q", 144 * c, 144 * s,
             -72 * s, 72 * c);
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /XObject << /X0 10 0 "
        "R /X1 11 0 R >> >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", "q 144 0 0 72 100 100 cm /X0 Do Q " + std::string(turned) +
                                            " q 10 0 0 10 0 0 cm /X1 Do Q");
    b.objects[10] = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 600 /Height 300 /ColorSpace /DeviceGray "
        "/BitsPerComponent 1",
        std::string(75 * 300, '\x55'));
    b.objects[11] = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8",
        "abcdefgh");
    writeTextFile(at("images.pdf"), b.classic());
    ProcResult r = procRun({"python3", std::string(ZV_SOURCE_DIR) + "/bench/images_agree.py",
                            kBench, at("images.pdf")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("images: 3 of 3 rows agree"), std::string::npos) << r.out;
    ProcResult mine = procRun({kBench, "images", at("images.pdf")});
    // The image drawn twice is listed twice, at 600 * 72 / 144 = 300 across and 300 * 72 / 72 =
    // 300 down. The small one gives 4 * 72 / 10 = 28.8 and 2 * 72 / 10 = 14.4, printed as 29 and
    // 14.
    EXPECT_EQ(mine.out, "1 600 300 1 300 300\n1 600 300 1 300 300\n1 4 2 8 29 14\n");
}

TEST_F(ShadingBenchTest, ImageWithMaskWritesTheMergedBuffer) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /XObject << /X0 10 0 "
        "R >> >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", "q 30 0 0 20 0 0 cm /X0 Do Q");
    b.objects[10] = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 3 /Height 2 /ColorSpace /DeviceRGB "
        "/BitsPerComponent 8 /SMask 11 0 R",
        "abcdefghijklmnopqr");
    b.objects[11] = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 3 /Height 2 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8",
        "ABCDEF");
    writeTextFile(at("mask.pdf"), b.classic());
    ProcResult r =
        procRun({kBench, "image", at("mask.pdf"), "10", at("merged.raw"), "--with-mask"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "3 2 4\n");
    // Each pixel is its three colour bytes followed by its mask byte, abc then A for the first: 6
    // pixels of 4 bytes.
    EXPECT_EQ(readTextFile(at("merged.raw")), "abcAdefBghiCjklDmnoEpqrF");
    // Object 11 is the mask itself and names no SMask, so there is nothing to merge and the
    // command has to fail.
    r = procRun({kBench, "image", at("mask.pdf"), "11", at("merged.raw"), "--with-mask"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("error=", 0), 0u) << r.out;
}

TEST_F(ShadingBenchTest, DumpListsTilingCells) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Pattern << /T 10 0 "
        "R /E 11 0 R >> >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("",
                                    "/Pattern cs /T scn 0 0 100 100 re f 0 0 50 50 re f "
                                    "/E scn 0 0 10 10 re f");
    // The Matrix doubles and then moves by 100, so the square 0 0 4 4 becomes 100 0 108 8, the box
    // expected in the output.
    b.objects[10] = PdfBuild::stream(
        "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
        "/Matrix [2 0 0 2 100 0] /Resources << >>",
        "0 0 4 4 re f q 0 0 9 9 re W n 1 1 2 2 re S Q");
    b.objects[11] = PdfBuild::stream(
        "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
        "/Resources << >>",
        "");
    writeTextFile(at("cells.pdf"), b.classic());
    ProcResult r = procRun({kBench, "dump", "--patterns", at("cells.pdf"), "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The page's three paths, then each pattern once: the first cell's
    // path (under its Matrix), its clip group with the clip and the stroke.
    EXPECT_NE(r.out.find("pattern T cell\n  Path F [100.00 0.00 108.00 8.00]\n  Group Clip"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("pattern E cell empty\n"), std::string::npos) << r.out;
    // T fills two paths, so a cell printed per use would make the first and last occurrence
    // differ.
    EXPECT_EQ(r.out.find("pattern T"), r.out.rfind("pattern T")) << "each pattern once";
}

TEST_F(ShadingBenchTest, CorpusShadingsMeshesAndMasks) {
    const std::string corpus = ZV_CORPUS_DIR;
    if (!std::filesystem::exists(corpus + "/GeoTopo-komprimiert.pdf"))
        GTEST_SKIP() << "corpus not found";
    ProcResult r = procRun(
        {"python3", std::string(ZV_SOURCE_DIR) + "/bench/shading_agree.py", kBench, corpus});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The count is tied to the sample files, so a change to the folder can change it.
    EXPECT_NE(r.out.find("meshes: 316 of 316 agree"), std::string::npos) << r.out;
    r = procRun({"python3", std::string(ZV_SOURCE_DIR) + "/bench/images_agree.py", kBench, corpus});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
