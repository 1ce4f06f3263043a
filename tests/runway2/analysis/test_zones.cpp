// Page zones: how zones are made and numbered, which zone holds a box, the
// pruning passes, freeing, dead zones, zone boxes from annotation items in
// the analysis and in "pdfbench analyse", and many zones in bounded time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/document/kvnannot.h"
#include "runway2/pictures/kvnpic.h"
#include "tests/procrun.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

// A box from its left, bottom, right and top.
DPRect Box(float x0, float y0, float x1, float y1) { return DPRect{y1, x0, y0, x1}; }

std::string Word(float x, float y, const std::string& text) {
    return "BT /F1 10 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text +
           ") Tj ET\n";
}

// Lines of words down a column from y 700, 12 points apart.
std::string Column(float x, int lines) {
    std::string out;
    for (int i = 0; i < lines; i++)
        out += Word(x, 700 - 12 * float(i), "column text line " + std::to_string(i));
    return out;
}

struct ZoneSpec {
    int32_t id;
    uint32_t flags;
    DPRect box;
};

class ZonesTest : public AnalyseTest {
protected:
    // An analysed 600 x 800 page whose zones are then dropped, the counter
    // at 0.
    KVNPage* Bare(const std::string& content = Word(50, 700, "x")) {
        OpenDoc(Pages({content}, "/MediaBox [0 0 600 800]"));
        KVNPage* page = Page(0);
        EXPECT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        pageFreeAllZones(page);
        return page;
    }

    // The page zone over the whole page, then these zones in order (so the
    // last is first in the list).
    static void SetZones(KVNPage* page, const std::vector<ZoneSpec>& zones) {
        pageFreeAllZones(page);
        const DPRect pageBox = Box(0, 0, 600, 800);
        ASSERT_EQ(pageAddZoneFromBox(page, &pageBox, 0, 0), 0);
        for (const ZoneSpec& z : zones) ASSERT_EQ(pageAddZoneFromBox(page, &z.box, z.id, z.flags), 0);
    }

    static std::vector<int32_t> Ids(KVNPage* page) {
        std::vector<int32_t> ids;
        for (const PageZone* z = page->geometry.zones; z; z = z->next) ids.push_back(z->id);
        return ids;
    }

    // Replaces the page's words by words with only these boxes.
    static void SetWords(KVNPage* page, const std::vector<DPRect>& boxes) {
        free(page->geometry.words);
        auto* words = static_cast<::Word*>(calloc(boxes.size() + 1, sizeof(::Word)));
        for (size_t i = 0; i < boxes.size(); i++) words[i].box = boxes[i];
        page->geometry.words = words;
        page->geometry.wordCount = boxes.size();
    }

    // A "Vandu Zone Box" item over the box on page 1 of the document.
    void AddZoneBox(const DPRect& box) {
        AnnotItem* item = annotItemCreate("Vandu Zone Box", "1", &box, 0, "");
        ASSERT_NE(item, nullptr) << kvnErrorText();
        doc->annotItems = annotItemPrepend(doc->annotItems, item);
    }
};

