// Lists and bullets on test-made pages: list styles made per level,
// bullets recognised, list levels set, bulleted paragraphs with a
// continuation made list items, and damaged list settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptledit.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptllist.h"
#include "dpd/text/dptlpara.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/pdfbenchtest.h"
#include "tests/dpd/text/galleyfittest.h"

namespace {

// A one-page file: F1 a WinAnsi font named TestSans that shows the bullet
// (code 149), F2 Symbol (the bullet at 183), F3 ZapfDingbats, F4 a
// symbolic font BulletSymbols (its ToUnicode makes 183 the bullet); its styles current, so that its
// private records count.
std::string ListPdf(const std::string& content, const std::string& resources = "",
                    int height = 792) {
    PdfBuild b;
    const std::string date = "(D:20260101120000Z)";
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Tarvo << /ModDate " + date +
                   " /MaxGID 9 /NamedStyles << /Para [] >> >> >>";
    b.objects[9] = "<< /ModDate " + date + " >>";
    b.objects[2] = "<< /Type /Pages /Kids [20 0 R] /Count 1 >>";
    b.objects[20] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 " + std::to_string(height) +
                    "] /Resources << /Font << /F1 10 0 R /F2 11 0 R /F3 12 0 R /F4 13 0 R >> " +
                    resources + " >> /Contents 21 0 R >>";
    b.objects[21] = PdfBuild::stream("", content);
    b.objects[10] = simpleFont(250, 500, {}, 32, 160);
    // Code 183 names the bullet glyph.
    b.objects[11] =
        "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol /Encoding << /Differences [183 "
        "/bullet] >> >>";
    b.objects[12] = "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>";
    // A symbolic font of no standard name whose code 183 is the bullet.
    std::string symbols = simpleFont(250, 500, {}, 32, 183, "<< /Differences [183 /bullet] >>");
    symbols.replace(symbols.find("/Flags 32"), 9, "/Flags 4");
    for (size_t at; (at = symbols.find("TestSans")) != std::string::npos;)
        symbols.replace(at, 8, "BulletSymbols");
    symbols.replace(symbols.rfind(">>"), 2, "/ToUnicode 14 0 R >>");
    b.objects[13] = symbols;
    b.objects[14] = PdfBuild::stream(
        "",
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /BulletMap def "
        "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <B7> <2022> endbfchar "
        "endcmap CMapName currentdict /CMap defineresource pop end end");
    return b.classic("/Root 1 0 R /Info 9 0 R");
}

// The lines and paragraphs of a ListPdf page, "Do Bullets" on and the
// default font Symbol.
class TLListTest : public GalleyFitTest {
protected:
    int wasBullets_ = 0;
    std::string bytes;
    void SetUp() override {
        GalleyFitTest::SetUp();
        wasBullets_ = dpGetDoBullets();
        dpSetDoBullets(1);
        dpSetDefaultFontName("Symbol");
    }
    void TearDown() override {
        dpSetDoBullets(wasBullets_);
        dpSetDefaultFontName("");
        GalleyFitTest::TearDown();
    }
    void OpenContent(const std::string& content, const std::string& resources = "",
                     int height = 792) {
        bytes = ListPdf(content, resources, height);
        ASSERT_NE(Open(bytes), nullptr);
        doc->validStructure = 1;
        ASSERT_EQ(tlwBuildDocLines(doc, &pages, 0), 0) << kvnErrorText();
        ASSERT_EQ(tlwMakeParagraphs(pages), 0) << kvnErrorText();
    }
    std::vector<DPTLine*> Used() {
        std::vector<DPTLine*> out;
        for (DPTextGroupObj* g : Galleys(pages[0]))
            for (DPTLine* l : Lines(g))
                if (l->count) out.push_back(l);
        return out;
    }
    std::vector<DPDict*> Styles() {
        std::vector<DPDict*> out;
        DPArray* a = dpStyleGetNamedArray(doc, "Bullet");
        for (int32_t i = 0; i < dpArrayLen(a); i++)
            out.push_back(dpObjAsDict(dpDocResolve(doc, dpArrayGetObj(a, i))));
        return out;
    }
    // The line's chars as Unicode values and font names.
    static std::string Codes(DPTLine* l) {
        std::string out;
        for (int32_t i = 0; i < l->count; i++) {
            char name[64] = "";
            dpFontGetName(dpTextGetFont(l->chars[i]), name, sizeof name);
            out += std::to_string(dpTextGetUnichar(l->chars[i])) + "/" + name + " ";
        }
        return out;
    }
    static int32_t Int(DPTLine* l, const char* key) {
        return dpStyleGetInt(dpTLGetParaDict(l, nullptr), key);
    }
    // A paragraph line per entry: a bullet (F1 code 149) at x 72 and its
    // text at 90, or (indent) at 90 and 108; each ends its paragraph.
    void BulletLines(const std::vector<float>& bulletX) {
        std::string content = "BT /F1 12 Tf";
        float y = 700;
        for (float x : bulletX) {
            content += " 1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) +
                       " Tm (\\225) Tj 1 0 0 1 " + std::to_string(x + 18) + " " +
                       std::to_string(y) + " Tm (Item) Tj";
            y -= 14;
        }
        OpenContent(content + " ET");
    }
};

// Asking for level 3 without list styles makes levels 1 to 3, each from
// the one before; the first takes the default font's bullet.
TEST_F(TLListTest, LevelsMadeWithoutStyles) {
    OpenContent("BT /F1 12 Tf 72 700 Td (Alpha) Tj ET");
    DPDict* third = dpDocGetListStyle(doc, 3, 0);
    ASSERT_NE(third, nullptr) << kvnErrorText();
    std::vector<DPDict*> styles = Styles();
    ASSERT_EQ(styles.size(), 3u);
    EXPECT_EQ(styles[2], third);
    struct Want {
        float start, text;
        bool hasTab;
        float tab;
    } want[] = {{36, -18, false, 0}, {54, -18, true, 54}, {72, -18, true, 72}};
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i + 1);
        EXPECT_FLOAT_EQ(dpStyleGetReal(styles[i], "StartIndent"), want[i].start);
        EXPECT_FLOAT_EQ(dpStyleGetReal(styles[i], "TextIndent"), want[i].text);
        EXPECT_EQ(dpStyleGetObj(styles[i], "TabPos") != nullptr, want[i].hasTab);
        if (want[i].hasTab) {
            EXPECT_FLOAT_EQ(dpStyleGetReal(styles[i], "TabPos"), want[i].tab);
        }
        EXPECT_EQ(dpStyleGetInt(styles[i], "Char"), 0x2022);
        EXPECT_NE(dpStyleGetFont(styles[i]), nullptr);
    }
    // Asking again makes nothing; the step between levels; out of range.
    EXPECT_EQ(dpDocGetListStyle(doc, 2, 0), styles[1]);
    EXPECT_EQ(Styles().size(), 3u);
    EXPECT_FLOAT_EQ(dpDocGetListIndentStep(doc, 1, 3), 36);
    EXPECT_FLOAT_EQ(dpDocGetListIndentStep(doc, 2, 1), -18);
    EXPECT_EQ(dpDocGetListStyle(doc, 0, 0), nullptr);
    EXPECT_EQ(dpDocGetListStyle(doc, DP_LIST_MAX_LEVEL + 1, 0), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_RANGE);
}

