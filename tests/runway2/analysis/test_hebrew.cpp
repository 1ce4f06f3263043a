// Right-to-left pages: word reordering with its mirror characters, the
// column re-sort, the Latin-word adjustment, and a real right-to-left file
// through pdfbench against pdftotext.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "global/text/ichar.h"
#include "global/text/ichar_utf8.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnhebrew.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnwordlist.h"
#include "tests/procrun.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

class HebrewTest : public AnalyseTest {
protected:
    // The analysed first page of a one-page document.
    KVNPage* Analysed(const std::string& content, uint32_t features = KVN_DOC_FEATURES_DEFAULT) {
        OpenDoc(Pages({content}), features);
        KVNPage* page = Page(0);
        EXPECT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        return page;
    }

    static std::u16string Text(const Word* w) { return w && w->text ? w->text : u""; }

    // The words of the page's only line, in line order.
    static std::vector<const Word*> LineWords(KVNPage* page) {
        std::vector<const Word*> out;
        const GalleyInfo* info = page->galleyInfo;
        EXPECT_TRUE(info && info->count == 1);
        if (!info || info->count != 1) return out;
        const Galley* g = asGalley(info->galleys[0]);
        EXPECT_TRUE(g && g->paraCount == 1 && g->paras[0] && !g->paras[0]->next);
        if (!g || g->paraCount != 1 || !g->paras[0]) return out;
        const Line* line = g->paras[0];
        for (int32_t i = 0; i < line->wordCount; i++) out.push_back(line->words[i]);
        return out;
    }

    static std::vector<std::u16string> Texts(const std::vector<const Word*>& words) {
        std::vector<std::u16string> out;
        for (const Word* w : words) out.push_back(Text(w));
        return out;
    }
};

// "(abc)" in F1, and shin lamed vav final-mem, '-', "123" in F6.
const char* const kBracketed = "BT /F1 10 Tf 50 200 Td (\\(abc\\)) Tj ET";
const char* const kHebrewDigits = "BT /F6 10 Tf 50 200 Td <C8C9CACB2D313233> Tj ET";
const std::u16string kHebrewText = u"\u05E9\u05DC\u05D5\u05DD-123";

