// Text objects as the text engine reads them: accessors, explosion into
// characters, splitting, merging after parsing and glyph clusters, on
// test-made pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dpfreetypeoutline.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextcluster.h"
#include "dpd/text/dptextrender.h"
#include "tests/checkers.h"
#include "tests/dpd/content/texttest.h"

namespace {

const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

class TextObjTest : public ContentPageTest {
protected:
    int Show(const std::string& body, const std::string& font = simpleFont(),
             const std::vector<std::string>& more = {}) {
        std::vector<std::string> extra{font};
        extra.insert(extra.end(), more.begin(), more.end());
        return Parse("BT /F1 12 Tf 100 700 Td " + body + " ET", "/Font << /F1 10 0 R >>", extra);
    }
    std::vector<std::vector<int>> AllCodes() {
        std::vector<std::vector<int>> out;
        for (DPTextObj* t : Texts()) out.push_back(Codes(t));
        return out;
    }
    DPTextObj* Only() {
        auto texts = Texts();
        EXPECT_EQ(texts.size(), 1u);
        return texts.empty() ? nullptr : texts[0];
    }
};

using CodeLists = std::vector<std::vector<int>>;

std::vector<int> codesOf(const std::string& s) { return std::vector<int>(s.begin(), s.end()); }

// ---------------------------------------------------------------------------
// Explosion

// "Hello World" in Helvetica 12 at (100, 700): one object per character at
// the running AFM widths, the marks on the first only.
TEST_F(TextObjTest, ExplodeHelloWorld) {
    ASSERT_EQ(Show("(Hello World) Tj", kHelvetica), 0);
    DPTextObj* t = Only();
    ASSERT_NE(t, nullptr);
    t->textFlags = DP_TEXT_PARA_BREAK | DP_TEXT_SPACE;
    t->lineBreaks = 2;
    KVNBuff* chars = kvnBufferCreateX(__FILE__, __LINE__);
    ASSERT_EQ(dpPageExplodeText(page, t, chars), 11);
    EXPECT_EQ(kvnBufferGetLength(chars), 11 * sizeof(void*));
    kvnBufferFree(chars);

    const int widths[] = {722, 556, 222, 222, 556, 278, 944, 556, 333, 222, 556};
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 11u);
    double x = 100;
    for (size_t i = 0; i < texts.size(); i++) {
        SCOPED_TRACE(i);
        DPTextObj* c = texts[i];
        ASSERT_EQ(dpTextGetNumChars(c), 1);
        EXPECT_EQ(c->chars->chars[0].code, "Hello World"[i]);
        EXPECT_NEAR(c->chars->chars[0].x0, x, 1e-3);
        EXPECT_NEAR(c->chars->chars[0].y0, 700, 1e-3);
        EXPECT_NEAR(c->textMatrix.e, x, 1e-3);
        x += widths[i] * 0.012;
        EXPECT_NEAR(c->chars->chars[0].x1, x, 1e-3);
        EXPECT_NEAR(c->quad.p3.x, x, 1e-3);
        EXPECT_EQ(c->textFlags, i == 0 ? DP_TEXT_PARA_BREAK | DP_TEXT_SPACE : 0);
        EXPECT_EQ(c->lineBreaks, i == 0 ? 2 : 0);
    }
    EXPECT_NEAR(texts[1]->chars->chars[0].x0, 108.664, 1e-3);
    // The listed object became the first character (no dead record per
    // word), numbered before the others, which follow in order.
    EXPECT_EQ(texts[0], t);
    for (size_t i = 1; i < texts.size(); i++) EXPECT_GT(texts[i]->id, texts[i - 1]->id);
    // Every character's quad is its own: a quad of the second character.
    DPQuad q{};
    ASSERT_EQ(dpTextGetCharQuad(&q, texts[1], 0), 1);
    EXPECT_NEAR(q.p0.x, 108.664, 1e-3);
    EXPECT_EQ(dpTextGetCharQuad(&q, texts[1], 1), 0);
}

