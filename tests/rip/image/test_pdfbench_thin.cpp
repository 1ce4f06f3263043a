// "pdfbench thin" and "pdfbench picture-feed" on the corpus's image files,
// held against pdfimages' output of the same images, and on bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/rip/image/ripimagefiles.h"
#include "tests/testutil.h"

namespace {

// Runs the pdfbench program as a child process and checks its printed result line, its exit status
// and the file it writes. The two corpus tests compare that file with what pdfimages extracts from
// the same page, and skip when the corpus is missing. Where output pixels do not line up with
// samples, a pdftoppm render of the same area sets the allowed difference. The last test builds
// its own damaged PDF and checks that failed runs leave nothing behind.
class PdfBenchThinTest : public KvnDirTest {
protected:
    std::string bench = std::string(ZV_BIN_DIR) + "/pdfbench";
    std::string corpus = ZV_CORPUS_DIR;

    // pdfimages' file of the page's first image (PPM or PGM).
    bool Extracted(const std::string& file, TestImage* out) {
        std::string prefix = at("x");
        // Limiting the run to page 1 makes number 000 that page's first image.
        ProcResult r = procRun({"pdfimages", "-f", "1", "-l", "1", file, prefix});
        for (const char* ext : {"-000.ppm", "-000.pgm"})
            if (r.status == 0 && std::filesystem::exists(prefix + ext))
                return ReadPnm(readTextFile(prefix + ext), out);
        return false;
    }
    // The "result=CODE WxH" of a pdfbench line.
    static std::string Result(const ProcResult& r) {
        size_t at = r.out.find("result=");
        if (at == std::string::npos) return "";
        // The inner find stops at the space after the code, the outer one at the space after the
        // size. With no space after the size, end is npos and substr runs to the end of the
        // output.
        size_t end = r.out.find(' ', r.out.find(' ', at) + 1);
        return r.out.substr(at, end - at);
    }
};

// Mean absolute difference a channel over the common size; a grey image is
// read as RGB.
double Mad(const TestImage& a, const TestImage& b, int32_t bx = 0, int32_t by = 0) {
    int64_t sum = 0;
    // Only a's size bounds the loops, so b must cover that area from (bx, by) on.
    for (int32_t y = 0; y < a.height; y++)
        for (int32_t x = 0; x < a.width; x++)
            for (int ch = 0; ch < 3; ch++)
                sum += std::abs(int(a.at(x, y)[a.channels == 3 ? ch : 0]) -
                                int(b.at(x + bx, y + by)[b.channels == 3 ? ch : 0]));
    // A grey sample is compared once for each of the three channels, so the divisor is the same
    // for grey and RGB. Starting with 3.0 keeps the product out of integer arithmetic.
    return double(sum) / (3.0 * a.width * a.height);
}

TEST_F(PdfBenchThinTest, ThinnedCorpusImagesAgainstTheExtractedOnes) {
    struct Case {
        const char* file;
        const char* result;
        // The image's box lies on whole pixels of the output: each pixel's
        // centre is one sample's. Otherwise a render of the box straddles
        // two samples a pixel, and ours is held to pdftoppm's render of the
        // same area at 72 dpi.
        bool aligned;
    };
    const Case cases[] = {{"pdflatex-image.pdf", "result=0 300x200", false},
                          {"grayscale-image.pdf", "result=0 324x450", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string file = corpus + "/" + c.file;
        // GTEST_SKIP returns from the whole test body, so a missing file also drops the cases
        // after it.
        if (!std::filesystem::exists(file)) GTEST_SKIP() << "corpus missing";
        std::string out = at("thin.bmp");
        ProcResult r = procRun(
            {bench, "thin", file, "1", "1", "--kind", "4", "--format", "bmp", "--out", out});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(Result(r), c.result) << r.out;
        TestImage ours, theirs;
        ASSERT_TRUE(ReadBmp24(readTextFile(out), &ours));
        ASSERT_TRUE(Extracted(file, &theirs));
        // 72 dpi as the BMP writer states it (factor 1417 / 36).
        EXPECT_EQ(ours.xPerMetre, 2834);
        EXPECT_EQ(ours.yPerMetre, 2834);
        // Mad reads both images at the same coordinates, so the sizes must agree before it is
        // called.
        ASSERT_EQ(ours.width, theirs.width);
        ASSERT_EQ(ours.height, theirs.height);
        double mad = Mad(ours, theirs);
        RecordProperty(std::string(c.file) + " MAD", std::to_string(mad));
        if (c.aligned) {
            EXPECT_LE(mad, 1.0);
            continue;
        }
        // The box as pdfbench printed it, in points from the page's top.
        double left = 0, bottom = 0, right = 0, top = 0;
        ASSERT_EQ(sscanf(r.out.c_str() + r.out.find("box="), "box=%lf,%lf,%lf,%lf", &left, &bottom,
                         &right, &top),
                  4);
        ProcResult info = procRun({"pdfinfo", file});
        double pageHeight = 0;
        // The width is matched by %*f, which stores nothing and is not counted, hence one
        // conversion.
        ASSERT_EQ(sscanf(info.out.c_str() + info.out.find("Page size:"), "Page size: %*f x %lf",
                         &pageHeight),
                  1);
        // At 72 dpi a point is a pixel. pdftoppm counts -y down from the page's top, so the top
        // edge is subtracted from the page height: height 792 and top 692 give -y 100.
        ProcResult peer = pdfToPpm(
            file, {"-r", "72", "-f", "1", "-l", "1", "-x", std::to_string(std::lround(left)), "-y",
                   std::to_string(std::lround(pageHeight - top)), "-W", std::to_string(ours.width),
                   "-H", std::to_string(ours.height)});
        TestImage poppler;
        ASSERT_TRUE(ReadPnm(peer.out, &poppler));
        double peerMad = Mad(poppler, theirs);
        RecordProperty(std::string(c.file) + " pdftoppm MAD", std::to_string(peerMad));
        // The bound moves with the peer: if pdftoppm differs from the samples by 3.0, ours may
        // differ by up to 3.25.
        EXPECT_LE(mad, peerMad + 0.25) << "pdftoppm " << peerMad;
    }
}

TEST_F(PdfBenchThinTest, PictureFeedEqualsTheExtractedBytesAndTheirBoxMeans) {
    std::string file = corpus + "/pdflatex-image.pdf";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "corpus missing";
    TestImage theirs;
    ASSERT_TRUE(Extracted(file, &theirs));
    ASSERT_EQ(theirs.channels, 3);
    std::string out = at("feed.raw");
    ProcResult r = procRun({bench, "picture-feed", file, "1", "1", "--size", "300x200", "--format",
                            "raw", "--out", out});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // At 300x200 nothing is scaled, so every byte must match, not just the average.
    EXPECT_EQ(readTextFile(out), std::string(theirs.pixels.begin(), theirs.pixels.end()));

    r = procRun({bench, "picture-feed", file, "1", "1", "--size", "150x100", "--format", "raw",
                 "--out", out});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Columns 2i - 1 and 2i (0 and 1 for i = 0), rows alike, mean truncated.
    std::string want;
    for (int32_t y = 0; y < 100; y++)
        for (int32_t x = 0; x < 150; x++)
            for (int ch = 0; ch < 3; ch++) {
                // Output column 1 averages source columns 1 and 2, and column 149 takes 297 and
                // 298. Source column 1 is therefore used twice and column 299 not at all; rows
                // behave the same way.
                int32_t y0 = y ? 2 * y - 1 : 0, x0 = x ? 2 * x - 1 : 0, sum = 0;
                for (int32_t dy = 0; dy < 2; dy++)
                    for (int32_t dx = 0; dx < 2; dx++) sum += theirs.at(x0 + dx, y0 + dy)[ch];
                // Integer division drops the fraction: a sum of 7 gives 1, not 2.
                want.push_back(char(sum / 4));
            }
    EXPECT_EQ(readTextFile(out), want);
}

TEST_F(PdfBenchThinTest, BadInputLeavesNoFile) {
    // 8 x 8 grey samples declared, 20 bytes given.
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R"
        " /Resources << /XObject << /Im1 5 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("", "q 80 0 0 80 10 10 cm /Im1 Do Q");
    // A row takes 8 bytes, so 20 bytes fill two rows and half of the third, which gives the "row 3
    // of 8" expected below.
    b.objects[5] = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8",
        std::string(20, '\x40'));
    std::string file = at("short.pdf");
    writeTextFile(file, b.classic());
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* result;
        const char* message;
    };
    const Case cases[] = {
        {"data end early", {"--size", "8x8"}, "result=11 8x8", "Picture data end in row 3 of 8"},
        {"data end early, halved", {"--size", "4x4"}, "result=11 4x4", "Picture data end"},
        {"data end early, flipped",
         {"--size", "8x8", "--flags", "2"},
         "result=11 8x8",
         "Picture data end"},
        {"no width", {"--size", "0x5"}, "result=19 0x5", "imageFeedCacheCreate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* format : {"raw", "png"}) {
            std::string out = at(std::string("bad.") + format);
            std::vector<std::string> args{bench,      "picture-feed", file,    "1", "1",
                                          "--format", format,         "--out", out};
            args.insert(args.end(), c.options.begin(), c.options.end());
            ProcResult r = procRun(args);
            // The exit status is 1 whichever error occurred; the specific code, 11 or 19, appears
            // only in the printed result.
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_EQ(Result(r), c.result) << r.out;
            EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
    // Nothing but the input is left in the folder.
    int files = 0;
    // Counting all regular files also catches a leftover under another name, which the check on
    // the output path would miss.
    for (auto& e : std::filesystem::directory_iterator(at(""))) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

}  // namespace
