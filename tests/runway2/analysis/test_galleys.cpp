// Galleys and paragraphs of an analysed page: display items and their lists,
// rectangle collection, galley building, body text and alignment, the
// paragraph passes, footnote numbers and drop caps, and the corpus pages as a
// reader sees them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppageparse.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptltables.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/pictures/kvnpic.h"
#include "tests/runway2/analysis/analysetest.h"
#include "tests/runway2/analysis/linetest.h"

namespace {

std::string Word(float x, float y, const std::string& text, float size = 10,
                 const std::string& font = "F1") {
    return "BT /" + font + " " + std::to_string(size) + " Tf " + std::to_string(x) + " " +
           std::to_string(y) + " Td (" + text + ") Tj ET\n";
}

// Courier "a" words touching one another, n of them from x.
std::string Touching(float x, float y, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += Word(x + 6 * float(i), y, "a", 10, "F3");
    return out;
}

// A line's text with separators dropped and found spaces as spaces.
std::string Text(const Line* line) {
    std::string out;
    for (int32_t i = 0; i < line->length; i++) {
        const ichar c = line->text[i];
        if (c == 0xE000) continue;
        out += c == 0xE001 ? ' ' : c < 0x80 ? char(c) : '?';
    }
    return out;
}

// Galleys, each a list of paragraphs, each its lines joined by " / ".
using Layout = std::vector<std::vector<std::string>>;

Layout LayoutOf(KVNPage* page) {
    Layout out;
    const GalleyInfo* info = page->galleyInfo;
    for (int32_t i = 0; info && i < info->count; i++) {
        const Galley* g = asGalley(info->galleys[i]);
        std::vector<std::string> paras;
        for (int32_t j = 0; j < g->paraCount; j++) {
            std::string text;
            for (const Line* l = g->paras[j]; l; l = l->next)
                text += (text.empty() ? "" : " / ") + Text(l);
            paras.push_back(text);
        }
        out.push_back(paras);
    }
    return out;
}

// The number of lines of each paragraph of a galley's layout.
std::vector<size_t> LinesPerParagraph(const std::vector<std::string>& paras) {
    std::vector<size_t> out;
    for (const std::string& p : paras) {
        size_t n = 1;
        for (size_t at = p.find(" / "); at != std::string::npos; at = p.find(" / ", at + 1)) n++;
        out.push_back(n);
    }
    return out;
}

class GalleysTest : public AnalyseTest {
protected:
    KVNPage* Analysed(const std::string& content, uint32_t features = KVN_DOC_FEATURES_DEFAULT,
                      const std::string& keys = "/MediaBox [0 0 600 800]") {
        OpenDoc(Pages({content}, keys), features);
        kvnDocSetFeatures(doc, features, KVN_DOC_XFEATURES_DEFAULT);
        KVNPage* page = Page(0);
        EXPECT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        return page;
    }

    // A line of its own with a text and a box, for galleys made by hand.
    Line* MakeLine(const std::u16string& text, DPRect box, uint32_t flags = 0) {
        lines.push_back(MakeTestLine());
        Line* l = lines.back().get();
        for (char16_t c : text) l->text[l->length++] = ichar(c);
        quadFromRect(&l->quad, &box);
        l->flags = flags;
        l->size = 10;
        return l;
    }

    Galley* MakeGalley(DPRect box, std::vector<Line*> paras, KVNPage* page = nullptr) {
        galleys.push_back(std::make_unique<Galley>());
        Galley* g = galleys.back().get();
        g->item.kind = KVN_DITEM_GALLEY;
        g->item.box = box;
        g->item.page = page;
        for (Line* l : paras) g->paras[g->paraCount++] = l;
        return g;
    }

