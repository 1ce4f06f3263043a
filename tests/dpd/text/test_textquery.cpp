// The two text queries the rasteriser asks: edit stamps against the
// document's ShowEdits range, and chart fonts by name.
#include <gtest/gtest.h>

#include <string>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/text/dptext.h"
#include "tests/dpd/content/texttest.h"

namespace {

class TextQueryTest : public ContentPageTest {
protected:
    DPTextObj* ShowIn(const std::string& fontName) {
        std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /" + fontName + " >>";
        EXPECT_EQ(Parse("BT /F1 12 Tf 100 700 Td (ab) Tj ET", "/Font << /F1 10 0 R >>", {font}), 0);
        auto texts = Texts();
        EXPECT_EQ(texts.size(), 1u);
        return texts.empty() ? nullptr : texts[0];
    }
};

// Stamps inside, on each end of and outside the range 5..9; stamp 0 is
// never in it, nor is anything when no range is shown.
TEST_F(TextQueryTest, EditStampsAgainstShowEditsRange) {
    DPTextObj* t = ShowIn("Helvetica");
    ASSERT_NE(t, nullptr);
    DPDOC* doc = page->doc;
    dpDocSetShowEdits(doc, 5, 9);
    struct Case {
        uint16_t stamp;
        int in;
    } cases[] = {{7, 1}, {5, 1}, {9, 1}, {4, 0}, {10, 0}, {0, 0}};
    for (const Case& c : cases) {
        t->editStamp = c.stamp;
        EXPECT_EQ(dpTextIsInShowEditsRange(page, t), c.in) << c.stamp;
    }
    dpDocSetShowEdits(doc, 0, 0);
    t->editStamp = 0;
    EXPECT_EQ(dpTextIsInShowEditsRange(page, t), 0);
    EXPECT_EQ(dpTextIsInShowEditsRange(nullptr, t), 0);
    EXPECT_EQ(dpTextIsInShowEditsRange(page, nullptr), 0);
}

// Chart fonts by name in any letter case, within the first 100 characters.
TEST_F(TextQueryTest, ChartwellFontsByName) {
    struct Case {
        std::string name;
        int chart;
    } cases[] = {
        {"Chartwell-Bars", 1},
        {"CHARTWELL", 1},
        {"Helvetica", 0},
        {std::string(60, 'X') + "chartwell", 1},
        {std::string(101, 'X') + "chartwell", 0},
    };
    for (const Case& c : cases) {
        DPTextObj* t = ShowIn(c.name);
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ(dpVisObjIsChartwellText(t), c.chart) << c.name;
    }
    EXPECT_EQ(dpVisObjIsChartwellText(nullptr), 0);
}

}  // namespace
