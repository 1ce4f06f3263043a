// Pages with images rendered end to end: a turned image whose every sample
// centre we, pdftoppm and mutool draw in the sample's colour; Indexed
// images under a Decode array; short image data; an image too large to
// draw beside the rest of its page; and image pages of the sample corpus
// held against both peers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/content/image/dpimage.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "rip/image/ripimage.h"
#include "rip/job/ripband.h"
#include "rip/job/riprender.h"
#include "rip/write/ripwrite.h"
#include "tests/checkers.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/rip/rippagearea.h"

namespace {

// RGB rows, top first.
struct Rgb {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* at(int32_t x, int32_t y) const {
        return pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
    }
};

bool ParsePpm(const std::string& bytes, Rgb* out) {
    int w = 0, h = 0, max = 0, used = 0;
    if (sscanf(bytes.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255)
        return false;
    size_t size = size_t(w) * size_t(h) * 3, start = size_t(used) + 1;
    if (w <= 0 || h <= 0 || bytes.size() < start + size) return false;
    out->width = w, out->height = h;
    out->pixels.assign(bytes.begin() + long(start), bytes.begin() + long(start + size));
    return true;
}

Rgb* gOut = nullptr;
int Gather(RenderContext* ctx) {
    if (gOut) {
        size_t bytes = size_t(ripRowBytes(ctx)) * size_t(ctx->bandEndRow - ctx->bandTopRow);
        gOut->pixels.insert(gOut->pixels.end(), ctx->bandBitmap, ctx->bandBitmap + bytes);
    }
    return ripEndBand(ctx);
}

// The figures of two renders over their common area: mean absolute
// difference a channel, percent of pixels off by more than 32, and the
// smaller share of either image's ink within one pixel of the other's.
struct Figures {
    double mad = 0, p32 = 0, ink = 1;
};
double InkNear(const Rgb& a, const Rgb& b, int32_t w, int32_t h) {
    auto ink = [](const Rgb& im, int32_t x, int32_t y) {
        const uint8_t* p = im.at(x, y);
        return p[0] < 128 || p[1] < 128 || p[2] < 128;
    };
    int64_t n = 0, near = 0;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            if (!ink(a, x, y)) continue;
            n++;
            bool found = false;
            for (int32_t dy = -1; dy <= 1 && !found; dy++)
                for (int32_t dx = -1; dx <= 1 && !found; dx++)
                    found = x + dx >= 0 && y + dy >= 0 && x + dx < w && y + dy < h &&
                            ink(b, x + dx, y + dy);
            near += found;
        }
    return n ? double(near) / double(n) : 1.0;
}
Figures Measure(const Rgb& a, const Rgb& b) {
    int32_t w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    int64_t sum = 0, off = 0;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            int worst = 0;
            for (int c = 0; c < 3; c++) {
                int d = std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
                sum += d, worst = std::max(worst, d);
            }
            off += worst > 32;
        }
    Figures f;
    double n = double(w) * double(h);
    f.mad = n > 0 ? double(sum) / (3 * n) : 0;
    f.p32 = n > 0 ? 100.0 * double(off) / n : 0;
    f.ink = std::min(InkNear(a, b, w, h), InkNear(b, a, w, h));
    return f;
}

