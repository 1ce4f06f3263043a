// Appearance streams the engine writes, drawn by every reader alike: shapes
// added by "pdfbench annot-add" to a blank page rendered by us against
// pdftoppm and mutool (which draw our streams), and check boxes regenerated
// by "pdfbench fields --regenerate" drawn by us and the peers as the peers
// draw the source (they build a look for a widget without appearance).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/rip/ripcompare.h"
#include "tests/testutil.h"

namespace {

// Builds small PDFs in memory, writes them to the test's directory, runs the pdfbench executable
// on them and compares the resulting pages as 72 dpi images. BlankPage and Form supply the input;
// Ours, Poppler and MutoolRgb each turn a file into an Image, and At reads single pixels by page
// coordinates. One test measures whole pages against each other, the other checks which objects
// were regenerated and then samples pixels. Those samples and the expected object numbers repeat
// Form's grid and numbering, so Form and that test must change together.
std::string BlankPage() {
    PdfBuild b = onePage();
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] >>";
    return b.classic();
}

// Check boxes with each caption, on and off (MK BC red, BG orange, BS W 2,
// no AP); a radio group whose first two kids hold Choice1 and Choice2 and
// whose third has no AP; a text field and an uncaptioned check box without
// AP.
const char* const kCaptions[] = {"8", "H", "l", "n", "u"};

// Object numbers matter to the test: 10 to 19 are the captioned boxes, 33 the radio kid without
// AP, 34 the text field and 35 the uncaptioned box. The page (3) and the AcroForm (4) are written
// last because they embed the lists gathered on the way.
std::string Form() {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    std::string annots, fields;
    int n = 10;
    for (int i = 0; i < 5; i++) {
        // On comes before off, so even numbers are the checked boxes: caption "8" gets 10 on and
        // 11 off, caption "u" 18 and 19.
        for (int on = 1; on >= 0; on--) {
            // Boxes are 40 points square, 70 apart, with the checked row above. For i = 2 and on =
            // 1 the Rect is [160 320 200 360].
            const int x = 20 + i * 70, y = 260 + on * 60;
            const std::string state = on ? "/Yes" : "/Off";
            // Field and widget share one dictionary, which is why the same number goes into both
            // the page's Annots and the form's Fields.
            b.objects[n] = "<< /Type /Annot /Subtype /Widget /FT /Btn /T (cb" + std::to_string(n) +
                           ") /V " + state + " /AS " + state + " /Rect [" + std::to_string(x) +
                           " " + std::to_string(y) + " " + std::to_string(x + 40) + " " +
                           std::to_string(y + 40) +
                           "] /P 3 0 R /F 4 /MK << /BC [1 0 0] /BG [0.8 0.4 0] /CA (" +
                           kCaptions[i] + ") >> /BS << /W 2 >> >>";
            annots += std::to_string(n) + " 0 R ";
            fields += std::to_string(n) + " 0 R ";
            n++;
        }
    }
    // Radio group 30, kids 31 to 33, the first two kids' states 40 to 43.
    std::string kids;
    for (int k = 0; k < 3; k++) {
        const int kid = 31 + k, x = 20 + k * 60;
        std::string ap;
        if (k < 2) {
            const int on = 40 + 2 * k, off = on + 1;
            b.objects[on] = PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 30 30]",
                                             "0 0 1 rg 5 5 20 20 re f");
            b.objects[off] = PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 30 30]",
                                              "0 0 0 RG 1 1 28 28 re S");
            // For k = 0 this names objects 40 and 41, for k = 1 objects 42 and 43. The third kid
            // keeps an empty string and so has no AP to start with.
            ap = "/AP << /N << /Choice" + std::to_string(k + 1) + " " + std::to_string(on) +
                 " 0 R /Off " + std::to_string(off) + " 0 R >> >>";
        }
        // Only the first kid is in its on state, in step with the group's /V /Choice1.
        b.objects[kid] = "<< /Type /Annot /Subtype /Widget /Parent 30 0 R /Rect [" +
                         std::to_string(x) + " 150 " + std::to_string(x + 30) +
                         " 180] /P 3 0 R /F 4 /AS " + (k == 0 ? "/Choice1 " : "/Off ") + ap +
                         " /MK << /BC [0 0 1] >> >>";
        kids += std::to_string(kid) + " 0 R ";
        // Kids are annotations of the page but not entries of Fields, since the form reaches them
        // through group 30.
        annots += std::to_string(kid) + " 0 R ";
    }
    // 49152 is 32768 + 16384, the PDF button flags that make this a radio group whose chosen
    // button cannot be switched off by clicking it.
    b.objects[30] = "<< /FT /Btn /Ff 49152 /T (radio) /V /Choice1 /Kids [" + kids + "] >>";
    // The /Helv in DA resolves through the form's DR to font object 5.
    b.objects[34] =
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Hello form) /DA (/Helv 12 Tf 0 0 "
        "1 rg) /Rect [200 150 380 180] /P 3 0 R /F 4 /MK << /BC [0 0 0] >> >>";
    b.objects[35] =
        "<< /Type /Annot /Subtype /Widget /FT /Btn /T (plain) /V /Yes /AS /Yes /Rect [20 60 50 90] "
        "/P 3 0 R /F 4 /MK << /BC [0 0 0] >> >>";
    annots += "34 0 R 35 0 R";
    fields += "30 0 R 34 0 R 35 0 R";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Annots [" + annots + "] >>";
    b.objects[4] = "<< /Fields [" + fields + "] /DR << /Font << /Helv 5 0 R >> >> /DA (/Helv 0 Tf 0 g) >>";
    return b.classic();
}

