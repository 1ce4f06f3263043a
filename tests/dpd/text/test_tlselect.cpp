// Text selections over test-made chains of text lines: creation and order,
// the count model, words, ranges, ends found again after a deletion, text,
// boxes, galley ids, metrics, enumerations and layout; with them the undo
// hooks, edit stamps, control-character visibility and the token fonts.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpcharset.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "dpd/text/dptlselectplaces.h"
#include "dpd/text/dptlundo.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/content/texttest.h"

namespace {

// Font 10: codes 32-126 500 wide, the space 250.
const std::string kRes = "/Font << /F1 10 0 R >>";

struct SelFree {
    void operator()(DPTLSelection* s) const { free(s); }
};
using Sel = std::unique_ptr<DPTLSelection, SelFree>;

class TLSelectTest : public ContentPageTest {
protected:
    // One line per string, `gap` points apart, built as the page's lines are
    // built; the first line of the chain.
    DPTLine* Chain(const std::vector<std::string>& lines, float gap = 20) {
        std::string body = "BT /F1 12 Tf 100 700 Td ";
        for (size_t i = 0; i < lines.size(); i++)
            body += (i ? "0 " + std::to_string(-gap) + " Td " : std::string()) + "(" + lines[i] +
                    ") Tj ";
        body += "ET";
        if (Parse(body, kRes, {simpleFont()}) != 0) return nullptr;
        int status = -1;
        DPTLine* first = tlwBuildPageLines(page, &status);
        EXPECT_EQ(status, 0);
        return first;
    }
    static DPTLine* Line(DPTLine* first, int n) {
        while (first && n-- > 0) first = first->next;
        return first;
    }
    void Soft(DPTLine* line, int32_t i) {
        ASSERT_EQ(dpVisObjSetIntProp(doc, line->chars[i], "SoftHyphen", 1), 0);
    }
    // A control character (edit-control font) copied from the line's last
    // character, appended to the line.
    DPVisObj* AppendControl(DPTLine* line, uint16_t code) {
        DPVisObj* c = dpTextCopy(line->chars[line->count - 1], page);
        DPTextObj* t = dpVisObjAsText(c);
        if (!doc->editFont) doc->editFont = dpDocCreateEditControlFont(doc);
        t->font = doc->editFont;
        t->chars->chars[0].code = code;
        kvnBufferAddPtr(line->charBuf, c);
        line->chars = static_cast<DPVisObj**>(kvnBufferGetData(line->charBuf));
        line->count++;
        return c;
    }
    static std::u16string Text(DPTLSelection* sel) {
        ichar* s = dpTLSelectGetText(sel);
        std::u16string out = s ? s : u"<none>";
        free(s);
        return out;
    }
    static DPTextGroupObj Galley(int32_t id, DPTLine* first) {
        DPTextGroupObj g{};
        g.kind = DP_VIS_GROUP;
        g.groupKind = DP_GROUP_TEXT;
        g.galleyId = id;
        g.firstLine = first;
        return g;
    }
};

// ---------------------------------------------------------------------------
// Creation, order and the count model

TEST_F(TLSelectTest, ReversedCharsGiveTheSameSelection) {
    DPTLine* first = Chain({"abc", "def"});
    ASSERT_NE(first, nullptr);
    DPTLine* second = first->next;
    ASSERT_NE(second, nullptr);
    Sel ordered(dpTLCreateSelection(first, first->chars[1], second->chars[1]));
    Sel reversed(dpTLCreateSelection(second, second->chars[1], first->chars[1]));
    ASSERT_TRUE(ordered && reversed);
    for (DPTLSelection* s : {ordered.get(), reversed.get()}) {
        EXPECT_EQ(s->tline, first);
        EXPECT_EQ(s->start, first->chars[1]);
        EXPECT_EQ(s->end, second->chars[1]);
        EXPECT_EQ(s->count, 5);  // b c | d e
        EXPECT_EQ(Text(s), u"bcde");
    }
    EXPECT_EQ(dpTLCreateSelection(first, nullptr, first->chars[0]), nullptr);
    DPVisObj* stranger = dpTextCopy(first->chars[0], page);
    EXPECT_EQ(dpTLCreateSelection(first, first->chars[0], stranger), nullptr);
}

TEST_F(TLSelectTest, Counts) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int softAtEndOfFirst;  // mark the first line's last char a soft hyphen
        int32_t count;
        std::u16string text;
    } cases[] = {
        {"one line", {"abcd"}, 0, 4, u"abcd"},
        // Two wrapped lines: the chars and one for the line end.
        {"two wrapped lines", {"abc", "de"}, 0, 6, u"abcde"},
        // A soft hyphen ending the first line counts nothing; its text drops.
        {"soft hyphen", {"ab-", "cd"}, 1, 5, u"abcd"},
        {"three lines", {"a", "b", "c"}, 0, 5, u"abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPTLine* first = Chain(c.lines);
        ASSERT_NE(first, nullptr);
        if (c.softAtEndOfFirst) Soft(first, first->count - 1);
        Sel sel(dpTLSelectChain(first));
        ASSERT_NE(sel, nullptr);
        EXPECT_EQ(sel->count, c.count);
        EXPECT_EQ(dpTLSelectGetCharCount(sel.get()), c.count);
        EXPECT_EQ(Text(sel.get()), c.text);
    }
}

