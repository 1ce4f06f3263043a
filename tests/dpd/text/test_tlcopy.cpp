// Delete, copy, cut and paste of selected text over text lines built from
// test-made pages: the word gaps of a copy, its text, where pasted chars
// come from (the same objects or new ones), joins of paragraphs, the char
// delete with its paragraph and caret handling, the word gap of an insert,
// and long stretches.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptlcopy.h"
#include "dpd/text/dptledit.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/content/texttest.h"

namespace {

struct Freer {
    void operator()(void* p) const { free(p); }
};
using Sel = std::unique_ptr<DPTLSelection, Freer>;
using Arr = std::unique_ptr<DPTLCharArray, Freer>;

class TLCopyTest : public DocFileTest {
protected:
    std::vector<DPPage*> pages;

    void TearDown() override {
        for (DPPage* p : pages) dpPageFree(p);
        DocFileTest::TearDown();
    }
    // One page per entry, each a chain of one line per string (12 points,
    // 20 apart, font F1: codes 32-126 500 wide, the space 250); the first
    // line of each page's chain.
    std::vector<DPTLine*> Pages(const std::vector<std::vector<std::string>>& texts) {
        PdfBuild b;
        std::string kids;
        for (size_t p = 0; p < texts.size(); p++) {
            int obj = 20 + 2 * int(p);
            kids += std::to_string(obj) + " 0 R ";
            std::string body = "BT /F1 12 Tf 100 700 Td ";
            for (size_t i = 0; i < texts[p].size(); i++)
                body += (i ? "0 -20 Td (" : "(") + texts[p][i] + ") Tj ";
            body += "ET";
            b.objects[obj] =
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << "
                "/F1 10 0 R >> >> /Contents " +
                std::to_string(obj + 1) + " 0 R >>";
            b.objects[obj + 1] = PdfBuild::stream("", body);
        }
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] =
            "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(texts.size()) + " >>";
        b.objects[10] = simpleFont();
        std::vector<DPTLine*> firsts;
        if (!Open(b.classic())) return firsts;
        for (size_t p = 0; p < texts.size(); p++) {
            DPPage* page = dpDocGetPage(doc, int32_t(p));
            EXPECT_NE(page, nullptr);
            if (!page) break;
            pages.push_back(page);
            int status = -1;
            firsts.push_back(tlwBuildPageLines(page, &status));
            EXPECT_EQ(status, 0);
        }
        return firsts;
    }
    DPTLine* Chain(const std::vector<std::string>& lines) {
        auto firsts = Pages({lines});
        return firsts.empty() ? nullptr : firsts[0];
    }
    // The first line of page 1 of a corpus file.
    DPTLine* CorpusChain(const char* name) {
        std::string bytes = readTextFile(std::string(ZV_CORPUS_DIR) + "/" + name);
        if (bytes.empty() || !Open(bytes)) return nullptr;
        DPPage* page = dpDocGetPage(doc, 0);
        if (!page) return nullptr;
        pages.push_back(page);
        int status = -1;
        return tlwBuildPageLines(page, &status);
    }
    static DPTLine* Line(DPTLine* first, int n) {
        while (first && n-- > 0) first = first->next;
        return first;
    }
    // A char copied from the line's last char with another code: a control
    // char (edit-control font) or one in the line's own font.
    DPVisObj* Append(DPTLine* line, uint16_t code, bool control) {
        DPVisObj* c = dpTextCopy(line->chars[line->count - 1], line->page);
        DPTextObj* t = dpVisObjAsText(c);
        if (control) {
            if (!doc->editFont) doc->editFont = dpDocCreateEditControlFont(doc);
            t->font = doc->editFont;
        }
        t->chars->chars[0].code = code;
        c->props = DPObj{};
        EXPECT_EQ(dpTLInsertCharObject(line, line->count, c), 0);
        return c;
    }
    void Soft(DPVisObj* c) { ASSERT_EQ(dpVisObjSetIntProp(doc, c, "SoftHyphen", 1), 0); }
    DPDict* Para(DPTLine* line, const std::string& align) {
        DPDict* d = dpDictCreate(doc);
        dpDictPutNameStr(d, "Type", "Para");
        dpDictPutNameStr(d, "TextAlign", align.c_str());
        DPVisObj* brk = nullptr;
        dpTLGetParaDict(line, &brk);
        EXPECT_NE(brk, nullptr);
        if (brk) {
            brk->props = DPObj{};
            brk->props.type = DP_DICT;
            brk->props.u.dict = d;
        }
        return d;
    }
    // The chain's text: controls as "|10|", "|13|", "|1|", the synthetic
    // space as a space, lines ended by "/".
    static std::string Text(DPTLine* first) {
        std::string s;
        for (DPTLine* l = first; l; l = l->next) {
            for (int32_t i = 0; i < l->count; i++) {
                DPVisObj* c = l->chars[i];
                for (int code : {1, 10, 13})
                    if (dpTextIsControl(c, code)) s += "|" + std::to_string(code) + "|";
                if (dpTextIsControl(c, DP_TEXT_SYNTHETIC_SPACE)) s += " ";
                DPTextObj* t = dpVisObjAsText(c);
                if (t->font && !dpFontIsUnicode(t->font)) s += char(dpTLGetUnichar(l, i));
            }
            s += "/";
        }
        return s;
    }
    static std::u16string Utf16(const DPTLCharArray* a) {
        ichar* s = dpTLCopyGetText(a);
        std::u16string out = s ? s : u"<none>";
        free(s);
        return out;
    }
    static int Gaps(const DPTLCharArray* a) {
        int n = 0;
        for (int32_t i = 0; i < a->count; i++) n += a->slots[i] ? 0 : 1;
        return n;
    }
    static bool Contains(DPTLine* line, DPVisObj* c) {
        for (int32_t i = 0; i < line->count; i++)
            if (line->chars[i] == c) return true;
        return false;
    }
    static bool InDisplayList(DPPage* page, DPVisObj* c) {
        for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
            if (o == c) return true;
        return false;
    }
};

