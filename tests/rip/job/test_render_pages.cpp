// Vector pages rendered end to end and held against pdftoppm: a page written
// here (fills by both rules, curves, nested clips, hairlines, a rotated
// page) and the vector-only pages of a corpus document, each within the
// same limits: mean absolute difference per channel at most 3.0, at most
// 2.5 % of pixels off by more than 32 in a channel, and at least 90 % of
// each image's ink pixels within one pixel of ink in the other.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench_dump.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/crypto/sha2.h"
#include "rip/job/ripband.h"
#include "rip/job/riprender.h"
#include "rip/write/ripwrite.h"
#include "tests/checkers.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/rip/ripcompare.h"
#include "tests/rip/rippagearea.h"

namespace {

// The rows of every band, gathered on their way to the band writer.
Image* gRows = nullptr;
int gPasses = 0;
int GatherBand(RenderContext* ctx) {
    gPasses++;
    if (gRows) {
        size_t bytes = size_t(ripRowBytes(ctx)) * size_t(ctx->bandEndRow - ctx->bandTopRow);
        gRows->pixels.insert(gRows->pixels.end(), ctx->bandBitmap, ctx->bandBitmap + bytes);
    }
    return ripEndBand(ctx);
}

// 0, or 26 naming a service that other work builds (object opacity): the
// render then drew everything else and wrote every band.
bool Drawn(int rc) {
    if (rc == 0) return true;
    const char* text = kvnErrorText();
    return rc == KVN_ERR_NOT_AVAILABLE && strstr(text, "dpVisObjComputeOpacity");
}

class RipPages : public DocFileTest {
protected:
    // Renders the page's CropBox as displayed at dpi (pdfbench's geometry:
    // ceil(side x dpi / 72) pixels) into raw rows at `path`; the result code.
    int Render(DPDOC* d, int32_t pageNum, double dpi, int32_t device, Image* out,
               const std::string& path, DPMatrix* pageMatrix = nullptr,
               int32_t format = RIP_FORMAT_RAW, int32_t budgetKB = 20000, uint8_t noText = 0) {
        DPPage* page = dpDocGetPage(d, pageNum - 1);
        EXPECT_NE(page, nullptr);
        if (!page) return -1;
        DPRect area{};
        RenderRequest rq{};
        RipPageRequest(d, page, dpi, &rq, &area, pageMatrix);
        double width = rq.outputWidth, height = rq.outputHeight;
        rq.format = format;
        rq.device = device;
        rq.bandBudget = budgetKB;
        rq.noAnnotations = 1;  // the pages' link annotations draw nothing
        rq.noText = noText;
        snprintf(rq.outputPath, sizeof rq.outputPath, "%s", path.c_str());
        RipCallbacks callbacks;
        ripDefaultCallbacks(&callbacks);
        callbacks.endBand = GatherBand;
        *out = Image{};
        out->width = int32_t(width), out->height = int32_t(height);
        out->channels = device == RIP_DEVICE_RGB ? 3 : 1;
        gRows = out;
        gPasses = 0;
        int rc = ripRenderPageWith(&rq, &callbacks);
        gRows = nullptr;
        dpPageFree(page);
        return rc;
    }
    // pdftoppm's rendering of the page without anti-aliasing, or with its
    // default anti-aliasing.
    Image Peer(const std::string& file, int32_t pageNum, int dpi, bool gray,
               bool antiAliased = false) {
        std::vector<std::string> options{
            "-r", std::to_string(dpi),     "-f",      std::to_string(pageNum),
            "-l", std::to_string(pageNum), "-cropbox"};
        if (!antiAliased)
            for (const char* o : {"-aa", "no", "-aaVector", "no"}) options.push_back(o);
        if (gray) options.push_back("-gray");
        ProcResult r = pdfToPpm(file, options);
        Image im;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ParsePnm(r.out, &im)) << "pdftoppm output";
        return im;
    }
    // The figures, printed, and the limits.
    void Check(const std::string& name, const Image& ours, const Image& peer) {
        ExpectVectorPageMeasure(name, ours, peer);
    }
};

// A one-page file: the page's dictionary entries besides its parent and
// contents, its content stream, and further objects numbered from 5.
std::string OnePage(const std::string& entries, const std::string& content,
                    const std::vector<std::string>& more = {}) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R " + entries + " /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", content);
    for (size_t i = 0; i < more.size(); i++) b.objects[int(5 + i)] = more[i];
    return b.classic();
}

// Fills by both rules, a curved disc, a triangle clip inside a rectangle
// clip in nested q/Q, quarter-point hairlines, on a page turned by 90.
const char* kFixtureContent =
    "q 0 0 1 rg 10 10 60 60 re 40 40 60 60 re f Q\n"
    "q 1 0 0 rg 110 10 40 40 re 130 30 40 40 re f* Q\n"
    "q 0 0.6 0 rg 100 150 m 100 172 82 190 60 190 c 38 190 20 172 20 150 c\n"
    "  20 128 38 110 60 110 c 82 110 100 128 100 150 c f Q\n"
    "q 110 100 80 100 re W n q 110 100 m 190 100 l 150 200 l h W n\n"
    "  0 g 0 0 200 300 re f Q Q\n"
    "q 0.25 w 0 G 10 220 m 190 220 l S 100 230 m 100 290 l S 10 230 m 80 290 l S Q\n";

