// "pdfbench edit ... place/replace" and "pdfbench image-to-pdf": image files
// made here (cjpeg, Ghostscript, our PNG writer) placed on pages and the
// written files held against qpdf, pdfimages, pdftoppm, pdftotext and
// pdfinfo; the sample files' pages placed on and replaced into; bad input
// refused with nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "global/image/kvnimage.h"
#include "tests/checkers.h"
#include "tests/dpd/filtertest.h"
#include "tests/dpd/imagefiles.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

namespace fs = std::filesystem;

// ZV_BIN_DIR and ZV_CORPUS_DIR are string macros the build has to define; without them these tests
// don't compile.
const std::string kBench = std::string(ZV_BIN_DIR) + "/pdfbench";
const std::string kCorpus = ZV_CORPUS_DIR;

using Image = PpmImage;

Image render(const std::string& path) { return renderPage(path, 1); }

// getline drops each newline and yields no extra empty line for a final one, so "a\nb\n" gives two
// entries. lastLine relies on this to get the last text line rather than an empty string.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Empty output gives an empty string, so a run that printed nothing fails the comparison with
// "result=0" instead of calling back() on an empty vector.
std::string lastLine(const std::string& out) {
    std::vector<std::string> lines = linesOf(out);
    return lines.empty() ? "" : lines.back();
}

// The boxes of the "placed" lines, in order: [l b r t].
std::vector<std::vector<float>> placedBoxes(const std::string& out) {
    std::vector<std::vector<float>> boxes;
    for (const std::string& line : linesOf(out)) {
        if (line.rfind("placed ", 0) != 0) continue;
        std::vector<float> b(4);
        size_t at = line.find('[');
        // A box is kept only when all four numbers parse. A malformed line is dropped, which the
        // callers notice through their check on the number of boxes.
        if (sscanf(line.c_str() + at + 1, "%f %f %f %f", &b[0], &b[1], &b[2], &b[3]) == 4)
            boxes.push_back(b);
    }
    return boxes;
}

// One row of the listing: width and height in pixels, xppi the horizontal resolution at which the
// image is placed on the page.
struct Listed {
    std::string type, colour;
    int width = 0, height = 0, xppi = 0;
};

// pdfimages -list rows.
std::vector<Listed> listImages(const std::string& pdf) {
    std::vector<Listed> out;
    std::vector<std::string> lines = linesOf(procRun({"pdfimages", "-list", pdf}).out);
    // The first two lines are the column headings and the rule under them.
    for (size_t i = 2; i < lines.size(); i++) {
        std::istringstream f(lines[i]);
        std::string page, num, comp, bpc, enc, interp, object, id;
        Listed e;
        // The columns are read strictly in order. The object column holds two numbers, object and
        // id, and both must be consumed before x-ppi is reached. A row that stops short or has a
        // word where a number belongs is left out.
        if (f >> page >> num >> e.type >> e.width >> e.height >> e.colour >> comp >> bpc >> enc >>
            interp >> object >> id >> e.xppi)
            out.push_back(e);
    }
    return out;
}

// Pixels (in 72 dpi page pixels) that differ, outside the rectangles grown
// by one pixel.
int changedOutside(const Image& a, const Image& b, const std::vector<std::vector<float>>& rects) {
    // Renders of different sizes give -1, which no caller accepts as "0 pixels changed".
    if (a.width != b.width || a.height != b.height) return -1;
    int n = 0;
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++) {
            if (memcmp(a.at(x, y), b.at(x, y), 3) == 0) continue;
            // Image rows run down while page coordinates run up, so the row is flipped: in a page
            // 792 high, row 0 has its lower edge at 791.
            float px = float(x), py = float(a.height - 1 - y);
            bool inside = false;
            // The bounds test the pixel's centre, px + 0.5, against the rectangle grown by 1. For
            // a rectangle from 20 to 52 this lets columns 19 to 52 change, one more on each side
            // than the 20 to 51 it covers.
            for (const auto& r : rects)
                inside |= px >= r[0] - 1.5f && px <= r[2] + 0.5f && py >= r[1] - 1.5f &&
                          py <= r[3] + 0.5f;
            n += !inside;
        }
    return n;
}

