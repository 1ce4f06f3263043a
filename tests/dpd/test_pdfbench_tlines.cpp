// "pdfbench tlines --save" on sample files: the pages holding text lines
// are written again with their paragraph records and line marks; the file
// passes qpdf, reads as the same text, carries no StatRecord, and gives
// the same lines (text, boxes and char positions) when its text lines are
// made again. "pdfbench tlines --runaround" on a page of text beside an
// image lists each galley's profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench_chars.h"
#include "tests/checkers.h"
#include "tests/dpd/content/texttest.h"
#include "tests/dpd/pdfbenchtest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

class PdfBenchTLinesTest : public PdfBenchFileTest {
protected:
    // The first pair of listing lines that differ, "" when none: texts
    // alike, numbers within the listing's last digit; a line's spacing
    // factors (how the file spreads its spacing, which a rewrite encodes
    // anew) are not compared.
    static std::string firstDifference(const std::string& a, const std::string& b) {
        std::vector<std::string> la = lines(a), lb = lines(b);
        if (la.size() != lb.size())
            return std::to_string(la.size()) + " lines against " + std::to_string(lb.size());
        for (size_t i = 0; i < la.size(); i++) {
            if (la[i] == lb[i]) continue;
            size_t ta = la[i].find('\t'), tb = lb[i].find('\t');
            bool same = (ta == std::string::npos) == (tb == std::string::npos) &&
                        (ta == std::string::npos || la[i].substr(ta) == lb[i].substr(tb));
            std::istringstream fa(la[i].substr(0, ta)), fb(lb[i].substr(0, tb));
            std::vector<std::string> wa, wb;
            for (std::string w; fa >> w;) wa.push_back(w);
            for (std::string w; fb >> w;) wb.push_back(w);
            if (!wa.empty() && wa[0] == "l" && wa.size() >= 5 && wb.size() >= 5)
                wa.resize(5), wb.resize(5);
            same = same && wa.size() == wb.size();
            for (size_t k = 0; same && k < wa.size(); k++) {
                if (wa[k] == wb[k]) continue;
                char *ea = nullptr, *eb = nullptr;
                double x = strtod(wa[k].c_str(), &ea), y = strtod(wb[k].c_str(), &eb);
                same = *ea == 0 && *eb == 0 && std::fabs(x - y) <= 0.0101;
            }
            if (!same) return "line " + std::to_string(i + 1) + ": " + la[i] + " | " + lb[i];
        }
        return "";
    }
    // The content object numbers of each page, as qpdf lists them.
    static std::vector<std::vector<int>> pageContents(const std::string& file) {
        ProcResult r = procRun({"qpdf", "--show-pages", file});
        std::vector<std::vector<int>> out;
        std::istringstream in(r.out);
        bool inContent = false;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("page ", 0) == 0) {
                out.emplace_back();
                inContent = false;
            } else if (line.find("content:") != std::string::npos) {
                inContent = true;
            } else if (inContent && !out.empty()) {
                out.back().push_back(atoi(line.c_str()));
            }
        }
        return out;
    }
};

TEST_F(PdfBenchTLinesTest, StyledSaveKeepsTextAndLines) {
    for (const char* name : {"pdflatex-4-pages.pdf", "multicolumn.pdf"}) {
        SCOPED_TRACE(name);
        const std::string in = corpus(name);
        const std::string out = at(std::string("styled-") + name);
        ProcResult saved = procRun({bench(), "tlines", "--save", out, in});
        ASSERT_EQ(saved.status, 0) << saved.err;
        EXPECT_EQ(saved.err, "");
        ProcResult check = qpdfCheck(out);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(pdfToText(out, {"-raw"}).out, pdfToText(in, {"-raw"}).out);

        // Every page's regenerated content: paragraph records in their
        // format and line marks.
        auto pages = pageContents(out);
        ASSERT_FALSE(pages.empty());
        // Each paragraph listed has a dictionary of its own, so that each
        // opens with a paragraph record (which takes the place of a
        // LineWrap mark at a chain's first line).
        std::vector<int> listed;
        for (const std::string& line : lines(saved.out)) {
            if (line.rfind("p ", 0) == 0) listed.push_back(0);
            if (line.rfind("para ", 0) == 0 && !listed.empty()) listed.back()++;
        }
        ASSERT_EQ(listed.size(), pages.size());
        for (size_t p = 0; p < pages.size(); p++) {
            std::string content;
            for (int n : pages[p]) content += object(out, n, true);
            EXPECT_GE(Count(content, "/VanduObject <<\n/Type /Para\n/Name /"),
                      std::max(1, listed[p]))
                << "page " << p + 1;
            EXPECT_GE(Count(content, "/Type /Galley"), 1) << "page " << p + 1;
            // A galley's Quad is its eight corner numbers.
            EXPECT_EQ(content.find("/Quad [null"), std::string::npos) << "page " << p + 1;
        }

        // No StatRecord anywhere in the file.
        const std::string qdf = at("qdf.pdf");
        ProcResult expanded = procRun({"qpdf", "--qdf", "--object-streams=disable", out, qdf});
        EXPECT_TRUE(expanded.status == 0 || expanded.status == 3) << expanded.err;
        EXPECT_EQ(readTextFile(qdf).find("StatRecord"), std::string::npos);

        // The saved file's lines, and its paragraphs, are those listed
        // before the save.
        ProcResult again = procRun({bench(), "tlines", out});
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(firstDifference(saved.out, again.out), "");
    }
}

