// "pdfbench tlines --bold" and "pdfbench replace --bold" on a page whose
// first line is printed three times a fiftieth of its size apart, with a
// paragraph far below it: the kept chars are listed as fake bold, and a
// replacement in the other paragraph saves a file that renders the bold
// line as before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/dpd/pdfbenchtest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

std::string boldPage() {
    std::string content;
    for (double x : {100.0, 100.24, 99.76})
        content += "BT /F1 12 Tf 1 0 0 1 " + std::to_string(x) + " 700 Tm (Bold text) Tj ET\n";
    content += "BT /F1 12 Tf 1 0 0 1 100 400 Tm (plain line) Tj ET\n";
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("", content);
    b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    return b.classic();
}

class PdfBenchBoldTest : public PdfBenchFileTest {
protected:
    // The chars of the "c" lines marked " fb", in order.
    std::string Bold(const std::string& file, bool flag) {
        std::vector<std::string> args{bench(), "tlines"};
        if (flag) args.push_back("--bold");
        args.push_back(file);
        ProcResult r = procRun(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string out;
        for (const std::string& l : lines(r.out))
            if (l.size() > 6 && l.rfind("c ", 0) == 0 && l.size() >= 3 &&
                l.compare(l.size() - 3, 3, " fb") == 0)
                out += char(strtol(l.substr(2, 4).c_str(), nullptr, 16));
        return out;
    }
    // The band of the bold line at 150 dpi, grey.
    std::string Band(const std::string& file, const std::string& base) {
        procRun({"pdftoppm", "-r", "150", "-gray", "-x", "190", "-y", "180", "-W", "220", "-H",
                 "40", "-singlefile", file, base});
        return readTextFile(base + ".pgm");
    }
};

TEST_F(PdfBenchBoldTest, ListedAndSaved) {
    const std::string in = at("bold.pdf"), out = at("replaced.pdf");
    writeTextFile(in, boldPage());
    EXPECT_EQ(Bold(in, true), "Bold text");
    EXPECT_EQ(Bold(in, false), "");

    ProcResult r = procRun({bench(), "replace", "--bold", in, "1", "plain", "simple", out});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(procRun({"qpdf", "--check", out}).status, 0);
    // Written with their copies, the chars are found bold again.
    std::string again = Bold(out, true);
    EXPECT_EQ(again.find("Bold"), 0u) << again;
    const std::string a = Band(in, at("a")), b = Band(out, at("b"));
    ASSERT_EQ(a.size(), b.size());
    const size_t n = 220 * 40;
    ASSERT_GT(a.size(), n);
    double sum = 0, ink = 0;
    for (size_t i = a.size() - n; i < a.size(); i++) {
        sum += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
        ink += 255 - uint8_t(a[i]);
    }
    EXPECT_GT(ink / double(n), 10.0);  // the band holds the line
    EXPECT_LE(sum / double(n), 1.0);
}

}  // namespace
