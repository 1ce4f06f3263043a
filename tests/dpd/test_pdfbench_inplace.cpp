// "pdfbench inplace" on sample files: a word replaced where it stands, in
// its own font, the rest of the page untouched; checked with qpdf,
// pdffonts, pdftotext and pdftoppm against the file it came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/pdfbenchtest.h"
#include "tests/dpd/ppmimage.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

struct Box {
    float x0, y0, x1, y1;
    std::string word;
};

// The words of pdftotext -bbox for one page.
std::vector<Box> Words(const std::string& file, int page) {
    ProcResult r = procRun(
        {"pdftotext", "-bbox", "-f", std::to_string(page), "-l", std::to_string(page), file, "-"});
    std::vector<Box> out;
    for (size_t at = r.out.find("<word "); at != std::string::npos;
         at = r.out.find("<word ", at + 1)) {
        Box b{};
        auto value = [&](const char* key) {
            return float(atof(r.out.c_str() + r.out.find(key, at) + strlen(key)));
        };
        b.x0 = value("xMin=\"");
        b.y0 = value("yMin=\"");
        b.x1 = value("xMax=\"");
        b.y1 = value("yMax=\"");
        size_t text = r.out.find('>', at), end = r.out.find("</word>", at);
        b.word = r.out.substr(text + 1, end - text - 1);
        out.push_back(b);
    }
    return out;
}

// The index of the n-th (from 0) word that reads `word`, or -1.
int Find(const std::vector<Box>& words, const std::string& word, int n = 0) {
    for (size_t i = 0; i < words.size(); i++)
        if (words[i].word == word && n-- == 0) return int(i);
    return -1;
}

std::string Raw(const std::string& file, int page) {
    return procRun({"pdftotext", "-raw", "-f", std::to_string(page), "-l", std::to_string(page),
                    file, "-"})
        .out;
}

PpmImage Render(const std::string& file, int page, int dpi) {
    return ppmRead(procRun({"pdftoppm", "-r", std::to_string(dpi), "-f", std::to_string(page), "-l",
                            std::to_string(page), file})
                       .out);
}

class PdfBenchInplaceTest : public PdfBenchFileTest {
protected:
    ProcResult Inplace(const std::vector<std::string>& options, const std::string& file, int page,
                       const std::string& find, const std::string& with, const std::string& out) {
        std::vector<std::string> args{bench(), "inplace"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {file, std::to_string(page), find, with, out});
        return procRun(args);
    }
};

// "sadipscing" becomes "consetetur" (every letter in the embedded subset),
// kept at its start: the file passes qpdf, shows the same fonts, reads as
// before but for that word, the new word starts where the old one did, and
// only line 1's pixels change.
TEST_F(PdfBenchInplaceTest, TrivialWriterWordAtItsStart) {
    const std::string file = corpus("002-trivial-libre-office-writer.pdf");
    const std::string saved = at("consetetur.pdf");
    ProcResult r = Inplace({"--align", "start"}, file, 1, "sadipscing", "consetetur", saved);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("replaced page=1 line=1 index=", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" changed=1 entries=1"), std::string::npos) << r.out;
    ProcResult check = qpdfCheck(saved);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(fontsWithoutObjects(pdfFonts(saved).out), fontsWithoutObjects(pdfFonts(file).out));

    std::vector<std::string> a = lines(Raw(file, 1)), b = lines(Raw(saved, 1));
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    std::string expected = a[0];
    size_t at = expected.find("sadipscing");
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, 10, "consetetur");
    EXPECT_EQ(b[0], expected);
    EXPECT_NE(b[0].find("consetetur consetetur elitr,"), std::string::npos) << b[0];
    for (size_t i = 1; i < a.size(); i++) EXPECT_EQ(b[i], a[i]) << "line " << i + 1;

    std::vector<Box> oldWords = Words(file, 1), newWords = Words(saved, 1);
    const int i = Find(oldWords, "sadipscing");
    ASSERT_GE(i, 0);
    ASSERT_LT(size_t(i), newWords.size());
    EXPECT_EQ(newWords[i].word, "consetetur");
    EXPECT_NEAR(newWords[i].x0, oldWords[i].x0, 0.5);

    // Line 1's box, grown by 2 points, holds every pixel that changed but
    // at most 0.02 % of the page's.
    Box line{1e9f, 1e9f, -1e9f, -1e9f, ""};
    for (const auto* words : {&oldWords, &newWords})
        for (const Box& w : *words)
            if (std::fabs(w.y0 - (*words)[0].y0) < 1) {
                line.x0 = std::min(line.x0, w.x0), line.y0 = std::min(line.y0, w.y0);
                line.x1 = std::max(line.x1, w.x1), line.y1 = std::max(line.y1, w.y1);
            }
    line.x0 -= 2, line.y0 -= 2, line.x1 += 2, line.y1 += 2;
    PpmImage before = Render(file, 1, 72), after = Render(saved, 1, 72);
    ASSERT_GT(before.width, 0);
    ASSERT_EQ(before.width, after.width);
    ASSERT_EQ(before.height, after.height);
    long inside = 0, outside = 0;
    for (int y = 0; y < before.height; y++)
        for (int x = 0; x < before.width; x++) {
            size_t p = (size_t(y) * before.width + x) * 3;
            if (std::equal(&before.rgb[p], &before.rgb[p] + 3, &after.rgb[p])) continue;
            bool in = x + 1 > line.x0 && x < line.x1 && y + 1 > line.y0 && y < line.y1;
            (in ? inside : outside)++;
        }
    EXPECT_GT(inside, 0);
    EXPECT_LE(double(outside), 0.0002 * before.width * before.height) << outside;
}