// Without a font for the default name the first level cannot be made.
TEST_F(TLListTest, NoBulletFontIsError15) {
    OpenContent("BT /F1 12 Tf 72 700 Td (Alpha) Tj ET");
    for (const char* name : {"", "NoSuchFace"}) {
        SCOPED_TRACE(name);
        dpSetDefaultFontName(name);
        kvnErrorClear();  // each ask starts clean
        EXPECT_EQ(dpDocGetListStyle(doc, 1, 0), nullptr);
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_EXIST);
        EXPECT_EQ(std::string(kvnErrorText()),
                  std::string("No bullet found in default font (") + name + ")");
        EXPECT_EQ(Styles().size(), 0u);
    }
}

// What starts a line decides whether it is a bullet.
TEST_F(TLListTest, BulletsRecognised) {
    struct Case {
        const char* name;
        std::string content;  // one line at y 700
        bool bullet;
    } cases[] = {
        {"spaces and U+2022 in a symbol font, a word in F1",
         "/F4 12 Tf 1 0 0 1 72 700 Tm (  \\267) Tj /F1 12 Tf 1 0 0 1 96 700 Tm (Word) Tj", true},
        {"U+2022 in the text font",
         "/F1 12 Tf 1 0 0 1 72 700 Tm (\\225) Tj 1 0 0 1 90 700 Tm (Word) Tj", true},
        {"a dingbat followed by F1",
         "/F3 12 Tf 1 0 0 1 72 700 Tm (l) Tj /F1 12 Tf 1 0 0 1 90 700 Tm (Word) Tj", true},
        {"a dingbat followed by its own font", "/F3 12 Tf 1 0 0 1 72 700 Tm (ll) Tj", false},
        {"a plain word", "/F1 12 Tf 1 0 0 1 72 700 Tm (Word) Tj", false},
        {"a lone bullet", "/F1 12 Tf 1 0 0 1 72 700 Tm (\\225) Tj", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
        OpenContent("BT " + c.content + " ET");
        std::vector<DPTLine*> lines = Used();
        ASSERT_EQ(lines.size(), 1u);
        DPDict* style = dpTLDetectBullet(lines[0]);
        EXPECT_EQ(style != nullptr, c.bullet) << Codes(lines[0]);
        if (!style) continue;
        EXPECT_EQ(dpStyleGetInt(style, "GID"), Galleys(pages[0])[0]->galleyId);
        EXPECT_NE(dpStyleGetFont(style), nullptr);
        EXPECT_EQ(dpStyleGetObj(style, "AP") ? dpStyleGetObj(style, "AP")->type : 0, DP_STREAM);
        // The same bullet again gives the same style.
        EXPECT_EQ(dpTLDetectBullet(lines[0]), style);
    }
}

// A detected style measures the bullet and its text from the galley's
// left; its form copy draws the bullet again.
TEST_F(TLListTest, DetectedStyleMeasuresTheBullet) {
    BulletLines({72});
    DPTLine* line = Used().at(0);
    DPDict* style = dpTLDetectBullet(line);
    ASSERT_NE(style, nullptr);
    DPRect box;
    ASSERT_TRUE(dpGalleyGetUprightBox(line->galley, &box));
    const float left = std::min(box.left, box.right);
    EXPECT_NEAR(dpStyleGetReal(style, "StartIndent"), 90 - left, 0.5);
    EXPECT_NEAR(dpStyleGetReal(style, "TextIndent"), -18, 0.5);
    EXPECT_EQ(dpStyleGetInt(style, "TabAbs"), 90);
    EXPECT_EQ(dpStyleGetInt(style, "Char"), 0x2022);
    EXPECT_EQ(dpStyleGetInt(style, "Raw"), 149);
    EXPECT_FLOAT_EQ(dpStyleGetReal(style, "FontSize"), 1);
    EXPECT_FLOAT_EQ(dpStyleGetReal(style, "FSze"), 12);
    DPVisObj* copy = nullptr;
    CharStringEntry entry{};
    ASSERT_EQ(dpDocGetBulletFromAP(pages[0], style, &copy, &entry), 1);
    EXPECT_EQ(dpTextGetUnichar(copy), 0x2022);
    EXPECT_EQ(entry.code, 149);
    EXPECT_NEAR(dpTextGetFontSize(copy), 12, 1e-3);
    // No style gives no bullet; the general first level is the array's
    // first style, this one.
    EXPECT_EQ(dpDocGetBulletFromAP(pages[0], nullptr, &copy, &entry), 0);
    EXPECT_EQ(dpDocGetListStyle(doc, 1, 0), style);
}

// Setting levels: the same level again changes nothing; -1 finds the
// level of the bullet's style; 0 takes the paragraph out of the list; the
// option off refuses.
TEST_F(TLListTest, SettingLevels) {
    BulletLines({72, 90});
    std::vector<DPTLine*> lines = Used();
    ASSERT_EQ(lines.size(), 2u);
    // The two bullets give the galley two styles, ordered by indent.
    ASSERT_NE(dpTLDetectBullet(lines[0]), nullptr);
    DPDict* second = dpTLDetectBullet(lines[1]);
    ASSERT_NE(second, nullptr);
    const int32_t gid = Galleys(pages[0])[0]->galleyId;
    ASSERT_EQ(dpDocGetListStyle(doc, 2, gid), second);

    DPTLine* l = lines[1];
    EXPECT_EQ(dpTLSetListLevel(l, dpTLGetParaDict(l, nullptr), 2, -1), 1) << kvnErrorText();
    EXPECT_EQ(Int(l, "ListLevel"), 2);
    EXPECT_EQ(Int(l, "ListType"), 2);
    EXPECT_NEAR(dpTLGetParaReal(l, "StartIndent"), dpStyleGetReal(second, "StartIndent"), 1e-3);
    EXPECT_NEAR(dpTLGetParaReal(l, "TextIndent"), dpStyleGetReal(second, "TextIndent"), 1e-3);
    DPDict* stop = dpParaFindTabByName(dpTLGetParaDict(l, nullptr), "Bullet");
    ASSERT_NE(stop, nullptr);
    EXPECT_NEAR(dpTabGetPos(stop), dpStyleGetReal(second, "TabPos"), 1e-3);
    // The paragraph starts with the bullet and its tab, both marked, the
    // old bullet gone.
    l = dpTLGetParaStart(l);
    ASSERT_GE(l->count, 3);
    EXPECT_TRUE(dpTextIsBullet(l->chars[0]));
    EXPECT_TRUE(dpTextIsBullet(l->chars[1]));
    EXPECT_TRUE(dpTextIsControl(l->chars[1], 9));
    EXPECT_EQ(dpTextGetUnichar(l->chars[0]), 0x2022);
    EXPECT_FALSE(dpTextIsBullet(l->chars[2]));
    int bullets = 0;
    for (int32_t i = 0; i < l->count; i++) bullets += dpTextGetUnichar(l->chars[i]) == 0x2022;
    EXPECT_EQ(bullets, 1) << Text(l);

    // The same level again: 0, nothing changed.
    const int32_t count = l->count;
    EXPECT_EQ(dpTLSetListLevel(l, dpTLGetParaDict(l, nullptr), 2, 2), 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(l->count, count);

    // The option off refuses with error 26.
    dpSetDoBullets(0);
    EXPECT_EQ(dpTLSetListLevel(l, dpTLGetParaDict(l, nullptr), 2, 1), 0);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_AVAILABLE);
    EXPECT_STREQ(kvnErrorText(), "Enable 'Do Bullets' to use bullets");
    dpSetDoBullets(1);
    kvnErrorClear();  // the refusal is done with

    // Level 0 ends the list; applying the type then takes the bullets out
    // with the Bullet stop.
    EXPECT_EQ(dpTLSetListLevel(l, dpTLGetParaDict(l, nullptr), 2, 0), 1);
    EXPECT_EQ(Int(l, "ListLevel"), 0);
    EXPECT_EQ(Int(l, "ListType"), 0);
    EXPECT_EQ(dpTLApplyListType(l, dpTLGetParaDict(l, nullptr)), 0);
    for (int32_t i = 0; i < l->count; i++) EXPECT_FALSE(dpTextIsBullet(l->chars[i])) << i;
    EXPECT_EQ(dpParaFindTabByName(dpTLGetParaDict(l, nullptr), "Bullet"), nullptr);
    // A missing dict answers 1 and does nothing.
    EXPECT_EQ(dpTLSetListLevel(l, nullptr, 2, 1), 1);
}

// A bulleted list with a continuation paragraph, its paragraphs from the
// content's own records: three list items of type 2 at level 1, the second
// one two lines joined by a line break.
constexpr const char* kListContent =
    "/VanduObject << /Type /Galley /ID 3 /Quad [72 600 72 720 400 720 400 600] >> DP "
    "/VanduObject << /Type /Para /Name /P1 >> DP "
    "BT /F1 12 Tf 1 0 0 1 72 700 Tm (\\225) Tj 1 0 0 1 90 700 Tm (Apples) Tj ET "
    "/ParaBreak MP /VanduObject << /Type /Para /Name /P2 >> DP "
    "BT /F1 12 Tf 1 0 0 1 72 686 Tm (\\225) Tj 1 0 0 1 90 686 Tm (Pears and) Tj ET "
    "/ParaBreak MP /VanduObject << /Type /Para /Name /P3 >> DP "
    "BT /F1 12 Tf 1 0 0 1 90 672 Tm (plums) Tj ET "
    "/ParaBreak MP /VanduObject << /Type /Para /Name /P4 >> DP "
    "BT /F1 12 Tf 1 0 0 1 72 658 Tm (\\225) Tj 1 0 0 1 90 658 Tm (Cherries) Tj ET";
constexpr const char* kListResources =
    "/Para << /P1 << /Type /Para /Name /Item1 >> /P2 << /Type /Para /Name /Item2 >> "
    "/P3 << /Type /Para /Name /Cont /StartIndent 18 >> /P4 << /Type /Para /Name /Item3 >> >>";

TEST_F(TLListTest, ListItemsWithAContinuation) {
    OpenContent(kListContent, kListResources);
    std::vector<DPTLine*> lines = Used();
    ASSERT_EQ(lines.size(), 4u);
    for (DPTLine* l : lines) ASSERT_TRUE(dpTLEndsWithParaBreak(l)) << Text(l);
    DPTLine* first = dpTLGetFirst(lines[0]);
    tlwWrapWithSpaces(first);
    ASSERT_EQ(dpTLDetectLists(first), 0) << kvnErrorText();
    lines = Used();
    std::vector<DPTLine*> starts;
    for (DPTLine* l : lines)
        if (!l->prev || dpTLEndsPara(l->prev)) starts.push_back(l);
    ASSERT_EQ(starts.size(), 3u);
    const char* texts[] = {"Apples", "Pears and", "Cherries"};
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        DPTLine* l = starts[i];
        EXPECT_EQ(Int(l, "ListType"), 2);
        EXPECT_EQ(Int(l, "ListLevel"), 1);
        EXPECT_NEAR(dpTLGetParaReal(l, "StartIndent"), 18, 1e-3);
        EXPECT_NEAR(dpTLGetParaReal(l, "TextIndent"), -18, 1e-3);
        ASSERT_GE(l->count, 3);
        EXPECT_TRUE(dpTextIsBullet(l->chars[0]));
        EXPECT_TRUE(dpTextIsControl(l->chars[1], 9));
        EXPECT_EQ(Text(l).find(texts[i]), 0u) << Text(l);  // the bullet and tab are not text
    }
    // The second item: its first line ends in a line break, the
    // continuation follows in the same paragraph.
    DPTLine* second = starts[1];
    EXPECT_TRUE(dpTLEndsWithLineBreak(second)) << Text(second);
    ASSERT_NE(second->next, nullptr);
    EXPECT_EQ(Text(second->next).find("plums"), 0u);
    EXPECT_EQ(dpTLGetParaDict(second, nullptr), dpTLGetParaDict(second->next, nullptr));
    // One detected style for the three bullets.
    EXPECT_EQ(Styles().size(), 1u);
}

