// "pdfbench replace" on sample files: one word replaced by a longer run
// through the text lines begin-edit made, the chain reflowed and the file
// saved; checked with qpdf, pdftotext and pdftoppm against the file it
// came from.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/dpd/pdfbenchtest.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

std::string Squeeze(const std::string& text, const std::string& drop) {
    std::string out;
    for (char c : text)
        if (drop.find(c) == std::string::npos) out += c;
    return out;
}

std::string FirstWord(const std::string& line) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) return "";
    return line.substr(start, line.find(' ', start) - start);
}

struct Box {
    float x0, x1;
    std::string word;
};

// The words of pdftotext -bbox for one page (0: all).
std::vector<Box> Words(const std::string& file, int page = 0) {
    std::vector<std::string> args{"pdftotext", "-bbox"};
    if (page) args.insert(args.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
    args.insert(args.end(), {file, "-"});
    ProcResult r = procRun(args);
    std::vector<Box> out;
    for (size_t at = r.out.find("<word "); at != std::string::npos;
         at = r.out.find("<word ", at + 1)) {
        Box b{};
        size_t x0 = r.out.find("xMin=\"", at), x1 = r.out.find("xMax=\"", at);
        size_t text = r.out.find('>', at), end = r.out.find("</word>", at);
        b.x0 = float(atof(r.out.c_str() + x0 + 6));
        b.x1 = float(atof(r.out.c_str() + x1 + 6));
        b.word = r.out.substr(text + 1, end - text - 1);
        out.push_back(b);
    }
    return out;
}

std::string Text(const std::string& file, int page = 0, bool raw = true) {
    std::vector<std::string> args{"pdftotext"};
    if (raw) args.push_back("-raw");
    if (page) args.insert(args.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
    args.insert(args.end(), {file, "-"});
    return procRun(args).out;
}

class PdfBenchReplaceTest : public PdfBenchFileTest {
protected:
    ProcResult Replace(const std::string& file, int page, const std::string& find,
                       const std::string& with, const std::string& out) {
        return procRun({bench(), "replace", file, std::to_string(page), find, with, out});
    }
    // N and M of "lines=N->M".
    static void Counts(const std::string& out, int* before, int* after) {
        size_t at = out.find("lines=");
        ASSERT_NE(at, std::string::npos) << out;
        ASSERT_EQ(sscanf(out.c_str() + at, "lines=%d->%d", before, after), 2) << out;
    }
};

// A word of the first paragraph said three times: the file passes qpdf, its
// text is the old one with that change, every word stays inside the
// paragraph's measure, a later line starts with another word than before
// and the paragraph takes at most one line more.
TEST_F(PdfBenchReplaceTest, TrivialWriterWordThreeTimes) {
    const std::string file = corpus("002-trivial-libre-office-writer.pdf");
    const std::string saved = at("elitr.pdf");
    ProcResult r = Replace(file, 1, "elitr,", "elitr, elitr, elitr,", saved);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("replaced page=1 line=1 index=", 0), 0u) << r.out;
    int before = 0, after = 0;
    Counts(r.out, &before, &after);
    EXPECT_GE(after, before);
    EXPECT_LE(after, before + 1);
    ProcResult check = procRun({"qpdf", "--check", saved});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    const std::string old = Text(file), now = Text(saved);
    std::string expected = Squeeze(old, " \n\f\t");
    size_t at = expected.find("elitr,");
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, 6, "elitr,elitr,elitr,");
    EXPECT_EQ(Squeeze(now, " \n\f\t"), expected);

    std::vector<Box> words = Words(saved);
    ASSERT_FALSE(words.empty());
    for (const Box& b : words) {
        EXPECT_GE(b.x0, 56.3) << b.word;
        EXPECT_LE(b.x1, 535.1) << b.word;
    }
    std::vector<std::string> a = lines(old), b = lines(now);
    bool moved = false;
    for (size_t i = 1; i < a.size() && i < b.size(); i++)
        moved = moved || FirstWord(a[i]) != FirstWord(b[i]);
    EXPECT_TRUE(moved) << now;
    EXPECT_LE(b.size(), a.size() + 1);
}

// A word missing from the page: "not found", exit 1 and no file.
TEST_F(PdfBenchReplaceTest, MissingWordWritesNothing) {
    const std::string saved = at("none.pdf");
    ProcResult r =
        Replace(corpus("002-trivial-libre-office-writer.pdf"), 1, "xylophone", "x", saved);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("not found"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(saved));
}

// One question asked three times on page 2 of a four-page LaTeX file (the
// page begun for editing through the runway): the file passes qpdf, the
// other pages render and read exactly as before; page 2 reads as before
// with the change (white space and hyphens aside).
TEST_F(PdfBenchReplaceTest, LatexPageTwoQuestionThreeTimes) {
    const std::string file = corpus("pdflatex-4-pages.pdf");
    const std::string saved = at("really.pdf");
    ProcResult r = Replace(file, 2, "Really?", "Really? Really? Really?", saved);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ProcResult check = procRun({"qpdf", "--check", saved});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    for (int page : {1, 3, 4}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(Text(saved, page, false), Text(file, page, false));
        std::vector<std::string> args{
            "pdftoppm",          "-r", "40", "-gray", "-f", std::to_string(page), "-l",
            std::to_string(page)};
        ProcResult a = procRun([&] {
            auto v = args;
            v.push_back(file);
            return v;
        }());
        ProcResult b = procRun([&] {
            auto v = args;
            v.push_back(saved);
            return v;
        }());
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_TRUE(a.out == b.out) << "page " << page << " renders differently";
    }
    std::string expected = Squeeze(Text(file, 2), " \n\f\t-");
    size_t at = expected.find("Really?");
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, 7, "Really?Really?Really?");
    EXPECT_EQ(Squeeze(Text(saved, 2), " \n\f\t-"), expected);
}

// The same replacement: no word of page 2 ends past the text block's right
// edge.
TEST_F(PdfBenchReplaceTest, LatexPageTwoStaysInItsMeasure) {
    const std::string saved = at("really.pdf");
    ProcResult r =
        Replace(corpus("pdflatex-4-pages.pdf"), 2, "Really?", "Really? Really? Really?", saved);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<Box> words = Words(saved, 2);
    ASSERT_FALSE(words.empty());
    for (const Box& b : words) EXPECT_LE(b.x1, 506.5) << b.word;
}

}  // namespace