class PdfbenchInsertImageTest : public KvnDirTest {
protected:
    // The base class is set up first. A missing pdfbench skips the test rather than failing it.
    void SetUp() override {
        KvnDirTest::SetUp();
        if (!fs::exists(kBench)) GTEST_SKIP() << "benchmarks not built";
    }
    // The arguments are taken by value because the program's path is inserted in front of them.
    ProcResult Bench(std::vector<std::string> args) {
        args.insert(args.begin(), kBench);
        return procRun(args);
    }
    std::string Png(const std::string& name, int w, int h, int type,
                    const std::function<uint8_t(int, int, int)>& sample) {
        return makePng(at(name), w, h, type, sample);
    }
    std::string Gs(const std::string& device, const std::string& name) {
        return makeRedBlue(device, at(name));
    }
    std::string Cjpeg(const std::string& name, bool grey) { return makeJpeg(at(name), grey); }
    // Objects 3 and 4 of the one-page file are replaced, giving a 612 by 792 point page with an
    // empty content stream. What shows in a render of the output therefore comes from the placed
    // images alone.
    std::string Blank() {
        PdfBuild b = onePage();
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>";
        b.objects[4] = PdfBuild::stream("", "");
        writeTextFile(at("blank.pdf"), b.classic());
        return at("blank.pdf");
    }
};

// Channel 3 is alpha and depends on x only, from 0 in column 0 to 176 in column 11. The colours
// wrap modulo 256: at x=11, y=9, c=2 the sum 284 is stored as 28.
uint8_t rgbaSample(int x, int y, int c) {
    return uint8_t(c == 3 ? (x * 16) : (x * 9 + y * 5 + c * 70));
}
// Also wraps modulo 256: x=11, y=9, c=2 gives 270, stored as 14. The expected samples are built by
// the same function, so they wrap alike.
uint8_t rgbSample(int x, int y, int c) { return uint8_t(x * 13 + y * 3 + c * 50); }

}  // namespace

