// Form fields drawn by "pdfbench render" as pdftoppm and mutool draw them:
// widgets with appearance streams of fills and thin strokes (check boxes
// on and off, a radio pair, a push button, a read-only text field, a combo
// box, a hidden widget) and an editable text field without appearance,
// on screen and for print, held against both peers without anti-aliasing;
// and the corpus forms rendered with result 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/rip/ripcompare.h"
#include "tests/testutil.h"

namespace {

std::string Form(const std::string& box, const std::string& content) {
    return PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [" + box + "]", content);
}

// A 400 x 400 page whose AcroForm lists the widgets (objects from 10 on)
// and whose Annots lists them too; further objects from 60 on.
std::string FormPage(const std::vector<std::string>& fields, const std::vector<std::string>& more,
                     const std::string& content = "0.85 g 10 10 380 4 re f") {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[4] = PdfBuild::stream("", content);
    b.objects[6] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    std::string refs;
    for (size_t i = 0; i < fields.size(); i++) {
        b.objects[int(10 + i)] = fields[i];
        refs += std::to_string(10 + i) + " 0 R ";
    }
    for (size_t i = 0; i < more.size(); i++) b.objects[int(60 + i)] = more[i];
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R /Annots [" +
                   refs + "] >>";
    b.objects[5] = "<< /Fields [" + refs +
                   "] /DR << /Font << /Helv 6 0 R >> >> /DA (/Helv 0 Tf 0 g) >>";
    return b.classic();
}

// Every kind of widget the renderer meets, each appearance a few fills and
// strokes of at most 0.5 pt, and an empty editable text field without one.
std::string WidgetsPage() {
    const std::string box20 = "0 0 20 20";
    std::vector<std::string> more{
        Form(box20, "0 0 1 rg 4 4 12 12 re f 0.5 w 0 G 1 1 18 18 re S"),  // 60 check on
        Form(box20, "0.5 w 0 G 1 1 18 18 re S"),                          // 61 check off
        Form(box20, "0 0.6 0 rg 6 6 8 8 re f 0.4 w 0 G 2 2 16 16 re S"),  // 62 radio on
        Form(box20, "0.4 w 0 G 2 2 16 16 re S"),                          // 63 radio off
        Form("0 0 80 24", "0.8 0.8 0.8 rg 0 0 80 24 re f 0.5 w 0 G 0.5 0.5 79 23 re S 0 g 20 8 40 "
                          "8 re f"),                                      // 64 push button
        Form("0 0 120 20", "0.9 0.9 1 rg 0 0 120 20 re f 0 0 0.5 rg 4 6 50 8 re f"),  // 65 read-only
        Form("0 0 120 20", "1 1 0.9 rg 0 0 120 20 re f 0.3 w 0 G 0.3 0.3 119.4 19.4 re S "
                           "0 g 4 6 30 8 re f 100 4 m 112 4 l 106 16 l h f"),  // 66 combo
        Form("0 0 60 30", "1 0 0 rg 0 0 60 30 re f"),                         // 67 hidden
        "<< /FT /Btn /Ff 32768 /T (radio) /V /A /Kids [15 0 R 16 0 R] >>",    // 68 radio parent
    };
    std::vector<std::string> fields{
        "<< /Type /Annot /Subtype /Widget /FT /Btn /T (c1) /V /Yes /AS /Yes /F 4 "
        "/Rect [20 340 40 360] /AP << /N << /Yes 60 0 R /Off 61 0 R >> >> >>",
        "<< /Type /Annot /Subtype /Widget /FT /Btn /T (c2) /V /Off /AS /Off /F 4 "
        "/Rect [60 340 80 360] /AP << /N << /Yes 60 0 R /Off 61 0 R >> >> >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /Ff 1 /T (ro) /V (Fixed) /F 4 "
        "/Rect [120 340 240 360] /AP << /N 65 0 R >> >>",
        "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (push) /F 4 "
        "/Rect [260 336 340 360] /AP << /N 64 0 R >> >>",
        "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (combo) /V (One) "
        "/Opt [(One) (Two)] /F 4 /Rect [20 280 140 300] /AP << /N 66 0 R >> >>",
        "<< /Type /Annot /Subtype /Widget /Parent 68 0 R /AS /A /F 4 /Rect [160 280 180 300] "
        "/AP << /N << /A 62 0 R /Off 63 0 R >> >> >>",
        "<< /Type /Annot /Subtype /Widget /Parent 68 0 R /AS /Off /F 4 /Rect [200 280 220 300] "
        "/AP << /N << /B 62 0 R /Off 63 0 R >> >> >>",
        "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (hidden) /F 2 "
        "/Rect [260 270 320 300] /AP << /N 67 0 R >> >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (empty) /F 4 /DA (/Helv 12 Tf 0 g) "
        "/Rect [20 200 220 230] /MK << /BC [1 0 0] /BG [1 1 1] >> /BS << /W 1 >> >>",
    };
    return FormPage(fields, more);
}

class RenderFormsTest : public KvnDirTest {
protected:
    std::string bench = std::string(ZV_BIN_DIR) + "/pdfbench";

    // "pdfbench render FILE 1" at 72 dpi in RGB into raw rows, read back
    // (rows unpadded); the tool's result.
    ProcResult Render(const std::string& file, const std::vector<std::string>& options,
                      Image* out) {
        std::string raw = at("page.raw");
        std::filesystem::remove(raw);
        std::vector<std::string> args{bench,    "render", file,  "1",     "--dpi", "72",
                                      "--device", "5",    "--format", "raw", "--out", raw};
        args.insert(args.end(), options.begin(), options.end());
        ProcResult r = procRun(args);
        *out = ReadBenchRaw(r.out, raw, 3);
        return r;
    }
    Image Poppler(const std::string& file) {
        ProcResult r = pdfToPpm(file, {"-r", "72", "-f", "1", "-l", "1", "-aa", "no", "-aaVector",
                                       "no"});
        Image im;
        EXPECT_TRUE(ParsePnm(r.out, &im)) << r.err;
        return im;
    }
    // The pixel at page point (x, y) of a 400-point page at 72 dpi.
    static const uint8_t* At(const Image& im, float x, float y) {
        return im.at(int32_t(x), int32_t(400 - y));
    }
};

TEST_F(RenderFormsTest, WidgetsAgainstPeers) {
    if (!std::filesystem::exists(bench)) GTEST_SKIP() << "benchmarks not built";
    const std::string file = at("widgets.pdf");
    writeTextFile(file, WidgetsPage());
    Image poppler = Poppler(file);
    Image mupdf = MutoolRgb(file, 1, 72, at("mupdf.ppm"), false);
    for (bool printing : {false, true}) {
        const std::string name = printing ? "printing" : "screen";
        Image ours;
        ProcResult r = Render(file, printing ? std::vector<std::string>{"--printing"}
                                             : std::vector<std::string>{},
                              &ours);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(" result=0 "), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("note:"), std::string::npos) << r.out;
        ASSERT_EQ(ours.pixels.size(), size_t(ours.width) * size_t(ours.height) * 3) << r.out;
        ExpectVectorPageMeasure(name + " against pdftoppm", ours, poppler);
        ExpectVectorPageMeasure(name + " against mutool", ours, mupdf);
        // The check box on shows its blue square, the one off does not; the
        // radio button on shows its green, the other not; the hidden widget
        // is not drawn; the empty text field shows its red border and white
        // inside.
        EXPECT_LT(At(ours, 30, 350)[0], 40) << name;
        EXPECT_EQ(At(ours, 70, 350)[2], 255) << name;
        EXPECT_LT(At(ours, 170, 290)[0], 40) << name;
        EXPECT_GT(At(ours, 170, 290)[1], 100) << name;
        EXPECT_EQ(At(ours, 210, 290)[1], 255) << name;
        EXPECT_EQ(At(ours, 290, 285)[1], 255) << name;  // hidden: no red
        bool red = false;
        for (float y : {229.5f, 228.5f, 227.5f}) {
            const uint8_t* p = At(ours, 120, y);
            red = red || (p[0] > 200 && p[1] < 60);
        }
        EXPECT_TRUE(red) << name;
    }
}

// The part of an image inside page box [l b r t] of a 400-point page at 72 dpi.
Image Crop(const Image& im, int32_t l, int32_t b, int32_t r, int32_t t) {
    Image out;
    out.width = r - l;
    out.height = t - b;
    out.channels = im.channels;
    for (int32_t y = 400 - t; y < 400 - b; y++) {
        const uint8_t* row = im.at(l, y);
        out.pixels.insert(out.pixels.end(), row, row + size_t(out.width) * size_t(im.channels));
    }
    return out;
}

// An editable text field with a value, a red border colour and no BS or
// appearance: its value sits where both peers put it, two points in from
// the left edge (the default border width of 1, doubled), not on the edge.
// Only the inside of the border is held against pdftoppm, which draws no
// border for a colour without BS (mutool and we draw PDF's default 1 pt).
TEST_F(RenderFormsTest, TextFieldValueAsPeersDrawIt) {
    if (!std::filesystem::exists(bench)) GTEST_SKIP() << "benchmarks not built";
    const std::string file = at("hello.pdf");
    writeTextFile(file, FormPage({"<< /Type /Annot /Subtype /Widget /FT /Tx /T (t1) /V (Hello 123) "
                                  "/DA (/Helv 14 Tf 0 0 1 rg) /F 4 /Rect [50 80 250 110] "
                                  "/MK << /BC [1 0 0] /BG [1 1 0.8] >> >>"},
                                 {}, ""));
    Image ours;
    ProcResult r = Render(file, {}, &ours);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(ours.pixels.size(), size_t(ours.width) * size_t(ours.height) * 3) << r.out;
    // Text is anti-aliased here, so pdftoppm draws with its default.
    ProcResult peer = pdfToPpm(file, {"-r", "72", "-f", "1", "-l", "1"});
    Image poppler;
    ASSERT_TRUE(ParsePnm(peer.out, &poppler)) << peer.err;
    ExpectVectorPageMeasure("value against pdftoppm", Crop(ours, 52, 82, 248, 108),
                            Crop(poppler, 52, 82, 248, 108));
    // The 1-point border lies a point in from the left edge.
    const uint8_t* edge = At(ours, 51.5f, 95);
    EXPECT_GT(edge[0], 200);
    EXPECT_LT(edge[1], 60);
}

TEST_F(RenderFormsTest, CorpusFormsRender) {
    if (!std::filesystem::exists(bench)) GTEST_SKIP() << "benchmarks not built";
    for (const char* name : {"libreoffice-form.pdf", "pdflatex-forms.pdf"}) {
        const std::string file = std::string(ZV_CORPUS_DIR) + "/" + name;
        if (!std::filesystem::exists(file)) GTEST_SKIP() << "no corpus";
        for (bool printing : {false, true}) {
            Image ours;
            ProcResult r = Render(file, printing ? std::vector<std::string>{"--printing"}
                                                 : std::vector<std::string>{},
                                  &ours);
            EXPECT_EQ(r.status, 0) << name << r.out << r.err;
            EXPECT_NE(r.out.find(" result=0 "), std::string::npos) << name << " " << r.out;
            EXPECT_FALSE(ours.pixels.empty()) << name;
        }
    }
}

}  // namespace