TEST_F(HebrewTest, ReorderingReadsEachWordBackwards) {
    struct Case {
        const char* name;
        const char* content;
        std::u16string stored, reordered;
    } cases[] = {
        // Mostly Latin: every character alone, brackets turned round.
        {"bracketed Latin word", kBracketed, u"(abc)", u"(cba)"},
        // Not mostly Latin: letter and digit runs keep their order.
        {"Hebrew word with digits", kHebrewDigits, kHebrewText, u"123-\u05E9\u05DC\u05D5\u05DD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVNPage* page = Analysed(c.content);
        ASSERT_EQ(Texts(LineWords(page)), std::vector<std::u16string>{c.stored});
        ASSERT_EQ(page->wordProgression, 1);
        const DPRect before = page->geometry.words[0].box;
        EXPECT_EQ(pageReorderWords(page), 0) << kvnErrorText();
        ASSERT_EQ(page->geometry.wordCount, 1u);
        EXPECT_EQ(Text(&page->geometry.words[0]), c.reordered);
        EXPECT_FLOAT_EQ(page->geometry.words[0].box.left, before.left);
        // The lines pointed into the old list: they go before anything reads them.
        kvnPageResetAnalysis(page, 0);
    }
}

TEST_F(HebrewTest, RightToLeftAnalysisLeavesLatinReadable) {
    struct Case {
        const char* name;
        const char* content;
        std::vector<std::u16string> words;
    } cases[] = {
        // Reversed twice: the letters read as stored, the brackets mirrored.
        {"bracketed Latin word", kBracketed, {u")abc("}},
        // The digits stay in order, the parts swap places once.
        {"Hebrew word with digits", kHebrewDigits, {u"123-\u05E9\u05DC\u05D5\u05DD"}},
        {"three Latin words",
         "BT /F1 10 Tf 50 200 Td (one) Tj 40 0 Td (two) Tj 40 0 Td (three) Tj ET",
         {u"one", u"two", u"three"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVNPage* page = Analysed(c.content, KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_HEBREW);
        EXPECT_EQ(Texts(LineWords(page)), c.words);
        // Read through the mirror: words that start left of x 140 end right of 160.
        for (uint64_t i = 0; i < page->geometry.wordCount; i++)
            EXPECT_GT(page->geometry.words[i].box.right, 160) << "word " << i;
    }
}

TEST_F(HebrewTest, LatinRunsTurnBackAndTheLastWordKeepsTheRunsSpace) {
    KVNPage* page = Analysed(
        "BT /F1 10 Tf 50 200 Td (one) Tj 40 0 Td ([b]) Tj 40 0 Td (three) Tj ET "
        "BT /F6 10 Tf 180 200 Td <C8C9> Tj ET");
    std::vector<const Word*> words = LineWords(page);
    ASSERT_EQ(words.size(), 4u);
    Word* one = const_cast<Word*>(words[0]);
    Word* three = const_cast<Word*>(words[2]);
    one->spaceAfter = 0;
    three->spaceAfter = 1;
    const_cast<Word*>(words[1])->spaceAfter = 0;
    const_cast<Word*>(words[3])->spaceAfter = 0;
    struct Case {
        const char* name;
        uint8_t progression;
        std::vector<std::u16string> texts;
    } cases[] = {
        // Before the fonts were scanned only the mirror characters change.
        {"mirrored", 0, {u"three", u"]b[", u"one", u"\u05E9\u05DC"}},
        // Then the run turns back again; each word's characters reversed.
        {"reversed", 1, {u"eno", u"[b]", u"eerht", u"\u05E9\u05DC"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page->wordProgression = c.progression;
        EXPECT_EQ(pageAdjustLatinWords(page), 0) << kvnErrorText();
        std::vector<const Word*> now = LineWords(page);
        EXPECT_EQ(Texts(now), c.texts);
        ASSERT_EQ(now.size(), 4u);
        // The word now ending the run took the space flag of the one that
        // ended it before; the other words keep theirs.
        EXPECT_EQ(now[2]->spaceAfter, 1);
        EXPECT_EQ(now[0]->spaceAfter, 1);
        EXPECT_EQ(now[3]->spaceAfter, 0);
    }
    // The line's text follows its words.
    const Line* line = asGalley(page->galleyInfo->galleys[0])->paras[0];
    std::u16string text;
    for (const ichar* p = line->text; *p; p++)
        if (*p != KVN_WORD_SEPARATOR) text += *p;
    EXPECT_EQ(text, u"eno [b]eerht \u05E9\u05DC");
    EXPECT_EQ(line->length, int32_t(std::u16string(line->text).size()));
}

TEST_F(HebrewTest, ColumnsResortTheirWordsInPlace) {
    KVNPage* page = Analysed(
        "BT /F1 10 Tf 50 200 Td (alpha) Tj 0 -12 Td (beta) Tj 0 -12 Td (gamma) Tj ET"
        " BT /F1 10 Tf 200 40 Td (far) Tj ET");
    KVNPageGeometry& g = page->geometry;
    ASSERT_EQ(g.wordCount, 4u);
    std::reverse(g.words, g.words + g.wordCount);
    EXPECT_EQ(pageResortColumns(page), 0) << kvnErrorText();
    std::vector<std::u16string> texts;
    for (uint64_t i = 0; i < g.wordCount; i++) texts.push_back(Text(&g.words[i]));
    // Every galley's words in position order, each in the slots its words held.
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"far", u"alpha", u"beta", u"gamma"}));
    kvnPageResetAnalysis(page, 0);
}

// Characters of a text without white space and the directional marks that
// pdftotext adds, sorted: the line's letters whatever their order.
std::u32string Letters(const std::string& utf8) {
    std::u32string out;
    ichar* units = utf8toistrAlloc(utf8.c_str());
    for (const ichar* p = units; p && *p;) {
        const uint32_t c = kvn_utf8::nextCodePoint(p);
        if (c == ' ' || c == '\t' || c == '\f' || (c >= 0x200E && c <= 0x200F) ||
            (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
            continue;
        out += char32_t(c);
    }
    free(units);
    std::sort(out.begin(), out.end());
    return out;
}

// A page analysed again from its content (after an edit) reads its words
// through its own transform once more, so the second result is the first.
TEST_F(HebrewTest, AnalysingAgainFromTheContentGivesTheSameWords) {
    const char* const kTwoLatin = "BT /F1 10 Tf 50 200 Td (one) Tj 40 0 Td (two) Tj ET";
    const char* const kTwoHebrew = "BT /F6 10 Tf 50 200 Td <C8C9> Tj 40 0 Td <CACB> Tj ET";
    for (const char* content : {kBracketed, kHebrewDigits, kTwoLatin, kTwoHebrew}) {
        SCOPED_TRACE(content);
        KVNPage* page = Analysed(content, KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_HEBREW);
        const std::vector<std::u16string> first = Texts(LineWords(page));
        const float right = page->geometry.words[0].box.right;
        kvnPageResetAnalysis(page, 1);
        ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        EXPECT_EQ(Texts(LineWords(page)), first);
        EXPECT_FLOAT_EQ(page->geometry.words[0].box.right, right);
    }
}

TEST_F(HebrewTest, ARightToLeftFileKeepsEveryLinesCharacters) {
    const std::string file = std::string(ZV_CORPUS_DIR) + "/habibi.pdf";
    writeTextFile(at("rtl.cfg"), ConfigText("[DOCUMENT FEATURES]\nHebrew =true;\n"));
    ProcResult ours = procRun(
        {std::string(ZV_BIN_DIR) + "/pdfbench", "analyse", "--config", at("rtl.cfg"), file});
    ASSERT_EQ(ours.status, 0) << ours.err;
    // The passes report in their order.
    std::vector<std::string> messages;
    std::istringstream err(ours.err);
    for (std::string line; std::getline(err, line);)
        if (line == "Re-ordering words" || line == "Re-sorting columns" ||
            line == "Adjusting Latin words")
            messages.push_back(line);
    EXPECT_EQ(messages, (std::vector<std::string>{"Re-ordering words", "Re-sorting columns",
                                                  "Adjusting Latin words"}));
    EXPECT_NE(ours.out.find("page 1 595.28 841.89 0 result=0 "), std::string::npos) << ours.out;

    ProcResult peer = procRun({"pdftotext", file, "-"});
    ASSERT_EQ(peer.status, 0);
    std::vector<std::u32string> theirs, mine;
    std::istringstream peerLines(peer.out);
    for (std::string line; std::getline(peerLines, line);)
        if (!Letters(line).empty()) theirs.push_back(Letters(line));
    std::istringstream ourLines(ours.out);
    for (std::string line; std::getline(ourLines, line);)
        if (line.rfind("l ", 0) == 0) mine.push_back(Letters(line.substr(line.find('\t') + 1)));
    ASSERT_EQ(theirs.size(), 2u);
    std::sort(theirs.begin(), theirs.end());
    std::sort(mine.begin(), mine.end());
    EXPECT_EQ(mine, theirs);
}

}  // namespace