class RenderWrittenAnnotsTest : public KvnDirTest {
protected:
    std::string bench = std::string(ZV_BIN_DIR) + "/pdfbench";
    // Skipping here keeps the test body from running when the executable is absent.
    void SetUp() override {
        KvnDirTest::SetUp();
        if (!std::filesystem::exists(bench)) GTEST_SKIP() << "benchmarks not built";
    }
    Image Ours(const std::string& file) {
        const std::string raw = at("ours.raw");
        // The raw file has a fixed name, and a failed render does not stop this method. Without
        // the removal, pixels of an earlier call could be read as the new result.
        std::filesystem::remove(raw);
        ProcResult r = procRun({bench, "render", file, "1", "--dpi", "72", "--device", "5",
                                "--format", "raw", "--out", raw, "--printing"});
        // EXPECT rather than ASSERT, because a method that returns a value cannot use ASSERT.
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return ReadBenchRaw(r.out, raw, 3);
    }
    Image Poppler(const std::string& file) {
        Image im;
        // Anti-aliasing is off for text and vectors, so sampled pixels hold plain colours rather
        // than edge blends.
        ProcResult r = pdfToPpm(file, {"-r", "72", "-f", "1", "-l", "1", "-aa", "no", "-aaVector", "no"});
        EXPECT_TRUE(ParsePnm(r.out, &im)) << r.err;
        return im;
    }
    // The pixel at page point (x, y) of a 400-point page at 72 dpi.
    static const uint8_t* At(const Image& im, float x, float y) {
        // Page y runs upwards and image rows downwards: y = 300 is row 100. Valid for x from 0 to
        // below 400 and y above 0 up to 400; y = 0 would give row 400, one past the last.
        return im.at(int32_t(x), int32_t(400 - y));
    }
};

