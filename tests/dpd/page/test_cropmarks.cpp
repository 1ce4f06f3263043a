// Trim and bleed boxes from crop marks.
#include "dpd/page/dpcropmarks.h"

#include <string>
#include <vector>

#include "dpd/page/dppage.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Draws crop marks around a known box in several forms and checks the trim and bleed boxes that
// the page code derives from them. marksOf computes the eight lines, and the builders after it
// write the same lines as one path, as separate paths or as thin rectangles. PageWith wraps such
// content into a one-page document, whose page the test must free. The trim box is the marked box
// itself and the bleed box is that box grown by the gap; content without a usable set of marks
// gives a box of zeros.
struct Mark {
    float x0, y0, x1, y1;
};

// The eight marks of the box [l b r t]: `len` long, starting `gap` outside
// its corners.
std::vector<Mark> marksOf(float l, float b, float r, float t, float len, float gap) {
    // With box 36 36 576 756, length 18 and gap 9, the top left pair runs from x 9 to 27 at y 756
    // and from y 765 to 783 at x 36. Keep the two marks of a corner together: the three-corner
    // case takes the first six entries.
    return {
        {l - gap - len, t, l - gap, t}, {l, t + gap, l, t + gap + len},  // top left
        {r + gap, t, r + gap + len, t}, {r, t + gap, r, t + gap + len},  // top right
        {r + gap, b, r + gap + len, b}, {r, b - gap - len, r, b - gap},  // bottom right
        {l - gap - len, b, l - gap, b}, {l, b - gap - len, l, b - gap},  // bottom left
    };
}

std::string num(float v) {
    char buf[32];
    // %g drops trailing zeros and keeps six significant digits, enough for coordinates such as
    // 755.75.
    snprintf(buf, sizeof buf, "%g", double(v));
    return buf;
}

std::string moveLine(const Mark& m) {
    return num(m.x0) + " " + num(m.y0) + " m " + num(m.x1) + " " + num(m.y1) + " l ";
}

// The marks as one stroked path.
std::string onePath(const std::vector<Mark>& marks) {
    std::string s = "0.5 w ";
    for (const Mark& m : marks) s += moveLine(m);
    // A single S after all the lines makes them one path object.
    return s + "S\n";
}

// The marks as separate stroked lines.
std::string separateLines(const std::vector<Mark>& marks) {
    std::string s = "0.5 w ";
    // Each line gets its own S and so is its own path; the width set once at the start holds for
    // all of them.
    for (const Mark& m : marks) s += moveLine(m) + "S\n";
    return s;
}

// The marks as one filled path of eight rectangles 0.5 thick.
std::string filledRectangles(const std::vector<Mark>& marks) {
    std::string s;
    for (const Mark& m : marks) {
        // Exact comparison works because marksOf gives both ends of a vertical mark the same x.
        bool vertical = m.x0 == m.x1;
        // Centres the rectangle on the line: a vertical mark at x 36 covers 35.75 to 36.25.
        float x = vertical ? m.x0 - 0.25f : m.x0, y = vertical ? m.y0 : m.y0 - 0.25f;
        float w = vertical ? 0.5f : m.x1 - m.x0, h = vertical ? m.y1 - m.y0 : 0.5f;
        s += num(x) + " " + num(y) + " " + num(w) + " " + num(h) + " re ";
    }
    return s + "f\n";
}

// Table rules: a grid of short lines, all the same length.
std::string tableRules() {
    std::string s = "0.5 w ";
    for (int row = 0; row < 6; row++)
        for (int col = 0; col < 5; col++) {
            float x = 100 + 60 * float(col), y = 200 + 30 * float(row);
            s += moveLine({x, y, x + 50, y}) + moveLine({x, y, x, y + 25}) + "S\n";
        }
    return s;
}

class CropMarksTest : public DocFileTest {
protected:
    DPPage* PageWith(const std::string& content) {
        PdfBuild b = onePage();
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>";
        b.objects[4] = PdfBuild::stream("", content);
        DPDOC* d = Open(b.classic());
        return d ? dpDocGetPage(d, 0) : nullptr;
    }
};

