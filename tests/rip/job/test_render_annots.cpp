// Annotation appearances drawn by "pdfbench render" as pdftoppm and mutool
// draw them: a page whose annotations carry appearance streams of fills and
// thin strokes (boxes scaled, moved and turned onto their rectangles) held
// against both peers without anti-aliasing at 72 dpi in RGB and 144 dpi in
// grey; notes only when printing; no annotations against pdftoppm's
// hidden ones; generated markup counted by "pdfbench annots --records" and
// drawn; and a document saved after a render is the one saved without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/annot/dpannotlist.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "rip/job/riprender.h"
#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/rip/ripcompare.h"
#include "tests/rip/rippagearea.h"
#include "tests/testutil.h"

namespace {

std::string Form(const std::string& entries, const std::string& content) {
    return PdfBuild::stream("/Type /XObject /Subtype /Form " + entries, content);
}

// A page of annotations with appearance streams (400 x 400): every kind
// the engine draws, each appearance a few fills and strokes of at most
// 0.5 pt.
std::string AppearancePage() {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[4] = PdfBuild::stream("", "0.85 g 10 10 380 4 re f");
    struct Annot {
        std::string dict;  // without AP
        std::string form;  // BBox and Matrix
        std::string content;
    } annots[] = {
        {"/Subtype /Square /Rect [20 300 80 380]", "/BBox [0 0 60 80]",
         "0 0 1 rg 5 5 50 70 re f 0.5 w 1 0 0 RG 2 2 56 76 re S"},
        {"/Subtype /Circle /Rect [100 300 160 360]", "/BBox [0 0 60 60]",
         "0 0.6 0 rg 30 5 m 46.6 5 55 13.4 55 30 c 55 46.6 46.6 55 30 55 c 13.4 55 5 46.6 5 30 c "
         "5 13.4 13.4 5 30 5 c f"},
        {"/Subtype /Ink /Rect [180 300 260 380] /InkList [[185 305 200 360 220 310 255 375]]",
         "/BBox [0 0 80 80]", "0.4 w 0 0 0 RG 5 5 m 20 60 l 40 10 l 75 75 l S"},
        {"/Subtype /Polygon /Rect [280 300 380 380] /Vertices [290 310 370 310 330 375]",
         "/BBox [0 0 100 80]",
         "1 0.5 0 rg 10 10 m 90 10 l 50 75 l h f 0.3 w 0 G 10 10 m 90 10 l 50 75 l h S"},
        {"/Subtype /Line /Rect [20 200 120 220] /L [22 210 118 210]", "/BBox [0 0 100 20]",
         "0.5 w 0 0 1 RG 2 10 m 90 10 l S 0 0 1 rg 98 10 m 90 14 l 90 6 l f"},
        {"/Subtype /Caret /Rect [140 200 160 220]", "/BBox [0 0 20 20]",
         "0 0 1 rg 0 0 m 10 20 l 20 0 l h f"},
        {"/Subtype /FreeText /Rect [180 200 300 240]", "/BBox [0 0 120 40]",
         "0.9 0.9 0.6 rg 0 0 120 40 re f 0.3 w 0 G 0.5 0.5 119 39 re S 0 g 10 10 60 8 re f"},
        {"/Subtype /Text /Name /Note /Rect [320 200 340 220]", "/BBox [0 0 20 20]",
         "1 1 0 rg 0 0 20 20 re f 0.5 w 0 G 2 2 16 16 re S"},
        {"/Subtype /StrikeOut /Rect [20 150 120 170] /QuadPoints [20 170 120 170 20 150 120 150]",
         "/BBox [0 0 100 20]", "0.5 w 1 0 0 RG 0 10 m 100 10 l S"},
        {"/Subtype /Stamp /Name /Draft /Rect [140 120 240 170]",
         "/BBox [140 120 240 170] /Matrix [1 0 0 1 -140 -120]",
         "0.8 0 0 rg 145 125 90 40 re f 0.5 w 0 G 142 122 96 46 re S"},
        {"/Subtype /Stamp /Name /Draft /Rect [260 120 360 170]", "/BBox [100 100 200 150]",
         "0 0.5 0.5 rg 105 105 90 40 re f"},
        {"/Subtype /Square /Rect [20 30 60 90]", "/BBox [0 0 10 10]",
         "0.5 0 0.5 rg 1 1 8 8 re f 0 0 0 rg 4 4 2 2 re f"},
    };
    std::string refs;
    int n = 10;
    for (const Annot& a : annots) {
        b.objects[n] =
            "<< /Type /Annot " + a.dict + " /F 4 /AP << /N " + std::to_string(n + 1) + " 0 R >> >>";
        b.objects[n + 1] = Form(a.form, a.content);
        refs += std::to_string(n) + " 0 R ";
        n += 2;
    }
    b.objects[n] =
        "<< /Type /Annot /Subtype /Link /Rect [100 30 200 90] /Border [0 0 0] /A << /S /URI "
        "/URI (https://example.org/) >> >>";
    refs += std::to_string(n) + " 0 R";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R /Annots [" + refs +
        "] >>";
    return b.classic();
}

// Markup and a square without appearance streams: their generated shapes.
std::string GeneratedPage() {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[4] = PdfBuild::stream("", "0 g BT ET 20 20 1 1 re f");
    const char* annots[] = {
        "/Subtype /Square /Rect [20 300 100 380] /C [1 0 0] /BS << /W 2 >>",
        "/Subtype /Highlight /Rect [120 300 300 380] /C [1 1 0] /QuadPoints [120 380 300 380 "
        "120 360 300 360 120 340 200 340 120 320 200 320]",
        "/Subtype /Underline /Rect [20 200 200 280] /C [0 0 1] /QuadPoints [20 280 200 280 20 260 "
        "200 260 20 240 150 240 20 220 150 220]",
        "/Subtype /StrikeOut /Rect [220 200 380 280] /C [1 0 0] /QuadPoints [220 280 380 280 220 "
        "260 380 260]",
        "/Subtype /Caret /Rect [20 100 40 130] /C [0 0 1]",
        "/Subtype /Squiggly /Rect [60 100 260 140] /C [0 0.6 0] /QuadPoints [60 140 260 140 60 "
        "120 260 120]",
        "/Subtype /Underline /Rect [20 40 200 60] /QuadPoints [20 60 200 60 20 40 200 40]",
    };
    std::string refs;
    int n = 10;
    for (const char* a : annots) {
        b.objects[n] = std::string("<< /Type /Annot ") + a + " >>";
        refs += std::to_string(n++) + " 0 R ";
    }
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R /Annots [" + refs +
        "] >>";
    return b.classic();
}

// Points inside the first square's blue and inside the note's yellow.
const float kSquareInside[2] = {50, 340}, kNoteInside[2] = {330, 205};

class RenderAnnotsTest : public DocFileTest {
protected:
    std::string bench = std::string(ZV_BIN_DIR) + "/pdfbench";

    // "pdfbench render FILE 1" into raw rows, the image read back (rows
    // unpadded); the tool's result.
    ProcResult Render(const std::string& file, int dpi, int device,
                      const std::vector<std::string>& options, Image* out) {
        std::string raw = at("page.raw");
        std::filesystem::remove(raw);
        std::vector<std::string> args{bench,      "render",
                                      file,       "1",
                                      "--dpi",    std::to_string(dpi),
                                      "--device", std::to_string(device),
                                      "--format", "raw",
                                      "--out",    raw};
        args.insert(args.end(), options.begin(), options.end());
        ProcResult r = procRun(args);
        *out = ReadBenchRaw(r.out, raw, device == 5 ? 3 : 1);
        return r;
    }
    // The page drawn in this process, annotations included as when
    // printing, at 72 dpi in RGB into raw rows at `path`; the result.
    int RenderHere(DPDOC* d, DPPage* page, const std::string& path) {
        DPRect area{};
        RenderRequest rq{};
        RipPageRequest(d, page, 72, &rq, &area);
        rq.format = RIP_FORMAT_RAW;
        rq.device = RIP_DEVICE_RGB;
        rq.bandBudget = 20000;
        rq.printing = 1;
        snprintf(rq.outputPath, sizeof rq.outputPath, "%s", path.c_str());
        return ripRenderPage(&rq);
    }
    Image Poppler(const std::string& file, int dpi, bool grey,
                  const std::vector<std::string>& more = {}) {
        std::vector<std::string> options{"-r", std::to_string(dpi), "-f", "1", "-l", "1", "-aa",
                                         "no", "-aaVector",         "no"};
        if (grey) options.push_back("-gray");
        options.insert(options.end(), more.begin(), more.end());
        ProcResult r = pdfToPpm(file, options);
        Image im;
        EXPECT_TRUE(ParsePnm(r.out, &im)) << r.err;
        return im;
    }
    void Check(const std::string& name, const Image& ours, const Image& peer) {
        ExpectVectorPageMeasure(name, ours, peer);
    }
    // The pixel at page point (x, y) of a 400-point page at dpi.
    static const uint8_t* At(const Image& im, int dpi, float x, float y) {
        double s = dpi / 72.0;
        return im.at(int32_t(x * s), int32_t((400 - y) * s));
    }
};

TEST_F(RenderAnnotsTest, AppearanceStreamsAgainstPeers) {
    if (!std::filesystem::exists(bench)) GTEST_SKIP() << "benchmarks not built";
    writeTextFile(at("annots.pdf"), AppearancePage());
    struct Case {
        int dpi, device;
        bool grey;
    } cases[] = {{72, 5, false}, {144, 100, true}};
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.dpi) + " dpi device " + std::to_string(c.device);
        Image ours;
        ProcResult r = Render(at("annots.pdf"), c.dpi, c.device, {"--printing"}, &ours);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(" result=0 "), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("note:"), std::string::npos) << r.out;
        ASSERT_EQ(ours.pixels.size(),
                  size_t(ours.width) * size_t(ours.height) * size_t(ours.channels))
            << r.out;
        Check(name + " against pdftoppm", ours, Poppler(at("annots.pdf"), c.dpi, c.grey));
        Image mupdf = c.grey ? MutoolGrey(at("annots.pdf"), 1, c.dpi, at("mupdf.pgm"))
                             : MutoolRgb(at("annots.pdf"), 1, c.dpi, at("mupdf.ppm"), false);
        Check(name + " against mutool", ours, mupdf);
        // The 10 x 10 box on the 40 x 60 square: its black centre scaled to
        // 8 x 12 at (36, 54); the stamp whose box lies at 100 100 drawn on
        // its rectangle.
        EXPECT_LT(At(ours, c.dpi, 40, 60)[0], 20) << name;
        EXPECT_GT(At(ours, c.dpi, 40, 75)[0], 30) << name;     // purple, not black
        EXPECT_LT(At(ours, c.dpi, 310, 145)[0], 200) << name;  // teal, not white
    }