TEST_F(TLSelectTest, SoftHyphenNeverAnEnd) {
    DPTLine* first = Chain({"ab-", "cd", "ef"});
    ASSERT_NE(first, nullptr);
    DPTLine* second = first->next;
    Soft(first, 2);
    // Starting on the hyphen: the char before it.
    Sel a(dpTLCreateSelection(first, first->chars[2], second->chars[1]));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->start, first->chars[1]);
    // Ending on it: the next line's first char.
    Sel b(dpTLCreateSelection(first, first->chars[0], first->chars[2]));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->end, second->chars[0]);
    EXPECT_EQ(Text(b.get()), u"abc");
}

TEST_F(TLSelectTest, CreateAtNormalisesIndexes) {
    DPTLine* first = Chain({"abc", "def", "xyz"});
    ASSERT_NE(first, nullptr);
    DPTLine* second = first->next;
    DPTLine* other = second->next;  // cut off: a chain of its own
    second->next = nullptr;
    other->prev = nullptr;
    struct Case {
        const char* name;
        DPTLine* l1;
        int32_t i1;
        DPTLine* l2;
        int32_t i2;
        std::u16string text;  // u"<none>" for no selection
    } cases[] = {
        {"plain", first, 1, second, 0, u"bcd"},
        {"negative start steps back", second, -2, second, 1, u"bcde"},
        {"start past the count moves on", first, 3, second, 2, u"def"},
        {"count at the chain's end names the last", second, 3, second, 3, u"f"},
        {"past the chain's end names nothing", second, 4, second, 4, u"<none>"},
        {"nothing before the end: from the end line's start", second, 2, first, -1, u"abcde"},
        {"start is the end line's first", first, 0, first, -1, u"<none>"},
        {"no line", nullptr, 0, first, 0, u"<none>"},
        {"nothing before either end, two chains", first, 0, other, -1, u"<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sel sel(dpTLCreateSelectionAt(c.l1, c.i1, c.l2, c.i2));
        EXPECT_EQ(Text(sel.get()), c.text);
    }
    second->next = other;  // joined again, so that the chain is freed whole
    other->prev = second;
}

TEST_F(TLSelectTest, ParagraphGalleyChainAndExpand) {
    DPTLine* first = Chain({"ab", "cd", "ef", "gh"});
    ASSERT_NE(first, nullptr);
    DPTLine* l2 = Line(first, 1);
    DPTLine* l3 = Line(first, 2);
    DPTLine* l4 = Line(first, 3);
    AppendControl(l2, 10);  // "ab cd" is a paragraph
    EXPECT_EQ(Text(Sel(dpTLSelectPara(first)).get()), u"abcd\n");
    EXPECT_EQ(Text(Sel(dpTLSelectPara(l4)).get()), u"efgh");
    EXPECT_EQ(Text(Sel(dpTLSelectChain(l3)).get()), u"abcd\nefgh");
    Sel word(dpTLSelectWord(l3, 1));
    Sel wide(dpTLSelectExpandToParas(word.get()));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(Text(wide.get()), u"efgh");
    EXPECT_EQ(wide->count, dpTLSelectGetCharCount(wide.get()));
    // Two galleys of two lines each.
    DPTextGroupObj g1 = Galley(4, first), g2 = Galley(7, l3);
    first->galley = l2->galley = &g1;
    l3->galley = l4->galley = &g2;
    EXPECT_EQ(Text(Sel(dpTLSelectGalley(l4)).get()), u"efgh");
    EXPECT_EQ(Text(Sel(dpTLSelectGalley(first)).get()), u"abcd\n");
    first->galley = l2->galley = l3->galley = l4->galley = nullptr;
    EXPECT_EQ(dpTLSelectGalley(first), nullptr) << "a line outside any galley";
}

// ---------------------------------------------------------------------------
// Words

TEST_F(TLSelectTest, Words) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int soft;  // the first line's last char is a soft hyphen
        int line;
        int32_t index;
        std::u16string text;
    } cases[] = {
        {"one apostrophe, index on the last letter", {"don't"}, 0, 0, 4, u"don't"},
        {"index on the apostrophe", {"don't"}, 0, 0, 3, u"don't"},
        {"two apostrophes before the letters", {"''ab"}, 0, 0, 3, u"'ab"},
        {"apostrophe at the line start", {"'ab"}, 0, 0, 2, u"ab"},
        {"a comma alone", {"a,b"}, 0, 0, 1, u","},
        {"index on a space after a word", {"ab  "}, 0, 0, 2, u"ab"},
        {"index equal to the count", {"ab"}, 0, 0, 2, u"ab"},
        {"digits", {"x 1999,"}, 0, 0, 4, u"1999"},
        {"soft hyphen, first half", {"ex-", "ample"}, 1, 0, 0, u"example"},
        {"soft hyphen, second half", {"ex-", "ample"}, 1, 1, 3, u"example"},
        {"hard hyphen, second half", {"ex-", "ample"}, 0, 1, 3, u"ample"},
        {"hard hyphen, first half", {"ex-", "ample"}, 0, 0, 1, u"ex"},
        {"negative index", {"ab"}, 0, 0, -1, u"<none>"},
        {"index past the count", {"ab"}, 0, 0, 3, u"<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPTLine* first = Chain(c.lines);
        ASSERT_NE(first, nullptr);
        if (c.soft) Soft(first, first->count - 1);
        Sel sel(dpTLSelectWord(Line(first, c.line), c.index));
        EXPECT_EQ(Text(sel.get()), c.text);
    }
    EXPECT_EQ(dpTLSelectWord(nullptr, 0), nullptr);
}

