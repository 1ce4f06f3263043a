// Axial and radial shadings: loading, colour at a parameter, the strip, band
// and circle builders, pattern-stroked lines made rectangles and the count of
// pattern-filled objects, on pages made by the tests.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dpd/content/colour/dpshading.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// RGB from black at t = 0 to white at t = 1: every component equals t.
const char* kRamp = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >>";

// A page whose Pattern /P0 (object 10) and Shading /S0 (object 11) use the
// given shading dictionary text, drawing `content`.
std::string shadingDoc(const std::string& shading, const std::string& content,
                       const std::string& patternExtra = "") {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Pattern << /P0 10 "
        "0 R >> /Shading << /S0 11 0 R >> >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", content);
    // The pattern and the page's /S0 share object 11, so the same shading text serves both a
    // pattern colour set with scn and a direct sh.
    b.objects[10] = "<< /PatternType 2 /Shading 11 0 R " + patternExtra + " >>";
    b.objects[11] = "<< " + shading + " >>";
    return b.classic();
}

// Takes the axis as the text "x0 y0 x1 y1". Passing an empty extra leaves /Extend out, which in
// PDF means that neither end is extended.
std::string axial(const std::string& coords, const std::string& extra = "/Extend [true true]") {
    return "/ShadingType 2 /ColorSpace /DeviceRGB /Coords [" + coords + "] /Function " + kRamp +
           " " + extra;
}

// Drives a shading through its stages: OpenPage parses the document, LoadPattern fills the shared
// record rec from it, and Build turns the record into path objects. A test that loads a second
// document replaces page, and mostly rec too, so the teardown frees whichever ones are current.
class ShadingTest : public DocFileTest {
protected:
    DPPage* page = nullptr;
    DPT2P* rec = nullptr;

    void SetUp() override {
        DocFileTest::SetUp();
        rec = dpT2PCreate();
        ASSERT_NE(rec, nullptr);
    }
    void TearDown() override {
        dpT2PFree(rec);
        if (page) dpPageFree(page);
        // The too-complex flag outlives the page and the record. Left at 1 by the busy page test,
        // it would make later tests build 5 strips where they expect 40.
        dpSetShadingTooComplex(0);
        DocFileTest::TearDown();
    }
    bool OpenPage(const std::string& pdf) {
        if (!Open(pdf)) return false;
        page = dpDocGetPage(doc, 0);
        return page && dpPageParse(page) == 0;
    }
    DPDict* Dict(uint32_t n) { return dpObjDictOrStreamDict(Get(n)); }
    // Loads the pattern (object 10) with the base matrix; 0 or the code.
    int LoadPattern(const DPMatrix& base = {1, 0, 0, 1, 0, 0}) {
        DPDict* shading = nullptr;
        int rc = dpPatternLoadShading(page, Dict(10), &shading, rec, &base);
        if (rc) return rc;
        return rec->shadingType == 3 ? dpT2PLoadRadial(page, shading, rec)
                                     : dpT2PLoadAxial(page, shading, rec);
    }
    // The paths a builder links after a detached position object, in the
    // order they were built.
    std::vector<DPPathObj*> Build(const DPRect& box, DPColour* first = nullptr) {
        // The builder needs an object to link after. This one is outside the page's list, so the
        // page's own objects stay as they were and what follows pos is exactly what was built.
        DPVisObj* pos = dpVisObjCreate(page->objectArena, DP_VIS_PATH, nullptr);
        // An EXPECT and not an ASSERT, because gtest's fatal checks cannot be used in a function
        // that returns a value.
        EXPECT_EQ(dpT2PBuild(pos, box, first), 0) << kvnErrorText();
        std::vector<DPPathObj*> out;
        for (DPVisObj* o = pos->next; o; o = o->next) out.push_back(dpVisObjAsPath(o));
        return out;
    }
    // Fixes the arguments the tests do not vary. It runs the axial builder whatever type rec
    // holds, so a radial record does not belong here.
    int dpT2PBuild(DPVisObj* pos, const DPRect& box, DPColour* first) {
        return dpT2PBuildAxial(page, rec, nullptr, first, &box, pos, 0);
    }
};

// The rectangle of a strip: left, bottom, right, top.
std::vector<float> rectOf(DPPathObj* p) {
    // Anything but a rectangle gives an empty vector, which the size checks of the callers turn
    // into a plain failure before an element is read.
    if (!p || !p->segs || dpPathSegOp(p->segs) != DP_SEG_RECT) return {};
    return {p->segs->coords[0], p->segs->coords[1], p->segs->coords[2], p->segs->coords[3]};
}