TEST_F(RipPages, FixturePageAgainstPdftoppm) {
    ASSERT_NE(Open(OnePage("/MediaBox [0 0 200 300] /Rotate 90", kFixtureContent), "fixture.pdf"),
              nullptr);
    struct Probe {
        const char* what;
        float x, y;  // page space
        uint8_t r, g, b;
    } probes[] = {
        {"first square", 25, 25, 0, 0, 255},
        {"non-zero overlap", 55, 55, 0, 0, 255},
        {"second square", 85, 85, 0, 0, 255},
        {"even-odd square", 120, 20, 255, 0, 0},
        {"even-odd hole", 140, 40, 255, 255, 255},
        {"even-odd second", 160, 60, 255, 0, 0},
        {"disc centre", 60, 150, 0, 153, 0},
        {"disc top", 60, 182, 0, 153, 0},
        {"outside the disc", 26, 116, 255, 255, 255},
        {"in both clips", 150, 130, 0, 0, 0},
        {"rectangle clip only", 115, 190, 255, 255, 255},
        {"below the hairlines", 150, 260, 255, 255, 255},
    };
    for (int dpi : {72, 144}) {
        Image ours;
        DPMatrix matrix;
        std::string name = "fixture at " + std::to_string(dpi);
        int rc = Render(doc, 1, dpi, RIP_DEVICE_RGB, &ours, at("fixture.raw"), &matrix);
        EXPECT_TRUE(Drawn(rc)) << rc << " " << kvnErrorText();
        kvnErrorClear();  // each render starts clean
        ASSERT_EQ(ours.pixels.size(), size_t(ours.width) * size_t(ours.height) * 3) << name;
        double scale = dpi / 72.0;
        for (const Probe& p : probes) {
            float dx = 0, dy = 0;
            dpMatrixTransformXY(&dx, &dy, &matrix, p.x, p.y);
            int32_t column = int32_t(dx * scale), row = int32_t(ours.height - dy * scale);
            const uint8_t* px = ours.at(column, row);
            EXPECT_EQ(px[0], p.r) << name << " " << p.what;
            EXPECT_EQ(px[1], p.g) << name << " " << p.what;
            EXPECT_EQ(px[2], p.b) << name << " " << p.what;
        }
        // Strokes and clip edges are anti-aliased: so is the peer.
        Check(name, ours, Peer(at("fixture.pdf"), 1, dpi, false, true));
    }
}

// Helvetica without a program, its font set in a text object of its own (the
// font stays in the graphics state): drawn through the engine's substitute
// although the request names no fonts folder, as the server's renders do.
TEST_F(RipPages, FontWithoutProgramDrawsThroughItsSubstitute) {
    dpSetBuiltInFontsDir(ZV_SOURCE_DIR "/resources/fonts");
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Resources << /Font << /F1 5 0 R "
        ">> >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", "BT /F1 24 Tf ET BT 20 40 Td (Some text.) Tj ET");
    b.objects[5] =
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    ASSERT_NE(Open(b.classic(), "helvetica.pdf"), nullptr);
    Image ours;
    int rc = Render(doc, 1, 144, RIP_DEVICE_RGB, &ours, at("helvetica.raw"));
    EXPECT_TRUE(Drawn(rc)) << rc << " " << kvnErrorText();
    kvnErrorClear();  // each render starts clean
    Check("Helvetica substitute", ours, Peer(at("helvetica.pdf"), 1, 144, false, true));
}

// The GeoTopo document with text and images filtered out by ghostscript,
// made at test time; none when the corpus file is missing.
DPDOC* VectorOnly(RipPages* t, std::string* vec) {
    std::string source = std::string(ZV_CORPUS_DIR) + "/GeoTopo-komprimiert.pdf";
    if (!std::filesystem::exists(source)) return nullptr;
    ProcResult gs = procRun({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
                             "-dFILTERTEXT", "-dFILTERIMAGE", "-o", *vec, source});
    EXPECT_EQ(gs.status, 0) << gs.err;
    (void)t;
    return gs.status == 0 ? dpDocOpen(vec->c_str(), nullptr, 0) : nullptr;
}

TEST_F(RipPages, VectorCorpusPagesAgainstPdftoppm) {
    std::string vec = at("geo-vec.pdf");
    DPDOC* d = VectorOnly(this, &vec);
    if (!d) GTEST_SKIP() << "corpus file missing";
    docs.push_back(d);
    struct Case {
        int32_t page;
        int dpi;
        int32_t device;
    };
    std::vector<Case> cases;
    for (int32_t p : {41, 44, 50, 71, 73, 75, 86}) cases.push_back({p, 72, RIP_DEVICE_RGB});
    for (const Case& c : cases) {
        std::string name = "page " + std::to_string(c.page) + " at " + std::to_string(c.dpi) +
                           " on device " + std::to_string(c.device);
        Image ours;
        int rc = Render(d, c.page, c.dpi, c.device, &ours, at("page.raw"));
        printf("%s: result %d%s%s\n", name.c_str(), rc, rc ? " " : "", rc ? kvnErrorText() : "");
        EXPECT_TRUE(Drawn(rc)) << name << ": " << kvnErrorText();
        kvnErrorClear();  // each page starts clean
        Check(name, ours, Peer(vec, c.page, c.dpi, c.device == RIP_DEVICE_GREY));
    }
}

