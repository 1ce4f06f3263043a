// "pdfbench tlines --tabs" and "pdfbench relayout --tabs": a table of
// contents written by the test gets one tab char per line at a Right stop
// with leader 46 at its page numbers' right edge, and keeps it when laid
// out again; a sample file's dotted lines get tabs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dpd/content/texttest.h"
#include "tests/dpd/pdfbenchtest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

struct Char {
    std::string codes;
    float x0 = 0, x1 = 0;
};
struct Line {
    std::string text;
    std::vector<Char> chars;
    int tabs() const {
        int n = 0;
        for (const Char& c : chars) n += c.codes == "0009" || c.codes.rfind("E001+", 0) == 0;
        return n;
    }
    int fullStops() const {
        int n = 0;
        for (const Char& c : chars) n += c.codes == "002E";
        return n;
    }
    // The end of the last char that shows ink.
    float end() const {
        for (size_t i = chars.size(); i-- > 0;) {
            unsigned u = unsigned(strtoul(chars[i].codes.c_str(), nullptr, 16));
            if (u > 32 && u != 0xE001) return chars[i].x1;
        }
        return 0;
    }
};
struct Para {
    std::string tabs;
    std::vector<Line> lines;
};
struct Galley {
    float x0 = 0;
    std::vector<Para> paras;
};

std::vector<Galley> Parse(const std::string& out) {
    std::vector<Galley> galleys;
    std::istringstream in(out);
    for (std::string s; std::getline(in, s);) {
        if (s.rfind("g ", 0) == 0) {
            Galley g;
            sscanf(s.c_str(), "g %*d %f", &g.x0);
            galleys.push_back(g);
        } else if (galleys.empty()) {
            continue;
        } else if (s.rfind("para ", 0) == 0) {
            Para p;
            size_t at = s.find(" tabs=");
            if (at != std::string::npos) p.tabs = s.substr(at + 6);
            galleys.back().paras.push_back(p);
        } else if (s.rfind("l ", 0) == 0) {
            auto& paras = galleys.back().paras;
            if (paras.empty()) paras.push_back(Para{});
            Line line;
            size_t tab = s.find('\t');
            if (tab != std::string::npos) line.text = s.substr(tab + 1);
            paras.back().lines.push_back(line);
        } else if (s.rfind("c ", 0) == 0 && !galleys.back().paras.empty() &&
                   !galleys.back().paras.back().lines.empty()) {
            char codes[8000];
            Char c;
            float y0, y1;
            if (sscanf(s.c_str(), "c %7999s %f %f %f %f", codes, &c.x0, &y0, &c.x1, &y1) == 5) {
                c.codes = codes;
                galleys.back().paras.back().lines.back().chars.push_back(c);
            }
        }
    }
    return galleys;
}

class PdfBenchTabsTest : public PdfBenchFileTest {
protected:
    std::vector<Galley> Run(const std::vector<std::string>& args) {
        std::vector<std::string> all{bench()};
        all.insert(all.end(), args.begin(), args.end());
        ProcResult r = procRun(all);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
        return Parse(r.out);
    }
};

constexpr float kRight = 400;  // where the page numbers end

// A contents page: titles, dot leaders ending at different x and page
// numbers of different widths set right at kRight, in a 12-point font whose
// chars are 6 points wide. Each leader ends within five sizes of its
// number: a word further off would start a line of its own.
std::string ContentsPage() {
    const char* numbers[] = {"3", "17", "42", "108", "250"};
    std::string content = "BT /F1 12 Tf";
    for (int i = 0; i < 5; i++) {
        float y = 700 - 18 * float(i);
        std::string title =
            "Chapter " + std::to_string(i + 1) + " " + std::string(size_t(35 + i), '.');
        float numberX = kRight - 6 * float(strlen(numbers[i]));
        content += " 1 0 0 1 72 " + std::to_string(y) + " Tm (" + title + ") Tj";
        content += " 1 0 0 1 " + std::to_string(numberX) + " " + std::to_string(y) + " Tm (" +
                   numbers[i] + ") Tj";
    }
    content += " ET";
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R "
        ">> >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", content);
    b.objects[5] = simpleFont(250, 500);
    return b.classic("/Root 1 0 R");
}

// Each line of the contents holds one tab char and no full stop of its
// own, its number ending at kRight; every paragraph has one Right stop with
// leader 46 there. Laid out again, the numbers stay.
TEST_F(PdfBenchTabsTest, ContentsPage) {
    const std::string file = at("contents.pdf");
    writeTextFile(file, ContentsPage());
    std::vector<Galley> plain = Run({"tlines", file});
    int dotted = 0;
    for (const Galley& g : plain)
        for (const Para& p : g.paras)
            for (const Line& l : p.lines) dotted += l.fullStops() >= 30;
    EXPECT_EQ(dotted, 5);

    for (const char* command : {"tlines", "relayout"}) {
        SCOPED_TRACE(command);
        std::vector<Galley> tabbed = Run({command, "--tabs", file});
        ASSERT_EQ(tabbed.size(), 1u);
        const Galley& g = tabbed[0];
        char stop[80];
        snprintf(stop, sizeof stop, "R@%.2f/46", double(kRight - g.x0));
        int lines = 0;
        for (const Para& p : g.paras) {
            EXPECT_EQ(p.tabs, stop);
            for (const Line& l : p.lines) {
                if (l.chars.empty()) continue;
                lines++;
                SCOPED_TRACE(l.text);
                EXPECT_EQ(l.tabs(), 1);
                EXPECT_EQ(l.fullStops(), 0);
                EXPECT_NEAR(l.end(), kRight, 0.05);
                EXPECT_EQ(l.text.rfind("Chapter ", 0), 0u);
            }
        }
        EXPECT_EQ(lines, 5);
    }
}

// GeoTopo's page 4, a table of contents: its dotted lines (four full stops or
// more) and how many of them get tabs.
TEST_F(PdfBenchTabsTest, SampleContentsPage) {
    const std::string file = corpus("GeoTopo-komprimiert.pdf");
    std::vector<Galley> plain = Run({"tlines", file, "4"});
    std::vector<Galley> tabbed = Run({"tlines", "--tabs", file, "4"});
    int dotted = 0, tabs = 0;
    for (const Galley& g : plain)
        for (const Para& p : g.paras)
            for (const Line& l : p.lines) dotted += l.fullStops() >= 4;
    for (const Galley& g : tabbed)
        for (const Para& p : g.paras)
            for (const Line& l : p.lines) tabs += l.tabs() > 0;
    printf("dotted lines %d, lines with tabs %d\n", dotted, tabs);
    // 24 dotted lines; 25 lines with tabs when this was written (the dotted
    // ones and a column of section numbers).
    EXPECT_EQ(dotted, 24);
    EXPECT_GE(tabs, 21);
}

}  // namespace
