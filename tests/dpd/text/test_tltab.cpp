// Tabs in text lines: dot-leader runs, leaders filled after layout and
// collapsed before it, tabs removed, and tab creation from dot leaders and
// blank-run columns on test-made pages.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptltab.h"
#include "dpd/text/dptlpara.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "tests/dpd/text/galleyfittest.h"

namespace {

class TLTabTest : public GalleyFitTest {
protected:
    int wasTabs_ = 0;
    void SetUp() override {
        GalleyFitTest::SetUp();
        wasTabs_ = dpSetDoTabs(1);
    }
    void TearDown() override {
        dpSetDoTabs(wasTabs_);
        GalleyFitTest::TearDown();
    }
    // The chain's lines that hold chars, in order.
    std::vector<DPTLine*> Used(DPTLine* any) {
        std::vector<DPTLine*> out;
        for (DPTLine* l = dpTLGetFirst(any); l; l = l->next)
            if (l->count) out.push_back(l);
        return out;
    }
    DPTLine* First() { return Lines(Galleys(pages[0])[0])[0]; }
    static float StartX(DPVisObj* c) { return dpVisObjAsText(c)->chars->chars[0].x0; }
    static int Entries(DPVisObj* c) { return int(dpVisObjAsText(c)->chars->count); }
    static int32_t Len(DPVisObj* c) {
        DPTextObj* t = dpVisObjAsText(c);
        DPObj* v = t->attribs ? dpDictValue(t->attribs, "Len") : nullptr;
        return v && v->type == DP_INT ? v->u.i : -1;
    }
    static int FullStops(DPTLine* l) {
        int n = 0;
        for (int32_t i = 0; i < l->count; i++)
            n += Entries(l->chars[i]) == 1 && dpTextGetUnichar(l->chars[i]) == '.';
        return n;
    }
};

// The longest run of full stops of a line, at least four; a single blank
// inside a run of two or more counts as a full stop.
TEST_F(TLTabTest, DotLeaderRuns) {
    struct Case {
        const char* text;
        int found;
        int32_t lengthLess1, first, last;
    } cases[] = {
        {"ab...c", 0, 0, 0, 0},             // three are no leader
        {"ab....c", 1, 3, 2, 5},            // four are
        {"a..b....c......d", 1, 5, 9, 14},  // the longest wins
        {"a....b....c", 1, 3, 1, 4},        // the earlier of two as long
        {"x", 0, 0, 0, 0},
    };
    std::vector<Word> words;
    float y = 700;
    for (const Case& c : cases) words.push_back({72, y, c.text}), y -= 40;
    // Two full stops, a blank and a full stop make four; one full stop and
    // a blank do not start a run.
    words.push_back({72, y, "a.."}), words.push_back({96, y, ".b"});
    y -= 40;
    words.push_back({72, y, "a."}), words.push_back({90, y, "...b"});
    Make({words});
    std::vector<DPTLine*> lines;
    for (DPTextGroupObj* g : Galleys(pages[0]))
        for (DPTLine* l : Lines(g))
            if (l->count) lines.push_back(l);
    ASSERT_EQ(lines.size(), std::size(cases) + 2);
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].text);
        int32_t n = -1, first = -1, last = -1;
        int found = findDotLeaderRun(lines[i]->chars, lines[i]->count, &n, &first, &last);
        EXPECT_EQ(found, cases[i].found);
        if (!found) continue;
        EXPECT_EQ(n, cases[i].lengthLess1);
        EXPECT_EQ(first, cases[i].first);
        EXPECT_EQ(last, cases[i].last);
    }
    DPTLine* blank = lines[std::size(cases)];
    ASSERT_EQ(Text(blank).substr(0, 3), "a..");
    int32_t n = 0, first = 0, last = 0;
    EXPECT_EQ(findDotLeaderRun(blank->chars, blank->count, &n, &first, &last), 1) << Text(blank);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 4);
    // One full stop and a blank: the blank does not count, three are left.
    DPTLine* single = lines[std::size(cases) + 1];
    EXPECT_EQ(findDotLeaderRun(single->chars, single->count, &n, &first, &last), 0);
    EXPECT_EQ(findDotLeaderRun(nullptr, 5, &n, &first, &last), 0);
}

