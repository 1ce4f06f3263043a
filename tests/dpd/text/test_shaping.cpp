// Shaping of text lines: Arabic drawn with the nominal glyphs of a CID
// TrueType font (DejaVu Sans) is shaped into its joining forms, held
// against FreeType's own cmap of the presentation forms; the cases where
// nothing may be shaped; how glyphs go to chars; the shaped page saved and
// read back by other tools; fonts HarfBuzz can do nothing with.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpunigidmap.h"
#include "dpd/font/program/dpfreetype.h"
#include "dpd/text/dpshaping.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextcluster.h"
#include "dpd/text/dptlbidi.h"
#include "dpd/text/dptledit.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlreflow.h"
#include "global/core/kvnscope.h"
#include "tests/checkers.h"
#include "tests/dpd/content/texttest.h"

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Glyph indices of DejaVu Sans straight from FreeType.
class DejaVuCmap {
public:
    DejaVuCmap() {
        if (FT_Init_FreeType(&lib_) == 0 && FT_New_Face(lib_, kDejaVu, 0, &face_) != 0)
            face_ = nullptr;
    }
    ~DejaVuCmap() {
        if (face_) FT_Done_Face(face_);
        if (lib_) FT_Done_FreeType(lib_);
    }
    DejaVuCmap(const DejaVuCmap&) = delete;
    DejaVuCmap& operator=(const DejaVuCmap&) = delete;
    bool ok() const { return face_ != nullptr; }
    unsigned gid(char32_t u) const { return face_ ? FT_Get_Char_Index(face_, FT_ULong(u)) : 0; }

private:
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
};

constexpr char16_t kBeh = 0x0628, kYeh = 0x064A, kTeh = 0x062A, kLam = 0x0644, kAlef = 0x0627;

std::string Hex4(unsigned v) {
    char s[8];
    snprintf(s, sizeof s, "%04X", v & 0xFFFF);
    return s;
}

