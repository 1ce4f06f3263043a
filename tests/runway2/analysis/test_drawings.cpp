// The drawing analysis: rules and zone boxes from drawn paths, corner rules
// dropped, illustration boxes merged into render areas, the rule queries,
// entities chosen by font, and hostile drawings in bounded time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dpd/page/dppageparse.h"
#include "dpd/text/dptltables.h"
#include "dpd/doc/dpglobal.h"
#include "global/io/kvnlog.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvndraw.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvnannot.h"
#include "runway2/output/kvnentity.h"
#include "runway2/pictures/kvnpic.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

// Makes one self-contained text object: the Td offset starts from a fresh text matrix, so x and y
// are page coordinates of the baseline start, and the trailing space lets pieces be joined with +.
// The text goes into a PDF literal string unescaped, so it must not contain a backslash or an
// unpaired parenthesis.
std::string Word(float x, float y, const std::string& text) {
    return "BT /F1 10 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text +
           ") Tj ET ";
}

// A filled curve whose points span the box.
std::string Curve(float left, float bottom, float right, float top) {
    // The path starts at the lower left, ends at the lower right and has both upper corners as
    // control points. The curve itself rises to only three quarters of the height: for a box from
    // 60 to 100 it peaks at 90. A measured top of 100 therefore shows that the control points were
    // counted in the bounds.
    const std::string l = std::to_string(left), b = std::to_string(bottom);
    const std::string r = std::to_string(right), t = std::to_string(top);
    return l + " " + b + " m " + l + " " + t + " " + r + " " + t + " " + r + " " + b + " c f ";
}

// The two ends in the order the page keeps them. Order matters in the comparisons: a level rule
// has its left end first, an upright one its upper end first, however it was drawn.
struct Rule {
    float x0, y0, x1, y1;
};

// Message callback whose user pointer must be a vector of strings. push_back builds a std::string
// from the text, so a message stays readable after the callback has returned.
void keepMessage(void* user, int, const char* text) {
    static_cast<std::vector<std::string>*>(user)->push_back(text);
}

// Drawn opens a one-page document and runs the two drawing steps on it; Rules, Candidates and
// Areas then read the lists those steps left on the page. Tests that need galleys skip Drawn and
// call kvnPageAnalyse instead. Rules returns copies, while Areas returns pointers into the page's
// own items, which must not be used once the document has been replaced.
class DrawingsTest : public AnalyseTest {
protected:
    // The page's drawings analysed as the driver does.
    KVNPage* Drawn(const std::string& content, uint8_t zones = 255,
                   uint32_t features = KVN_DOC_FEATURES_DEFAULT, const std::string& keys = "") {
        // The document comes first because the zone mask is set on it, and the mask comes before
        // the page is asked for. Each test that opens its own document has to set the mask again.
        OpenDoc(Pages({content}, keys), features);
        // A fatal gtest assertion needs a function returning void, so failure is passed on as
        // nullptr and the callers stop with ASSERT_NE.
        if (!doc) return nullptr;
        kvnDocSetUseZones(doc, zones);
        KVNPage* page = Page(0);
        if (!page) return nullptr;
        EXPECT_EQ(pageAnalyseDrawings(page), 0) << kvnErrorText();
        // This has to come second, since it thins out the rule list the analysis has just built.
        // Without it the box of four strokes below would leave its four sides as rules.
        EXPECT_EQ(pageDropCornerRules(page), 0);
        return page;
    }

    // Keeps the list's own order, newest rule first, which the expected values in the tests
    // follow.
    static std::vector<Rule> Rules(const KVNPage* page) {
        std::vector<Rule> out;
        for (const DrawRule* r = page->rules; r; r = r->next) out.push_back({r->x0, r->y0, r->x1, r->y1});
        return out;
    }

    static int Candidates(const KVNPage* page) {
        int n = 0;
        for (const PageZone* z = page->candidateBoxes; z; z = z->next) n++;
        return n;
    }

