// The image commands of pdfbench: test pictures written as PNG and BMP and
// read back through the readers in the engine's order.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

// Runs the pdfbench program as a child process and judges it by its printed lines and the files it
// leaves.
class PdfBenchImageTest : public KvnDirTest {
protected:
    void SetUp() override {
        KvnDirTest::SetUp();
        // Skipping in SetUp keeps the test body from running, so a build without the benchmarks
        // does not fail.
        if (!std::filesystem::exists(bench_)) GTEST_SKIP() << "benchmarks not built";
    }
    ProcResult Bench(std::vector<std::string> args) {
        // The program's own path goes first, as procRun expects the whole command line. The vector
        // is taken by value, so the caller's list is not changed.
        args.insert(args.begin(), bench_);
        return procRun(args);
    }
    std::string bench_ = std::string(ZV_BIN_DIR) + "/pdfbench";
};

TEST_F(PdfBenchImageTest, WriteAndReadBack) {
    struct Case {
        const char* format;
        int type;
        const char* read;  // the line image-read prints
    } cases[] = {
        {"png", 1, "kind=16 width=9 height=4 bpc=1 components=1 alpha=no"},
        {"png", 4, "kind=16 width=9 height=4 bpc=8 components=3 alpha=no"},
        {"png", 6, "kind=16 width=9 height=4 bpc=8 components=3 alpha=yes"},
        {"bmp", 1, "kind=32 width=9 height=4 bpc=1 components=1 alpha=no"},
        {"bmp", 4, "kind=32 width=9 height=4 bpc=8 components=3 alpha=no"},
    };
    for (const Case& c : cases) {
        std::string name = std::string(c.format) + std::to_string(c.type);
        SCOPED_TRACE(name);
        // image-read writes the samples to the raw path and, for a picture with alpha, a second
        // file with ".alpha" added.
        std::string image = at(name + "." + c.format), raw = at(name + ".raw");
        ProcResult w = Bench({"image-write", image, "--format", c.format, "--type", std::to_string(c.type),
                              "--size", "9x4", "--dpi", "150", "--comment", "c"});
        EXPECT_EQ(w.out, "result=0\n") << w.err;
        ProcResult r = Bench({"image-read", image, raw});
        EXPECT_EQ(r.out, std::string(c.read) + "\nresult=0\n") << r.err;
    }
    // The same picture from both formats; the pattern's samples in the rows.
    EXPECT_EQ(readTextFile(at("png4.raw")), readTextFile(at("bmp4.raw")));
    // Nine pixels take two bytes a row. Row 0 starts white, 10101010 1, giving aa 80; row 1 starts
    // black, giving 55 00. The four bytes checked below are these two rows.
    EXPECT_EQ(readTextFile(at("png1.raw")), readTextFile(at("bmp1.raw")));
    std::string rgb = readTextFile(at("png4.raw"));
    // 108 bytes means rows without padding, although a BMP file pads its 27-byte rows to 28.
    ASSERT_EQ(rgb.size(), 9u * 4 * 3);
    EXPECT_EQ(uint8_t(rgb[(2 * 9 + 5) * 3 + 1]), (3 * 5 + 5 * 2 + 85) % 256);
    // One-bit: white where x + y is even.
    EXPECT_EQ(HexBytes(readTextFile(at("png1.raw")).data(), 4), "aa805500");
    std::string alpha = readTextFile(at("png6.raw.alpha"));
    ASSERT_EQ(alpha.size(), 36u);
    // 35 + 22 = 57 at pixel (5, 2). The largest alpha, at (8, 3), is 89, so no wrap at 256 is
    // needed.
    EXPECT_EQ(uint8_t(alpha[2 * 9 + 5]), 7 * 5 + 11 * 2);
    // Type 6 has the same colours as type 4, so taking the alpha out must leave them unchanged.
    EXPECT_EQ(readTextFile(at("png6.raw")), rgb);
}

TEST_F(PdfBenchImageTest, JpegTiffAndTiffToPdf) {
    ProcResult j = Bench({"image-write", at("a.jpg"), "--format", "jpeg", "--type", "4", "--size",
                          "9x4", "--dpi", "150", "--quality", "60", "--progressive"});
    EXPECT_EQ(j.out, "result=0\n") << j.err;
    ProcResult jr = Bench({"image-read", at("a.jpg"), at("a.raw")});
    EXPECT_EQ(jr.out, "kind=1 width=9 height=4 bpc=8 components=3 alpha=no\nresult=0\n");
    // JPEG data is passed through still compressed: the raw output is the file itself, byte for
    // byte, so no samples can be checked here.
    EXPECT_EQ(readTextFile(at("a.raw")), readTextFile(at("a.jpg")));
    // A progressive file: its frame is SOF2.
    EXPECT_NE(readTextFile(at("a.jpg")).find("\xFF\xC2"), std::string::npos);

    ProcResult t = Bench({"image-write", at("a.tif"), "--format", "tiff", "--type", "6", "--size",
                          "9x4", "--dpi", "150", "--pages", "2"});
    EXPECT_EQ(t.out, "result=0\n") << t.err;
    ProcResult tr = Bench({"image-read", at("a.tif"), at("t.raw")});
    EXPECT_EQ(tr.out, "kind=4 width=9 height=4 bpc=8 components=3 alpha=yes\nresult=0\n");
    std::string rgb = readTextFile(at("t.raw"));
    // The file has two pages, yet the output holds 9 * 4 * 3 bytes, a single page.
    ASSERT_EQ(rgb.size(), 9u * 4 * 3);
    // Green at (5, 2) is 15 + 10 + 85 = 110, the same sample as in the PNG test.
    EXPECT_EQ(uint8_t(rgb[(2 * 9 + 5) * 3 + 1]), (3 * 5 + 5 * 2 + 85) % 256);
    EXPECT_EQ(uint8_t(readTextFile(at("t.raw.alpha"))[2 * 9 + 5]), 7 * 5 + 11 * 2);

    ProcResult p = Bench({"tiff-pdf", at("a.tif"), at("a.pdf")});
    EXPECT_EQ(p.out, "result=0\n") << p.err;
    // The trailing space keeps a count such as 20 from matching.
    EXPECT_NE(readTextFile(at("a.pdf")).find("/Count 2 "), std::string::npos);
    ProcResult bad = Bench({"tiff-pdf", at("a.jpg"), at("b.pdf")});
    // The space after the 1 rules out codes such as 14. A refused input must also leave no PDF
    // behind.
    EXPECT_EQ(bad.out.substr(0, 9), "result=1 ") << bad.out;
    EXPECT_FALSE(std::filesystem::exists(at("b.pdf")));
}

TEST_F(PdfBenchImageTest, Refusals) {
    ProcResult cmyk = Bench({"image-write", at("c.png"), "--format", "png", "--type", "5", "--size", "2x2", "--dpi", "72"});
    EXPECT_EQ(cmyk.out, "result=14 Bad colour format for PNG\n");
    EXPECT_FALSE(std::filesystem::exists(at("c.png")));
    // The BMP writer accepts type 3, but the reader turns the same file down as indexed, so this
    // type cannot make the round trip.
    ProcResult grey = Bench({"image-write", at("g.bmp"), "--format", "bmp", "--type", "3", "--size", "2x2", "--dpi", "72"});
    EXPECT_EQ(grey.out, "result=0\n");
    ProcResult indexed = Bench({"image-read", at("g.bmp"), at("g.raw")});
    EXPECT_EQ(indexed.out, "result=55 Indexed Bitmap Images are not supported\n");
}

}  // namespace