// Each kind of file into its own rectangle of a blank page (Stretch, two
// points a pixel), and the written file checked by the independent tools.
TEST_F(PdfbenchInsertImageTest, MadeImagesOnABlankPage) {
    // The order of this table matters. The numbered files pdfimages writes and the indices 8 and 9
    // further down count on it, so a new case is best added at the end.
    struct Case {
        std::string path;
        const char* rect;  // L B R T
        // Passed as the operand after the rectangle: "3" is Stretch and "1" is Crop.
        const char* fit;
        const char* colour;  // pdfimages's colour column
        int width, height;
    } cases[] = {
        {Cjpeg("rgb.jpg", false), "20 700 52 716", "3", "rgb", 16, 8},
        {Cjpeg("grey.jpg", true), "70 700 102 716", "3", "gray", 16, 8},
        {Gs("jpegcmyk", "cmyk.jpg"), "20 500 100 560", "3", "cmyk", 40, 30},
        {Gs("tiff24nc", "rgb.tif"), "120 500 200 560", "3", "icc", 40, 30},
        {Gs("tiff48nc", "deep.tif"), "220 500 300 560", "3", "icc", 40, 30},
        {Gs("bmp16m", "rgb.bmp"), "320 500 400 560", "3", "rgb", 40, 30},
        {Png("rgb.png", 12, 10, 4, rgbSample), "20 300 44 320", "3", "rgb", 12, 10},
        {Png("rgba.png", 12, 10, 6, rgbaSample), "70 300 94 320", "3", "rgb", 12, 10},
        {Png("solid.png", 10, 10, 3, [](int, int, int) { return uint8_t(0); }), "300 50 400 100",
         "3", "gray", 10, 10},
        {Png("crop.png", 40, 40, 3, [](int, int, int) { return uint8_t(0); }), "450 50 550 100",
         "1", "gray", 40, 40},
    };
    // All ten placements go into one edit command, so a single output file holds every image. Each
    // placement adds nine arguments: "place", the path, four coordinates, the fit and two "C".
    std::vector<std::string> args{"edit", Blank(), at("out.pdf"), "1"};
    std::vector<std::vector<float>> rects;
    for (const Case& c : cases) {
        args.push_back("place");
        args.push_back(c.path);
        std::istringstream r(c.rect);
        std::vector<float> rect(4);
        for (float& v : rect) {
            r >> v;
            // Coordinates are passed as whole numbers, so the rectangles in the table must not
            // have fractions; otherwise the tool and the checks would use different ones.
            args.push_back(std::to_string(int(v)));
        }
        rects.push_back(rect);
        for (const char* w : {c.fit, "C", "C"}) args.push_back(w);
    }
    ProcResult run = Bench(args);
    ASSERT_EQ(lastLine(run.out), "result=0") << run.out << run.err;
    std::string out = at("out.pdf");
    ASSERT_EQ(qpdfCheck(out).status, 0) << qpdfCheck(out).out;
    std::vector<std::vector<float>> boxes = placedBoxes(run.out);
    ASSERT_EQ(boxes.size(), std::size(cases));

    // Listed with size, colour, the smask row after the PNG with alpha, and
    // the placement's resolution.
    std::vector<Listed> listed = listImages(out);
    ASSERT_EQ(listed.size(), std::size(cases) + 1);
    // The row is counted apart from the case, as the soft mask's extra row shifts the cases after
    // rgba.png by one.
    size_t row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Listed& l = listed[row++];
        EXPECT_EQ(l.type, "image");
        EXPECT_EQ(l.width, c.width);
        EXPECT_EQ(l.height, c.height);
        EXPECT_EQ(l.colour, c.colour);
        // c is a reference into the array, so the pointer difference is the case's index, which is
        // also the index of its "placed" line.
        const std::vector<float>& b = boxes[size_t(&c - cases)];
        // The resolution follows from the box the tool reported: 16 pixels over 32 points are 16 *
        // 72 / 32 = 36 ppi, and 10 pixels over 100 points are 7.2, listed as 7.
        EXPECT_EQ(l.xppi, int(std::lround(c.width * 72.0 / (b[2] - b[0]))));
        if (c.path == at("rgba.png")) {
            EXPECT_EQ(listed[row].type, "smask");
            EXPECT_EQ(listed[row].width, 12);
            row++;
        }
    }

    // The JPEG files come back byte for byte.
    ASSERT_EQ(procRun({"pdfimages", "-j", out, at("j")}).status, 0);
    EXPECT_EQ(readTextFile(at("j-000.jpg")), readTextFile(at("rgb.jpg")));
    EXPECT_EQ(readTextFile(at("j-001.jpg")), readTextFile(at("grey.jpg")));
    // The samples of the PNGs and the BMP are the sources'.
    ASSERT_EQ(procRun({"pdfimages", out, at("p")}).status, 0);
    // The expected samples are built in the order a PPM file stores them: row by row, the three
    // colours of a pixel together. Alpha is collected apart, because the PDF holds it as an image
    // of its own.
    std::string rgb, alpha, colour;
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 12; x++)
            for (int c = 0; c < 4; c++) {
                if (c < 3)
                    rgb += char(rgbSample(x, y, c)), colour += char(rgbaSample(x, y, c));
                else
                    alpha += char(rgbaSample(x, y, 3));
            }
    // pdfimages numbers its files from 000 in the order of the listing, so rgb.png, the seventh
    // case, is 006, rgba.png is 007 and its soft mask 008.
    EXPECT_EQ(PnmSamples(readTextFile(at("p-006.ppm"))), rgb);
    EXPECT_EQ(PnmSamples(readTextFile(at("p-007.ppm"))), colour);
    // pdfimages writes the soft mask as grey in RGB.
    std::string mask = PnmSamples(readTextFile(at("p-008.ppm"))), grey;
    // The three bytes of a pixel are equal, so the first of each triple is enough.
    for (size_t i = 0; i < mask.size(); i += 3) grey += mask[i];
    EXPECT_EQ(grey, alpha);
    // rgb.bmp.ps is the PostScript source left beside rgb.bmp. Rendering it again gives reference
    // samples that never passed through pdfbench.
    ASSERT_EQ(procRun({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ppmraw", "-r72",
                       "-sOutputFile=" + at("rb.ppm"), at("rgb.bmp.ps")})
                  .status,
              0);
    EXPECT_EQ(PnmSamples(readTextFile(at("p-005.ppm"))), PnmSamples(readTextFile(at("rb.ppm"))));

    // The render changes only inside the rectangles; the solid images cover
    // their boxes, the Crop one exactly its rectangle; the CMYK JPEG shows
    // red and blue where its source does.
    Image before = render(at("blank.pdf")), after = render(out);
    // Two failed renders would both be empty and count as having no changed pixels, so the size is
    // checked first.
    ASSERT_GT(after.width, 0);
    EXPECT_EQ(changedOutside(before, after, rects), 0);
    // Indices 8 and 9 are solid.png and crop.png, whose samples are all 0.
    for (int k : {8, 9}) {
        const std::vector<float>& r = rects[size_t(k)];
        int dark = 0, area = 0;
        // The loop leaves out the border pixels, which may be blended with the page. For "300 50
        // 400 100" it covers rows 693 to 740 and columns 301 to 398, 4704 pixels that must all be
        // dark.
        for (int y = int(792 - r[3]) + 1; y < int(792 - r[1]) - 1; y++)
            for (int x = int(r[0]) + 1; x < int(r[2]) - 1; x++) {
                area++;
                dark += after.at(x, y)[0] < 20;
            }
        EXPECT_EQ(dark, area) << k;
    }
    // The CMYK image spans x from 20 to 100 and y from 500 to 560. These two points lie at a
    // quarter and three quarters of its width, at half its height.
    const unsigned char* red = after.at(40, 792 - 530);
    const unsigned char* blue = after.at(80, 792 - 530);
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[2], 80);
    EXPECT_GT(blue[2], 120);
    EXPECT_LT(blue[0], 80);
}

