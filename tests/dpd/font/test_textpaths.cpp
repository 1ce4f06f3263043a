// "pdfbench textpaths" on a page of known glyphs: the page-space box of the
// text's outlines agrees with the dark pixels of pdftoppm's rendering.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/font/fontbuild.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

using namespace fb;

// Glyph 1, code A, is a square filling the em; glyph 2, code B, a triangle
// in its lower left quarter.
std::string squareFont() {
    std::string square =
        simpleGlyph({{{0, 0, true}, {1000, 0, true}, {1000, 1000, true}, {0, 1000, true}}});
    std::string triangle = simpleGlyph({{{0, 0, true}, {500, 0, true}, {0, 500, true}}});
    return glyfProgram({square, triangle}, 1000,
                       cmap({{3, 1, format4({{0x41, 0x42, 1 - 0x41, {}}})}}));
}

class TextPaths : public KvnDirTest {};

TEST_F(TextPaths, PageBoxMatchesTheRenderedGlyphs) {
    const std::string bench = std::string(ZV_BIN_DIR) + "/pdfbench";
    if (!std::filesystem::exists(bench)) GTEST_SKIP() << "benchmarks not built";
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
        " /Resources << /Font << /F1 5 0 R >> >> >>";
    // A B A at 20 pt from (50, 60), then an A at 5 pt scaled by 2 in x.
    b.objects[4] = PdfBuild::stream(
        "", "BT /F1 20 Tf 50 60 Td (ABA) Tj ET BT /F1 5 Tf 2 0 0 1 20 150 Tm (A) Tj ET");
    b.objects[5] =
        "<< /Type /Font /Subtype /TrueType /BaseFont /SquareFont /FirstChar 65 /LastChar 66"
        " /Widths [1000 1000] /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>";
    b.objects[6] =
        "<< /Type /FontDescriptor /FontName /SquareFont /Flags 32 /FontBBox [0 0 1000 1000]"
        " /ItalicAngle 0 /Ascent 1000 /Descent 0 /CapHeight 1000 /StemV 80 /FontFile2 7 0 R >>";
    b.objects[7] = PdfBuild::stream("", squareFont());
    const std::string pdf = at("squares.pdf");
    writeTextFile(pdf, b.classic());
    ProcResult r = procRun({bench, "textpaths", pdf});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "page 1 glyphs=4 bbox=20.00 60.00 110.00 155.00\n");
    // pdftoppm's dark pixels at 72 dpi (rows run down from y = 200).
    ProcResult ppm = pdfToPpm(pdf, {"-r", "72", "-gray"});
    ASSERT_EQ(ppm.status, 0) << ppm.err;
    const std::string& img = ppm.out;
    size_t at = 0;
    int fields[3] = {}, n = 0;
    ASSERT_EQ(img.compare(0, 2, "P5"), 0);
    at = 2;
    while (n < 3) {
        while (isspace(uint8_t(img[at]))) at++;
        fields[n++] = atoi(img.c_str() + at);
        while (!isspace(uint8_t(img[at]))) at++;
    }
    at++;
    const int w = fields[0], h = fields[1];
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (uint8_t(img[at + size_t(y * w + x)]) < 128) {
                x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
                y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
            }
    EXPECT_NEAR(x0, 20, 1);
    EXPECT_NEAR(x1, 110, 1);
    EXPECT_NEAR(h - y1, 60, 1);
    EXPECT_NEAR(h - y0, 155, 1);
}

}  // namespace
