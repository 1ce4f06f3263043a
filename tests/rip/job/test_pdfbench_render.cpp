// "pdfbench render" refuses what the render entry refuses, before anything is
// created, and prints its one result line; a page with form fields renders
// its content with a note that the annotations were not drawn; an image
// that cannot be drawn fails the render by its name and reason while the
// rest of the page is drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/filtertest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

// A grey image, one byte a pixel, rows from the top.
struct Grey {
    int width = 0, height = 0;
    std::string pixels;
    bool ink(int x, int y) const {
        return uint8_t(pixels[size_t(y) * size_t(width) + size_t(x)]) < 128;
    }
};

class PdfBenchRenderTest : public KvnDirTest {
protected:
    std::string bench = std::string(ZV_BIN_DIR) + "/pdfbench";

    // "pdfbench render FILE PAGE" at 72 dpi on the grey device into raw rows;
    // the image read back when the output line gives its size.
    ProcResult Render(const std::string& file, int page, Grey* out) {
        std::string raw = at("page.raw");
        std::filesystem::remove(raw);
        ProcResult r = procRun({bench, "render", file, std::to_string(page), "--dpi", "72",
                                "--device", "100", "--format", "raw", "--out", raw});
        size_t size = r.out.find(" page=");
        if (size != std::string::npos &&
            sscanf(r.out.c_str() + size, " page=%*d %dx%d", &out->width, &out->height) == 2 &&
            std::filesystem::exists(raw)) {
            out->pixels = readTextFile(raw);
            // Rows may be padded: the file's size over the height is the row length.
            size_t row = out->height ? out->pixels.size() / size_t(out->height) : 0;
            std::string packed;
            for (int y = 0; row >= size_t(out->width) && y < out->height; y++)
                packed += out->pixels.substr(size_t(y) * row, size_t(out->width));
            out->pixels = packed;
        }
        return r;
    }
    // pdftoppm's grey rendering of the page at 72 dpi.
    Grey Peer(const std::string& file, int page) {
        ProcResult r = pdfToPpm(file, {"-r", "72", "-gray", "-cropbox", "-f", std::to_string(page),
                                       "-l", std::to_string(page)});
        Grey g;
        EXPECT_EQ(sscanf(r.out.c_str(), "P5 %d %d", &g.width, &g.height), 2) << r.err;
        g.pixels = PnmSamples(r.out);
        return g;
    }
};

// Ink pixels of `a` and how many of them have ink of `b` within one pixel.
void InkNear(const Grey& a, const Grey& b, long* ink, long* near) {
    *ink = *near = 0;
    int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            if (!a.ink(x, y)) continue;
            (*ink)++;
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; dy++)
                for (int dx = -1; dx <= 1 && !found; dx++)
                    found = x + dx >= 0 && y + dy >= 0 && x + dx < w && y + dy < h &&
                            b.ink(x + dx, y + dy);
            *near += found;
        }
}

TEST_F(PdfBenchRenderTest, RefusesBeforeCreatingAnything) {
    std::string bench = std::string(ZV_BIN_DIR) + "/pdfbench";
    if (!std::filesystem::exists(bench)) GTEST_SKIP() << "benchmarks not built";
    PdfBuild b = onePage();
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
    writeTextFile(at("in.pdf"), b.classic());
    struct Case {
        std::vector<std::string> options;
        std::string expected;
    } cases[] = {
        {{"--device", "211", "--format", "png"}, "result=14 unable to write CMYK in PNG or BMP"},
        {{"--device", "211", "--format", "bmp"}, "result=14 unable to write CMYK in PNG or BMP"},
        {{"--device", "99", "--format", "jpeg"},
         "result=14 Unable to write CMYK or bitmaps in JPEG format"},
        {{"--device", "101", "--format", "jpeg"},
         "result=14 Unable to write CMYK or bitmaps in JPEG format"},
        {{"--device", "42"}, "result=19 Bad colour device 42"},
        {{"--dpi", "1000000"}, "8500000x11000000 passes=0 result=28 "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{bench, "render", at("in.pdf"), "1"};
        bool dpiGiven = false;
        for (const std::string& o : c.options) dpiGiven = dpiGiven || o == "--dpi";
        if (!dpiGiven) args.insert(args.end(), {"--dpi", "72"});
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"--out", at("out.img")});
        ProcResult r = procRun(args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out << r.err;
        EXPECT_FALSE(std::filesystem::exists(at("out.img"))) << r.out;
    }
}