// The SHA-256 of the bytes, in hexadecimal.
std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
    SHA256Context c;
    sha256Init(&c);
    sha256Update(&c, bytes.data(), bytes.size());
    uint8_t digest[32];
    sha256Final(&c, digest);
    std::string hex;
    char two[3];
    for (uint8_t b : digest) {
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// A page of 8 x 8 cells, each a rectangle clip holding a triangle clip
// holding an even-odd ring clip under nested q/Q, with fills larger than the
// cell at each level; clips one after another without a save (a rectangle
// then a curve), and a column of 60 nested saves, each with a clip, past the
// depth at which saves are refused.
std::string ClipHeavyContent() {
    std::string c;
    char buf[512];
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) {
            float x = 10 + 30 * float(i), y = 10 + 30 * float(j);
            snprintf(buf, sizeof buf,
                     "q %g %g 28 28 re W n\n"
                     " q %g %g m %g %g l %g %g l h W n\n"
                     "  q %g %g 12 12 re %g %g 4 4 re W* n\n"
                     "   %g %g %g rg %g %g 40 40 re f\n"
                     "  Q\n"
                     "  0 %g 0 rg %g %g 9 30 re f\n"
                     " Q\n"
                     " 0 0 1 rg %g %g 30 3 re f\n"
                     "Q\n",
                     x, y, x + 2, y + 2, x + 26, y + 4, x + 12, y + 27, x + 6, y + 6, x + 10,
                     y + 10, 0.1 * i, 0.1 * j, 0.5, x - 6, y - 6, 0.9 - 0.1 * j, x, y, x - 1,
                     y + 1);
            c += buf;
        }
    c += "q 250 10 40 100 re W n 255 30 m 300 60 275 120 250 90 c h W n 1 0 1 rg 200 0 100 "
         "150 re f Q\n";
    for (int d = 0; d < 60; d++) {
        snprintf(buf, sizeof buf, "q %d %d %d %d re W n\n", 250 + d / 3, 150 + d, 40 - d / 2,
                 140 - d);
        c += buf;
    }
    c += "0.2 0.4 0.6 rg 240 140 60 160 re f\n";
    for (int d = 0; d < 60; d++) c += "Q\n";
    c += "0 0 0 rg 0 295 300 5 re f\n";
    return c;
}

// Clip maps are built only over each clip's box; the pixels (the SHA-256 of
// the raw RGB output) are the same in one pass and in many, and those taken
// when clip paths and strokes became anti-aliased (the page then stood
// against pdftoppm and mutool as before: mean difference 5.6 at 72 dpi).
// Taken again when aliased fills came to paint only the rows whose centres
// lie inside: MAD 1.38 and 1.09 against pdftoppm and mutool at 72 dpi,
// 1.17 and 2.41 at 150 dpi (the peers 0.82 and 1.76 apart).
TEST_F(RipPages, ClipHeavyPageKeepsItsPixels) {
    ASSERT_NE(Open(OnePage("/MediaBox [0 0 300 300]", ClipHeavyContent()), "clips.pdf"), nullptr);
    struct Case {
        int dpi;
        const char* sha256;
    } cases[] = {
        {72, "c31173aa9635143b579b7f32943f0bd6f04b8489179f77ab0ecefba1d7b2a7e5"},
        {150, "fe9c29e79fb0e9bc2b0ed4dbfde27a10860f8ee42a1779f61ea027754cde661f"},
    };
    for (const Case& c : cases) {
        for (int32_t budget : {20000, 16}) {
            std::string name = std::to_string(c.dpi) + " dpi, " + std::to_string(budget) + " KB";
            Image rows;
            int rc = Render(doc, 1, c.dpi, RIP_DEVICE_RGB, &rows, at("clips.raw"), nullptr,
                            RIP_FORMAT_RAW, budget);
            EXPECT_EQ(rc, 0) << name << ": " << kvnErrorText();
            if (budget < 20000) {
                EXPECT_GT(gPasses, 2) << name;
            }
            std::vector<uint8_t> bytes = FileBytes(at("clips.raw"));
            EXPECT_EQ(bytes.size(), size_t(rows.width) * size_t(rows.height) * 3) << name;
            EXPECT_EQ(Sha256Hex(bytes), c.sha256) << name;
        }
    }
}

// GeoTopo page 95 (1,580 clip paths under 654 saves) at 72 and 150 dpi:
// the pixels (SHA-256 of the raw RGB output) taken when clip paths and
// strokes became anti-aliased, taken before text was drawn: the renders
// leave the page's text out, so these pixels are the clips' and the
// shadings' alone. Taken again when shadings were drawn: the page's
// triangle meshes, each clipped by its cell, then stood against pdftoppm
// and mutool (MAD 2.4 and 1.5 with text at 150 dpi).
TEST_F(RipPages, ClipHeavyCorpusPageKeepsItsPixels) {
    std::string source = std::string(ZV_CORPUS_DIR) + "/GeoTopo-komprimiert.pdf";
    if (!std::filesystem::exists(source)) GTEST_SKIP() << "corpus file missing";
    DPDOC* d = dpDocOpen(source.c_str(), nullptr, 0);
    ASSERT_NE(d, nullptr) << kvnErrorText();
    docs.push_back(d);
    struct Case {
        int dpi;
        uint8_t noText;
        const char* sha256;
    } cases[] = {
        {72, 1, "65b15b463e206f5c60dfbe17a7cce4dafa76cde77a3de61b5404bfccff7a5e0d"},
        {150, 1, "61fe5cc415e3a18c42d6f99f0716cb3aa138026e65a230b4ce408d680c036232"},
    };
    for (const Case& c : cases) {
        Image rows;
        int rc = Render(d, 95, c.dpi, RIP_DEVICE_RGB, &rows, at("p95.raw"), nullptr, RIP_FORMAT_RAW,
                        20000, c.noText);
        EXPECT_TRUE(rc == 0 || rc == KVN_ERR_NOT_AVAILABLE) << c.dpi << ": " << kvnErrorText();
        kvnErrorClear();  // each render starts clean
        EXPECT_EQ(Sha256Hex(FileBytes(at("p95.raw"))), c.sha256) << c.dpi << " dpi";
    }
}

