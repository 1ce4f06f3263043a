// Galleys on test-made pages: galleys made for chains, their Text groups,
// styles, empty galleys from the page's galley ids, chains linked across
// galleys and pages, the chain operations, the galley marks written, and
// the bad input that must neither loop nor crash.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpgalleyxform.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptextmarks.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlstyle.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"
#include "tests/checkers.h"
#include "tests/dpd/content/texttest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

class GalleyTest : public DocFileTest {
protected:
    std::vector<DPPage*> pages;

    void SetUp() override {
        DocFileTest::SetUp();
        stylesWere_ = dpGetDocStylesActive();
    }
    void TearDown() override {
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
        dpSetDocStylesActive(stylesWere_);
        DocFileTest::TearDown();
    }
    int stylesWere_ = 0;
    std::string fontObject = simpleFont();  // the pages' font F1
    std::map<int, std::string> fontExtras;  // objects the font refers to (11 on)

    // A document of one page per content (font F1 at 12 points unless the
    // content says otherwise), each page dictionary with the extra entries,
    // opened as a file this engine saved.
    DPDOC* OpenPages(const std::vector<std::string>& contents,
                     const std::vector<std::string>& pageExtras = {}, bool privateStyles = false) {
        PdfBuild b;
        std::string kids;
        int n = int(contents.size());
        // Private styles as this engine keeps them, current with the Info.
        const std::string date = "(D:20260101120000Z)";
        b.objects[1] = privateStyles ? "<< /Type /Catalog /Pages 2 0 R /Tarvo << /ModDate " + date +
                                           " /MaxGID 9 /NamedStyles << /Para [] >> >> >>"
                                     : "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[9] = "<< /ModDate " + date + " >>";
        for (int i = 0; i < n; i++) {
            int pageObj = 20 + 2 * i;
            kids += std::to_string(pageObj) + " 0 R ";
            std::string extra = size_t(i) < pageExtras.size() ? pageExtras[size_t(i)] : "";
            b.objects[pageObj] =
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << "
                "/F1 10 0 R >> >> /Contents " +
                std::to_string(pageObj + 1) + " 0 R " + extra + " >>";
            b.objects[pageObj + 1] = PdfBuild::stream("", contents[size_t(i)]);
        }
        b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>";
        b.objects[10] = fontObject;
        for (const auto& [number, text] : fontExtras) b.objects[number] = text;
        if (!Open(b.classic("/Root 1 0 R /Info 9 0 R"))) return nullptr;
        doc->validStructure = 1;
        return doc;
    }
    // Builds every page's lines and galleys, linking chains.
    void Build() {
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
        EXPECT_EQ(tlwBuildDocLines(doc, &pages, 0), 0);
    }
    // The galleys of a page in display-list order.
    static std::vector<DPTextGroupObj*> Galleys(DPPage* page) {
        std::vector<DPTextGroupObj*> out;
        for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
            if (DPTextGroupObj* g = dpGalleyOf(o)) out.push_back(g);
        return out;
    }
    // A control char (edit-control font) copied from the line's last char,
    // appended to the line and put after that char in the display list.
    DPVisObj* AppendBreak(DPPage* page, DPTLine* line, uint16_t code) {
        DPVisObj* like = line->chars[line->count - 1];
        DPVisObj* c = dpTextCopy(like, page);
        DPTextObj* t = dpVisObjAsText(c);
        if (!doc->editFont) doc->editFont = dpDocCreateEditControlFont(doc);
        t->font = doc->editFont;
        t->chars->count = 1;
        t->chars->chars[0].code = code;
        c->props = DPObj{};
        dpVisListInsertAfter(page, like, c);
        kvnBufferAddPtr(line->charBuf, c);
        line->chars = static_cast<DPVisObj**>(kvnBufferGetData(line->charBuf));
        line->count++;
        return c;
    }
    // Each page's galleys in display-list order: id, the ids of the galleys
    // before and after it in its chain, and its lines' texts.
    std::string Snapshot() {
        std::string out;
        auto id = [](DPTLine* l) {
            DPTextGroupObj* g = l ? dpGalleyOf(l->galley) : nullptr;
            return g ? std::to_string(g->galleyId) : std::string("-");
        };
        for (DPPage* p : pages) {
            out += "page " + std::to_string(p->pageNum) + "\n";
            for (DPTextGroupObj* g : Galleys(p)) {
                DPTLine* end = dpGalleyGetEndTLine(g);
                out += "g " + std::to_string(g->galleyId) + " " + id(g->firstLine->prev) + " " +
                       id(end ? end->next : nullptr) + "\n";
                for (DPTLine* l = g->firstLine; l && l->galley == g; l = l->next) {
                    std::u16string t = Text(l);
                    out += "l " + std::string(t.begin(), t.end()) + "\n";
                }
            }
        }
        return out;
    }
    static std::u16string Text(DPTLine* line) {
        ichar* s = dpTLGetStr(line, 0, dpTLGetNumChars(line));
        std::u16string out = s ? s : u"";
        free(s);
        return out;
    }
    // A Galley named style of the document, as the mark reader keeps them.
    DPDict* AddStyle(const std::string& text) {
        DPObj parsed{};
        DPDict* style = dpDictCreate(doc);
        EXPECT_NE(style, nullptr);
        // "KEY VALUE" pairs separated by ';'.
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find(';', at);
            std::string pair =
                text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? text.size() : end + 1;
            size_t space = pair.find(' ');
            std::string key = pair.substr(0, space), value = pair.substr(space + 1);
            if (value[0] == '/') {
                dpDictPutNameStr(style, key.c_str(), value.c_str() + 1);
            } else if (value[0] == '[') {
                DPArray* a = dpArrayCreate(doc, 0);
                char* p = const_cast<char*>(value.c_str()) + 1;
                while (*p && *p != ']') {
                    char* next = nullptr;
                    double v = strtod(p, &next);
                    if (next == p) break;
                    DPObj r{};
                    r.type = DP_REAL;
                    r.u.r = float(v);
                    dpArrayAppend(a, &r);
                    p = next;
                }
                DPObj v{};
                v.type = DP_ARRAY;
                v.u.array = a;
                dpDictPutValue(style, key.c_str(), &v);
            } else {
                dpDictPutInt(style, key.c_str(), atoi(value.c_str()));
            }
        }
        dpDictPutNameStr(style, "Type", "Galley");
        DPObj* arr = dpDictRawValue(doc->namedStyles, "Galley");
        if (!arr || arr->type != DP_ARRAY) {
            DPObj v{};
            v.type = DP_ARRAY;
            v.u.array = dpArrayCreate(doc, 0);
            dpDictPutValue(doc->namedStyles, "Galley", &v);
            arr = dpDictRawValue(doc->namedStyles, "Galley");
        }
        parsed.type = DP_DICT;
        parsed.u.dict = style;
        dpArrayAppend(arr->u.array, &parsed);
        return style;
    }
};