    // The pictures list is walked as general items, so asPicture is tested before its flags are
    // read, and only pictures flagged as rendered are returned.
    static std::vector<const PicItem*> Areas(KVNPage* page) {
        std::vector<const PicItem*> out;
        for (DItem* d = page->pictures; d; d = d->next)
            if (const PicItem* p = asPicture(d); p && (p->flags & KVN_PIC_RENDERED)) out.push_back(p);
        return out;
    }
};

// Each case draws one small page and states the rules, zone boxes and render areas that must come
// out. Neighbouring cases sit on both sides of a limit: a stroke 150 wide is a rule and one 90
// wide is not, and curves 10 apart merge while curves 20 apart do not.
TEST_F(DrawingsTest, RulesBoxesAndIllustrationsFromTheEdgeCases) {
    const uint32_t def = KVN_DOC_FEATURES_DEFAULT;
    const uint32_t ill = def | KVN_FEATURE_ILLUSTRATIONS;
    // The mask 255 sets every zone bit. 3 lacks the bit of value 4 and gives no horizontal rule; 6
    // lacks the bit of value 1 and gives no zone box, while the vertical rule stays. The keys are
    // raw text for the page dictionary. In the /Rotate 90 case a point (x, y) lands at (y, 300 -
    // x), so the level stroke from (50, 100) to (200, 100) is expected as an upright rule from
    // (100, 250) to (100, 100).
    struct Case {
        const char* name;
        std::string content;
        uint8_t zones;
        uint32_t features;
        std::string keys;
        std::vector<Rule> rules;  // newest first
        int candidates, areas;
    } cases[] = {
        {"a stroke 150 wide and 0.5 high",
         "50 100 m 200 100.5 l S",
         255,
         def,
         "",
         {{50, 100, 200, 100.5f}},
         0,
         0},
        {"drawn right to left, kept left end first",
         "200 100 m 50 100 l S",
         255,
         def,
         "",
         {{50, 100, 200, 100}},
         0,
         0},
        {"a stroke 90 wide", "50 100 m 140 100.5 l S", 255, def, "", {}, 0, 0},
        {"horizontal rules off", "50 100 m 200 100 l S", 3, def, "", {}, 0, 0},
        {"a vertical stroke, top end first",
         "70 50 m 70 200 l S",
         255,
         def,
         "",
         {{70, 200, 70, 50}},
         0,
         0},
        {"a filled 2 x 30 rectangle",
         "100 100 2 30 re f",
         255,
         def,
         "",
         {{100, 130, 100, 100}},
         1,
         0},
        {"the same without Boxes", "100 100 2 30 re f", 6, def, "", {{100, 130, 100, 100}}, 0, 0},
        {"a box of four strokes",
         "50 50 m 250 50 l S 250 50 m 250 250 l S 250 250 m 50 250 l S "
         "50 250 m 50 50 l S",
         255,
         def,
         "",
         {},
         0,
         0},
        {"two collinear strokes meeting",
         "20 100 m 140 100 l S 140 100 m 280 100 l S",
         255,
         def,
         "",
         {{140, 100, 280, 100}, {20, 100, 140, 100}},
         0,
         0},
        {"one stroke drawn twice",
         "20 100 m 140 100 l S 20.5 100 m 140 101 l S",
         255,
         def,
         "",
         {{20, 100, 140, 100}},
         0,
         0},
        {"a stroked rectangle is a zone, not rules", "50 50 200 150 re S", 255, def, "", {}, 1, 0},
        {"a grey filled rectangle is a zone", "0.5 g 50 50 200 150 re f", 255, def, "", {}, 1, 0},
        {"a white one behind text is none", "1 1 1 rg 50 50 200 150 re f", 255, def, "", {}, 0, 0},
        {"a level stroke on a page turned a quarter",
         "50 100 m 200 100 l S",
         255,
         def,
         "/Rotate 90",
         {{100, 250, 100, 100}},
         0,
         0},
        {"curves 10 apart merge",
         Curve(50, 50, 80, 80) + Curve(90, 50, 120, 80),
         255,
         ill,
         "",
         {},
         0,
         1},
        {"curves that touch merge",
         Curve(50, 50, 80, 80) + Curve(80, 50, 110, 80),
         255,
         ill,
         "",
         {},
         0,
         1},
        {"curves 20 apart stay apart",
         Curve(50, 50, 80, 80) + Curve(100, 50, 130, 80),
         255,
         ill,
         "",
         {},
         0,
         2},
        {"a chain of curves merges whole",
         Curve(50, 50, 80, 80) + Curve(180, 50, 210, 80) + Curve(90, 50, 120, 80) +
             Curve(130, 50, 170, 80),
         255,
         ill,
         "",
         {},
         0,
         1},
        {"curves without Illustrations", Curve(50, 50, 80, 80), 255, def, "", {}, 0, 0},
        {"a slanted pair of strokes", "50 50 m 100 120 l 150 50 l S", 255, ill, "", {}, 0, 1},
        {"a level polyline is no illustration",
         "50 50 m 100 50 l 150 50 l S",
         255,
         ill,
         "",
         {},
         0,
         0},
        {"a curve 4 high is too small", Curve(50, 50, 80, 54), 255, ill, "", {}, 0, 0},
        {"Full Page Render walks nothing",
         Curve(50, 50, 80, 80) + "50 100 m 200 100 l S",
         255,
         ill | KVN_FEATURE_FULL_PAGE_RENDER,
         "",
         {},
         0,
         1},
    };
    // In the chain case the second curve drawn starts at 180, a full 100 past the end of the first
    // at 80. Only the two drawn later, 90 to 120 and 130 to 170, bridge that distance in gaps of
    // 10. One area is expected, so merging must not depend on drawing order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVNPage* page = Drawn(c.content, c.zones, c.features, c.keys);
        ASSERT_NE(page, nullptr);
        const std::vector<Rule> rules = Rules(page);
        // Fatal, because the loop below indexes both vectors with the same counter.
        ASSERT_EQ(rules.size(), c.rules.size());
        for (size_t i = 0; i < rules.size(); i++) {
            // The tolerance of 0.6 lets a stroke that climbs by 0.5 match whether its ends are
            // kept or levelled. It is still tight enough to tell the left edge of the filled 2 x
            // 30 rectangle, at 100, from its middle at 101.
            EXPECT_NEAR(rules[i].x0, c.rules[i].x0, 0.6) << i;
            EXPECT_NEAR(rules[i].y0, c.rules[i].y0, 0.6) << i;
            EXPECT_NEAR(rules[i].x1, c.rules[i].x1, 0.6) << i;
            EXPECT_NEAR(rules[i].y1, c.rules[i].y1, 0.6) << i;
        }
        EXPECT_EQ(Candidates(page), c.candidates);
        EXPECT_EQ(Areas(page).size(), size_t(c.areas));
        // The list of collected illustration boxes must be empty once the analysis returns, in the
        // cases with areas as well as in those without.
        EXPECT_EQ(page->boxItems, nullptr);
    }
}