// An object whose entries are all skip-marked explodes into nothing, stays
// in the list and keeps its marks.
TEST_F(TextObjTest, ExplodeAllSkipped) {
    ASSERT_EQ(Show("(abc) Tj"), 0);
    DPTextObj* t = Only();
    ASSERT_NE(t, nullptr);
    for (uint64_t i = 0; i < t->chars->count; i++) dpTextCharMarkSkipped(&t->chars->chars[i]);
    t->textFlags = DP_TEXT_LINE_BREAK;
    EXPECT_EQ(dpPageExplodeText(page, t, nullptr), 0);
    EXPECT_EQ(Texts().size(), 1u);
    EXPECT_EQ(t->textFlags, DP_TEXT_LINE_BREAK);
    int32_t n = -1;
    EXPECT_EQ(dpTextExplode(page->objectArena, t, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(t->textFlags, DP_TEXT_LINE_BREAK);
    // An object without characters answers -1.
    t->chars->count = 0;
    EXPECT_EQ(dpPageExplodeText(page, t, nullptr), -1);
}

// A raised character keeps its start point; its rise becomes a fraction of
// the text size.
TEST_F(TextObjTest, ExplodeKeepsRaisedStart) {
    ASSERT_EQ(Show("3 Ts (ab) Tj"), 0);
    DPTextObj* t = Only();
    ASSERT_NE(t, nullptr);
    float y0 = t->chars->chars[1].y0, x0 = t->chars->chars[1].x0;
    float ay0 = t->chars->chars[0].y0, ax0 = t->chars->chars[0].x0;
    ASSERT_EQ(dpPageExplodeText(page, t, nullptr), 2);
    DPTextObj* b = Texts()[1];
    EXPECT_NEAR(b->chars->chars[0].x0, x0, 1e-3);
    EXPECT_NEAR(b->chars->chars[0].y0, y0, 1e-3);
    EXPECT_NEAR(b->rise, 0.25f, 1e-5);
    // The first, made from the object itself, alike.
    DPTextObj* a = Texts()[0];
    ASSERT_EQ(dpTextGetNumChars(a), 1);
    EXPECT_NEAR(a->chars->chars[0].x0, ax0, 1e-3);
    EXPECT_NEAR(a->chars->chars[0].y0, ay0, 1e-3);
    EXPECT_NEAR(a->rise, 0.25f, 1e-5);
}

// Raised and lowered text, also under a scaling text matrix: every word the
// peer finds starts at one of our exploded characters, within 0.5 pt, on the
// word's baseline (rise counted once).
TEST_F(TextObjTest, RaisedCharactersMatchPeer) {
    const std::string content =
        "BT /F1 12 Tf 100 700 Td (Hello ) Tj 6 Ts (World ) Tj ET "
        "BT /F1 10 Tf 2 0 0 2 100 600 Tm 3 Ts (Rise ) Tj -2 Ts (Fall) Tj ET";
    ProcResult peer =
        checkers::onBytes(PageDoc(content, "/Font << /F1 10 0 R >>", {kHelvetica}),
                          [](const std::string& path) { return pdfToText(path, {"-bbox"}); });
    if (peer.status != 0) GTEST_SKIP() << "pdftotext did not run";
    ASSERT_EQ(Parse(content, "/Font << /F1 10 0 R >>", {kHelvetica}), 0);
    for (DPTextObj* t : Texts()) ASSERT_GT(dpPageExplodeText(page, t, nullptr), 0);
    auto chars = Texts();
    int words = 0;
    std::istringstream lines(peer.out);
    for (std::string line; std::getline(lines, line);) {
        float xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        char text[64] = {};
        const char* at = strstr(line.c_str(), "<word ");
        if (!at || sscanf(at, "<word xMin=\"%f\" yMin=\"%f\" xMax=\"%f\" yMax=\"%f\">%63[^<]",
                          &xMin, &yMin, &xMax, &yMax, text) != 5)
            continue;
        words++;
        // The peer's box spans Helvetica's descent (0.207) and ascent
        // (0.718), measured from the top of the page.
        float peerBaseline = 800 - (yMax - (yMax - yMin) * 0.207f / 0.925f);
        bool found = false;
        for (DPTextObj* c : chars) {
            const CharStringEntry& e = c->chars->chars[0];
            found = found || (e.code == text[0] && std::fabs(e.x0 - xMin) <= 0.5f &&
                              std::fabs(e.y0 - peerBaseline) <= 0.5f);
        }
        EXPECT_TRUE(found) << text;
    }
    EXPECT_EQ(words, 4);
}

// ---------------------------------------------------------------------------
// Splitting

TEST_F(TextObjTest, Splitting) {
    struct Case {
        const char* name;
        std::string text;
        // The operation on the only object; its result code must be 0.
        std::function<int(DPPage*, DPTextObj*)> op;
        CodeLists codes;
    };
    auto at = [](int32_t i) {
        return [i](DPPage* p, DPTextObj* t) { return dpTextSplitAt(p, t, i); };
    };
    auto marks = [](std::vector<int32_t> list) {
        return [list](DPPage* p, DPTextObj* t) {
            for (int32_t i : list) t->chars->chars[i].code = DP_TEXT_BREAK_MARK;
            return dpPageSplitTextAtMarks(p);
        };
    };
    auto mark = [&marks](int32_t i) { return marks({i}); };
    const int kSpent = DP_TEXT_SPENT_BREAK;
    const int kMark = DP_TEXT_BREAK_MARK;
    const Case cases[] = {
        {"at index 0 nothing changes", "abcdef", at(0), {codesOf("abcdef")}},
        {"at the count nothing changes", "abcdef", at(6), {codesOf("abcdef")}},
        {"garbage indices change nothing",
         "abcdef",
         [](DPPage* p, DPTextObj* t) {
             return dpTextSplitAt(p, t, -7) | dpTextSplitAt(p, t, 1 << 30);
         },
         {codesOf("abcdef")}},
        {"in the middle", "abcdef", at(2), {codesOf("ab"), codesOf("cdef")}},
        {"a first break mark is spent", "abcdef", mark(0), {{kSpent, 'b', 'c', 'd', 'e', 'f'}}},
        {"a last break mark is spent", "abcdef", mark(5), {{'a', 'b', 'c', 'd', 'e', kSpent}}},
        {"a middle break mark splits and goes", "abcdef", mark(3), {codesOf("abc"), codesOf("ef")}},
        {"each piece is cut at its first mark",
         "abcdefgh",
         marks({2, 5}),
         {codesOf("ab"), codesOf("de"), codesOf("gh")}},
        {"a mark first in a later piece is spent and ends the cutting",
         "abcdefgh",
         marks({2, 3, 6}),
         {codesOf("ab"), {kSpent, 'e', 'f', kMark, 'h'}}},
        {"a last mark after cuts is spent",
         "abcdef",
         marks({1, 5}),
         {codesOf("a"), {'c', 'd', 'e', kSpent}}},
        {"white space starts each later piece",
         "ab cd ef",
         [](DPPage* p, DPTextObj* t) { return dpTextSplitAtSpaces(p, t); },
         {codesOf("ab"), codesOf(" cd"), codesOf(" ef")}},
        {"leading white space is cut off",
         "  ab",
         [](DPPage* p, DPTextObj*) { return dpPageSplitTextAtSpaces(p); },
         {codesOf("  "), codesOf("ab")}},
        {"removing the first",
         "abc",
         [](DPPage* p, DPTextObj* t) { return dpTextRemoveCharAt(p, t, 0, nullptr, nullptr); },
         {codesOf("bc")}},
        {"removing the last",
         "abc",
         [](DPPage* p, DPTextObj* t) { return dpTextRemoveCharAt(p, t, 2, nullptr, nullptr); },
         {codesOf("ab")}},
        {"removing past the end",
         "abc",
         [](DPPage* p, DPTextObj* t) { return dpTextRemoveCharAt(p, t, 9, nullptr, nullptr); },
         {codesOf("abc")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Show("(" + c.text + ") Tj"), 0);
        DPTextObj* t = Only();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(c.op(page, t), 0);
        EXPECT_EQ(AllCodes(), c.codes);
    }
}

// Many marks in one object: the pieces and their geometry are those of
// cutting piece after piece at each first mark, and every character is
// copied about once (cutting piece after piece copied the rest each time:
// tens of megabytes for a few thousand characters).
TEST_F(TextObjTest, ManyBreakMarks) {
    std::string text;
    for (int i = 0; i < 1000; i++) text += "ab";
    auto chainBytes = [](const KVNChain* c) {
        uint64_t n = 0;
        for (; c; c = c->next) n += c->blockSize;
        return n;
    };
    struct Piece {
        std::vector<int> codes;
        DPQuad quad;
        float e, f;
    };
    auto pieces = [this]() {
        std::vector<Piece> out;
        for (DPTextObj* t : Texts())
            out.push_back({Codes(t), t->quad, t->textMatrix.e, t->textMatrix.f});
        return out;
    };
    // Every 'b' but the last is a mark: 999 cuts.
    ASSERT_EQ(Show("(" + text + ") Tj"), 0);
    DPTextObj* t = Only();
    ASSERT_NE(t, nullptr);
    for (uint64_t i = 1; i + 1 < t->chars->count; i += 2)
        t->chars->chars[i].code = DP_TEXT_BREAK_MARK;
    uint64_t before = chainBytes(page->objectArena);
    ASSERT_EQ(dpPageSplitTextAtMarks(page), 0);
    EXPECT_LT(chainBytes(page->objectArena) - before, uint64_t(1) << 20);
    std::vector<Piece> got = pieces();

    // The same cuts one piece after the other.
    ASSERT_EQ(Show("(" + text + ") Tj"), 0);
    DPVisObj* piece = Only();
    for (int k = 0; k < 999; k++) {
        ASSERT_EQ(dpTextSplitAt(page, piece, 1), 0);
        piece = piece->next;
        ASSERT_EQ(dpTextRemoveCharAt(page, piece, 0, nullptr, nullptr), 0);
    }
    std::vector<Piece> want = pieces();
    ASSERT_EQ(got.size(), 1000u);
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].codes, want[i].codes);
        EXPECT_FLOAT_EQ(got[i].e, want[i].e);
        EXPECT_FLOAT_EQ(got[i].f, want[i].f);
        for (auto [a, b] : {std::pair{got[i].quad.p0, want[i].quad.p0},
                            std::pair{got[i].quad.p3, want[i].quad.p3}}) {
            EXPECT_FLOAT_EQ(a.x, b.x);
            EXPECT_FLOAT_EQ(a.y, b.y);
        }
    }
}