// A tab char whose stop has leader 46 is filled with as many full stops as
// fit the distance to the next char (1 to 500 of them); the char after it
// stays where it was. The glyph is 4 points wide (size 8); the tab char's
// char spacing counts in its advance.
TEST_F(TLTabTest, LeaderWidths) {
    struct Case {
        const char* name;
        float width;
        int glyphs;         // 0: no leader
        float charSpacing;  // of the tab char
    } cases[] = {
        {"6 glyphs and a rest", 26, 6, 0},      {"3 points: m = 0", 3, 0, 0},
        {"2,400 points: m = 600", 2400, 0, 0},  {"500 fit", 2001, 500, 0},
        {"a glyph without advance", 40, 0, -4}, {"a glyph of negative advance", 40, 0, -6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make({{{72, 700, "ab#cd"}}}, {}, "", 8);
        DPTLine* line = First();
        EndPara(line);
        DPVisObj* tab = line->chars[2];
        ASSERT_EQ(dpTextMakeTab(line->page, tab), 0);
        dpVisObjAsText(tab)->charSpacing = c.charSpacing;
        DPDict* para = dpTLGetParaDict(line, nullptr);
        DPDict* stop = dpParaAddTab(para, 'L', 300);
        ASSERT_NE(stop, nullptr);
        dpTabSetLeader(stop, 46);
        // The chars after the tab start `width` after it.
        DPMatrix m = *dpTextGetMatrix(line->chars[3]);
        m.e = StartX(tab) + c.width;
        dpTLLayoutCharsFrom(line, 3, &m);
        float after = StartX(line->chars[3]);
        kvnErrorClear();
        EXPECT_EQ(dpTLLayoutTabs(line), 0);
        EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();
        EXPECT_FLOAT_EQ(StartX(line->chars[3]), after);
        if (!c.glyphs) {
            EXPECT_TRUE(dpTextIsControl(tab, 9));
            EXPECT_EQ(dpTLHasTabLeader(line), 0);
        } else {
            ASSERT_EQ(Entries(tab), c.glyphs + 1);
            EXPECT_EQ(Len(tab), c.glyphs);
            EXPECT_EQ(dpTLHasTabLeader(line), 1);
            EXPECT_EQ(dpTLHasTab(line), 1);
            const CharString* cs = dpVisObjAsText(tab)->chars;
            EXPECT_EQ(cs->chars[0].code, 0xE001);
            EXPECT_EQ(cs->chars[1].code, '.');
            // The glyphs end where the next char starts.
            EXPECT_NEAR(cs->chars[cs->count - 1].x1, after, 0.01);
            EXPECT_NEAR(cs->chars[cs->count - 1].x0, after - 4, 0.01);
            // Collapsed again it is a plain tab char.
            EXPECT_EQ(dpTLUpdateTabLeaders(line), 1);
            EXPECT_TRUE(dpTextIsControl(tab, 9));
            EXPECT_EQ(Len(tab), 0);
            EXPECT_EQ(dpTLHasTabLeader(line), 0);
            EXPECT_EQ(Text(line), "abcd");
        }
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
    }
}

// A stop without leader: the tab stays plain and loses leader marks it
// carried, its line marked for reflow. Two tabs side by side both go.
TEST_F(TLTabTest, StopsWithoutLeaderAndRemoval) {
    Make({{{72, 700, "ab##cd"}}});
    DPTLine* line = First();
    EndPara(line);
    ASSERT_EQ(dpTextMakeTab(line->page, line->chars[2]), 0);
    ASSERT_EQ(dpTextMakeTab(line->page, line->chars[3]), 0);
    DPTextObj* t = dpVisObjAsText(line->chars[2]);
    t->attribs = dpDictCreate(doc);
    ASSERT_EQ(dpDictPutInt(t->attribs, "TabLeader", 1), 0);
    ASSERT_NE(dpParaAddTab(dpTLGetParaDict(line, nullptr), 'R', 300), nullptr);
    line->needsReflow = 0;
    EXPECT_EQ(dpTLLayoutTabs(line), 0);
    EXPECT_EQ(dpDictRawValue(t->attribs, "TabLeader"), nullptr);
    EXPECT_EQ(line->needsReflow, 1);
    EXPECT_EQ(dpTLHasTab(line), 2);
    EXPECT_EQ(dpTLRemoveTabs(line), 2);
    EXPECT_EQ(dpTLHasTab(line), 0);
    EXPECT_EQ(Text(line), "abcd");
    EXPECT_EQ(dpTLRemoveTabs(nullptr), 0);
    EXPECT_EQ(dpTLUpdateTabLeaders(nullptr), 0);
    EXPECT_EQ(dpTLLayoutTabs(nullptr), 0);
}

// A table of contents whose page numbers end at one x while its leaders do
// not: every line gets one tab char at a Right stop with leader 46 at the
// numbers' right edge, no full stop of its own, and is laid out with the
// number there. The page analysis cuts a contents line at its wide gap, and
// the line is joined back; it ends a paragraph after every line that holds
// a leader (each entry a paragraph of its own), so the stop shared by the
// entries is made from lines built the simple way.
TEST_F(TLTabTest, TableOfContents) {
    for (int analysed : {0, 1}) {
        SCOPED_TRACE(analysed);
        const int was = tlwSetFromAnalysis(analysed);
        KVN_ON_EXIT { tlwSetFromAnalysis(was); };
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
        const float right = 300;
        std::vector<Word> words;
        const char* numbers[] = {"5", "12", "123", "9"};
        for (int i = 0; i < 4; i++) {
            float y = 700 - 14 * float(i);
            std::string title = "Chapter" + std::to_string(i + 1);
            std::string dots(size_t(20 + 2 * i), '.');
            words.push_back({72, y, title + " " + dots});
            float w = 6 * float(strlen(numbers[i]));
            words.push_back({right - w, y, numbers[i]});
        }
        Make({words});
        DPTLine* first = First();
        std::vector<DPTLine*> lines = Used(first);
        ASSERT_EQ(lines.size(), 4u);
        if (analysed) {
            for (size_t i = 0; i < lines.size(); i++) {
                SCOPED_TRACE(i);
                EXPECT_EQ(Text(lines[i]).substr(0, 8), "Chapter" + std::to_string(i + 1));
                std::string text = Text(lines[i]);
                text.erase(text.find_last_not_of(' ') + 1);
                EXPECT_TRUE(text.ends_with(numbers[i])) << text;
                if (i + 1 < lines.size()) {
                    EXPECT_TRUE(dpTLEndsPara(lines[i]));
                }
            }
            continue;
        }
        EndPara(lines.back());
        // Lines that run on end in white space, as editing keeps them.
        for (size_t i = 0; i + 1 < lines.size(); i++)
            ASSERT_EQ(dpTLAppendChar(lines[i], DP_TEXT_SYNTHETIC_SPACE), 0);
        ASSERT_EQ(dpTLCreateTabs(first), 0) << kvnErrorText();
        lines = Used(first);
        ASSERT_EQ(lines.size(), 4u);
        DPDict* para = dpTLGetParaDict(lines[0], nullptr);
        DPArray* tabs = dpParaGetTabs(para);
        ASSERT_EQ(dpArrayLen(tabs), 1);
        DPDict* stop = dpObjAsDict(dpArrayGetObj(tabs, 0));
        EXPECT_EQ(dpTabGetType(stop), 'R');
        EXPECT_EQ(dpTabGetLeader(stop), 46);
        EXPECT_NEAR(dpTabGetPos(stop), right - Galleys(pages[0])[0]->bbox.left, 0.01);
        EXPECT_EQ(dpTLGetParaAlign(lines[0]), 'L');
        for (size_t i = 0; i < lines.size(); i++) {
            SCOPED_TRACE(i);
            DPTLine* l = lines[i];
            EXPECT_EQ(dpTLHasTab(l), 1);
            EXPECT_EQ(FullStops(l), 0);
            int32_t last = dpTLGetLastVisibleChar(l);
            EXPECT_NEAR(dpVisObjAsText(l->chars[last])->chars->chars[0].x1, right, 0.05);
            EXPECT_EQ(Text(l).substr(0, 8), "Chapter" + std::to_string(i + 1));
        }
        EXPECT_EQ(dpTLHasTabLeader(lines[0]), 1);
    }
}

// Nothing happens with the tab option off; three full stops make no tab.
TEST_F(TLTabTest, OptionOffAndShortRuns) {
    Make({{{72, 700, "Intro...5"}, {72, 686, "Intro....5"}}});
    DPTLine* first = First();
    std::vector<DPTLine*> lines = Used(first);
    ASSERT_EQ(lines.size(), 2u);
    EndPara(lines[1]);
    dpSetDoTabs(0);
    EXPECT_EQ(dpTLCreateTabs(first), 0);
    EXPECT_EQ(dpTLHasTab(lines[1]), 0);
    EXPECT_EQ(dpParaGetTabs(dpTLGetParaDict(lines[1], nullptr)), nullptr);
    dpSetDoTabs(1);
    ASSERT_EQ(dpTLCreateTabs(first), 0) << kvnErrorText();
    int tabs = 0, stops = 0;
    for (DPTLine* l : Used(first)) tabs += dpTLHasTab(l), stops += FullStops(l);
    EXPECT_EQ(tabs, 1);
    EXPECT_EQ(stops, 3);
}

// A gap in a paragraph's first line that lines up with text after a blank
// in the next two lines becomes a Left column; with one following line it
// does not. The rows come as one line each, as a page whose text lines
// hold such gaps has them; the page analysis would cut them at the gap
// into two columns of their own.
TEST_F(TLTabTest, BlankRunColumns) {
    const int was = tlwSetFromAnalysis(0);
    KVN_ON_EXIT { tlwSetFromAnalysis(was); };
    for (int rows : {3, 2}) {
        SCOPED_TRACE(rows);
        std::vector<Word> words;
        for (int i = 0; i < rows; i++) {
            float y = 700 - 14 * float(i);
            words.push_back({72, y, i ? "ab" : "Name"});
            words.push_back({200, y, i ? "cd" : "Value"});
        }
        Make({words});
        DPTLine* first = First();
        std::vector<DPTLine*> lines = Used(first);
        ASSERT_EQ(lines.size(), size_t(rows));
        EndPara(lines.back());
        ASSERT_EQ(dpTLCreateTabs(first), 0) << kvnErrorText();
        DPDict* para = dpTLGetParaDict(lines[0], nullptr);
        float column = 200 - Galleys(pages[0])[0]->bbox.left;
        DPDict* stop = dpParaFindTab(para, column, 0.01f);
        if (rows == 3) {
            ASSERT_NE(stop, nullptr);
            EXPECT_EQ(dpTabGetType(stop), 'L');
            for (DPTLine* l : lines) EXPECT_EQ(dpTLHasTab(l), 1) << Text(l);
        } else {
            EXPECT_EQ(stop, nullptr);
            for (DPTLine* l : lines) EXPECT_EQ(dpTLHasTab(l), 0) << Text(l);
        }
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
    }
}

// A thousand leader lines in one chain, the leaders ending at one x and
// the numbers after them of different widths: every line gets a tab at
// one Left stop at the leaders' end, in bounded time (each line's leader
// is weighed against all the others').
TEST_F(TLTabTest, ThousandsOfLeaderLines) {
    // One paragraph of leader lines: the page analysis would end one after
    // every leader.
    const int was = tlwSetFromAnalysis(0);
    KVN_ON_EXIT { tlwSetFromAnalysis(was); };
    const int n = 1000;
    std::vector<Word> words;
    for (int i = 0; i < n; i++) {
        float y = 700 - 12 * float(i);
        words.push_back({72, y, "Entry " + std::string(20, '.')});
        words.push_back({72 + 6 * 26 + 6, y, std::to_string(1 + i * 37 % 9999)});
    }
    Make({words});
    DPTLine* first = First();
    std::vector<DPTLine*> lines = Used(first);
    ASSERT_EQ(lines.size(), size_t(n));
    EndPara(lines.back());
    const float left = Galleys(pages[0])[0]->bbox.left;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(dpTLCreateTabs(first), 0) << kvnErrorText();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 60);
    lines = Used(first);
    ASSERT_EQ(lines.size(), size_t(n));
    // "Entry" 30 wide, a space 3, twenty full stops 120.
    DPDict* stop = dpParaFindTab(dpTLGetParaDict(lines[0], nullptr), 72 + 153 - left, 0.01f);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(dpTabGetType(stop), 'L');
    EXPECT_EQ(dpTabGetLeader(stop), 46);
    int tabs = 0;
    for (DPTLine* l : lines) tabs += dpTLHasTab(l) == 1 && FullStops(l) == 0 && l->dotLeaderTabs;
    EXPECT_EQ(tabs, n);
}