TEST_F(ShadingTest, StripsFollowTheAxis) {
    // Each axis over the box 0..400 both ways; the strips are listed by their
    // first and last rectangles and colours.
    struct Case {
        const char* name;
        const char* coords;
        bool vertical;
        float firstFrom, lastTo;  // along the axis: where the first strip starts, the last ends
        // With the ramp function a colour component equals t, so these are compared directly with
        // the fill components. Each strip takes the colour at the edge where it starts: strip 39
        // of 40 has t = 39/40, not 1.
        float firstT, lastT;
    };
    const Case cases[] = {
        {"left to right", "0 100 400 100", false, 0, 400, 0, 39.0f / 40},
        {"right to left", "400 100 0 100", false, 400, 0, 0, 39.0f / 40},
        {"vertical walks down from t1", "100 0 100 400", true, 400, 0, 1, 1.0f / 40},
        {"vertical from the top", "100 400 100 0", true, 400, 0, 0, 39.0f / 40},
    };
    // Gives the loop a page to free on its first turn; each turn frees the previous page before
    // loading its own.
    ASSERT_TRUE(OpenPage(shadingDoc(axial("0 0 1 1"), "0 0 400 400 re f")));
    const DPRect box{400, 0, 0, 400};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each axis, so that coordinates and functions loaded for the previous
        // case cannot affect this one.
        dpT2PFree(rec);
        rec = dpT2PCreate();
        ASSERT_TRUE(
            Open(shadingDoc(axial(c.coords), "0 0 400 400 re f"), std::string(c.name) + ".pdf"));
        dpPageFree(page);
        page = dpDocGetPage(doc, 0);
        ASSERT_EQ(dpPageParse(page), 0);
        ASSERT_EQ(LoadPattern(), 0) << kvnErrorText();
        DPColour first{};
        std::vector<DPPathObj*> strips = Build(box, &first);
        // The box is 400 long on the axis, so 40 strips advance by 10 points each.
        ASSERT_EQ(strips.size(), 40u);
        // The builder also reports the colour of the first strip it lays, which for the upward
        // vertical axis is the one at t1, as vertical axes are walked from the top down.
        EXPECT_NEAR(first.comps[0], c.firstT, 1e-4);
        EXPECT_NEAR(strips.front()->fill.comps[0], c.firstT, 1e-4);
        EXPECT_NEAR(strips.back()->fill.comps[1], c.lastT, 1e-4);
        for (DPPathObj* s : strips) {
            EXPECT_EQ(s->paintOp, DP_PAINT_FILL);
            EXPECT_FLOAT_EQ(s->flatness, 0.2f);
            EXPECT_EQ(s->lineJoin, 2);
            EXPECT_FLOAT_EQ(s->opacity, 1.0f);
        }
        std::vector<float> a = rectOf(strips.front()), z = rectOf(strips.back());
        ASSERT_EQ(a.size(), 4u);
        ASSERT_EQ(z.size(), 4u);
        // Index of the low and high edge in the vector from rectOf: x edges are 0 and 2, y edges
        // are 1 and 3.
        int lo = c.vertical ? 1 : 0, hi = c.vertical ? 3 : 2;
        // The first strip starts at the start end of the box; the last
        // reaches the other, with its overlap beyond it (each strip's overlap
        // lies on the side of the next one).
        float aFrom = c.firstFrom > 200 ? a[hi] : a[lo];
        // The value 200 is the middle of the box, so the comparison tells whether the walk ends at
        // the high or the low side and picks the outer edge there.
        float zTo = c.lastTo > 200 ? z[hi] : z[lo];
        EXPECT_NEAR(aFrom, c.firstFrom, 1e-3);
        // Walking left to right the last strip ends at 400 + 4 = 404; walking right to left or
        // downwards it ends at 0 - 4 = -4.
        EXPECT_NEAR(zTo, c.lastTo + (c.lastTo > 200 ? 4 : -4), 1e-3);
        // A middle strip is 10 points wide and drawn 4 wider.
        std::vector<float> m = rectOf(strips[20]);
        EXPECT_NEAR(m[hi] - m[lo], 14, 1e-3);
        // Across the axis every strip spans the box (plus the overlap).
        EXPECT_NEAR(m[c.vertical ? 0 : 1], 0, 1e-3);
        // Across the axis the extra 4 points lie on the high side only: the span runs from 0 to
        // 404, not from -4.
        EXPECT_NEAR(m[c.vertical ? 2 : 3], 404, 1e-3);
    }
}