// The pieces of a split keep their geometry: the first ends at its last
// character, the second starts at its first.
TEST_F(TextObjTest, SplitGeometry) {
    ASSERT_EQ(Show("(abcdef) Tj"), 0);
    DPTextObj* t = Only();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(dpTextSplitAt(page, t, 2), 0);
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    // simpleFont: 500 units at 12 pt, 6 pt a letter.
    EXPECT_FLOAT_EQ(texts[0]->quad.p3.x, 112);
    EXPECT_FLOAT_EQ(texts[0]->bbox.right, 112);
    EXPECT_FLOAT_EQ(texts[1]->quad.p0.x, 112);
    EXPECT_FLOAT_EQ(texts[1]->quad.p3.x, 136);
    EXPECT_FLOAT_EQ(texts[1]->textMatrix.e, 112);
    EXPECT_FLOAT_EQ(texts[1]->firstPartQuad.p0.x, 112);
}

// Removing a middle character leaves two pieces and moves the caller's
// position past it into the second.
TEST_F(TextObjTest, RemoveMiddleMovesPosition) {
    ASSERT_EQ(Show("(abcdef) Tj"), 0);
    DPTextObj* t = Only();
    ASSERT_NE(t, nullptr);
    DPVisObj* at = t;
    int32_t index = 4;  // 'e'
    ASSERT_EQ(dpTextRemoveCharAt(page, t, 2, &at, &index), 0);
    EXPECT_EQ(AllCodes(), (CodeLists{codesOf("ab"), codesOf("def")}));
    auto texts = Texts();
    EXPECT_EQ(at, texts[1]);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(texts[1]->chars->chars[index].code, 'e');
    EXPECT_FLOAT_EQ(texts[1]->quad.p0.x, 118);  // starts at 'd'
}