// Deleting the paragraph break between two items joins them: the joined
// paragraph keeps one bullet, the second item's goes.
TEST_F(TLListTest, DeletingABreakJoinsItems) {
    OpenContent(kListContent, kListResources);
    DPTLine* first = dpTLGetFirst(Used().at(0));
    tlwWrapWithSpaces(first);
    ASSERT_EQ(dpTLDetectLists(first), 0) << kvnErrorText();
    DPTLine* l = Used().at(0);
    ASSERT_TRUE(dpTLEndsWithParaBreak(l)) << Text(l);
    ASSERT_EQ(dpTLDeleteChar(l, l->count - 1), 0) << kvnErrorText();
    int bullets = 0, tabs = 0;
    for (DPTLine* p = first; p && p != dpTLGetNextPara(first); p = p->next)
        for (int32_t i = 0; i < p->count; i++) {
            DPVisObj* c = p->chars[i];
            bullets += dpTextIsBullet(c) && dpTextGetUnichar(c) == 0x2022;
            tabs += dpTextIsBullet(c) && dpTextIsControl(c, 9);
        }
    EXPECT_EQ(bullets, 1);
    EXPECT_EQ(tabs, 1);
    EXPECT_TRUE(dpTextIsBullet(dpTLGetParaStart(l)->chars[0]));
}