TEST_F(ShadingTest, ExtendFalseStopsAtTheAxisEnds) {
    // An axis 100..300 over a box 0..400: nothing painted beyond the ends.
    ASSERT_TRUE(OpenPage(shadingDoc(axial("100 100 300 100", ""), "0 0 400 400 re f")));
    ASSERT_EQ(LoadPattern(), 0) << kvnErrorText();
    std::vector<DPPathObj*> strips = Build(DPRect{400, 0, 0, 400});
    // The strip count stays 40 on the shorter axis, so each strip covers 200 / 40 = 5 points here
    // and not 10.
    ASSERT_EQ(strips.size(), 40u);
    // Start values far outside the box, so that the first rectangle replaces both.
    float minX = 1e9, maxX = -1e9;
    for (DPPathObj* s : strips) {
        std::vector<float> r = rectOf(s);
        minX = std::min(minX, r[0]);
        maxX = std::max(maxX, r[2]);
    }
    EXPECT_NEAR(minX, 100, 1e-3);
    // The overlap must not leak past an end that is not extended: the limit is 300 and not 304,
    // while the extended axis over the same box reaches 404.
    EXPECT_NEAR(maxX, 300, 1e-3);
    // Extended at the start only: the first strip reaches the box's left edge.
    dpT2PFree(rec);
    rec = dpT2PCreate();
    ASSERT_TRUE(Open(shadingDoc(axial("100 100 300 100", "/Extend [true false]"), "0 0 1 1 re f"),
                     "b.pdf"));
    dpPageFree(page);
    page = dpDocGetPage(doc, 0);
    ASSERT_EQ(dpPageParse(page), 0);
    ASSERT_EQ(LoadPattern(), 0);
    strips = Build(DPRect{400, 0, 0, 400});
    EXPECT_NEAR(rectOf(strips.front())[0], 0, 1e-3);
    // The end that is not extended still stops at 300, which shows that the two flags are applied
    // separately.
    EXPECT_NEAR(rectOf(strips.back())[2], 300, 1e-3);
}

TEST_F(ShadingTest, SlantedAxisBandsAndClosingPolygon) {
    ASSERT_TRUE(OpenPage(shadingDoc(axial("0 0 400 300"), "0 0 400 300 re f")));
    ASSERT_EQ(LoadPattern(), 0) << kvnErrorText();
    DPColour first{};
    // The axis from 0,0 to 400,300 is 500 long (a 3-4-5 triangle), and that length, not a side of
    // the box, sets the width of the bands.
    std::vector<DPPathObj*> built = Build(DPRect{300, 0, 0, 400}, &first);
    // Beyond the end, 40 bands, and the polygon beyond the start.
    ASSERT_EQ(built.size(), 42u);
    EXPECT_NEAR(first.comps[0], 1, 1e-4);  // walked from the end point
    int bands = 0;
    for (DPPathObj* p : built) {
        // The bands are stroked lines laid across the axis, while the pieces beyond the two ends
        // are painted with other operators, so the paint operator separates them.
        if (p->paintOp != DP_PAINT_STROKE) continue;
        bands++;
        // 500 / 40 is 12.5, plus 2 for overlap gives 14.5.
        EXPECT_NEAR(p->lineWidth, 500.0f / 40 + 2, 1e-3);
        EXPECT_FLOAT_EQ(p->minLineWidth, 3);
    }
    EXPECT_EQ(bands, 40);
    // The walk runs from the end point back, so the piece built last lies beyond the start and
    // carries the colour at t = 0, which is black on this ramp.
    DPPathObj* poly = built.back();
    EXPECT_EQ(poly->paintOp, DP_PAINT_FILL_STROKE);
    EXPECT_EQ(poly->lineJoin, 0);
    EXPECT_NEAR(poly->fill.comps[0], 0, 1e-4);
}