// A region split leaves the object as it was; its parts describe the pieces.
TEST_F(TextObjTest, RegionSplitKeepsObject) {
    ASSERT_EQ(Show("(abcdef) Tj"), 0);
    DPTextObj* t = Only();
    ASSERT_NE(t, nullptr);
    DPRect box = t->bbox;
    DPQuad quad = t->quad;
    // The region holds c and d (x 112 to 124).
    DPRect region{720, 111, 690, 125};
    ASSERT_EQ(dpTextSplitAtRegion(page, t, &region), 0);
    EXPECT_EQ(Codes(t), codesOf("abcdef"));
    EXPECT_EQ(memcmp(&box, &t->bbox, sizeof box), 0);
    EXPECT_EQ(memcmp(&quad, &t->quad, sizeof quad), 0);
    ASSERT_EQ(dpTextGetNumSplitParts(t), 3);
    int32_t offsets[4] = {};
    EXPECT_EQ(dpTextGetSplitOffsets(t, offsets, 4), 3);
    EXPECT_EQ(offsets[0], 0);
    EXPECT_EQ(offsets[1], 2);
    EXPECT_EQ(offsets[2], 4);
    CharString* mid = dpTextGetSplitPartChars(t, 1);
    ASSERT_NE(mid, nullptr);
    ASSERT_EQ(mid->count, 2u);
    EXPECT_EQ(mid->chars[0].code, 'c');
    free(mid);
    EXPECT_FLOAT_EQ(dpTextGetSplitPartQuad(t, 0)->p3.x, 112);
    EXPECT_FLOAT_EQ(dpTextGetSplitPartQuad(t, 1)->p0.x, 112);
    EXPECT_EQ(dpTextGetSplitPart(t, 3), nullptr);
}

// ---------------------------------------------------------------------------
// Merging

TEST_F(TextObjTest, MergeAfterParse) {
    struct Case {
        const char* name;
        std::string body;
        CodeLists codes;
    };
    const Case cases[] = {
        {"abutting strings join", "(Hel) Tj (lo) Tj", {codesOf("Hello")}},
        {"three join in order", "(ab) Tj (cd) Tj (ef) Tj", {codesOf("abcdef")}},
        {"a one-character object stays", "(H) Tj (ello) Tj", {codesOf("H"), codesOf("ello")}},
        {"a boundary space stays", "(Hel ) Tj (lo) Tj", {codesOf("Hel "), codesOf("lo")}},
        {"a leading space stays", "(Hel) Tj ( lo) Tj", {codesOf("Hel"), codesOf(" lo")}},
        {"another line stays", "(Hel) Tj 0 -14 Td (lo) Tj", {codesOf("Hel"), codesOf("lo")}},
        {"a gap stays", "(Hel) Tj 5 0 Td (lo) Tj", {codesOf("Hel"), codesOf("lo")}},
        {"another render mode stays", "(Hel) Tj 1 Tr (lo) Tj", {codesOf("Hel"), codesOf("lo")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Show(c.body, kHelvetica), 0);
        EXPECT_EQ(AllCodes(), c.codes);
    }
    // The joined run covers both pieces.
    ASSERT_EQ(Show("(Hel) Tj (lo) Tj", kHelvetica), 0);
    DPTextObj* t = Only();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->nextPart, nullptr);
    EXPECT_NEAR(t->quad.p3.x, 100 + (722 + 556 + 222 + 222 + 556) * 0.012, 1e-3);
}

// An object with a field never merges.
TEST_F(TextObjTest, MergeSkipsFields) {
    ASSERT_EQ(Show("(Hel) Tj 1 Tr (lo) Tj", kHelvetica), 0);
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    texts[1]->renderMode = 0;
    texts[1]->attribs = ParseDict("<< /FID 5 >>");
    ASSERT_NE(texts[1]->attribs, nullptr);
    ASSERT_EQ(dpPageMergeText(page), 0);
    EXPECT_EQ(Texts().size(), 2u);
    texts[1]->attribs = nullptr;
    ASSERT_EQ(dpPageMergeText(page), 0);
    EXPECT_EQ(AllCodes(), (CodeLists{codesOf("Hello")}));
}