class RipImagePages : public DocFileTest {
protected:
    // The page's CropBox as displayed at dpi (ceil(side x dpi / 72)
    // pixels), RGB; the render's result.
    int Render(DPDOC* d, int32_t pageNum, double dpi, Rgb* out) {
        DPPage* page = dpDocGetPage(d, pageNum - 1);
        if (!page) return -1;
        DPRect area{};
        RenderRequest rq{};
        RipPageRequest(d, page, dpi, &rq, &area);
        double width = rq.outputWidth, height = rq.outputHeight;
        rq.format = RIP_FORMAT_RAW;
        rq.device = RIP_DEVICE_RGB;
        rq.bandBudget = 20000;
        rq.noAnnotations = 1;
        snprintf(rq.outputPath, sizeof rq.outputPath, "%s", at("out.raw").c_str());
        RipCallbacks callbacks;
        ripDefaultCallbacks(&callbacks);
        callbacks.endBand = Gather;
        *out = Rgb{};
        out->width = int32_t(width), out->height = int32_t(height);
        gOut = out;
        int rc = ripRenderPageWith(&rq, &callbacks);
        gOut = nullptr;
        dpPageFree(page);
        return rc;
    }
    // pdftoppm and mutool with their default anti-aliasing.
    Rgb Poppler(const std::string& file, int32_t page, int dpi) {
        ProcResult r = pdfToPpm(file, {"-r", std::to_string(dpi), "-f", std::to_string(page), "-l",
                                       std::to_string(page), "-cropbox"});
        Rgb im;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ParsePpm(r.out, &im)) << "pdftoppm output";
        return im;
    }
    Rgb Mupdf(const std::string& file, int32_t page, int dpi) {
        std::string out = at("mutool.ppm");
        ProcResult r = procRun({"mutool", "draw", "-q", "-c", "rgb", "-r", std::to_string(dpi),
                                "-o", out, file, std::to_string(page)});
        Rgb im;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ParsePpm(readTextFile(out), &im)) << "mutool output";
        return im;
    }
};

std::string OnePage(const std::string& media, const std::string& content,
                    const std::vector<std::string>& more = {}) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    std::string xobjects;
    for (size_t i = 0; i < more.size(); i++)
        xobjects += " /Im" + std::to_string(i + 1) + " " + std::to_string(5 + i) + " 0 R";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [" + media +
                   "] /Resources << /XObject <<" + xobjects + " >> >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", content);
    for (size_t i = 0; i < more.size(); i++) b.objects[int(5 + i)] = more[i];
    return b.classic();
}

TEST_F(RipImagePages, TurnedImageSampleCentresAgreeWithBothPeers) {
    // Sixteen distinct colours, a 4 x 4 image turned by 30 degrees, 160 pt
    // a side.
    std::string samples;
    uint8_t colours[16][3];
    for (int i = 0; i < 16; i++) {
        colours[i][0] = uint8_t(20 + 15 * i);
        colours[i][1] = uint8_t(240 - 13 * i);
        colours[i][2] = uint8_t((i * 97) % 256);
        samples.append(reinterpret_cast<const char*>(colours[i]), 3);
    }
    const double r = 30 * M_PI / 180, side = 160, tx = 180, ty = 40;
    const double a = side * std::cos(r), b = side * std::sin(r), c = -side * std::sin(r),
                 d = side * std::cos(r);
    char cm[160];
    snprintf(cm, sizeof cm, "q %.6f %.6f %.6f %.6f %.6f %.6f cm /Im1 Do Q", a, b, c, d, tx, ty);
    std::string image = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB "
        "/BitsPerComponent 8",
        samples);
    ASSERT_NE(Open(OnePage("0 0 300 250", cm, {image}), "turned.pdf"), nullptr);
    Rgb ours;
    ASSERT_EQ(Render(doc, 1, 72, &ours), 0) << kvnErrorText();
    Rgb poppler = Poppler(at("turned.pdf"), 1, 72), mupdf = Mupdf(at("turned.pdf"), 1, 72);
    for (int row = 0; row < 4; row++)
        for (int col = 0; col < 4; col++) {
            // The sample's centre in the unit square (row 0 on top), on the
            // page and in pixels (y down from the top of 250 pt).
            double u = (col + 0.5) / 4, v = 1 - (row + 0.5) / 4;
            double px = a * u + c * v + tx, py = b * u + d * v + ty;
            int32_t x = int32_t(px), y = int32_t(250 - py);
            const uint8_t* want = colours[row * 4 + col];
            for (const Rgb* im : {&ours, &poppler, &mupdf}) {
                const char* who = im == &ours ? "ours" : im == &poppler ? "pdftoppm" : "mutool";
                ASSERT_GT(im->width, x);
                ASSERT_GT(im->height, y);
                EXPECT_EQ(std::vector<uint8_t>(im->at(x, y), im->at(x, y) + 3),
                          std::vector<uint8_t>(want, want + 3))
                    << who << " sample " << col << "," << row << " at " << x << "," << y;
            }
        }
    Figures f = Measure(ours, poppler);
    printf("turned image against pdftoppm: MAD %.2f P32 %.2f %% INK %.3f\n", f.mad, f.p32, f.ink);
}