// The CMYK sample: a PNG placed in its lower margin changes only its
// rectangle; its image replaced (Fit, centred) leaves one image, inside the
// old box; the undo takes a placement back.
TEST_F(PdfbenchInsertImageTest, CmykSample) {
    const std::string in = kCorpus + "/cmyk-image.pdf";
    // At 30 by 10 pixels the PNG has the 3 to 1 shape of the 90 by 30 point rectangle it is placed
    // in.
    std::string png = Png("m.png", 30, 10, 4, rgbSample);
    ProcResult placed = Bench(
        {"edit", in, at("m.pdf"), "1", "place", png, "200", "10", "290", "40", "2", "C", "C"});
    ASSERT_EQ(lastLine(placed.out), "result=0") << placed.out << placed.err;
    EXPECT_EQ(qpdfCheck(at("m.pdf")).status, 0);
    EXPECT_EQ(changedOutside(render(in), render(at("m.pdf")), {{200, 10, 290, 40}}), 0);
    // The sample's own image and the placed one.
    EXPECT_EQ(listImages(at("m.pdf")).size(), 2u);

    // Selecting over the whole page lists its objects. The id and box of the image are taken from
    // that text, the last matching line winning if there are several.
    ProcResult sel = Bench({"edit", in, "-", "1", "select", "0", "0", "612", "792"});
    std::string oid, old;
    for (const std::string& line : linesOf(sel.out))
        if (line.find(" Image ") != std::string::npos) {
            std::istringstream f(line);
            f >> oid;
            old = line.substr(line.find('['));
        }
    ASSERT_FALSE(oid.empty()) << sel.out;
    float o[4];
    ASSERT_EQ(sscanf(old.c_str(), "[%f %f %f %f]", &o[0], &o[1], &o[2], &o[3]), 4);
    // The id comes from an earlier process, so this relies on the same input file giving the same
    // ids on every run.
    ProcResult replaced = Bench({"edit", in, at("r.pdf"), "1", "replace", oid, png, "2", "C", "C"});
    ASSERT_EQ(lastLine(replaced.out), "result=0") << replaced.out << replaced.err;
    EXPECT_EQ(qpdfCheck(at("r.pdf")).status, 0);
    std::vector<Listed> listed = listImages(at("r.pdf"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].width, 30);
    std::vector<std::vector<float>> boxes = placedBoxes(replaced.out);
    ASSERT_EQ(boxes.size(), 1u);
    // The boxes are compared as printed numbers, so 0.01 point is allowed for rounding.
    EXPECT_GE(boxes[0][0], o[0] - 0.01f);
    EXPECT_GE(boxes[0][1], o[1] - 0.01f);
    EXPECT_LE(boxes[0][2], o[2] + 0.01f);
    EXPECT_LE(boxes[0][3], o[3] + 0.01f);

    // The replacement and its undo happen in one run, before the file is written. The saved file
    // must again list one image, 756 pixels wide, instead of the PNG's 30.
    ProcResult undone =
        Bench({"edit", in, at("u.pdf"), "1", "replace", oid, png, "2", "C", "C", "undo"});
    ASSERT_EQ(lastLine(undone.out), "result=0") << undone.out;
    std::vector<Listed> back = listImages(at("u.pdf"));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].width, 756);
}

// A page holding text: placed with its text and both images, or refused
// whole; never saved with the image missing.
TEST_F(PdfbenchInsertImageTest, TextPage) {
    const std::string in = kCorpus + "/pdflatex-image.pdf";
    std::string png = Png("t.png", 20, 20, 4, rgbSample);
    ProcResult run =
        Bench({"edit", in, at("t.pdf"), "1", "place", png, "20", "20", "60", "60", "2", "C", "C"});
    std::string result = lastLine(run.out);
    if (result == "result=0") {
        EXPECT_EQ(qpdfCheck(at("t.pdf")).status, 0);
        EXPECT_EQ(pdfToText(at("t.pdf")).out, pdfToText(in).out);
        EXPECT_EQ(listImages(at("t.pdf")).size(), 2u);
    } else {
        // The space after the code keeps a longer number such as 260 from matching.
        EXPECT_EQ(result.rfind("result=26 ", 0), 0u) << run.out;
        EXPECT_FALSE(fs::exists(at("t.pdf")));
    }
}