// First checks the extent of a merged area, then how image boxes from the annotation items act on
// the drawn illustrations.
TEST_F(DrawingsTest, MergedIllustrationsCoverTheirPartsAndImageBoxesTakeTheirPlace) {
    const uint32_t ill = KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_ILLUSTRATIONS;
    // The boxes are 10 apart, from 80 to 90, so they merge. The union runs from 50 to 120 across
    // and from 50 to 100 up, taking its bottom from the first curve and its top from the second.
    KVNPage* page = Drawn(Curve(50, 50, 80, 80) + Curve(90, 60, 120, 100), 255, ill);
    ASSERT_NE(page, nullptr);
    std::vector<const PicItem*> areas = Areas(page);
    ASSERT_EQ(areas.size(), 1u);
    // Compared as a whole, not as a mask: an area made from drawings must not carry
    // KVN_PIC_ALWAYS, which is how the image boxes are told apart further down.
    EXPECT_EQ(areas[0]->flags, KVN_PIC_RENDERED);
    const DPRect& box = areas[0]->pageBox;
    EXPECT_NEAR(box.left, 50, 0.01);
    EXPECT_NEAR(box.bottom, 50, 0.01);
    EXPECT_NEAR(box.right, 120, 0.01);
    EXPECT_NEAR(box.top, 100, 0.01);

    // An image box over the drawing replaces it; one of all zeros stands for
    // the page's content.
    const DPRect over{90, 40, 40, 90};
    // DPRect lists top, left, bottom, right, so this box spans 40 to 90 both ways and covers the
    // first curve drawn below, at 50 to 80. The second curve, at 200 to 260, lies outside it.
    AnnotItem* items = annotItemCreate("Vandu Image Box", "1", &over, 0, nullptr);
    const DPRect zero{};
    // Prepending returns the new head of the list, which has to be kept for the runway and for the
    // final free.
    items = annotItemPrepend(items, annotItemCreate("Vandu Image Box", "1", &zero, 0, nullptr));
    // The runway gets the items before Drawn opens the next document, so that its analysis finds
    // them.
    kvnRunwaySetAnnotItems(runway, items);
    page = Drawn(Curve(50, 50, 80, 80) + Curve(200, 200, 260, 260), 255, ill);
    ASSERT_NE(page, nullptr);
    areas = Areas(page);
    // Three areas are two image boxes and the curve at 200. The covered curve must add none.
    ASSERT_EQ(areas.size(), 3u);
    int imageBoxes = 0;
    for (const PicItem* a : areas) {
        if (a->flags == (KVN_PIC_RENDERED | KVN_PIC_ALWAYS)) {
            imageBoxes++;
            continue;
        }
        // Whatever is not an image box must be the far curve. The covered one would show up here
        // with a left edge of 50.
        EXPECT_NEAR(a->pageBox.left, 200, 0.01);
    }
    EXPECT_EQ(imageBoxes, 2);
    OpenDoc(Pages({""}));  // no document holds the items any more
    // The test still owns the list, so the runway has to let go of it before it is freed;
    // otherwise it would keep a pointer to freed memory.
    kvnRunwaySetAnnotItems(runway, nullptr);
    annotItemListFree(items);
}