    std::vector<TestLine> lines;
    std::vector<std::unique_ptr<Galley>> galleys;
};

TEST_F(GalleysTest, ItemsTakeTheirEntitiesAndJoinIntoOneList) {
    // Without a runway there is no "Text" or "Photo" entity.
    DItem* lone = dItemCreate(KVN_DITEM_GALLEY, nullptr);
    ASSERT_NE(lone, nullptr);
    EXPECT_EQ(lone->entity, -1);
    free(lone);
    DItem* picture = dItemCreate(KVN_DITEM_PICTURE, nullptr);
    EXPECT_EQ(picture->entity, -1);
    free(picture);
    EXPECT_EQ(dItemCreate(5, nullptr), nullptr);
    KVNPage* page = Analysed(Word(50, 700, "x"));
    DItem* g = dItemCreate(KVN_DITEM_GALLEY, page);
    EXPECT_EQ(g->entity, kvnRunwayFindEntity(runway, "Text"));
    dItemSetEntity(g, 3);
    EXPECT_EQ(g->entity, 3);
    free(g);
    DItem* para = dItemCreate(KVN_DITEM_PARA, page);
    EXPECT_EQ(para->entity, 255);
    // Paragraph items have no writer; the item is still marked written.
    EXPECT_EQ(dItemOutput(para, nullptr, 0), KVN_ERR_UNEXPECTED_FORMAT);
    EXPECT_EQ(para->written, 1);
    free(para);
    kvnErrorClear();

    // A, B, T, C: A -> T -> C by next, A -> B chained, C on its own.
    Galley* a = MakeGalley({}, {});
    Galley* b = MakeGalley({}, {});
    Galley* c = MakeGalley({}, {});
    DItem t{};
    t.kind = KVN_DITEM_TABLE;
    DItem* items[] = {&a->item, &b->item, &t, &c->item};
    EXPECT_EQ(dItemListsJoin(items, 4, nullptr), c);
    EXPECT_EQ(a->item.next, &t);
    EXPECT_EQ(t.next, &c->item);
    EXPECT_EQ(b->item.next, nullptr);
    EXPECT_EQ(c->item.next, nullptr);
    EXPECT_EQ(a->chainNext, b);
    EXPECT_EQ(b->chainPrev, a);
    EXPECT_EQ(b->chainNext, nullptr);
    EXPECT_EQ(c->chainPrev, nullptr);
    for (DItem* item : items) {
        EXPECT_EQ(item->written, 1);
        EXPECT_TRUE(item->flags & KVN_DITEM_JOINED);
    }
    DItem* lists[] = {&a->item};
    dItemListsClearDone(lists, 1);
    EXPECT_EQ(a->item.written, 0);
    EXPECT_EQ(b->item.written, 0);  // chained behind a
    EXPECT_EQ(t.written, 0);
    EXPECT_EQ(c->item.written, 0);
}

TEST_F(GalleysTest, RectanglesCollectTheGalleysTheyHold) {
    KVNPage* page = Analysed(Word(50, 700, "x"));
    struct Case {
        const char* name;
        bool caption;  // the second galley captions a picture inside the rectangle
        DPRect rect;
        std::vector<int> collected;
    } cases[] = {
        // Galley 0: 100..200 wide, galley 1: 300..400; both 100 high.
        {"both inside", false, {700, 50, 500, 450}, {0, 1}},
        {"60 and 40 percent", false, {700, 140, 500, 340}, {0}},
        {"none touched", false, {700, 450, 500, 500}, {}},
        {"a covered caption is left to its picture", true, {700, 250, 500, 450}, {}},
        {"and so nothing partial comes instead", true, {700, 150, 500, 450}, {}},
    };
    PicItem picture{};
    picture.clipBox = DPRect{690, 310, 660, 390};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line* l0 = MakeLine(u"left", {700, 100, 600, 200});
        Line* l1 = MakeLine(u"right", {700, 300, 600, 400}, c.caption ? uint32_t(KVN_LINE_CAPTION) : 0u);
        Galley* g0 = MakeGalley({700, 100, 600, 200}, {l0}, page);
        Galley* g1 = MakeGalley({700, 300, 600, 400}, {l1}, page);
        g1->picture = c.caption ? &picture.item : nullptr;
        DItem* array[] = {&g0->item, &g1->item};
        GalleyInfo info{};
        info.galleys = array;
        info.count = 2;
        GalleyInfo* own = page->galleyInfo;
        page->galleyInfo = &info;
        KVNOwned<KVNBuff, kvnBufferFree> buffer(kvnBufferCreateX());
        const int32_t n = collectGalleysInRect(buffer.get(), page, &c.rect);
        page->galleyInfo = own;
        auto** got = static_cast<DItem**>(kvnBufferGetData(buffer.get()));
        std::vector<int> collected;
        for (int32_t i = 0; i < n; i++) collected.push_back(got[i] == &g0->item ? 0 : 1);
        EXPECT_EQ(collected, c.collected);
    }
}

