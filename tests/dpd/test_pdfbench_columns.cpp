// Column detection through the benchmark tool: "parse --columns" prints
// each page's rules (the two-column sample's gutter among them), and
// "tlines --columns" marks the galleys made table cells.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/dpd/pdfbenchtest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"

namespace {

using PdfBenchColumnsTest = PdfBenchFileTest;

// Per page "p N rules R" and R rule lines; a rule of page 1 runs at least
// 40 points down the gutter. Without --columns no rule is printed.
TEST_F(PdfBenchColumnsTest, ParsePrintsRules) {
    ProcResult r = procRun({bench(), "parse", "--columns", corpus("multicolumn.pdf")});
    ASSERT_EQ(r.status, 0) << r.err;
    int pages = 0, expected = -1, listed = 0;
    bool gutter = false;
    for (const std::string& line : lines(r.out)) {
        int page = 0, count = 0;
        float x0, y0, x1, y1;
        if (sscanf(line.c_str(), "p %d rules %d", &page, &count) == 2) {
            EXPECT_EQ(listed, expected < 0 ? listed : expected);
            pages++, expected = count, listed = 0;
        } else if (sscanf(line.c_str(), "rule %f %f %f %f", &x0, &y0, &x1, &y1) == 4) {
            listed++;
            if (pages == 1 && x0 > 300.65f && x0 < 310.6f && x1 > 300.65f && x1 < 310.6f &&
                std::abs(y1 - y0) >= 40)
                gutter = true;
        }
    }
    EXPECT_EQ(listed, expected);
    EXPECT_GE(pages, 2);
    EXPECT_TRUE(gutter) << r.out;
    ProcResult plain = procRun({bench(), "parse", corpus("multicolumn.pdf")});
    EXPECT_EQ(plain.out.find("rule"), std::string::npos);
}

// Three one-line galleys on one centre, 80 points apart (nearer, centred
// lines join one galley): table cells with --columns (all widened to the
// widest, 60), plain galleys without.
TEST_F(PdfBenchColumnsTest, TLinesMarksCells) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 5 0 R "
        ">> >> /Contents 4 0 R >>";
    b.objects[4] =
        PdfBuild::stream("",
                         "BT /F1 10 Tf 1 0 0 1 279 700 Tm (AAAAAAA) Tj 1 0 0 1 270 620 Tm "
                         "(AAAAAAAAAA) Tj 1 0 0 1 276 540 Tm (AAAAAAAA) Tj ET");
    b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
    writeTextFile(at("cells.pdf"), b.classic());
    for (bool columns : {true, false}) {
        std::vector<std::string> args{bench(), "tlines"};
        if (columns) args.push_back("--columns");
        args.push_back(at("cells.pdf"));
        ProcResult r = procRun(args);
        ASSERT_EQ(r.status, 0) << r.err;
        int galleys = 0, cells = 0;
        for (const std::string& line : lines(r.out)) {
            float x0, y0, x1, y1;
            int id;
            if (sscanf(line.c_str(), "g %d %f %f %f %f", &id, &x0, &y0, &x1, &y1) != 5) continue;
            galleys++;
            if (line.size() > 5 && line.compare(line.size() - 5, 5, " cell") == 0) {
                cells++;
                EXPECT_NEAR(x0, 270, 0.01) << line;
                EXPECT_NEAR(x1, 330, 0.01) << line;
            }
        }
        EXPECT_EQ(galleys, 3) << r.out;
        EXPECT_EQ(cells, columns ? 3 : 0) << r.out;
    }
}

}  // namespace