TEST_F(RipImagePages, IndexedImageTakesTheDecodedIndex) {
    struct Case {
        const char* name;
        const char* decode;
        uint8_t want[3];
    } cases[] = {
        {"no Decode: index 0", "", {255, 0, 0}},
        {"Decode [1 0]: index 1", "/Decode [1 0]", {0, 0, 255}},
        {"Decode [0 1]: index 0", "/Decode [0 1]", {255, 0, 0}},
    };
    for (const Case& c : cases) {
        std::string image = PdfBuild::stream(
            std::string("/Type /XObject /Subtype /Image /Width 8 /Height 2 "
                        "/ColorSpace [/Indexed /DeviceRGB 1 <FF00000000FF>] /BitsPerComponent 1 ") +
                c.decode,
            std::string(2, '\0'));
        std::string name = std::string("indexed") + std::to_string(&c - cases) + ".pdf";
        ASSERT_NE(Open(OnePage("0 0 100 100", "q 80 0 0 80 10 10 cm /Im1 Do Q", {image}), name),
                  nullptr);
        Rgb ours;
        ASSERT_EQ(Render(doc, 1, 72, &ours), 0) << c.name << " " << kvnErrorText();
        EXPECT_EQ(std::vector<uint8_t>(ours.at(50, 50), ours.at(50, 50) + 3),
                  std::vector<uint8_t>(c.want, c.want + 3))
            << c.name;
        Rgb poppler = Poppler(at(name), 1, 72);
        EXPECT_EQ(std::vector<uint8_t>(poppler.at(50, 50), poppler.at(50, 50) + 3),
                  std::vector<uint8_t>(c.want, c.want + 3))
            << "pdftoppm, " << c.name;
    }
}

TEST_F(RipImagePages, ShortImageDataIsExhaustedWhenReadDirectly) {
    // 8 x 8 grey samples declared, 20 bytes given.
    std::string image = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8",
        std::string(20, '\x40'));
    ASSERT_NE(Open(OnePage("0 0 100 100", "q 80 0 0 80 10 10 cm /Im1 Do Q", {image})), nullptr);
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(dpPageParse(page), 0) << kvnErrorText();
    int32_t count = 0;
    DPVisObj** images = dpPageGetImageArray(page, &count, 1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(ripImageLoadData(images[0], 64), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(kvnErrorText(), "Image data exhausted");
    kvnErrorClear();  // the full read comes next
    free(images);
    dpPageFree(page);
    // Drawn on a page, the rows that arrived show and the rest stays white.
    Rgb ours;
    EXPECT_EQ(Render(doc, 1, 72, &ours), 0) << kvnErrorText();
    EXPECT_EQ(ours.at(50, 20)[0], 0x40);  // the top rows
    EXPECT_EQ(ours.at(50, 80)[0], 255);   // rows that never arrived
}

TEST_F(RipImagePages, ImageTooLargeFailsByNameAndThePageIsDrawn) {
    std::string image = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 100000 /Height 100000 /ColorSpace /DeviceRGB "
        "/BitsPerComponent 8",
        "0123456789");
    ASSERT_NE(Open(OnePage("0 0 200 200",
                           "0 g 20 20 60 60 re f q 100 0 0 100 100 100 cm /Im1 Do Q 1 0 0 rg "
                           "120 20 60 60 re f",
                           {image})),
              nullptr);
    Rgb ours;
    EXPECT_EQ(Render(doc, 1, 72, &ours), KVN_ERR_INVALID_IMAGE);
    EXPECT_NE(std::string(kvnErrorText()).find("/Im1"), std::string::npos) << kvnErrorText();
    kvnErrorClear();  // the pixels are checked next
    ASSERT_EQ(ours.pixels.size(), 200u * 200u * 3);
    EXPECT_EQ(ours.at(50, 150)[0], 0);    // the square before the image
    EXPECT_EQ(ours.at(150, 150)[1], 0);   // the one after it
    EXPECT_EQ(ours.at(150, 50)[0], 255);  // nothing where the image would be
}