// Long text explodes and comes back through the merge pass in linear work:
// 100,000 characters in one object, and a page of 20,000 one-character
// objects (which never merge).
TEST_F(TextObjTest, LargeTextExplodesAndMerges) {
    std::string body = "(" + std::string(100000, 'a') + ") Tj";
    ASSERT_EQ(Show(body), 0);
    DPTextObj* t = Only();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(dpPageExplodeText(page, t, nullptr), 100000);
    ASSERT_EQ(dpPageMergeText(page), 0);
    EXPECT_EQ(Texts().size(), 100000u);

    std::string many;
    for (int i = 0; i < 20000; i++) many += "(a) Tj ";
    ASSERT_EQ(Show(many), 0);
    EXPECT_EQ(Texts().size(), 20000u);
    ASSERT_EQ(dpPageMergeText(page), 0);
    EXPECT_EQ(Texts().size(), 20000u);
}

// ---------------------------------------------------------------------------
// Accessors

TEST_F(TextObjTest, HiddenAndRenderMode) {
    ASSERT_EQ(Show("(ab) Tj"), 0);
    DPTextObj* t = Only();
    ASSERT_NE(t, nullptr);
    t->renderMode = 0x13;
    t->textFlags = DP_TEXT_HIDDEN;
    EXPECT_EQ(dpTextIsHidden(t), 1);
    EXPECT_EQ(dpTextSetHidden(page, t, 0), 1);
    EXPECT_EQ(t->renderMode, 0x10);
    EXPECT_EQ(dpTextIsHidden(t), 0);
    EXPECT_EQ(dpTextSetHidden(page, t, 0), 0);  // already so
    EXPECT_EQ(dpTextSetHidden(page, t, 1), 1);
    EXPECT_EQ(dpTextIsHidden(t), 1);

    dpTextSetRenderMode(t, 5);
    EXPECT_EQ(t->renderMode, 0x15);
    EXPECT_EQ(dpTextGetRenderMode(t), 5);
    EXPECT_EQ(dpTextGetColour(t), t->stroke);
    EXPECT_EQ(dpTextIsStroked(t), 0);
    EXPECT_EQ(dpTextIsFilled(t), 0);
    dpTextSetRenderMode(t, 2);
    EXPECT_EQ(dpTextGetColour(t), t->fill);
    EXPECT_EQ(dpTextIsStroked(t), 1);
    EXPECT_EQ(dpTextIsFilled(t), 1);
    EXPECT_FLOAT_EQ(dpTextGetStrokeWidth(t), t->lineWidth);
    // Null objects answer the defaults.
    EXPECT_EQ(dpTextGetColour(nullptr), nullptr);
    EXPECT_EQ(dpTextGetNumChars(nullptr), 0);
    EXPECT_EQ(dpTextGetMatrix(nullptr)->a, 0);
}

TEST_F(TextObjTest, HorizScale) {
    ASSERT_EQ(Show("50 Tz (ab) Tj"), 0);
    DPTextObj* t = Only();
    ASSERT_NE(t, nullptr);
    EXPECT_NEAR(dpTextGetHorizScale(t), 50, 1e-3);
    dpTextSetHorizScale(t, 80);
    EXPECT_NEAR(dpTextGetHorizScale(t), 80, 1e-3);
    EXPECT_NEAR(t->textMatrix.a, 12 * 0.8, 1e-4);
    // A zero y scale answers 100 and a zero x scale is left alone.
    t->textMatrix = DPMatrix{0, 0, 0, 0, 1, 1};
    EXPECT_EQ(dpTextGetHorizScale(t), 100);
    t->textMatrix = DPMatrix{0, 0, 0, 12, 1, 1};
    dpTextSetHorizScale(t, 80);
    EXPECT_EQ(t->textMatrix.a, 0);
    EXPECT_EQ(t->textMatrix.d, 12);
}

// Codes below 32 read as spaces; an unmapped code reads as 0.
TEST_F(TextObjTest, UnicodeForms) {
    ASSERT_EQ(Show("<054142> Tj"), 0);
    DPTextObj* t = Only();
    ASSERT_NE(t, nullptr);
    CharString* u = dpTextGetUnicodeCharString(t);
    ASSERT_NE(u, nullptr);
    ASSERT_EQ(u->count, 3u);
    EXPECT_EQ(u->chars[0].code, 32);
    EXPECT_EQ(u->chars[1].code, 'A');
    free(u);
    ichar* s = dpTextGetUnicharStr(t);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[0], 32);
    EXPECT_EQ(s[2], 'B');
    EXPECT_EQ(s[3], 0);
    free(s);
    EXPECT_EQ(dpTextGetUnichar(t), 32);
    // A skip-marked entry drops out of the copy.
    dpTextCharMarkSkipped(&t->chars->chars[1]);
    CharString* kept = dpCharStringDropSkipped(t->chars);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->count, 2u);
    free(kept);
    // Unicode text is its own value.
    t->textFlags = DP_TEXT_IS_UNICODE;
    t->chars->chars[0].code = 0x263A;
    EXPECT_EQ(dpTextIsUnicode(t), 1);
    EXPECT_EQ(dpTextGetUnichar(t), 0x263A);
    EXPECT_EQ(dpTextIsMissingChar(t), 0);
    t->chars->chars[0].code = DP_TEXT_SYNTHETIC_SPACE;
    EXPECT_EQ(dpTextIsMissingChar(t), 1);
}