// Damaged list settings in a file: styles that are no dictionaries, huge
// and negative levels, a Char out of range. Nothing crashes, nothing runs
// away.
TEST_F(TLListTest, DamagedListSettings) {
    OpenContent("BT /F1 12 Tf 72 700 Td (Alpha) Tj ET");
    DPArray* a = dpStyleGetNamedArray(doc, "Bullet");
    ASSERT_NE(a, nullptr);
    DPObj junk;
    ASSERT_EQ(dpArrayAppend(a, dpObjSetInt(7, &junk)), 0);
    DPDict* bad = dpDictCreate(doc);
    ASSERT_EQ(dpDictPutReal(bad, "StartIndent", 1e30f), 0);
    ASSERT_EQ(dpDictPutReal(bad, "TextIndent", -1e30f), 0);
    ASSERT_EQ(dpDictPutInt(bad, "Char", -5), 0);
    ASSERT_EQ(dpDictPutReal(bad, "FontSize", -3), 0);
    DPTLine* l = Used().at(0);
    ASSERT_EQ(dpStyleSetFont(bad, dpTextGetFont(l->chars[0])), 0);
    ASSERT_EQ(dpStyleAddNamed("Bullet", bad), 0);
    DPDict* two = dpDocGetListStyle(doc, 2, 0);
    ASSERT_NE(two, nullptr);
    EXPECT_LE(dpStyleGetReal(two, "StartIndent"), 30000);
    for (int32_t level : {-7, 0, 1, 2, 50000, DP_LIST_MAX_LEVEL + 1}) {
        SCOPED_TRACE(level);
        DPVisObj* brk = nullptr;
        DPDict* para = dpTLGetParaDict(l, &brk);
        ASSERT_NE(para, nullptr);
        DPObj v;
        ASSERT_EQ(paraDictSetAttr(l, para, brk, "ListLevel", dpObjSetInt(level, &v)), 0);
        para = dpTLGetParaDict(l, &brk);
        ASSERT_EQ(paraDictSetAttr(l, para, brk, "ListType", dpObjSetInt(2, &v)), 0);
        dpTLApplyListType(l, dpTLGetParaDict(l, nullptr));
        kvnErrorClear();  // each level stands alone
        int bullets = 0;
        for (int32_t i = 0; i < l->count; i++) bullets += dpTextIsBullet(l->chars[i]);
        EXPECT_LE(bullets, 2);
    }
    EXPECT_LE(Styles().size(), size_t(DP_LIST_MAX_LEVEL) + 2);
}