// "meaning." becomes "nonsense" kept at its middle on page 1 of a LaTeX
// file; pages 2 to 4 read and render as before.
TEST_F(PdfBenchInplaceTest, LatexWordAtItsMiddle) {
    const std::string file = corpus("pdflatex-4-pages.pdf");
    const std::string saved = at("nonsense.pdf");
    ProcResult r = Inplace({"--align", "center"}, file, 1, "meaning.", "nonsense", saved);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(qpdfCheck(saved).status, 0);
    std::vector<Box> oldWords = Words(file, 1), newWords = Words(saved, 1);
    const int i = Find(oldWords, "meaning.");
    ASSERT_GE(i, 0);
    ASSERT_LT(size_t(i), newWords.size());
    EXPECT_EQ(newWords[i].word, "nonsense");
    EXPECT_NEAR(newWords[i].x0 + newWords[i].x1, oldWords[i].x0 + oldWords[i].x1, 1.0);
    for (int page : {2, 3, 4}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(Raw(saved, page), Raw(file, page));
        PpmImage a = Render(file, page, 40), b = Render(saved, page, 40);
        ASSERT_GT(b.width, 0);
        EXPECT_TRUE(a.rgb == b.rgb) << "page " << page << " renders differently";
    }
}

// "tempor" (set at 10 points) given a larger size, no new text: its box
// grows by the ratio of the sizes (18 points: 1.8 times as high, 15: 1.5),
// the other words' boxes stay as they were.
TEST_F(PdfBenchInplaceTest, LargerWordKeepsTheOthers) {
    const std::string file = corpus("002-trivial-libre-office-writer.pdf");
    const struct {
        const char* size;
        float ratio;
    } cases[] = {{"18", 1.8f}, {"15", 1.5f}};
    std::vector<Box> oldWords = Words(file, 1);
    const int i = Find(oldWords, "tempor");
    ASSERT_GE(i, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string saved = at(std::string("tempor") + c.size + ".pdf");
        ProcResult r = Inplace({"--size", c.size}, file, 1, "tempor", "-", saved);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(" changed=1 entries=1"), std::string::npos) << r.out;
        EXPECT_EQ(qpdfCheck(saved).status, 0);
        std::vector<Box> newWords = Words(saved, 1);
        // pdftotext lists the larger word first.
        auto larger = std::find_if(newWords.begin(), newWords.end(),
                                   [](const Box& b) { return b.word == "tempor"; });
        ASSERT_NE(larger, newWords.end());
        const Box big = *larger;
        newWords.erase(larger);
        std::vector<Box> others = oldWords;
        others.erase(others.begin() + i);
        EXPECT_NEAR((big.y1 - big.y0) / (oldWords[i].y1 - oldWords[i].y0), c.ratio, 0.02);
        ASSERT_EQ(others.size(), newWords.size());
        for (size_t k = 0; k < others.size(); k++) {
            SCOPED_TRACE(others[k].word);
            EXPECT_EQ(newWords[k].word, others[k].word);
            EXPECT_NEAR(newWords[k].x0, others[k].x0, 0.05);
            EXPECT_NEAR(newWords[k].y0, others[k].y0, 0.05);
            EXPECT_NEAR(newWords[k].y1, others[k].y1, 0.05);
        }
    }
}

// Bad requests: a word not on the page, an option value not understood.
TEST_F(PdfBenchInplaceTest, NotFoundAndBadOptions) {
    const std::string file = corpus("002-trivial-libre-office-writer.pdf");
    const std::string saved = at("none.pdf");
    ProcResult r = Inplace({}, file, 1, "xylophone", "x", saved);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("not found"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(saved));
    for (auto options : std::vector<std::vector<std::string>>{
             {"--align", "left"}, {"--mode", "page"}, {"--fill", "red"}, {"--style", "7"}}) {
        SCOPED_TRACE(options[0]);
        EXPECT_EQ(Inplace(options, file, 1, "tempor", "x", saved).status, 2);
    }
    EXPECT_FALSE(std::filesystem::exists(saved));
}

// Line mode with a fill colour: the chain is reflowed, the new text red.
TEST_F(PdfBenchInplaceTest, LineModeReflowsAndColours) {
    const std::string file = corpus("002-trivial-libre-office-writer.pdf");
    const std::string saved = at("line.pdf");
    ProcResult r =
        Inplace({"--mode", "line", "--fill", "FF0000"}, file, 1, "tempor", "tempor tempor", saved);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(qpdfCheck(saved).status, 0);
    // The second "tempor" wraps to line 2, which the reflow fills again.
    std::vector<std::string> text = lines(Raw(saved, 1));
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text[0].substr(text[0].size() - 6), "tempor") << text[0];
    EXPECT_EQ(text[1].rfind("tempor invidunt ut labore", 0), 0u) << text[1];
    // The new words are red.
    PpmImage page = Render(saved, 1, 72);
    long red = 0;
    for (size_t p = 0; p + 2 < page.rgb.size(); p += 3)
        red += page.rgb[p] > 200 && page.rgb[p + 1] < 80 && page.rgb[p + 2] < 80;
    EXPECT_GT(red, 20);
}

}  // namespace
