// "pdfbench edit" drawing steps on a blank page: the written page checked
// with qpdf and rendered with pdftoppm against a page written as plain
// content from the same geometry; the saved page moved as a whole (heads
// drawn once, the render shifted); undo giving the blank page's content
// back; the paint operators written; bad input refused before anything is
// written; a polygon of 200,000 points drawn and saved.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/dpd/ppmimage.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

const std::string kBench = std::string(ZV_BIN_DIR) + "/pdfbench";

PpmImage render(const std::string& path, int dpi) {
    return ppmRead(pdfToPpm(path, {"-r", std::to_string(dpi), "-f", "1", "-l", "1"}).out);
}

// Pixels of a (from column `shift` on) that differ from b (from column 0)
// by more than 32 in any channel, over the columns both have.
int pixelsOff(const PpmImage& a, const PpmImage& b, int shift = 0) {
    if (a.width != b.width || a.height != b.height || a.rgb.empty()) return -1;
    int off = 0;
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x + shift < a.width; x++) {
            const unsigned char* p = &a.rgb[(size_t(y) * a.width + x + shift) * 3];
            const unsigned char* q = &b.rgb[(size_t(y) * b.width + x) * 3];
            for (int c = 0; c < 3; c++)
                if (std::abs(int(p[c]) - int(q[c])) > 32) {
                    off++;
                    break;
                }
        }
    return off;
}

int inkPixels(const PpmImage& im) {
    int ink = 0;
    for (size_t i = 0; i + 2 < im.rgb.size(); i += 3)
        ink += im.rgb[i] < 224 || im.rgb[i + 1] < 224 || im.rgb[i + 2] < 224;
    return ink;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string lastLine(const std::string& out) {
    std::vector<std::string> lines = linesOf(out);
    return lines.empty() ? "" : lines.back();
}

std::string blankPage() {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", "");
    return b.classic();
}

std::string num(double v) {
    char text[32];
    snprintf(text, sizeof text, "%.4f", v);
    return text;
}

std::string pt(double x, double y) { return num(x) + " " + num(y); }

// The test page written as plain content from the drawing rules: the same
// points, joins, caps, insets and head shapes.
std::string referencePage() {
    const double d = M_PI / 180;
    std::string c;
    // Rectangle: even-odd fill and stroke, miter joins, butt caps.
    c += "q 0 0 1 RG 1 0 0 rg 4 w 0 J 0 j 20 150 m 20 250 l 120 250 l 120 150 l h B* Q\n";
    // Ellipse in 150 150 250 250: controls at half an axis / 1.8.
    const double k = 50 / 1.8;
    c += "q 0 1 0 rg " + pt(200, 250) + " m " + pt(200 + k, 250) + " " + pt(250, 200 + k) + " " +
         pt(250, 200) + " c " + pt(250, 200 - k) + " " + pt(200 + k, 150) + " " + pt(200, 150) +
         " c " + pt(200 - k, 150) + " " + pt(150, 200 - k) + " " + pt(150, 200) + " c " +
         pt(150, 200 + k) + " " + pt(200 - k, 250) + " " + pt(200, 250) + " c f* Q\n";
    // Background (white, the triangle's box), the triangle, the border grown
    // by 2 on every side with bevel joins.
    c += "q 1 g 280 160 m 380 160 l 380 240 l 280 240 l h f* Q\n";
    c += "q 0.5 0.5 0.5 rg 280 160 m 380 160 l 330 240 l h f* Q\n";
    c += "q 0 G 4 w 0 J 2 j 278 158 m 382 158 l 382 242 l 278 242 l h S Q\n";
    // The line from (30, 50) to (200, 80), width 2, pulled in by the start
    // circle's radius 4 and the end triangle's inset 4.
    const double sx = 30, sy = 50, ex = 200, ey = 80;
    const double a = std::atan2(ey - sy, ex - sx);
    const double ca = std::cos(a), sa = std::sin(a);
    c += "q 0 G 2 w 0 J 0 j " + pt(sx + 4 * ca, sy + 4 * sa) + " m " +
         pt(ex - 4 * ca, ey - 4 * sa) + " l S Q\n";
    // Start: a 24-gon of radius 4 centred 4 inside the start.
    c += "q 0 g";
    for (int i = 0; i < 24; i++) {
        double cx = sx + 4 * ca, cy = sy + 4 * sa;
        c += " " + pt(cx + 4 * std::cos(i * 15 * d), cy + 4 * std::sin(i * 15 * d)) +
             (i ? " l" : " m");
    }
    c += " h f* Q\n";
    // End: tip at the end, wings 8 back at +-40 degrees.
    const double back = a + M_PI;
    auto wing = [&](double turn) {
        return pt(ex + 8 * std::cos(back + turn), ey + 8 * std::sin(back + turn));
    };
    c += "q 0 g " + wing(40 * d) + " m " + pt(ex, ey) + " l " + wing(-40 * d) + " l h f* Q\n";
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", c);
    return b.classic();
}

const std::vector<std::string> kTestSteps = {
    "style",       "0,0,1", "1,0,0",   "4",       "rect", "20",  "150", "120",    "250",   "style",
    "none",        "0,1,0", "1",       "ellipse", "150",  "150", "250", "250",    "style", "none",
    "0.5,0.5,0.5", "1",     "polygon", "280",     "160",  "380", "160", "330",    "240",   "close",
    "style",       "0,0,0", "none",    "2",       "line", "30",  "50",  "200",    "80",    "arrows",
    "4",           "7",     "select",  "270",     "150",  "390", "250", "border", "4",     "white"};

class PdfbenchDrawTest : public KvnDirTest {
protected:
    void SetUp() override {
        KvnDirTest::SetUp();
        if (!std::filesystem::exists(kBench)) GTEST_SKIP() << "benchmarks not built";
        blank = at("blank.pdf");
        writeTextFile(blank, blankPage());
    }
    ProcResult Bench(std::vector<std::string> args) {
        args.insert(args.begin(), kBench);
        return procRun(args);
    }
    ProcResult Edit(const std::string& in, const std::string& out,
                    const std::vector<std::string>& steps) {
        std::vector<std::string> args{"edit", in, out, "1"};
        args.insert(args.end(), steps.begin(), steps.end());
        return Bench(args);
    }
    // The page's content streams, decoded and joined.
    std::string Content(const std::string& path) {
        ProcResult pages = procRun({"qpdf", "--show-pages", path});
        std::string content;
        bool inContent = false;
        for (const std::string& line : linesOf(pages.out)) {
            if (line.find("content:") != std::string::npos) {
                inContent = true;
                continue;
            }
            if (!inContent) continue;
            std::istringstream words(line);
            std::string id;
            words >> id;
            if (id.empty() || !isdigit(static_cast<unsigned char>(id[0]))) break;
            content += procRun({"qpdf", "--show-object=" + id, "--filtered-stream-data", path}).out;
        }
        return content;
    }
    std::string blank;
};

}  // namespace