// Bad input: 10,000 full stops in a row between a title and a number make
// one tab in bounded time.
TEST_F(TLTabTest, TenThousandFullStops) {
    Make({{{72, 700, "Intro" + std::string(10000, '.') + "5"}}});
    DPTLine* first = First();
    EndPara(first);
    auto start = std::chrono::steady_clock::now();
    int rc = dpTLCreateTabs(first);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 20);
    kvnErrorClear();
    (void)rc;
    int tabs = 0, stops = 0;
    for (DPTLine* l : Used(first)) tabs += dpTLHasTab(l), stops += FullStops(l);
    EXPECT_EQ(tabs, 1);
    EXPECT_EQ(stops, 0);
}

// Tab trailers. A table of contents whose leaders ran on to the galley's
// right edge when it was written, the "TabTrailers" marks before the
// second and third entries: read back, the first two lines carry the
// mark; trimming takes the leader chars off each marked line and out of
// the display list; applying gives each marked line but the chain's last a
// char of as many full stops as fit from its last char to the galley's
// right edge, after its last char in the display list; clearing takes
// them out again.
TEST_F(TLTabTest, TrailersTrimmedAppliedCleared) {
    // One paragraph sharing the stop: the page analysis would end one after
    // every leader.
    const int was = tlwSetFromAnalysis(0);
    KVN_ON_EXIT { tlwSetFromAnalysis(was); };
    const char* titles[] = {"Intro", "Methods", "Index"};
    std::string content = "BT /F1 12 Tf";
    for (int i = 0; i < 3; i++) {
        float y = 700 - 14 * float(i);
        float dotsAt = 72 + 6 * float(strlen(titles[i]) + 1);
        int dots = int((300 - dotsAt) / 6);
        if (i) content += " /TabTrailers MP";
        content += " 1 0 0 1 72 " + std::to_string(y) + " Tm (" + titles[i] + ") Tj";
        content += " 1 0 0 1 " + std::to_string(dotsAt) + " " + std::to_string(y) + " Tm (" +
                   std::string(size_t(dots), '.') + ") Tj";
    }
    content += " ET";
    Make({{}}, {content});
    DPPage* page = pages[0];
    std::vector<DPTLine*> lines = Used(First());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]->tabTrailers, 1);
    EXPECT_EQ(lines[1]->tabTrailers, 1);
    EXPECT_EQ(lines[2]->tabTrailers, 0);
    lines[2]->tabTrailers = 1;  // the chain's last line: never a trailer
    EndPara(lines[2]);
    DPRect box;
    ASSERT_TRUE(dpGalleyGetUprightBox(lines[0]->galley, &box));
    const float right = std::fmax(box.left, box.right);
    DPDict* para = dpTLGetParaDict(lines[0], nullptr);
    DPDict* stop = dpParaAddTab(para, 'R', right - std::fmin(box.left, box.right));
    ASSERT_NE(stop, nullptr);
    dpTabSetLeader(stop, 46);
    ASSERT_EQ(dpDictPutInt(stop, "TabTrailers", 1), 0);

    std::vector<DPVisObj*> leaderChars;
    for (DPTLine* l : lines)
        for (int32_t i = 0; i < l->count; i++)
            if (dpTextGetUnichar(l->chars[i]) == '.') leaderChars.push_back(l->chars[i]);
    ASSERT_GT(leaderChars.size(), 40u);
    dpPageTrimTabTrailers(page);
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(FullStops(lines[i]), 0);
        EXPECT_EQ(Text(lines[i]).substr(0, strlen(titles[i])), titles[i]);
        EXPECT_EQ(lines[i]->tabTrailers, 1) << "the mark stays: the trailer is drawn again";
    }
    for (DPVisObj* c : leaderChars) EXPECT_FALSE(dpPageHasVisObj(page, c));
    EXPECT_TRUE(dpTLEndsWithParaBreak(lines[2]));

    ASSERT_EQ(dpPageApplyTabTrailers(page), 0) << kvnErrorText();
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        DPTLine* l = lines[i];
        DPVisObj* trailer = l->trailer;
        ASSERT_NE(trailer, nullptr);
        DPVisObj* last = l->chars[dpTLGetLastVisibleChar(l)];
        const float end = dpVisObjAsText(last)->chars->chars[0].x1;
        const int m = int(std::floor((right - end) / 6));
        ASSERT_GT(m, 20);
        ASSERT_EQ(Entries(trailer), m);
        EXPECT_EQ(l->chars[l->count - 1]->next, trailer);
        EXPECT_TRUE(dpPageHasVisObj(page, trailer));
        const CharString* cs = dpVisObjAsText(trailer)->chars;
        for (int k = 0; k < m; k++) EXPECT_EQ(cs->chars[k].code, '.');
        EXPECT_NEAR(cs->chars[0].x0, end, 0.01);
        EXPECT_LE(cs->chars[m - 1].x1, right + 0.01);
        EXPECT_GT(cs->chars[m - 1].x1, right - 6);
    }
    EXPECT_EQ(lines[2]->trailer, nullptr);
    // Applied again (the page drawn twice), nothing is added.
    DPVisObj* first = lines[0]->trailer;
    ASSERT_EQ(dpPageApplyTabTrailers(page), 0);
    EXPECT_EQ(lines[0]->trailer, first);
    // Trimming skips a line whose trailer is drawn.
    const int32_t count = lines[0]->count;
    dpPageTrimTabTrailers(page);
    EXPECT_EQ(lines[0]->count, count);

    dpPageClearLineExtras(page);
    for (DPTLine* l : lines) EXPECT_EQ(l->trailer, nullptr);
    EXPECT_FALSE(dpPageHasVisObj(page, first));

    // Stops that give no trailer.
    struct Case {
        const char* name;
        int trailers;  // -1: no "TabTrailers" key
        uint16_t leader;
    } cases[] = {{"no TabTrailers", -1, 46},
                 {"TabTrailers 0", 0, 46},
                 {"leader 0", 1, 0},
                 {"leader 32", 1, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dpDictRemoveKey(stop, "TabTrailers");
        if (c.trailers >= 0) {
            ASSERT_EQ(dpDictPutInt(stop, "TabTrailers", c.trailers), 0);
        }
        dpTabSetLeader(stop, c.leader);
        ASSERT_EQ(dpPageApplyTabTrailers(page), 0);
        for (DPTLine* l : lines) EXPECT_EQ(l->trailer, nullptr);
    }
    // None of them accepts a null page amiss.
    dpPageTrimTabTrailers(nullptr);
    EXPECT_EQ(dpPageApplyTabTrailers(nullptr), 0);
    dpPageClearLineExtras(nullptr);
}