// ---------------------------------------------------------------------------
// Ranges and ends

TEST_F(TLSelectTest, SetRange) {
    DPTLine* first = Chain({"abc", "def"});
    ASSERT_NE(first, nullptr);
    DPTLine* second = first->next;
    DPTLSelection sel{};
    struct Case {
        const char* name;
        DPTLine* line;
        int32_t index;
        int32_t n;
        std::u16string text;
        int32_t count;
    } cases[] = {
        {"three forward", first, 1, 3, u"bcd", 3},
        {"three backward ending at the char", second, 1, -3, u"cde", 3},
        {"collapsed to the line's first", second, 2, 0, u"d", 0},
        {"forward stops at the chain's end", second, 1, 5, u"ef", 5},
        {"the lowest count goes back to the chain's start", second, 1, INT32_MIN, u"abcde",
         INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dpTLSelectSetRange(&sel, c.line, c.index, c.n), 0);
        EXPECT_EQ(Text(&sel), c.text);
        EXPECT_EQ(sel.count, c.count);
    }
    DPTLSelection before = sel;
    EXPECT_EQ(dpTLSelectSetRange(&sel, nullptr, 0, 2), 0);
    EXPECT_EQ(memcmp(&before, &sel, sizeof sel), 0) << "no line: unchanged";
}

TEST_F(TLSelectTest, EndFoundAgainAfterDeletion) {
    DPTLine* first = Chain({"abc", "defg"});
    ASSERT_NE(first, nullptr);
    DPTLine* second = first->next;
    Sel sel(dpTLCreateSelection(first, first->chars[0], second->chars[1]));  // a..e
    ASSERT_NE(sel, nullptr);
    ASSERT_EQ(sel->count, 6);
    DPVisObj* f = second->chars[2];
    ASSERT_EQ(dpTLRemoveChar(second, 1), 0);  // e goes
    DPTLine* line = nullptr;
    int32_t at = -1;
    EXPECT_EQ(dpTLSelectGetEnd(sel.get(), &line, &at), 1);
    EXPECT_EQ(sel->end, f) << "the record names the end found";
    EXPECT_EQ(line, second);
    EXPECT_EQ(at, 2);  // g follows f

    // At the chain's end: false, naming the end char itself.
    Sel all(dpTLSelectChain(first));
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(dpTLSelectGetEnd(all.get(), &line, &at), 0);
    EXPECT_EQ(line, second);
    EXPECT_EQ(at, second->count - 1);

    // Start and end gone: no position.
    DPTLSelection lost{first, dpTextCopy(f, page), dpTextCopy(f, page), 3};
    EXPECT_EQ(dpTLSelectGetEnd(&lost, &line, &at), 0);
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(dpTLSelectIsValid(&lost), 0);
    EXPECT_EQ(dpTLSelectGetCharCount(&lost), 0);
    EXPECT_EQ(dpTLSelectGetText(&lost), nullptr);
    EXPECT_EQ(dpTLSelectEndsInStartLine(nullptr), 1);
}