// Two paragraphs far apart: two galleys, each its own chain, the chars of
// their lines the children of their Text groups in order.
TEST_F(GalleyTest, LinesGoIntoGalleys) {
    ASSERT_NE(OpenPages({"BT /F1 12 Tf 100 700 Td (Alpha beta) Tj 0 -14 Td (gamma) Tj "
                         "0 -200 Td (Delta) Tj ET"}),
              nullptr);
    Build();
    ASSERT_EQ(pages.size(), 1u);
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 2u);
    EXPECT_EQ(dpGalleyGetNumTLines(galleys[0]), 2);
    EXPECT_EQ(dpGalleyGetNumTLines(galleys[1]), 1);
    EXPECT_NE(galleys[0]->galleyId, galleys[1]->galleyId);
    EXPECT_GT(galleys[0]->galleyId, 0);
    EXPECT_EQ(dpTLChainCountGalleys(galleys[0]->firstLine), 1);
    // Every char of the galley is its child, in line order.
    DPVisObj* child = galleys[0]->firstChild;
    for (DPTLine* l = galleys[0]->firstLine; l && l->galley == galleys[0]; l = l->next)
        for (int32_t i = 0; i < l->count; i++) {
            ASSERT_EQ(child, l->chars[i]);
            child = child->next;
        }
    EXPECT_EQ(child, nullptr);
    // The box holds the lines.
    DPTLine* first = galleys[0]->firstLine;
    EXPECT_LE(galleys[0]->bbox.left, first->box.left + 1);
    EXPECT_GE(galleys[0]->bbox.top, first->box.top - 1);
    EXPECT_EQ(dpPageFindGalleyById(pages[0], galleys[1]->galleyId), galleys[1]);
    EXPECT_EQ(dpGalleyGetFirstChar(galleys[1]), galleys[1]->firstLine->chars[0]);
}