// ---------------------------------------------------------------------------
// Copy

TEST_F(TLCopyTest, CopyGapsAndText) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        // Changes to the first line's end before the copy.
        enum { None, Hyphen, SoftHyphen, Space, ParaBreak } end;
        std::u16string text;
        int gaps;
    } cases[] = {
        {"two wrapped lines: one gap", {"ab", "cd"}, Case::None, u"ab cd", 1},
        {"a hyphen ends the line: no gap", {"ab", "cd"}, Case::Hyphen, u"ab-cd", 0},
        {"a space ends the line: no gap", {"ab", "cd"}, Case::Space, u"ab cd", 0},
        {"a soft hyphen keeps the word and goes", {"ab", "cd"}, Case::SoftHyphen, u"abcd", 0},
        {"a paragraph break copies as a line feed", {"ab", "cd"}, Case::ParaBreak, u"ab\ncd", 0},
        {"three wrapped lines: two gaps", {"ab", "cd", "ef"}, Case::None, u"ab cd ef", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPTLine* first = Chain(c.lines);
        ASSERT_NE(first, nullptr);
        if (c.end == Case::Hyphen) Append(first, '-', false);
        if (c.end == Case::Space) Append(first, ' ', false);
        if (c.end == Case::SoftHyphen) Soft(Append(first, '-', false));
        if (c.end == Case::ParaBreak) Append(first, 10, true);
        Sel sel(dpTLSelectChain(first));
        ASSERT_TRUE(sel);
        Arr a(dpTLCopy(sel.get()));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->kind, 1);
        EXPECT_EQ(a->shared, 1);
        EXPECT_LE(a->count, sel->count + 1);
        EXPECT_EQ(Gaps(a.get()), c.gaps);
        EXPECT_EQ(Utf16(a.get()), c.text);
        for (int32_t i = 0; i < a->count; i++)
            if (a->slots[i]) {
                EXPECT_FALSE(dpTextIsSoftHyphen(a->slots[i]));
            }
        // A copy leaves the text where it stands.
        EXPECT_EQ(first->count > 0, true);
    }
}

TEST_F(TLCopyTest, CopyOfPartsAndLostSelections) {
    DPTLine* first = Chain({"abc", "def"});
    ASSERT_NE(first, nullptr);
    Sel sel(dpTLCreateSelectionAt(first, 1, first->next, 1));
    ASSERT_TRUE(sel);
    Arr a(dpTLCopy(sel.get()));
    ASSERT_TRUE(a);
    EXPECT_EQ(Utf16(a.get()), u"bc de");
    // A selection whose chars are gone copies nothing.
    DPTLSelection lost = *sel;
    lost.start = lost.end = dpTextCopy(first->chars[0], first->page);
    lost.startLine = lost.endLine = nullptr;
    EXPECT_EQ(dpTLCopy(&lost), nullptr);
    EXPECT_EQ(dpTLCopy(nullptr), nullptr);
    EXPECT_EQ(dpTLCopyGetText(nullptr), nullptr);
    dpTLCopySetOwned(nullptr);  // ignored
}