// A selection remembers where its ends were found; after an edit the
// answers stay those of the same selection found afresh.
TEST_F(TLSelectTest, EndsFollowEditedText) {
    struct Case {
        const char* name;
        void (*edit)(DPTLine* first);
        std::u16string text;  // u"<none>" when an end is lost
    } cases[] = {
        {"no edit", [](DPTLine*) {}, u"efghi"},
        {"a char before the start taken out of its line",
         [](DPTLine* first) { dpTLRemoveChar(first->next, 0); }, u"efghi"},
        {"a selected char taken out of the end's line",
         [](DPTLine* first) { dpTLRemoveChar(first->next->next, 0); }, u"efgi"},
        {"the end's line cut off the chain",
         [](DPTLine* first) {
             DPTLine* third = first->next->next;
             first->next->next = nullptr;
             third->prev = nullptr;
         },
         u"<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPTLine* first = Chain({"abc", "defg", "hij"});
        ASSERT_NE(first, nullptr);
        Sel sel(dpTLCreateSelectionAt(first->next, 1, first->next->next, 1));  // efg | hi
        ASSERT_NE(sel, nullptr);
        ASSERT_EQ(Text(sel.get()), u"efghi");
        DPTLine* second = first->next;
        DPTLine* third = second->next;
        c.edit(first);
        DPTLSelection afresh{sel->tline, sel->start, sel->end, sel->count};
        EXPECT_EQ(Text(sel.get()), c.text);
        EXPECT_EQ(Text(&afresh), c.text);
        EXPECT_EQ(dpTLSelectGetCharCount(sel.get()), dpTLSelectGetCharCount(&afresh));
        DPTLine* line = nullptr;
        int32_t at = -1;
        dpTLSelectGetStart(sel.get(), &line, &at);
        ASSERT_EQ(line, second);
        ASSERT_TRUE(at >= 0 && at < line->count);
        EXPECT_EQ(line->chars[at], sel->start);
        // Whole again, so that the page frees every line.
        second->next = third;
        third->prev = second;
    }
}

TEST_F(TLSelectTest, Queries) {
    DPTLine* first = Chain({"abc", "def"});
    ASSERT_NE(first, nullptr);
    DPTLine* second = first->next;
    Sel inLine(dpTLCreateSelectionAt(first, 0, first, 1));
    Sel across(dpTLCreateSelectionAt(first, 1, second, 0));
    ASSERT_TRUE(inLine && across);
    EXPECT_EQ(dpTLSelectIsValid(inLine.get()), 1);
    EXPECT_EQ(dpTLSelectEndsInStartLine(inLine.get()), 1);
    EXPECT_EQ(dpTLSelectEndsInStartLine(across.get()), 0);
    EXPECT_EQ(dpTLSelectContainsChar(across.get(), first->chars[2]), 1);
    EXPECT_EQ(dpTLSelectContainsChar(across.get(), first->chars[0]), 0);
    EXPECT_EQ(dpTLSelectContainsChar(across.get(), second->chars[1]), 0);
    DPTLine* line = nullptr;
    int32_t at = -1;
    dpTLSelectGetStart(across.get(), &line, &at);
    EXPECT_EQ(line, first);
    EXPECT_EQ(at, 1);
    Sel dup(dpTLSelectDup(across.get()));
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(memcmp(dup.get(), across.get(), sizeof(DPTLSelection)), 0);
    EXPECT_EQ(dpTLSelectDup(nullptr), nullptr);
    // The run of one font from a char to its line's end.
    EXPECT_EQ(dpTLSelectGetFontRunEnd(across.get(), first->chars[1]), first->chars[2]);
    EXPECT_EQ(dpTLSelectGetFontRunEnd(across.get(), first->chars[0]), nullptr);
}

TEST_F(TLSelectTest, RunByKey) {
    DPTLine* first = Chain({"abcd"});
    ASSERT_NE(first, nullptr);
    DPDict* one = dpDictCreate(doc);
    DPDict* two = dpDictCreate(doc);
    ASSERT_EQ(dpDictPutInt(one, "FID", 3), 0);
    ASSERT_EQ(dpDictPutInt(two, "FID", 3), 0);
    dpVisObjAsText(first->chars[1])->attribs = one;
    dpVisObjAsText(first->chars[2])->attribs = two;  // an equal value in another dict
    EXPECT_EQ(Text(Sel(dpTLSelectRunByKey(first, 2, "FID")).get()), u"bc");
    EXPECT_EQ(dpTLSelectRunByKey(first, 0, "FID"), nullptr);
    EXPECT_EQ(dpTLSelectRunByKey(first, 1, "Other"), nullptr);
    EXPECT_EQ(dpTLSelectRunByKey(first, 9, "FID"), nullptr);
}

// ---------------------------------------------------------------------------
// Boxes and galley ids

TEST_F(TLSelectTest, BoxesOfOneGalleyNeverOverlap) {
    // 12-point lines 10 points apart overlap.
    DPTLine* first = Chain({"abc", "def"}, 10);
    ASSERT_NE(first, nullptr);
    DPTLine* second = first->next;
    // Out of any galley first.
    first->galley = second->galley = nullptr;
    Sel sel(dpTLSelectChain(first));
    ASSERT_NE(sel, nullptr);
    int32_t n = 0;
    DPRect* apart = dpTLSelectionGetBBoxes(sel.get(), 0, &n);
    ASSERT_EQ(n, 2);
    ASSERT_GT(apart[1].top, apart[0].bottom) << "the fixture's lines overlap";
    free(apart);
    DPTextGroupObj g = Galley(4, first);
    first->galley = second->galley = &g;
    DPRect* boxes = dpTLSelectionGetBBoxes(sel.get(), 0, &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(boxes[1].top, boxes[0].bottom);
    EXPECT_NEAR(boxes[0].left, 100, 0.5);
    DPRect all{};
    EXPECT_EQ(dpTLSelectGetBBox(sel.get(), &all, 0), 0);
    EXPECT_EQ(all.top, boxes[0].top);
    EXPECT_EQ(all.bottom, boxes[1].bottom);
    free(boxes);
    int32_t q = 0;
    DPQuad* quads = dpTLSelectionGetQuads(sel.get(), 0, &q);
    EXPECT_EQ(q, 2);
    free(quads);
    DPQuad whole{};
    EXPECT_EQ(dpTLSelectGetQuadsRect(sel.get(), &whole, 0), 0);
    EXPECT_NEAR(whole.p0.x, 100, 0.5);
    // Another page has none of its lines.
    EXPECT_EQ(dpTLSelectionGetBBoxes(sel.get(), 1, &n), nullptr);
    EXPECT_EQ(n, 0);
    first->galley = second->galley = nullptr;
}

TEST_F(TLSelectTest, GalleyIds) {
    DPTLine* first = Chain({"ab", "cd", "ef"});
    ASSERT_NE(first, nullptr);
    DPTextGroupObj g4 = Galley(4, first), g7 = Galley(7, Line(first, 2)), g12 = Galley(12, first);
    Sel sel(dpTLSelectChain(first));
    ASSERT_NE(sel, nullptr);
    struct Case {
        const char* name;
        DPVisObj* galleys[3];
        const char* ids;  // null for none
    } cases[] = {
        {"4, 4, 7", {&g4, &g4, &g7}, "4,7"},
        {"one galley", {&g12, &g12, &g12}, "12"},
        {"4, 7, 4", {&g4, &g7, &g4}, "4,7,4"},
        {"none", {nullptr, nullptr, nullptr}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 3; i++) Line(first, i)->galley = c.galleys[i];
        char* ids = outputGalleyIds(sel.get());
        if (c.ids)
            EXPECT_STREQ(ids, c.ids);
        else
            EXPECT_EQ(ids, nullptr);
        free(ids);
    }
}

// ---------------------------------------------------------------------------
// Metrics and fonts

TEST_F(TLSelectTest, Metrics) {
    DPTLine* first = Chain({"abcd"});
    ASSERT_NE(first, nullptr);
    // Char spacing 1.2 and 0 on 12-point chars: 100 and 0 thousandths.
    for (int i = 0; i < 4; i++) dpVisObjAsText(first->chars[i])->charSpacing = i < 2 ? 1.2f : 0;
    Sel sel(dpTLSelectChain(first));
    float cs = -1, ws = -1, csd = -1, wsd = -1;
    EXPECT_EQ(dpTLSelectGetMetrics(sel.get(), &cs, &ws, &csd, &wsd), 0);
    EXPECT_NEAR(cs, 50, 0.01);
    EXPECT_NEAR(ws, 0, 0.01);
    EXPECT_NEAR(csd, 50, 0.01);
    EXPECT_NEAR(wsd, 0, 0.01);
    // A range with no chars: all 0.
    DPTLSelection lost{first, dpTextCopy(first->chars[0], page), first->chars[1], 2};
    cs = ws = csd = wsd = -1;
    EXPECT_EQ(dpTLSelectGetMetrics(&lost, &cs, &ws, &csd, &wsd), 0);
    EXPECT_EQ(cs, 0);
    EXPECT_EQ(ws, 0);
    EXPECT_EQ(csd, 0);
    EXPECT_EQ(wsd, 0);
}

TEST_F(TLSelectTest, FontsOfASelection) {
    // F1 Helvetica, F2 Courier.
    std::string res = "/Font << /F1 10 0 R /F2 11 0 R >>";
    std::string courier = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
    std::string helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    ASSERT_EQ(Parse("BT /F2 12 Tf 100 700 Td (ab) Tj /F1 12 Tf (cd) Tj /F2 12 Tf (e) Tj ET", res,
                    {helvetica, courier}),
              0);
    int status = -1;
    DPTLine* first = tlwBuildPageLines(page, &status);
    ASSERT_NE(first, nullptr);
    Sel sel(dpTLSelectChain(first));
    ASSERT_NE(sel, nullptr);
    // The first char of the named font; the search's stop is not an error.
    EXPECT_EQ(dpTLSelectFindCharWithFont(sel.get(), "Helvetica"), first->chars[2]);
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(dpTLSelectFindCharWithFont(sel.get(), "Times"), nullptr);
    EXPECT_EQ(dpTLSelectGetFontRunEnd(sel.get(), first->chars[0]), first->chars[1]);
    // Token fonts: both names, sorted, once each.
    DPTokenTextInfo info{};
    EXPECT_EQ(dpTokenTextInfoAddFonts(sel.get(), &info), 0);
    ASSERT_EQ(info.fontCount, 2);
    EXPECT_STREQ(info.fonts[0], "Courier");
    EXPECT_STREQ(info.fonts[1], "Helvetica");
    free(info.fonts);
}

// ---------------------------------------------------------------------------
// Enumerations

TEST_F(TLSelectTest, EnumParaPiecesAndLines) {
    DPTLine* first = Chain({"ab", "c-", "de", "fg"});
    ASSERT_NE(first, nullptr);
    AppendControl(first, 10);                                     // "ab" ends a paragraph
    Soft(Line(first, 1), 1);                                      // "c-" ends in a soft hyphen
    Sel sel(dpTLCreateSelectionAt(first, 1, Line(first, 2), 0));  // b .. d
    ASSERT_NE(sel, nullptr);
    struct Piece {
        std::u16string text;
        int32_t last;
    };
    std::vector<Piece> pieces;
    auto collect = [](DPVisObj** chars, int32_t last, void* user) {
        Piece p{u"", last};
        for (int32_t i = 0; i <= last; i++) p.text += char16_t(dpTextGetUnichar(chars[i]));
        static_cast<std::vector<Piece>*>(user)->push_back(p);
        return 0;
    };
    EXPECT_EQ(dpTLSelectEnumPara(sel.get(), collect, &pieces), 0);
    // The range runs through the char after the end char (e); soft hyphens
    // are left out.
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].text, u"b\n");
    EXPECT_EQ(pieces[0].last, 1);
    EXPECT_EQ(pieces[1].text, u"cde");
    EXPECT_EQ(pieces[1].last, 2);

    // The same pieces with where each char stands: the soft hyphen left out
    // of "c-" leaves d at index 0 of the next line.
    struct Placed {
        std::u16string text;
        std::vector<std::pair<DPTLine*, int32_t>> at;
    };
    std::vector<Placed> placed;
    auto where = [](DPVisObj** chars, DPTLine** lines, const int32_t* indices, int32_t last,
                    void* user) {
        Placed p;
        for (int32_t i = 0; i <= last; i++) {
            p.text += char16_t(dpTextGetUnichar(chars[i]));
            p.at.emplace_back(lines[i], indices[i]);
            EXPECT_EQ(lines[i]->chars[indices[i]], chars[i]) << i;
        }
        static_cast<std::vector<Placed>*>(user)->push_back(p);
        return 0;
    };
    EXPECT_EQ(dpTLSelectEnumParaPlaces(sel.get(), where, &placed), 0);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].text, u"b\n");
    EXPECT_EQ(placed[1].text, u"cde");
    using At = std::vector<std::pair<DPTLine*, int32_t>>;
    EXPECT_EQ(placed[0].at, (At{{first, 1}, {first, 2}}));
    EXPECT_EQ(placed[1].at, (At{{Line(first, 1), 0}, {Line(first, 2), 0}, {Line(first, 2), 1}}));
    // A non-zero answer stops the walk after the first piece.
    placed.clear();
    auto once = [](DPVisObj**, DPTLine**, const int32_t*, int32_t, void* user) {
        static_cast<std::vector<Placed>*>(user)->push_back(Placed{});
        return 1;
    };
    dpTLSelectEnumParaPlaces(sel.get(), once, &placed);
    EXPECT_EQ(placed.size(), 1u);

    // The paragraph ending in the range with a Para dict, once; the range
    // widens to the end of the end char's paragraph, which has none.
    DPVisObj* brk = first->chars[first->count - 1];
    ASSERT_EQ(dpVisObjSetIntProp(doc, brk, "SpaceAfter", 4), 0);
    std::vector<DPTLine*> ends;
    EXPECT_EQ(dpTLSelectEnumParaDicts(
                  sel.get(),
                  [](DPTLine* l, DPDict* para, void* user) {
                      EXPECT_NE(para, nullptr);
                      static_cast<std::vector<DPTLine*>*>(user)->push_back(l);
                      return 0;
                  },
                  &ends),
              0);
    EXPECT_EQ(ends, std::vector<DPTLine*>{first});

    std::vector<DPTLine*> lines;
    EXPECT_EQ(dpTLSelectEnumLines(
                  sel.get(),
                  [](DPTLine* l, void* user) {
                      static_cast<std::vector<DPTLine*>*>(user)->push_back(l);
                      return 0;
                  },
                  &lines),
              0);
    EXPECT_EQ(lines, (std::vector<DPTLine*>{first, Line(first, 1), Line(first, 2)}));

    // Every char, soft hyphens included; a stop answers the current error.
    int seen = 0;
    EXPECT_EQ(dpTLSelectEnumChars(
                  sel.get(),
                  [](DPVisObj*, DPTLine*, int32_t, void* user) {
                      ++*static_cast<int*>(user);
                      return 0;
                  },
                  &seen),
              0);
    EXPECT_EQ(seen, 5);  // b, break, c, hyphen, d
    kvnErrorClear();     // the stop below starts clean
    EXPECT_EQ(dpTLSelectEnumChars(
                  sel.get(),
                  [](DPVisObj*, DPTLine*, int32_t, void*) {
                      KVN_FAIL(KVN_ERR_RANGE, "stop");
                      return 1;
                  },
                  nullptr),
              KVN_ERR_RANGE);
    kvnErrorClear();  // the deliberate stop is done
}