// Vertical alignment from the style: the four names, anything else Top.
TEST_F(GalleyTest, VAlignFromStyle) {
    struct Case {
        const char* name;
        int code;
    } cases[] = {{"Top", 'T'}, {"Middle", 'M'}, {"Bottom", 'B'}, {"Full", 'F'}, {"Sideways", 'T'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(OpenPages({"BT /F1 12 Tf 100 700 Td (Text) Tj ET"}), nullptr);
        AddStyle(std::string("ID 3;VAlign /") + c.name + ";Quad [90 600 90 720 300 720 300 600]");
        Build();
        auto galleys = Galleys(pages[0]);
        ASSERT_EQ(galleys.size(), 1u);
        galleys[0]->galleyId = 3;
        galleys[0]->vAlign = 0;
        dpGalleyLoadStyle(doc, galleys[0]);
        EXPECT_EQ(dpGalleyGetVAlign(galleys[0]), c.code);
        EXPECT_FLOAT_EQ(galleys[0]->bbox.right, 300);
        EXPECT_FLOAT_EQ(galleys[0]->bbox.top, 720);
    }
}

// Galley 7 (NextID 9) and galley 9 on the next page form one chain; the
// break that ended 7's text follows its LastLine.
TEST_F(GalleyTest, ChainAcrossPages) {
    struct Case {
        const char* lastLine;
        int endCode;  // the last char of galley 7's text afterwards; 0: gone
    } cases[] = {{"LineWrap", 0}, {"LineBreak", 13}, {"ParaBreak", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastLine);
        ASSERT_NE(OpenPages({"BT /F1 12 Tf 100 700 Td (First page) Tj ET",
                             "BT /F1 12 Tf 100 700 Td (Second page) Tj ET"}),
                  nullptr);
        Build();
        ASSERT_EQ(pages.size(), 2u);
        DPTextGroupObj* a = Galleys(pages[0]).at(0);
        DPTextGroupObj* b = Galleys(pages[1]).at(0);
        a->galleyId = 7;
        b->galleyId = 9;
        a->nextId = 9;
        DPTLine* line = a->firstLine;
        ASSERT_NE(AppendBreak(pages[0], line, 10), nullptr);
        ASSERT_EQ(dpDictPutNameStr(dpGalleyGetDict(a), "LastLine", c.lastLine), 0);
        int32_t before = line->count;
        ASSERT_EQ(dpPageCreateGalleys(doc), 0);
        EXPECT_EQ(dpGalleyGetEndTLine(a)->next, b->firstLine);
        EXPECT_EQ(b->firstLine->prev, dpGalleyGetEndTLine(a));
        EXPECT_EQ(dpTLChainCountGalleys(a->firstLine), 2);
        EXPECT_EQ(a->nextId, 0);
        if (c.endCode) {
            EXPECT_EQ(line->count, before);
            EXPECT_TRUE(dpTextIsControl(line->chars[line->count - 1], c.endCode));
        } else {
            EXPECT_EQ(line->count, before - 1);
        }
        int32_t count = 0;
        DPVisObj** onFirst = dpTLGetGalleys(b->firstLine, 0, &count, 0);
        EXPECT_EQ(count, 1);
        if (onFirst) {
            EXPECT_EQ(onFirst[0], a);
        }
        free(onFirst);
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
    }
}

// Links read from files never loop: a galley naming itself, two naming each
// other, an id no galley has, the largest id.
TEST_F(GalleyTest, BadLinksEndQuickly) {
    struct Case {
        const char* what;
        int32_t ids[2];
        int32_t next[2];
    } cases[] = {
        {"self link", {4, 5}, {4, 0}},
        {"two-galley cycle", {4, 5}, {5, 4}},
        {"largest id", {INT_MAX, 5}, {5, INT_MAX}},
        {"unknown id", {4, 5}, {77, INT_MIN + 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(OpenPages({"BT /F1 12 Tf 100 700 Td (One) Tj 0 -300 Td (Two) Tj ET"}), nullptr);
        Build();
        auto galleys = Galleys(pages[0]);
        ASSERT_EQ(galleys.size(), 2u);
        for (int i = 0; i < 2; i++) {
            galleys[size_t(i)]->galleyId = c.ids[i];
            galleys[size_t(i)]->nextId = c.next[i];
        }
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(dpPageCreateGalleys(doc), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        // The chain ends both ways.
        int n = 0;
        for (DPTLine* l = galleys[0]->firstLine; l && n < 100; l = l->next) n++;
        EXPECT_LT(n, 100);
        n = 0;
        for (DPTLine* l = galleys[1]->firstLine; l && n < 100; l = l->prev) n++;
        EXPECT_LT(n, 100);
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
    }
}

// A negative GIDArray entry gives an empty galley from the named style:
// one line 12 points below the top, then one every 12 points.
TEST_F(GalleyTest, EmptyGalleyFromIds) {
    ASSERT_NE(OpenPages({"BT /F1 12 Tf 100 700 Td (Text) Tj ET"}, {"/GIDArray [-5]"}), nullptr);
    AddStyle("ID 5;Quad [100 400 100 500 300 500 300 400]");
    Build();
    DPVisObj* g5 = dpPageFindGalleyById(pages[0], 5);
    ASSERT_NE(g5, nullptr);
    DPTLine* first = dpGalleyGetTLine(g5);
    ASSERT_NE(first, nullptr);
    EXPECT_FLOAT_EQ(first->baseline, 488);
    float expect = 488;
    int lines = 0;
    for (DPTLine* l = first; l && l->galley == g5; l = l->next, lines++) {
        EXPECT_NEAR(l->baseline, expect, 1e-3);
        expect -= 12;
    }
    EXPECT_EQ(lines, 8);  // 488 down to 404, above the bottom at 400
    if (first->count) {
        EXPECT_TRUE(dpTextIsControl(first->chars[0], 10));
    }
    // An insert position in the empty galley lands on its break char.
    DPTLine* at = first->next;
    int32_t index = 3;
    if (first->count) {
        EXPECT_EQ(dpTLNormaliseInsertPos(&at, &index), 1);
        EXPECT_EQ(at, first);
        EXPECT_EQ(index, 0);
    }
    // The text's own galley is untouched.
    EXPECT_EQ(Galleys(pages[0]).size(), 2u);
}

// A document holding "Times New Roman": the empty galley's first line
// holds a paragraph break whose paragraph is the made-up style of that font
// at 12 points.
TEST_F(GalleyTest, EmptyGalleyBreakInTimes) {
    fontObject = simpleFont();
    for (size_t at; (at = fontObject.find("TestSans")) != std::string::npos;)
        fontObject.replace(at, 8, "Times#20New#20Roman");
    ASSERT_NE(OpenPages({"BT /F1 12 Tf 100 700 Td (Text) Tj ET"}, {"/GIDArray [-5]"}), nullptr);
    int32_t listed = 0;
    ASSERT_NE(dpDocGetFontList(doc, &listed), nullptr);  // as the server lists them at open
    AddStyle("ID 5;Quad [100 400 100 500 300 500 300 400]");
    Build();
    DPTLine* text = Galleys(pages[0]).at(0)->firstLine;
    DPFont* times = dpTextGetFont(text->chars[0]);
    DPTLine* first = dpGalleyGetTLine(dpPageFindGalleyById(pages[0], 5));
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->count, 1);
    EXPECT_TRUE(dpTextIsControl(first->chars[0], 10));
    EXPECT_EQ(dpVisObjGetParent(first->chars[0]), first->galley);
    EXPECT_FLOAT_EQ(first->baseline, 488);
    DPDict* para = dpTLGetParaDict(first, nullptr);
    ASSERT_NE(para, nullptr);
    EXPECT_FLOAT_EQ(dpStyleGetReal(para, "FontSize"), 12);
    EXPECT_EQ(dpStyleGetFont(para), times);
    EXPECT_EQ(dpStyleCreatePara(doc, nullptr, times, 12), dpStyleGetParent(para));
}

// Garbage in the page's galley ids is passed over.
TEST_F(GalleyTest, GarbageIdsPassOver) {
    const char* arrays[] = {"/GIDArray [/x (y) -2147483648 2147483647 -0 [1] << >> -99]",
                            "/GIDArray 5", "/GIDArray [-3 -3 -3]"};
    for (const char* a : arrays) {
        SCOPED_TRACE(a);
        ASSERT_NE(OpenPages({"BT /F1 12 Tf 100 700 Td (Text) Tj ET"}, {a}), nullptr);
        AddStyle("ID 3;Quad [0 0 0 0 0 0 0 0]");
        Build();
        EXPECT_GE(Galleys(pages[0]).size(), 1u);
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
    }
}

// Turning a chain upright nests; a galley within a degree counts upright.
TEST_F(GalleyTest, UprightNests) {
    ASSERT_NE(OpenPages({"BT /F1 12 Tf 0.866 0.5 -0.5 0.866 100 500 Tm (Turned text) Tj ET"}),
              nullptr);
    Build();
    DPTextGroupObj* g = Galleys(pages[0]).at(0);
    DPQuad before = g->quad;
    double angle = quadGetAngle(&before);
    ASSERT_GT(std::abs(angle), 20);
    ASSERT_EQ(dpTLChainRotateUpright(g->firstLine), 0);
    EXPECT_NEAR(quadGetAngle(&g->quad), 0, 0.01);
    ASSERT_EQ(dpTLChainRotateUpright(g->firstLine), 0);
    dpTLChainRotateBack(g->firstLine);
    EXPECT_NEAR(quadGetAngle(&g->quad), 0, 0.01) << "still held upright once";
    dpTLChainRotateBack(g->firstLine);
    EXPECT_NEAR(quadGetAngle(&g->quad), angle, 0.01);
    EXPECT_NEAR(g->quad.p0.x, before.p0.x, 0.01);
    EXPECT_NEAR(g->quad.p0.y, before.p0.y, 0.01);

    // Half a degree: nothing turns.
    ASSERT_NE(OpenPages({"BT /F1 12 Tf 0.99996 0.00873 -0.00873 0.99996 100 500 Tm (Flat) Tj ET"}),
              nullptr);
    Build();
    g = Galleys(pages[0]).at(0);
    before = g->quad;
    ASSERT_EQ(dpTLChainRotateUpright(g->firstLine), 0);
    EXPECT_EQ(g->rotation, 0);
    EXPECT_FLOAT_EQ(g->quad.p0.x, before.p0.x);
    dpTLChainRotateBack(g->firstLine);
}

// Splitting the first galley off a two-galley chain answers the second's
// first line; the chain is cut both ways.
TEST_F(GalleyTest, SplitFromChain) {
    ASSERT_NE(OpenPages({"BT /F1 12 Tf 100 700 Td (One) Tj 0 -300 Td (Two) Tj ET"}), nullptr);
    Build();
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 2u);
    DPTLine* aEnd = dpGalleyGetEndTLine(galleys[0]);
    dpTLLink(aEnd, galleys[1]->firstLine);
    ASSERT_EQ(dpTLChainCountGalleys(galleys[0]->firstLine), 2);
    DPTLine* rest = dpGalleySplitFromChain(galleys[0]);
    EXPECT_EQ(rest, galleys[1]->firstLine);
    EXPECT_EQ(rest->prev, nullptr);
    EXPECT_EQ(dpGalleyGetEndTLine(galleys[0])->next, nullptr);
    // The split galley's text ends its paragraph.
    EXPECT_TRUE(dpTLEndsWithParaBreak(dpGalleyGetLastTLine(galleys[0])));
}

// Spare lines: a run of a galley's lines leaves the chain for reuse, and a
// line added takes a spare back.
TEST_F(GalleyTest, SpareLines) {
    ASSERT_NE(OpenPages({"BT /F1 12 Tf 100 700 Td (a) Tj 0 -14 Td (b) Tj 0 -14 Td (c) Tj ET"}),
              nullptr);
    Build();
    DPTextGroupObj* g = Galleys(pages[0]).at(0);
    ASSERT_EQ(dpGalleyGetNumTLines(g), 3);
    DPTLine* second = g->firstLine->next;
    DPTLine* third = second->next;
    dpGalleyMakeSpareLines(second, third);
    EXPECT_EQ(dpGalleyGetNumTLines(g), 1);
    EXPECT_EQ(g->spareCount, 2);
    EXPECT_EQ(g->spare, second);
    DPTLine* added = dpGalleyAddLine(g, g->firstLine);
    EXPECT_EQ(added, second);
    EXPECT_EQ(added->count, 0);
    EXPECT_EQ(g->spareCount, 1);
    EXPECT_EQ(dpGalleyGetNumTLines(g), 2);
    EXPECT_NEAR(added->baseline, g->firstLine->baseline - 1.2f * g->firstLine->fontSize, 1e-3);
}

// A galley copied as a Text group keeps its chars in order; moved in the
// display list, a galley stays in its chain.
TEST_F(GalleyTest, CopyAndMove) {
    ASSERT_NE(OpenPages({"BT /F1 12 Tf 100 700 Td (Copy me) Tj 0 -14 Td (too) Tj "
                         "0 -300 Td (Other) Tj ET"}),
              nullptr);
    Build();
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 2u);
    DPTextGroupObj* src = galleys[0];
    ASSERT_EQ(dpDictPutInt(dpGalleyGetDict(src), "MinHeight", 4), 0);
    auto* copy = dpGalleyOf(dpGalleyCopyGroup(pages[0], pages[0]->objectArena, src));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->galleyId, src->galleyId);
    ASSERT_NE(copy->dict, nullptr);
    EXPECT_NE(copy->dict, src->dict);
    DPObj* id = dpDictRawValue(copy->dict, "ID");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->u.i, copy->galleyId);
    std::u16string want, got;
    for (DPTLine* l = src->firstLine; l && l->galley == src; l = l->next) want += Text(l);
    for (DPVisObj* c = copy->firstChild; c; c = c->next) {
        ichar* s = dpTextGetUnicharStr(c);
        got += s ? s : u"";
        free(s);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(dpGalleyGetNumTLines(copy), dpGalleyGetNumTLines(src));
    // Empty galleys are not copied.
    DPTextGroupObj* other = galleys[1];
    DPTLine* keep = other->firstLine;
    DPTLine* empty = dpTLAlloc(pages[0]);
    empty->galley = other;
    other->firstLine = empty;
    EXPECT_EQ(dpGalleyCopy(pages[0], nullptr, other), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NO_SUCH_OBJECT);
    other->firstLine = keep;
    kvnBufferFree(empty->charBuf);
    empty->charBuf = nullptr;
    // Moving: the galley ends the list and keeps its chain.
    dpTLLink(dpGalleyGetEndTLine(galleys[0]), galleys[1]->firstLine);
    dpPageMoveGalley(pages[0], galleys[0]->firstLine, nullptr);
    EXPECT_EQ(pages[0]->listTail, galleys[0]);
    EXPECT_EQ(dpGalleyGetEndTLine(galleys[0])->next, galleys[1]->firstLine);
    EXPECT_FALSE(galleys[0]->deleted);
}