TEST_F(ZonesTest, ZonesAreMadeClippedAndNumberedByAttempts) {
    KVNPage* page = Bare();
    const DPRect pageBox = Box(0, 0, 600, 800);
    ASSERT_EQ(pageAddZoneFromBox(page, &pageBox, 0, 0), 0);
    // A 3 x 3 box and a 10 x 0.5 box make nothing but count; the next box
    // gets the number after them.
    const DPRect small = Box(10, 10, 13, 13), flat = Box(10, 10, 20, 10.5f);
    ASSERT_EQ(pageAddZoneFromBox(page, &small, -1, 0x28), 0);
    ASSERT_EQ(pageAddZoneFromBox(page, &flat, -1, 0x28), 0);
    EXPECT_EQ(Ids(page), (std::vector<int32_t>{0}));
    const DPRect over = Box(500, 700, 700, 900);
    ASSERT_EQ(pageAddZoneFromBox(page, &over, -1, 0x28), 0);
    ASSERT_EQ(pageAddZoneFromBox(page, &over, 7, 0), 0);
    EXPECT_EQ(Ids(page), (std::vector<int32_t>{7, 4, 0}));
    EXPECT_EQ(page->zoneCounter, 5);
    const PageZone* z = pageFindZone(page, 4);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->flags, 0x28u);
    EXPECT_EQ(z->box.right, 600);
    EXPECT_EQ(z->box.top, 800);
    EXPECT_EQ(pageFindZone(page, 5), nullptr);

    // Candidates keep their own box and distinct ids until they become
    // zones, clipped and marked as made from a box; a tiny one only counts.
    const DPRect cell = Box(100, 100, 200, 300), tiny = Box(0, 0, 2, 2);
    const int32_t a = pageAddZone(page, &over, 2);
    const int32_t b = pageAddZone(page, &tiny, 1);
    const int32_t c = pageAddZone(page, &cell, 0x11);
    EXPECT_EQ((std::vector<int32_t>{a, b, c}), (std::vector<int32_t>{6, 7, 8}));
    EXPECT_EQ(page->candidateBoxes->box.top, 300);
    EXPECT_EQ(page->candidateBoxes->next->next->box.top, 900);
    ASSERT_EQ(pageZonesFromBoxes(page), 0);
    EXPECT_EQ(Ids(page), (std::vector<int32_t>{6, 8, 7, 4, 0}));
    EXPECT_EQ(pageFindZone(page, 8)->flags, 0x11u);
    EXPECT_EQ(pageFindZone(page, 6)->flags, 0x3u);
    EXPECT_EQ(pageFindZone(page, 6)->box.top, 800);
    EXPECT_EQ(page->zoneCounter, 11);

    // Freeing takes the candidates and every numbered unprotected zone
    // (only the first of an id); the page zone and protected zones stay.
    ASSERT_EQ(pageAddZoneFromBox(page, &cell, 8, 0), 0);
    pageFreeZones(page);
    EXPECT_EQ(page->candidateBoxes, nullptr);
    EXPECT_EQ(Ids(page), (std::vector<int32_t>{8, 4, 0}));
    pageFreeAllZones(page);
    EXPECT_EQ(page->geometry.zones, nullptr);
    EXPECT_EQ(page->zoneCounter, 0);
}