// The same query is answered from two sources: rules drawn on the page, reported as column 0, and
// column rules derived from gaps in the text, reported as column 1. Only the second kind is
// cleared here.
TEST_F(DrawingsTest, RulesSeparatePointsAndColumnRulesAreCleared) {
    // An upright rule at x 150 from 50 to 250 and a level one at y 150 from 20 to 280. They cross
    // in the middle and share no end, so dropping corner rules leaves both.
    KVNPage* page = Drawn("150 50 m 150 250 l S 20 150 m 280 150 l S");
    ASSERT_NE(page, nullptr);
    const DPPoint left{100, 200}, right{200, 200}, below{100, 100}, farLeft{100, 270};
    int column = -1;
    // The points lie on either side of x 150 at height 200, within the rule's span. The last
    // argument receives the kind of rule found and may be null, as in the third query below.
    EXPECT_EQ(pageRuleSeparatesX(page, &left, &right, &column), 1);
    EXPECT_EQ(column, 0);
    EXPECT_EQ(pageRuleSeparatesX(page, &left, &below, &column), 0);
    const DPPoint aboveRule{200, 270};
    EXPECT_EQ(pageRuleSeparatesX(page, &farLeft, &aboveRule, nullptr), 0);  // past its top
    // The two points share x 100 and lie at 200 and 100, so the level rule at 150 runs between
    // them.
    EXPECT_EQ(pageRuleSeparatesY(page, &left, &below), 1);
    EXPECT_EQ(pageRuleSeparatesY(page, &left, &right), 0);
    const DPPoint offRule{10, 200}, offBelow{10, 100};
    EXPECT_EQ(pageRuleSeparatesY(page, &offRule, &offBelow), 0);  // left of its span

    // Column rules of the text gaps: item markers at x 50, their texts at 150.
    std::string content = Word(50, 250, "The list follows after this opening line.");
    // The baselines are 238, 226, 214, 202 and 190. Five rows with the same empty stretch between
    // marker and text give the engine a column gap to find.
    for (int i = 0; i < 5; i++) {
        const float y = 238 - 12 * float(i);
        content += Word(50, y, std::to_string(i + 1) + ".") + Word(150, y, "Item text number");
    }
    // The switch takes no document, so it outlasts this one. Its former value is kept and put
    // back.
    const int columns = dpSetDoColumns(1);
    OpenDoc(Pages({content}));
    page = Page(0);
    int status = -1;
    // Asking for the first visual makes the engine lay out the page's text, which the table array
    // read below depends on. If there is no page, status stays -1 and the assertion after the
    // restore fails.
    if (page) dpPageGetFirstVisual(page->enginePage, &status);
    // Restored before the first fatal assertion, because a failing ASSERT returns at once and
    // would leave the switch on for later tests.
    dpSetDoColumns(columns);
    ASSERT_EQ(status, 0);
    int32_t points = 0;
    dpPageGetTableArray(page->enginePage, &points);
    ASSERT_GT(points, 0);
    // Height 229 lies in the row with baseline 226, and the two points are on opposite sides of
    // the gap between the columns.
    const DPPoint marker{55, 229}, text{170, 229};
    // Reset so that the 1 expected below must have been written by this call and not left over
    // from an earlier one.
    column = -1;
    EXPECT_EQ(pageRuleSeparatesX(page, &marker, &text, &column), 1);
    EXPECT_EQ(column, 1);
    // Again top, left, bottom, right: two boxes from 226 to 233, one around the marker and one at
    // the start of its text. The gap between their x ranges, 60 to 150, is where the column rule
    // has to go.
    const DPRect markerBox{233, 50, 226, 60}, textBox{233, 150, 226, 190};
    pageClearTableLinesBetweenRects(page, &markerBox, &textBox);
    EXPECT_EQ(pageRuleSeparatesX(page, &marker, &text, &column), 0);
    // The array is fetched again so that it is read as it stands after the clearing. Cleared
    // entries stay in it with x set to DP_TABLE_ENTRY_DELETED, so code that walks the array has to
    // skip them.
    const DPPoint* rules = dpPageGetTableArray(page->enginePage, &points);
    int deleted = 0;
    for (int32_t k = 0; k < points; k++) deleted += rules[k].x == DP_TABLE_ENTRY_DELETED;
    EXPECT_GT(deleted, 0);
}