class ShapingTest : public ContentPageTest {
public:
    DejaVuCmap cmap;
    char16_t missing = 0;  // an Arabic letter DejaVu Sans has no glyph for

protected:
    void SetUp() override {
        ContentPageTest::SetUp();
        if (!cmap.ok()) GTEST_SKIP() << "no DejaVu Sans";
        for (char16_t u = 0x08A0; u < 0x0900 && !missing; u++)
            if (!cmap.gid(u)) missing = u;
        dpSetDoBidi(1);
    }
    void TearDown() override {
        dpSetDoBidi(0);
        ContentPageTest::TearDown();
    }
    // The code that shows the character: its nominal glyph (CIDs are glyph
    // indices); 0x0F00 + n for the n-th character without one.
    // U+FFFF stands for code 0x0F01, which ToUnicode maps to a whole word.
    unsigned Code(char16_t u) const {
        if (u == 0xFFFF) return 0x0F01;
        if (unsigned g = cmap.gid(u)) return g;
        return u == missing ? 0x0F00 : 0;
    }
    // A Type 0 font over DejaVu Sans (Identity-H, identity CIDToGID) whose
    // ToUnicode reads every code of `chars`.
    std::vector<std::string> FontObjects(const std::u16string& chars, const std::string& program) {
        std::map<unsigned, char16_t> pairs;
        for (char16_t u : chars) pairs[Code(u)] = u;
        return FontObjects(pairs, program);
    }
    std::vector<std::string> FontObjects(const std::map<unsigned, char16_t>& pairs,
                                         const std::string& program) {
        std::string bf = "<0F01> <062806460627>\n";
        for (auto& [code, u] : pairs)
            if (u != 0xFFFF) bf += "<" + Hex4(code) + "> <" + Hex4(u) + ">\n";
        std::string toUnicode =
            "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
            std::to_string(pairs.size() + 1 - pairs.count(0x0F01)) + " beginbfchar\n" + bf +
            "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end";
        return {"<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H "
                "/DescendantFonts [11 0 R] /ToUnicode 12 0 R >>",
                "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo "
                "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 13 "
                "0 R /DW 600 /CIDToGIDMap /Identity >>",
                PdfBuild::stream("", toUnicode),
                "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [0 -200 "
                "1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 "
                "/FontFile2 14 0 R >>",
                PdfBuild::stream("", program)};
    }
    // The page drawing each text in display order (a right-to-left text
    // turned round), one line each, 14 points apart; its lines as begin-edit
    // makes them, paragraphs ended.
    DPTLine* Lines(const std::vector<std::u16string>& reading,
                   const std::string& program = readTextFile(kDejaVu)) {
        std::u16string all;
        std::string content = "BT /F1 12 Tf";
        float y = 700;
        for (const std::u16string& s : reading) {
            all += s;
            const bool rtl = !s.empty() && s[0] >= 0x0600;
            std::string hex;
            for (size_t i = 0; i < s.size(); i++)
                hex += Hex4(Code(rtl ? s[s.size() - 1 - i] : s[i]));
            content += " 1 0 0 1 100 " + std::to_string(int(y)) + " Tm <" + hex + "> Tj";
            y -= 14;
        }
        content += " ET";
        if (Parse(content, "/Font << /F1 10 0 R >>", FontObjects(all, program))) return nullptr;
        int status = -1;
        DPTLine* first = tlwBuildPageLines(page, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(tlwEndChains(page), 0);
        if (first) {
            EXPECT_EQ(tlwChainParagraphs(first), 0);
        }
        return first;
    }
    static std::vector<DPVisObj*> Letters(DPTLine* line) {
        std::vector<DPVisObj*> out;
        for (int32_t i = 0; line && i < line->count; i++)
            if (!dpTextIsBreak(line->chars[i])) out.push_back(line->chars[i]);
        return out;
    }
    static DPVisObj* CharOf(DPTLine* first, char16_t u) {
        for (DPTLine* l = first; l; l = l->next)
            for (int32_t i = 0; i < l->count; i++)
                if (dpTextGetUnichar(l->chars[i]) == u) return l->chars[i];
        return nullptr;
    }
    static int Gid(DPVisObj* c) {
        DPGlyphCluster* cl = dpTextGetClusters(c);
        return cl ? int(dpClusterGetGID(cl)) : -1;
    }
    static int Clustered(DPTLine* first) {
        int n = 0;
        for (DPTLine* l = first; l; l = l->next)
            for (int32_t i = 0; i < l->count; i++) n += dpTextGetClusters(l->chars[i]) != nullptr;
        return n;
    }
};

// ---------------------------------------------------------------------------
// Shaped into joining forms

TEST_F(ShapingTest, ArabicTakesItsJoiningForms) {
    DPTLine* first = Lines({{kBeh, kYeh, kTeh}});
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(dpPageApplyBidi(page), 0);
    std::vector<DPVisObj*> chars = Letters(first);
    ASSERT_EQ(chars.size(), 3u);
    // Reading order: beh initial, yeh medial, teh final.
    const std::vector<std::pair<char16_t, char32_t>> forms{
        {kBeh, 0xFE91}, {kYeh, 0xFEF4}, {kTeh, 0xFE96}};
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dpTextGetUnichar(chars[i]), forms[i].first);
        EXPECT_EQ(Gid(chars[i]), int(cmap.gid(forms[i].second)));
        EXPECT_NE(Gid(chars[i]), int(Code(forms[i].first)));
        EXPECT_EQ(dpClusterGetFlags(dpTextGetClusters(chars[i])), 0);
        EXPECT_GT(dpClusterGetAdvance(dpTextGetClusters(chars[i])), 0);
        EXPECT_TRUE(dpTextIsShaped(chars[i]));
    }
}

TEST_F(ShapingTest, LamAlefLigatureLeavesTheAlefAnInvisibleGlyph) {
    DPTLine* first = Lines({{kLam, kAlef}});
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(dpPageApplyBidi(page), 0);
    DPVisObj* lam = CharOf(first, kLam);
    DPVisObj* alef = CharOf(first, kAlef);
    ASSERT_NE(lam, nullptr);
    ASSERT_NE(alef, nullptr);
    EXPECT_EQ(Gid(lam), int(cmap.gid(0xFEFB)));
    unsigned invisible = cmap.gid(0x200B) ? cmap.gid(0x200B) : cmap.gid(0x20);
    EXPECT_EQ(Gid(alef), int(invisible));
    EXPECT_EQ(dpClusterGetFlags(dpTextGetClusters(alef)), 1);
    EXPECT_EQ(dpTextCharIsLTR(alef), 0);
}