// Bad input: the reader's code, nothing written, no crash.
TEST_F(PdfbenchInsertImageTest, BadInputWritesNothing) {
    std::string png = readTextFile(Png("whole.png", 40, 40, 4, rgbSample));
    std::string jpg = readTextFile(Cjpeg("whole.jpg", false));
    std::string tif = readTextFile(Gs("tiff24nc", "whole.tif"));
    writeTextFile(at("text.png"), "no image here\n");
    // The first half still starts with the format's signature, so these files look like images and
    // fail only further in, unlike text.png.
    writeTextFile(at("cut.png"), png.substr(0, png.size() / 2));
    writeTextFile(at("cut.jpg"), jpg.substr(0, jpg.size() / 2));
    writeTextFile(at("cut.tif"), tif.substr(0, tif.size() / 2));
    std::string blank = Blank();
    for (const char* name : {"text.png", "cut.png", "cut.jpg", "cut.tif", "missing.png"}) {
        SCOPED_TRACE(name);
        std::string out = at(std::string(name) + ".pdf");
        ProcResult run = Bench({"edit", blank, out, "1", "place", at(name)});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        std::string result = lastLine(run.out);
        EXPECT_TRUE(result.rfind("result=14 ", 0) == 0 || result.rfind("result=15 ", 0) == 0 ||
                    result.rfind("result=55 ", 0) == 0 || result.rfind("result=19 ", 0) == 0 ||
                    result.rfind("result=11 ", 0) == 0)
            << result;
        // This has to be checked before image-to-pdf runs, since both commands are given the same
        // output name.
        EXPECT_FALSE(fs::exists(out));
        ProcResult made = Bench({"image-to-pdf", at(name), out});
        EXPECT_EQ(made.status, 1);
        EXPECT_FALSE(fs::exists(out));
    }
    // Operands that do not fit are refused before anything is read.
    ProcResult bad = Bench({"edit", blank, at("b.pdf"), "1", "place", at("whole.png"), "1", "2",
                            "3", "4", "7", "C", "C"});
    // The image itself is whole and the rectangle is in order; the operand at fault is the fit,
    // "7".
    EXPECT_EQ(lastLine(bad.out).rfind("result=19 ", 0), 0u) << bad.out;
}

// A page made from an A4 image at 300 ppi: the crop box is the fitted image.
TEST_F(PdfbenchInsertImageTest, ImageToPdf) {
    // The drawing only gives the page some content; the checks look at the sizes alone.
    writeTextFile(at("a4.ps"), "%!PS\n0.2 setgray 100 100 300 500 rectfill showpage\n");
    ASSERT_EQ(procRun({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pnggray", "-r300",
                       "-g2480x3508", "-sOutputFile=" + at("a4.png"), at("a4.ps")})
                  .status,
              0);
    ProcResult run = Bench({"image-to-pdf", at("a4.png"), at("a4.pdf")});
    ASSERT_EQ(lastLine(run.out), "result=0") << run.out << run.err;
    EXPECT_EQ(qpdfCheck(at("a4.pdf")).status, 0);
    std::string info = pdfInfo(at("a4.pdf"), {"-box"}).out;
    float l = 0, b = 0, r = 0, t = 0;
    size_t atCrop = info.find("CropBox:");
    ASSERT_NE(atCrop, std::string::npos) << info;
    ASSERT_EQ(sscanf(info.c_str() + atCrop + 8, "%f %f %f %f", &l, &b, &r, &t), 4);
    // 2480 by 3508 pixels at 300 ppi are 595.2 by 841.92 points. Scaled to a height of 792, the
    // width becomes 2480 * 792 / 3508, about 559.9.
    EXPECT_NEAR(r - l, 560, 0.5);
    EXPECT_NEAR(t - b, 792, 0.01);
    std::vector<Listed> listed = listImages(at("a4.pdf"));
    ASSERT_EQ(listed.size(), 1u);
    // Fitting changes only the placement: the image keeps all its pixels.
    EXPECT_EQ(listed[0].width, 2480);
    EXPECT_EQ(listed[0].height, 3508);
}