// Unicode of the first character: a font with no road to Unicode (no
// ToUnicode map and no glyph names) maps nothing, so its codes read 0, while
// its text keeps the codes for extraction; a font with glyph names or a
// ToUnicode map answers through them.
TEST_F(TextObjTest, UnmappedFontReadsZero) {
    const std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
        "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <42> <0062> "
        "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
    struct Case {
        const char* name;
        std::string font;
        int unichar;
    } cases[] = {
        {"CID font without ToUnicode",
         "<< /Type /Font /Subtype /Type0 /BaseFont /NoMap /Encoding /Identity-H "
         "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /NoMap "
         "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
         "/FontDescriptor << /Type /FontDescriptor /FontName /NoMap /Flags 4 "
         "/FontBBox [0 0 1000 1000] >> >>] >>",
         0},
        {"names", kHelvetica, 'B'},
        {"ToUnicode",
         "<< /Type /Font /Subtype /TrueType /BaseFont /NoMap /ToUnicode 11 0 R "
         "/FontDescriptor << /Type /FontDescriptor /FontName /NoMap /Flags 4 "
         "/FontBBox [0 0 1000 1000] >> >>",
         'b'},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Show(c.unichar ? "(B) Tj" : "<0042> Tj", c.font, {PdfBuild::stream("", cmap)}), 0)
            << c.name;
        DPTextObj* t = Only();
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ(dpTextGetUnichar(t), c.unichar) << c.name;
        ichar* s = dpTextGetUnicharStr(t);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(s[0], c.unichar ? c.unichar : 'B') << c.name;
        free(s);
        EXPECT_EQ(dpTextIsMissingChar(t), 0) << c.name;
    }
}

// The run number is the page's count of clipping render modes when the
// string was shown; the characters of an exploded object keep it.
TEST_F(TextObjTest, RunNumbers) {
    ASSERT_EQ(Show("(a) Tj 7 Tr (cd) Tj (e) Tj 0 Tr (f) Tj 7 Tr (g) Tj"), 0);
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 5u);
    const int expected[] = {0, 1, 1, 1, 2};
    for (size_t i = 0; i < texts.size(); i++)
        EXPECT_EQ(dpTextGetRunNum(texts[i]), expected[i]) << i;
    EXPECT_EQ(dpTextGetRunNum(nullptr), 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    ASSERT_EQ(dpPageExplodeText(page, texts[1], nullptr), 2);
    for (DPTextObj* t : Texts()) {
        int code = t->chars->chars[0].code;
        if (code == 'c' || code == 'd') {
            EXPECT_EQ(dpTextGetRunNum(t), 1) << char(code);
        }
    }
}

// Paint markers: copies of the colours say whether they paint the text in
// each render mode; the object's own records keep no marker.
TEST_F(TextObjTest, PaintMarkers) {
    ASSERT_EQ(Show("(ab) Tj"), 0);
    DPTextObj* t = Only();
    ASSERT_NE(t, nullptr);
    struct Case {
        int mode, fill, stroke;
    } cases[] = {{0, -3, -1}, {1, -1, -3}, {2, -3, -3}, {3, -1, -1},
                 {4, -3, -1}, {5, -1, -1}, {6, -3, -3}, {7, -1, -1}};
    for (const Case& c : cases) {
        dpTextSetRenderMode(t, c.mode);
        DPColour fill{}, stroke{};
        dpTextGetColours(t, &fill, &stroke, 0);
        EXPECT_EQ(fill.defaultMark, c.fill) << c.mode;
        EXPECT_EQ(stroke.defaultMark, c.stroke) << c.mode;
        EXPECT_EQ(dpSetPaintedMark(&fill, dpTextIsStroked, t), c.stroke) << c.mode;
        EXPECT_EQ(fill.defaultMark, c.stroke) << c.mode;
    }
    EXPECT_EQ(t->fill->defaultMark, 0);
    EXPECT_EQ(t->stroke->defaultMark, 0);
    // The indices come from the document's catalogue: a colour that paints
    // nothing has none; the black fill is the catalogue's first colour.
    int32_t fillIndex = 0, strokeIndex = 0;
    dpTextGetColourSwatches(doc, t, &fillIndex, &strokeIndex);
    EXPECT_EQ(fillIndex, -1);
    EXPECT_EQ(strokeIndex, -1);
    dpTextSetRenderMode(t, 0);
    dpTextGetColourSwatches(doc, t, &fillIndex, &strokeIndex);
    EXPECT_EQ(fillIndex, 0);
    EXPECT_EQ(strokeIndex, -1);
    EXPECT_EQ(kvnErrorCode(), 0);
}

