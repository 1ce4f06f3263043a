// "pdfbench relayout" on sample files: every paragraph broken into lines
// again keeps its lines where nothing asks for a change; with a narrower
// measure the lines fit it, are filled, keep the text and, saved, read the
// same in pdftotext.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dpd/pdfbenchtest.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

struct Char {
    unsigned code = 0;
    float x0 = 0, x1 = 0;
};
struct Line {
    float baseline = 0, x0 = 0, x1 = 0;
    std::string text;
    std::vector<Char> chars;
    bool space(size_t i) const { return chars[i].code == 0x20 || chars[i].code == 0xE001; }
    // The end of the last char that is not white space; x0 without one.
    float end() const {
        for (size_t i = chars.size(); i-- > 0;)
            if (!space(i) && chars[i].code >= 0x20) return chars[i].x1;
        return x0;
    }
};
struct Para {
    char align = 0;
    std::vector<Line> lines;
};
struct Galley {
    float x0 = 0, x1 = 0;
    std::vector<Para> paras;
};
struct Listing {
    std::vector<Galley> galleys;
    int lines = -1, changed = -1;
    double slowest = -1;
};

Listing Parse(const std::string& out) {
    Listing l;
    std::istringstream in(out);
    for (std::string s; std::getline(in, s);) {
        if (s.rfind("g ", 0) == 0) {
            Galley g;
            float y0, y1;
            sscanf(s.c_str(), "g %*d %f %f %f %f", &g.x0, &y0, &g.x1, &y1);
            l.galleys.push_back(g);
        } else if (s.rfind("para ", 0) == 0 && !l.galleys.empty()) {
            Para p;
            p.align = s[5];
            l.galleys.back().paras.push_back(p);
        } else if (s.rfind("l ", 0) == 0 && !l.galleys.empty()) {
            Line line;
            sscanf(s.c_str(), "l %f %f %f", &line.baseline, &line.x0, &line.x1);
            size_t tab = s.find('\t');
            line.text = tab == std::string::npos ? "" : s.substr(tab + 1);
            auto& paras = l.galleys.back().paras;
            if (paras.empty()) paras.push_back(Para{});
            paras.back().lines.push_back(line);
        } else if (s.rfind("c ", 0) == 0 && !l.galleys.empty() &&
                   !l.galleys.back().paras.empty() &&
                   !l.galleys.back().paras.back().lines.empty()) {
            Char c;
            float y0, y1;
            if (sscanf(s.c_str(), "c %x %f %f %f %f", &c.code, &c.x0, &y0, &c.x1, &y1) == 5)
                l.galleys.back().paras.back().lines.back().chars.push_back(c);
        } else if (s.rfind("relayout ", 0) == 0) {
            sscanf(s.c_str(), "relayout lines=%d changed=%d slowest=%lf", &l.lines, &l.changed,
                   &l.slowest);
        }
    }
    return l;
}

// The text of every line without its white space, in order.
std::string Text(const Listing& l) {
    std::string out;
    for (const Galley& g : l.galleys)
        for (const Para& p : g.paras)
            for (const Line& line : p.lines)
                for (char c : line.text)
                    if (c != ' ') out += c;
    return out;
}