TEST_F(CropMarksTest, BoxesFromMarks) {
    const std::vector<Mark> marks = marksOf(36, 36, 576, 756, 18, 9);
    // The fields of DPRect are top, left, bottom, right, unlike the left, bottom, right, top of
    // marksOf. Bleed lies 9 further out on each side: 756 + 9 = 765 and 36 - 9 = 27.
    const DPRect trim{756, 36, 36, 576}, bleed{765, 27, 27, 585}, none{};
    struct Case {
        const char* what;
        std::string content;
        DPRect trim, bleed;
    } cases[] = {
        {"one stroked path", onePath(marks), trim, bleed},
        {"eight separate lines", separateLines(marks), trim, bleed},
        {"eight thin filled rectangles", filledRectangles(marks), trim, bleed},
        {"the set drawn twice counts once", onePath(marks) + onePath(marks), trim, bleed},
        {"separate lines drawn twice", separateLines(marks) + separateLines(marks), trim, bleed},
        {"marks with table rules beside them", tableRules() + separateLines(marks), trim, bleed},
        {"marks inside a saved state", "q 1 0 0 RG " + onePath(marks) + "Q", trim, bleed},
        {"marks longer than a fifth of the page", separateLines(marksOf(36, 36, 576, 756, 130, 9)),
         none, none},
        {"long marks as one path", onePath(marksOf(36, 36, 576, 756, 130, 9)), none, none},
        {"table rules only", tableRules(), none, none},
        {"three corners only", separateLines(std::vector<Mark>(marks.begin(), marks.begin() + 6)),
         none, none},
        {"no paths", "BT ET", none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPPage* page = PageWith(c.content);
        ASSERT_NE(page, nullptr);
        // Starting from ones shows that the zeros of the "none" cases were really written by the
        // call.
        DPRect got{1, 1, 1, 1};
        ASSERT_EQ(dpPageGetAutoTrimBox(page, &got), 0) << kvnErrorText();
        EXPECT_FLOAT_EQ(got.top, c.trim.top);
        EXPECT_FLOAT_EQ(got.left, c.trim.left);
        EXPECT_FLOAT_EQ(got.bottom, c.trim.bottom);
        EXPECT_FLOAT_EQ(got.right, c.trim.right);
        ASSERT_EQ(dpPageGetAutoBleedBox(page, &got), 0);
        EXPECT_FLOAT_EQ(got.top, c.bleed.top);
        EXPECT_FLOAT_EQ(got.left, c.bleed.left);
        EXPECT_FLOAT_EQ(got.bottom, c.bleed.bottom);
        EXPECT_FLOAT_EQ(got.right, c.bleed.right);
        dpPageFree(page);
    }
    DPRect got{1, 1, 1, 1};
    // A null page finds nothing, and the box is still cleared.
    EXPECT_EQ(dpPageFindCropMarks(nullptr, &got, DP_CROP_MARKS_TRIM), 0);
    EXPECT_EQ(got.top, 0);
}

// Many short lines that make no frame: the search finds nothing and ends.
TEST_F(CropMarksTest, ManyShortLinesGiveNothing) {
    std::string content = "0.5 w ";
    for (int i = 0; i < 100000; i++) {
        float x = float(i % 300) * 2, y = float(i / 300) * 2;
        content += i % 2 ? moveLine({x, y, x + 1.5f, y}) : moveLine({x, y, x, y + 1.5f});
        content += "S\n";
    }
    DPPage* page = PageWith(content);
    ASSERT_NE(page, nullptr);
    DPRect got{1, 1, 1, 1};
    ASSERT_EQ(dpPageGetAutoTrimBox(page, &got), 0);
    EXPECT_EQ(got.top, 0);
    EXPECT_EQ(got.right, 0);
    dpPageFree(page);
}

}  // namespace