// Clip edge cases, each held to what the geometry says at probe points and
// to the pixels taken when clip paths became anti-aliased (SHA-256 of the
// raw RGB output at 72 dpi), taken again when aliased fills came to paint
// only the rows whose centres lie inside (the first two cases then agreed
// with mutool -A 0 pixel for pixel; the others differ only along their
// anti-aliased clip edges and the page's last column). The page is 200
// x 300 points; each case fills after its clips are restored, so that a
// restore that left a clip behind shows.
TEST_F(RipPages, ClipEdgeCases) {
    struct Probe {
        float x, y;  // page space
        uint8_t r, g, b;
    };
    struct Case {
        const char* name;
        const char* content;
        std::vector<Probe> probes;
        const char* sha256;
    } cases[] = {
        {"clip box outside the page",
         "q 300 300 50 50 re W n 1 0 0 rg 0 0 200 300 re f Q\n"
         "q -40 -40 m 100 -40 l -40 100 l h W n 0 1 0 rg 0 0 200 300 re f Q\n"
         "0 0 1 rg 150 250 40 40 re f\n",
         {{100, 150, 255, 255, 255},
          {3, 3, 0, 255, 0},
          {40, 40, 255, 255, 255},
          {170, 270, 0, 0, 255}},
         "e437a57a2ce457d258634694ea5d544ec5d56d7bda5d8045e9ee172ca3cf583c"},
        {"empty clip",
         "q 50 50 0 0 re W n 1 0 0 rg 0 0 200 300 re f Q\n"
         "q 20 100 m 180 100 l W n 1 0 0 rg 0 0 200 300 re f Q\n"
         "q 60 60 m 60 60 l h W n 0 1 0 rg 0 0 200 300 re f Q\n"
         "0 0 1 rg 150 250 40 40 re f\n",
         {{50, 50, 255, 255, 255},
          {100, 150, 255, 255, 255},
          {60, 60, 255, 255, 255},
          {170, 270, 0, 0, 255}},
         "b69e0ea59ffb883dc813fe87d496321bb22b28c21c6f358c8401b0469cd02741"},
        {"clip at the page's edges",
         "q 0 0 200 20 re W n 1 0 0 rg -10 -10 220 320 re f Q\n"
         "q 180 -5 30 310 re W n 0 1 0 rg 0 0 200 300 re f Q\n"
         "q 0 300 m 0 250 l 50 300 l h W n 0 0 1 rg 0 0 200 300 re f Q\n",
         {{100, 10, 255, 0, 0},
          {0.5f, 0.5f, 255, 0, 0},
          {100, 30, 255, 255, 255},
          {195, 150, 0, 255, 0},
          {195, 3, 0, 255, 0},
          {170, 150, 255, 255, 255},
          {0.5f, 299.5f, 0, 0, 255},
          {5, 280, 0, 0, 255},
          {45, 260, 255, 255, 255}},
         "64db65356b2cd067299800013ea1c1ff391f13b7a106b0b1c4e65aed53ca16a7"},
        {"nested clips restored by Q",
         "q 20 20 160 260 re W n\n"
         " q 50 50 m 150 50 l 100 250 l h W n\n"
         "  q 0 0 100 300 re W n 1 0 0 rg 0 0 200 300 re f Q\n"
         "  0 1 0 rg 100 0 100 300 re f\n"
         " Q\n"
         " 0 0 1 rg 0 0 200 40 re f\n"
         "Q\n"
         "0 g 0 290 200 10 re f\n",
         {{80, 100, 255, 0, 0},
          {120, 100, 0, 255, 0},
          {30, 100, 255, 255, 255},
          {100, 30, 0, 0, 255},
          {10, 30, 255, 255, 255},
          {100, 295, 0, 0, 0},
          {5, 295, 0, 0, 0},
          {170, 150, 255, 255, 255}},
         "a8d16574dbbe393715359eb3a2d56be1384a61c3ffdebe43b0797537343d2bd6"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string file = "edge" + std::to_string(n++) + ".pdf";
        DPDOC* d = Open(OnePage("/MediaBox [0 0 200 300]", c.content), file);
        ASSERT_NE(d, nullptr) << c.name;
        Image rows;
        DPMatrix matrix;
        int rc = Render(d, 1, 72, RIP_DEVICE_RGB, &rows, at("edge.raw"), &matrix);
        EXPECT_EQ(rc, 0) << c.name << ": " << kvnErrorText();
        ASSERT_EQ(rows.pixels.size(), size_t(rows.width) * size_t(rows.height) * 3) << c.name;
        for (const Probe& p : c.probes) {
            float dx = 0, dy = 0;
            dpMatrixTransformXY(&dx, &dy, &matrix, p.x, p.y);
            int32_t column = int32_t(dx), row = int32_t(float(rows.height) - dy);
            const uint8_t* px = rows.at(column, row);
            EXPECT_EQ(std::vector<int>({px[0], px[1], px[2]}), std::vector<int>({p.r, p.g, p.b}))
                << c.name << " at " << p.x << "," << p.y;
        }
        EXPECT_EQ(Sha256Hex(FileBytes(at("edge.raw"))), c.sha256) << c.name;
    }
}

// Page 75 at 144 dpi: raw RGB rows are the same whatever the band budget; its
// PNG decodes (libpng) to those rows; device 101 packs (w + 7) / 8 bytes a row.
TEST_F(RipPages, Page75OutputsAgree) {
    std::string vec = at("geo-vec.pdf");
    DPDOC* d = VectorOnly(this, &vec);
    if (!d) GTEST_SKIP() << "corpus file missing";
    docs.push_back(d);
    Image rows;
    ASSERT_TRUE(Drawn(
        Render(d, 75, 144, RIP_DEVICE_RGB, &rows, at("big.raw"), nullptr, RIP_FORMAT_RAW, 20000)))
        << kvnErrorText();
    int bigPasses = gPasses;
    ASSERT_TRUE(Drawn(
        Render(d, 75, 144, RIP_DEVICE_RGB, &rows, at("small.raw"), nullptr, RIP_FORMAT_RAW, 64)))
        << kvnErrorText();
    printf("page 75 raw RGB: %d pass(es) with 20,000 KB, %d with 64 KB\n", bigPasses, gPasses);
    EXPECT_EQ(bigPasses, 1);
    EXPECT_GT(gPasses, 1);
    std::vector<uint8_t> big = FileBytes(at("big.raw"));
    EXPECT_EQ(big.size(), size_t(rows.width) * size_t(rows.height) * 3);
    EXPECT_TRUE(big == FileBytes(at("small.raw")));
    EXPECT_TRUE(big == rows.pixels);

    ASSERT_TRUE(
        Drawn(Render(d, 75, 144, RIP_DEVICE_RGB, &rows, at("p75.png"), nullptr, RIP_FORMAT_PNG)))
        << kvnErrorText();
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, at("p75.png").c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
    EXPECT_EQ(int32_t(image.width), rows.width);
    EXPECT_EQ(int32_t(image.height), rows.height);
    EXPECT_TRUE(decoded == big);

    Image bits;
    ASSERT_TRUE(Drawn(
        Render(d, 75, 144, RIP_DEVICE_GREY_DITHER, &bits, at("p75.bits"), nullptr, RIP_FORMAT_RAW)))
        << kvnErrorText();
    EXPECT_EQ(FileBytes(at("p75.bits")).size(), size_t((bits.width + 7) / 8) * size_t(bits.height));
}

// The dark columns (a value below 128) of image row r from x0 to x1.
std::vector<int32_t> DarkColumns(const Image& im, int32_t r, int32_t x0, int32_t x1) {
    std::vector<int32_t> dark;
    for (int32_t x = x0; x < x1 && x < im.width; x++)
        if (r >= 0 && r < im.height && Ink(im, x, r)) dark.push_back(x);
    return dark;
}

// Dashes at device scale, caps and joins of wide lines, drawn where both
// peers draw them: [3 2] on the 20-point line from x 10 darkens columns
// 10-12, 15-17, 20-22 and 25-27, with phase 4 from 11.
TEST_F(RipPages, DashesCapsAndJoinsAgainstPeers) {
    const char* content =
        "0 G [3 2] 0 d 4 w 10 10 m 30 10 l S\n"
        "[3 2] 4 d 10 30 m 30 30 l S\n"
        "[] 0 d 6 w 0 J 50 10 m 80 10 l S 1 J 50 30 m 80 30 l S 2 J 50 50 m 80 50 l S\n"
        "0 J 0 j 100 10 m 112 10 l 112 22 l S 1 j 130 10 m 142 10 l 142 22 l S\n"
        "2 j 160 10 m 172 10 l 172 22 l S\n"
        "0 j 100 50 m 112 50 l 100.724 54.104 l S 1 j 130 50 m 142 50 l 130.724 54.104 l S\n"
        "2 j 160 50 m 172 50 l 160.724 54.104 l S\n"
        "[6 3] 0 d 2 J 1 j 20 70 m 60 70 l 60 95 l S\n";
    ASSERT_NE(Open(OnePage("/MediaBox [0 0 200 100]", content), "strokes.pdf"), nullptr);
    Image ours;
    int rc = Render(doc, 1, 72, RIP_DEVICE_GREY, &ours, at("strokes.raw"));
    EXPECT_EQ(rc, 0) << kvnErrorText();
    Image poppler = Peer(at("strokes.pdf"), 1, 72, true);
    Image mupdf = MutoolGrey(at("strokes.pdf"), 1, 72, at("strokes.pgm"));
    struct Row {
        const char* what;
        float y;  // page space
        std::vector<int32_t> dark;
    } rows[] = {
        {"[3 2] 0", 10.5f, {10, 11, 12, 15, 16, 17, 20, 21, 22, 25, 26, 27}},
        {"[3 2] 4", 30.5f, {11, 12, 13, 16, 17, 18, 21, 22, 23, 26, 27, 28}},
    };
    for (const Row& r : rows) {
        int32_t row = int32_t(100 - r.y);
        EXPECT_EQ(DarkColumns(ours, row, 0, 40), r.dark) << "ours " << r.what;
        EXPECT_EQ(DarkColumns(poppler, row, 0, 40), r.dark) << "pdftoppm " << r.what;
        EXPECT_EQ(DarkColumns(mupdf, row, 0, 40), r.dark) << "mutool " << r.what;
    }
    Check("strokes against pdftoppm", ours, poppler);
    Check("strokes against mutool", ours, mupdf);
}

// The vector-only GeoTopo pages of strokes (17 to 101) and those with dashes
// (8 to 107; no pattern, shading or image on either) at 150 dpi in RGB,
// held against both peers drawing with their default anti-aliasing,
// relative to how far the peers differ from each other on the same page:
// mean difference at most max(1.5, 1.25 x theirs), pixels off by more than
// 32 at most max(2.5 %, 1.25 x theirs) and the ink share (the smaller of
// the two directions) at least min(0.90, theirs - 0.05).
TEST_F(RipPages, StrokedCorpusPagesAgainstAntiAliasedPeers) {
    std::string vec = at("geo-vec.pdf");
    DPDOC* d = VectorOnly(this, &vec);
    if (!d) GTEST_SKIP() << "corpus file missing";
    docs.push_back(d);
    for (int32_t page :
         {17, 18, 29, 58, 64, 84, 92, 99, 101, 8, 9, 14, 20, 38, 49, 51, 59, 69, 72, 82, 87, 107}) {
        std::string name = "page " + std::to_string(page);
        Image ours;
        int rc = Render(d, page, 150, RIP_DEVICE_RGB, &ours, at("page.raw"));
        EXPECT_EQ(rc, 0) << name << ": " << kvnErrorText();
        kvnErrorClear();  // each page starts clean
        Image poppler = Peer(vec, page, 150, false, true);
        Image mupdf = MutoolRgb(vec, page, 150, at("page.ppm"));
        Metrics peers = Compare(poppler, mupdf), vsPoppler = Compare(ours, poppler),
                vsMupdf = Compare(ours, mupdf);
        auto ink = [](const Metrics& m) { return std::min(m.inkAinB, m.inkBinA) / 100.0; };
        printf(
            "%s: peers MAD %.2f P32 %.2f %% INK %.3f; pdftoppm MAD %.2f P32 %.2f %% INK %.3f; "
            "mutool MAD %.2f P32 %.2f %% INK %.3f\n",
            name.c_str(), peers.meanAbs, peers.offPercent, ink(peers), vsPoppler.meanAbs,
            vsPoppler.offPercent, ink(vsPoppler), vsMupdf.meanAbs, vsMupdf.offPercent,
            ink(vsMupdf));
        for (const Metrics* m : {&vsPoppler, &vsMupdf}) {
            EXPECT_LE(m->meanAbs, std::max(1.5, 1.25 * peers.meanAbs)) << name;
            EXPECT_LE(m->offPercent, std::max(2.5, 1.25 * peers.offPercent)) << name;
            EXPECT_GE(ink(*m), std::min(0.90, ink(peers) - 0.05)) << name;
        }
    }
}

// Pixels of two images of the same size that differ in any channel.
int64_t PixelsDiffering(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) return -1;
    int64_t n = 0;
    for (int32_t y = 0; y < a.height; y++)
        for (int32_t x = 0; x < a.width; x++)
            n += memcmp(a.at(x, y), b.at(x, y), size_t(a.channels)) != 0;
    return n;
}