// Type 3 glyphs: a procedure that paints has an outline; one that only sets
// its width or clips, a name without procedure, a code without name and an
// index past the text give the outline answers.
TEST_F(TextObjTest, Type3HasPath) {
    const std::string font =
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] "
        "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a 11 0 R /b 12 0 R /e 13 0 R >> "
        "/Encoding << /Type /Encoding /Differences [97 /a /b /c /e] >> /FirstChar 97 "
        "/LastChar 101 /Widths [500 500 500 500 500] /Resources << >> >>";
    std::vector<std::string> procs{
        PdfBuild::stream("", "500 0 0 0 500 500 d1 0 0 500 500 re f"),
        PdfBuild::stream("", "500 0 d0"),
        PdfBuild::stream("", "500 0 0 0 500 500 d1 0 0 500 500 re W n"),
    };
    ASSERT_EQ(Show("<6162636480> Tj", font, procs), 0);
    DPTextObj* t = Only();
    ASSERT_NE(t, nullptr);
    KVNChain* arena = kvnChainCreate(4096);
    // a paints; b and d (/e) draw nothing; c has no procedure; code 0x80
    // has no glyph name.
    const int expected[] = {0, 73, 73, 73, 15};
    for (int i = 0; i < 5; i++) {
        kvnErrorClear();  // each character starts clean
        EXPECT_EQ(dpTextHasPath(t, i, arena, nullptr), expected[i]) << i;
        EXPECT_EQ(kvnErrorCode(), 0) << i;
    }
    EXPECT_EQ(dpTextHasPath(t, 5, arena, nullptr), 19);
    kvnChainDestroy(arena);
    EXPECT_EQ(dpType3CharHasPath(t->font, t, t->font->rawFont), 0);
    EXPECT_EQ(dpType3CharHasPath(t->font, t, nullptr), 15);
    EXPECT_EQ(dpTextHasNoInk(t), 0);
    // The object's text stays as it was.
    EXPECT_EQ(Codes(t), (std::vector<int>{'a', 'b', 'c', 'd', 0x80}));
}

// HREF texts name objects of the document by hex id; others are refused.
TEST_F(TextObjTest, HrefToLink) {
    std::vector<std::string> more(17, "<< /Kind /Filler >>");
    more[15] = "<< /Type /Annot /Subtype /Link /Mark 26 >>";  // object 26 = 0x1a
    ASSERT_EQ(Show("(ab) Tj", simpleFont(), more), 0);
    DPDict* link = dpPageHrefToLink(page, "xref:1a");
    ASSERT_NE(link, nullptr);
    EXPECT_NE(dpDictRawValue(link, "Mark"), nullptr);
    const char* refused[] = {"uri:1a",    "xref", "xref:",   "xref:zz", "xref:ffffff",
                             "xref:1a;x", "",     "XREF:1a", "xref:0"};
    for (const char* h : refused) EXPECT_EQ(dpPageHrefToLink(page, h), nullptr) << h;
    EXPECT_EQ(dpPageHrefToLink(page, nullptr), nullptr);
}

TEST_F(TextObjTest, MarksAndControls) {
    ASSERT_EQ(Show("(ab) Tj"), 0);
    DPTextObj* t = Only();
    ASSERT_NE(t, nullptr);
    t->textFlags = DP_TEXT_TAB;
    t->tabCount = 0;
    EXPECT_EQ(dpTextHasTabMark(t), 0);
    t->tabCount = 2;
    EXPECT_EQ(dpTextHasTabMark(t), 1);
    EXPECT_EQ(dpTextIsTab(t), 1);
    EXPECT_EQ(dpTextIsTabOrLeader(t), 0);
    dpTextSetLayoutMark(t, 1);
    EXPECT_EQ(dpTextHasLayoutMark(t), 1);
    dpTextSetLayoutMark(t, 0);
    EXPECT_EQ(dpTextHasLayoutMark(t), 0);
    t->galleyId = 7;
    EXPECT_EQ(dpTextGetGalleyID(doc, t), 0);  // structure not trusted
    doc->validStructure = 1;
    EXPECT_EQ(dpTextGetGalleyID(doc, t), 7);
    EXPECT_EQ(dpTextIsParaBreak(t), 0);
    // Without a field there is no field colour; links are not built yet.
    DPColour colour;
    colour.space = DP_CS_DEVICE_RGB;
    EXPECT_EQ(dpTextGetFieldColour(t, &colour), 0);
    EXPECT_EQ(colour.space, DP_CS_NONE);
    char href[32] = "stale";
    EXPECT_EQ(dpTextGetHref(page, href, sizeof href, t), 0);
    EXPECT_STREQ(href, "");
}

// ---------------------------------------------------------------------------
// Glyph clusters

