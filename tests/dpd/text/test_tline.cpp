// Text lines on test-made pages: synthetic spaces, bounds, line ends,
// positions, spacing and baselines, clipped text, line operations, the
// journal's names and the bad input that must still give lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptljournal.h"
#include "dpd/text/dptlundo.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "tests/dpd/text/paratest.h"

namespace {

// Font 10: codes 32-126 500 wide, the space 250.
const std::string kRes = "/Font << /F1 10 0 R >>";

// A case first parses page content with ShowText, then makes a line with LineOfTexts, which reads
// the text objects of the page parsed last. After another ShowText the texts and the line are
// taken again. Font 10 makes the expected numbers easy to work out: at 12 points a letter is 6
// wide and a space 3.
class TLineTest : public ParaChainTest {
protected:
    // The font has to stay first in the list: kRes names it as object 10, and the objects in more
    // follow from 11, the number LigatureText uses for its stream. The result is that of Parse, 0
    // when the page was read.
    int ShowText(const std::string& body, const std::vector<std::string>& more = {}) {
        std::vector<std::string> extra{simpleFont()};
        extra.insert(extra.end(), more.begin(), more.end());
        return Parse(body, kRes, extra);
    }
    // One line of the page's Text objects, a boundary between every two
    // unless asked not to.
    DPTLine* LineOfTexts(const std::vector<uint16_t>& flags = {}, bool boundaries = true) {
        // A null entry is a boundary between words. Three texts give five entries, text, null,
        // text, null, text, with none at either end.
        std::vector<DPVisObj*> words;
        auto texts = Texts();
        for (size_t i = 0; i < texts.size(); i++) {
            if (i && boundaries) words.push_back(nullptr);
            // The marks are added to the bits a text already has. A flags list shorter than the
            // texts leaves the remaining ones as parsed.
            if (i < flags.size()) texts[i]->textFlags |= flags[i];
            words.push_back(texts[i]);
        }
        // The count passed covers the null entries too, not just the text objects.
        return Keep(dpTLCreate(page, words.data(), int32_t(words.size()), nullptr));
    }
    // The string from dpTLGetStr belongs to the caller, so it is copied and then freed here. A
    // null result reads as empty text.
    static std::u16string Text(DPTLine* line) {
        ichar* s = dpTLGetStr(line, 0, dpTLGetNumChars(line));
        std::u16string out = s ? s : u"";
        free(s);
        return out;
    }
    // The index is not checked, so a case makes sure of the line's length or takes an index it
    // knows to exist.
    static DPTextObj* At(DPTLine* line, int32_t i) { return dpVisObjAsText(line->chars[i]); }
};

// ---------------------------------------------------------------------------
// Synthetic spaces: where the words of a line get U+E001 between them.

TEST_F(TLineTest, SyntheticSpaces) {
    // The flags go to the text objects in the order they are shown, one for each string of the
    // content. Td counts from the start of the text line, not from the end of the last string. In
    // the second row cd ends at 124 and ef starts at 140, a gap of 16 against the gap of 0 between
    // ab and cd.
    struct Case {
        const char* name;
        const char* content;
        std::vector<uint16_t> flags;
        std::u16string text;
    } cases[] = {
        // Three words touching (a colour change keeps them apart): the modal
        // gap is 0, none is wider.
        {"modal gap",
         "BT /F1 12 Tf 100 700 Td (ab) Tj 0.5 g (cd) Tj 0 g (ef) Tj ET",
         {},
         u"abcdef"},
        {"wider than the modal gap",
         "BT /F1 12 Tf 100 700 Td (ab) Tj 0.5 g (cd) Tj 40 0 Td (ef) Tj ET",
         {},
         u"abcd\uE001ef"},
        // A word kerned into the one before (1.2 points back) is no word
        // apart, though the distance is more than the modal gap's bucket.
        {"kerned into the word before",
         "BT /F1 12 Tf 100 700 Td (ab) Tj 0.5 g (cd) Tj 0 g [100 (ef)] TJ ET",
         {},
         u"abcdef"},
        {"Space mark",
         "BT /F1 12 Tf 100 700 Td (ab) Tj 0.5 g (cd) Tj ET",
         {0, DP_TEXT_SPACE},
         u"ab\uE001cd"},
        {"Space mark at the start",
         "BT /F1 12 Tf 100 700 Td (ab) Tj 0.5 g (cd) Tj ET",
         {DP_TEXT_SPACE, 0},
         u"abcd"},
        {"LTR word after a wide gap",
         "BT /F1 12 Tf 100 700 Td (ab) Tj 40 0 Td (cd) Tj ET",
         {0, DP_TEXT_LTR},
         u"abcd"},
        {"Tab word after a wide gap",
         "BT /F1 12 Tf 100 700 Td (ab) Tj 40 0 Td (cd) Tj ET",
         {0, DP_TEXT_TAB},
         u"abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ShowText(c.content), 0);
        DPTLine* line = LineOfTexts(c.flags);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(Text(line), c.text);
        // Every character of the line is in the display list, in line order.
        std::vector<DPVisObj*> listed;
        // The texts are read from the page again after the line was made, because making it splits
        // the strings into single characters. The comparison also shows that a synthetic space is
        // put into the page at its place, not just into the line.
        for (DPTextObj* t : Texts()) listed.push_back(t);
        EXPECT_EQ(listed, std::vector<DPVisObj*>(line->chars, line->chars + line->count));
    }
}

// The synthetic space starts where the word before it ends and keeps the
// positions of the word after it.
// A line holds every char of its words and the spaces between them, however
// many, and takes more chars after it was made: one word, a few, and more
// chars than a buffer's first growth holds.
TEST_F(TLineTest, LinesHoldEveryCharWhateverTheirLength) {
    // Words start 30 apart and are 18 wide, so each gap of 12 gets one synthetic space. The lines
    // have 3, 31 and 279 characters: 70 words of 3 letters and 69 spaces make 279.
    for (int words : {1, 8, 70}) {
        SCOPED_TRACE(words);
        std::string content = "BT /F1 12 Tf 100 700 Td (abc) Tj";
        std::u16string want = u"abc";
        for (int i = 1; i < words; i++) {
            content += " 30 0 Td (abc) Tj";
            want += u"\uE001abc";
        }
        ASSERT_EQ(ShowText(content + " ET"), 0);
        DPTLine* line = LineOfTexts();
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(Text(line), want);
        // Appending to a finished line must leave what it holds in place, so the text is compared
        // as a whole afterwards, old part and new.
        for (int i = 0; i < 20; i++) ASSERT_EQ(dpTLAppendChar(line, 'x'), 0) << kvnErrorText();
        EXPECT_EQ(Text(line), want + std::u16string(20, u'x'));
        std::vector<DPVisObj*> chars(line->chars, line->chars + line->count);
        // Sorting the pointers brings equal ones side by side, where adjacent_find sees them, and
        // would bring a null one to the front. So each place in the line must hold an object of
        // its own.
        std::sort(chars.begin(), chars.end());
        EXPECT_EQ(std::adjacent_find(chars.begin(), chars.end()), chars.end());
        EXPECT_EQ(chars.front() != nullptr, true);
    }
}

// The letters a and b take 100 to 112, so the space at index 2 starts at 112. The second Td moves
// 40 from 100, which puts c at 140 and d at 146.
TEST_F(TLineTest, SyntheticSpaceKeepsPositions) {
    ASSERT_EQ(ShowText("BT /F1 12 Tf 100 700 Td (ab) Tj 40 0 Td (cd) Tj ET"), 0);
    DPTLine* line = LineOfTexts();
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->count, 5);
    EXPECT_EQ(dpTextGetCharCode(line->chars[2]), 0xE001);
    EXPECT_NEAR(At(line, 2)->chars->chars[0].x0, 112, 0.01);
    EXPECT_NEAR(At(line, 3)->chars->chars[0].x0, 140, 0.01);
    EXPECT_NEAR(At(line, 4)->chars->chars[0].x0, 146, 0.01);
    EXPECT_NEAR(line->baseline, 700, 0.01);
}

// ---------------------------------------------------------------------------
// Bounds

TEST_F(TLineTest, EmptyLineBox) {
    ASSERT_EQ(ShowText("BT ET"), 0);
    struct Case {
        // The second number is the size the line must have after its bounds are computed: a size
        // of 0 is replaced by 12, and the box is worked out from that.
        float size, storedSize;
    } cases[] = {{10, 10}, {20, 20}, {0, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        DPTLine* line = Keep(dpTLAlloc(page));
        ASSERT_NE(line, nullptr);
        line->fontSize = c.size;
        line->baseline = 100;
        line->leftLimit = 50;
        // With no characters the box comes from the baseline, the size and the left limit. It
        // reaches 0.2 of the size below the baseline and the full size above it. Size 10 at
        // baseline 100 gives 98 to 110, and size 0, taken as 12, gives 97.6 to 112. Left and right
        // are both the limit, so the box has no width.
        dpTLComputeBounds(line);
        EXPECT_FLOAT_EQ(line->fontSize, c.storedSize);
        EXPECT_NEAR(line->box.bottom, 100 - 0.2 * c.storedSize, 1e-3);
        EXPECT_NEAR(line->box.top - line->box.bottom, 1.2 * c.storedSize, 1e-3);
        EXPECT_FLOAT_EQ(line->box.left, 50);
        EXPECT_FLOAT_EQ(line->box.right, 50);
    }
}

// A line whose only visible character is its first has that character's
// quad, lowered by a tenth of its height.
TEST_F(TLineTest, OnlyFirstVisible) {
    ASSERT_EQ(ShowText("BT /F1 12 Tf 100 700 Td (a  ) Tj ET"), 0);
    DPTLine* line = LineOfTexts();
    ASSERT_NE(line, nullptr);
    // The quad is copied, and the line's quad is compared with it corner by corner. The two spaces
    // after the a would reach to 112, but the right edge must stay at the end of the a, near 106.
    DPQuad q = *dpVisObjGetQuad(line->chars[0]);
    float h = q.p1.y - q.p0.y;
    EXPECT_NEAR(line->quad.p0.x, q.p0.x, 1e-3);
    EXPECT_NEAR(line->quad.p3.x, q.p3.x, 1e-3);
    EXPECT_NEAR(line->quad.p0.y, q.p0.y - h / 10, 1e-3);
    EXPECT_NEAR(line->quad.p1.y, q.p1.y, 1e-3);
}

TEST_F(TLineTest, TrailingSuppression) {
    ASSERT_EQ(ShowText("BT /F1 12 Tf 100 700 Td (ab ) Tj ET"), 0);
    DPTLine* line = LineOfTexts();
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->count, 3);
    EXPECT_EQ(dpVisObjIsSuppressed(line->chars[2]), 1) << "a trailing space in a text font";
    EXPECT_EQ(dpVisObjIsSuppressed(line->chars[0]), 0);
    Append(line, Control(line->chars[1], 10));
    // The bounds are computed again before the marks are read. With the control character
    // appended, the space at index 2 is no longer last and must lose the suppression it had, while
    // the control character does not get any.
    dpTLComputeBounds(line);
    EXPECT_EQ(dpVisObjIsSuppressed(line->chars[3]), 0) << "a trailing control character";
    EXPECT_EQ(dpVisObjIsSuppressed(line->chars[2]), 0);
}

// ---------------------------------------------------------------------------
// Line ends

TEST_F(TLineTest, EndsWithHyphen) {
    // The hyphen still counts when a space follows it, but a hyphen that is the first character of
    // the line does not make the line end with one.
    struct Case {
        const char* text;
        int hyphen;
    } cases[] = {{"ab- ", 1}, {"- ", 0}, {"ab", 0}, {"ab-", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(ShowText(std::string("BT /F1 12 Tf 100 700 Td (") + c.text + ") Tj ET"), 0);
        DPTLine* line = LineOfTexts();
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(dpTLEndsWithHyphen(line), c.hyphen);
    }
}

TEST_F(TLineTest, EndTests) {
    // The four answers differ on purpose. Code 13 is a break inside a paragraph, code 10 is a
    // break that also ends the paragraph, and code 1 ends the paragraph without counting as a
    // break.
    struct Case {
        uint16_t control;
        int isBreak, lineBreak, paraBreak, endsPara;
    } cases[] = {{13, 1, 1, 0, 0}, {10, 1, 0, 1, 1}, {1, 0, 0, 0, 1}, {0, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        ASSERT_EQ(ShowText("BT /F1 12 Tf 100 700 Td (ab) Tj ET"), 0);
        DPTLine* line = LineOfTexts();
        ASSERT_NE(line, nullptr);
        // Code 0 stands for no control character at all, so that row tests the plain line that
        // ends in a letter.
        if (c.control) Append(line, Control(line->chars[1], c.control));
        EXPECT_EQ(dpTLEndsWithBreak(line), c.isBreak);
        EXPECT_EQ(dpTLEndsWithLineBreak(line), c.lineBreak);
        EXPECT_EQ(dpTLEndsWithParaBreak(line), c.paraBreak);
        EXPECT_EQ(dpTLEndsPara(line), c.endsPara);
    }
    // A null line and a line without characters are accepted and answered with 0, so callers can
    // ask at the end of a chain without a test of their own.
    EXPECT_EQ(dpTLEndsPara(nullptr), 0);
    DPTLine* empty = Keep(dpTLAlloc(page));
    EXPECT_EQ(dpTLEndsWithParaBreak(empty), 0);
}

// ---------------------------------------------------------------------------
// Characters

TEST_F(TLineTest, GetCharOnEmptyLine) {
    ASSERT_EQ(ShowText("BT ET"), 0);
    DPTLine* line = Keep(dpTLAlloc(page));
    kvnErrorClear();  // the case starts clean
    // Index 0 is already past the end of a line with no characters. The call gives null and leaves
    // the error code and its own name as the error text.
    EXPECT_EQ(dpTLGetChar(line, 0), nullptr);
    EXPECT_EQ(kvnErrorCode(), 19);
    EXPECT_STREQ(kvnErrorText(), "dpTLGetChar");
    kvnErrorClear();  // an expected failure
}

TEST_F(TLineTest, LigatureText) {
    // The map turns code 61, the letter a, into the three characters f, f and i. One character of
    // the line thus stands for several letters, and dpTLGetStr writes these between angle
    // brackets.
    const std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /L def "
        "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <61> <006600660069> "
        "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
    std::string font = simpleFont();
    // The entry goes in before the last two characters, so that the marks closing the font
    // dictionary stay at the end. Object 11 is the stream passed right after the font.
    font.insert(font.size() - 2, " /ToUnicode 11 0 R");
    ASSERT_EQ(
        Parse("BT /F1 12 Tf 100 700 Td (bab) Tj ET", kRes, {font, PdfBuild::stream("", cmap)}), 0);
    DPTLine* line = LineOfTexts();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(Text(line), u"b<ffi>b");
    // Start and end count characters of the line, not letters of the result, and the end is left
    // out. The range 1 to 2 is the one ligature and gives five letters and signs.
    ichar* part = dpTLGetStr(line, 1, 2);
    EXPECT_EQ(std::u16string(part), u"<ffi>");
    free(part);
    // An empty range gives an empty string and not null, and the caller frees it like any other.
    ichar* none = dpTLGetStr(line, 2, 2);
    EXPECT_EQ(std::u16string(none), u"");
    free(none);
}

TEST_F(TLineTest, RemoveChar) {
    ASSERT_EQ(ShowText("BT /F1 12 Tf 100 700 Td (abcde) Tj ET"), 0);
    DPTLine* line = LineOfTexts();
    ASSERT_NE(line, nullptr);
    // The pointers are saved before the removal so that the order can be checked by identity:
    // index 3 goes, and the character that was at 4 moves down to 3.
    std::vector<DPVisObj*> before(line->chars, line->chars + 5);
    EXPECT_EQ(dpTLRemoveChar(line, 3), 0);
    EXPECT_EQ(line->count, 4);
    EXPECT_EQ(std::vector<DPVisObj*>(line->chars, line->chars + 4),
              (std::vector<DPVisObj*>{before[0], before[1], before[2], before[4]}));
    // The content shows one string, but making the line left one text object for each letter, so
    // the page goes from five to four.
    EXPECT_EQ(Texts().size(), 4u) << "the character left the display list";
    // Removing a character also marks the line as changed and in need of a new layout; the call
    // itself reports success with 0.
    EXPECT_EQ(line->changed, 1);
    EXPECT_EQ(line->needsReflow, 1);
}

// ---------------------------------------------------------------------------
// Positions

TEST_F(TLineTest, ResolveAndStep) {
    ASSERT_EQ(ShowText("BT /F1 12 Tf 100 700 Td (abc) Tj ET"), 0);
    DPTLine* first = LineOfTexts();
    ASSERT_NE(first, nullptr);
    DPTLine* out = nullptr;
    int32_t at = -1;
    // A position names the character before it, so position n resolves to index n - 1. Position 0
    // needs a previous line, and without one the call returns 0.
    EXPECT_EQ(dpTLResolveCharPos(&out, &at, first, 0), 0) << "position 0 of a first line";
    EXPECT_EQ(dpTLResolveCharPos(&out, &at, first, 2), 1);
    EXPECT_EQ(at, 1);

    // A paragraph break ends the line: count + 1 resolves to it.
    Append(first, Control(first->chars[2], 10));
    // The line now holds a, b, c and the break, so count + 1 is 5 and resolves to index 3, the
    // break itself.
    EXPECT_EQ(dpTLResolveCharPos(&out, &at, first, first->count + 1), 1);
    EXPECT_EQ(out, first);
    EXPECT_EQ(at, first->count - 1);

    // A soft hyphen at the end: count + 1 gives count - 1.
    DPTLine* second = Keep(dpTLAlloc(page));
    // The link is needed for the steps below that cross from one line to the other.
    dpTLLink(first, second);
    DPVisObj* a = dpTextCopy(first->chars[0], page);
    DPVisObj* hy = dpTextCopy(first->chars[1], page);
    DPVisObj* b = dpTextCopy(first->chars[2], page);
    // What makes this copy of the b a soft hyphen is the property, not its character code.
    ASSERT_EQ(dpVisObjSetIntProp(doc, hy, "SoftHyphen", 1), 0);
    Append(second, a);
    Append(second, hy);
    EXPECT_EQ(dpTLResolveCharPos(&out, &at, second, second->count + 1), 1);
    EXPECT_EQ(at, second->count - 1);
    // Position 0 of a line that has a previous one is the place after that line's last character,
    // here the paragraph break at index 3.
    EXPECT_EQ(dpTLResolveCharPos(&out, &at, second, 0), 1) << "back to the previous line";
    EXPECT_EQ(out, first);
    EXPECT_EQ(at, first->count - 1);

    // Stepping over "a", soft hyphen, "b" lands on "b".
    Append(second, b);
    // The step starts from index 0, passes the soft hyphen at 1 and reports index 2. The step back
    // from 2 passes it in the same way and reports 0.
    EXPECT_EQ(dpTLNextCharPosSkipHyphen(&out, &at, second, 0), 1);
    EXPECT_EQ(out, second);
    EXPECT_EQ(at, 2);
    // From the first line's last letter over the paragraph break.
    EXPECT_EQ(dpTLNextCharPosSkipHyphen(&out, &at, first, 2), 1);
    EXPECT_EQ(out, second);
    EXPECT_EQ(at, 0);
    EXPECT_EQ(dpTLPrevCharPosSkipHyphen(&out, &at, second, 2), 1);
    EXPECT_EQ(at, 0);
    // The chain's end: no step, the position unchanged.
    out = nullptr, at = 7;
    EXPECT_EQ(dpTLGetNextCharPos(&out, &at, second, 2), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(at, 7);
    // Logical moves with bidi processing off.
    EXPECT_EQ(dpTLMoveCharPos(&out, &at, first, 0, 0), 1);
    EXPECT_EQ(at, 1);
}

TEST_F(TLineTest, FindChar) {
    ASSERT_EQ(ShowText("BT /F1 12 Tf 100 700 Td (abc) Tj 0 -20 Td (def) Tj ET"), 0);
    int status = -1;
    // The builder returns the first line of the page's chain. The second string is 20 lower and
    // becomes the next line, so the e is at index 1 of first->next.
    DPTLine* first = tlwBuildPageLines(page, &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    DPVisObj* e = first->next->chars[1];
    int32_t at = -1;
    EXPECT_EQ(dpTLFindChar(first, e, &at), first->next);
    EXPECT_EQ(at, 1);
    EXPECT_EQ(dpPageFindCharTLine(page, e, &at), first->next);
    // The copy has the same letter and place as the e but is another object. The search goes by
    // identity, so it finds no line, and it sets the index back to 0 from the 1 it held.
    DPVisObj* stranger = dpTextCopy(e, page);
    EXPECT_EQ(dpTLFindChar(first, stranger, &at), nullptr);
    EXPECT_EQ(at, 0);
}

// ---------------------------------------------------------------------------
// Spacing and baselines

TEST_F(TLineTest, Spacing) {
    struct Case {
        const char* name;
        const char* content;
        // The index picks the character whose spacing is read. With Tc 0.2 and Tw 0.3 the gap
        // after the space at index 2 is 0.5, which must split into its two parts again. The b at
        // index 1 has the 0.2 alone, since Tw applies to the space.
        int32_t index;
        float charSpacing, wordSpacing;
    } cases[] = {
        {"touching", "BT /F1 12 Tf 100 700 Td (ab) Tj ET", 0, 0, 0},
        // The space is 3 wide at 12 points; -250 opens a gap of 3.
        {"gap 3 after a space", "BT /F1 12 Tf 100 700 Td [(a ) -250 (b)] TJ ET", 1, 3, 0},
        {"0.5 after a character spaced 0.2", "BT /F1 12 Tf 0.2 Tc 0.3 Tw 100 700 Td (ab c) Tj ET",
         2, 0.2f, 0.3f},
        {"the character before", "BT /F1 12 Tf 0.2 Tc 0.3 Tw 100 700 Td (ab c) Tj ET", 1, 0.2f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ShowText(c.content), 0);
        // No boundaries are passed, so the strings of a TJ run on as one piece and the gap between
        // them must come back as spacing of the character before it.
        DPTLine* line = LineOfTexts({}, false);
        ASSERT_NE(line, nullptr);
        ASSERT_GT(line->count, c.index);
        EXPECT_NEAR(At(line, c.index)->charSpacing, c.charSpacing, 1e-3);
        EXPECT_NEAR(At(line, c.index)->wordSpacing, c.wordSpacing, 1e-3);
    }
}

TEST_F(TLineTest, SpacingFactors) {
    ASSERT_EQ(ShowText("BT /F1 12 Tf 100 700 Td (abc) Tj ET"), 0);
    DPTLine* line = LineOfTexts();
    ASSERT_NE(line, nullptr);
    EXPECT_FLOAT_EQ(line->wordSpacingFactor, 1) << "no spaces";
    EXPECT_FLOAT_EQ(line->charSpacingFactor, 1) << "touching glyphs";
    // A character spacing of 1 opens gaps between the glyphs, so the factor must rise above the 1
    // that touching glyphs give; for these numbers it is about 1.167.
    ASSERT_EQ(ShowText("BT /F1 12 Tf 1 Tc 100 700 Td (abc) Tj ET"), 0);
    line = LineOfTexts();
    ASSERT_NE(line, nullptr);
    // Two gaps of 1 over two glyphs of 6 measured before the last.
    EXPECT_NEAR(line->charSpacingFactor, (2 + 12) / 12.0, 1e-3);
}

TEST_F(TLineTest, Superscripts) {
    struct Case {
        const char* name;
        const char* content;
        // The sign gives the direction, 1 for raised and -1 for lowered. The last row is raised as
        // far as the first, yet a size just 0.5 smaller is not enough to make it a superscript.
        int super;
        float y;
    } cases[] = {
        {"2 pt smaller and raised", "BT /F1 12 Tf 100 700 Td (ab) Tj /F1 10 Tf 4 Ts (c) Tj ET", 1,
         704},
        {"2 pt smaller and lowered", "BT /F1 12 Tf 100 700 Td (ab) Tj /F1 10 Tf -4 Ts (c) Tj ET",
         -1, 696},
        {"0.5 pt smaller", "BT /F1 12 Tf 100 700 Td (ab) Tj /F1 11.5 Tf 4 Ts (c) Tj ET", 0, 704},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ShowText(c.content), 0);
        DPTLine* line = LineOfTexts();
        ASSERT_NE(line, nullptr);
        int32_t last = line->count - 1;
        ASSERT_EQ(dpTextGetCharCode(line->chars[last]), 'c');
        EXPECT_EQ(dpVisObjGetIntPropDef(line->chars[last], "SuperScript", 0), c.super);
        // This holds for all rows, also for the one without the property: the rise is kept whether
        // or not the character is taken as a superscript.
        EXPECT_GT(std::fabs(At(line, last)->rise), 0.15) << "the rise is kept";
        EXPECT_NEAR(At(line, 0)->rise, 0, 1e-3);
        // The raised character stays where the content put it.
        EXPECT_NEAR(At(line, last)->chars->chars[0].y0, c.y, 0.05);
    }
}

// A smaller character set 3 below the baseline of text turned a quarter
// keeps its place when the line lays its characters out again: the rise
// goes across the text, not down the page.
TEST_F(TLineTest, RotatedSubscriptKeepsItsPlace) {
    // The matrix makes the text run down the page, and its upward direction points to the right.
    // The letters ab take 12, from 500 to 488, where the c starts, and 3 below their baseline is 3
    // to the left, from 300 to 297.
    ASSERT_EQ(ShowText("BT /F1 12 Tf 0 -1 1 0 300 500 Tm (ab) Tj ET "
                       "BT /F1 8 Tf 0 -1 1 0 297 488 Tm (c) Tj ET"),
              0);
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    // The place is copied before the line is made, because making the line lays the characters out
    // again and could move them.
    CharStringEntry before = texts[1]->chars->chars[0];
    DPTLine* line = LineOfTexts();
    ASSERT_NE(line, nullptr);
    DPTextObj* c = At(line, line->count - 1);
    EXPECT_EQ(dpVisObjGetIntPropDef(line->chars[line->count - 1], "SuperScript", 0), -1);
    EXPECT_NEAR(c->chars->chars[0].x0, before.x0, 0.01);
    EXPECT_NEAR(c->chars->chars[0].y0, before.y0, 0.01);
}

// The line's size is that of its largest char that shows ink: a larger
// space does not count, and neither order nor a smaller char after the
// largest changes it.
TEST_F(TLineTest, FontSizeOfTheLargestInkedChar) {
    // In the first row the 20 point space is passed over and 12 wins against 9. In the second the
    // largest letter is in the middle, and in the third a 30 point space comes first and 7 is
    // left.
    struct Row {
        const char* content;
        float size;
    } rows[] = {
        {"BT /F1 12 Tf 100 700 Td (a) Tj /F1 20 Tf ( ) Tj /F1 9 Tf (b) Tj ET", 12},
        {"BT /F1 8 Tf 100 700 Td (a) Tj /F1 14 Tf (b) Tj /F1 10 Tf (c) Tj ET", 14},
        {"BT /F1 30 Tf 100 700 Td ( ) Tj /F1 7 Tf (a) Tj ET", 7},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.content);
        ASSERT_EQ(ShowText(r.content), 0);
        DPTLine* line = LineOfTexts();
        ASSERT_NE(line, nullptr);
        EXPECT_FLOAT_EQ(dpTLGetFontSize(line), r.size);
    }
}

TEST_F(TLineTest, SpacesTakeColours) {
    ASSERT_EQ(ShowText("BT /F1 12 Tf 100 700 Td 1 0 0 rg (a) Tj 0 0 1 rg ( b) Tj ET"), 0);
    DPTLine* line = LineOfTexts();
    ASSERT_NE(line, nullptr);
    // Three characters mean that the shown space is the one at index 1 and no synthetic one was
    // added. It was shown in blue together with the b, so the red found below comes from the line.
    ASSERT_EQ(line->count, 3);
    EXPECT_FLOAT_EQ(At(line, 1)->fill->comps[0], 1) << "the space takes the red of the a";
    EXPECT_FLOAT_EQ(At(line, 1)->fill->comps[2], 0);
    EXPECT_FLOAT_EQ(At(line, 2)->fill->comps[2], 1);
}

// ---------------------------------------------------------------------------
// Clipped text: 40 % inside a clip hides only a character above U+0020.

TEST_F(TLineTest, ClippedCharacters) {
    struct Case {
        const char* text;
        bool hidden;
    } cases[] = {{"a", true}, {" ", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string show = std::string("BT /F1 12 Tf 100 700 Td (") + c.text + ") Tj ET";
        ASSERT_EQ(ShowText(show), 0);
        // The text is first shown without a clip to learn its box. The box is copied, so its
        // numbers can still be used to build the second page.
        DPRect box = Texts()[0]->bbox;
        rectNormalise(&box);
        float width = box.right - box.left;
        char clip[200];
        // The clip starts at the left edge of the box and has its full height but 0.4 of its
        // width. The q here is closed by the Q added after the text.
        snprintf(clip, sizeof clip, "q %.3f %.3f %.3f %.3f re W n ", double(box.left),
                 double(box.bottom), double(width * 0.4f), double(box.top - box.bottom));
        ASSERT_EQ(ShowText(clip + show + " Q"), 0);
        DPTLine* line = LineOfTexts();
        ASSERT_NE(line, nullptr);
        DPVisObj* path = dpTLFindClippingPath(line);
        EXPECT_EQ(path != nullptr, c.hidden);
        if (path) {
            EXPECT_TRUE(dpVisObjIsClipPath(path));
        }
        EXPECT_EQ(dpTLChainHasClippedText(line), c.hidden ? 1 : 0);
    }
    // Wholly inside: nothing hidden.
    ASSERT_EQ(ShowText("q 0 0 600 800 re W n BT /F1 12 Tf 100 700 Td (a) Tj ET Q"), 0);
    DPTLine* line = LineOfTexts();
    EXPECT_EQ(dpTLFindClippingPath(line), nullptr);
    EXPECT_EQ(dpTLChainIsClipped(line), 0);
}

TEST_F(TLineTest, DeleteClips) {
    // The clip is a square of 10 at the page's corner, far from the text at 100, 700, so the
    // character is wholly hidden until the clips are deleted.
    ASSERT_EQ(ShowText("q 0 0 10 10 re W n BT /F1 12 Tf 100 700 Td (a) Tj ET Q"), 0);
    DPTLine* line = LineOfTexts();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(dpTLChainIsClipped(line), 1);
    ASSERT_NE(dpTLFindClippingPath(line), nullptr);
    EXPECT_EQ(dpTLChainDeleteClips(line), 0);
    EXPECT_EQ(dpTLFindClippingPath(line), nullptr);
}

// ---------------------------------------------------------------------------
// Line operations

TEST_F(TLineTest, SpareLineSize) {
    ASSERT_EQ(ShowText("BT /F1 12 Tf 100 700 Td (ab) Tj ET"), 0);
    DPTLine* line = LineOfTexts();
    ASSERT_NE(line, nullptr);
    // The spare is linked after the line and starts at the same x, but it does not take the size
    // of the text: it has 10 although the text is 12.
    ASSERT_EQ(dpTLChainAppendSpare(line), 0);
    ASSERT_NE(line->next, nullptr);
    EXPECT_FLOAT_EQ(line->next->fontSize, 10);
    EXPECT_EQ(line->next->count, 0);
    EXPECT_FLOAT_EQ(line->next->startX, line->startX);
    EXPECT_EQ(dpTLGetLast(line), line) << "the spare is empty";
}

TEST_F(TLineTest, OpenAndCloseLines) {
    ASSERT_EQ(ShowText("BT /F1 12 Tf 100 700 Td (aa) Tj 0 -20 Td (bb) Tj 0 -20 Td (cc) Tj ET"), 0);
    int status = 0;
    DPTLine* first = tlwBuildPageLines(page, &status);
    ASSERT_NE(first, nullptr);
    // The chain is walked from first at each call, so the same function shows the order of the
    // lines before and after each operation.
    auto texts = [&] {
        std::vector<std::u16string> out;
        for (DPTLine* l = first; l; l = l->next) out.push_back(Text(l));
        return out;
    };
    ASSERT_EQ(texts(), (std::vector<std::u16string>{u"aa", u"bb", u"cc"}));
    // The two empty lines go in at the place of the line passed, and the text from there on moves
    // down by two lines. The chain grows from three lines to five.
    ASSERT_EQ(dpTLOpenLines(first->next, 2), 0);
    EXPECT_EQ(texts(), (std::vector<std::u16string>{u"aa", u"", u"", u"bb", u"cc"}));
    // The moved text sits on its new line's baseline.
    DPTLine* moved = first->next->next->next;
    EXPECT_NEAR(At(moved, 0)->chars->chars[0].y0, moved->baseline, 0.01);
    // Closing up moves the text and not the number of lines: the two empty ones end up last in the
    // chain. The bb is back at 680, 20 below the first line.
    ASSERT_EQ(dpTLCloseUpLines(first), 0);
    EXPECT_EQ(texts(), (std::vector<std::u16string>{u"aa", u"bb", u"cc", u"", u""}));
    EXPECT_NEAR(At(first->next, 0)->chars->chars[0].y0, 680, 0.01);
}

TEST_F(TLineTest, MostCommonFontCountsAtMost499Pairs) {
    ASSERT_EQ(ShowText("BT /F1 12 Tf 100 700 Td (a) Tj ET"), 0);
    DPTLine* line = LineOfTexts();
    ASSERT_NE(line, nullptr);
    DPVisObj* model = line->chars[0];
    DPTLine* many = Keep(dpTLAlloc(page));
    for (int i = 0; i < 600; i++) {
        DPVisObj* c = dpTextCopy(model, page);
        // Each copy gets a size of its own, from 1 to 6.99, which makes 600 pairs of font and size
        // with one character each.
        dpVisObjAsText(c)->textSize = 1 + i * 0.01f;
        Append(many, c);
    }
    // Three more of pair 550, which is past the table: not counted.
    for (int i = 0; i < 3; i++) {
        DPVisObj* c = dpTextCopy(model, page);
        // The same expression as in the loop gives exactly the same size, so these copies belong
        // to pair 550. If it were counted, it would lead with four characters and the result would
        // be 6.5 instead of 1.
        dpVisObjAsText(c)->textSize = 1 + 550 * 0.01f;
        Append(many, c);
    }
    float size = 0;
    EXPECT_NE(dpTLGetMostCommonFont(many, &size), nullptr);
    EXPECT_FLOAT_EQ(size, 1) << "ties go to the first pair";
    // Pair 10 twice more: counted.
    for (int i = 0; i < 2; i++) {
        // Pair 10 has size 1.1 and lies inside the table. With the one from the loop it now has
        // three characters and beats the ties at one.
        DPVisObj* c = dpTextCopy(model, page);
        dpVisObjAsText(c)->textSize = 1 + 10 * 0.01f;
        Append(many, c);
    }
    dpTLGetMostCommonFont(many, &size);
    EXPECT_NEAR(size, 1.1, 1e-4);
}

TEST_F(TLineTest, BulletSuperscript) {
    // The counts lie on either side of the limit of 8 the case works with. The first x is the
    // bullet, so the line has one character more than are raised.
    for (int raised : {14, 7}) {
        SCOPED_TRACE(raised);
        ASSERT_EQ(ShowText("BT /F1 12 Tf 100 700 Td (" + std::string(size_t(raised) + 1, 'x') +
                           ") Tj ET"),
                  0);
        DPTLine* line = LineOfTexts();
        ASSERT_NE(line, nullptr);
        ASSERT_EQ(line->count, raised + 1);
        for (int i = 1; i <= raised; i++) {
            // The rise and the property are set together by hand, because the call is judged by
            // both: with 14 both are taken back, with 7 both stay.
            At(line, i)->rise = 0.3f;
            dpVisObjSetIntProp(doc, line->chars[i], "SuperScript", 1);
        }
        At(line, 0)->rise = 0;
        dpTLNormaliseBulletSuperscript(line);
        if (raised >= 8) {
            for (int i = 1; i <= raised; i++) EXPECT_FLOAT_EQ(At(line, i)->rise, 0);
            EXPECT_EQ(dpVisObjGetIntPropDef(line->chars[1], "SuperScript", 0), 0);
            EXPECT_LE(At(line, 0)->rise, 0) << "the bullet goes down instead";
        } else {
            for (int i = 1; i <= raised; i++) EXPECT_FLOAT_EQ(At(line, i)->rise, 0.3f);
            EXPECT_EQ(dpVisObjGetIntPropDef(line->chars[1], "SuperScript", 0), 1);
        }
    }
}

TEST_F(TLineTest, UnlinkAtGalleyBoundaries) {
    ASSERT_EQ(ShowText("BT ET"), 0);
    DPTLine* l[4];
    for (DPTLine*& x : l) x = Keep(dpTLAlloc(page));
    DPVisObj g1{}, g2{};
    // The chain of four lines is split evenly between two galleys, so its one galley boundary lies
    // between the second line and the third.
    l[0]->galley = l[1]->galley = &g1;
    l[2]->galley = l[3]->galley = &g2;
    for (int i = 0; i < 3; i++) dpTLLink(l[i], l[i + 1]);
    EXPECT_EQ(dpTLChainUnlink(l[2]), l[3]);
    EXPECT_EQ(l[1]->next, nullptr);
    EXPECT_EQ(l[2]->prev, nullptr);
    EXPECT_EQ(dpTLGetFirst(l[3]), l[2]);
}

// Galleys: a line's galley, a line by galley id and number along the chain, and the
// autofit settings and adjustments read from the chain's first galley.
TEST_F(TLineTest, GalleyAccessors) {
    auto l = Chain({"", "P", "", "P"});
    ASSERT_EQ(l.size(), 4u);
    DPTextGroupObj* first =
        Galley(l, 0, 2, 4, "<< /Type /Galley /LeadingAdjust 1.5 /ParaAdjust 2 >>");
    DPTextGroupObj* second = Galley(l, 2, 4, 9, "<< /Type /Galley /LeadingAdjust 3 >>");
    EXPECT_EQ(dpTLGetGalley(l[2]), second);
    EXPECT_EQ(dpTLGetGalley(nullptr), nullptr);
    // The number counts from the galley's first line, and -1 asks for the last one. Counting goes
    // on past the galley's end along the chain, so number 2 of galley 4 is the first line of
    // galley 9, while number 4 runs off the chain. Ids that are unknown, 0 or negative give null.
    struct Line {
        int32_t id, n;
        DPTLine* want;
    } lines[] = {{9, 0, l[2]},    {9, -1, l[3]},   {4, 1, l[1]},    {4, 2, l[2]},
                 {4, 4, nullptr}, {5, 0, nullptr}, {0, 0, nullptr}, {-4, 0, nullptr}};
    for (const Line& c : lines) {
        SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.n));
        EXPECT_EQ(dpPageGetGalleyTLine(page, c.id, c.n), c.want);
    }
    EXPECT_EQ(dpTLGetChainGalleyDict(l[3]), first->dict);
    // Asked from a line of the second galley, the answer is the 1.5 of the first and not the 3 the
    // second has itself.
    EXPECT_FLOAT_EQ(dpGalleyGetLeadingAdjust(l[3]), 1.5f);
    EXPECT_FLOAT_EQ(dpGalleyGetParaAdjust(l[3]), 2);
    EXPECT_FLOAT_EQ(dpGalleyGetParaAdjust(nullptr), 0);
    // The alignment is looked at first: F gives 1 whatever else is set. Otherwise shrink or
    // stretch gives 3, provided that the galley asked about has an id, and 0 is left for the rest.
    struct Case {
        const char* name;
        uint8_t vAlign;
        const char* key;
        int32_t secondId;
        int want;
    } cases[] = {
        {"top", 'T', nullptr, 9, 0},
        {"full", 'F', nullptr, 9, 1},
        {"shrink", 'T', "DoShrink", 9, 3},
        {"stretch", 'T', "DoStretch", 9, 3},
        {"full and shrink", 'F', "DoShrink", 9, 1},
        {"no id", 'T', "DoShrink", 0, 0},
        {"full without id", 'F', nullptr, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        first->vAlign = c.vAlign;
        // The rows share one dictionary, so the keys of the row before have to go first. The
        // alignment and the keys are set on the first galley, but the question is put to the
        // second, whose own id is the one that changes.
        dpDictRemoveKey(first->dict, "DoShrink");
        dpDictRemoveKey(first->dict, "DoStretch");
        if (c.key) dpDictPutInt(first->dict, c.key, 1);
        second->galleyId = c.secondId;
        EXPECT_EQ(dpGalleyHasAutofit(second), c.want);
    }
    EXPECT_EQ(dpGalleyHasAutofit(nullptr), 0);
}

TEST_F(TLineTest, NoReflowFlag) {
    ASSERT_EQ(ShowText("BT ET"), 0);
    EXPECT_EQ(dpDocCanReflow(doc), 1);
    // The setter returns the flag as it was before, which is why turning it on gives 0 and turning
    // it off gives 1. Callers can use that to put the old state back.
    EXPECT_EQ(dpDocSetNoReflow(doc, 1), 0);
    EXPECT_EQ(dpDocCanReflow(doc), 0);
    EXPECT_EQ(dpDocSetNoReflow(doc, 0), 1);
    EXPECT_EQ(dpDocCanReflow(doc), 1);
}

// ---------------------------------------------------------------------------
// The journal: names, and recorders that keep nothing while recording is
// off.

TEST(TLJournal, KindNames) {
    // The kinds without a name lie below, between and above the named ones. Of these, 200 is a
    // byte that would be negative if it were read as signed.
    struct Case {
        int kind;
        const char* name;
    } cases[] = {{1, "reflow"},       {2, "delete"},          {4, "snap-shot"}, {7, "<unknown>"},
                 {11, "make spares"}, {18, "rebuild-galley"}, {19, "indent"},   {20, "<unknown>"},
                 {0, "<unknown>"},    {200, "<unknown>"}};
    for (const Case& c : cases) {
        // The kind is the first byte of a record; the other three are zero and play no part in the
        // name.
        uint8_t record[4] = {uint8_t(c.kind)};
        EXPECT_STREQ(dpTLJournalKindName(record), c.name) << c.kind;
    }
    EXPECT_STREQ(dpTLJournalKindName(nullptr), "<NULL>");
}

TEST_F(TLineTest, RecordersKeepNothing) {
    ASSERT_EQ(ShowText("BT /F1 12 Tf 100 700 Td (ab) Tj ET"), 0);
    DPTLine* line = LineOfTexts();
    ASSERT_NE(line, nullptr);
    kvnErrorClear();  // the case starts clean
    // With recording off each recorder must return 0 and leave no error, so code that edits lines
    // can call them without asking first whether the journal is on.
    EXPECT_EQ(dpTLRecordEdit(DP_TL_JOURNAL_DELETE, line, 1, line->chars[0]), 0);
    EXPECT_EQ(dpTLRecordIndent(line, 3), 0);
    EXPECT_EQ(dpTLRecordSnapShot(line, 2), 0);
    EXPECT_EQ(dpTLRecordGalleyLink(line, line), 0);
    EXPECT_EQ(dpTLUndoSave(doc->selection, line->chars[0], "x", 1, DP_TL_UNDO_JOURNAL, 0), 0);
    EXPECT_EQ(kvnErrorCode(), 0);
}

// ---------------------------------------------------------------------------
// Used characters go to the font's special characters.

TEST_F(TLineTest, AddUsedChar) {
    ASSERT_EQ(ShowText("BT /F1 12 Tf 100 700 Td (ab) Tj ET"), 0);
    DPTLine* line = LineOfTexts();
    ASSERT_NE(line, nullptr);
    DPFont* font = At(line, 0)->font;
    dpTextAddUsedChar(line->chars[0]);
    dpTextAddUsedChar(line->chars[1]);
    // The second use of a must not add it again. The list keeps the order of first use and ends
    // with a 0, so it reads a, b, 0.
    dpTextAddUsedChar(line->chars[0]);
    EXPECT_EQ(font->specialChars[0], 'a');
    EXPECT_EQ(font->specialChars[1], 'b');
    EXPECT_EQ(font->specialChars[2], 0);
}

// ---------------------------------------------------------------------------
// Bad input still gives lines.

TEST_F(TLineTest, BadGeometry) {
    // The rows have a matrix of zeros, places near the limits of a float, a font size of 0, a huge
    // character spacing and text turned by a quarter. The numbers that come out are not checked,
    // just that all the text ends up in lines.
    const char* cases[] = {
        "BT /F1 12 Tf 0 0 0 0 100 700 Tm (abc) Tj ( def) Tj ET",
        "BT /F1 12 Tf 100000000000000000000000000000000000000 "
        "100000000000000000000000000000000000000 Td "
        "(abc def) Tj ET",
        "BT /F1 12 Tf 1 0 0 1 -100000000000000000000000000000000000000 700 Tm (ab) Tj ( cd) Tj ET",
        "BT /F1 0 Tf 100 700 Td (abc def) Tj ET",
        // A character spacing no integer holds in glyph units.
        "BT /F1 2 Tf 1000000000000000000000000000000 Tc 100 700 Td (abc def) Tj ET",
        "BT /F1 12 Tf 0 1 -1 0 300 300 Tm (abc def) Tj ET",
    };
    // Either builder: the analysis leaves such text out, and it must still
    // come back as lines.
    for (int analysed : {0, 1})
        for (const char* content : cases) {
            SCOPED_TRACE(content);
            SCOPED_TRACE(analysed);
            const int was = tlwSetFromAnalysis(analysed);
            // The builder setting outlasts the case, so it is put back at the end of each round,
            // also when an ASSERT leaves the function early.
            KVN_ON_EXIT { tlwSetFromAnalysis(was); };
            ASSERT_EQ(ShowText(content), 0);
            // The text objects are counted before the lines are made, since the builder may split
            // them into characters.
            size_t chars = Texts().size();
            int status = -1;
            DPTLine* first = tlwBuildPageLines(page, &status);
            EXPECT_EQ(status, 0);
            EXPECT_NE(first, nullptr);
            int32_t held = 0;
            for (DPTLine* l = first; l; l = l->next) {
                held += l->count;
                // Bounds and text are worked out for their own sake: with such numbers the calls
                // have to come to an end without failing.
                dpTLComputeBounds(l);
                free(dpTLGetStr(l, 0, l->count));
            }
            // Splitting strings and adding synthetic spaces can make the total larger than the
            // count taken before, so the test asks for at least as many. Fewer would mean that
            // text was lost.
            EXPECT_GE(size_t(held), chars);
        }
}

}  // namespace