TEST_F(GalleysTest, BlankGalleysAndAlignment) {
    struct Blank {
        const char* name;
        std::u16string text;
        int blank;
    } blanks[] = {
        {"spaces and separators", u"  \uE000 ", 1},
        {"a no-break space", u" \u00A0", 0},
        {"a letter", u"x", 0},
    };
    for (const Blank& b : blanks) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(galleyIsBlank(MakeGalley({}, {MakeLine(b.text, {})})), b.blank);
    }
    EXPECT_EQ(galleyIsBlank(MakeGalley({}, {})), 1);
    // One line is left aligned; two with steady edges justified.
    const DPRect box{700, 100, 676, 300};
    EXPECT_EQ(galleyAlignment(MakeGalley(box, {MakeLine(u"one", {700, 100, 688, 300})})), 2);
    Line* first = MakeLine(u"one", {700, 100, 688, 300});
    first->next = MakeLine(u"two", {688, 100, 676, 300});
    EXPECT_EQ(galleyAlignment(MakeGalley(box, {first})), 1);
    // Lines count within the galley; words along its chain.
    Galley* g = MakeGalley(box, {first});
    Galley* h = MakeGalley(box, {MakeLine(u"three four", {})});
    g->chainNext = h;
    EXPECT_EQ(galleyCountLines(g), 2);
    EXPECT_EQ(galleyCountWords(g), 2);
    EXPECT_EQ(galleyChainCountWords(g), 4);
}