// The galley mark: the whole Galley dictionary brought up to date, the id
// entered in the page's galley ids once.
TEST_F(GalleyTest, WritesMark) {
    ASSERT_NE(OpenPages({"BT /F1 12 Tf 100 700 Td (One) Tj 0 -300 Td (Two) Tj ET"}), nullptr);
    Build();
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 2u);
    DPTLine* aEnd = dpGalleyGetEndTLine(galleys[0]);
    ASSERT_NE(AppendBreak(pages[0], aEnd, 13), nullptr);
    dpTLLink(aEnd, galleys[1]->firstLine);
    galleys[0]->vAlign = 'B';
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    // A, B, A: three marks, each id once.
    EXPECT_EQ(dpTextWriteGalleyMark(pages[0], galleys[0]->firstLine->chars[0], out), 0);
    EXPECT_EQ(dpTextWriteGalleyMark(pages[0], galleys[0]->firstLine->chars[1], out), 0);
    EXPECT_EQ(dpTextWriteGalleyMark(pages[0], galleys[1]->firstLine->chars[0], out), 0);
    EXPECT_EQ(dpTextWriteGalleyMark(pages[0], galleys[0]->firstLine->chars[0], out), 0);
    fclose(out);
    std::string written(text, size);
    free(text);
    size_t marks = 0;
    for (size_t at = 0; (at = written.find("/VanduObject", at)) != std::string::npos; at++) marks++;
    EXPECT_EQ(marks, 3u) << written;
    EXPECT_NE(written.find("/Type /Galley"), std::string::npos) << written;
    EXPECT_NE(written.find("/NextID " + std::to_string(galleys[1]->galleyId)), std::string::npos)
        << written;
    EXPECT_NE(written.find("/PrevID " + std::to_string(galleys[0]->galleyId)), std::string::npos)
        << written;
    EXPECT_NE(written.find("/LastLine /LineBreak"), std::string::npos) << written;
    EXPECT_NE(written.find("/VAlign /Bottom"), std::string::npos) << written;
    EXPECT_NE(written.find("/Quad ["), std::string::npos) << written;
    EXPECT_EQ(dpArrayLen(pages[0]->gidArray), 2);
}

// A new empty galley: size 0 is 12, one paragraph break in the made-up
// paragraph style aligned Start, a line every 14.4 points down the box,
// and a galley that may not grow.
TEST_F(GalleyTest, NewEmptyGalley) {
    ASSERT_NE(OpenPages({"BT /F1 12 Tf 100 700 Td (Text) Tj ET"}), nullptr);
    Build();
    DPFont* font = dpTextGetFont(Galleys(pages[0]).at(0)->firstLine->chars[0]);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(dpPageNewGalley(nullptr, nullptr, font, nullptr, 0), nullptr);
    DPRect box{500, 100, 400, 300};
    EXPECT_EQ(dpPageNewGalley(pages[0], &box, nullptr, nullptr, 0), nullptr);
    DPTLine* line = dpPageNewGalley(pages[0], &box, font, nullptr, 0);
    ASSERT_NE(line, nullptr);
    DPTextGroupObj* g = dpGalleyOf(line->galley);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->firstLine, line);
    EXPECT_GT(g->galleyId, 0);
    EXPECT_EQ(dpPageFindGalleyById(pages[0], g->galleyId), g);
    EXPECT_FLOAT_EQ(g->bbox.top, 500);
    EXPECT_FLOAT_EQ(g->bbox.left, 100);
    EXPECT_NEAR(quadGetAngle(&g->quad), 0, 1e-3);
    ASSERT_EQ(line->count, 1);
    EXPECT_TRUE(dpTextIsControl(line->chars[0], 10));
    EXPECT_EQ(dpVisObjGetParent(line->chars[0]), g);
    EXPECT_NEAR(line->baseline, 488, 1e-3);
    EXPECT_FLOAT_EQ(dpTextGetFontSize(line->chars[0]), 12);
    // The paragraph: the made-up style of the font at 12, aligned Start.
    DPDict* para = dpTLGetParaDict(line, nullptr);
    ASSERT_NE(para, nullptr);
    EXPECT_FLOAT_EQ(dpStyleGetReal(para, "FontSize"), 12);
    EXPECT_EQ(dpStyleGetFont(para), font);
    EXPECT_STREQ(dpStyleGetName(para, "TextAlign"), "Start");
    EXPECT_EQ(dpStyleCreatePara(doc, nullptr, font, 12), dpStyleGetParent(para));
    // Lines every 1.2 x 12 down to the bottom at 400.
    float expect = 488;
    int lines = 0;
    for (DPTLine* l = line; l && l->galley == g; l = l->next, lines++) {
        EXPECT_NEAR(l->baseline, expect, 1e-3);
        expect -= 14.4f;
    }
    EXPECT_EQ(lines, 7);  // 488 down to 401.6
    DPDict* dict = dpGalleyGetDict(g);
    ASSERT_NE(dict, nullptr);
    DPObj* grow = dpDictRawValue(dict, "CanGrow");
    ASSERT_NE(grow, nullptr);
    EXPECT_EQ(grow->type, DP_BOOL);
    EXPECT_EQ(grow->u.i, 0);
    EXPECT_EQ(dpGalleyGetIntAttr(g, "MinHeight", 0), 4);
    // A size of its own spaces the lines by it.
    DPTLine* big = dpPageNewGalley(pages[0], &box, font, "Big", 20);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(big->next, nullptr);
    EXPECT_NEAR(big->baseline - big->next->baseline, 24, 1e-3);
    EXPECT_TRUE(
        dpObjIsName(dpDictValue(dpStyleGetParent(dpTLGetParaDict(big, nullptr)), "Name"), "Big"));
}