TEST_F(TextObjTest, Clusters) {
    ASSERT_EQ(Show("(a) Tj", kHelvetica), 0);
    DPTextObj* t = Only();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(dpTextClustersToCharString(t, nullptr), nullptr);
    ASSERT_EQ(dpTextAddClusterGlyph(t, 5, 9, 0x02, 0, 0, 500, 0), 0);
    int flags = 0;
    CharString* g = dpTextClustersToCharString(t, &flags);
    ASSERT_NE(g, nullptr);
    // One cluster, left to right: through the matrix, 500 units at 12 pt.
    ASSERT_EQ(g->count, 1u);
    EXPECT_EQ(flags, 0x02);
    EXPECT_EQ(g->chars[0].code, 5);
    EXPECT_EQ(g->chars[0].glyph[0], 9);
    EXPECT_NEAR(g->chars[0].x0, t->quad.p0.x, 1e-4);
    EXPECT_NEAR(g->chars[0].x1, t->quad.p0.x + 6, 1e-4);
    free(g);
    // Right to left: a copy of the chars carrying the glyph.
    t->runDirection = 1;
    g = dpTextClustersToCharString(t, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->chars[0].code, 5);
    EXPECT_EQ(g->chars[0].glyph[1], 9);
    EXPECT_FLOAT_EQ(g->chars[0].x1, t->chars->chars[0].x1);
    free(g);
    t->runDirection = 0;

    // Zero offsets and advances leave the pen in place.
    ASSERT_EQ(dpTextAddClusterGlyph(t, 6, 10, 0x04, 0, 0, 0, 0), 0);
    ASSERT_EQ(dpTextAddClusterGlyph(t, 7, 11, 0, 100, 50, 250, 0), 0);
    g = dpTextClustersToCharString(t, &flags);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->count, 3u);
    EXPECT_EQ(flags, 0x06);
    EXPECT_FLOAT_EQ(g->chars[1].x0, g->chars[1].x1);
    EXPECT_FLOAT_EQ(g->chars[1].y0, g->chars[1].y1);
    EXPECT_NEAR(g->chars[2].x0 - g->chars[1].x1, 1.2, 1e-4);
    EXPECT_NEAR(g->chars[2].y0 - g->chars[1].y1, 0.6, 1e-4);
    free(g);

    EXPECT_EQ(dpClusterGetGID(dpTextGetCluster(t, 2)), 11u);
    EXPECT_EQ(dpTextGetCluster(t, 3), nullptr);
    float ax = 0, ay = 0;
    dpClustersGetAdvance(dpTextGetClusters(t), &ax, &ay);
    EXPECT_FLOAT_EQ(ax, 750);
    EXPECT_EQ(dpClusterSetCID(dpTextGetCluster(t, 0), 0x12345), 5u);
    dpClusterSetGlyph(dpTextGetCluster(t, 0), 0x12345, 0x10009);
    EXPECT_EQ(dpClusterGetCID(dpTextGetCluster(t, 0)), 0x2345u);
    EXPECT_EQ(dpClusterGetGID(dpTextGetCluster(t, 0)), 9u);
    EXPECT_EQ(dpTextHasMissingGlyph(t), 0);
    EXPECT_STREQ(std::string(dpClustersToStr(dpTextGetCluster(t, 2))).c_str(),
                 "[cid:0007 gid:000b, x:100 y:50 dx:250 dy:0] ");

    // A list holding the shared empty record frees the others only.
    DPGlyphCluster* empty = dpClusterGetEmpty();
    dpTextGetCluster(t, 2)->next = empty;
    dpTextFreeClusters(t);
    EXPECT_EQ(dpTextGetClusters(t), nullptr);
    EXPECT_EQ(empty->gid, 0u);
    EXPECT_EQ(dpClusterGetEmpty(), empty);

    // A cid of 0 is found through the font (no map: the glyph id).
    ASSERT_EQ(dpTextAddClusterGlyph(t, 0, 42, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(dpClusterGetCID(dpTextGetClusters(t)), 42u);
    // Shaped only with bidi processing on and a visible first character.
    int bidi = dpGetDoBidi();
    dpSetDoBidi(1);
    EXPECT_EQ(dpTextIsShaped(t), 1);
    dpSetDoBidi(0);
    EXPECT_EQ(dpTextIsShaped(t), 0);
    dpSetDoBidi(bidi);
    dpTextFreeClusters(t);
}

// Copies never share owned blocks with their source.
TEST_F(TextObjTest, CopiesOwnTheirBlocks) {
    ASSERT_EQ(Show("(ab) Tj"), 0);
    DPTextObj* t = Only();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(dpTextAddClusterGlyph(t, 1, 1, 0, 0, 0, 0, 0), 0);
    int32_t n = 0;
    DPTextObj** parts = dpTextExplode(page->objectArena, t, &n);
    ASSERT_EQ(n, 2);
    for (int32_t i = 0; i < n; i++) {
        EXPECT_EQ(parts[i]->clusters, nullptr);
        EXPECT_EQ(parts[i]->nextPart, nullptr);
        EXPECT_NE(parts[i]->chars, t->chars);
    }
    free(parts);
    DPTextObj* c = dpVisObjAsText(dpTextCopy(t, page));
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c, t);
    EXPECT_EQ(c->clusters, nullptr);
    EXPECT_NE(c->chars, t->chars);
    dpTextFreeClusters(t);
}

}  // namespace