// Twelve Courier lines, the upper six stopping 100.8 points short of the
// galley's right edge beside an image: the galley's profile is listed after
// its "g" line, right insets of 100 points beside the image; without the
// option no profile is listed.
TEST_F(PdfBenchTLinesTest, RunaroundListsProfiles) {
    std::string content =
        "q 96.8 0 0 90 292 626 cm BI /W 1 /H 1 /BPC 8 /CS /G ID A EI Q BT /F1 12 Tf";
    for (int i = 0; i < 12; i++)
        content += " 1 0 0 1 72 " + std::to_string(700 - 14 * i) + " Tm (" +
                   std::string(i < 6 ? 30 : 44, 'x') + ") Tj";
    content += " ET";
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R "
        ">> >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", content);
    std::string font = simpleFont(600, 600);
    b.objects[5] = font.replace(font.find("/TestSans"), 9, "/Courier");
    const std::string in = at("runaround.pdf");
    writeTextFile(in, b.classic("/Root 1 0 R"));

    ProcResult plain = procRun({bench(), "tlines", in});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(Count(plain.out, "\nra "), 0);
    ProcResult r = procRun({bench(), "tlines", "--runaround", in});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> out = lines(r.out);
    auto g = std::find_if(out.begin(), out.end(), [](const std::string& l) { return l[0] == 'g'; });
    ASSERT_NE(g, out.end());
    ASSERT_NE(g + 1, out.end());
    int count = 0;
    ASSERT_EQ(sscanf((g + 1)->c_str(), "ra %d", &count), 1) << *(g + 1);
    EXPECT_GT(count, 20);
    int full = 0;
    for (auto l = g + 2; l != out.end() && l->rfind("rs ", 0) == 0; ++l) {
        double pos, left, right;
        ASSERT_EQ(sscanf(l->c_str(), "rs %lf %lf %lf", &pos, &left, &right), 3) << *l;
        EXPECT_EQ(left, 0) << *l;
        EXPECT_LE(right, 100) << *l;
        EXPECT_GT(pos, 0.4) << *l;
        if (right == 100) full++;
    }
    EXPECT_GT(full, 5);
}

// The listings' own number writing gives what printf gives: ties between
// two hundredths, negative values that round to zero, large and odd values.
TEST(PdfBenchListingNumbers, WrittenAsPrintfWritesThem) {
    std::vector<double> values = {0,     -0.0, 0.125,    0.375,     -0.125, -0.001, 0.005,
                                  2.5,   1e-7, -1e-7,    123.455,   99.995, 1e14,   -1e16,
                                  1e300, NAN,  INFINITY, -INFINITY, 0.1,    774.8,  1 / 3.0};
    uint32_t seed = 12345;
    for (int i = 0; i < 20000; i++) {
        seed = seed * 1664525u + 1013904223u;
        float f = float(int32_t(seed)) / float(1 << (seed % 24));
        values.push_back(double(f));
        values.push_back(double(f) / 1000);
    }
    for (double v : values)
        for (int decimals : {0, 2, 3, 4}) {
            char want[400];
            snprintf(want, sizeof want, "%.*f", decimals, v);
            std::string got;
            pbAppendFixed(got, v, decimals);
            ASSERT_EQ(got, want) << v << " " << decimals;
        }
    for (unsigned u : {0u, 0x41u, 0xE001u, 0xFFFFu, 0x10000u}) {
        char want[20];
        snprintf(want, sizeof want, "%04X", u);
        std::string got;
        pbAppendHex4(got, u);
        EXPECT_EQ(got, want);
    }
}

}  // namespace
