// Paragraph line breaking and justification: scores of candidate lines,
// and paragraphs of test-made pages laid out under each alignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptljustify.h"
#include "dpd/text/dptlautofit.h"
#include "tests/dpd/text/galleyfittest.h"

namespace {

const char* kHelvetica =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

class TLJustifyTest : public GalleyFitTest {
protected:
    DPTextGroupObj* galley_ = nullptr;
    DPTLine* first_ = nullptr;
    DPRect box_{};

    // One paragraph of the text in a galley `width` wide from x = 72 (top
    // 720, bottom `bottom`), in Helvetica 10 unless another font is given.
    void MakePara(const std::string& text, int align, float width = 200, float bottom = 100,
                  const std::string& font = kHelvetica, int size = 10) {
        Make({{{72, 700, text}}}, {}, font, size);
        galley_ = Galleys(pages[0])[0];
        first_ = Lines(galley_)[0];
        EndPara(first_);
        first_->fitWidth = 0;  // a one-line galley keeps its width until it gets a box
        box_ = DPRect{720, 72, bottom, 72 + width};
        DPQuad q;
        quadFromRect(&q, &box_);
        dpGalleySetQuad(galley_, &q);
        SetAlign(align);
    }
    // An embedded DejaVu Sans whose glyphs are drawn (its hyphen among them),
    // every char 600 units wide.
    std::string DejaVu() {
        std::string widths;
        for (int c = 32; c <= 255; c++) widths += "600 ";
        extraObjects_[11] =
            "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [0 -200 1000 "
            "800] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 "
            "/FontFile2 12 0 R >>";
        extraObjects_[12] =
            PdfBuild::stream("", readTextFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
        return "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 32 /LastChar "
               "255 /Widths [" +
               widths + "] /Encoding /WinAnsiEncoding /FontDescriptor 11 0 R >>";
    }
    void SetAlign(int align) {
        DPObj name;
        dpObjSetName(dpStyleAlignToName(align), &name);
        ASSERT_EQ(dpTLSetParaAttr(first_, "TextAlign", &name), 0);
    }
    // The fit callback accepts every font for a hyphen (the test fonts have
    // no programs to show one).
    static int AnyFont(DPFont*, int, void*) { return 1; }
    int Layout(int align) {
        DPTLine* l = first_;
        return dpTLJustifyPara(&l, AnyFont, nullptr, align);
    }
    // The galley's lines that hold chars.
    std::vector<DPTLine*> Used() {
        std::vector<DPTLine*> out;
        for (DPTLine* l = dpGalleyOf(galley_)->firstLine; l; l = l->next)
            if (l->count) out.push_back(l);
        return out;
    }
    static std::string AllText(const std::vector<DPTLine*>& lines) {
        std::string s;
        for (DPTLine* l : lines)
            for (int32_t i = 0; i < l->count; i++) {
                if (dpTextIsSoftHyphen(l->chars[i])) continue;
                int u = dpTextGetUnichar(l->chars[i]);
                if (u >= 32 && u < 127) s += char(u);
            }
        return s;
    }
    // Where the line's last visible glyph ends, and its first starts.
    static float EndX(DPTLine* l) {
        for (int32_t i = l->count - 1; i >= 0; i--) {
            int u = dpTextGetUnichar(l->chars[i]);
            if (u > 32 && u != 0xE001) return dpVisObjAsText(l->chars[i])->chars->chars[0].x1;
        }
        return 0;
    }
    static float StartX(DPTLine* l) { return dpVisObjAsText(l->chars[0])->chars->chars[0].x0; }
};

std::string Words(int chars) {
    static const char* words[] = {"the",  "quick", "brown", "fox",     "jumps",   "over", "lazy",
                                  "dogs", "while", "seven", "wizards", "quietly", "hex",  "a"};
    std::string s;
    for (int i = 0; s.size() < size_t(chars); i++) {
        if (!s.empty()) s += ' ';
        s += words[(i * 7 + i / 3) % 14];
    }
    s.resize(size_t(chars));
    if (s.back() == ' ') s.back() = 'x';
    return s;
}

}  // namespace

// Advances, glyph widths and page distances of a 12-point char whose glyphs
// are 500 units wide.
TEST_F(TLJustifyTest, TextGeometry) {
    Make({{{72, 700, "ab c"}}});
    DPVisObj* a = Lines(Galleys(pages[0])[0])[0]->chars[0];
    DPFont* font = dpTextGetFont(a);
    EXPECT_NEAR(dpTextGetCharAdvance(a, font, 'a', 0), 6.0f, 1e-3);
    EXPECT_NEAR(dpTextGetCharAdvance(a, font, 'a', 12), 18.0f, 1e-3);  // 12 units of spacing
    EXPECT_NEAR(dpTextGetGlyphWidth(a, 'a'), 6.0f, 1e-3);
    EXPECT_NEAR(dpTextGetGlyphWidth(a, ' '), 3.0f, 1e-3);
    EXPECT_NEAR(dpTextFromPageDistance(a, 6), 0.5f, 1e-4);
    EXPECT_NEAR(dpTextFromPageDistance(a, -6), -0.5f, 1e-4);
    for (float d : {-7.5f, 0.0f, 3.25f, 100.0f})
        EXPECT_NEAR(dpTextToPageDistance(a, dpTextFromPageDistance(a, d)), d, 1e-3) << d;
    EXPECT_EQ(dpTextGetCharAdvance(nullptr, font, 'a', 0), 0);
    EXPECT_EQ(dpTextGetGlyphWidth(nullptr, 'a'), 0);
}

// Line scores: an empty line costs nothing itself and adds 50 to the next
// line with words; an overflowing line scores 5 more; a non-last line that
// leaves a tenth unfilled costs a tenth of the penalty weight; JustifyAll
// scores its last line's fill; a hyphen past the limit fails.
TEST(TLJustifyScore, Table) {
    JWord word{};
    struct Row {
        const char* what;
        int align;
        float x;
        bool words, next, hyphen;
        float expect;
    };
    const Row rows[] = {
        {"full line", 'F', 100, true, true, false, 0.5f},
        {"tenth unfilled", 'F', 90, true, true, false, 0.5f + 11},
        {"last line unfilled", 'F', 50, true, false, false, 0.5f},
        {"JustifyAll last line", 'A', 50, true, false, false, 0.5f + 55},
        {"overflow", 'L', 120, true, true, false, 0.5f + 5},
        {"empty line", 'F', 0, false, true, false, 0},
        {"hyphen", 'L', 100, true, true, true, 0.5f + 200},
    };
    for (const Row& r : rows) {
        JC jc;
        jcFillParams(&jc, r.align);
        JLine line{}, after{};
        line.wordRatio = line.charRatio = 1;
        line.left = 0, line.right = 100, line.x = r.x;
        line.words = r.words ? &word : nullptr;
        line.next = r.next ? &after : nullptr;
        line.hyphenated = r.hyphen;
        int32_t hyphens = 0;
        float carried = 0;
        EXPECT_NEAR(scoreJLine(&jc, &line, &hyphens, &carried), r.expect, 1e-3) << r.what;
        EXPECT_EQ(carried, r.words ? 0 : 50) << r.what;
        // The penalty an empty line carries goes to the next with words.
        if (r.words) {
            carried = 50, hyphens = 0;
            EXPECT_NEAR(scoreJLine(&jc, &line, &hyphens, &carried), r.expect + 50, 1e-3) << r.what;
            EXPECT_EQ(carried, 0) << r.what;
        }
    }
    JC jc;
    jcFillParams(&jc, 'L');
    JLine line{};
    line.wordRatio = line.charRatio = 1;
    line.right = 100, line.x = 100, line.words = &word, line.hyphenated = 1;
    int32_t hyphens = 1;  // Start allows one hyphen a paragraph
    float carried = 0;
    EXPECT_EQ(scoreJLine(&jc, &line, &hyphens, &carried), kJCFail);
}

// A line whose spaces take no room (synthetic spaces whose spacing cancels
// their glyph, as between a letter and its subscript) is not given a word
// ratio it cannot have: the line scores like any other.
TEST(TLJustifyScore, SpacesWithoutRoom) {
    JC jc;
    jcFillParams(&jc, 'F');
    JCChar first[] = {{'y', 5.35f, nullptr}, {0xE001, 0.0001f, nullptr}, {}};
    JCChar second[] = {{'1', 4.23f, nullptr}, {0xE001, 3.99f, nullptr}, {}};
    JWord b{second, 2, 0, 0, nullptr};
    JWord a{first, 2, 0, 0, &b};
    JLine line{};
    line.words = &a;
    line.left = 0, line.right = 11.19f, line.x = 13.57f;
    fitJLine(&jc, &line, nullptr, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(line.wordRatio, 1.0);
    int32_t hyphens = 0;
    float carried = 0;
    EXPECT_LT(scoreJLine(&jc, &line, &hyphens, &carried), 100);
}

// The parameter sets: centred text never hyphenates, no squeeze outside
// list layout, Start and End allow one hyphen.
TEST(TLJustifyScore, ParameterSets) {
    struct Row {
        int align;
        float minWord, maxWord, minChar, maxChar;
        int maxHyphens;
    };
    for (const Row& r :
         {Row{'F', 0.95f, 1.5f, 0.925f, 1.1f, 8}, Row{'A', 0.95f, 1.5f, 0.925f, 1.1f, 8},
          Row{'C', 1, 1, 1, 2, 0}, Row{'L', 1, 100, 1, 100, 1}, Row{'R', 1, 100, 1, 100, 1}}) {
        JC jc;
        jcFillParams(&jc, r.align);
        EXPECT_FLOAT_EQ(jc.minWordRatio, r.minWord) << char(r.align);
        EXPECT_FLOAT_EQ(jc.maxWordRatio, r.maxWord) << char(r.align);
        EXPECT_FLOAT_EQ(jc.minCharRatio, r.minChar) << char(r.align);
        EXPECT_FLOAT_EQ(jc.maxCharRatio, r.maxChar) << char(r.align);
        EXPECT_EQ(jc.maxHyphenLines, r.maxHyphens) << char(r.align);
        EXPECT_FLOAT_EQ(jc.lineCost, 0.5f);
        EXPECT_FLOAT_EQ(jc.bestScore, kJCFail);
    }
    JC jc;
    jcFillParams(&jc, 'Q');
    EXPECT_EQ(jc.maxWordRatio, 0);
}

// 300 chars of Helvetica 10 in a 200-point galley under Justify: every line
// but the last ends within 0.1 of the edge with its ratios in bounds; the
// text is kept.
TEST_F(TLJustifyTest, JustifiesToTheEdges) {
    const std::string text = Words(300);
    MakePara(text, 'F');
    ASSERT_EQ(Layout('F'), 0) << kvnErrorText();
    auto lines = Used();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(AllText(lines).size() >= text.size() - 40, true);
    std::string joined = AllText(lines);
    std::string squeezed;
    for (char c : text)
        if (c != ' ') squeezed += c;
    std::string got;
    for (char c : joined)
        if (c != ' ' && c != '-') got += c;
    EXPECT_EQ(got, squeezed);
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        EXPECT_NEAR(EndX(lines[i]), 272, 0.1) << i;
        EXPECT_NEAR(StartX(lines[i]), 72, 0.1) << i;
        // Spaces within [0.95, 1.5] of their width, letters within
        // [0.925, 1.1] of their advance.
        DPTLine* l = lines[i];
        for (int32_t k = 0; k + 2 < l->count; k++) {
            DPTextObj* t = dpVisObjAsText(l->chars[k]);
            DPTextObj* n = dpVisObjAsText(l->chars[k + 1]);
            float advance = n->chars->chars[0].x0 - t->chars->chars[0].x0;
            float natural = dpTextGetCharAdvance(l->chars[k], t->font,
                                                 dpTextGetCharCode(l->chars[k]), t->charSpacing);
            float ratio = advance / natural;
            if (dpTextGetUnichar(l->chars[k]) == ' ') {
                EXPECT_GE(ratio, 0.94f) << i << " " << k;
                EXPECT_LE(ratio, 1.51f) << i << " " << k;
            } else {
                EXPECT_GE(ratio, 0.915f) << i << " " << k;
                EXPECT_LE(ratio, 1.11f) << i << " " << k;
            }
        }
    }
    EXPECT_LT(EndX(lines.back()), 272.1);
}

// Centred, end and start paragraphs of the same text.
TEST_F(TLJustifyTest, AlignsCentreEndStart) {
    for (int align : {'C', 'R', 'L'}) {
        MakePara(Words(300), align);
        ASSERT_EQ(Layout(align), 0) << kvnErrorText();
        auto lines = Used();
        ASSERT_GE(lines.size(), 5u) << char(align);
        for (size_t i = 0; i < lines.size(); i++) {
            float left = StartX(lines[i]) - 72, right = 272 - EndX(lines[i]);
            EXPECT_GE(left, -0.1) << char(align) << i;
            EXPECT_GE(right, -0.1) << char(align) << i;
            if (align == 'C') {
                EXPECT_NEAR(left, right, 0.1) << i;
            }
            if (align == 'R') {
                EXPECT_NEAR(right, 0, 0.1) << i;
            }
            if (align == 'L') {
                EXPECT_NEAR(left, 0, 0.1) << i;
            }
        }
        // No Start line could take the next line's first word.
        for (size_t i = 0; align == 'L' && i + 1 < lines.size(); i++) {
            DPTLine* n = lines[i + 1];
            float word = 0;
            for (int32_t k = 0; k < n->count && dpTextGetUnichar(n->chars[k]) != ' '; k++) {
                DPTextObj* t = dpVisObjAsText(n->chars[k]);
                word +=
                    dpTextGetCharAdvance(n->chars[k], t->font, dpTextGetCharCode(n->chars[k]), 0);
            }
            EXPECT_GT(EndX(lines[i]) + 2.78f + word, 272 - 0.2f) << i;
        }
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
    }
}

// Words set apart by kerning rather than spaces (as TeX writes them) are
// joined by the engine's synthetic spaces: those are measured as they are
// drawn, so Justify lines end at the edge and End lines flush right.
TEST_F(TLJustifyTest, KernedWordsReachTheEdges) {
    std::string words = Words(300), shown;
    for (char c : words) shown += c == ' ' ? std::string(")-400(") : std::string(1, c);
    for (int align : {'F', 'R'}) {
        SCOPED_TRACE(char(align));
        MakePara(") Tj [(" + shown + ")] TJ (", align);
        int synthetic = 0;
        for (int32_t i = 0; i < first_->count; i++) {
            EXPECT_NE(dpTextGetUnichar(first_->chars[i]), ' ');
            synthetic += dpTextGetUnichar(first_->chars[i]) == 0xE001;
        }
        ASSERT_GT(synthetic, 30);
        ASSERT_EQ(Layout(align), 0) << kvnErrorText();
        auto lines = Used();
        ASSERT_GE(lines.size(), 5u);
        for (size_t i = 0; i + (align == 'F' ? 1 : 0) < lines.size(); i++) {
            EXPECT_NEAR(EndX(lines[i]), 272, 0.1) << i;
            if (align == 'F') {
                EXPECT_NEAR(StartX(lines[i]), 72, 0.1) << i;
            }
        }
        EXPECT_LT(EndX(lines.back()), 272.1);
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
    }
}

// Bad input: one word of 10,000 chars and 5,000 one-letter words are laid
// out in bounded time.
TEST_F(TLJustifyTest, HugeParagraphs) {
    for (const std::string& text : {std::string(10000, 'm'), [] {
                                        std::string s;
                                        for (int i = 0; i < 5000; i++) s += i ? " a" : "a";
                                        return s;
                                    }()}) {
        MakePara(text, 'F', 200, 100);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(Layout('F'), 0) << kvnErrorText();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(s, 20.0);
        std::string got = AllText(Used());
        size_t letters = 0;
        for (char c : got) letters += c != ' ' && c != '-';
        EXPECT_EQ(letters, text.size() == 10000 ? 10000u : 5000u);
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
    }
}

// A paragraph of 849 chars is searched, one of 850 laid out greedily.
TEST_F(TLJustifyTest, SearchBelow850Chars) {
    for (int chars : {849, 850}) {
        MakePara(Words(chars - 1), 'L', 400);
        ASSERT_EQ(first_->count, chars);
        JC jc;
        jcFillParams(&jc, 'L');
        DPTLine* l = first_;
        ASSERT_EQ(dpTLJustifyParaWith(&jc, &l), 0) << kvnErrorText();
        EXPECT_EQ(jc.count, chars);
        EXPECT_EQ(jc.search, chars < 850 ? 1 : 0) << chars;
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
    }
}

// An empty paragraph (its break alone) is accepted and keeps its break; an
// empty line answers 0.
TEST_F(TLJustifyTest, EmptyParagraph) {
    MakePara("x", 'F');
    ASSERT_EQ(dpTLRemoveChar(first_, 0), 0);
    ASSERT_EQ(first_->count, 1);
    DPVisObj* brk = first_->chars[0];
    EXPECT_EQ(Layout('F'), 0) << kvnErrorText();
    EXPECT_EQ(first_->count, 1);
    EXPECT_EQ(first_->chars[0], brk);
    DPTLine* none = nullptr;
    EXPECT_EQ(dpTLJustifyPara(&none, nullptr, nullptr, 'F'), 0);
}

// Hyphenation: words with digits or mixed case are never hyphenated,
// centred text and "NoHyphenate" paragraphs never, Start at most once;
// Justify may hyphenate the plain words.
TEST_F(TLJustifyTest, Hyphenation) {
    ASSERT_EQ(dpSetHyphenationDict(ZV_SOURCE_DIR "/resources/hyphenation/hyph-en-us.tex"), 0);
    const std::string plain =
        "international representation communication establishment administration "
        "characteristically responsibilities understandably organisation";
    std::string digits, mixed;
    for (size_t i = 0; i < plain.size(); i++)  // a digit in every word
        digits += i > 2 && plain[i - 3] == ' ' ? '3' : plain[i];
    for (size_t i = 0; i < plain.size(); i++)
        mixed += (i % 7 == 3 && plain[i] != ' ') ? char(plain[i] - 32) : plain[i];
    struct Row {
        const char* what;
        std::string text;
        int align;
        bool noHyphenate;
        int atMost;
        bool some;
    };
    const Row rows[] = {
        {"plain Justify", plain, 'F', false, 99, true}, {"digits", digits, 'F', false, 0, false},
        {"mixed case", mixed, 'F', false, 0, false},    {"centred", plain, 'C', false, 0, false},
        {"NoHyphenate", plain, 'F', true, 0, false},    {"Start", plain, 'L', false, 1, false},
        {"End", plain, 'R', false, 1, false},
    };
    for (const Row& r : rows) {
        MakePara(r.text, r.align, 110, 100, DejaVu());
        if (r.noHyphenate) {
            DPObj yes{};
            yes.type = DP_BOOL;
            yes.u.i = 1;
            ASSERT_EQ(dpTLSetParaAttr(first_, "NoHyphenate", &yes), 0);
        }
        ASSERT_EQ(Layout(r.align), 0) << r.what << kvnErrorText();
        int hyphens = 0;
        auto lines = Used();
        for (DPTLine* l : lines)
            for (int32_t i = 0; i < l->count; i++) hyphens += dpTextIsSoftHyphen(l->chars[i]);
        EXPECT_LE(hyphens, r.atMost) << r.what;
        if (r.some) {
            EXPECT_GE(hyphens, 1) << r.what;
        }
        std::string got;
        for (char c : AllText(lines))
            if (c != ' ') got += c;
        std::string want;
        for (char c : r.text)
            if (c != ' ') want += c;
        EXPECT_EQ(got, want) << r.what;
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
    }
    dpSetHyphenationDict("");
}

// A layout that fails part-way (the hyphen it chose shown by no font: the
// paragraph's font draws none and, without a name, has no fall-back)
// after chars were handed on to later lines and the line-end hyphen of the
// last layout was left out: every char is back in its line, at its place,
// in the display list, and no hyphen the layout made is left behind.
TEST_F(TLJustifyTest, FailedLayoutPutsEveryCharBack) {
    ASSERT_EQ(dpSetHyphenationDict(ZV_SOURCE_DIR "/resources/hyphenation/hyph-en-us.tex"), 0);
    std::string nameless = simpleFont();
    const std::string name = "/BaseFont /TestSans ";
    ASSERT_NE(nameless.find(name), std::string::npos);
    nameless.erase(nameless.find(name), name.size());
    MakePara(
        "See.... inter-national representation communication establishment "
        "administration characteristically responsibilities understandably organisation",
        'F', 110, 100, nameless, 10);
    // The '-' is the line-end hyphen a layout put in; the four full stops a
    // detected dot leader, which the layout collapses into a tab char.
    DPVisObj* old = first_->chars[13];
    ASSERT_EQ(dpTextGetUnichar(old), '-');
    ASSERT_EQ(dpVisObjSetIntProp(doc, old, "SoftHyphen", 1), 0);
    ASSERT_TRUE(dpTextIsSoftHyphen(old));
    DPVisObj* leader = first_->chars[3];
    DPTextObj* lt = dpVisObjAsText(leader);
    ASSERT_EQ(dpTextGetUnichar(leader), '.');
    lt->attribs = dpDictCreate(doc);
    ASSERT_EQ(dpDictPutInt(lt->attribs, "TabLeader", 1), 0);
    ASSERT_EQ(dpDictPutInt(lt->attribs, "Len", 3), 0);
    DPFont* leaderFont = lt->font;
    struct Place {
        DPTLine* line;
        DPVisObj* chr;
        DPMatrix m;
    };
    std::vector<Place> before;
    for (DPTLine* l : Used())
        for (int32_t i = 0; i < l->count; i++)
            before.push_back({l, l->chars[i], *dpTextGetMatrix(l->chars[i])});
    const size_t lines = Used().size();
    kvnErrorClear();
    ASSERT_NE(Layout('F'), 0) << "the layout needs a hyphen no font shows";
    auto after = Used();
    EXPECT_EQ(after.size(), lines);
    size_t k = 0;
    for (DPTLine* l : after)
        for (int32_t i = 0; i < l->count; i++, k++) {
            ASSERT_LT(k, before.size());
            EXPECT_EQ(l, before[k].line) << k;
            EXPECT_EQ(l->chars[i], before[k].chr) << k;
            const DPMatrix& m = *dpTextGetMatrix(l->chars[i]);
            EXPECT_FLOAT_EQ(m.e, before[k].m.e) << k;
            EXPECT_FLOAT_EQ(m.f, before[k].m.f) << k;
            EXPECT_TRUE(dpPageHasVisObj(pages[0], l->chars[i])) << k;
        }
    EXPECT_EQ(k, before.size());
    // The leader is the full stop it was, its length kept.
    EXPECT_EQ(dpTextGetUnichar(leader), '.');
    EXPECT_EQ(lt->font, leaderFont);
    EXPECT_FALSE(dpTextIsControl(leader, 9));
    DPObj* len = dpDictValue(lt->attribs, "Len");
    ASSERT_NE(len, nullptr);
    EXPECT_EQ(len->u.i, 3);
    // The galley holds the paragraph's chars and nothing the layout made.
    size_t children = 0;
    for (DPVisObj* c = dpGroupGetFirstChild(galley_); c; c = c->next) children++;
    EXPECT_EQ(children, before.size());
    dpSetHyphenationDict("");
}

// A word that overflows its line by less than 0.2 stays on it; by more it
// goes to the next line (Start, 12-point chars 6 wide, spaces 3: "aaaa bbbb"
// is 51 wide).
TEST_F(TLJustifyTest, SmallOverflowStays) {
    for (float width : {50.9f, 50.7f}) {
        MakePara("aaaa bbbb", 'L', width, 100, "", 12);
        ASSERT_EQ(Layout('L'), 0) << kvnErrorText();
        EXPECT_EQ(Used().size(), width > 50.8f ? 1u : 2u) << width;
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
    }
}

// A single-line galley whose line keeps its width takes an overflowing word
// on its only line and grows to it.
TEST_F(TLJustifyTest, FitWidthOverflow) {
    MakePara("aaaa bbbbbbbbbbbb", 'L', 50, 680, "", 12);
    first_->fitWidth = 1;
    int option = dpGetLayoutOption();
    dpSetLayoutOption(0);  // the overflow is allowed with the layout option off
    int rc = Layout('L');
    dpSetLayoutOption(option);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    auto lines = Used();
    ASSERT_EQ(lines.size(), 1u);
    DPRect box;
    dpGalleyGetBBox(galley_, &box);
    EXPECT_GT(box.right, 72 + 95);  // the line is 99 wide
}

// The last line of a Justify paragraph keeps natural spacing, JustifyAll
// spreads it; a line ending in a forced break is not spread.
TEST_F(TLJustifyTest, LastLineAndForcedBreak) {
    for (int align : {'F', 'A'}) {
        MakePara(Words(120), align);
        ASSERT_EQ(Layout(align), 0) << kvnErrorText();
        auto lines = Used();
        ASSERT_GE(lines.size(), 2u);
        float end = EndX(lines.back());
        if (align == 'A') {
            EXPECT_NEAR(end, 272, 0.1);
        } else {
            EXPECT_LT(end, 271);
        }
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
    }
    MakePara("one two three four five six seven eight nine ten eleven twelve", 'F');
    InsertControl(first_, 8, 13);  // after "one two "
    ASSERT_EQ(Layout('F'), 0) << kvnErrorText();
    auto lines = Used();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(dpTLEndsWithLineBreak(lines[0]));
    EXPECT_LT(EndX(lines[0]), 150);
    EXPECT_EQ(AllText({lines[1]}).substr(0, 5), "three");
}

// A paragraph of a thousand short lines, each ended by a line break: their
// scores sum far past any single line's, and the layout still succeeds with
// every line kept.
TEST_F(TLJustifyTest, ThousandShortLines) {
    const int n = 1000;
    std::string text;
    for (int i = 0; i < n; i++) text += "ab ";
    for (int align : {'L', 'F'}) {
        SCOPED_TRACE(align);
        MakePara(text, align);
        for (int i = n - 1; i >= 1; i--) InsertControl(first_, 3 * i, 13);
        ASSERT_EQ(Layout(align), 0) << kvnErrorText();
        auto lines = Used();
        ASSERT_EQ(lines.size(), size_t(n));
        for (DPTLine* l : lines) EXPECT_EQ(AllText({l}).substr(0, 2), "ab");
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
    }
}

// Centred text wider than its measure starts at its left edge; trailing
// spaces do not count at the end of an End line.
TEST_F(TLJustifyTest, CentreOverhangAndTrailingSpaces) {
    MakePara("incomprehensibilities", 'C', 60);
    ASSERT_EQ(Layout('C'), 0) << kvnErrorText();
    EXPECT_NEAR(StartX(Used()[0]), 72, 0.1);
    for (DPPage* p : pages) dpPageFree(p);
    pages.clear();
    MakePara("end aligned   ", 'R');
    ASSERT_EQ(Layout('R'), 0) << kvnErrorText();
    EXPECT_NEAR(EndX(Used()[0]), 272, 0.1);
}

// The paragraph break takes the largest size on its line.
TEST_F(TLJustifyTest, BreakTakesLargestSize) {
    MakePara("small Big small", 'L');
    dpTextSetFontSize(first_->chars[6], 14);
    DPVisObj* brk = first_->chars[first_->count - 1];
    ASSERT_EQ(Layout('L'), 0) << kvnErrorText();
    EXPECT_NEAR(dpTextGetNominalSize(brk), 14, 1e-3);
}

// Right and centre tab segments end at and centre on their stops; a
// decimal stop fails its branch and the text is still laid out.
TEST_F(TLJustifyTest, TabSegments) {
    struct Row {
        int type;
        float pos;
    };
    for (Row r : {Row{'R', 150}, Row{'C', 100}, Row{'D', 100}}) {
        MakePara("ab#cd", 'L');
        ASSERT_EQ(dpTextMakeTab(first_->page, first_->chars[2]), 0);
        DPDict* para = dpTLGetParaDict(first_, nullptr);
        ASSERT_NE(para, nullptr);
        ASSERT_NE(dpParaAddTab(para, r.type, r.pos), nullptr);
        JC jc;
        jcFillParams(&jc, 'L');
        int rc = createJCFromTLine(&jc, first_);
        freeJC(&jc);
        ASSERT_EQ(rc, 0) << char(r.type) << kvnErrorText();
        auto lines = Used();
        std::string all = AllText(lines);
        EXPECT_NE(all.find("ab"), std::string::npos);
        EXPECT_NE(all.find("cd"), std::string::npos);
        DPTLine* l = nullptr;
        int32_t c = -1;
        for (DPTLine* x : lines)
            for (int32_t i = 0; i < x->count; i++)
                if (dpTextGetUnichar(x->chars[i]) == 'c') l = x, c = i;
        ASSERT_NE(l, nullptr);
        float start = dpVisObjAsText(l->chars[c])->chars->chars[0].x0;
        float end = dpVisObjAsText(l->chars[c + 1])->chars->chars[0].x1;
        if (r.type == 'R') {
            EXPECT_NEAR(end, 72 + r.pos, 0.1);
        }
        if (r.type == 'C') {
            EXPECT_NEAR((start + end) / 2, 72 + r.pos, 0.1);
        }
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
    }
}

// Bad input: 2,000 tabs in one paragraph, each followed by a letter, under
// Left, Centre and Right stops: every tab is placed (a segment or a new
// line) without the branches multiplying, and no char is lost.
TEST_F(TLJustifyTest, TwoThousandTabs) {
    std::string text = "a";
    for (int i = 0; i < 2000; i++) text += "#b";
    MakePara(text, 'L');
    for (int32_t i = 1; i + 1 < first_->count; i += 2)
        ASSERT_EQ(dpTextMakeTab(first_->page, first_->chars[i]), 0) << i;
    DPDict* para = dpTLGetParaDict(first_, nullptr);
    ASSERT_NE(para, nullptr);
    ASSERT_NE(dpParaAddTab(para, 'L', 50), nullptr);
    ASSERT_NE(dpParaAddTab(para, 'C', 100), nullptr);
    ASSERT_NE(dpParaAddTab(para, 'R', 150), nullptr);
    ASSERT_EQ(Layout('L'), 0) << kvnErrorText();
    auto lines = Used();
    std::string all = AllText(lines);
    EXPECT_EQ(std::count(all.begin(), all.end(), 'b'), 2000);
    EXPECT_EQ(all.substr(0, 1), "a");
    int tabs = 0;
    for (DPTLine* l : lines)
        for (int32_t i = 0; i < l->count; i++) tabs += dpTextGetUnichar(l->chars[i]) == 9;
    EXPECT_EQ(tabs, 2000);
    EXPECT_GT(lines.size(), 100u);
}