// The render's line: success, or 26 naming a drawing service other work
// builds (text runs, images, the looks of form fields), never the
// annotations.
bool Drawn(const ProcResult& r) {
    if (r.out.find("dpPageGetAnnotList") != std::string::npos) return false;
    return r.status == 0 || r.out.find(" result=26 ripDrawTextRun ") != std::string::npos ||
           r.out.find(" result=26 ripRenderImage ") != std::string::npos ||
           r.out.find(" result=26 dpFormFieldNeedsDrawing ") != std::string::npos;
}

// Pages with link, text, highlight and widget annotations: the page's
// content is drawn where pdftoppm draws it. Links need no drawing and
// annotations are drawn, so those pages are complete; form fields are read,
// so nothing is noted as left out. The page made here (vector content and a link) renders
// successfully; of the sample pages, what is drawn lies on pdftoppm's ink.
TEST_F(PdfBenchRenderTest, AnnotatedPagesRenderTheirContent) {
    if (!std::filesystem::exists(bench)) GTEST_SKIP() << "benchmarks not built";
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
        "/Annots [<< /Type /Annot /Subtype /Link /Rect [20 20 120 80] /Border [0 0 1] "
        "/A << /S /URI /URI (https://example.org/) >> >>] >>";
    b.objects[4] = PdfBuild::stream(
        "",
        "0 g 20 20 100 60 re f 0.2 g 150 40 m 280 160 l 280 100 l f 1 0 0 rg 200 20 60 40 re f");
    writeTextFile(at("link.pdf"), b.classic());
    struct Case {
        std::string file;
        bool whole;  // every drawn and undrawn ink agrees with pdftoppm's
        bool leftOut;  // the line notes annotations not drawn
    } cases[] = {
        {at("link.pdf"), true, false},
        {std::string(ZV_CORPUS_DIR) + "/libre-office-link.pdf", false, false},
        {std::string(ZV_CORPUS_DIR) + "/annotated_pdf.pdf", false, false},
        {std::string(ZV_CORPUS_DIR) + "/pdflatex-forms.pdf", false, false},
    };
    for (const Case& c : cases) {
        Grey ours, peer = Peer(c.file, 1);
        ProcResult r = Render(c.file, 1, &ours);
        EXPECT_TRUE(Drawn(r)) << r.out << r.err;
        EXPECT_EQ(r.out.find(" note: annotations not drawn ms=") != std::string::npos, c.leftOut)
            << r.out;
        ASSERT_EQ(ours.pixels.size(), size_t(ours.width) * size_t(ours.height)) << r.out;
        EXPECT_LE(std::abs(ours.width - peer.width), 1) << r.out;
        EXPECT_LE(std::abs(ours.height - peer.height), 1) << r.out;
        long ink = 0, near = 0, peerInk = 0, peerNear = 0;
        InkNear(ours, peer, &ink, &near);
        InkNear(peer, ours, &peerInk, &peerNear);
        EXPECT_GE(near * 10, ink * 9) << r.out << near << " of " << ink;
        if (c.whole) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_GT(ink, 5000) << r.out;
            EXPECT_GE(peerNear * 10, peerInk * 9) << r.out << peerNear << " of " << peerInk;
        }
    }
}

// An image XObject whose DCT data are not a JPEG: the render does not call
// it a page that failed to parse; it names the image (or the image drawing
// not built yet), and the rest of the page, a black square, is drawn in the
// complete output.
TEST_F(PdfBenchRenderTest, BrokenImageIsNamed) {
    if (!std::filesystem::exists(bench)) GTEST_SKIP() << "benchmarks not built";
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
        "/Resources << /XObject << /Im1 5 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("", "0 g 20 20 60 60 re f q 100 0 0 100 100 100 cm /Im1 Do Q");
    b.objects[5] = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 /Filter /DCTDecode",
        "this is no JPEG data at all, only words standing where the picture should be");
    writeTextFile(at("broken.pdf"), b.classic());
    Grey ours;
    ProcResult r = Render(at("broken.pdf"), 1, &ours);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.find(" result=17 The image /Im1 (object 5) could not be drawn (JPEG") !=
                    std::string::npos ||
                r.out.find(" result=26 ripRenderImage is not available yet ms=") !=
                    std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("parsing the page"), std::string::npos) << r.out;
    ASSERT_EQ(ours.width, 200) << r.out;
    ASSERT_EQ(ours.pixels.size(), 200u * 200u);
    EXPECT_TRUE(ours.ink(50, 150));    // the square
    EXPECT_FALSE(ours.ink(150, 150));  // white where the square is not
}