TEST_F(ShadingTest, BusyPagesPaintFiveStrips) {
    std::string content;
    for (int i = 0; i < 101; i++) content += "/Pattern cs /P0 scn 0 0 10 10 re f\n";
    ASSERT_TRUE(OpenPage(shadingDoc(axial("0 100 400 100"), content)));
    // Parsing the page does the counting, so the flag is already set before any shading is loaded.
    // 101 objects filled with the pattern are over the limit.
    EXPECT_EQ(dpGetShadingTooComplex(), 1);
    ASSERT_EQ(LoadPattern(), 0);
    EXPECT_EQ(Build(DPRect{400, 0, 0, 400}).size(), 5u);
    // A hundred is not too many.
    content.clear();
    for (int i = 0; i < 100; i++) content += "/Pattern cs /P0 scn 0 0 10 10 re f\n";
    ASSERT_TRUE(Open(shadingDoc(axial("0 100 400 100"), content), "b.pdf"));
    dpPageFree(page);
    page = dpDocGetPage(doc, 0);
    ASSERT_EQ(dpPageParse(page), 0);
    // The flag was 1 from the first page, so reading 0 shows that parsing a page sets it afresh
    // and does not only raise it.
    EXPECT_EQ(dpGetShadingTooComplex(), 0);
    EXPECT_EQ(kvnErrorCode(), 0) << "counting records nothing";
}