TEST_F(RenderWrittenAnnotsTest, AddedShapesDrawAlikeInEveryReader) {
    writeTextFile(at("blank.pdf"), BlankPage());
    // The rectangles share at most an edge, so no shape paints over another.
    writeTextFile(at("shapes.txt"),
                  "1 Square 40 250 140 350 --colour 1,0,0 --fill 0,0,1 --width 1\n"
                  "1 Circle 200 250 300 350 --colour 0,0.5,0 --width 2\n"
                  "1 Ink 40 40 140 140 --colour 0,0,1 --width 1 --points 50 50 90 130 130 60\n"
                  "1 Line 200 150 300 200 --colour 1,0,1 --width 1.5 --points 210 160 290 190\n"
                  "1 Polygon 200 20 380 120 --colour 0,0,0 --fill 1,1,0 --width 1 "
                  "--points 210 30 370 30 290 110\n"
                  "1 Highlight 40 180 200 200 --fill 1,1,0\n");
    const std::string out = at("shapes.pdf");
    ProcResult r = procRun({bench, "annot-add", at("blank.pdf"), out, "@" + at("shapes.txt")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Image ours = Ours(out);
    ASSERT_FALSE(ours.pixels.empty());
    ExpectVectorPageMeasure("against pdftoppm", ours, Poppler(out));
    ExpectVectorPageMeasure("against mutool", ours, MutoolRgb(out, 1, 72, at("mupdf.ppm"), false));
    // The square's blue inside its red frame.
    EXPECT_EQ(At(ours, 90, 300)[2], 255);
    // (90, 300) is the middle of the square from (40, 250) to (140, 350). Red at 0 shows that the
    // fill, not the red frame, was hit.
    EXPECT_EQ(At(ours, 90, 300)[0], 0);
}

TEST_F(RenderWrittenAnnotsTest, RegeneratedCheckBoxesDrawAsThePeersDrawTheSource) {
    writeTextFile(at("form.pdf"), Form());
    const std::string out = at("regenerated.pdf");
    ProcResult r = procRun({bench, "fields", at("form.pdf"), out, "--regenerate"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Every widget without appearance, and none of the radio kids that had one.
    std::vector<std::string> expected;
    for (int n = 10; n < 20; n++) expected.push_back(std::to_string(n) + " regenerated");
    for (int n : {33, 34, 35}) expected.push_back(std::to_string(n) + " regenerated");
    std::vector<std::string> got;
    // Cuts the output at newlines; text after the last newline is dropped.
    for (size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
        got.push_back(r.out.substr(start, end - start));
    // Both lists are sorted, so the order of regeneration is not tested, but a missing, extra or
    // repeated line is.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << r.out;
    EXPECT_EQ(qpdfCheck(out).status, 0) << qpdfCheck(out).out;
    struct Drawn {
        std::string name;
        Image im;
    } drawn[] = {
        {"ours", Ours(out)},
        {"pdftoppm", Poppler(out)},
        {"mutool", MutoolRgb(out, 1, 72, at("out.ppm"), false)},
        {"pdftoppm of the source", Poppler(at("form.pdf"))},
        {"mutool of the source", MutoolRgb(at("form.pdf"), 1, 72, at("src.ppm"), false)},
    };
    for (const Drawn& d : drawn) {
        // The sample positions hold only for a 400-pixel page, so a failed or wrongly scaled
        // drawing stops here before any pixel is read.
        ASSERT_EQ(d.im.width, 400) << d.name;
        for (int i = 0; i < 5; i++) {
            for (int on = 0; on < 2; on++) {
                SCOPED_TRACE(d.name + " caption " + kCaptions[i] + (on ? " on" : " off"));
                const float x = 20 + float(i) * 70, y = 260 + float(on) * 60;
                // One point inside the left edge at half height, the middle of the 2-point border.
                const uint8_t* frame = At(d.im, x + 1, y + 20);
                EXPECT_TRUE(frame[0] > 200 && frame[1] < 60 && frame[2] < 60)
                    << int(frame[0]) << " " << int(frame[1]) << " " << int(frame[2]);
                // Beyond the border and left of the caption, where BG [0.8 0.4 0] shows. That is
                // about 204, 102, 0, inside the limits below.
                const uint8_t* inside = At(d.im, x + 4, y + 12);
                EXPECT_TRUE(inside[0] > 180 && inside[1] > 80 && inside[1] < 130 && inside[2] < 40)
                    << int(inside[0]) << " " << int(inside[1]) << " " << int(inside[2]);
                // The box's centre, which the black caption covers when on. When off the orange
                // background is left, whose red of 204 is far from dark.
                const uint8_t* middle = At(d.im, x + 20, y + 20);
                const bool dark = middle[0] < 80 && middle[1] < 80 && middle[2] < 80;
                EXPECT_EQ(dark, on == 1)
                    << int(middle[0]) << " " << int(middle[1]) << " " << int(middle[2]);
            }
        }
    }
}

}  // namespace