// An edit and the reflow after it shape the paragraph again: with the teh
// deleted, the yeh ends the word and takes its final form.
TEST_F(ShapingTest, ReflowShapesTheEditedParagraphAgain) {
    DPTLine* first = Lines({{kBeh, kYeh, kTeh}});
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(dpPageApplyBidi(page), 0);
    DPVisObj* yeh = CharOf(first, kYeh);
    ASSERT_NE(yeh, nullptr);
    EXPECT_EQ(Gid(yeh), int(cmap.gid(0xFEF4)));
    int32_t teh = -1;
    for (int32_t i = 0; i < first->count; i++)
        if (dpTextGetUnichar(first->chars[i]) == kTeh) teh = i;
    ASSERT_GE(teh, 0);
    ASSERT_EQ(dpTLDeleteChar(first, teh), 0);
    ASSERT_EQ(dpTLReflow(first), 0) << kvnErrorText();
    EXPECT_EQ(Gid(CharOf(first, kYeh)), int(cmap.gid(0xFEF2)));
    EXPECT_EQ(Gid(CharOf(first, kBeh)), int(cmap.gid(0xFE91)));
}

// A line drawn as a shaping engine leaves it (the joining forms' glyphs,
// each read through ToUnicode as its letter) is shaped into the glyphs it
// is drawn with: shaping a page again does not change how it looks.
TEST_F(ShapingTest, TextDrawnInJoiningFormsKeepsItsGlyphs) {
    // Reading order, letter and the form the page draws: "bayt kutub
    // alaykum madrasa" (no lam-alef, whose ligature has no letter of its
    // own); a letter standing alone is drawn with its nominal glyph.
    const std::vector<std::pair<char16_t, char32_t>> reading{
        {0x0628, 0xFE91}, {0x064A, 0xFEF4}, {0x062A, 0xFE96}, {u' ', u' '},
        {0x0643, 0xFEDB}, {0x062A, 0xFE98}, {0x0628, 0xFE90}, {u' ', u' '},
        {0x0639, 0xFECB}, {0x0644, 0xFEE0}, {0x064A, 0xFEF4}, {0x0643, 0xFEDC},
        {0x0645, 0xFEE2}, {u' ', u' '},   {0x0645, 0xFEE3}, {0x062F, 0xFEAA},
        {0x0631, 0x0631}, {0x0633, 0xFEB3}, {0x0629, 0xFE94}};
    std::map<unsigned, char16_t> pairs;
    std::string hex;
    for (auto it = reading.rbegin(); it != reading.rend(); ++it) {
        const unsigned gid = cmap.gid(it->second);
        ASSERT_NE(gid, 0u) << std::hex << unsigned(it->second);
        pairs[gid] = it->first;
        hex += Hex4(gid);
    }
    ASSERT_EQ(Parse("BT /F1 12 Tf 1 0 0 1 100 700 Tm <" + hex + "> Tj ET",
                    "/Font << /F1 10 0 R >>", FontObjects(pairs, readTextFile(kDejaVu))),
              0);
    int status = -1;
    DPTLine* first = tlwBuildPageLines(page, &status);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(tlwEndChains(page), 0);
    ASSERT_EQ(dpPageApplyBidi(page), 0);
    int letters = 0, kept = 0;
    std::string changed;
    for (DPTLine* l = first; l; l = l->next)
        for (int32_t i = 0; i < l->count; i++) {
            DPVisObj* c = l->chars[i];
            const int u = dpTextGetUnichar(c);
            if (u < 0x0600 || u > 0x06FF) continue;
            letters++;
            if (Gid(c) == int(dpTextGetCharCode(c)))
                kept++;
            else
                changed += " " + Hex4(unsigned(u)) + ":" + std::to_string(Gid(c)) + "/" +
                           std::to_string(dpTextGetCharCode(c));
        }
    EXPECT_EQ(letters, 16);
    EXPECT_EQ(kept, letters) << changed;
}