TEST_F(ShadingTest, RadialRadiiScaleWithTheMatrix) {
    struct Case {
        const char* name;
        DPMatrix base;
    };
    // Both matrices double lengths, but in the quarter turn the a and d entries are 0. Taking a
    // alone as the scale would give a radius of 0; the length of the vector (0, 2) gives 2.
    const Case cases[] = {
        {"scaled by 2", {2, 0, 0, 2, 0, 0}},
        {"quarter turn scaled by 2", {0, 2, -2, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            OpenPage(shadingDoc("/ShadingType 3 /ColorSpace /DeviceRGB /Coords [0 0 10 0 0 50] "
                                "/Function " +
                                    std::string(kRamp),
                                "0 0 1 1 re f")));
        ASSERT_EQ(LoadPattern(c.base), 0) << kvnErrorText();
        EXPECT_EQ(dpT2PGetShadingType(rec), 3);
        float r0 = 0, r1 = 0;
        // Null is passed for the centre coordinates, which are not wanted; the getter skips those
        // outputs.
        dpT2PGetCoords(rec, nullptr, nullptr, &r0, nullptr, nullptr, &r1);
        // The radii 10 and 50 from /Coords become 20 and 100 under a scale of 2.
        EXPECT_NEAR(r0, 20, 1e-4);
        EXPECT_NEAR(r1, 100, 1e-4);
        dpPageFree(page);
        // Cleared so that the teardown does not free the same page again if a later case stops the
        // test early.
        page = nullptr;
    }
    ASSERT_TRUE(OpenPage(shadingDoc(axial("0 0 1 1"), "0 0 1 1 re f")));
    // Null asks for a new object; the last three numbers are the centre 5,6 and the radius 7.
    DPVisObj* circle = dpT2PConstructCircle(page, &rec->colour, 0, nullptr, 5, 6, 7);
    ASSERT_NE(circle, nullptr);
    auto* p = dpVisObjAsPath(circle);
    EXPECT_EQ(dpPathSegOp(p->segs), DP_SEG_CIRCLE);
    EXPECT_EQ(p->paintOp, DP_PAINT_FILL);
    EXPECT_FLOAT_EQ(p->segs->coords[2], 7);
    // The right edge is 5 + 7 = 12. The wide tolerance leaves room for a box slightly larger than
    // the exact circle.
    EXPECT_NEAR(circle->bbox.right, 12, 0.6);
    // Reuse rewrites the given object.
    EXPECT_EQ(dpT2PConstructRect(page, &rec->colour, 1, circle, 0, 0, 10, 10), circle);
    EXPECT_EQ(dpPathSegOp(p->segs), DP_SEG_RECT);
}

TEST_F(ShadingTest, LoadRefusals) {
    std::string many = "[";
    // The dictionaries need no space between them, since << and >> are delimiters in PDF syntax.
    for (int i = 0; i < 256; i++) many += kRamp;
    many += "]";
    struct Case {
        const char* name;
        std::string shading;
        int code;
    };
    // Each entry spoils one thing in an otherwise loadable axial shading, so the code can be put
    // down to that one. Too many functions has its own code, 28; missing or mistyped entries give
    // 3.
    const Case cases[] = {
        {"256 functions",
         "/ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 1] /Function " + many, 28},
        {"no function", "/ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 1]", 3},
        {"no coords", "/ShadingType 2 /ColorSpace /DeviceRGB /Function " + std::string(kRamp), 3},
        {"a coord no number",
         "/ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 /a 1 1] /Function " + std::string(kRamp),
         3},
        {"no colour space", "/ShadingType 2 /Coords [0 0 1 1] /Function " + std::string(kRamp), 3},
        {"no shading type",
         "/ColorSpace /DeviceRGB /Coords [0 0 1 1] /Function " + std::string(kRamp), 3},
        {"bad domain",
         "/ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 1] /Domain [0 /x] /Function " +
             std::string(kRamp),
         3},
        {"function of another kind",
         "/ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 1] /Function 5", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(OpenPage(shadingDoc(c.shading, "0 0 1 1 re f")));
        // Without this, an error recorded by the previous refusal could still be standing when the
        // next case loads.
        kvnErrorClear();  // each case starts clean
        EXPECT_EQ(LoadPattern(), c.code);
        dpPageFree(page);
        page = nullptr;
    }
    // sh's shading without ShadingType: 26.
    ASSERT_TRUE(OpenPage(shadingDoc("/ColorSpace /DeviceRGB", "0 0 1 1 re f")));
    // Asked directly on the shading dictionary, a missing type gives 26, whereas the same omission
    // reached through a pattern gives 3 in the table above.
    EXPECT_EQ(dpPatternGetShadingType(page, Dict(11), rec), 26);
}

TEST_F(ShadingTest, ColourAtParameterAndMidColour) {
    // Three functions, one a component; a function of four outputs into
    // DeviceRGB writes three.
    const std::string perComponent =
        "[<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> << /FunctionType 2 /Domain [0 "
        "1] /C0 [1] /C1 [0] /N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [0.5] /C1 [0.5] /N 2 >>]";
    ASSERT_TRUE(
        OpenPage(shadingDoc("/ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 1] "
                            "/Domain [0 2] /Function " +
                                perComponent,
                            "0 0 1 1 re f")));
    ASSERT_EQ(LoadPattern(), 0) << kvnErrorText();
    EXPECT_EQ(rec->functionCount, 3);
    // At t = 0.25 the rising ramp gives 0.25, the falling one 0.75, and the third has equal ends
    // and so stays at 0.5 whatever its exponent.
    ASSERT_EQ(dpT2PEvalFunctions(page->parseContext, rec, 0.25f), 0);
    EXPECT_NEAR(rec->colour.comps[0], 0.25, 1e-4);
    EXPECT_NEAR(rec->colour.comps[1], 0.75, 1e-4);
    EXPECT_NEAR(rec->colour.comps[2], 0.5, 1e-4);
    // The pattern fields are filled in beforehand because the call must replace only the space and
    // the components, leaving the link to the pattern for whoever holds the colour.
    DPColour mine{};
    mine.patternKind = DP_CS_PATTERN;
    mine.patternDict = Dict(10);
    ASSERT_EQ(dpT2PGetMidColour(page, rec, &mine), 0);
    EXPECT_EQ(mine.space, DP_CS_DEVICE_RGB);
    // The midpoint is taken over the shading's domain of 0 to 2, so t is 1 and not 0.5, and the
    // first ramp has reached its end value.
    EXPECT_NEAR(mine.comps[0], 1, 1e-4);  // t = (0 + 2) / 2
    EXPECT_EQ(mine.patternKind, DP_CS_PATTERN);
    EXPECT_EQ(mine.patternDict, Dict(10));
    EXPECT_FLOAT_EQ(dpT2PGetDomainStart(rec), 0);
    EXPECT_FLOAT_EQ(dpT2PGetDomainEnd(rec), 2);

    const std::string wide = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 1 1 1] /N 1 >>";
    ASSERT_TRUE(Open(
        shadingDoc("/ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 1] /Function " + wide,
                   "0 0 1 1 re f"),
        "b.pdf"));
    dpPageFree(page);
    page = dpDocGetPage(doc, 0);
    ASSERT_EQ(dpPageParse(page), 0);
    ASSERT_EQ(LoadPattern(), 0) << kvnErrorText();
    // A marker in the slot after the single grey component: if the second of the four outputs were
    // stored, it would turn 7 into 0.5.
    rec->colour.comps[1] = 7;
    ASSERT_EQ(dpT2PEvalFunctions(page->parseContext, rec, 0.5f), 0);
    EXPECT_NEAR(rec->colour.comps[0], 0.5, 1e-4);
    EXPECT_EQ(rec->colour.comps[1], 7) << "outputs beyond the colour's components are dropped";
}

TEST_F(ShadingTest, PatternStrokedLineBecomesRectangle) {
    struct Case {
        const char* name;
        const char* content;
        int converted;
        float l, b, r, t;
    };
    // The rectangle is the line widened by half its width on each side: width 2 at y 50 gives 49
    // to 51. Square caps also lengthen it by half the width at each end, so 10 to 110 becomes 9 to
    // 111. Round caps and slanted lines cannot be expressed as an upright rectangle and stay as
    // they are.
    const Case cases[] = {
        {"butt caps", "2 w 0 J 10 50 m 110 50 l S", 1, 10, 49, 110, 51},
        {"square caps", "2 w 2 J 10 50 m 110 50 l S", 1, 9, 49, 111, 51},
        {"vertical", "4 w 0 J 20 10 m 20 90 l S", 1, 18, 10, 22, 90},
        {"round caps stay", "2 w 1 J 10 50 m 110 50 l S", 0, 0, 0, 0, 0},
        {"slanted stays", "2 w 10 50 m 110 60 l S", 0, 0, 0, 0, 0},
        {"filled stays", "10 50 m 110 50 l 110 60 l f", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(OpenPage(
            shadingDoc(axial("0 0 1 1"), std::string("/Pattern CS /P0 SCN ") + c.content)));
        DPVisObj* line = page->listRoot.next;
        ASSERT_NE(line, nullptr);
        DPVisObj* rect = nullptr;
        // The return value tells the two outcomes apart: 1 when the line was replaced, 0 when it
        // was left alone, which is not an error.
        ASSERT_EQ(dpPathStrokeToRect(page, line, &rect), c.converted);
        if (c.converted) {
            ASSERT_NE(rect, nullptr);
            EXPECT_EQ(page->listRoot.next, rect) << "the rectangle takes the line's place";
            EXPECT_EQ(rect->next, nullptr);
            EXPECT_TRUE(dpPathPaintsFill(rect));
            // The stroke's pattern has to move to the fill, since the new rectangle is painted by
            // filling.
            EXPECT_EQ(dpVisObjAsPath(rect)->fill.space, DP_CS_PATTERN);
            EXPECT_NEAR(rect->bbox.left, c.l, 1e-3);
            EXPECT_NEAR(rect->bbox.bottom, c.b, 1e-3);
            EXPECT_NEAR(rect->bbox.right, c.r, 1e-3);
            EXPECT_NEAR(rect->bbox.top, c.t, 1e-3);
        } else {
            // A line that is not converted must keep its place in the page's list.
            EXPECT_EQ(page->listRoot.next, line);
        }
        dpPageFree(page);
        page = nullptr;
    }
}

TEST_F(ShadingTest, ShadeGroupShadeFill) {
    ASSERT_TRUE(OpenPage(shadingDoc(axial("0 0 1 1"), "/S0 sh")));
    DPVisObj* sh = page->listRoot.next;
    ASSERT_NE(sh, nullptr);
    DPVisObj* group = dpGroupCreate(page, DP_GROUP_SHADE, nullptr, nullptr);
    ASSERT_NE(group, nullptr);
    // A group without children is answered with 0, so the check has to handle a null first child.
    EXPECT_EQ(dpGroupIsShadeFill(group), 0);
    DPPathObj* p = dpVisObjAsPath(sh);
    // The object is taken off the page's list and its next link cleared before it becomes a child;
    // otherwise it would be reachable from both the page and the group.
    dpVisObjUnlink(page, sh);
    dpVisObjSetNext(sh, nullptr);
    dpGroupSetFirstChild(group, sh);
    EXPECT_EQ(dpGroupIsShadeFill(group), 0) << "no saved fill";
    DPColour saved = p->fill;
    // The answer depends on the saved fill, not on the current one: a copy of the sh fill gives 1,
    // and changing only the copy's space to DeviceRGB gives 0 again.
    p->savedFill = &saved;
    EXPECT_EQ(dpGroupIsShadeFill(group), 1);
    saved.space = DP_CS_DEVICE_RGB;
    EXPECT_EQ(dpGroupIsShadeFill(group), 0);
    // The saved fill is a local variable, so the pointer is cleared before the test returns and
    // the fixture frees the page.
    p->savedFill = nullptr;
}

}  // namespace
