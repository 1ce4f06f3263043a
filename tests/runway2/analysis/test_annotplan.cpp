// Annotation items from a configuration's ANNOT PLAN: through pdfbench
// analyse --config into the page's zones, a bad entry failing the command,
// and thousands of entries read and analysed in time that grows with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <string>

#include "runway2/analysis/kvnzone.h"
#include "runway2/document/kvnannot.h"
#include "tests/procrun.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

// Lines of words down a column from y 700, 12 points apart.
std::string Column(float x, int lines) {
    std::string out;
    for (int i = 0; i < lines; i++)
        out += "BT /F1 10 Tf " + std::to_string(x) + " " + std::to_string(700 - 12 * i) +
               " Td (plan text line " + std::to_string(i) + ") Tj ET\n";
    return out;
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

class PdfbenchAnnotPlanTest : public AnalyseTest {
protected:
    ProcResult Analyse(const std::string& plan) {
        writeTextFile(at("plan.pdf"),
                      Pages({Column(50, 5) + Column(320, 5)}, "/MediaBox [0 0 600 800]"));
        writeTextFile(at("plan.cfg"), ConfigText("[ANNOT PLAN]\n" + plan));
        return procRun({std::string(ZV_BIN_DIR) + "/pdfbench", "analyse", "--config",
                        at("plan.cfg"), at("plan.pdf")});
    }
};

TEST_F(PdfbenchAnnotPlanTest, ZoneBoxesOfThePlanBecomePageZones) {
    // Over the right column on every page: top 710, left 300, bottom 600, right 560.
    ProcResult out = Analyse("2Vandu Zone Box = -1, 710, 300, 600, 560;\n");
    ASSERT_EQ(out.status, 0) << out.err;
    // Shown from the page's top left: x 300 to 560, y 90 to 200.
    const size_t z = out.out.find(" 28 300.00 90.00 560.00 200.00\n");
    ASSERT_NE(z, std::string::npos) << out.out;
    const size_t start = out.out.rfind("\nz ", z) + 3;
    const std::string id = out.out.substr(start, out.out.find(' ', start) - start);
    EXPECT_NE(id, "0");
    // The right column's galley is in the zone, the left one's is not.
    int inZone = 0, outside = 0;
    for (size_t at = out.out.find("\ng "); at != std::string::npos;
         at = out.out.find("\ng ", at + 1)) {
        const std::string line = out.out.substr(at + 1, out.out.find('\n', at + 1) - at - 1);
        float x0 = 0;
        ASSERT_EQ(sscanf(line.c_str(), "g %*d %f", &x0), 1) << line;
        const bool zoned = line.find(" zone=" + id) != std::string::npos;
        EXPECT_EQ(zoned, x0 > 300) << line;
        (zoned ? inZone : outside)++;
    }
    EXPECT_GT(inZone, 0);
    EXPECT_GT(outside, 0);
}

// An order box of the plan reaches the chains: galleys inside read in the
// box's column (its value plus one), those outside keep theirs.
TEST_F(PdfbenchAnnotPlanTest, OrderBoxOfThePlanSetsTheColumnOfGalleysInside) {
    ProcResult out = Analyse("1Vandu Order Box = 1 [710, 300, 600, 560] 2 \"right\";\n");
    ASSERT_EQ(out.status, 0) << out.err;
    int inside = 0;
    for (size_t at = out.out.find("\ng "); at != std::string::npos;
         at = out.out.find("\ng ", at + 1)) {
        const std::string line = out.out.substr(at + 1, out.out.find('\n', at + 1) - at - 1);
        float x0 = 0;
        ASSERT_EQ(sscanf(line.c_str(), "g %*d %f", &x0), 1) << line;
        const bool third = line.find(" col=3 ") != std::string::npos;
        EXPECT_EQ(third, x0 > 300) << line;
        inside += third;
    }
    EXPECT_GT(inside, 0) << out.out;
}

TEST_F(PdfbenchAnnotPlanTest, ABadPlanEntryFailsTheCommand) {
    ProcResult out = Analyse(
        "1Vandu Zone Box = -1, 700, 50, 100, 550;\n"
        "2Vandu Order Box = 1 [700, 50];\n");
    EXPECT_EQ(out.status, 1);
    EXPECT_NE(out.err.find("error=12 Bad bbox spec [700, 50]"), std::string::npos) << out.err;
    EXPECT_EQ(out.out.find("page 1"), std::string::npos) << out.out;
    // The converter reads the same configuration: export refuses it too.
    const ProcResult exported = procRun({std::string(ZV_BIN_DIR) + "/pdfbench", "export",
                                         at("plan.pdf"), "--config", at("plan.cfg"), "--style",
                                         std::string(ZV_SOURCE_DIR) + "/resources/styles/text.cfg",
                                         "--out", at("plan.txt")});
    EXPECT_EQ(exported.status, 1);
    EXPECT_NE(exported.out.find("error=12 Bad bbox spec [700, 50]"), std::string::npos)
        << exported.out << exported.err;
}

// Many configured zones: reading them and analysing the page grows with
// their number, not its square. The two sizes take turns, so that a change
// in the machine's load falls on both.
TEST_F(PdfbenchAnnotPlanTest, ThousandsOfPlanZonesStayLinear) {
    auto plan = [&](int zones) {
        std::string entries;
        for (int i = 0; i < zones; i++) {
            const int x = (i % 100) * 6, y = (i / 100) * 6;
            entries += std::to_string(i) + "Vandu Zone Box = 1, " + std::to_string(y + 5) + ", " +
                       std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(x + 5) +
                       ";\n";
        }
        return Prefs("[ANNOT PLAN]\n" + entries);
    };
    auto seconds = [&](KVNPrefs* prefs, int zones) {
        // This thread's CPU time: other work on a loaded machine does not
        // count against reading and analysing.
        const double start = ThreadSeconds();
        AnnotItem* items = annotItemsFromPrefs(prefs, "ANNOT PLAN");
        const double reading = ThreadSeconds() - start;
        EXPECT_NE(items, nullptr) << kvnErrorText();
        annotItemListFree(runway->annotItems);
        kvnRunwaySetAnnotItems(runway, items);
        // Opening the document costs the same for any number: not timed.
        OpenDoc(Pages({Column(40, 10) + Column(320, 10)}, "/MediaBox [0 0 600 800]"));
        KVNPage* page = Page(0);
        const double analysing = ThreadSeconds();
        EXPECT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        const double analysis = ThreadSeconds() - analysing;
        int n = 0;
        for (const PageZone* z = page->geometry.zones; z; z = z->next) n++;
        EXPECT_EQ(n, zones + 1);
        return reading + analysis;
    };
    KVNPrefs* quarterPlan = plan(2500);
    KVNPrefs* fullPlan = plan(10000);
    double quarter = 1e9, full = 1e9;
    for (int round = 0; round < 5; round++) {
        quarter = std::min(quarter, seconds(quarterPlan, 2500));
        full = std::min(full, seconds(fullPlan, 10000));
    }
    // Four times the entries: linear work takes about 4 times as long, a
    // square 16 times; the bound sits well between.
    EXPECT_LT(full, 8 * quarter) << quarter << " s for 2,500 zones, " << full << " s for 10,000";
}

}  // namespace