// ---------------------------------------------------------------------------
// Layout and character attributes

TEST_F(TLSelectTest, ScaledCharRelaysItsLine) {
    DPTLine* first = Chain({"abc"});
    ASSERT_NE(first, nullptr);
    float bBefore = dpTextGetMatrix(first->chars[1])->e;
    float cBefore = dpTextGetMatrix(first->chars[2])->e;
    // a from 12 to 24 points, 6 points wider: the line is measured again
    // and waits for reflow; the chars after it stay until laid out.
    EXPECT_EQ(dpTextScaleFontSize(first->chars[0], first, 24), 0);
    EXPECT_NEAR(dpTextGetFontSize(first->chars[0]), 24, 0.01);
    EXPECT_NEAR(dpTextGetMatrix(first->chars[1])->e, bBefore, 0.01);
    EXPECT_NEAR(first->fontSize, 24, 0.01);
    EXPECT_EQ(first->needsReflow, 1);
    EXPECT_GT(dpPageGetEditCount(page), 0);
    // Laying out the whole line moves b and c on by 6; the last matrix
    // reached is the one after c.
    Sel sel(dpTLSelectChain(first));
    DPMatrix m{};
    EXPECT_EQ(dpTLSelectUpdatePositions(sel.get(), &m), 0);
    EXPECT_NEAR(dpTextGetMatrix(first->chars[1])->e, bBefore + 6, 0.01);
    EXPECT_NEAR(dpTextGetMatrix(first->chars[2])->e, cBefore + 6, 0.01);
    EXPECT_NEAR(m.e, cBefore + 12, 0.01);
    // A size that is not positive changes nothing.
    dpVisObjAsText(first->chars[1])->textSize = 0;
    EXPECT_EQ(dpTextScaleFontSize(first->chars[1], first, 30), 0);
    EXPECT_EQ(dpVisObjAsText(first->chars[1])->textSize, 0);
}