    // Without printing the note is not drawn; the rest is.
    Image shown, printed;
    ProcResult r = Render(at("annots.pdf"), 72, 5, {}, &shown);
    EXPECT_EQ(r.status, 0) << r.out;
    Render(at("annots.pdf"), 72, 5, {"--printing"}, &printed);
    ASSERT_FALSE(shown.pixels.empty());
    ASSERT_FALSE(printed.pixels.empty());
    const uint8_t* note = At(shown, 72, kNoteInside[0], kNoteInside[1]);
    EXPECT_EQ(note[0] + note[1] + note[2], 3 * 255);
    note = At(printed, 72, kNoteInside[0], kNoteInside[1]);
    EXPECT_EQ(note[2], 0);                                                 // the yellow of the note
    EXPECT_EQ(At(shown, 72, kSquareInside[0], kSquareInside[1])[2], 255);  // the square's blue

    // No annotations at all: pdftoppm without its annotations.
    Image bare;
    r = Render(at("annots.pdf"), 72, 5, {"--no-annots"}, &bare);
    EXPECT_EQ(r.status, 0) << r.out;
    Image hidden = Poppler(at("annots.pdf"), 72, false, {"-hide-annotations"});
    Check("no annotations", bare, hidden);
    for (const float* p : {kSquareInside, kNoteInside})
        EXPECT_EQ(At(bare, 72, p[0], p[1])[0], 255) << p[0] << " " << p[1];
}

