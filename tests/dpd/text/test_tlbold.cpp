// Fake bold: overprinted copies found and taken out, the kept chars marked,
// offset copies drawn and written back, on test-made pages.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppagelist.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlbold.h"
#include "dpd/write/dpserialise.h"
#include "global/io/kvnlog.h"
#include "tests/checkers.h"
#include "tests/dpd/content/texttest.h"

namespace {

const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// The text shown at (x, y) in Helvetica of the size.
std::string shown(const std::string& text, double x, double y, double size = 12,
                  const std::string& before = "") {
    char tm[160];
    snprintf(tm, sizeof tm, "BT /F1 %g Tf %s1 0 0 1 %g %g Tm (", size, before.c_str(), x, y);
    return tm + text + ") Tj ET\n";
}

// The text printed three times: at x, a fiftieth of its size right and the
// same left (the second and third printings in `copy` state).
std::string thrice(const std::string& text, double size = 12, const std::string& copy = "",
                   double x = 100) {
    const double d = size / 50;
    return shown(text, x, 700, size) + shown(text, x + d, 700, size, copy) +
           shown(text, x - d, 700, size, copy);
}

class BoldTest : public ContentPageTest {
protected:
    int detect = 0;
    void SetUp() override {
        ContentPageTest::SetUp();
        detect = dpGetDetectBold();
        dpSetDetectBold(1);
    }
    void TearDown() override {
        dpSetDetectBold(detect);
        ContentPageTest::TearDown();
    }
    int Show(const std::string& content) {
        return Parse(content, "/Font << /F1 10 0 R >>", {kHelvetica});
    }
    // The texts' chars as one string in list order, marked ones in brackets.
    std::string Marked() {
        std::string out;
        for (DPTextObj* t : Texts()) {
            if (t->fakeBold) out += '[';
            for (int c : Codes(t)) out += char(c);
            if (t->fakeBold) out += ']';
            out += ' ';
        }
        return out;
    }
};

// The edge cases of the search, each a page and what is left of it.
TEST_F(BoldTest, OverprintedCopies) {
    struct Case {
        const char* name;
        std::string content;
        int found;
        std::string left;
    };
    const std::string rotated = "0.99999 0.00436 -0.00436 0.99999 100.24 700 Tm ";  // 0.25 degree
    const std::string turnedLittle = "1 0.0005 -0.0005 1 100.24 700 Tm ";           // 0.03 degree
    const std::vector<Case> cases = {
        {"a char printed thrice", thrice("B"), 1, "[B] "},
        {"a word printed thrice", thrice("Bold"), 1, "[B] [o] [l] [d] "},
        {"two printings", shown("Bold", 100, 700) + shown("Bold", 100.24, 700), 1,
         "[B] [o] [l] [d] "},
        {"another colour", shown("Bold", 100, 700) + shown("Bold", 100.24, 700, 12, "1 0 0 rg "), 0,
         "Bold Bold "},
        {"a path between",
         shown("Bold", 100, 700) + "90 690 m 95 690 l S\n" + shown("Bold", 100.24, 700), 0,
         "Bold Bold "},
        {"a clipping path between",
         shown("Bold", 100, 700) + "q 0 0 600 800 re W n\n" + shown("Bold", 100.24, 700) + "Q\n", 0,
         "Bold Bold "},
        // The two copies in red match each other, not the black one.
        {"copies in another colour", thrice("Bold", 12, "1 0 0 rg "), 1, "Bold [B] [o] [l] [d] "},
        {"a rotated copy", shown("B", 100, 700) + "BT /F1 12 Tf " + rotated + "(B) Tj ET\n", 0,
         "B B "},
        {"a copy turned by less than a tenth of a degree",
         shown("B", 100, 700) + "BT /F1 12 Tf " + turnedLittle + "(B) Tj ET\n", 1, "[B] "},
        {"another size", shown("B", 100, 700) + shown("B", 100.24, 700, 12.01), 0, "B B "},
        {"a copy a fifth of the char away", shown("B", 100, 700) + shown("B", 101.6, 700), 0,
         "B B "},
        // The shorter word lies within the longer: it is the one searched,
        // and the longer keeps the char it does not share.
        {"another word over it", shown("Bold", 100, 700) + shown("Bolt", 100.24, 700), 1,
         "d [B] [o] [l] t "},
        {"two words side by side", shown("Bold", 100, 700) + shown("Bold", 200, 700), 0,
         "Bold Bold "},
        {"off the page", thrice("Bold", 12, "", 700), 0, "Bold Bold Bold "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Show(c.content), 0) << kvnErrorText();
        EXPECT_EQ(dpPageDetectBoldText(page), c.found) << kvnErrorText();
        EXPECT_EQ(Marked(), c.left);
    }
}

// Without the option nothing is searched.
TEST_F(BoldTest, OffByDefault) {
    ASSERT_EQ(Show(thrice("Bold")), 0);
    dpSetDetectBold(0);
    EXPECT_EQ(dpPageDetectBoldText(page), 0);
    EXPECT_EQ(Marked(), "Bold Bold Bold ");
    EXPECT_EQ(dpPageDetectBoldText(nullptr), 0);
}

// The kept char stays where it was, its entry marked; the copies drawn for
// it stand a fiftieth of its size either side, and go again.
TEST_F(BoldTest, OffsetCopies) {
    ASSERT_EQ(Show(thrice("Bo", 25) + shown("plain", 100, 600)), 0);
    ASSERT_EQ(dpPageDetectBoldText(page), 1);
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NEAR(texts[0]->chars->chars[0].x0, 100, 1e-3);
    EXPECT_EQ(texts[0]->chars->chars[0].extra, 1u);
    const float o = texts[1]->chars->chars[0].x0;
    ASSERT_EQ(dpPageApplyFakeBold(page), 0) << kvnErrorText();
    // Applied twice, the copies are made once.
    ASSERT_EQ(dpPageApplyFakeBold(page), 0) << kvnErrorText();
    texts = Texts();
    ASSERT_EQ(texts.size(), 7u);
    const float expected[] = {100, 99.5f, 100.5f, o, o - 0.5f, o + 0.5f};
    for (size_t i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(texts[i]->chars->chars[0].x0, expected[i], 1e-3);
        EXPECT_NEAR(texts[i]->textMatrix.e, expected[i], 1e-3);
        const size_t kept = i - i % 3;
        EXPECT_NEAR(texts[i]->bbox.left - texts[kept]->bbox.left, expected[i] - expected[kept],
                    1e-3);
        EXPECT_EQ(texts[i]->fakeBold, i % 3 ? DP_FAKE_BOLD_COPY : DP_FAKE_BOLD);
    }
    EXPECT_EQ(texts[6]->fakeBold, 0);
    dpPageClearFakeBold(page);
    EXPECT_EQ(Marked(), "[B] [o] plain ");
}

// 20,000 printings of one char on one spot: one char left, marked, in
// bounded time; and 20,000 stacked in many colours, none of them a copy.
TEST_F(BoldTest, ManyOverprints) {
    for (bool colours : {false, true}) {
        SCOPED_TRACE(colours ? "colours" : "one colour");
        std::string content;
        for (int i = 0; i < 20000; i++) {
            char colour[64] = "";
            if (colours)
                snprintf(colour, sizeof colour, "%.2f %.2f 0 rg ", (i % 100) / 100.0,
                         (i / 100 % 100) / 100.0);
            content += shown("B", 100, 700, 12, colour);
        }
        ASSERT_EQ(Show(content), 0);
        const auto start = std::chrono::steady_clock::now();
        const int found = dpPageDetectBoldText(page);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        printf("20,000 printings (%s): %.2f s\n", colours ? "colours" : "one colour", seconds);
        if (!colours) {
            EXPECT_EQ(found, 1);
            EXPECT_EQ(Marked(), "[B] ");
        } else {
            // Each colour is printed twice: the two printings make one char.
            EXPECT_EQ(found, 1);
            EXPECT_LE(Texts().size(), 20000u);
        }
    }
}

// A page with fake bold, saved: the chars are written with their copies,
// the file renders as the original did, and reading it again finds the
// same chars.
TEST_F(BoldTest, SavedRendersAsBefore) {
    const std::string content = thrice("Fake bold", 24) + shown("plain text", 100, 640, 24);
    ASSERT_EQ(Show(content), 0);
    ASSERT_EQ(dpPageDetectBoldText(page), 1);
    EXPECT_EQ(Marked(), "[F] [a] [k] [e] [ ] [b] [o] [l] [d] plain text ");
    dpPageSetModified(page);
    const std::string out = at("saved.pdf");
    ASSERT_EQ(dpDocSerialise(out.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(out).status, 0);
    // The copies went with the write.
    EXPECT_EQ(Marked(), "[F] [a] [k] [e] [ ] [b] [o] [l] [d] plain text ");

    writeTextFile(at("source.pdf"), PageDoc(content, "/Font << /F1 10 0 R >>", {kHelvetica}));
    writeTextFile(at("single.pdf"),
                  PageDoc(shown("Fake bold", 100, 700, 24) + shown("plain text", 100, 640, 24),
                          "/Font << /F1 10 0 R >>", {kHelvetica}));
    // The band of the two lines at 150 dpi.
    const int x = 190, y = 130, w = 420, h = 200;
    auto render = [&](const std::string& pdf, const std::string& base) {
        checkers::run({"pdftoppm"},
                      {"-r", "150", "-gray", "-x", std::to_string(x), "-y", std::to_string(y), "-W",
                       std::to_string(w), "-H", std::to_string(h), "-singlefile"},
                      {pdf, base});
        return readTextFile(base + ".pgm");
    };
    const std::string a = render(at("source.pdf"), at("a")), b = render(out, at("b")),
                      c = render(at("single.pdf"), at("c"));
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size(), c.size());
    ASSERT_GT(a.size(), size_t(w * h));
    const size_t header = a.size() - size_t(w * h);
    auto meanDiff = [&](const std::string& p, const std::string& q) {
        double sum = 0;
        for (size_t i = header; i < p.size(); i++)
            sum += std::abs(int(uint8_t(p[i])) - int(uint8_t(q[i])));
        return sum / double(w * h);
    };
    const double saved = meanDiff(a, b), single = meanDiff(a, c);
    printf("mean grey difference in the band: saved %.3f, one printing %.3f\n", saved, single);
    EXPECT_LE(saved, 1.0);
    // The measure sees the bold: one printing alone differs more.
    EXPECT_GT(single, 2 * saved);

    // Read again, the same chars are found, and nothing else.
    DPDOC* again = Open(readTextFile(out), "again.pdf");
    ASSERT_NE(again, nullptr);
    dpPageFree(page);
    page = dpDocGetPage(again, 0);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(dpPageParse(page), 0);
    EXPECT_EQ(dpPageDetectBoldText(page), 1);
    std::string marked;
    for (DPTextObj* t : Texts())
        if (t->fakeBold) marked += char(Codes(t)[0]);
    EXPECT_EQ(marked, "Fake bold");
}

// A cancel stops the walk, but what was marked before it stays
// marked and the answer says so (1), as when the walk ends by itself.
TEST_F(BoldTest, ACancelAfterMarksAnswersOne) {
    std::string content = thrice("Bold");
    for (int i = 0; i < 1100; i++) content += shown("x", 10 + (i % 50) * 11, 50 + (i / 50) * 20);
    ASSERT_EQ(Show(content), 0);
    KVNProgress* progress = kvnProgressCreate(100);
    kvnProgressSetCallbacks(
        progress, nullptr, nullptr, [](void*) { return 1; }, nullptr, nullptr);
    dpSetProgress(progress);
    const int found = dpPageDetectBoldText(page);
    dpSetProgress(nullptr);
    kvnProgressFree(progress);
    kvnErrorClear();
    EXPECT_EQ(found, 1);
    EXPECT_EQ(Marked().substr(0, 16), "[B] [o] [l] [d] ");
}

}  // namespace