// A leader glyph whose advance is below 0 gives no trailer (there is no
// width to divide the space by); with a width it does. (A width of 0 in
// the font's widths reads as a missing width, not as none.)
TEST_F(TLTabTest, TrailerGlyphWithoutAdvance) {
    for (int width : {-500, -1, 500}) {
        SCOPED_TRACE(width);
        Make({{{72, 700, "Intro"}, {72, 686, "A longer title here"}}}, {},
             simpleFont(250, 500, {{'.', width}}));
        std::vector<DPTLine*> lines = Used(First());
        ASSERT_EQ(lines.size(), 2u);
        EndPara(lines[1]);
        DPDict* stop = dpParaAddTab(dpTLGetParaDict(lines[0], nullptr), 'R', 200);
        ASSERT_NE(stop, nullptr);
        dpTabSetLeader(stop, 46);
        ASSERT_EQ(dpDictPutInt(stop, "TabTrailers", 1), 0);
        lines[0]->tabTrailers = 1;
        kvnErrorClear();
        EXPECT_EQ(dpPageApplyTabTrailers(pages[0]), 0);
        if (width > 0) {
            ASSERT_NE(lines[0]->trailer, nullptr);
            DPRect box;
            ASSERT_TRUE(dpGalleyGetUprightBox(lines[0]->galley, &box));
            DPVisObj* last = lines[0]->chars[dpTLGetLastVisibleChar(lines[0])];
            float space = box.right - dpVisObjAsText(last)->chars->chars[0].x1;
            EXPECT_EQ(Entries(lines[0]->trailer), int(std::floor(space / 6)));
        } else {
            EXPECT_EQ(lines[0]->trailer, nullptr);
        }
        dpPageClearLineExtras(pages[0]);
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
    }
}

}  // namespace