// The corpus's image pages: every page drawn (result 0) and within the
// limits against each peer: MAD at most max(4, 1.25 x the peers' own), P32
// at most max(6 %, 1.25 x theirs), INK at least min(0.90, theirs - 0.05).
TEST_F(RipImagePages, CorpusImagePagesAgainstBothPeers) {
    const std::string corpus = ZV_CORPUS_DIR;
    struct Case {
        const char* file;
        int dpi;
        bool withoutText;
    } cases[] = {
        {"cmyk-image.pdf", 150, false},
        {"grayscale-image.pdf", 150, false},
        {"imagemagick-images.pdf", 300, false},
        {"imagemagick-ASCII85Decode.pdf", 300, false},
        {"imagemagick-CCITTFaxDecode.pdf", 300, false},
        {"imagemagick-lzw.pdf", 300, false},
        {"pdflatex-image.pdf", 150, true},
        {"inline-image.pdf", 150, true},
    };
    for (const Case& c : cases) {
        std::string file = corpus + "/" + c.file;
        if (!std::filesystem::exists(file)) GTEST_SKIP() << "corpus missing";
        if (c.withoutText) {
            std::string out = at(std::string("notext-") + c.file);
            ProcResult r = procRun({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
                                    "-dFILTERTEXT", "-o", out, file});
            ASSERT_EQ(r.status, 0) << r.err;
            file = out;
        }
        DPDOC* d = dpDocOpen(file.c_str(), nullptr, 0);
        ASSERT_NE(d, nullptr) << c.file;
        docs.push_back(d);
        int32_t pages = dpDocGetNumPages(d);
        for (int32_t p = 1; p <= pages; p++) {
            Rgb ours;
            int rc = Render(d, p, c.dpi, &ours);
            EXPECT_EQ(rc, 0) << c.file << " page " << p << ": " << kvnErrorText();
            kvnErrorClear();  // each page starts clean
            Rgb poppler = Poppler(file, p, c.dpi), mupdf = Mupdf(file, p, c.dpi);
            Figures peers = Measure(poppler, mupdf);
            for (const Rgb* peer : {&poppler, &mupdf}) {
                Figures f = Measure(ours, *peer);
                const char* who = peer == &poppler ? "pdftoppm" : "mutool";
                printf(
                    "%s page %d against %s: MAD %.2f P32 %.2f %% INK %.3f (peers: MAD %.2f "
                    "P32 %.2f %% INK %.3f)\n",
                    c.file, p, who, f.mad, f.p32, f.ink, peers.mad, peers.p32, peers.ink);
                EXPECT_LE(f.mad, std::max(4.0, 1.25 * peers.mad)) << c.file << " " << who;
                EXPECT_LE(f.p32, std::max(6.0, 1.25 * peers.p32)) << c.file << " " << who;
                EXPECT_GE(f.ink, std::min(0.90, peers.ink - 0.05)) << c.file << " " << who;
            }
        }
    }
}