// An 8 x 8 red and blue checkerboard cell.
const char* kCheckerCell = "1 0 0 rg 0 0 4 4 re f 4 4 4 4 re f 0 0 1 rg 4 0 4 4 re f 0 4 4 4 re f";

// A 200 x 100 page filling 10 10 180 80 with tiling pattern /P0: the
// checkerboard cell with the given steps and matrix.
std::string CheckerPage(const std::string& steps, const std::string& matrix) {
    return OnePage(
        "/MediaBox [0 0 200 100] /Resources << /Pattern << /P0 5 0 R >> >>",
        "/Pattern cs /P0 scn 10 10 180 80 re f",
        {PdfBuild::stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 8 "
                          "8] " +
                              steps + (matrix.empty() ? "" : " /Matrix [" + matrix + "]") +
                              " /Resources << >>",
                          kCheckerCell)});
}

TEST_F(RipPages, TilingPatternFixturesAgainstPeers) {
    struct Case {
        const char* name;
        const char* steps;
        const char* matrix;
        bool pdftoppmToo;  // pdftoppm places cells of the step's size a row lower
    } cases[] = {
        {"checkerboard", "/XStep 8 /YStep 8", "", false},
        {"checkerboard moved", "/XStep 8 /YStep 8", "1 0 0 1 3 5", false},
        {"checkerboard with gaps", "/XStep 12 /YStep 10", "", true},
    };
    for (const Case& c : cases) {
        ASSERT_NE(Open(CheckerPage(c.steps, c.matrix), "tiles.pdf"), nullptr);
        Image ours;
        int rc = Render(doc, 1, 72, RIP_DEVICE_RGB, &ours, at("tiles.raw"));
        EXPECT_EQ(rc, 0) << c.name << ": " << kvnErrorText();
        kvnErrorClear();  // each case starts clean
        Image mupdf = MutoolRgb(at("tiles.pdf"), 1, 72, at("tiles.ppm"), false);
        EXPECT_EQ(PixelsDiffering(ours, mupdf), 0) << c.name << " against mutool";
        if (c.pdftoppmToo) {
            EXPECT_EQ(PixelsDiffering(ours, Peer(at("tiles.pdf"), 1, 72, false)), 0)
                << c.name << " against pdftoppm";
        }
    }
}