// Many bulleted paragraphs in one chain are made list items in bounded
// time.
TEST_F(TLListTest, ThousandsOfBullets) {
    // One point text 1.4 apart on the tallest page a file may have.
    std::string content = "BT /F1 1 Tf";
    for (int i = 0; i < 2000; i++) {
        const std::string y = std::to_string(14200 - 1.4 * i);
        content += " 1 0 0 1 72 " + y + " Tm (\\225) Tj 1 0 0 1 73.5 " + y + " Tm (x) Tj";
    }
    content += " ET";
    OpenContent(content, "", 14400);
    std::vector<DPTLine*> lines = Used();
    ASSERT_FALSE(lines.empty());
    DPTLine* first = dpTLGetFirst(lines[0]);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dpTLDetectLists(first), 0) << kvnErrorText();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 60);
    int listed = 0;
    for (DPTLine* l = first; l; l = dpTLGetNextPara(l)) listed += Int(l, "ListType") == 2;
    EXPECT_EQ(listed, 2000);
}

// A reflow of a chain of list paragraphs costs in proportion to its
// paragraphs: four times as many take well under sixteen times as long
// (each paragraph's layout used to walk the rest of the chain). Process
// time, the least of two passes, so that a loaded machine stretches
// neither size.
TEST_F(TLListTest, ReflowGrowsWithTheParagraphs) {
    auto reflowSeconds = [&](int n) {
        std::string content = "BT /F1 1 Tf";
        for (int i = 0; i < n; i++) {
            const std::string y = std::to_string(14200 - 1.4 * i);
            content += " 1 0 0 1 72 " + y + " Tm (\\225) Tj 1 0 0 1 73.5 " + y + " Tm (x) Tj";
        }
        OpenContent(content + " ET", "", 14400);
        DPTLine* first = dpTLGetFirst(Used().at(0));
        EXPECT_EQ(dpTLDetectLists(first), 0) << kvnErrorText();
        int listed = 0;
        for (DPTLine* l = first; l; l = dpTLGetNextPara(l)) listed += Int(l, "ListType") == 2;
        EXPECT_EQ(listed, n);
        double least = 1e30;
        for (int pass = 0; pass < 2; pass++) {
            for (DPTLine* l = first; l; l = l->next) l->needsReflow = 1;
            const std::clock_t start = std::clock();
            EXPECT_EQ(dpTLReflow(first), 0) << kvnErrorText();
            least = std::min(least, double(std::clock() - start) / CLOCKS_PER_SEC);
        }
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
        return least;
    };
    const double small = reflowSeconds(1000), large = reflowSeconds(4000);
    EXPECT_LT(large, 10 * small) << small << " s, " << large << " s";
}