class PdfBenchRelayoutTest : public PdfBenchFileTest {
protected:
    Listing Run(const std::vector<std::string>& options, const std::string& file,
                bool relayout = true) {
        std::vector<std::string> args{bench(), relayout ? "relayout" : "tlines"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(file);
        ProcResult r = procRun(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("relayout error"), std::string::npos) << r.err;
        return Parse(r.out);
    }
};

// Lines broken again in place keep their first char; the text stays.
TEST_F(PdfBenchRelayoutTest, TrivialWriterKeepsItsLines) {
    const std::string file = corpus("002-trivial-libre-office-writer.pdf");
    Listing before = Run({}, file, false), after = Run({}, file);
    ASSERT_GT(after.lines, 0);
    EXPECT_EQ(Text(after), Text(before));
    std::vector<std::string> a, b;
    for (const Listing* l : {&before, &after})
        for (const Galley& g : l->galleys)
            for (const Para& p : g.paras)
                for (const Line& line : p.lines)
                    if (!line.chars.empty()) (l == &before ? a : b).push_back(line.text.substr(0, 1));
    EXPECT_EQ(a, b);
}

// 200 points wide: every line ends inside the measure, none could take the
// first word of the line after it, the text is the same and the saved file
// reads it inside the measure too.
TEST_F(PdfBenchRelayoutTest, TrivialWriterAt200Points) {
    const std::string file = corpus("002-trivial-libre-office-writer.pdf");
    const std::string saved = at("narrow.pdf");
    Listing before = Run({}, file, false);
    Listing after = Run({"--width", "200", "--save", saved}, file);
    EXPECT_EQ(Text(after), Text(before));
    int lines = 0;
    for (const Galley& g : after.galleys) {
        EXPECT_NEAR(g.x1 - g.x0, 200, 0.01);
        for (const Para& p : g.paras)
            for (size_t i = 0; i < p.lines.size(); i++) {
                const Line& line = p.lines[i];
                if (line.chars.empty()) continue;
                lines++;
                EXPECT_LT(line.end(), g.x0 + 200.2) << line.text;
                if (i + 1 >= p.lines.size() || p.lines[i + 1].chars.empty()) continue;
                // The next line's first word, and a space of this line.
                const Line& next = p.lines[i + 1];
                float word = 0;
                for (size_t k = 0; k < next.chars.size() && !next.space(k); k++)
                    word = next.chars[k].x1 - next.chars[0].x0;
                float space = 0;
                for (size_t k = 0; k < line.chars.size(); k++)
                    if (line.space(k)) space = std::max(space, line.chars[k].x1 - line.chars[k].x0);
                EXPECT_GT(line.end() + space + word, g.x0 + 200 - 0.01)
                    << line.text << " | " << next.text;
            }
    }
    EXPECT_GT(lines, 0);
    ProcResult check = procRun({"qpdf", "--check", saved});
    EXPECT_TRUE(check.status == 0 || check.status == 3) << check.out << check.err;
    ProcResult words = procRun({"pdftotext", "-bbox", saved, "-"});
    ASSERT_EQ(words.status, 0) << words.err;
    int found = 0;
    for (size_t at = words.out.find("xMax=\""); at != std::string::npos;
         at = words.out.find("xMax=\"", at + 1)) {
        found++;
        EXPECT_LT(atof(words.out.c_str() + at + 6), 257.3);
    }
    EXPECT_GT(found, 0);
}

// TeX's justified paragraphs, whose words are set apart by kerning, broken
// again: nearly every line but a paragraph's last ends at its galley's
// edge, and the chars stay.
TEST_F(PdfBenchRelayoutTest, LatexJustifiedLinesReachTheEdge) {
    const std::string file = corpus("pdflatex-4-pages.pdf");
    Listing before = Run({}, file, false), after = Run({}, file);
    // The chars, white space and hyphens aside (the pass places its own
    // hyphens), in any order: a footnote mark may move with its line.
    auto chars = [](const Listing& l) {
        std::vector<unsigned> out;
        for (const Galley& g : l.galleys)
            for (const Para& p : g.paras)
                for (const Line& line : p.lines)
                    for (size_t i = 0; i < line.chars.size(); i++)
                        if (!line.space(i) && line.chars[i].code > 0x20 &&
                            line.chars[i].code != '-' && line.chars[i].code != 0xAD)
                            out.push_back(line.chars[i].code);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(chars(after), chars(before));
    int lines = 0, near = 0;
    std::string missed;
    for (const Galley& g : after.galleys)
        for (const Para& p : g.paras) {
            if (p.align != 'F') continue;
            std::vector<const Line*> filled;
            for (const Line& line : p.lines)
                if (!line.chars.empty()) filled.push_back(&line);
            for (size_t i = 0; i + 1 < filled.size(); i++) {
                lines++;
                if (std::fabs(filled[i]->end() - g.x1) <= 0.5f)
                    near++;
                else if (missed.empty())
                    missed = filled[i]->text + " ends at " + std::to_string(filled[i]->end());
            }
        }
    EXPECT_GT(lines, 100);
    EXPECT_GE(near, 0.98 * lines) << near << " of " << lines << "; first missed: " << missed;
}

}  // namespace