TEST_F(ZonesTest, TheZoneThatHoldsABox) {
    KVNPage* page = Bare();
    using Zone = ZoneSpec;
    const Zone drawn{1, 0x1, Box(100, 400, 300, 600)};
    const Zone kept{2, 0x20, Box(100, 400, 300, 600)};
    const Zone vandu{3, 0x28, Box(50, 300, 400, 700)};
    const Zone inner{4, 0x1, Box(120, 450, 280, 550)};
    struct Case {
        const char* name;
        std::vector<Zone> zones;  // added in this order, so the last is first in the list
        DPRect box;
        int32_t id;
    } cases[] = {
        {"95 percent inside a drawn box", {drawn}, Box(90, 500, 290, 510), 1},
        {"85 percent goes to the page zone", {drawn}, Box(70, 500, 270, 510), 0},
        {"60 percent suffices in a protected zone", {kept}, Box(20, 500, 220, 510), 2},
        {"40 percent does not", {kept}, Box(-20, 500, 180, 510), 0},
        {"within sideways, more than half its height", {drawn}, Box(150, 594, 200, 604), 1},
        {"within sideways, less than half its height", {drawn}, Box(150, 596, 200, 606), 0},
        {"the smaller of two that hold it", {drawn, inner}, Box(150, 500, 200, 510), 4},
        {"the smaller, listed the other way", {inner, drawn}, Box(150, 500, 200, 510), 4},
        {"a preferred zone wins over a smaller one", {vandu, inner}, Box(150, 500, 200, 510), 3},
        {"and when listed before it", {inner, vandu}, Box(150, 500, 200, 510), 3},
        {"no area and not within sideways", {drawn}, Box(90, 500, 90, 510), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetZones(page, c.zones);
        PageZone found;
        EXPECT_EQ(galleyFindZone(page, &c.box, &found), c.id);
        EXPECT_EQ(found.id, c.id);
        EXPECT_EQ(pageZoneFlagsAt(page, &c.box), pageFindZone(page, c.id)->flags);
    }
    // Without a page zone nothing holds a box outside the others.
    pageFreeAllZones(page);
    ASSERT_EQ(pageAddZoneFromBox(page, &drawn.box, 1, 1), 0);
    const DPRect outside = Box(400, 100, 450, 110);
    PageZone found;
    found.flags = 9;
    EXPECT_EQ(galleyFindZone(page, &outside, &found), 0);
    EXPECT_EQ(found.flags, 0u);
    // An id that names no zone has no flags.
    EXPECT_EQ(pageZoneIdFlags(page, 1), 1u);
    EXPECT_EQ(pageZoneIdFlags(page, 99), 0u);
}

// The rule of the look-up read straight down the list: the smallest zone
// that holds the box, a preferred one over any other, else the page zone.
int32_t ListedChoice(KVNPage* page, const DPRect& box) {
    float best = rectArea(&page->geometry.cropBox);
    const PageZone* chosen = nullptr;
    for (const PageZone* z = page->geometry.zones; z; z = z->next) {
        DPRect common;
        if (!rectIntersect(&common, &box, &z->box)) continue;
        const bool within = box.left >= z->box.left && z->box.right >= box.right &&
                            common.top - common.bottom > (box.top - box.bottom) / 2;
        const float share = (z->flags & KVN_ZONE_PROTECTED) ? 0.5f : 0.9f;
        if (!within && !(rectArea(&box) != 0 && rectArea(&common) > share * rectArea(&box)))
            continue;
        const bool preferred = z->flags & KVN_ZONE_PREFERRED;
        if (chosen && (chosen->flags & KVN_ZONE_PREFERRED) && !preferred) continue;
        if (rectArea(&z->box) < best || preferred) {
            chosen = z;
            best = rectArea(&z->box);
        }
    }
    if (!chosen) chosen = pageFindZone(page, 0);
    return chosen ? chosen->id : 0;
}

// Many zones are looked up through an index: it must choose as the list does,
// for boxes of every size, inverted boxes and boxes without bounds, and follow
// every change of the list.
TEST_F(ZonesTest, ManyZonesChooseAsTheListDoes) {
    KVNPage* page = Bare();
    std::vector<ZoneSpec> zones;
    for (int i = 0; i < 900; i++) {
        const float x = float(i % 30) * 20, y = float(i / 30) * 26;
        zones.push_back({i + 10, KVN_ZONE_FROM_BOX | KVN_ZONE_TABLE, Box(x, y, x + 20, y + 26)});
    }
    zones.push_back({2, KVN_ZONE_PROTECTED, Box(100, 100, 400, 500)});
    zones.push_back({3, 0x28, Box(300, 300, 350, 700)});
    zones.push_back({4, KVN_ZONE_FROM_BOX, Box(0, 0, 600, 800)});
    zones.push_back({5, KVN_ZONE_FROM_BOX, Box(250, 10, 240, 20)});  // inverted
    SetZones(page, zones);
    uint32_t seed = 12345;
    auto next = [&](float range) {
        seed = seed * 1103515245u + 12345u;
        return float((seed >> 8) % 100000) / 100000.0f * range;
    };
    std::vector<DPRect> boxes;
    for (int i = 0; i < 3000; i++) {
        const float x = next(640) - 20, y = next(840) - 20;
        const float w = i % 3 == 0 ? next(5) : i % 3 == 1 ? next(40) : next(400);
        const float h = i % 5 == 0 ? next(3) : next(30);
        boxes.push_back(Box(x, y, x + w, y + h));
    }
    boxes.push_back(Box(300, 300, 200, 320));  // inverted
    boxes.push_back(Box(NAN, 100, 120, 120));
    boxes.push_back(Box(-1e30f, -1e30f, 1e30f, 1e30f));
    boxes.push_back(Box(-INFINITY, 10, 15, 20));
    for (size_t i = 0; i < boxes.size(); i++)
        ASSERT_EQ(galleyFindZone(page, &boxes[i]), ListedChoice(page, boxes[i])) << i;
    // The look-up follows additions and removals: a box zone that the word
    // "x" at 50, 700 runs into is found, then pruned.
    const DPRect crossed = Box(52, 690, 70, 720), inside = Box(55, 695, 65, 705);
    ASSERT_EQ(pageAddZoneFromBox(page, &crossed, 8, KVN_ZONE_FROM_BOX), 0);
    EXPECT_EQ(galleyFindZone(page, &inside), 8);
    ASSERT_EQ(pageDropCrossedZones(page), 0);
    EXPECT_EQ(pageFindZone(page, 8), nullptr);
    EXPECT_NE(galleyFindZone(page, &inside), 8);
    for (size_t i = 0; i < boxes.size(); i++)
        ASSERT_EQ(galleyFindZone(page, &boxes[i]), ListedChoice(page, boxes[i])) << i;
}

// Looking up one box for each of many zones grows with their number, not
// its square.
TEST_F(ZonesTest, LookUpsAmongManyZonesStayNearLinear) {
    KVNPage* page = Bare();
    auto seconds = [&](int side) {
        std::vector<ZoneSpec> zones;
        const float w = 600.0f / float(side), h = 800.0f / float(side);
        for (int i = 0; i < side * side; i++) {
            const float x = float(i % side) * w, y = float(i / side) * h;
            zones.push_back({i + 1, KVN_ZONE_FROM_BOX | KVN_ZONE_TABLE, Box(x, y, x + w, y + h)});
        }
        SetZones(page, zones);
        // The thread's CPU time, best of five: wall time on a machine busy
        // with other builds read several times the work.
        auto cpu = [] {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
        };
        double best = 1e9;
        for (int round = 0; round < 5; round++) {
            const double start = cpu();
            int32_t sum = 0;
            for (const ZoneSpec& z : zones) {
                const DPRect inside{z.box.top - 1, z.box.left + 1, z.box.bottom + 1,
                                    z.box.right - 1};
                sum += galleyFindZone(page, &inside) == z.id;
            }
            best = std::min(best, cpu() - start);
            EXPECT_EQ(sum, side * side);
        }
        return best;
    };
    const double small = seconds(50), large = seconds(100);
    EXPECT_LT(large, 8 * small) << small << " s for 2,500 zones, " << large << " s for 10,000";
}

TEST_F(ZonesTest, WordsAcrossABoxEdgeRemoveItsZone) {
    KVNPage* page = Bare();
    const DPRect box = Box(100, 400, 300, 600);
    struct Case {
        const char* name;
        uint32_t flags;
        DPRect word;
        bool stays;
    } cases[] = {
        {"across the left edge", 0x1, Box(80, 500, 120, 510), false},
        {"across the right edge", 0x1, Box(280, 500, 320, 510), false},
        {"inside", 0x1, Box(150, 500, 200, 510), true},
        {"wider than the box", 0x1, Box(80, 500, 320, 510), true},
        {"above it", 0x1, Box(80, 700, 120, 710), true},
        {"a table zone", 0x3, Box(80, 500, 120, 510), true},
        {"a protected zone", 0x21, Box(80, 500, 120, 510), true},
        {"a zone not made from a box", 0x0, Box(80, 500, 120, 510), true},
        {"an article bead", 0x11, Box(80, 500, 120, 510), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetZones(page, {{1, c.flags, box}});
        SetWords(page, {c.word});
        ASSERT_EQ(pageDropCrossedZones(page), 0);
        EXPECT_EQ(Ids(page), (c.stays ? std::vector<int32_t>{1, 0} : std::vector<int32_t>{0}));
    }

    // 20 crossed boxes go one by one; 21 free every numbered unprotected
    // zone, the uncrossed ones too.
    for (int crossed : {20, 21}) {
        SCOPED_TRACE(crossed);
        const DPRect keptBox = Box(10, 10, 50, 50);
        SetZones(page, {{1, 0x28, keptBox}, {2, 0x0, keptBox}});
        std::vector<DPRect> words;
        for (int i = 0; i < crossed; i++) {
            const float y = 100 + 20 * float(i);
            const DPRect b = Box(100, y, 200, y + 15);
            ASSERT_EQ(pageAddZoneFromBox(page, &b, 10 + i, 0x1), 0);
            words.push_back(Box(90, y + 5, 110, y + 10));
        }
        SetWords(page, words);
        ASSERT_EQ(pageDropCrossedZones(page), 0);
        const std::vector<int32_t> left =
            crossed == 20 ? std::vector<int32_t>{2, 1, 0} : std::vector<int32_t>{1, 0};
        EXPECT_EQ(Ids(page), left);
    }

    // A numbered zone that overlaps a table zone without holding it goes; one
    // that holds it, or is preferred, stays.
    SetWords(page, {});
    const DPRect across = Box(150, 150, 250, 250);
    SetZones(page, {{1, 0x1, across},
                    {2, 0x1, Box(90, 90, 210, 210)},
                    {3, 0x8, across},
                    {4, 0x3, Box(100, 100, 200, 200)}});
    ASSERT_EQ(pageDropCrossedZones(page), 0);
    EXPECT_EQ(Ids(page), (std::vector<int32_t>{4, 3, 2, 0}));
}

TEST_F(ZonesTest, ThinAndPictureZonesGoProtectedOnesStay) {
    // One paragraph of three lines on the left, one line on the right.
    KVNPage* page = Bare(Column(50, 3) + Word(400, 300, "alone"));
    const DPRect right = Box(390, 280, 500, 320);
    SetZones(page, {{1, 0, Box(40, 600, 250, 720)}, {2, 0, right}, {3, 0x20, right}, {4, 0x1, right}});
    ASSERT_EQ(pageDropThinZones(page), 0);
    EXPECT_EQ(Ids(page), (std::vector<int32_t>{4, 3, 1, 0}));

    // Zones whose edges lie within 1/25 of a picture's go.
    PicItem picture{};
    picture.item.kind = KVN_DITEM_PICTURE;
    picture.clipBox = Box(100, 100, 350, 600);  // 10 and 20 points of play
    const DPRect near = Box(109, 81, 359, 619);
    SetZones(page, {{1, 0x1, near},
                    {2, 0x1, Box(111, 100, 350, 600)},
                    {3, 0x20, near},
                    {4, 0x1, picture.clipBox}});
    page->pictures = &picture.item;
    ASSERT_EQ(pageDropPictureZones(page), 0);
    ASSERT_EQ(pageSetPictureZones(page), 0);
    page->pictures = nullptr;
    EXPECT_EQ(Ids(page), (std::vector<int32_t>{3, 2, 0}));
    EXPECT_EQ(picture.item.zone, 2);  // the smaller of the two that hold it
}

TEST_F(ZonesTest, DeadZonesHoldWordsLikeZones) {
    KVNPage* page = Bare();
    const DPRect small = Box(10, 10, 13, 13), area = Box(100, 100, 300, 300),
                 strip = Box(0, 500, 3, 600);
    EXPECT_EQ(pageAddDeadZone(page, &small), 0);
    EXPECT_EQ(pageAddDeadZone(page, &area), 1);
    EXPECT_EQ(pageAddDeadZone(page, &strip), 2);
    struct Case {
        DPRect box;
        int in;
    } cases[] = {
        {Box(150, 290, 200, 304), 1},  // within sideways, more than half inside
        {Box(150, 296, 200, 310), 0},
        {Box(95, 150, 195, 160), 1},   // 95 percent
        {Box(85, 150, 185, 160), 0},   // 85 percent
        {Box(400, 400, 450, 410), 0},
        {Box(1, 550, 2, 560), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(pageInDeadZone(page, &c.box), c.in) << c.box.left;
    pageFreeDeadZones(page);
    EXPECT_EQ(page->deadZones, nullptr);
    EXPECT_EQ(pageInDeadZone(page, &cases[0].box), 0);
}

TEST_F(ZonesTest, AZoneBoxKeepsItsColumnApart) {
    OpenDoc(Pages({Column(50, 6) + Column(320, 6)}, "/MediaBox [0 0 600 800]"));
    AddZoneBox(Box(300, 600, 580, 720));
    AddZoneBox(Box(10, 10, 12, 12));  // too small, but counted
    KVNPage* page = Page(0);
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    ASSERT_NE(page->galleyInfo, nullptr);
    ASSERT_GE(page->galleyInfo->count, 2);
    const PageZone* zone = page->geometry.zones;
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(zone->flags, 0x28u);
    const int32_t id = zone->id;
    EXPECT_GT(id, 0);
    for (int32_t i = 0; i < page->galleyInfo->count; i++) {
        const DItem* g = page->galleyInfo->galleys[i];
        SCOPED_TRACE(g->box.left);
        EXPECT_EQ(g->zone, g->box.left > 300 ? id : 0);
        EXPECT_FALSE(g->box.left < 300 && g->box.right > 300);
    }
    for (const DItem* p = page->paras; p; p = p->next) EXPECT_EQ(p->zone, p->box.left > 300 ? id : 0);
    char pending[4096];
    kvnPageGetPendingStages(page, pending, sizeof pending);
    EXPECT_EQ(std::string(pending).find("Zone"), std::string::npos) << pending;
}

TEST_F(ZonesTest, PdfbenchPrintsZonesAndGalleyZones) {
    writeTextFile(at("z.pdf"), Pages({Column(50, 3)}, "/MediaBox [0 0 600 800]"));
    ProcResult out = procRun({std::string(ZV_BIN_DIR) + "/pdfbench", "analyse", at("z.pdf")});
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_NE(out.out.find("\nz 0 0 0.00 0.00 600.00 800.00\ng 0 "), std::string::npos)
        << out.out;
    const size_t g = out.out.find("\ng 0 ");
    ASSERT_NE(g, std::string::npos);
    const std::string line = out.out.substr(g + 1, out.out.find('\n', g + 1) - g - 1);
    EXPECT_NE(line.find(" zone=0 "), std::string::npos) << line;
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Many zone boxes: the analysis grows with their number, not its square.
TEST_F(ZonesTest, ThousandsOfZoneBoxesStayLinear) {
    std::string content;
    for (int col = 0; col < 2; col++) content += Column(40 + 280 * float(col), 40);
    auto seconds = [&](int zones) {
        OpenDoc(Pages({content}, "/MediaBox [0 0 600 800]"));
        for (int i = 0; i < zones; i++) {
            const float x = float(i % 100) * 6, y = float(i / 100) * 6;
            AddZoneBox(Box(x, y, x + 5, y + 5));
        }
        double best = 1e9;
        for (int round = 0; round < 3; round++) {
            KVNPage* page = Page(0);
            kvnPageResetAnalysis(page, 1);
            // This thread's CPU time: other work on a loaded machine does not
            // count against the analysis.
            const double start = ThreadSeconds();
            EXPECT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
            best = std::min(best, ThreadSeconds() - start);
            int n = 0;
            for (const PageZone* z = page->geometry.zones; z; z = z->next) n++;
            EXPECT_EQ(n, zones + 1);
        }
        return best;
    };
    // Four times the boxes: linear work takes about 4 times as long, a
    // square 16 times; the bound sits well between so that cache effects of
    // a busy machine do not decide it.
    const double quarter = seconds(2500), full = seconds(10000);
    EXPECT_LT(full, 8 * quarter) << quarter << " s for 2,500 zones, " << full << " s for 10,000";
}

}  // namespace