// ---------------------------------------------------------------------------
// Paste

TEST_F(TLCopyTest, PasteTakesObjectsOrMakesNewOnes) {
    auto firsts = Pages({{"abc", "xyz"}, {"uvw"}});
    ASSERT_EQ(firsts.size(), 2u);
    DPTLine* source = firsts[0];
    DPTLine* target = source->next;
    DPTLine* other = firsts[1];
    std::vector<DPVisObj*> cut(source->chars, source->chars + 2);  // a b
    Sel sel(dpTLCreateSelectionAt(source, 0, source, 1));
    ASSERT_TRUE(sel);
    Arr a(dpTLCut(sel.get()));
    ASSERT_TRUE(a);
    EXPECT_EQ(Text(source), "c/xyz/");
    dpTLCopySetOwned(a.get());
    EXPECT_EQ(a->shared, 0);

    struct Case {
        const char* name;
        DPTLine* line;
        int32_t index;
        bool sameObjects;
        std::string text;
    } cases[] = {
        {"owned, same page: the cut objects move", target, 1, true, "c/xabyz/"},
        {"pasted once, the array is shared: new objects", target, 0, false, "c/abxabyz/"},
        {"shared, another page: new objects", other, 3, false, "uvwab/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t before = c.line->count;
        ASSERT_EQ(dpTLInsertCharArray(c.line, c.index, a.get()), 0) << kvnErrorText();
        EXPECT_EQ(c.line->count, before + 2);
        EXPECT_EQ(Text(dpTLGetFirst(c.line)), c.text);
        for (int k = 0; k < 2; k++) {
            DPVisObj* got = c.line->chars[c.index + k];
            EXPECT_EQ(got == cut[size_t(k)], c.sameObjects);
            EXPECT_TRUE(dpPageOwnsObject(c.line->page, got));
            EXPECT_TRUE(InDisplayList(c.line->page, got));
        }
        EXPECT_EQ(a->shared, 1);
    }
    // An owned array pasted on another page: its chars are not that page's.
    Sel again(dpTLCreateSelectionAt(target, 0, target, 0));
    Arr b(dpTLCut(again.get()));
    ASSERT_TRUE(b);
    dpTLCopySetOwned(b.get());
    ASSERT_EQ(dpTLInsertCharArray(other, 0, b.get()), 0);
    EXPECT_NE(other->chars[0], b->slots[0]);
    EXPECT_EQ(Text(other), "auvwab/");
    // A char pasted at index 0 starts where the line's first char starts;
    // pasted chars follow the char they were put after.
    EXPECT_FLOAT_EQ(dpTextGetMatrix(other->chars[0])->e, dpTextGetMatrix(other->chars[1])->e);
    for (int32_t i = 4; i < 6; i++)
        EXPECT_GT(dpTextGetMatrix(other->chars[i])->e, dpTextGetMatrix(other->chars[i - 1])->e);
}

TEST_F(TLCopyTest, PasteGapsBreaksAndPositions) {
    DPTLine* first = Chain({"ab", "cd", "ef"});
    ASSERT_NE(first, nullptr);
    DPTLine* second = first->next;
    DPTLine* third = second->next;
    DPVisObj* brk = Append(first, 10, true);
    // a, b, break, gap, c: the gap after a break is dropped.
    DPVisObj* slots[] = {first->chars[0], first->chars[1], brk, nullptr, second->chars[0]};
    DPTLCharArray manual{1, 5, 1, slots};
    struct Case {
        const char* name;
        DPTLine* line;
        int32_t index;
        DPTLCharArray* array;
        std::string text;
    } cases[] = {
        {"a gap after a break is dropped", third, 1, &manual,
         "e"
         "ab|10|c"
         "f/"},
        {"an index past the end pastes at the end", second, 99, &manual, "cdab|10|c/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(dpTLInsertCharArray(c.line, c.index, c.array), 0) << kvnErrorText();
        std::string got = Text(c.line);
        EXPECT_EQ(got.substr(0, got.find('/') + 1), c.text);
    }
    // A wrapped copy pasted: the gap becomes a space of the text's font.
    Sel sel(dpTLCreateSelectionAt(first, 0, second, 1));
    Arr a(dpTLCopy(sel.get()));
    ASSERT_TRUE(a);
    EXPECT_EQ(Utf16(a.get()), u"ab\ncd");
    DPVisObj* gapSlots[] = {first->chars[0], nullptr, first->chars[1]};
    DPTLCharArray gap{1, 3, 1, gapSlots};
    int32_t before = third->count;
    ASSERT_EQ(dpTLInsertCharArray(third, 0, &gap), 0);
    ASSERT_EQ(third->count, before + 3);
    DPVisObj* space = third->chars[1];
    EXPECT_EQ(dpTLGetUnichar(third, 1) == ' ' || dpTextIsControl(space, DP_TEXT_SYNTHETIC_SPACE),
              true);
    EXPECT_FALSE(dpTextIsControl(space, 10));
    // Nothing for a negative index or no line; the line is unchanged.
    before = third->count;
    EXPECT_EQ(dpTLInsertCharArray(third, -1, &gap), 0);
    EXPECT_EQ(dpTLInsertCharArray(nullptr, 0, &gap), 0);
    EXPECT_EQ(third->count, before);
}

TEST_F(TLCopyTest, PasteIntoAnEmptyLine) {
    DPTLine* first = Chain({"ab", "cd"});
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(dpTLInsertSpareAfter(first->next), 0);
    DPTLine* empty = first->next->next;
    ASSERT_NE(empty, nullptr);
    ASSERT_EQ(empty->count, 0);
    Sel sel(dpTLSelectChain(first));
    Arr a(dpTLCopy(sel.get()));
    ASSERT_TRUE(a);
    ASSERT_EQ(dpTLInsertCharArray(empty, 0, a.get()), 0) << kvnErrorText();
    EXPECT_EQ(Text(empty), "ab cd/");
    // The first char stands at the line's start point, the others follow.
    EXPECT_FLOAT_EQ(dpTextGetMatrix(empty->chars[0])->e, empty->startX);
    EXPECT_FLOAT_EQ(dpTextGetMatrix(empty->chars[0])->f, empty->startY);
    EXPECT_TRUE(InDisplayList(empty->page, empty->chars[0]));
    EXPECT_TRUE(InDisplayList(empty->page, empty->chars[4]));
}

// ---------------------------------------------------------------------------
// Delete and cut

TEST_F(TLCopyTest, SelectDelete) {
    struct Case {
        const char* name;
        int32_t fromLine, fromIndex, toLine, toIndex;
        std::string text;
    } cases[] = {
        {"inside one line", 0, 1, 0, 2, "ad|10|/efg|10|/"},
        {"one char", 0, 0, 0, 0, "bcd|10|/efg|10|/"},
        {"across the paragraph break", 0, 2, 1, 0, "ab/fg|10|/"},
        {"a whole line and more", 0, 0, 1, 1, "/g|10|/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPTLine* first = Chain({"abcd", "efg"});
        ASSERT_NE(first, nullptr);
        Append(first, 10, true);
        Para(first, "Left");
        Append(first->next, 10, true);
        Para(first->next, "Center");
        DPTLine* a = Line(first, c.fromLine);
        DPTLine* b = Line(first, c.toLine);
        Sel sel(dpTLCreateSelectionAt(a, c.fromIndex, b, c.toIndex));
        ASSERT_TRUE(sel);
        int32_t edits = dpPageGetEditCount(first->page);
        ASSERT_EQ(dpTLSelectDelete(sel.get()), 0) << kvnErrorText();
        EXPECT_EQ(Text(first), c.text);
        EXPECT_GT(dpPageGetEditCount(first->page), edits);
        // A join goes on under the later paragraph's dict (the start
        // paragraph's may have become a local dict of it).
        const char* align = dpStyleGetName(dpTLGetParaDict(first, nullptr), "TextAlign");
        EXPECT_STREQ(align, c.toLine == 1 ? "Center" : "Left");
    }
}

TEST_F(TLCopyTest, CutTakesTheCharsOutAndKeepsThemAlive) {
    DPTLine* first = Chain({"abc"});
    ASSERT_NE(first, nullptr);
    Sel sel(dpTLSelectChain(first));
    ASSERT_TRUE(sel);
    Arr a(dpTLCut(sel.get()));
    ASSERT_TRUE(a);  // a cut with nothing in its way
    EXPECT_EQ(Text(first), "/");
    EXPECT_EQ(Utf16(a.get()), u"abc");
    // The chars left their line and the display list but stay alive.
    for (int32_t i = 0; i < a->count; i++) EXPECT_FALSE(InDisplayList(first->page, a->slots[i]));
    // A selection whose chars are gone cuts nothing and deletes nothing.
    EXPECT_EQ(dpTLCut(sel.get()), nullptr);
    EXPECT_EQ(dpTLSelectDelete(sel.get()), 0);
}

// ---------------------------------------------------------------------------
// The char delete

TEST_F(TLCopyTest, DeleteChar) {
    DPTLine* first = Chain({"ab", "cd", "ef"});
    ASSERT_NE(first, nullptr);
    DPTLine* second = first->next;
    DPTLine* third = second->next;
    Append(first, 10, true);
    DPDict* one = Para(first, "Left");
    Append(third, 10, true);
    DPDict* two = Para(third, "Center");
    EXPECT_EQ(dpTLDeleteChar(first, first->count), 0);  // at the count: nothing
    EXPECT_EQ(dpTLDeleteChar(first, -1), 0);
    EXPECT_EQ(dpTLDeleteChar(first, first->count + 1), KVN_ERR_RANGE);
    EXPECT_STREQ(kvnErrorText(), "dpTLDeleteChar");
    EXPECT_EQ(Text(first), "ab|10|/cd/ef|10|/");
    // The last paragraph break of the chain stays.
    EXPECT_EQ(dpTLDeleteChar(third, third->count - 1), 0);
    EXPECT_EQ(Text(first), "ab|10|/cd/ef|10|/");
    // Deleting a break joins the paragraphs under the earlier one's dict.
    EXPECT_EQ(dpTLGetParaDict(second, nullptr), two);
    ASSERT_EQ(dpTLDeleteChar(first, 2), 0);
    EXPECT_EQ(Text(first), "ab/cd/ef|10|/");
    EXPECT_EQ(dpTLGetParaDict(first, nullptr), one);
    EXPECT_EQ(dpTLGetParaDict(third, nullptr), one);
    // An ordinary char; the caret on it moves to the next char.
    doc->caret = second->chars[0];
    doc->caretAtEnd = 0;
    DPVisObj* d = second->chars[1];
    ASSERT_EQ(dpTLDeleteChar(second, 0), 0);
    EXPECT_EQ(Text(first), "ab/d/ef|10|/");
    EXPECT_EQ(doc->caret, d);
    EXPECT_EQ(doc->caretAtEnd, 1);  // it ends its line
    // After the char, on a line with more chars: the line's new last char.
    doc->caret = first->chars[0];
    doc->caretAtEnd = 1;
    DPVisObj* b = first->chars[1];
    ASSERT_EQ(dpTLDeleteChar(first, 0), 0);
    EXPECT_EQ(doc->caret, b);
    EXPECT_EQ(doc->caretAtEnd, 1);
}

TEST_F(TLCopyTest, DeleteOfALoneBreakHandsNothingOver) {
    DPTLine* first = Chain({"ab", "x", "cd"});
    ASSERT_NE(first, nullptr);
    DPTLine* lone = first->next;
    Append(first, 10, true);
    Para(first, "Left");
    // The middle line holds only its paragraph break.
    Append(lone, 10, true);
    ASSERT_EQ(dpTLDeleteChar(lone, 0), 0);  // "x" goes
    ASSERT_EQ(lone->count, 1);
    DPDict* empty = Para(lone, "Right");
    Append(lone->next, 10, true);
    DPDict* last = Para(lone->next, "Center");
    ASSERT_EQ(dpTLDeleteChar(lone, 0), 0);
    EXPECT_EQ(lone->count, 0);
    EXPECT_EQ(dpTLGetParaDict(lone->next, nullptr), last);
    EXPECT_NE(dpTLGetParaDict(lone->next, nullptr), empty);
}

// ---------------------------------------------------------------------------
// The word gap of an insert

TEST_F(TLCopyTest, InsertedSpaceIsAWordGap) {
    struct Case {
        const char* name;
        const char* file;  // a corpus file, or none: a test page
        bool synthetic;
    } cases[] = {
        {"an embedded font that shows a space: a space of its own",
         "002-trivial-libre-office-writer.pdf", false},
        {"a font that cannot be asked, no fall-back: the synthetic space", nullptr, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DPTLine* first = k.file ? CorpusChain(k.file) : Chain({"abc"});
        ASSERT_NE(first, nullptr);
        ASSERT_GE(first->count, 3);
        int32_t count = first->count;
        DPTextObj* c = dpVisObjAsText(first->chars[2]);
        c->appliedCharSpacing = c->appliedWordSpacing = 3;
        ASSERT_EQ(dpTLInsertChar(first, 2, ' ', nullptr, nullptr, nullptr, 0), 0) << kvnErrorText();
        ASSERT_EQ(first->count, count + 1);
        DPVisObj* gap = first->chars[2];
        EXPECT_EQ(dpTextIsControl(gap, DP_TEXT_SYNTHETIC_SPACE) != 0, k.synthetic);
        if (!k.synthetic) {
            EXPECT_EQ(dpTLGetUnichar(first, 2), ' ');
            EXPECT_EQ(dpTextGetFont(gap), dpTextGetFont(first->chars[1]));
        }
        // The template (the char after the gap) loses its applied spacing.
        EXPECT_EQ(c->appliedCharSpacing, 0);
        EXPECT_EQ(c->appliedWordSpacing, 0);
        EXPECT_GT(dpTextGetMatrix(gap)->e, dpTextGetMatrix(first->chars[1])->e);
        EXPECT_FLOAT_EQ(dpTextGetMatrix(gap)->f, first->startY);
        // At index 0 the gap stands at the line's start point; with a size
        // it takes that size.
        ASSERT_EQ(dpTLInsertChar(first, 0, ' ', nullptr, nullptr, nullptr, 20), 0);
        EXPECT_FLOAT_EQ(dpTextGetMatrix(first->chars[0])->e, first->startX);
        EXPECT_NEAR(dpTextGetFontSize(first->chars[0]), 20, 0.01);
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
    }
}

// ---------------------------------------------------------------------------
// Long stretches

TEST_F(TLCopyTest, LongStretchesCopyCutAndPasteInLinearTime) {
    // Seconds for copy, cut and paste of n lines of 20 chars.
    auto run = [&](int n, bool intoEmpty) -> double {
        // One line from the page, n - 1 more pasted from its copy.
        DPTLine* first = Chain({"abcdefghijklmnopqrst"});
        EXPECT_NE(first, nullptr);
        if (!first) return 0;
        Sel one(dpTLSelectChain(first));
        Arr line(dpTLCopy(one.get()));
        DPTLine* last = first;
        for (int i = 1; i < n; i++) {
            EXPECT_EQ(dpTLInsertSpareAfter(last), 0);
            last = last->next;
            EXPECT_EQ(dpTLInsertCharArray(last, 0, line.get()), 0);
        }
        auto start = std::chrono::steady_clock::now();
        Sel sel(dpTLSelectChain(first));
        EXPECT_TRUE(sel);
        Arr copy(dpTLCopy(sel.get()));
        EXPECT_TRUE(copy);
        EXPECT_EQ(copy->count, 21 * n - 1);  // n - 1 gaps
        Sel part(dpTLCreateSelectionAt(first->next, 0, Line(first, n - 1), 19));
        Arr cut(dpTLCut(part.get()));
        EXPECT_TRUE(cut);
        dpTLCopySetOwned(cut.get());
        DPTLine* target = first;
        if (intoEmpty) {
            EXPECT_EQ(dpTLInsertSpareAfter(Line(first, n - 1)), 0);
            target = Line(first, n);
        }
        EXPECT_EQ(dpTLInsertCharArray(target, 99, cut.get()), 0);
        EXPECT_EQ(target->count, intoEmpty ? 21 * (n - 1) - 1 : 20 + 21 * (n - 1) - 1);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
        return seconds;
    };
    double small = run(1250, false);
    double large = run(5000, false);  // 100,000 chars
    double empty = run(5000, true);
    printf("copy, cut, paste: 1,250 lines %.3f s, 5,000 lines %.3f s (into an empty line %.3f s)\n",
           small, large, empty);
    // Four times the text may take about four times as long, never the
    // sixteen times of work that grows with its square.
    EXPECT_LT(large, 10 * small + 0.5);
}

}  // namespace