// "pdfbench tlines --lists" on the list file: three list paragraphs of
// type 2 at level 1, the second holding the continuation line; without
// --lists the para lines carry no list field.
class TLListBenchTest : public PdfBenchFileTest {};

TEST_F(TLListBenchTest, TLinesListsTheItems) {
    const std::string in = at("list.pdf");
    writeTextFile(in, ListPdf(kListContent, kListResources));
    ProcResult plain = procRun({bench(), "tlines", in});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find(" list="), std::string::npos);
    ProcResult r = procRun({bench(), "tlines", "--lists", in});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> paras, texts;
    std::vector<std::string> out = lines(r.out);
    for (size_t i = 0; i < out.size(); i++) {
        if (out[i].rfind("para ", 0) == 0) paras.push_back(out[i]);
        if (out[i].rfind("l ", 0) == 0) texts.push_back(out[i].substr(out[i].find('\t') + 1));
    }
    ASSERT_EQ(paras.size(), 3u) << r.out;
    for (const std::string& p : paras) {
        SCOPED_TRACE(p);
        EXPECT_NE(p.find(" list=2/1"), std::string::npos);
        // TextIndent -18, StartIndent 18.
        EXPECT_EQ(p.find("para L -18.00 18.00 "), 0u);
    }
    ASSERT_EQ(texts.size(), 4u) << r.out;
    EXPECT_NE(texts[1].find("Pears and"), std::string::npos);
    EXPECT_NE(texts[2].find("plums"), std::string::npos);
}

}  // namespace