// Hatching as a drawing program writes it: cells of one thin diagonal
// stroke, wider than their step so that neighbours overlap. A black
// uncoloured hatch fills and strokes a square, a red one a smaller square
// over it (the two cross), and a coloured blue hatch a third square. The
// cells' strokes are anti-aliased into the tile as the peers draw them:
// drawn aliased, their copies meet a pixel apart at every cell, the lines
// come out jagged and dark, and the crossings read as rings, far off both
// peers.
TEST_F(RipPages, HatchPatternsAgainstPeers) {
    auto hatch = [](int paintType, const std::string& cell) {
        return PdfBuild::stream("/Type /Pattern /PatternType 1 /PaintType " +
                                    std::to_string(paintType) +
                                    " /TilingType 1 /BBox [-1.2 -1.2 4.8 4.8] /XStep 3.6 /YStep "
                                    "3.6 /Resources << >>",
                                cell);
    };
    std::string file = OnePage(
        "/MediaBox [0 0 200 200] /Resources << /ColorSpace << /H [/Pattern /DeviceRGB] >> "
        "/Pattern << /P3 5 0 R /P4 6 0 R /P5 7 0 R >> >>",
        "1 0 0 1 100 100 cm 0.79701 w "
        "q /H cs 0 0 0 /P3 scn -85 85 m 85 85 l 85 -85 l -85 -85 l b Q "
        "q 1 0 0 RG /H cs 1 0 0 /P4 scn -85 -28 m -28 -28 l -28 -85 l -85 -85 l b Q "
        "q /Pattern cs /P5 scn 10 10 70 70 re f Q",
        {hatch(2, "q 0.25 w 0 0 m 3.72 3.72 l S Q"), hatch(2, "q 0.25 w 0 3.6 m 3.72 -0.12 l S Q"),
         hatch(1, "q 0 0 1 RG 0.25 w 0 0 m 3.72 3.72 l S Q")});
    ASSERT_NE(Open(file, "hatch.pdf"), nullptr);
    Image ours;
    ASSERT_EQ(Render(doc, 1, 150, RIP_DEVICE_RGB, &ours, at("hatch.raw")), 0) << kvnErrorText();
    ExpectLikePeers(ours, at("hatch.pdf"), 150, at("hatch.ppm"), 4.0, 4.0);
}

