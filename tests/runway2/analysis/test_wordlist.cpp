// The word list of a page: the page-box filter, overprinted duplicates, gap
// spaces, the minimum size, position sorting and grouping the words of an
// area.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnrunway.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

// Writes small PDF content streams by hand, opens them through the shared fixture, and compares
// the resulting words with expected text, order, boxes and marks. Most tests loop over a table
// whose rows each open a new document, since features, limits and page boxes have to be set before
// the list is built. Tests that depend on glyph sizes first measure a lone word with BoxOf and
// derive their coordinates from it, so they hold no font metrics of their own.
class WordListTest : public AnalyseTest {
protected:
    // The box of the only word of a page drawing `content`.
    DPRect BoxOf(const std::string& content) {
        OpenDoc(Pages({content}));
        KVNPage* page = BuiltPage();
        EXPECT_EQ(page->geometry.wordCount, 1u);
        // The check above does not stop the test, so an empty list must not be indexed. The zero
        // box returned instead fails the caller's own width or height assertion.
        return page->geometry.wordCount ? page->geometry.words[0].box : DPRect{};
    }
};

TEST_F(WordListTest, WordsOutsideTheCropBoxAreDropped) {
    const std::string word = "BT /F1 10 Tf 100 100 Td (HHHH) Tj ET";
    const DPRect box = BoxOf(word);
    const float width = box.right - box.left;
    ASSERT_GT(width, 20.0f);
    // The 36 and 34 percent rows bracket the limit closely. The last two rows repeat dropped
    // positions with cropped text included, where the share no longer matters.
    struct Case {
        const char* name;
        float inside;  // share of the word's width inside the crop box
        int includeCropped;
        size_t words;
    } cases[] = {
        {"40 percent inside stays", 0.40f, 0, 1},
        {"36 percent inside stays", 0.36f, 0, 1},
        {"34 percent inside is dropped", 0.34f, 0, 0},
        {"30 percent inside is dropped", 0.30f, 0, 0},
        {"30 percent inside stays with cropped text", 0.30f, 1, 1},
        {"wholly outside stays with cropped text", -1.0f, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For a word from 100 to 130, a share of 0.36 puts the crop edge at 110.8, and -1 puts it
        // at 70, a whole width left of the word. Only this edge cuts the word, because the box
        // starts at 0 0 and is 300 high.
        const float right = box.left + c.inside * width;
        const std::string crop = "/CropBox [0 0 " + std::to_string(right) + " 300]";
        runway->includeCroppedText = c.includeCropped;
        OpenDoc(Pages({word}, crop));
        EXPECT_EQ(BuiltPage()->geometry.wordCount, c.words);
        // Reset here because the runway serves the following rows and the page after the loop,
        // which must be built with cropped text excluded.
        runway->includeCroppedText = 0;
    }
    // A word without area is kept wherever it stands.
    OpenDoc(Pages({"BT /F1 10 Tf 0 Tz 250 250 Td (HH) Tj ET"}, "/CropBox [0 0 100 100]"));
    // A horizontal scale of 0 gives the word no width, so no share of its area can be worked out,
    // though it stands at 250 250, well outside the 100 x 100 crop box.
    KVNPage* page = BuiltPage();
    ASSERT_EQ(page->geometry.wordCount, 1u);
    EXPECT_NEAR(std::fabs((page->geometry.words[0].box.top - page->geometry.words[0].box.bottom) *
                          (page->geometry.words[0].box.right - page->geometry.words[0].box.left)),
                0, 0.0005);
}

TEST_F(WordListTest, OverprintedDuplicatesLeaveOneWord) {
    // "Next" ends every row to show that removing a duplicate leaves later words alone. A shift of
    // half a point both ways still counts as the same place, two points sideways does not, and
    // text, size and font must all match.
    struct Case {
        const char* name;
        uint32_t features;
        const char* second;  // the word drawn after "Word" at 50 100, size 10
        std::vector<std::string> words;
    } cases[] = {
        {"same place", KVN_DOC_FEATURES_DEFAULT, "/F1 10 Tf 50 100 Td (Word) Tj", {"Word", "Next"}},
        {"same place without the feature",
         KVN_DOC_FEATURES_DEFAULT & ~KVN_FEATURE_REMOVE_OVERPRINT,
         "/F1 10 Tf 50 100 Td (Word) Tj",
         {"Word", "Word", "Next"}},
        {"half a point off",
         KVN_DOC_FEATURES_DEFAULT,
         "/F1 10 Tf 50.5 100.5 Td (Word) Tj",
         {"Word", "Next"}},
        {"two points off",
         KVN_DOC_FEATURES_DEFAULT,
         "/F1 10 Tf 52 100 Td (Word) Tj",
         {"Word", "Word", "Next"}},
        {"other text",
         KVN_DOC_FEATURES_DEFAULT,
         "/F1 10 Tf 50 100 Td (Wort) Tj",
         {"Word", "Wort", "Next"}},
        {"other size",
         KVN_DOC_FEATURES_DEFAULT,
         "/F1 10.5 Tf 50 100 Td (Word) Tj",
         {"Word", "Word", "Next"}},
        {"other font",
         KVN_DOC_FEATURES_DEFAULT,
         "/F2 10 Tf 50 100 Td (Word) Tj",
         {"Word", "Word", "Next"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDoc(Pages({std::string("BT /F1 10 Tf 50 100 Td (Word) Tj ET BT ") + c.second +
                       " ET BT /F1 10 Tf 50 50 Td (Next) Tj ET"}),
                c.features);
        EXPECT_EQ(Texts(BuiltPage()), c.words);
    }
}

TEST_F(WordListTest, CharactersThatStandApartGetAGapSpace) {
    // The expected results fit a threshold of size divided by ratio: 10 / 7.5 is about 1.33
    // points, so 2 points make a gap and 1 does not, while 10 / 15 is about 0.67, which 1 point
    // exceeds. An underscore stands for an inserted gap space, a blank for one drawn in the text.
    struct Case {
        const char* name;
        const char* content;
        int32_t gapRatio;  // limit FontSizeGapRatio; 0 for its default 7.5
        const char* text;
    } cases[] = {
        {"2 points at size 10", "BT /F1 10 Tf 2 Tc 50 100 Td (AB) Tj ET", 0, "A_B"},
        {"1 point at size 10", "BT /F1 10 Tf 1 Tc 50 100 Td (AB) Tj ET", 0, "AB"},
        {"1 point with ratio 15", "BT /F1 10 Tf 1 Tc 50 100 Td (AB) Tj ET", 150, "A_B"},
        {"touching letters", "BT /F1 10 Tf 50 100 Td (AB) Tj ET", 0, "AB"},
        {"a real space stays", "BT /F1 10 Tf 2 Tc 50 100 Td (A B) Tj ET", 0, "A B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit is in tenths, so 75 means 7.5. It is set in every round, or the 150 of one row
        // would carry over to the next.
        kvnRunwaySetLimit(runway, KVN_LIMIT_FONT_SIZE_GAP_RATIO, c.gapRatio ? c.gapRatio : 75);
        OpenDoc(Pages({c.content}));
        EXPECT_EQ(Texts(BuiltPage()), std::vector<std::string>{c.text});
    }
}

TEST_F(WordListTest, SmallWordsWithoutInkAreDropped) {
    const std::string content =
        "BT /F5 3 Tf 50 100 Td ( ) Tj ET BT /F5 3 Tf 50 80 Td (abc) Tj ET "
        "BT /F5 3 Tf 50 60 Td (x) Tj ET BT /F5 10 Tf 50 40 Td ( ) Tj ET";
    // Only the blank at size 3 depends on the limit: it goes at 4 points and stays at 2. Visible
    // text of the same size stays either way, as does the blank at size 10.
    struct Case {
        const char* name;
        int32_t minFontSize;  // in tenths of a point
        std::vector<std::string> words;
    } cases[] = {
        {"default 4 points", 40, {"abc", "x", " "}},
        {"2 points", 20, {" ", "abc", "x", " "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvnRunwaySetLimit(runway, KVN_LIMIT_MIN_FONT_SIZE, c.minFontSize);
        OpenDoc(Pages({content}));
        EXPECT_EQ(Texts(BuiltPage()), c.words);
    }
}

TEST_F(WordListTest, XYSortingOrdersLinesThenLeftEdges) {
    const DPRect box = BoxOf("BT /F1 10 Tf 100 100 Td (B) Tj ET");
    const float height = box.top - box.bottom;
    ASSERT_GT(height, 1.0f);
    auto content = [&](float rise) {
        return "BT /F1 10 Tf 100 200 Td (B) Tj ET BT /F1 10 Tf 50 " + std::to_string(200 + rise) +
               " Td (A) Tj ET BT /F1 10 Tf 10 100 Td (C) Tj ET";
    };
    // With a height of 10, a rise of 0.4 lifts A by 4 and leaves 6 of 10 shared, so both words
    // form one line and A leads by its left edge. The rows with A below B tell the two rules
    // apart, since above B it comes first under either. C has the smallest left edge but stays
    // last, being far lower.
    struct Case {
        const char* name;
        uint32_t features;
        float rise;  // of A above B, in heights
        std::vector<std::string> words;
    } cases[] = {
        {"60 percent overlap: one line", KVN_FEATURE_XY_SORTING, 0.4f, {"A", "B", "C"}},
        {"40 percent overlap: by tops", KVN_FEATURE_XY_SORTING, 0.6f, {"A", "B", "C"}},
        {"40 percent below: by tops", KVN_FEATURE_XY_SORTING, -0.6f, {"B", "A", "C"}},
        {"60 percent below: one line", KVN_FEATURE_XY_SORTING, -0.4f, {"A", "B", "C"}},
        {"no sorting keeps drawing order", 0, 0.4f, {"B", "A", "C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDoc(Pages({content(c.rise * height)}), c.features);
        EXPECT_EQ(Texts(BuiltPage()), c.words);
    }
}

TEST_F(WordListTest, GroupingAnAreaKeepsTheOtherWordsInOrder) {
    // W2 and W4 lie in the area, W4 above W2.
    const DPRect area{200, 140, 90, 200};
    // In place, the area's words are sorted top down within the slots they already held, the
    // second and fourth, and nothing is marked. Grouped, they become neighbours after W3, which
    // moves ahead of them, and both are marked.
    struct Case {
        const char* name;
        int inPlace;
        std::vector<std::string> words;
        std::vector<int> marked;
    } cases[] = {
        {"in place", 1, {"W1", "W4", "W3", "W2", "W5"}, {0, 0, 0, 0, 0}},
        {"grouped", 0, {"W1", "W3", "W4", "W2", "W5"}, {0, 0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reopened for each row because the call reorders the page's own word array.
        OpenDoc(
            Pages({"BT /F1 10 Tf 10 250 Td (W1) Tj ET BT /F1 10 Tf 150 100 Td (W2) Tj ET "
                   "BT /F1 10 Tf 10 50 Td (W3) Tj ET BT /F1 10 Tf 150 150 Td (W4) Tj ET "
                   "BT /F1 10 Tf 10 20 Td (W5) Tj ET"}));
        KVNPage* page = BuiltPage();
        ASSERT_EQ(Texts(page), (std::vector<std::string>{"W1", "W2", "W3", "W4", "W5"}));
        EXPECT_EQ(pageMarkWordsInRect(page, &area, c.inPlace), 0);
        EXPECT_EQ(Texts(page), c.words);
        std::vector<int> marked;
        for (uint64_t i = 0; i < page->geometry.wordCount; i++)
            marked.push_back(page->geometry.words[i].marked);
        EXPECT_EQ(marked, c.marked);
    }
}

TEST_F(WordListTest, WordsCarryFontSizeColourAndBox) {
    OpenDoc(Pages({"BT 1 0 0 rg /F2 12 Tf 40 200 Td (Red) Tj ET"}),
            KVN_DOC_FEATURES_DEFAULT & ~KVN_FEATURE_CROP_WHITE);
    KVNPage* page = BuiltPage();
    ASSERT_EQ(page->geometry.wordCount, 1u);
    const Word& w = page->geometry.words[0];
    EXPECT_STREQ(w.statName, "Times-Roman");
    EXPECT_FLOAT_EQ(w.size, 12);
    EXPECT_EQ(w.colour, 0xFF0000);
    EXPECT_EQ(w.entity, 0xFF);
    EXPECT_NEAR(w.box.left, 40, 0.5);
    // The baseline at 200 must run between the top and bottom of the box.
    EXPECT_GT(w.box.top, 200);
    EXPECT_LT(w.box.bottom, 200);
    EXPECT_NEAR(w.quad.p0.y, w.quad.p3.y, 0.001);
}

}  // namespace