// Galleys above and below a drawn rule are kept apart by it; a stroke too
// short to be a rule changes nothing.
TEST_F(DrawingsTest, ADrawnRuleSeparatesTheGalleysAroundIt) {
    // The baselines 238 and 160 are 78 apart, enough to give two galleys with or without a rule.
    // Both cases can therefore expect a count of two and differ only in whether the pair counts as
    // separated.
    const std::string text = Word(40, 250, "Text above the rule goes on and on.") +
                             Word(40, 238, "It has a second line as well here.") +
                             Word(40, 160, "Text below the rule goes on and on.") +
                             Word(40, 148, "It has a second line as well here.");
    struct Case {
        const char* name;
        std::string drawing;
        int separated;
    } cases[] = {
        {"a rule across", "20 200 m 280 200 l S", 1},
        {"a stroke of 80", "20 200 m 100 200 l S", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The full page analysis is needed here, since the two steps in Drawn do not build
        // galleys.
        OpenDoc(Pages({text + c.drawing}));
        kvnDocSetUseZones(doc, 255);
        KVNPage* page = Page(0);
        ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        ASSERT_EQ(page->galleyInfo->count, 2);
        const Galley* a = asGalley(page->galleyInfo->galleys[0]);
        const Galley* b = asGalley(page->galleyInfo->galleys[1]);
        // The galley query and the point query have to agree. The points used for the second lie
        // in the upper and lower text, on either side of the rule at 200.
        EXPECT_EQ(galleysSeparatedByRule(a, b), c.separated);
        const DPPoint above{150, 244}, below{150, 154};
        EXPECT_EQ(pageRuleSeparatesY(page, &above, &below), c.separated);
    }
}

// The table of the sample document: its row and column lines are rules, its
// frame, whose ends meet, is not; the footnote separator is one too.
TEST_F(DrawingsTest, TheRulesOfATableAndAFootnoteSeparator) {
    // Checks rules found in a real file from the test corpus. The coordinates below belong to that
    // file and have to change with it.
    OpenDoc(readTextFile(std::string(ZV_CORPUS_DIR) + "/google-doc-document.pdf"));
    ASSERT_NE(doc, nullptr);
    kvnDocSetUseZones(doc, 255);
    KVNPage* page = Page(0);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    // Distances from the page's top, as the lines are drawn.
    const float top = page->geometry.cropBox.top;
    std::vector<Rule> shown;
    // Page coordinates grow upward, so subtracting from the crop box top turns them into distances
    // from the top. The upper end of an upright rule still comes first and now has the smaller
    // value, hence 414 before 535.
    for (const Rule& r : Rules(page)) shown.push_back({r.x0, top - r.y0, r.x1, top - r.y1});
    // All four coordinates must be within 0.6, and the ends must come in the stored order.
    auto has = [&](const Rule& want) {
        for (const Rule& r : shown)
            if (std::fabs(r.x0 - want.x0) < 0.6f && std::fabs(r.y0 - want.y0) < 0.6f &&
                std::fabs(r.x1 - want.x1) < 0.6f && std::fabs(r.y1 - want.y1) < 0.6f)
                return true;
        return false;
    };
    for (float y : {438.5f, 462.5f, 486.5f, 510.5f}) EXPECT_TRUE(has({72, y, 522, y})) << y;
    EXPECT_TRUE(has({72, 730.1f, 216, 730.1f}));
    // Column lines running from the top of the frame at 414 to its bottom at 535.
    for (float x : {141.5f, 225.5f}) EXPECT_TRUE(has({x, 414, x, 535})) << x;
    // No side checked here may appear: left at 72.5, top at 414, bottom at 535. Both ends must lie
    // on the side to count as one, so the column lines, which merely touch the top and bottom with
    // one end each, do not trip the checks.
    for (const Rule& r : shown) {
        EXPECT_FALSE(std::fabs(r.x0 - 72.5f) < 1 && std::fabs(r.x1 - 72.5f) < 1) << r.y0;
        EXPECT_FALSE(std::fabs(r.y0 - 414) < 1 && std::fabs(r.y1 - 414) < 1) << r.x0;
        EXPECT_FALSE(std::fabs(r.y0 - 535) < 1 && std::fabs(r.y1 - 535) < 1) << r.x0;
    }
}

// One entity is given a font pattern, and each galley of four pages must then have that entity or
// the default "Text", depending on its base font size.
TEST_F(DrawingsTest, HeadingGalleysTakeTheirEntityByFont) {
    // The entity is loaded before the document is opened and analysed, so the font rule is there
    // when galleys are given their entities.
    ASSERT_EQ(kvnEntityLoad(runway, Prefs("[ENTITY:Headline]\nFont =CMBX12*;\n")), 0)
        << kvnErrorText();
    const int32_t headline = kvnEntityGetId(runway, "Headline");
    const int32_t text = kvnEntityGetId(runway, "Text");
    // If both names gave the same id, the comparison for each galley would hold whichever entity
    // was chosen.
    ASSERT_NE(headline, text);
    OpenDoc(readTextFile(std::string(ZV_CORPUS_DIR) + "/pdflatex-outline.pdf"));
    ASSERT_NE(doc, nullptr);
    // The last page number is included: 0 to 3 are the four pages visited below.
    ASSERT_EQ(kvnDocAnalysePages(doc, 0, 3, nullptr, 0), 0) << kvnErrorText();
    int headings = 0, body = 0;
    for (int32_t n = 0; n < 4; n++) {
        KVNPage* page = Page(n);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        for (int32_t i = 0; i < page->galleyInfo->count; i++) {
            const Galley* g = asGalley(page->galleyInfo->galleys[i]);
            float size = 0;
            galleyGetBaseFontSize(g, &size);
            // The size is an independent sign of a heading, so the expected entity is not derived
            // from the same font pattern that is being tested.
            const bool heading = std::fabs(size - 14.35f) < 0.01f;
            SCOPED_TRACE(std::to_string(n + 1) + "/" + std::to_string(i));
            EXPECT_EQ(g->item.entity, heading ? headline : text);
            // entityByFont records that a font rule made the choice; galleys left with the default
            // entity keep 0.
            EXPECT_EQ(g->item.entityByFont, heading ? 1 : 0);
            (heading ? headings : body)++;
        }
    }
    // Both kinds must have turned up, or the loop would have passed without testing one of them.
    EXPECT_GT(headings, 0);
    EXPECT_GT(body, 0);
}

// Several entities match the same font, and the second argument of findEntityForFont picks the nth
// best of them. The test checks that ranking and what the choice does to a chain of galleys.
TEST_F(DrawingsTest, AFontRuleChoosesByLengthThenImageLinkAndLinkingCutsTheChain) {
    // The text is Helvetica at 10, so "Sized" never matches. Of the others, the name patterns
    // Helvetic? and Helvetica are both 9 characters long and the image link puts "Linked" ahead of
    // "Exact". Helv*, with 5, comes last.
    ASSERT_EQ(kvnEntityLoad(runway,
                            Prefs("[ENTITY:Wide]\nFont =Helv*;\n"
                                  "[ENTITY:Exact]\nFont =Helvetica:10;\n"
                                  "[ENTITY:Linked]\nFont =Helvetic?;\nLink To Image =1;\n"
                                  "Link Mode =1;\n"
                                  "[ENTITY:Sized]\nFont =Helvetica:12;\n")),
              0)
        << kvnErrorText();
    // The number is the rank asked for. Rank 3 is past the three matching entities and falls back
    // to "Text".
    struct Case {
        int32_t n;
        const char* entity;
    } cases[] = {{0, "Linked"}, {1, "Exact"}, {2, "Wide"}, {3, "Text"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        // A new document for each case, since the call changes the entity and the links of the
        // galleys.
        OpenDoc(Pages({Word(50, 250, "First galley") + Word(50, 150, "Middle galley of text") +
                       Word(50, 50, "Last galley")}));
        KVNPage* page = Page(0);
        ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        ASSERT_EQ(page->galleyInfo->count, 3);
        // A chain of the three; the middle one is chosen for.
        Galley* g[3];
        for (int i = 0; i < 3; i++) g[i] = asGalley(page->galleyInfo->galleys[i]);
        // The links are written by hand, replacing whatever the analysis set, so every case starts
        // from the same chain of three.
        for (int i = 0; i < 3; i++) {
            g[i]->chainPrev = i > 0 ? g[i - 1] : nullptr;
            g[i]->chainNext = i < 2 ? g[i + 1] : nullptr;
        }
        findEntityForFont(g[1], c.n);
        EXPECT_STREQ(kvnEntityGetName(runway, g[1]->item.entity), c.entity);
        // This is 1 for rank 3 too: the fallback to "Text" made by this call also counts as a
        // choice by font.
        EXPECT_EQ(g[1]->item.entityByFont, 1);
        // "Linked" and "Text" link; the others do not. A linking entity
        // takes the galley out: its links and the next one's back link go.
        const bool cut = std::string(c.entity) == "Linked" || std::string(c.entity) == "Text";
        // Ties the expected cut to the entity's own setting, so a changed link mode shows up here
        // before the chain checks fail.
        EXPECT_EQ(kvnEntityGetLinkMode(runway, g[1]->item.entity) != 0, cut);
        EXPECT_EQ(g[1]->chainNext, cut ? nullptr : g[2]);
        EXPECT_EQ(g[1]->chainPrev, cut ? nullptr : g[0]);
        EXPECT_EQ(g[2]->chainPrev, cut ? nullptr : g[1]);
    }
}

// Four pages, each excessive in its own way: too many paths, too many rules in one path, thousands
// of overlapping strokes, and enormous coordinates. Each analysis must still succeed, with its
// output held to a limit.
TEST_F(DrawingsTest, HostileDrawingsEndInBoundedTime) {
    const uint32_t ill = KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_ILLUSTRATIONS;
    // More paths than the complexity limit: the message, and the page is
    // still analysed.
    std::string many = Word(50, 280, "Text above the drawings");
    // Every stroke has its own S and so is a path of its own. The heights repeat after 200, from
    // 10 to 209, so each line is drawn 100 times.
    for (int i = 0; i < 20000; i++) {
        const float y = 10 + float(i % 200);
        many += "10 " + std::to_string(y) + " m 250 " + std::to_string(y) + " l S\n";
    }
    OpenDoc(Pages({many}), ill);
    kvnDocSetUseZones(doc, 255);
    KVNPage* page = Page(0);
    std::vector<std::string> messages;
    KVNProgress* progress = kvnProgressCreate(100);
    // The message callback goes in the first slot, and the last argument is the pointer it
    // receives as user. The vector has to live as long as the callbacks can run.
    kvnProgressSetCallbacks(progress, keepMessage, nullptr, nullptr, nullptr, &messages);
    kvnRunwaySetProgress(runway, progress);
    EXPECT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    // Taken off the runway before it is freed, so the runway is not left with a dangling pointer.
    kvnRunwaySetProgress(runway, nullptr);
    kvnProgressFree(progress);
    EXPECT_EQ(page->analysed, 1);
    bool aborted = false;
    // Other messages may arrive as well, so the expected one is looked for among all of them.
    for (const std::string& m : messages)
        aborted |= m == "Aborting illustration analysis due to page complexity";
    EXPECT_TRUE(aborted);
    EXPECT_NE(page->galleyInfo, nullptr);

    // One path drawing 30,000 separate rules: the path counts once, the rules
    // stop at the complexity limit (the pairwise passes over them would
    // otherwise grow with the square of their number).
    std::string segments;
    // Each row has 100 starts, 3 apart, and the rows are 3 apart too. Every segment is 150 long,
    // enough for a rule, and neighbours differ by too much to be dropped as the same stroke drawn
    // twice.
    for (int i = 0; i < 30000; i++) {
        const int x = (i % 100) * 3, y = 10 + (i / 100) * 3;
        segments += std::to_string(x) + " " + std::to_string(y) + " m " + std::to_string(x + 150) +
                    " " + std::to_string(y) + " l ";
    }
    OpenDoc(Pages({segments + "S"}), ill);
    kvnDocSetUseZones(doc, 255);
    page = Page(0);
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    // Exactly the limit: the first 10,000 of the 30,000 are kept and the analysis still returns 0.
    EXPECT_EQ(Rules(page).size(), 10000u);

    // Thousands of slanted strokes over one another, and a path and an image
    // ten million units across.
    std::string slanted;
    // Every path passes through (30, 270) on its way, so all the boxes overlap and must end up as
    // a single area.
    for (int i = 0; i < 5000; i++)
        slanted += std::to_string(20 + i % 50) + " 20 m " + std::to_string(250 - i % 70) +
                   " 280 l 30 270 l S\n";
    // A filled triangle reaching ten million units each way, and a 1 x 1 inline image scaled to
    // ten million and shifted by half of that, so that it covers the page.
    const std::string huge =
        "0 0 m 10000000 10000000 l -10000000 10000000 l f "
        "q 10000000 0 0 10000000 -5000000 -5000000 cm BI /W 1 /H 1 /BPC 8 /CS /G ID x EI Q";
    for (const std::string& content : {slanted, huge}) {
        OpenDoc(Pages({content}), ill);
        kvnDocSetUseZones(doc, 255);
        page = Page(0);
        ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        std::vector<const PicItem*> areas = Areas(page);
        EXPECT_EQ(areas.size(), 1u);
        for (const PicItem* a : areas) {
            // The page is 300 units on a side. An area may exceed that by half a unit at most, so
            // boxes have to be cut to the page however large the drawing is.
            EXPECT_LE(a->pageBox.right - a->pageBox.left, 300.5f);
            EXPECT_LE(a->pageBox.top - a->pageBox.bottom, 300.5f);
        }
    }
}

}  // namespace