// The generated appearances: one record each with its number of objects
// (none for an underline without colour), and the page drawn.
TEST_F(RenderAnnotsTest, GeneratedAppearancesCountedAndDrawn) {
    if (!std::filesystem::exists(bench)) GTEST_SKIP() << "benchmarks not built";
    writeTextFile(at("generated.pdf"), GeneratedPage());
    ProcResult r = procRun({bench, "annots", "--records", at("generated.pdf")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::pair<std::string, int>> records;
    for (size_t start = 0; (start = r.out.find("record\t", start)) != std::string::npos;) {
        size_t end = r.out.find('\n', start);
        std::string line = r.out.substr(start, end - start);
        std::vector<std::string> fields;
        for (size_t p = 0, q; (q = line.find('\t', p)), true; p = q + 1) {
            fields.push_back(line.substr(p, q == std::string::npos ? q : q - p));
            if (q == std::string::npos) break;
        }
        ASSERT_GE(fields.size(), 3u) << line;
        records.emplace_back(fields[2], std::stoi(fields.back()));
        start = end;
    }
    std::vector<std::pair<std::string, int>> expected{{"Square", 1},    {"Highlight", 2},
                                                      {"Underline", 2}, {"StrikeOut", 1},
                                                      {"Caret", 1},     {"Squiggly", 1}};
    EXPECT_EQ(records, expected) << r.out;

    Image ours;
    r = Render(at("generated.pdf"), 72, 5, {"--printing"}, &ours);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" result=0 "), std::string::npos) << r.out;
    ASSERT_FALSE(ours.pixels.empty()) << r.out;
    const uint8_t* high = At(ours, 72, 200, 370);  // multiplied yellow on white
    EXPECT_EQ(high[0], 255);
    EXPECT_EQ(high[1], 255);
    EXPECT_LT(high[2], 40);
    const uint8_t* square = At(ours, 72, 20, 340);  // its red border
    EXPECT_GT(square[0], 200);
    EXPECT_LT(square[1], 60);
}