// The samples of the chained-mask pages: a 4 x 4 RGB image of red and
// green halves, and an 8 x 2 grey left-to-right ramp (its SMask).
std::string RedGreenHalves() {
    std::string halves;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            halves += x < 2 ? std::string("\xff\x00\x00", 3) : std::string("\x00\xff\x00", 3);
    return halves;
}
std::string GreyRamp() {
    std::string ramp;
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 8; x++) ramp += char(x * 255 / 7);
    return ramp;
}

// A pixel expected of a render (72 dpi, rows from the top) and of the peers.
struct MaskProbe {
    int32_t x, y;
    uint8_t want[3];
    bool mutoolToo = true;
};
void ExpectProbes(const std::vector<MaskProbe>& probes, const Rgb& ours, const Rgb& poppler,
                  const Rgb& mupdf) {
    for (const MaskProbe& p : probes)
        for (const Rgb* im : {&ours, &poppler, &mupdf}) {
            if (im == &mupdf && !p.mutoolToo) continue;
            const char* who = im == &ours ? "ours" : im == &poppler ? "pdftoppm" : "mutool";
            ASSERT_GT(im->width, p.x);
            ASSERT_GT(im->height, p.y);
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(im->at(p.x, p.y)[c], p.want[c], 12)
                    << who << " at " << p.x << "," << p.y << " channel " << c;
        }
}

// Images with a mask image chained to them: an SMask of another size than
// the image (a left-to-right ramp of alpha over an image of red and green
// halves) and a one-bit Mask stream (a checker of 2 x 2 cells), both over a
// blue square. Where the mask is clear the blue shows, where it is full the
// image, between them a mix; ours agrees with both peers pixel for pixel
// within a few levels at the sample centres, and over the page.
TEST_F(RipImagePages, ChainedMaskImagesMaskTheirImage) {
    std::string halves = RedGreenHalves(), ramp = GreyRamp();
    // Two rows of the checker, 1 bit a sample: 1 masks out, 0 paints.
    std::string checker = {char(0xA0), char(0x50)};
    std::vector<std::string> objects = {
        PdfBuild::stream("/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace "
                         "/DeviceRGB /BitsPerComponent 8 /SMask 6 0 R",
                         halves),
        PdfBuild::stream("/Type /XObject /Subtype /Image /Width 8 /Height 2 /ColorSpace "
                         "/DeviceGray /BitsPerComponent 8",
                         ramp),
        PdfBuild::stream("/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace "
                         "/DeviceRGB /BitsPerComponent 8 /Mask 8 0 R",
                         halves),
        PdfBuild::stream("/Type /XObject /Subtype /Image /Width 4 /Height 2 /ImageMask true "
                         "/BitsPerComponent 1",
                         checker),
    };
    // /Im1 is the soft-masked image, /Im3 the stencil-masked one.
    std::string page = OnePage("0 0 360 180",
                               "0 0 1 rg 0 0 360 180 re f q 160 0 0 160 10 10 cm /Im1 Do Q "
                               "q 160 0 0 160 190 10 cm /Im3 Do Q",
                               objects);
    ASSERT_NE(Open(page, "masked.pdf"), nullptr);
    Rgb ours;
    ASSERT_EQ(Render(doc, 1, 72, &ours), 0) << kvnErrorText();
    Rgb poppler = Poppler(at("masked.pdf"), 1, 72), mupdf = Mupdf(at("masked.pdf"), 1, 72);
    ExpectProbes(
        {
            {20, 90, {0, 0, 255}},    // ramp 0: the blue
            {160, 90, {0, 255, 0}},   // ramp 255 over the green half
            {80, 90, {109, 0, 146}},  // ramp 109 over the red half
            {210, 50, {0, 0, 255}},   // checker: masked out
            {250, 50, {255, 0, 0}},   // checker: painted, red half
            {290, 130, {0, 255, 0}},  // checker: painted, green half
            {330, 130, {0, 0, 255}},  // checker: masked out
        },
        ours, poppler, mupdf);
    Figures peers = Measure(poppler, mupdf);
    for (const Rgb* peer : {&poppler, &mupdf}) {
        Figures f = Measure(ours, *peer);
        EXPECT_LE(f.mad, std::max(6.0, 1.25 * peers.mad));
        EXPECT_LE(f.p32, std::max(6.0, 1.25 * peers.p32));
    }
}