// On a page turned a quarter, a new galley's quad carries the page's turn;
// held upright, the page shows no turn and the galley stands level; turned
// back, both are as they were.
TEST_F(GalleyTest, UprightOnATurnedPage) {
    ASSERT_NE(OpenPages({"BT /F1 12 Tf 100 700 Td (Text) Tj ET"}, {"/Rotate 90"}), nullptr);
    Build();
    DPFont* font = dpTextGetFont(Galleys(pages[0]).at(0)->firstLine->chars[0]);
    ASSERT_EQ(pages[0]->rotation->code, 1);
    DPRect box{500, 100, 300, 400};
    DPTLine* line = dpPageNewGalley(pages[0], &box, font, nullptr, 12);
    ASSERT_NE(line, nullptr);
    DPTextGroupObj* g = dpGalleyOf(line->galley);
    DPQuad before = g->quad;
    double angle = quadGetAngle(&before);
    EXPECT_NEAR(std::abs(angle), 90, 1e-3);
    // The break char runs along the shown page's x axis.
    EXPECT_NEAR(std::abs(dpTextGetAngle(line->chars[0])), 90, 1e-3);
    ASSERT_EQ(dpTLChainRotateUpright(line), 0);
    EXPECT_EQ(pages[0]->rotation->code, 0);
    EXPECT_NEAR(quadGetAngle(&g->quad), 0, 1e-3);
    EXPECT_NEAR(dpTextGetAngle(line->chars[0]), 0, 1e-3);
    // Every line's limits are the level box's, in the page's own space.
    DPRect upright;
    ASSERT_EQ(dpGalleyGetUprightBox(g, &upright), 1);
    EXPECT_NEAR(line->leftLimit, upright.left, 1e-2);
    EXPECT_NEAR(line->rightLimit, upright.right, 1e-2);
    ASSERT_EQ(dpTLChainRotateUpright(line), 0);  // nested
    dpTLChainRotateBack(line);
    EXPECT_EQ(pages[0]->rotation->code, 0);
    dpTLChainRotateBack(line);
    EXPECT_EQ(pages[0]->rotation->code, 1);
    EXPECT_EQ(g->savedPageRotation, 0);
    for (int i = 0; i < 4; i++) {
        const DPPoint* a = &(&before.p0)[i];
        const DPPoint* b = &(&g->quad.p0)[i];
        EXPECT_NEAR(a->x, b->x, 1e-2);
        EXPECT_NEAR(a->y, b->y, 1e-2);
    }
    // Back in the shown page's space: the lines run down the shown box.
    ASSERT_NE(line->next, nullptr);
    EXPECT_NEAR(line->baseline - line->next->baseline, 14.4, 1e-2);
}

// A galley scaled by 2 keeps its paragraph in proportion: tab stops, and a
// leading given in points.
TEST_F(GalleyTest, TransformScalesTabStops) {
    ASSERT_NE(OpenPages({"BT /F1 12 Tf 100 700 Td (Text) Tj ET"}), nullptr);
    Build();
    DPFont* font = dpTextGetFont(Galleys(pages[0]).at(0)->firstLine->chars[0]);
    DPRect box{500, 100, 400, 300};
    DPTLine* line = dpPageNewGalley(pages[0], &box, font, nullptr, 12);
    ASSERT_NE(line, nullptr);
    DPDict* para = dpTLGetParaDict(line, nullptr);
    ASSERT_NE(para, nullptr);
    ASSERT_NE(dpParaAddTab(para, 'L', 72), nullptr);
    ASSERT_NE(dpParaAddNamedTab(para, 'R', "Bullet", 30), nullptr);
    DPObj v{};
    ASSERT_EQ(dpTLSetParaAttr(line, "LeadingMode", dpObjSetName("Exactly", &v)), 0);
    ASSERT_EQ(dpTLSetParaReal(line, "Leading", 14), 0);
    ASSERT_EQ(dpTLSetParaReal(line, "StartIndent", 5), 0);
    DPMatrix twice{2, 0, 0, 2, 0, 0};
    ASSERT_EQ(dpGalleyTransform(pages[0], line->galley, &twice, 2), 0);
    para = dpTLGetParaDict(line, nullptr);
    EXPECT_NE(dpParaFindTab(para, 144, 0.01f), nullptr);
    EXPECT_EQ(dpParaFindTab(para, 72, 0.01f), nullptr);
    DPDict* bullet = dpParaFindTabByName(para, "Bullet");
    ASSERT_NE(bullet, nullptr);
    EXPECT_FLOAT_EQ(dpTabGetPos(bullet), 60);
    EXPECT_FLOAT_EQ(dpTLGetParaReal(line, "Leading"), 28);
    EXPECT_FLOAT_EQ(dpTLGetParaReal(line, "StartIndent"), 10);
    // The shared made-up style keeps its own values.
    EXPECT_FLOAT_EQ(dpStyleGetReal(dpStyleCreatePara(doc, nullptr, font, 12), "Leading"), 1.2f);
    // An Auto leading is a factor and stays.
    ASSERT_EQ(dpTLSetParaAttr(line, "LeadingMode", dpObjSetName("Auto", &v)), 0);
    ASSERT_EQ(dpTLSetParaReal(line, "Leading", 1.5), 0);
    ASSERT_EQ(dpGalleyTransform(pages[0], line->galley, &twice, 2), 0);
    EXPECT_FLOAT_EQ(dpTLGetParaReal(line, "Leading"), 1.5);
}