// Without appearances, a Text annotation draws its icon file in its own
// colour at its rectangle's corner and Stamps their stamp files (an unknown
// name the fallback): records and pixels.
TEST_F(RenderAnnotsTest, IconsAndStampsFromTheirFiles) {
    if (!std::filesystem::exists(bench)) GTEST_SKIP() << "benchmarks not built";
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Annots [10 0 R 11 0 R "
        "12 0 R 13 0 R] >>";
    b.objects[10] =
        "<< /Type /Annot /Subtype /Text /Name /Key /C [1 0 0] /Rect [100 100 300 300] >>";
    b.objects[11] = "<< /Type /Annot /Subtype /Stamp /Name /SBApproved /Rect [20 300 160 340] >>";
    b.objects[12] = "<< /Type /Annot /Subtype /Stamp /Name /SBApproved /Rect [200 300 340 340] >>";
    b.objects[13] = "<< /Type /Annot /Subtype /Stamp /Name /Custom /Rect [20 20 160 60] >>";
    writeTextFile(at("icons.pdf"), b.classic());
    ProcResult r = procRun({bench, "annots", "--records", at("icons.pdf")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("record\t1\tText\t100.000 100.000 300.000 300.000\t100.000 100.000 "
                         "125.000 113.000\t"),
              std::string::npos)
        << r.out;
    size_t stamps = 0;
    for (size_t p = 0; (p = r.out.find("\tStamp\t", p)) != std::string::npos; p++) stamps++;
    EXPECT_EQ(stamps, 3u) << r.out;

    Image ours;
    r = Render(at("icons.pdf"), 72, 5, {"--printing"}, &ours);
    EXPECT_NE(r.out.find(" result=0 "), std::string::npos) << r.out;
    ASSERT_FALSE(ours.pixels.empty()) << r.out;
    int red = 0, yellow = 0;
    for (int y = 100; y < 113; y++)
        for (int x = 100; x < 125; x++) {
            const uint8_t* p = At(ours, 72, float(x) + 0.5f, float(y) + 0.5f);
            red += p[0] > 200 && p[1] < 60 && p[2] < 60;
            yellow += p[0] > 200 && p[1] > 200 && p[2] < 60;
        }
    EXPECT_GT(red, 20);
    EXPECT_EQ(yellow, 0);
    // The approved stamp and the fallback for the unknown one both leave ink.
    for (int bottom : {300, 20}) {
        int ink = 0;
        for (int y = bottom; y < bottom + 40; y++)
            for (int x = 20; x < 160; x++)
                ink += At(ours, 72, float(x) + 0.5f, float(y) + 0.5f)[1] < 200;
        EXPECT_GT(ink, 200) << bottom;
    }
}

// Two stamps of one name share the page's drawing of it. The first, drawn
// at half opacity through a group of its own, leaves the shared drawing as
// it was: freed after a render, the second still draws (the sanitizer
// build would catch the shared drawing reaching into the freed record).
TEST_F(RenderAnnotsTest, StampsOfOneNameOutliveEachOther) {
    dpSetBuiltInFontsDir(ZV_SOURCE_DIR "/resources/fonts");
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Annots [10 0 R 11 0 R] >>";
    b.objects[10] =
        "<< /Type /Annot /Subtype /Stamp /Name /SBApproved /CA 0.5 /Rect [20 300 160 340] >>";
    b.objects[11] = "<< /Type /Annot /Subtype /Stamp /Name /SBApproved /Rect [200 300 340 340] >>";
    DPDOC* stamps = Open(b.classic(), "stamps.pdf");
    ASSERT_TRUE(stamps);
    DPPage* page = dpDocGetPage(stamps, 0);
    ASSERT_TRUE(page);
    // The pixels of each stamp's rectangle that are not white: their
    // darkest green channel and how many there are.
    struct Ink {
        int count = 0, darkest = 255;
    };
    auto render = [&](Ink* first, Ink* second) {
        ASSERT_EQ(RenderHere(stamps, page, at("stamps.raw")), 0) << kvnErrorText();
        const std::string bytes = readTextFile(at("stamps.raw"));
        const size_t row = bytes.size() / 400;
        ASSERT_GE(row, 1200u);
        for (Ink* ink : {first, second}) {
            const int left = ink == first ? 20 : 200;
            *ink = Ink{};
            for (int y = 400 - 340; y < 400 - 300; y++)
                for (int x = left; x < left + 140; x++) {
                    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) +
                                    size_t(y) * row + size_t(x) * 3;
                    if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
                    ink->count++;
                    ink->darkest = std::min<int>(ink->darkest, p[1]);
                }
        }
    };
    Ink faint, full;
    render(&faint, &full);
    EXPECT_GT(full.count, 500);
    EXPECT_LT(full.darkest, 140);
    // The same drawing at half opacity: as much ink, half as dark.
    EXPECT_NEAR(faint.count, full.count, full.count / 10);
    EXPECT_GT(faint.darkest, 170);
    EXPECT_LT(faint.darkest, 230);

    DPAnnot* first = dpPageGetAnnotList(page);
    ASSERT_TRUE(first && first->next);
    EXPECT_LT(first->opacity, 0.6f);
    dpPageUnlinkAnnotItem(page, first, 1);
    Ink gone, still;
    render(&gone, &still);
    EXPECT_EQ(gone.count, 0);
    EXPECT_EQ(still.count, full.count);
    EXPECT_EQ(still.darkest, full.darkest);
    dpPageFree(page);
}

// A render leaves the document as it was: saved after it, the file is the
// one saved without it.
TEST_F(RenderAnnotsTest, SaveAfterRenderIsUnchanged) {
    int i = 0;
    for (const std::string& bytes : {AppearancePage(), GeneratedPage()}) {
        const std::string n = std::to_string(i++);
        DPDOC* rendered = Open(bytes, "rendered" + n + ".pdf");
        ASSERT_TRUE(rendered);
        DPPage* page = dpDocGetPage(rendered, 0);
        ASSERT_TRUE(page);
        EXPECT_EQ(RenderHere(rendered, page, at("page.raw")), 0) << kvnErrorText();
        EXPECT_FALSE(dpDocIsModified(rendered));
        ASSERT_EQ(
            dpDocSerialise(at("rendered-saved.pdf").c_str(), rendered, 0, 0, 0, 0, nullptr, 0), 0)
            << kvnErrorText();
        dpPageFree(page);
        DPDOC* plain = Open(bytes, "plain" + n + ".pdf");
        ASSERT_TRUE(plain);
        ASSERT_EQ(dpDocSerialise(at("plain-saved.pdf").c_str(), plain, 0, 0, 0, 0, nullptr, 0), 0)
            << kvnErrorText();
        EXPECT_EQ(SavedWithoutIdAndDate(readTextFile(at("rendered-saved.pdf"))),
                  SavedWithoutIdAndDate(readTextFile(at("plain-saved.pdf"))))
            << n;
    }
}

}  // namespace
