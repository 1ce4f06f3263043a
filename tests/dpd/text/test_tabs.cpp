// Tab stops: one stop's fields, finding stops at and after a position, the
// document's default stops, adding, naming, removing and shifting stops, the
// tab char, and Tabs arrays that hold junk.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptltab.h"
#include "dpd/text/dptlpara.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/text/paratest.h"

namespace {

class TabTest : public ParaChainTest {
protected:
    void SetUp() override {
        ParaChainTest::SetUp();
        ASSERT_EQ(Parse("BT ET"), 0);
    }
    static DPDict* StopAt(DPArray* tabs, int32_t i) { return dpObjAsDict(dpArrayGetObj(tabs, i)); }
    // The position of the next stop, -1 for none.
    static float Next(DPDict* para, float pos) {
        DPDict* stop = dpParaGetNextTab(para, pos);
        return stop ? dpTabGetPos(stop) : -1;
    }
};

TEST_F(TabTest, StopFields) {
    struct Case {
        const char* dict;
        int type;
        float pos;
        uint16_t leader;
    } cases[] = {
        {"<< /Type /Right /Pos 72 /TabLeader 46 >>", 'R', 72, 46},
        {"<< /Type /Center /Pos 12.5 >>", 'C', 12.5f, 0},
        {"<< /Type /Decimal /Pos (x) >>", 'D', 0, 0},
        {"<< /Type /Special >>", 'S', 0, 0},
        {"<< /Type /Left /TabLeader 1.5 >>", 'L', 0, 0},
        {"<< /Type /Odd /Pos 3 >>", 'L', 3, 0},
        {"<< /Type (Right) >>", 'L', 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dict);
        DPDict* stop = ParseDict(c.dict);
        EXPECT_EQ(dpTabGetType(stop), c.type);
        EXPECT_EQ(tabGetType(stop), c.type);
        EXPECT_FLOAT_EQ(dpTabGetPos(stop), c.pos);
        EXPECT_EQ(dpTabGetLeader(stop), c.leader);
    }
    EXPECT_EQ(dpTabGetType(nullptr), 'L');
    EXPECT_FLOAT_EQ(dpTabGetPos(nullptr), 0);
    EXPECT_EQ(dpTabGetLeader(nullptr), 0);
    // Writing maps the letters back; any other letter is Left.
    DPDict* stop = ParseDict("<< >>");
    for (int letter : {'R', 'C', 'D', 'S', 'L', 'x'}) {
        dpTabSetType(stop, letter);
        EXPECT_EQ(dpTabGetType(stop), letter == 'x' ? 'L' : letter);
    }
    dpTabSetPos(stop, 99.5f);
    EXPECT_EQ(dpDictValue(stop, "Pos")->type, DP_REAL);
    EXPECT_FLOAT_EQ(dpTabGetPos(stop), 99.5f);
    dpTabSetLeader(stop, 0x2026);
    EXPECT_EQ(dpTabGetLeader(stop), 0x2026);
    dpTabSetType(nullptr, 'R');
    dpTabSetPos(nullptr, 1);
    EXPECT_EQ(dpParaGetTabInheritsFID(nullptr), 1);
    EXPECT_EQ(dpParaGetTabInheritsFID(ParseDict("<< >>")), 1);
    EXPECT_EQ(dpParaGetTabInheritsFID(ParseDict("<< /TabInheritsFID 0 >>")), 0);
}

// The default stops: 50 Left stops every 72 points, made at open.
TEST_F(TabTest, DefaultStops) {
    ASSERT_NE(dpDocGetDefaultPara(doc), nullptr);
    DPArray* tabs = dpParaGetTabs(dpDocGetDefaultPara(doc));
    ASSERT_EQ(dpArrayLen(tabs), 50);
    for (int32_t i = 0; i < 50; i++) {
        EXPECT_EQ(dpTabGetType(StopAt(tabs, i)), 'L');
        EXPECT_FLOAT_EQ(dpTabGetPos(StopAt(tabs, i)), 72.0f * (i + 1));
    }
    EXPECT_EQ(dpDocCreateDefaultTabs(nullptr), 0);
    // Forgotten when the document goes; made again on demand.
    dpTabsForgetDoc(doc);
    EXPECT_EQ(dpDocGetDefaultPara(doc), nullptr);
    EXPECT_EQ(Next(ParseDict("<< >>"), 100), -1);
    ASSERT_EQ(dpDocCreateDefaultTabs(doc), 0);
    EXPECT_EQ(Next(ParseDict("<< >>"), 100), 144);
    // A new document has them as an opened one does.
    DPDOC* fresh = dpDocNew();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(dpArrayLen(dpParaGetTabs(dpDocGetDefaultPara(fresh))), 50);
    dpDocFree(fresh);
    EXPECT_EQ(dpDocGetDefaultPara(fresh), nullptr);
}

TEST_F(TabTest, NextStop) {
    DPDict* none = ParseDict("<< /Type /Para >>");
    DPDict* empty = ParseDict("<< /Tabs [] >>");
    DPDict* two = ParseDict("<< /Tabs [ << /Pos 200 >> << /Pos 100 >> ] >>");
    DPDict* tie = ParseDict("<< /Tabs [ << /Pos 50 /Name /first >> << /Pos 50 /Name /second >> ] >>");
    struct Case {
        const char* name;
        DPDict* para;
        float pos, next;
    } cases[] = {
        {"defaults after 100", none, 100, 144},
        {"defaults after 3600", none, 3600, -1},
        {"defaults after 0", none, 0, 72},
        {"within 0.05 left of a stop", none, 143.96f, 216},
        {"just over 0.05 left", none, 143.94f, 144},
        {"empty array after 0", empty, 0, -1},
        {"unsorted after 50", two, 50, 100},
        {"unsorted after 150", two, 150, 200},
        {"own stops all left of the position", two, 300, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(Next(c.para, c.pos), c.next);
    }
    EXPECT_TRUE(dpObjIsName(dpDictValue(dpParaGetNextTab(tie, 0), "Name"), "first"));
    EXPECT_EQ(dpParaGetNextTab(nullptr, 0), nullptr);
    // A Tabs array inherited from the Parent is the paragraph's own.
    DPDict* local = ParseDict("<< >>");
    dpDictPutDict(local, "Parent", two);
    EXPECT_FLOAT_EQ(Next(local, 150), 200);
}

TEST_F(TabTest, FindAddAndRemove) {
    DPDict* para = ParseDict("<< /Tabs [ << /Pos 72.004 >> << /Pos 0 >> 5 << /Pos 300 /Name /Bullet >> ] >>");
    EXPECT_EQ(dpParaFindTab(para, 0, 0.01f), nullptr);
    EXPECT_EQ(dpParaFindTab(para, 71, 0.01f), nullptr);
    EXPECT_FLOAT_EQ(dpTabGetPos(dpParaFindTab(para, 70, 3)), 72.004f);
    // Adding Right at 72 retypes the stop at 72.004, which keeps its Pos.
    DPDict* stop = dpParaAddTab(para, 'R', 72);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(dpArrayLen(dpParaGetTabs(para)), 4);
    EXPECT_EQ(dpTabGetType(stop), 'R');
    EXPECT_FLOAT_EQ(dpTabGetPos(stop), 72.004f);
    // A new stop is appended, unsorted.
    DPDict* added = dpParaAddNamedTab(para, 'C', "Mid", 36);
    ASSERT_NE(added, nullptr);
    DPArray* tabs = dpParaGetTabs(para);
    ASSERT_EQ(dpArrayLen(tabs), 5);
    EXPECT_EQ(StopAt(tabs, 4), added);
    EXPECT_EQ(dpParaFindTabByName(para, "Mid"), added);
    EXPECT_EQ(dpTabGetType(added), 'C');
    EXPECT_EQ(dpDictValue(added, "Pos")->type, DP_REAL);
    EXPECT_EQ(dpParaFindTabByName(para, "None"), nullptr);
    EXPECT_EQ(dpParaFindTabByName(para, nullptr), nullptr);
    // A paragraph without Tabs gets its array.
    DPDict* bare = ParseDict("<< >>");
    ASSERT_NE(dpParaAddTab(bare, 'D', 10), nullptr);
    EXPECT_EQ(dpArrayLen(dpParaGetTabs(bare)), 1);
    // Removal by identity: an equal copy is not the stop.
    DPDict* twin = ParseDict("<< /Type /Center /Pos 36 /Name /Mid >>");
    dpParaRemoveTab(para, twin);
    EXPECT_EQ(dpArrayLen(tabs), 5);
    dpParaRemoveTab(para, added);
    EXPECT_EQ(dpArrayLen(tabs), 4);
    EXPECT_EQ(dpParaFindTabByName(para, "Mid"), nullptr);
    EXPECT_EQ(StopAt(tabs, 3), dpParaFindTabByName(para, "Bullet"));
    dpParaRemoveTab(nullptr, added);
    EXPECT_EQ(dpParaAddTab(nullptr, 'L', 1), nullptr);
}

// Shifting a list paragraph's stops by 18 moves every stop but Bullet; a
// stop without a readable Pos gets the distance.
TEST_F(TabTest, ShiftParaTabs) {
    auto l = Chain({"", "P"});
    SetPara(l[1], ParseDict(
        "<< /ListType 1 /Tabs [ << /Pos 20 /Name /Bullet >> << /Pos 100 >> << /Pos /X >> 7 ] >>"));
    dpTLShiftParaTabs(l[0], 18);
    DPArray* tabs = dpParaGetTabs(tlGetParaDict(l[0]));
    EXPECT_FLOAT_EQ(dpTabGetPos(StopAt(tabs, 0)), 20);
    EXPECT_FLOAT_EQ(dpTabGetPos(StopAt(tabs, 1)), 118);
    EXPECT_FLOAT_EQ(dpTabGetPos(StopAt(tabs, 2)), 18);
    EXPECT_EQ(dpObjGetInt(dpArrayGetObj(tabs, 3)), 7);
    dpTLShiftParaTabs(nullptr, 18);
}

TEST_F(TabTest, MakeTab) {
    auto l = Chain({"P"});
    DPVisObj* c = l[0]->chars[0];
    DPTextObj* t = dpVisObjAsText(c);
    t->attribs = ParseDict("<< /Len 12 /TabLeader 46 >>");
    ASSERT_EQ(dpTextMakeTab(page, c), 0);
    ASSERT_EQ(t->chars->count, 1u);
    EXPECT_EQ(t->chars->chars[0].code, 9);
    EXPECT_EQ(t->chars->chars[0].glyph[0], 9);
    EXPECT_EQ(t->font, doc->editFont);
    EXPECT_EQ(dpObjGetInt(dpDictValue(t->attribs, "Len")), 0);
    EXPECT_TRUE(dpTextIsControl(c, 9));
    // A char without attributes becomes a tab too.
    DPVisObj* d = l[0]->chars[1];
    dpVisObjAsText(d)->attribs = nullptr;
    ASSERT_EQ(dpTextMakeTab(page, d), 0);
    EXPECT_TRUE(dpTextIsControl(d, 9));
    EXPECT_EQ(dpTextMakeTab(page, nullptr), 0);
}

// Bad input: 10,000 elements that are no dictionaries, a NaN and a 1e38
// position. Every operation answers.
TEST_F(TabTest, JunkArrays) {
    auto l = Chain({"P"});
    DPDict* para = ParseDict("<< >>");
    DPArray* junk = dpArrayCreate(doc, 0);
    DPObj v;
    for (int i = 0; i < 10000; i++) {
        if (i % 2)
            dpObjSetInt(i, &v);
        else
            dpObjSetName("Pos", &v);
        ASSERT_EQ(dpArrayAppend(junk, &v), 0);
    }
    dpDictPutValue(para, "Tabs", dpObjSetArray(junk, &v));
    EXPECT_EQ(dpParaGetNextTab(para, 0), nullptr);
    EXPECT_EQ(dpParaFindTab(para, 5, 3), nullptr);
    EXPECT_EQ(dpParaFindTabByName(para, "Pos"), nullptr);
    DPDict* stop = dpParaAddTab(para, 'R', 40);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(dpArrayLen(junk), 10001);
    EXPECT_EQ(dpParaGetNextTab(para, 0), stop);

    DPDict* odd = ParseDict("<< /Tabs [ << /Pos 1e38 >> << >> << /Pos 10 >> ] >>");
    dpTabSetPos(StopAt(dpParaGetTabs(odd), 1), std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(Next(odd, 0), 10);
    EXPECT_FLOAT_EQ(Next(odd, 20), -1);  // 1e38 lies more than 1,000,000 beyond
    EXPECT_EQ(dpParaFindTab(odd, 10, 0.01f), StopAt(dpParaGetTabs(odd), 2));
    EXPECT_EQ(dpParaGetNextTab(odd, std::numeric_limits<float>::quiet_NaN()), nullptr);
    EXPECT_EQ(dpParaFindTab(odd, std::numeric_limits<float>::quiet_NaN(), 1), nullptr);
    DPDict* huge = dpParaAddTab(odd, 'L', 1e38f);
    EXPECT_EQ(huge, StopAt(dpParaGetTabs(odd), 0));
    EXPECT_EQ(dpArrayLen(dpParaGetTabs(odd)), 3);
    SetPara(l[0], odd);
    dpTLShiftParaTabs(l[0], 18);
    // The paragraph's own copy of the stops moves.
    DPArray* moved = dpParaGetTabs(tlGetParaDict(l[0]));
    EXPECT_TRUE(std::isnan(dpTabGetPos(StopAt(moved, 1))));
    EXPECT_FLOAT_EQ(dpTabGetPos(StopAt(moved, 2)), 28);
    EXPECT_FLOAT_EQ(dpTabGetPos(StopAt(dpParaGetTabs(odd), 2)), 10);
}

}  // namespace

// Around line layout a paragraph without tab chars needs nothing done and
// reports no error; its plain tab chars, without stops that ask for a
// leader, are counted and left as they are.
TEST_F(TabTest, TabServicesOfTheLineLayout) {
    auto lines = Chain({"", "P", ""});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(dpTLHasTab(lines[0]), 0);
    EXPECT_EQ(dpTLHasTabLeader(lines[0]), 0);
    kvnErrorClear();
    EXPECT_EQ(dpTLUpdateTabLeaders(lines[0]), 0);
    EXPECT_EQ(dpTLLayoutTabs(lines[0]), 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    // A tab in the next paragraph does not count for the first.
    Append(lines[2], Control(lines[2]->chars[0], 9));
    EXPECT_EQ(dpTLHasTab(lines[2]), 1);
    EXPECT_EQ(dpTLLayoutTabs(lines[0]), 0);
    // One in the paragraph's second line does.
    // (Appended after its break, the tab leaves the line open: the walk
    // runs on into the next line and meets that one's tab too.)
    Append(lines[1], Control(lines[1]->chars[0], 9));
    EXPECT_EQ(dpTLUpdateTabLeaders(lines[0]), 2);
    EXPECT_EQ(dpTLLayoutTabs(lines[0]), 0);
    EXPECT_EQ(dpTLLayoutTabs(lines[2]), 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_TRUE(dpTextIsControl(lines[1]->chars[lines[1]->count - 1], 9));
}