TEST_F(TLSelectTest, ControlCharVisibility) {
    DPTLine* first = Chain({"ab", "cd"});
    ASSERT_NE(first, nullptr);
    DPVisObj* brk = AppendControl(first, 10);
    DPTextObj* b = dpVisObjAsText(brk);
    DPTextObj* letter = dpVisObjAsText(first->chars[0]);
    int saved = dpGetEditMarkMode();
    b->renderMode = 3;
    dpSetEditMarkMode(0);
    dpTLShowControlChars(first->next);
    EXPECT_EQ(b->renderMode, 3) << "edit-mark mode off: nothing";
    dpSetEditMarkMode(1);
    dpTLShowControlChars(first->next);
    EXPECT_EQ(b->renderMode, 0x10);
    EXPECT_EQ(letter->renderMode, 0x10) << "every line gets the mark bit";
    dpTLHideControlChars(first);
    EXPECT_EQ(b->renderMode, 3);
    EXPECT_EQ(letter->renderMode, 0);
    dpSetEditMarkMode(saved);
}

// ---------------------------------------------------------------------------
// Undo hooks and edit stamps: recording is off, nothing is kept.

TEST_F(TLSelectTest, UndoHooksAnswerZero) {
    DPTLine* first = Chain({"ab"});
    ASSERT_NE(first, nullptr);
    DPTLCharSpacing spacing{1, 1, first->chars[0]};
    DPTLCharValue scale{100, first->chars[0]};
    EXPECT_EQ(dpTLUndoSave(nullptr, nullptr, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(dpTLUndoSave(doc->selection, nullptr, "x", 1, 0, 0), 0);
    EXPECT_EQ(dpTLUndoSaveCharSpacing(nullptr, &spacing, 1), 0);
    EXPECT_EQ(dpTLUndoSaveHorizScale(doc->selection, &scale, 1), 0);
    EXPECT_EQ(dpTLUndoSaveText(nullptr, nullptr), 0);
    EXPECT_EQ(dpTLUndoSaveText(doc->selection, first->chars[0]), 0);
    // An undoable removal of a page object succeeds and unlinks it.
    DPVisObj* obj = Texts().back();
    EXPECT_EQ(dpPageRemoveVisualUndoable(page, obj), 0);
    for (DPTextObj* t : Texts()) EXPECT_NE(t, obj);
}

TEST_F(TLSelectTest, EditStamp) {
    DPTLine* first = Chain({"ab"});
    ASSERT_NE(first, nullptr);
    doc->changeNumber = 9;
    DPTextObj* t = dpVisObjAsText(first->chars[0]);
    t->editStamp = 2;
    dpDocRecordVisObjUndo(doc, first->chars[0]);
    EXPECT_EQ(t->editStamp, 9);
    DPVisObj path{};
    path.kind = DP_VIS_PATH;
    dpDocRecordVisObjUndo(doc, &path);  // not text: nothing
    dpDocRecordVisObjUndo(nullptr, first->chars[1]);
    EXPECT_NE(dpVisObjAsText(first->chars[1])->editStamp, 9);
}

// ---------------------------------------------------------------------------
// Galley positions

TEST_F(TLSelectTest, GalleyPositions) {
    DPTLine* first = Chain({"ab", "cd"});
    ASSERT_NE(first, nullptr);
    DPGalleyPositions pos{5, 0, 1, 5, 1, 0};
    kvnErrorClear();  // each case starts clean
    EXPECT_EQ(DPVTextSelection(nullptr, &pos, nullptr), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISSING_ARGS);
    EXPECT_STREQ(kvnErrorText(), "Missing arguments for DPVTextSelection");
    kvnErrorClear();  // each case starts clean
    EXPECT_EQ(DPVTextSelection(doc, &pos, nullptr), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_INVALID_ARG);
    EXPECT_STREQ(kvnErrorText(), "Galley ID 5 does not exist");
    kvnErrorClear();  // the expected failures are done
    // The page lists galley 5, but no text group of the page has that id.
    DPDict* pageDict = dpDocGetPageDict(doc, 0);
    ASSERT_NE(pageDict, nullptr);
    DPArray* ids = dpArrayCreate(doc, 1);
    DPObj five{};
    five.type = DP_INT;
    five.u.i = 5;
    ASSERT_EQ(dpArrayAppend(ids, &five), 0);
    DPObj list{};
    list.type = DP_ARRAY;
    list.u.array = ids;
    ASSERT_EQ(dpDictPutValue(pageDict, "GIDArray", &list), 0);
    EXPECT_EQ(DPVTextSelection(doc, &pos, nullptr), nullptr);
    kvnErrorClear();  // the missing galley is what was asked for
}

// ---------------------------------------------------------------------------
// Bad input: a long chain selected whole, lines without chars.

TEST_F(TLSelectTest, LongChainSelectedWhole) {
    const int kLines = 20000;
    std::vector<std::string> lines(kLines, "ab");
    DPTLine* first = Chain(lines, 0.03f);
    ASSERT_NE(first, nullptr);
    int n = 0;
    for (DPTLine* l = first; l; l = l->next) n++;
    ASSERT_EQ(n, kLines);
    Sel sel(dpTLSelectChain(first));
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(sel->count, 2 * kLines + n - 1);
    EXPECT_EQ(Text(sel.get()).size(), size_t(2 * kLines));
    int32_t boxes = 0;
    DPRect* r = dpTLSelectionGetBBoxes(sel.get(), 0, &boxes);
    EXPECT_EQ(boxes, n);
    free(r);
}

}  // namespace