// PAGES takes a page, a range N-M or "all"; several pages need "%d" in
// --out, which each page's number fills. Each page prints its own line and
// its file holds its own drawing (page N has N squares of ink).
TEST_F(PdfBenchRenderTest, PageRangesWriteOneFilePerPage) {
    if (!std::filesystem::exists(bench)) GTEST_SKIP() << "benchmarks not built";
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    std::string kids;
    for (int i = 0; i < 3; i++) {
        int num = 3 + 2 * i;
        kids += std::to_string(num) + " 0 R ";
        b.objects[num] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 40] /Contents " +
                         std::to_string(num + 1) + " 0 R >>";
        std::string squares;
        for (int k = 0; k <= i; k++) squares += std::to_string(10 + 30 * k) + " 10 20 20 re ";
        b.objects[num + 1] = PdfBuild::stream("", "0 g " + squares + "f");
    }
    b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count 3 >>";
    writeTextFile(at("three.pdf"), b.classic());
    auto run = [&](const std::string& pages, const std::string& out) {
        return procRun({bench, "render", at("three.pdf"), pages, "--dpi", "72", "--device", "100",
                        "--format", "raw", "--out", out});
    };
    // Squares of ink in a 100 x 40 raw grey page: a dark pixel at the
    // centre of each square slot.
    auto squares = [&](const std::string& path) {
        std::string px = readTextFile(path);
        if (px.size() < 100u * 40u) return -1;
        size_t row = px.size() / 40;
        int n = 0;
        for (int k = 0; k < 3; k++) n += uint8_t(px[20 * row + size_t(20 + 30 * k)]) < 128;
        return n;
    };
    struct Case {
        std::string pages;
        std::vector<int> drawn;
    } cases[] = {{"2", {2}}, {"2-3", {2, 3}}, {"all", {1, 2, 3}}, {"1-1", {1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pages);
        for (int p = 1; p <= 3; p++) std::filesystem::remove(at("p" + std::to_string(p) + ".raw"));
        ProcResult r = run(c.pages, at("p%d.raw"));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        for (int p = 1; p <= 3; p++) {
            bool wanted = std::find(c.drawn.begin(), c.drawn.end(), p) != c.drawn.end();
            std::string path = at("p" + std::to_string(p) + ".raw");
            EXPECT_EQ(std::filesystem::exists(path), wanted) << p;
            EXPECT_EQ(r.out.find(" page=" + std::to_string(p) + " 100x40 ") != std::string::npos,
                      wanted)
                << r.out;
            if (wanted) {
                EXPECT_EQ(squares(path), p) << p;
            }
        }
    }
    // Refused before anything is drawn: several pages into one named file,
    // malformed lists; a page past the end fails with its own line.
    for (const char* pages : {"1-3", "all"}) {
        ProcResult r = run(pages, at("one.raw"));
        EXPECT_EQ(r.status, 2) << pages << r.out;
        EXPECT_FALSE(std::filesystem::exists(at("one.raw")));
    }
    for (const char* pages : {"0", "3-2", "x", "1-", "-2", "2-x"})
        EXPECT_EQ(run(pages, at("p%d.raw")).status, 2) << pages;
    ProcResult past = run("3-4", at("p%d.raw"));
    EXPECT_EQ(past.status, 1) << past.out;
    EXPECT_NE(past.out.find(" page=3 100x40 passes=1 result=0 "), std::string::npos) << past.out;
    EXPECT_NE(past.out.find(" page=4 error="), std::string::npos) << past.out;
}

}  // namespace