// ---------------------------------------------------------------------------
// Where nothing is shaped

TEST_F(ShapingTest, EdgeCases) {
    const std::u16string word{kBeh, kYeh, kTeh};
    struct Case {
        const char* name;
        std::vector<std::u16string> lines;
        std::function<void(ShapingTest*, DPTLine*)> run;
    };
    const std::vector<Case> cases{
        {"bidi option off: nothing shaped",
         {word},
         [](ShapingTest*, DPTLine* first) {
             dpSetDoBidi(0);
             dpTLChainShape(first);
             dpTLShape(first);
             dpSetDoBidi(1);
             EXPECT_EQ(Clustered(first), 0);
         }},
        {"bidi option 2: lines not shaped",
         {word},
         [](ShapingTest*, DPTLine* first) {
             dpSetDoBidi(2);
             dpTLChainShape(first);
             dpSetDoBidi(1);
             EXPECT_EQ(Clustered(first), 0);
         }},
        {"Latin in a font with Arabic: never shaped",
         {u"abc xyz"},
         [](ShapingTest*, DPTLine* first) {
             dpTLChainShape(first);
             EXPECT_EQ(Clustered(first), 0);
             ASSERT_GT(first->count, 0);
             std::vector<ichar> text;
             for (int32_t i = 0; i < first->count; i++)
                 text.push_back(ichar(dpTextGetUnichar(first->chars[i])));
             EXPECT_EQ(dpTLShapeRun(first, text.data(), 0, 2), 0);
         }},
        {"a Unicode-coded char: its line left alone",
         {word},
         [](ShapingTest*, DPTLine* first) {
             dpVisObjAsText(first->chars[1])->textFlags |= DP_TEXT_IS_UNICODE;
             dpTLChainShape(first);
             EXPECT_EQ(Clustered(first), 0);
             dpVisObjAsText(first->chars[1])->textFlags &= uint16_t(~DP_TEXT_IS_UNICODE);
             dpTLChainShape(first);
             EXPECT_EQ(Clustered(first), 3);
         }},
        {"a closing paragraph break: all but the break shaped",
         {word},
         [](ShapingTest* t, DPTLine* first) {
             ASSERT_TRUE(dpTLEndsWithParaBreak(first));
             dpTLChainShape(first);
             EXPECT_EQ(dpTextGetClusters(first->chars[first->count - 1]), nullptr);
             EXPECT_EQ(Clustered(first), first->count - 1);
             // The teh reads last: it takes its final form, joined to nothing
             // after it.
             EXPECT_EQ(Gid(CharOf(first, kTeh)), int(t->cmap.gid(0xFE96)));
         }},
        {"a one-space run: skipped",
         {std::u16string{kBeh, u' ', kTeh}},
         [](ShapingTest*, DPTLine* first) {
             int32_t space = -1;
             std::vector<ichar> text;
             for (int32_t i = 0; i < first->count; i++) {
                 int u = dpTextGetUnichar(first->chars[i]);
                 if (u == 32 || u == 0xE001) space = i;
                 text.push_back(ichar(u == 0xE001 ? 32 : u));
             }
             ASSERT_GE(space, 0);
             EXPECT_EQ(dpTLShapeRun(first, text.data(), space, space), 0);
             EXPECT_EQ(Clustered(first), 0);
         }},
        {"a code read as a whole word keeps its glyph",
         {std::u16string{kBeh, 0xFFFF, kTeh}},
         [](ShapingTest*, DPTLine* first) {
             dpTLChainShape(first);
             int32_t word = -1;
             for (int32_t i = 0; i < first->count; i++)
                 if (dpTextGetCharCode(first->chars[i]) == 0x0F01) word = i;
             ASSERT_GE(word, 0);
             EXPECT_EQ(dpTextGetClusters(first->chars[word]), nullptr);
             EXPECT_NE(dpTextGetClusters(CharOf(first, kBeh)), nullptr);
             EXPECT_NE(dpTextGetClusters(CharOf(first, kTeh)), nullptr);
         }},
        {"glyph 0 in an Arabic font: no clusters for that char",
         {std::u16string{kBeh, 0, kTeh}},
         [](ShapingTest* t, DPTLine* first) {
             dpTLChainShape(first);
             EXPECT_EQ(dpTextGetClusters(CharOf(first, t->missing)), nullptr);
             EXPECT_NE(dpTextGetClusters(CharOf(first, kBeh)), nullptr);
             EXPECT_NE(dpTextGetClusters(CharOf(first, kTeh)), nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::u16string> lines = c.lines;
        bool needsMissing = false;
        for (std::u16string& l : lines)
            for (char16_t& u : l)
                if (!u) u = missing, needsMissing = true;
        if (needsMissing && !missing) continue;  // DejaVu Sans draws every letter tried
        DPTLine* first = Lines(lines);
        ASSERT_NE(first, nullptr);
        // Reading order as begin-edit leaves it, the clusters dropped.
        dpTLChainApplyBidi(first);
        dpTLParaFreeClusters(first);
        ASSERT_EQ(Clustered(first), 0);
        c.run(this, first);
    }
}

// ---------------------------------------------------------------------------
// Glyphs to chars

TEST(ShapeAssign, GlyphsGoToTheirChars) {
    struct Case {
        const char* name;
        bool forward;
        std::u16string text;
        std::vector<DPShapedGlyph> glyphs;
        std::vector<int> own;                 // glyphs of each char shaped alone
        std::map<uint32_t, std::string> names;  // glyph names
        std::vector<int32_t> expected;
    };
    const uint32_t dotted = 99;
    const std::vector<Case> cases{
        {"one glyph a cluster", true, u"abc", {{1, 0}, {2, 1}, {3, 2}}, {1, 1, 1}, {}, {0, 1, 2}},
        {"a cluster of two chars, one glyph each", true, u"ab", {{1, 0}, {2, 0}}, {1, 1}, {},
         {0, 1}},
        {"the first char gives two glyphs alone", true, u"ab", {{1, 0}, {2, 0}, {3, 0}}, {2, 1},
         {}, {0, 0, 1}},
        {"a dotted circle after a one-glyph char stays", true, u"ab", {{1, 0}, {dotted, 0}},
         {1, 1}, {}, {0, 0}},
        {"a char whose own shaping gives nothing keeps the glyphs", true, u"ab",
         {{1, 0}, {2, 0}}, {0, 1}, {}, {0, 0}},
        {"a cluster past the run ends the list", true, u"ab", {{1, 0}, {2, 5}, {3, 1}}, {1, 1},
         {}, {0}},
        {"right to left: last char of the cluster", false, u"abc", {{3, 2}, {2, 0}, {1, 0}},
         {1, 1, 1}, {}, {2, 1, 0}},
        {"a uni ligature moved to the neighbour it names", false,
         std::u16string{kLam, kAlef}, {{7, 0}}, {1, 1}, {{7, "uni0627"}}, {1}},
        {"a uni ligature moved back to the char before", false,
         std::u16string{kLam, kAlef, kBeh}, {{5, 2}, {7, 1}}, {1, 1, 1}, {{7, "uni0644"}},
         {2, 0}},
        {"a uni name of its own char stays", false, std::u16string{kLam, kAlef}, {{7, 0}},
         {1, 1}, {{7, "uni0644"}}, {0}},
        {"a name from U+1000 on stays", false, std::u16string{kLam, kAlef}, {{7, 0}}, {1, 1},
         {{7, "uniFEFB"}}, {0}},
        {"a full output is not moved", false, std::u16string{kLam, kAlef}, {{7, 1}, {8, 0}},
         {1, 1}, {{7, "uni0644"}, {8, "uni0627"}}, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct User {
            const Case* c;
        } user{&c};
        DPShapeAssignContext ctx{
            reinterpret_cast<const ichar*>(c.text.data()),
            int32_t(c.text.size()),
            c.forward,
            dotted,
            [](void* u, int32_t i) { return static_cast<User*>(u)->c->own[size_t(i)]; },
            [](void* u, uint32_t gid, char* name, int size) {
                const auto& names = static_cast<User*>(u)->c->names;
                auto it = names.find(gid);
                if (it == names.end()) return false;
                snprintf(name, size_t(size), "%s", it->second.c_str());
                return true;
            },
            &user};
        std::vector<int32_t> got(c.glyphs.size(), -1);
        int32_t assigned = -1;
        dpShapeAssignGlyphs(c.glyphs.data(), int32_t(c.glyphs.size()), &ctx, got.data(),
                            &assigned);
        got.resize(size_t(assigned));
        EXPECT_EQ(got, c.expected);
    }
}

// ---------------------------------------------------------------------------
// Written back

TEST_F(ShapingTest, ShapedPageSavesAndReadsBack) {
    DPTLine* first = Lines({{kBeh, kYeh, kTeh, u' ', kLam, kAlef}});
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(dpPageApplyBidi(page), 0);
    ASSERT_GT(Clustered(first), 0);
    const std::string out = at("shaped.pdf");
    ASSERT_EQ(tlwSaveEdited(doc, {page}, out.c_str()), 0) << kvnErrorText();
    ProcResult check = qpdfCheck(out);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // The joining forms are drawn: the page renders otherwise than its
    // source, which draws each letter alone; and the text still reads as
    // the letters (the new glyphs' codes carry their Unicode values).
    ProcResult source = pdfToPpm(at("doc.pdf"), {"-r", "72"}),
               saved = pdfToPpm(out, {"-r", "72"});
    ASSERT_EQ(source.status, 0);
    ASSERT_EQ(saved.status, 0);
    EXPECT_FALSE(source.out == saved.out);
    ProcResult text = pdfToText(out);
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char* letter : {"\xD8\xA8", "\xD9\x8A", "\xD8\xAA", "\xD9\x84"})
        EXPECT_NE(text.out.find(letter), std::string::npos) << letter << " in " << text.out;
    ProcResult plain =
        procRun({"qpdf", "--qdf", "--object-streams=disable", out, at("q.pdf")});
    ASSERT_LE(plain.status, 2);
    const std::string written = readTextFile(at("q.pdf"));
    EXPECT_NE(written.find("/CIDToGIDMap"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Bad input

TEST_F(ShapingTest, FacesHarfBuzzCannotUseLeaveTheCharsAlone) {
    const std::string good = readTextFile(kDejaVu);
    const std::vector<std::pair<const char*, std::string>> programs{
        {"not a font", std::string(4000, 'x')},
        {"truncated", good.substr(0, 3000)},
        {"tables cut short", good.substr(0, good.size() / 3)},
        {"empty", ""},
    };
    for (const auto& [name, program] : programs) {
        SCOPED_TRACE(name);
        DPTLine* first = Lines({{kBeh, kYeh, kTeh}, {kLam, kAlef}}, program);
        ASSERT_NE(first, nullptr);
        dpPageApplyBidi(page);
        for (DPTLine* l = first; l; l = l->next)
            for (int32_t i = 0; i < l->count; i++) {
                if (DPGlyphCluster* cl = dpTextGetClusters(l->chars[i])) {
                    EXPECT_LT(dpClusterGetGID(cl), 65536u);
                }
            }
    }
}

// A char a ligature swallowed gets the invisible glyph under a CID that
// draws it: the test whether its own code draws invisibly already must read
// the code through the font's CIDs, not through the Unicode charmap the face
// holds while the run is shaped. Here the alef is drawn with CID 0x200B
// (CIDToGIDMap: the alef's glyph), which the Unicode charmap would read as
// the zero width space.
TEST_F(ShapingTest, SwallowedCharsCidDrawsTheInvisibleGlyph) {
    const unsigned lam = cmap.gid(kLam), alef = cmap.gid(kAlef), zwsp = cmap.gid(0x200B);
    ASSERT_NE(zwsp, 0u);
    const unsigned alefCode = 0x200B;
    std::string map(2 * (alefCode + 1), '\0');
    for (unsigned cid = 0; cid <= alefCode; cid++) {
        const unsigned g = cid == alefCode ? alef : cid;
        map[2 * cid] = char(g >> 8), map[2 * cid + 1] = char(g & 0xFF);
    }
    std::vector<std::string> objects = FontObjects(
        std::map<unsigned, char16_t>{{lam, kLam}, {alefCode, kAlef}}, readTextFile(kDejaVu));
    const std::string identity = "/CIDToGIDMap /Identity";
    objects[1].replace(objects[1].find(identity), identity.size(), "/CIDToGIDMap 15 0 R");
    objects.push_back(PdfBuild::stream("", map));
    // Display order: the alef stands left of the lam.
    ASSERT_EQ(Parse("BT /F1 12 Tf 1 0 0 1 100 700 Tm <" + Hex4(alefCode) + Hex4(lam) + "> Tj ET",
                    "/Font << /F1 10 0 R >>", objects),
              0);
    int status = -1;
    DPTLine* first = tlwBuildPageLines(page, &status);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(tlwEndChains(page), 0);
    ASSERT_EQ(dpPageApplyBidi(page), 0);
    DPVisObj* lamChar = CharOf(first, kLam);
    DPVisObj* alefChar = CharOf(first, kAlef);
    ASSERT_NE(lamChar, nullptr);
    ASSERT_NE(alefChar, nullptr);
    DPFont* font = dpTextGetFont(alefChar);
    ASSERT_EQ(dpFontFtCharToGlyph(font, int(alefCode)), int(alef));  // the file's own drawing
    EXPECT_EQ(Gid(lamChar), int(cmap.gid(0xFEFB)));
    DPGlyphCluster* cl = dpTextGetClusters(alefChar);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(dpClusterGetGID(cl), zwsp);
    EXPECT_EQ(dpClusterGetFlags(cl), 1);
    // Written out, the cluster's CID must draw the invisible glyph, not the
    // alef again over the ligature.
    EXPECT_EQ(dpFontFtCharToGlyph(font, int(dpClusterGetCID(cl))), int(zwsp))
        << "CID " << dpClusterGetCID(cl);
}

// A swallowed char whose (invisible glyph, letter) pair the UniGid map holds
// already takes that CID: nothing in the font changes, so its ToUnicode is
// not marked for rewriting again.
TEST_F(ShapingTest, InvisibleGlyphFoundInTheMapLeavesToUnicodeAlone) {
    // The ligature's glyph has a code read as the lam: the lam's cluster
    // needs no new mapping either.
    const unsigned lam = cmap.gid(kLam), alefGid = cmap.gid(kAlef), lig = cmap.gid(0xFEFB);
    ASSERT_EQ(
        Parse("BT /F1 12 Tf 1 0 0 1 100 700 Tm <" + Hex4(alefGid) + Hex4(lam) + "> Tj ET",
              "/Font << /F1 10 0 R >>",
              FontObjects(std::map<unsigned, char16_t>{{lam, kLam}, {alefGid, kAlef}, {lig, kLam}},
                          readTextFile(kDejaVu))),
        0);
    int status = -1;
    DPTLine* first = tlwBuildPageLines(page, &status);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(tlwEndChains(page), 0);
    ASSERT_EQ(dpPageApplyBidi(page), 0);
    DPVisObj* alef = CharOf(first, kAlef);
    ASSERT_NE(alef, nullptr);
    DPFont* font = dpTextGetFont(alef);
    ASSERT_NE(dpFontGetToUnicodeCMap(font), nullptr);
    const unsigned invisible = cmap.gid(0x200B) ? cmap.gid(0x200B) : cmap.gid(0x20);
    ASSERT_EQ(Gid(alef), int(invisible));
    const int cid = dpClusterGetCID(dpTextGetClusters(alef)) != 0xFFFF
                        ? int(dpClusterGetCID(dpTextGetClusters(alef)))
                        : int(invisible);
    ASSERT_GE(dpFontAddUniGidMapping(font, cid, int(invisible), kAlef), 0);
    ASSERT_GE(dpFontUniGidMapLookup(font, int(invisible), kAlef), 0);
    dpCMapSetModified(dpFontGetToUnicodeCMap(font), 0);
    dpTLParaFreeClusters(first);
    dpTLChainShape(first);
    ASSERT_EQ(Gid(alef), int(invisible));
    EXPECT_EQ(dpCMapIsModified(dpFontGetToUnicodeCMap(font)), 0);
}

}  // namespace