// An image mask filled with a tiling pattern shows the pattern's cells
// through it, and the tile goes with the image: a path after it is plain.
TEST_F(RipPages, ImageMaskFilledWithAPattern) {
    std::string file = OnePage(
        "/MediaBox [0 0 200 100] /Resources << /Pattern << /P0 5 0 R >> /XObject << /Im 6 0 R "
        ">> >>",
        "/Pattern cs /P0 scn q 80 0 0 80 10 10 cm /Im Do Q 0 1 0 rg 150 40 20 20 re f",
        {PdfBuild::stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 8 "
                          "8] /XStep 8 /YStep 8 /Resources << >>",
                          kCheckerCell),
         PdfBuild::stream("/Type /XObject /Subtype /Image /ImageMask true /Width 2 /Height 2 "
                          "/BitsPerComponent 1",
                          std::string(2, '\0'))});
    ASSERT_NE(Open(file, "mask.pdf"), nullptr);
    Image ours;
    int rc = Render(doc, 1, 72, RIP_DEVICE_RGB, &ours, at("mask.raw"));
    EXPECT_EQ(rc, 0) << kvnErrorText();
    kvnErrorClear();  // the probes say the rest
    struct Probe {
        int32_t x, y;  // page points of the pixel's lower left
        uint8_t r, g, b;
    } probes[] = {{13, 13, 255, 0, 0}, {13, 10, 0, 0, 255},      {11, 11, 255, 0, 0},
                  {10, 13, 0, 0, 255}, {120, 50, 255, 255, 255}, {160, 50, 0, 255, 0}};
    for (const Probe& p : probes) {
        const uint8_t* px = ours.at(p.x, ours.height - 1 - p.y);
        EXPECT_EQ(px[0], p.r) << p.x << "," << p.y;
        EXPECT_EQ(px[1], p.g) << p.x << "," << p.y;
        EXPECT_EQ(px[2], p.b) << p.x << "," << p.y;
    }
}

// Aliased fills paint the pixels whose centres lie inside: a rectangle and
// a path from 60 to 140 points at 72 dpi cover rows and columns 60 to 139
// (so does a rectangle clip over a page-sized fill), as both peers paint
// them, and bands of any height meet the same pixels as the whole page (a
// band edge at row 140 once dropped or added a row).
TEST_F(RipPages, FillsPaintTheRowsWhoseCentresAreInside) {
    struct Shape {
        const char* name;
        const char* content;
    } shapes[] = {
        {"rectangle", "1 0 0 rg 60 60 80 80 re f"},
        {"path", "1 0 0 rg 60 60 m 100 60 l 140 60 l 140 140 l 60 140 l h f"},
        {"rectangles meeting", "1 0 0 rg 60 60 80 40 re f 0 0 1 rg 60 100 80 40 re f"},
        {"page filled in a rectangle clip", "q 60 60 80 80 re W n 1 0 0 rg 0 0 200 200 re f Q"},
        {"path filled in a rectangle clip",
         "q 60 60 80 80 re W n 1 0 0 rg 0 0 m 100 0 l 200 0 l 200 200 l 0 200 l h f Q"},
    };
    // Budgets (KB) of 600-byte rows: bands of 1, 5, 6, 13 and 139 rows and
    // the whole page.
    const int32_t budgets[] = {1, 3, 4, 8, 82, 20000};
    for (const Shape& shape : shapes) {
        std::string file = OnePage("/MediaBox [0 0 200 200]", shape.content);
        ASSERT_NE(Open(file, "rows.pdf"), nullptr);
        Image whole;
        ASSERT_EQ(Render(doc, 1, 72, RIP_DEVICE_RGB, &whole, at("rows.raw")), 0) << kvnErrorText();
        ASSERT_EQ(whole.pixels.size(), size_t(200 * 200 * 3)) << shape.name;
        auto inked = [](const Image& im, int32_t x, int32_t y) { return im.at(x, y)[1] < 200; };
        for (int32_t i = 50; i < 150; i++) {
            bool inside = i >= 60 && i < 140;
            EXPECT_EQ(inked(whole, 100, i), inside) << shape.name << " row " << i;
            EXPECT_EQ(inked(whole, i, 80), inside) << shape.name << " column " << i;
        }
        Image mupdf = MutoolRgb(at("rows.pdf"), 1, 72, at("rows.ppm"), false);
        EXPECT_EQ(PixelsDiffering(whole, mupdf), 0) << shape.name << " against mutool";
        for (int32_t budget : budgets) {
            Image banded;
            ASSERT_EQ(Render(doc, 1, 72, RIP_DEVICE_RGB, &banded, at("rows.raw"), nullptr,
                             RIP_FORMAT_RAW, budget),
                      0)
                << kvnErrorText();
            EXPECT_EQ(PixelsDiffering(banded, whole), 0) << shape.name << ", budget " << budget;
        }
    }
}

// A 200 x 100 page clipped to 10 10 180 80 and painted with shading /S0.
std::string ShadingPage(const std::string& shading) {
    return OnePage("/MediaBox [0 0 200 100] /Resources << /Shading << /S0 5 0 R >> >>",
                   "q 10 10 180 80 re W n /S0 sh Q", {shading});
}