TEST_F(PdfbenchDrawTest, TestPageRendersAsItsGeometry) {
    const std::string drawn = at("drawn.pdf"), ref = at("reference.pdf");
    ProcResult r = Edit(blank, drawn, kTestSteps);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lastLine(r.out), "result=0");
    int shapes = 0;
    for (const std::string& line : linesOf(r.out)) shapes += line.rfind("drew ", 0) == 0;
    EXPECT_EQ(shapes, 4) << r.out;
    EXPECT_NE(r.out.find("arrows "), std::string::npos);
    EXPECT_NE(r.out.find("bordered "), std::string::npos);
    ProcResult check = qpdfCheck(drawn);
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    writeTextFile(ref, referencePage());
    PpmImage a = render(drawn, 144), b = render(ref, 144);
    ASSERT_GT(a.width, 0);
    EXPECT_GT(inkPixels(b), 20000);  // the reference draws what it should
    EXPECT_LE(pixelsOff(a, b), 20);

    // Reopened and moved as a whole: the page is the first one shifted, and
    // the line still has its two heads, not four. (A file's VanduGroup marks
    // become groups only where the document's structure is trusted, which
    // the styles check decides; here they are read as plain paths, and the
    // Arrows group read from content is the engine test's.)
    const std::string moved = at("moved.pdf");
    r = Edit(drawn, moved, {"select", "0", "0", "400", "300", "move", "50", "0"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ProcResult dump = Bench({"dump", moved, "1"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    std::vector<std::string> kinds;
    for (const std::string& line : linesOf(dump.out))
        kinds.push_back(line.substr(0, line.find(" A-")));
    EXPECT_EQ(kinds, (std::vector<std::string>{"Path EoS", "Path EoF", "Path EoF", "Path EoF",
                                               "Path S", "Path S", "Path EoF", "Path EoF"}))
        << dump.out;
    PpmImage first = render(drawn, 72), second = render(moved, 72);
    EXPECT_LE(pixelsOff(second, first, 50), 20);
}

TEST_F(PdfbenchDrawTest, UndoGivesTheBlankContentBack) {
    const std::string rewritten = at("rewritten.pdf"), undone = at("undone.pdf");
    ProcResult r = Bench({"rewrite", blank, rewritten});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    struct Case {
        const char* name;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"rectangle", {"style", "0,0,1", "1,0,0", "2", "rect", "10", "10", "50", "50"}},
        {"line", {"line", "10", "10", "50", "50"}},
        {"ellipse", {"ellipse", "10", "10", "50", "30"}},
        {"polygon", {"polygon", "10", "10", "50", "10", "30", "40", "close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> steps = c.steps;
        steps.push_back("undo");
        r = Edit(blank, undone, steps);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(Content(undone), Content(rewritten));
    }
}

TEST_F(PdfbenchDrawTest, PaintOperatorsWritten) {
    struct Case {
        const char* name;
        std::vector<std::string> style;
        std::string paint;
    };
    const Case cases[] = {
        {"fill only", {"style", "none", "1,0,0", "1"}, "f*"},
        {"fill and stroke", {"style", "0,0,1", "1,0,0", "1"}, "B*"},
        {"stroke only", {"style", "0,0,1", "none", "1"}, "S"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = at("paint.pdf");
        std::vector<std::string> steps = c.style;
        steps.insert(steps.end(), {"rect", "10", "10", "50", "50"});
        ProcResult r = Edit(blank, out, steps);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> ops;
        std::istringstream words(Content(out));
        for (std::string w; words >> w;)
            if (w == "f*" || w == "B*" || w == "S" || w == "f" || w == "B" || w == "n")
                ops.push_back(w);
        EXPECT_EQ(ops, std::vector<std::string>{c.paint});
    }
}

TEST_F(PdfbenchDrawTest, BadInputAndLargePolygon) {
    // One point: drawn, nothing shows, no error.
    const std::string dot = at("dot.pdf");
    ProcResult r = Edit(blank, dot, {"style", "0,0,0", "none", "3", "polygon", "30", "30"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lastLine(r.out), "result=0");
    EXPECT_EQ(inkPixels(render(dot, 72)), 0);

    struct Case {
        const char* name;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"rect nan", {"rect", "nan", "0", "10", "10"}},
        {"infinite width", {"style", "0,0,0", "none", "inf", "line", "0", "0", "10", "10"}},
        {"colour out of range", {"style", "0,0,2", "none", "1"}},
        {"odd polygon", {"polygon", "1", "2", "3"}},
        {"arrows without a line", {"arrows", "1", "2"}},
        {"head kind beyond 10", {"line", "0", "0", "9", "9", "arrows", "0", "11"}},
        {"border without a selection", {"border", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = at("bad.pdf");
        std::filesystem::remove(out);
        r = Edit(blank, out, c.steps);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(lastLine(r.out).rfind("result=19 ", 0), 0u) << r.out;
        EXPECT_FALSE(std::filesystem::exists(out));
    }

    // 200,000 points from a step file, drawn and saved (the time is bench/'s).
    const std::string steps = at("big.txt"), big = at("big.pdf");
    {
        std::ofstream f(steps);
        f << "style 0,0,0 none 0.2\npolygon";
        for (int i = 0; i < 200000; i++)
            f << ' ' << 20 + (i % 1000) * 0.36 << ' ' << 20 + (i / 1000) * 1.3;
        f << "\n";
    }
    r = Bench({"edit", blank, big, "1", "@" + steps});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ProcResult check = qpdfCheck(big);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_GT(inkPixels(render(big, 36)), 1000);
}