// Three paragraph-break points before a line's text: after the galleys are
// made, three paragraph breaks end the line before it.
TEST_F(GalleyTest, ThreeParaBreaksEndThePreviousLine) {
    ASSERT_NE(OpenPages({"BT /F1 12 Tf 100 700 Td /VanduObject << /Type /Galley /ID 3 >> DP "
                         "(One) Tj ET /ParaBreak MP /ParaBreak MP /ParaBreak MP "
                         "BT /F1 12 Tf 100 686 Td (Two) Tj ET"},
                        {}, true),
              nullptr);
    Build();
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 1u);
    DPTLine* first = galleys[0]->firstLine;
    ASSERT_NE(first->next, nullptr);
    ASSERT_GE(first->count, 3);
    for (int i = 1; i <= 3; i++)
        EXPECT_TRUE(dpTextIsControl(first->chars[first->count - i], 10)) << i;
    EXPECT_FALSE(dpTextIsControl(first->chars[first->count - 4], 10));
    DPTextObj* two = dpVisObjAsText(first->next->chars[0]);
    EXPECT_EQ(two->lineBreaks, 0);
    EXPECT_EQ(two->textFlags & DP_TEXT_PARA_BREAK, 0);
}

// A galley whose first line stands after another of its lines in the
// display list ("aaa", "bbb", "ccc" drawn in that order; lines "bbb" then
// "aaa ccc"): its group holds its chars once, is no child of itself, and a
// char appended to a line finds the group as the chars' parent.
TEST_F(GalleyTest, LinesOutOfDisplayOrderMakeASoundGroup) {
    ASSERT_NE(OpenPages({"BT /F1 12 Tf 1 0 0 1 100 686 Tm (aaa) Tj 1 0 0 1 100 700 Tm (bbb) Tj "
                         "1 0 0 1 140 686 Tm (ccc) Tj ET"}),
              nullptr);
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    pages.push_back(page);
    ASSERT_EQ(dpPageParse(page), 0) << kvnErrorText();
    std::vector<DPVisObj*> drawn;
    for (DPVisObj* o = page->listRoot.next; o; o = o->next)
        if (o->kind == DP_VIS_TEXT) drawn.push_back(o);
    ASSERT_EQ(drawn.size(), 3u);
    DPVisObj* top[] = {drawn[1]};
    DPVisObj* below[] = {drawn[0], nullptr, drawn[2]};
    DPTLine* first = dpTLCreate(page, top, 1, nullptr);
    DPTLine* second = dpTLCreate(page, below, 3, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    dpTLLink(first, second);
    dpTLComputeBounds(first);
    dpTLComputeBounds(second);
    DPRect box = first->box, other = second->box;
    rectNormalise(&box);
    rectNormalise(&other);
    rectUnion(&box, &box, &other);
    dpTLCreateGalleyObject(first, &box, 0);
    DPVisObj* galley = first->galley;
    ASSERT_NE(galley, nullptr);
    EXPECT_EQ(second->galley, galley);
    std::set<DPVisObj*> chars;
    for (DPTLine* l : {first, second}) chars.insert(l->chars, l->chars + l->count);
    // The children, walked no further than the chars could reach.
    std::set<DPVisObj*> children;
    DPVisObj* c = dpGroupGetFirstChild(galley);
    for (size_t n = 0; c && n <= chars.size(); c = c->next, n++) {
        ASSERT_NE(c, galley);
        children.insert(c);
    }
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(children, chars);
    for (DPVisObj* ch : chars) EXPECT_EQ(dpVisObjGetParent(ch), galley);
    EXPECT_NE(dpVisObjGetParent(galley), galley);
    ASSERT_EQ(dpTLAppendChar(first, 10), 0) << kvnErrorText();
    EXPECT_EQ(dpVisObjGetParent(first->chars[first->count - 1]), galley);
}

// A paragraph or line break ending an 18-point line before a 10-point one
// is as wide once saved and read back: it copies the char it follows, as
// editing makes it.
TEST_F(GalleyTest, BreaksReadBackAsWideAsTheyWere) {
    for (int code : {10, 13}) {
        SCOPED_TRACE(code);
        ASSERT_NE(OpenPages({"BT /F1 18 Tf 100 700 Td /VanduObject << /Type /Galley /ID 3 >> DP "
                             "(Title) Tj /F1 10 Tf 0 -24 Td (body) Tj 0 -12 Td (text) Tj ET"},
                            {"/GIDArray [3]"}, true),
                  nullptr);
        Build();
        ASSERT_EQ(pages.size(), 1u);
        auto galleys = Galleys(pages[0]);
        ASSERT_EQ(galleys.size(), 1u);
        DPTLine* title = galleys[0]->firstLine;
        ASSERT_NE(title->next, nullptr);
        ASSERT_EQ(dpTLAppendChar(title, code), 0) << kvnErrorText();
        // The width of the line's last break of that code (the analysis
        // may end the title's paragraph after it), -1 for none.
        auto width = [code](DPTLine* line) {
            for (int32_t i = line->count; i-- > 0;)
                if (dpTextIsControl(line->chars[i], code)) {
                    const CharStringEntry& e = dpVisObjAsText(line->chars[i])->chars->chars[0];
                    return e.x1 - e.x0;
                }
            return -1.0f;
        };
        const float before = width(title);
        ASSERT_GT(before, 0);
        const std::string out = at("breaks.pdf");
        ASSERT_EQ(tlwSaveEdited(doc, pages, out.c_str()), 0) << kvnErrorText();
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();

        ASSERT_NE(Open(readTextFile(out), "breaks-again.pdf"), nullptr);
        doc->validStructure = 1;
        Build();
        ASSERT_EQ(pages.size(), 1u);
        galleys = Galleys(pages[0]);
        ASSERT_EQ(galleys.size(), 1u);
        title = galleys[0]->firstLine;
        EXPECT_NEAR(width(title), before, 0.01);
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
    }
}

// The two-page fixture with marks: galley 7 on page 1 chains to galley 9 on
// page 2, and page 2 holds the empty galley 5. Saved with document styles
// on, the file passes qpdf, keeps its text and galley ids, stores its named
// styles without the Galley array, and reads back with the same galleys,
// links and lines.
TEST_F(GalleyTest, MarkedPagesSurviveASave) {
    ASSERT_NE(
        OpenPages(
            {"BT /F1 12 Tf 100 700 Td /VanduObject << /Type /Galley /ID 7 /NextID 9 /NextPg 1 "
             "/Pg 0 /LastLine /LineWrap /Quad [90 600 90 720 400 720 400 600] >> DP (First "
             "page text) Tj ET",
             "BT /F1 12 Tf 100 700 Td /VanduObject << /Type /Galley /ID 9 /PrevID 7 /PrevPg "
             "0 /Pg 1 /Quad [90 600 90 720 400 720 400 600] >> DP (Second page) Tj ET\n"
             "/VanduObject << /Type /Galley /ID 5 /Pg 1 /Quad [72 100 72 300 400 300 400 "
             "100] >> DP"},
            {"/GIDArray [7]", "/GIDArray [9 -5]"}, true),
        nullptr);
    ASSERT_EQ(dpDocStylesAreCurrent(doc), 1);
    Build();
    ASSERT_EQ(pages.size(), 2u);
    const std::string before = Snapshot();
    EXPECT_NE(before.find("g 7 - 9\nl First page text\n"), std::string::npos) << before;
    EXPECT_NE(before.find("g 9 7 -\nl Second page\n"), std::string::npos) << before;
    EXPECT_NE(before.find("g 5 - -\n"), std::string::npos) << before;

    for (DPPage* p : pages)
        if (p->galleys) dpPageSetModified(p);
    dpSetDocStylesActive(1);
    const std::string out = at("saved.pdf");
    ASSERT_EQ(dpDocSerialise(out.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    ProcResult check = qpdfCheck(out);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    ProcResult text = pdfToText(out, {"-layout"});
    EXPECT_NE(text.out.find("First page text"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Second page"), std::string::npos) << text.out;

    for (DPPage* p : pages) dpPageFree(p);
    pages.clear();
    ASSERT_NE(Open(readTextFile(out), "again.pdf"), nullptr);
    doc->validStructure = 1;
    DPDict* priv = dpDictValueDict(doc->catalogue, "Tarvo");
    DPDict* store = dpDictValueDict(priv, "NamedStyles");
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(dpDictRawValue(store, "Galley"), nullptr);
    const std::vector<std::vector<int>> ids = {{7}, {9, -5}};
    for (int i = 0; i < 2; i++) {
        DPPage* p = dpDocGetPage(doc, i);
        ASSERT_NE(p, nullptr);
        DPObj* gids = dpDictValue(p->pageDict, "GIDArray");
        ASSERT_TRUE(gids && gids->type == DP_ARRAY) << i;
        std::vector<int> got;
        for (int32_t k = 0; k < dpArrayLen(gids->u.array); k++)
            got.push_back(dpArrayGetObj(gids->u.array, k)->u.i);
        EXPECT_EQ(got, ids[size_t(i)]);
    }
    Build();
    EXPECT_EQ(Snapshot(), before);
}

// Paragraphs saved with document styles on read back as they were: each
// paragraph's dictionary (through its Para record), its line break (one,
// not two), its paragraph breaks and the soft hyphen that ended a line.
TEST_F(GalleyTest, ParagraphsSurviveASave) {
    ASSERT_NE(OpenPages({"BT /F1 12 Tf 100 700 Td /VanduObject << /Type /Galley /ID 3 /Quad [90 "
                         "600 90 720 400 720 400 600] >> DP (Hy-) Tj 0 -14 Td (phen) Tj 0 -14 Td "
                         "(Broken) Tj 0 -14 Td (line) Tj 0 -14 Td (Last) Tj ET"},
                        {"/GIDArray [3]"}, true),
              nullptr);
    Build();
    ASSERT_EQ(pages.size(), 1u);
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 1u);
    std::vector<DPTLine*> l;
    for (DPTLine* line = galleys[0]->firstLine; line; line = line->next) l.push_back(line);
    ASSERT_EQ(l.size(), 5u);
    DPDict* style = dpStyleCreatePara(doc, "Body", dpTextGetFont(l[0]->chars[0]), 12);
    ASSERT_NE(style, nullptr);
    DPDict* centred = dpStyleNewLocal(style);
    DPDict* right = dpStyleNewLocal(style);
    dpDictPutNameStr(centred, "TextAlign", "Center");
    dpDictPutNameStr(right, "TextAlign", "End");
    dpTLMarkSoftHyphen(l[0]);
    auto holds = [](DPVisObj* c, DPDict* d) {
        c->props = DPObj{};
        c->props.type = DP_DICT;
        c->props.u.dict = d;
    };
    holds(AppendBreak(pages[0], l[1], 10), centred);
    AppendBreak(pages[0], l[2], 13);
    holds(AppendBreak(pages[0], l[3], 10), right);
    auto shape = [](const std::vector<DPTLine*>& lines) {
        std::string out;
        for (DPTLine* line : lines) {
            std::u16string t = Text(line);
            for (char16_t& c : t)
                if (c < 32) c = '~';
            out += std::string(t.begin(), t.end()) + "|";
            out += dpTLEndsWithParaBreak(line)    ? "P"
                   : dpTLEndsWithLineBreak(line)  ? "L"
                   : dpTLEndsWithSoftHyphen(line) ? "H"
                                                  : "-";
            out += char(dpTLGetParaAlign(line));
            out += " " + std::to_string(line->count) + "\n";
        }
        return out;
    };
    const std::string before = shape(l);
    const DPRect box = galleys[0]->bbox;
    EXPECT_EQ(before, "Hy-|HC 3\nphen~|PC 5\nBroken~|LR 7\nline~|PR 5\nLast|-L 4\n");

    // Statistics kept in the style and in a paragraph's own dict stay in
    // memory.
    const DPTLStatRecord pair{8.01f, 2};
    ASSERT_EQ(kvnBufferAddData(dpParaGetStatRecord(style, 1), &pair, sizeof pair), 0);
    ASSERT_EQ(kvnBufferAddData(dpParaGetStatRecord(right, 1), &pair, sizeof pair), 0);

    pages[0]->listEdited = 1;
    dpPageSetModified(pages[0]);
    dpSetDocStylesActive(1);
    const std::string out = at("paragraphs.pdf");
    ASSERT_EQ(dpDocSerialise(out.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    ProcResult check = qpdfCheck(out);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const std::string qdf = at("paragraphs-qdf.pdf");
    ProcResult expanded = procRun({"qpdf", "--qdf", "--object-streams=disable", out, qdf});
    EXPECT_TRUE(expanded.status == 0 || expanded.status == 3) << expanded.err;
    const std::string written = readTextFile(qdf);
    EXPECT_EQ(written.find("StatRecord"), std::string::npos);
    EXPECT_EQ(Count(written, "/LineBreak MP"), 1);
    EXPECT_EQ(Count(written, "/Type /Para\n/Name /"), 2);
    for (DPPage* p : pages) dpPageFree(p);
    pages.clear();

    ASSERT_NE(Open(readTextFile(out), "again.pdf"), nullptr);
    doc->validStructure = 1;
    Build();
    ASSERT_EQ(pages.size(), 1u);
    galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 1u);
    std::vector<DPTLine*> again;
    for (DPTLine* line = galleys[0]->firstLine; line; line = line->next) again.push_back(line);
    EXPECT_EQ(shape(again), before);
    ASSERT_EQ(again.size(), 5u);
    // The galley's mark brings its box back.
    EXPECT_NEAR(galleys[0]->bbox.left, box.left, 0.01);
    EXPECT_NEAR(galleys[0]->bbox.bottom, box.bottom, 0.01);
    EXPECT_NEAR(galleys[0]->bbox.right, box.right, 0.01);
    EXPECT_NEAR(galleys[0]->bbox.top, box.top, 0.01);
    // The paragraphs' dictionaries are the page's Para resources, local
    // dicts of the Body style.
    DPDict* first = dpTLGetParaDict(again[0], nullptr);
    DPDict* second = dpTLGetParaDict(again[2], nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_STREQ(dpStyleGetName(dpStyleGetParent(first), "Name"), "Body");
    EXPECT_NE(dpPageFindParaOfTLine(pages[0], again[0]), nullptr);
}

// Bad marks and stores read from a file: a galley chained to itself, two
// chained to each other, the largest id, a Para style that is its own
// Parent, garbage galley ids and named styles. Lines are made, the file is
// saved and read back in well under 10 seconds, without a loop or a crash.
TEST_F(GalleyTest, BadMarksFromAFile) {
    PdfBuild b;
    const std::string date = "(D:20260101120000Z)";
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Tarvo << /ModDate " + date +
                   " /MaxGID 2147483647 /NamedStyles << /Para [12 0 R (x) 99 0 R << /Parent 13 "
                   "0 R >>] /Galley [1 /a << /ID (7) >>] /Field 5 >> >> >>";
    b.objects[2] = "<< /Type /Pages /Kids [20 0 R] /Count 1 >>";
    b.objects[9] = "<< /ModDate " + date + " >>";
    b.objects[10] = simpleFont();
    b.objects[12] = "<< /Type /Para /Name /Loop /Parent 12 0 R /FontSize 12 >>";
    b.objects[13] = "<< /Type /Para /Parent 14 0 R >>";
    b.objects[14] = "<< /Type /Para /Parent 13 0 R >>";
    b.objects[20] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 10 0 R "
        ">> /Para << /P1 12 0 R >> >> /Contents 21 0 R /GIDArray [/x -4 (y) -2147483648 "
        "2147483647 -2147483647 [1] << >> -99 -6 -6] >>";
    auto galley = [](const std::string& entries, const char* text, int y) {
        return "BT /F1 12 Tf 100 " + std::to_string(y) + " Td /VanduObject << /Type /Galley " +
               entries + " /Quad [90 " + std::to_string(y - 50) + " 90 " + std::to_string(y + 20) +
               " 400 " + std::to_string(y + 20) + " 400 " + std::to_string(y - 50) +
               "] >> DP /VanduObject << /Type /Para /Name /P1 >> DP (" + text + ") Tj ET\n";
    };
    b.objects[21] =
        PdfBuild::stream("", galley("/ID 4 /NextID 4 /PrevID 4", "Self", 760) +
                                 galley("/ID 5 /NextID 6 /PrevID 6", "Cycle one", 660) +
                                 galley("/ID 6 /NextID 5 /PrevID 5", "Cycle two", 560) +
                                 galley("/ID 2147483647 /NextID 2147483647", "Largest", 460) +
                                 galley("/ID /x /NextID (y)", "Garbage", 360) +
                                 "/VanduObject << /Type /Galley /ID 6 /Quad [1 2] >> DP\n");
    auto start = std::chrono::steady_clock::now();
    ASSERT_NE(Open(b.classic("/Root 1 0 R /Info 9 0 R")), nullptr);
    doc->validStructure = 1;
    Build();
    ASSERT_EQ(pages.size(), 1u);
    // A mark without a readable id leaves its text in the galley before.
    auto galleys = Galleys(pages[0]);
    EXPECT_EQ(galleys.size(), 4u) << Snapshot();
    std::set<int32_t> ids;
    for (DPTextGroupObj* g : galleys) {
        EXPECT_GT(g->galleyId, 0);
        EXPECT_LE(g->galleyId, 65535);
        ids.insert(g->galleyId);
        // Every chain ends both ways.
        int n = 0;
        for (DPTLine* l = g->firstLine; l && n < 10000; l = l->next) n++;
        EXPECT_LT(n, 10000);
        n = 0;
        for (DPTLine* l = g->firstLine; l && n < 10000; l = l->prev) n++;
        EXPECT_LT(n, 10000);
    }
    EXPECT_EQ(ids.size(), galleys.size());
    dpPageSetModified(pages[0]);
    dpSetDocStylesActive(1);
    const std::string out = at("saved.pdf");
    EXPECT_EQ(dpDocSerialise(out.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    for (DPPage* p : pages) dpPageFree(p);
    pages.clear();
    ASSERT_NE(Open(readTextFile(out), "again.pdf"), nullptr);
    doc->validStructure = 1;
    Build();
    EXPECT_EQ(Galleys(pages.at(0)).size(), 4u) << Snapshot();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace

// Chars typed into a galley's lines are written with the page: the saved
// file passes qpdf's check and reads with the insertions.
TEST_F(GalleyTest, InsertedCharsSurviveASave) {
    // An embedded face, so that the typed chars are drawn in the font.
    std::string widths;
    for (int c = 32; c <= 255; c++) widths += "600 ";
    fontObject =
        "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 32 /LastChar 255 "
        "/Widths [" +
        widths + "] /Encoding /WinAnsiEncoding /FontDescriptor 11 0 R >>";
    fontExtras[11] =
        "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [0 -200 1000 800] "
        "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 12 0 R >>";
    fontExtras[12] =
        PdfBuild::stream("", readTextFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    ASSERT_NE(OpenPages({"BT /F1 12 Tf 100 700 Td (First page text) Tj 0 -14 Td (Second line) "
                         "Tj ET"}),
              nullptr);
    Build();
    ASSERT_EQ(pages.size(), 1u);
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 1u);
    DPTLine* first = galleys[0]->firstLine;
    DPTLine* second = first->next;
    ASSERT_NE(second, nullptr);
    // At the lines' ends (text after an insertion moves with the reflow).
    auto type = [](DPTLine* line, int32_t at, const std::u16string& text) {
        for (char16_t u : text) {
            ASSERT_EQ(dpTLInsertChar(line, at, u, nullptr, nullptr, nullptr, 0), 0)
                << kvnErrorText();
            at++;
        }
    };
    auto endOf = [](DPTLine* line) {
        int32_t end = line->count;
        while (end > 0 &&
               (dpTextIsBreak(line->chars[end - 1]) || dpTextIsControl(line->chars[end - 1], 1)))
            end--;
        return end;
    };
    type(first, endOf(first), u" and more");
    type(second, endOf(second), u" caf\u00e9");
    // Set in the font itself, not kept as Unicode values.
    for (DPTLine* l : {first, second})
        for (int32_t i = 0; i < l->count; i++)
            if (!dpTextIsBreak(l->chars[i])) {
                EXPECT_EQ(dpTextIsUnicode(l->chars[i]), 0) << i;
            }
    dpPageSetModified(pages[0]);
    const std::string out = at("typed.pdf");
    ASSERT_EQ(dpDocSerialise(out.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    ProcResult check = qpdfCheck(out);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    ProcResult text = pdfToText(out, {"-raw"});
    EXPECT_NE(text.out.find("First page text and more"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Second line caf\u00e9"), std::string::npos) << text.out;
}