// The same images under an ExtGState soft mask (a Luminosity group, white
// but for a black strip along the bottom) and in a pattern cell. The
// image's own SMask replaces the graphics state's mask: it masks once (not
// twice, as a ramp squared) and the strip does not mask it. A Mask stream
// leaves the graphics state's mask in force: the strip masks the checker
// image too (as pdftoppm draws it; mutool leaves it). In the cell the
// chained mask masks the image as on the page: the page's blue shows where
// the ramp is clear, and a partly masked sample lies over the blue by its
// part.
TEST_F(RipImagePages, ChainedMasksUnderSoftMasksAndInPatternCells) {
    std::string halves = RedGreenHalves(), ramp = GreyRamp();
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 540 180] /Resources << /XObject << /Im1 5 "
        "0 R /Im3 9 0 R >> /ExtGState << /M << /SMask << /S /Luminosity /G 7 0 R >> >> >> "
        "/Pattern << /P 8 0 R >> >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream(
        "",
        "0 0 1 rg 0 0 540 180 re f q /M gs 160 0 0 160 10 10 cm /Im1 Do Q "
        "q /M gs 160 0 0 160 190 10 cm /Im3 Do Q q /Pattern cs /P scn 370 10 160 160 re f Q");
    b.objects[5] = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB "
        "/BitsPerComponent 8 /SMask 6 0 R",
        halves);
    b.objects[6] = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 8 /Height 2 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8",
        ramp);
    b.objects[7] = PdfBuild::stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 540 180] /Group << /S /Transparency /CS "
        "/DeviceGray >>",
        "1 g 0 0 540 180 re f 0 g 0 0 540 60 re f");
    b.objects[8] = PdfBuild::stream(
        "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 80 80] /XStep 80 "
        "/YStep 80 /Resources << /XObject << /Im1 5 0 R >> >>",
        "q 80 0 0 80 0 0 cm /Im1 Do Q");
    b.objects[9] = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB "
        "/BitsPerComponent 8 /Mask 10 0 R",
        halves);
    b.objects[10] = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 4 /Height 2 /ImageMask true /BitsPerComponent 1",
        std::string{char(0xA0), char(0x50)});
    ASSERT_NE(Open(b.classic(), "undermask.pdf"), nullptr);
    Rgb ours;
    ASSERT_EQ(Render(doc, 1, 72, &ours), 0) << kvnErrorText();
    Rgb poppler = Poppler(at("undermask.pdf"), 1, 72), mupdf = Mupdf(at("undermask.pdf"), 1, 72);
    ExpectProbes(
        {
            {20, 90, {0, 0, 255}},           // own SMask: ramp 0
            {160, 90, {0, 255, 0}},          // ramp 255 over the green half
            {80, 90, {109, 0, 146}},         // ramp 109 once, not twice
            {160, 150, {0, 255, 0}},         // the strip: the own SMask replaces it
            {250, 50, {255, 0, 0}},          // Mask stream: painted, above the strip
            {210, 50, {0, 0, 255}},          // masked out by the checker
            {290, 130, {0, 0, 255}, false},  // painted by the checker, in the strip
            {402, 90, {0, 0, 255}},          // cell: ramp 0
            {470, 90, {0, 255, 0}},          // cell: ramp 255 over the green half
            {430, 90, {109, 0, 146}},        // cell: ramp 109 over the blue
            {470, 150, {0, 255, 0}},         // cell in the strip: the pattern is not masked
        },
        ours, poppler, mupdf);
}

}  // namespace