TEST_F(GalleysTest, ParagraphsJoinTheGalleyAboveThemOrStartTheirOwn) {
    // Helvetica 10 lines are 12.16 high: a gap of k heights puts the next
    // baseline 12.16 * (k + 1) below the last.
    auto below = [](float k) { return 688 - 12.16f * (k + 1); };
    const std::string column = Word(50, 700, "The column starts here and runs on.") +
                               Word(50, 688, "It runs on for a second line too.");
    const uint32_t def = KVN_DOC_FEATURES_DEFAULT;
    std::string text(40, 'x');
    for (int i = 0; i < 40; i += 5) text[i] = ' ';
    std::string body;
    for (int i = 0; i < 12; i++) body += Word(50, 680 - 12 * float(i), "Body text " + text);
    struct Case {
        const char* name;
        std::string content;
        uint32_t features;
        size_t galleys;
    } cases[] = {
        {"two heights below", column + Word(50, below(2), "Next paragraph."), def, 1},
        {"eight heights below", column + Word(50, below(8), "Next paragraph."), def, 2},
        {"three and a half heights, Article Sorting",
         column + Word(50, below(3.5f), "Next paragraph."), def | KVN_FEATURE_ARTICLE_SORTING, 2},
        {"four times the size", column + Word(50, 640, "Big", 40), def, 2},
        {"a heading then wider text",
         Word(50, 700, "Heading", 14, "F4") + body, def, 1},
        {"every paragraph its own with Tab Table",
         column + Word(50, below(2), "Next paragraph.") + Word(50, below(5), "Third one."),
         def | KVN_FEATURE_TAB_TABLE, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVNPage* page = Analysed(c.content, c.features);
        EXPECT_EQ(LayoutOf(page).size(), c.galleys);
    }
}

TEST_F(GalleysTest, GalleyIdsOfTheDocumentsMarksDecide) {
    // Three paragraphs; the first two carry id 7, the third 8.
    // Without the ids the second would start a galley (far below) and the
    // third join it (just below).
    const std::string content = Word(50, 700, "First.") + Word(300, 400, "Second.", 20) +
                                Word(300, 327, "Third.", 20);
    OpenDoc(Pages({content}, "/MediaBox [0 0 600 800]"));
    KVNPage* page = Page(0);
    ASSERT_EQ(dpPageParse(page->enginePage), 0) << kvnErrorText();
    const int32_t ids[] = {7, 7, 8};
    int n = 0;
    for (DPVisObj* o = dpPageGetVisListHead(page->enginePage); o; o = dpVisObjWalkNext(o))
        if (DPTextObj* t = dpVisObjAsText(o); t && n < 3) t->galleyId = ids[n++];
    ASSERT_EQ(n, 3);
    doc->engineDoc->validStructure = 1;
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    EXPECT_EQ(LayoutOf(page), (Layout{{"First.", "Second."}, {"Third."}}));
    EXPECT_EQ(asGalley(page->galleyInfo->galleys[1])->galleyId, 8);
}

TEST_F(GalleysTest, HeadingLinesAreBodyPastMaxWordsInHeading) {
    std::string body;
    for (int i = 0; i < 12; i++) body += Word(50, 500 - 12 * float(i), "Body text runs on and on");
    KVNPage* page = Analysed(Word(50, 700, "Heading", 14, "F4") + body);
    const int32_t stat = fontStatsFind(doc, "Helvetica-Bold", 14);
    ASSERT_GE(stat, 0);
    ASSERT_NE(doc->fontStats[stat]->fontClass, 0);
    struct Case {
        int words;
        int body;
    } cases[] = {{30, 0}, {31, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        std::u16string text;
        for (int i = 0; i < c.words; i++) text += u"w ";
        Line* l = MakeLine(text, {700, 50, 686, 400}, KVN_LINE_HEADING);
        snprintf(l->font, sizeof l->font, "Helvetica-Bold");
        l->size = 14;
        doc->fontStats[stat]->bodyUsed = 0;
        page->rerun = 0;
        EXPECT_EQ(galleyIsBody(MakeGalley({}, {l}, page)), c.body);
        EXPECT_EQ(doc->fontStats[stat]->bodyUsed, c.body);
        EXPECT_EQ(page->rerun, c.body);  // new body fonts ask for another pass
    }
}

TEST_F(GalleysTest, ParagraphPassesMendTheBreaks) {
    auto courier = [](float centre, float y, const std::string& t) {
        return Word(centre - 3 * float(t.size()), y, t, 10, "F3");
    };
    const uint32_t def = KVN_DOC_FEATURES_DEFAULT;
    // A 30 point capital beside two lines, the third under it.
    const std::string dropCap = Word(72, 700, "he story begins with a capital") +
                                Word(72, 688, "and goes on beside it") +
                                Word(50, 676, "and the third line reaches the margin.") +
                                Word(50, 676, "T", 30);
    struct Case {
        const char* name;
        std::string content;
        uint32_t features;
        Layout layout;
        std::vector<uint32_t> flags;  // of the first galley's paragraphs' lines, when given
    } cases[] = {
        {"centred lines merge",
         courier(300, 700, "A Centred Title Line Here") + courier(300, 688, "Shorter Centred Line") +
             courier(300, 676, "Even Shorter One"),
         def,
         {{"A Centred Title Line Here / Shorter Centred Line / Even Shorter One"}},
         {}},
        {"a hanging indent",
         Word(50, 700, "Definition of a term:") + Word(70, 688, "The definition text runs on") +
             Word(70, 676, "for a while and ends here."),
         def,
         {{"Definition of a term: / The definition text runs on / for a while and ends here."}},
         {}},
        {"one, two, three",
         Word(50, 700, "1 First item") + Word(50, 688, "2 Second item") +
             Word(50, 676, "3 Third item"),
         def,
         {{"1 First item", "2 Second item", "3 Third item"}},
         {}},
        {"short lines all break",
         Word(50, 700, "Short line one") + Word(50, 688, "Name: someone") +
             Word(50, 676, "Street 12") + Word(50, 664, "Town and country here"),
         def,
         {{"Short line one / Name: someone / Street 12 / Town and country here"}},
         {0x300, 0x100, 0x100, 0x100}},
        {"a line split over two galleys is joined",
         Word(50, 700, "A long first line that reaches far right") + Word(50, 688, "Hello") +
             Word(150, 688, "world"),
         def,
         {{"A long first line that reaches far right / Helloworld"}},
         {}},
        {"a 30 point capital goes into its line",
         dropCap,
         def,
         {{"The story begins with a capital / and goes on beside it / and the third line "
           "reaches the margin."},
          {"T"}},
         {}},
        {"not without Drop Caps",
         dropCap,
         def & ~KVN_FEATURE_DROP_CAPS,
         {{"he story begins with a capital / and goes on beside it / and the third line "
           "reaches the margin."},
          {"T"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVNPage* page = Analysed(c.content, c.features);
        EXPECT_EQ(LayoutOf(page), c.layout);
        if (c.flags.empty()) continue;
        std::vector<uint32_t> flags;
        const Galley* g = asGalley(page->galleyInfo->galleys[0]);
        for (int32_t j = 0; j < g->paraCount; j++)
            for (const Line* l = g->paras[j]; l; l = l->next) flags.push_back(l->flags);
        EXPECT_EQ(flags, c.flags);
    }
}

TEST_F(GalleysTest, ClipTextGoesByItsRunNumber) {
    // Clip-only text (render mode 7) of one run joins whatever its geometry;
    // another run, a painting between the two, or painted text starts a
    // galley however close it stands.
    struct Case {
        const char* name;
        std::string content;
        Layout layout;
    } cases[] = {
        {"one run, far apart",
         "BT 7 Tr /F1 10 Tf 50 700 Td (Clipped) Tj 250 -400 Td (words) Tj ET\n",
         {{"Clipped", "words"}}},
        {"two runs, one under the other",
         "BT 7 Tr /F1 10 Tf 50 700 Td (Clipped) Tj ET BT 7 Tr /F1 10 Tf 50 688 Td (words) Tj ET\n",
         {{"Clipped"}, {"words"}}},
        {"one run with a fill painted between",
         "BT 7 Tr /F1 10 Tf 50 700 Td (Clipped) Tj ET 40 690 20 20 re f "
         "BT /F1 10 Tf 50 688 Td (words) Tj ET\n",
         {{"Clipped"}, {"words"}}},
        {"clip text, then painted text",
         "BT 7 Tr /F1 10 Tf 50 700 Td (Clipped) Tj 0 Tr 0 -12 Td (words) Tj ET\n",
         {{"Clipped"}, {"words"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LayoutOf(Analysed(c.content)), c.layout);
    }
}

TEST_F(GalleysTest, AShortRightToLeftLineEndsItsParagraphWithBidiOn) {
    // Hebrew lines flush right at x 300, shown in display order: a letter
    // and a space are 5 wide, a word of four letters 20. Full lines hold
    // three words; the third line is shorter. When the room it leaves on its
    // left takes the next line's last word, the line ended its paragraph.
    const std::string word = "\\313\\312\\311\\310";
    auto line = [&](float y, const std::vector<std::string>& words) {
        std::string text;
        float width = 0;
        for (const std::string& w : words) {
            text += (text.empty() ? "" : " ") + w;
            width += (width > 0 ? 5 : 0) + 5 * float(w.size() / 4);
        }
        return Word(300 - width, y, text, 10, "F6");
    };
    const std::vector<std::string> full{word, word, word};
    struct Case {
        const char* name;
        std::vector<std::string> third;
        int bidi;
        std::vector<size_t> lines;  // per paragraph
    } cases[] = {
        {"room for a word", {word, word}, 1, {3, 2}},
        {"room for half a word", {"\\313\\312", word, word}, 1, {5}},
        {"bidi off", {word, word}, 0, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dpSetDoBidi(c.bidi);
        const Layout layout =
            LayoutOf(Analysed(line(700, full) + line(688, full) + line(676, c.third) +
                              line(664, full) + line(652, full)));
        dpSetDoBidi(0);
        ASSERT_EQ(layout.size(), 1u);
        EXPECT_EQ(LinesPerParagraph(layout[0]), c.lines);
    }
}

TEST_F(GalleysTest, ALatinParagraphHoldingHebrewWordsKeepsItsShortLastLine) {
    // Lines from x 50 of Latin words around a Hebrew one, the last line a
    // short word: with bidi on or off one paragraph, its lines' starts on
    // the left (the right edges of a paragraph that starts in Latin are no
    // indents). Led by the Hebrew word, the short line's room on the left
    // is an indent.
    const std::string word = "\\313\\312\\311\\310";
    struct Case {
        const char* name;
        std::string first, second;
        int bidi;
        std::vector<size_t> lines;  // per paragraph
    } cases[] = {
        {"Latin first, bidi on", "abc " + word + " def", "ghi " + word + " jkl", 1, {3}},
        {"Latin first, bidi off", "abc " + word + " def", "ghi " + word + " jkl", 0, {3}},
        {"Hebrew first, bidi on", word + " abc def", word + " ghi jkl", 1, {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dpSetDoBidi(c.bidi);
        const Layout layout =
            LayoutOf(Analysed(Word(50, 700, c.first, 10, "F6") + Word(50, 688, c.second, 10, "F6") +
                              Word(50, 676, "mno", 10, "F6")));
        dpSetDoBidi(0);
        ASSERT_EQ(layout.size(), 1u);
        EXPECT_EQ(LinesPerParagraph(layout[0]), c.lines);
    }
}

TEST_F(GalleysTest, AListMarkerCutFromItsTextByAColumnRuleIsRepaired) {
    // Item markers at x 50, their texts far right of them at x 150 stacked
    // five high: with column detection the engine finds a rule on the texts'
    // left edge (and the markers' own, and a gap rule between the two), and
    // the first marker ends the galley above while its text starts the next.
    // Every rule between them is removed and the marker's text object marked
    // (the later markers find the rules gone). Without
    // column detection there is no rule and nothing is marked.
    std::string content = Word(50, 712, "The list follows after this opening line of text.");
    for (int i = 0; i < 5; i++) {
        const float y = 700 - 12 * float(i);
        content += Word(50, y, std::to_string(i + 1) + ".") +
                   Word(150, y, "Item text number " + std::to_string(i + 1));
    }
    content += Word(300, 100, "Footer");
    struct Case {
        int columns;
        int32_t points;
        std::vector<float> marked;  // baselines of the marked markers
    } cases[] = {{1, 6, {700}}, {0, 0, {}}};
    const int columns = dpGetDoColumns();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        dpSetDoColumns(c.columns);
        KVNPage* page = Analysed(content);
        dpSetDoColumns(columns);
        EXPECT_EQ(LayoutOf(page)[0].back(), "1.");
        int32_t points = 0;
        const DPPoint* rules = dpPageGetTableArray(page->enginePage, &points);
        EXPECT_EQ(points, c.points);
        for (int32_t k = 0; k < points; k++) EXPECT_EQ(rules[k].x, DP_TABLE_ENTRY_DELETED) << k;
        std::vector<float> marked;
        for (DPVisObj* o = dpPageGetVisListHead(page->enginePage); o; o = dpVisObjWalkNext(o))
            if (o->kind == DP_VIS_TEXT && dpTextHasLayoutMark(o))
                marked.push_back(dpVisObjAsText(o)->textMatrix.f);
        EXPECT_EQ(marked, c.marked);
    }
}

TEST_F(GalleysTest, ThreeHundredAndThreeHundredWordsMergeGalleysButNotLines) {
    // The second line and the run beside it stand on one baseline.
    KVNPage* page = Analysed(Touching(10, 700, 320) + Touching(10, 688, 300) + Touching(1900, 688, 300),
                             KVN_DOC_FEATURES_DEFAULT, "/MediaBox [0 0 4000 800]");
    ASSERT_EQ(page->galleyInfo->count, 1);
    const Galley* g = asGalley(page->galleyInfo->galleys[0]);
    ASSERT_EQ(g->paraCount, 2);
    EXPECT_EQ(lineChainLength(g->paras[0]), 2);
    EXPECT_EQ(g->paras[0]->next->wordCount, 300);
    EXPECT_EQ(g->paras[1]->wordCount, 300);
    EXPECT_EQ(g->galleyId, 0);
}

TEST_F(GalleysTest, FootnoteNumbersStandBeforeTheirText) {
    const std::string body = Word(50, 700, "Body text of the page goes on here and on.") +
                             Word(50, 688, "More body text of the page follows here.");
    struct Case {
        const char* number;
        float textX;
        uint32_t flags;
    } cases[] = {{"12", 58, 0x41000a00}, {"1000", 68, 0x40000a00}};  // footnote lines both
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        KVNPage* page = Analysed(body + Word(50, 600, c.number, 6) +
                                 Word(c.textX, 596, "The footnote text follows here", 8));
        const Layout layout = LayoutOf(page);
        ASSERT_EQ(layout.size(), 2u);
        EXPECT_EQ(layout[1],
                  std::vector<std::string>{std::string(c.number) + " The footnote text follows here"});
        const Galley* g = asGalley(page->galleyInfo->galleys[1]);
        EXPECT_EQ(g->paras[0]->flags, c.flags);
    }
}

TEST_F(GalleysTest, CorpusPagesAsAReaderSeesThem) {
    struct Case {
        const char* file;
        int32_t page;
        std::vector<std::vector<int32_t>> lines;  // per galley, per paragraph
    } cases[] = {
        // Each line is drawn on a white box of its own: boxes no reader
        // sees make no zones, so the paragraph stays whole.
        {"002-trivial-libre-office-writer.pdf", 0, {{7}}},
        {"pdflatex-4-pages.pdf", 0, {{44}, {1}}},
        {"pdflatex-4-pages.pdf", 1, {{44}, {1}}},
        {"pdflatex-4-pages.pdf", 3, {{30}, {1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " page " + std::to_string(c.page + 1));
        OpenDoc(readTextFile(std::string(ZV_CORPUS_DIR) + "/" + c.file));
        KVNPage* page = Page(c.page);
        ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        std::vector<std::vector<int32_t>> lines;
        for (int32_t i = 0; i < page->galleyInfo->count; i++) {
            const Galley* g = asGalley(page->galleyInfo->galleys[i]);
            std::vector<int32_t> counts;
            for (int32_t j = 0; j < g->paraCount; j++) counts.push_back(lineChainLength(g->paras[j]));
            lines.push_back(counts);
        }
        EXPECT_EQ(lines, c.lines);
    }
    // Two text columns meeting at x = 305: no galley holds lines of both.
    OpenDoc(readTextFile(std::string(ZV_CORPUS_DIR) + "/multicolumn.pdf"));
    for (int32_t n : {0, 1}) {
        SCOPED_TRACE(n + 1);
        KVNPage* page = Page(n);
        ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        int columns[2] = {0, 0};
        for (int32_t i = 0; i < page->galleyInfo->count; i++) {
            const Galley* g = asGalley(page->galleyInfo->galleys[i]);
            bool side[2] = {false, false};
            for (int32_t j = 0; j < g->paraCount; j++) {
                for (const Line* l = g->paras[j]; l; l = l->next) {
                    DPRect box;
                    quadBounds(&box, &l->quad);
                    if (box.right < 305) side[0] = true;
                    if (box.left > 305) side[1] = true;
                }
            }
            EXPECT_FALSE(side[0] && side[1]) << i;
            columns[0] += side[0];
            columns[1] += side[1];
        }
        EXPECT_GE(columns[0], 1);
        EXPECT_GE(columns[1], 1);
    }
}

}  // namespace