TEST_F(RipPages, ShadingFixturesAgainstPdftoppm) {
    const std::string function =
        "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.8 0] /C1 [0 0.2 0.9] /N 1 >>";
    for (const char* extend : {"[false false]", "[true true]"}) {
        struct Case {
            std::string name, shading;
        } cases[] = {
            {"axial", "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [60 50 140 50] " +
                          function + " /Extend " + extend + " >>"},
            {"radial", "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [100 50 15 100 50 60] " +
                           function + " /Extend " + extend + " >>"},
        };
        for (const Case& c : cases) {
            std::string name = c.name + " extend " + extend;
            ASSERT_NE(Open(ShadingPage(c.shading), "shading.pdf"), nullptr);
            Image ours;
            int rc = Render(doc, 1, 72, RIP_DEVICE_RGB, &ours, at("shading.raw"));
            EXPECT_EQ(rc, 0) << name << ": " << kvnErrorText();
            kvnErrorClear();  // each case starts clean
            Image poppler = Peer(at("shading.pdf"), 1, 72, false, true);
            Image mupdf = MutoolRgb(at("shading.pdf"), 1, 72, at("shading.ppm"));
            Metrics peers = Compare(poppler, mupdf), m = Compare(ours, poppler);
            auto ink = [](const Metrics& x) { return std::min(x.inkAinB, x.inkBinA) / 100.0; };
            printf("%s: peers MAD %.2f P32 %.2f %% INK %.3f; ours MAD %.2f P32 %.2f %% INK %.3f\n",
                   name.c_str(), peers.meanAbs, peers.offPercent, ink(peers), m.meanAbs,
                   m.offPercent, ink(m));
            EXPECT_LE(m.meanAbs, 6.0) << name;
            EXPECT_LE(m.offPercent, 6.0) << name;
            EXPECT_GE(ink(m), std::min(0.90, ink(peers) - 0.05)) << name;
        }
    }
}

// A display-list listing without the objects' ids, which differ between
// two opens of a file.
std::string WithoutIds(const std::string& dump) {
    std::string out;
    size_t start = 0;
    while (start < dump.size()) {
        size_t end = dump.find('\n', start);
        if (end == std::string::npos) end = dump.size();
        std::string line = dump.substr(start, end - start);
        size_t box = line.find(" [");
        size_t id = box == std::string::npos ? box : line.rfind(' ', box - 1);
        if (id != std::string::npos) line.erase(id, box - id);
        out += line + "\n";
        start = end + 1;
    }
    return out;
}

// The decoded content streams of page n of a saved file, as qpdf reads them.
std::string SavedPageContent(const std::string& file, int32_t n) {
    ProcResult pages = procRun({"qpdf", "--show-pages", file});
    std::string marker = "page " + std::to_string(n) + ": ";
    size_t at = pages.out.find(marker);
    if (at == std::string::npos) return "(no page)";
    size_t end = pages.out.find("page ", at + marker.size());
    std::string block = pages.out.substr(at, end == std::string::npos ? end : end - at);
    std::string content;
    size_t c = block.find("content:");
    for (size_t p = c;
         c != std::string::npos && (p = block.find(" 0 R", p + 1)) != std::string::npos;) {
        size_t start = block.rfind(' ', p - 1) + 1;
        std::string id = block.substr(start, p - start);
        content += procRun({"qpdf", "--show-object=" + id, "--filtered-stream-data", file}).out;
    }
    return content;
}

// Rendering leaves the document as it found it: the display lists of pages
// whose shadings and patterns the render expanded, and the pages' content
// saved afterwards, are those of the same document not rendered.
TEST_F(RipPages, RenderLeavesShadedPagesAsTheyWere) {
    std::string source = std::string(ZV_CORPUS_DIR) + "/GeoTopo-komprimiert.pdf";
    if (!std::filesystem::exists(source)) GTEST_SKIP() << "corpus file missing";
    DPDOC* rendered = dpDocOpen(source.c_str(), nullptr, 0);
    DPDOC* plain = dpDocOpen(source.c_str(), nullptr, 0);
    ASSERT_NE(rendered, nullptr);
    ASSERT_NE(plain, nullptr);
    docs.push_back(rendered);
    docs.push_back(plain);
    std::vector<DPPage*> pages;
    for (int32_t n : {16, 95}) {
        DPPage* a = dpDocGetPage(rendered, n - 1);
        DPPage* b = dpDocGetPage(plain, n - 1);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(dpPageParse(a), 0);
        ASSERT_EQ(dpPageParse(b), 0);
        std::string before = pbDumpPage(a);
        DPRect area{};
        RenderRequest rq{};
        RipPageRequest(rendered, a, 150, &rq, &area);
        rq.format = RIP_FORMAT_RAW;
        rq.device = RIP_DEVICE_RGB;
        rq.bandBudget = 300;  // several bands: later ones meet the expanded objects
        rq.noAnnotations = 1;
        snprintf(rq.outputPath, sizeof rq.outputPath, "%s", at("page.raw").c_str());
        int rc = ripRenderPage(&rq);
        EXPECT_TRUE(Drawn(rc)) << n << ": " << kvnErrorText();
        kvnErrorClear();  // each page starts clean
        EXPECT_EQ(pbDumpPage(a), before) << "page " << n;
        EXPECT_EQ(WithoutIds(pbDumpPage(a)), WithoutIds(pbDumpPage(b))) << "page " << n;
        pages.push_back(a);
        pages.push_back(b);
    }
    ASSERT_EQ(dpDocSerialise(at("rendered.pdf").c_str(), rendered, 0, 0, 0, 0, nullptr, 0), 0)
        << kvnErrorText();
    ASSERT_EQ(dpDocSerialise(at("plain.pdf").c_str(), plain, 0, 0, 0, 0, nullptr, 0), 0)
        << kvnErrorText();
    for (DPPage* p : pages) dpPageFree(p);
    for (int32_t n : {16, 95}) {
        std::string a = SavedPageContent(at("rendered.pdf"), n);
        EXPECT_FALSE(a.empty()) << n;
        EXPECT_EQ(a, SavedPageContent(at("plain.pdf"), n)) << "page " << n;
    }
}

}  // namespace
