// Shapes drawn into a page: paint ops and colours from explicit colours and
// drawing styles, degenerate and non-finite input, the ellipse's outline,
// the modes (free-standing, recorded, in the list), the line turned along
// itself, the group line linked after its object, and a shape painting
// nothing written as an end path.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/dpdraw.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/edit/dpselect.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/checkers.h"
#include "tests/dpd/content/drawtest.h"
#include "tests/dpd/content/vistest.h"
#include "tests/procrun.h"

namespace {

// Polygon3 and Polygon2 share Draw's default branch and differ only in how many of its points are
// passed on.
enum class Kind { Rect, Ellipse, Polygon3, Polygon2, Line };
// How a colour argument is given: not at all, as a record without a colour
// space, or with a colour.
enum class Src { None, Empty, Colour };

// Exact test for the black the drawing calls write themselves: one device-gray component of 0. An
// RGB black does not match, nor does a record without a colour space.
bool isBlack(const DPColour& c) {
    return c.space == DP_CS_DEVICE_GRAY && c.count == 1 && c.comps[0] == 0;
}

// Only differences of this value are tested, so the number that stands for an empty undo stack
// does not matter.
int32_t undoDepth(DPDOC* doc) { return dpDocGetSelect(doc)->undoTop; }

}  // namespace

// Adds one helper that draws a fixed shape of a chosen kind, so a table of cases can vary the
// kind, colours, width and mode alone.
class DrawTest : public VisTest {
protected:
    // The colours are handed on as pointers, not copied here, because the drawing calls may write
    // black into the caller's records and the tests look at those afterwards. Mind the argument
    // order: the rectangle call takes stroke, width, fill, while the ellipse and line calls take
    // stroke, fill, width.
    DPVisObj* Draw(Kind kind, DPColour* fill, DPColour* stroke, float width, int32_t mode,
                   DPVGState* style = nullptr) {
        // DPRect is initialised in the order top, left, bottom, right, so this box runs from x 10
        // to 110 and from y 10 to 60.
        DPRect r{60, 10, 10, 110};
        switch (kind) {
        case Kind::Rect:
            return dpPageDrawAddRect(page, &r, style, "drawRect", mode, stroke, width, fill);
        case Kind::Ellipse: return dpPageDrawAddEllipse(page, &r, style, mode, stroke, fill, width);
        case Kind::Line: {
            const float p[4] = {10, 10, 110, 60};
            return dpPageDrawAddLine(page, p, style, mode, stroke, fill, width);
        }
        default: {
            DPPoint pts[3] = {{10, 10}, {110, 10}, {60, 60}};
            DPDrawPolygon q{};
            q.points = pts;
            // With a count of 2 the third point is ignored, which leaves the horizontal stretch
            // from (10, 10) to (110, 10): a shape with no area to fill.
            q.count = kind == Kind::Polygon3 ? 3 : 2;
            q.style = style;
            q.mode = mode;
            q.stroke = stroke;
            q.fill = fill;
            q.lineWidth = width;
            q.close = 1;
            return dpPageDrawAddPolygon(page, &q);
        }
        }
    }
};

// Runs one table over the ways a colour can be given. A null pointer means no source at all, while
// a record without a colour space is a source that may be turned black, and the two lead to
// different paint ops.
TEST_F(DrawTest, PaintOpAndColoursFromTheArguments) {
    struct Case {
        const char* name;
        Kind kind;
        Src fill, stroke;
        uint16_t op;
        bool fillMadeBlack, strokeMadeBlack;
    };
    // In the rows a colourless fill turns black, but a colourless stroke does so only for a line
    // or a two-point polygon, which have nothing else to show. On a rectangle the colourless
    // stroke is dropped, so fill and stroke both colourless give a fill only.
    const Case cases[] = {
        {"rectangle with fill only fills even-odd", Kind::Rect, Src::Colour, Src::None,
         DP_PAINT_EOFILL, false, false},
        {"rectangle with fill and stroke", Kind::Rect, Src::Colour, Src::Colour,
         DP_PAINT_EOFILL_STROKE, false, false},
        {"rectangle with stroke only", Kind::Rect, Src::None, Src::Colour, DP_PAINT_STROKE, false,
         false},
        {"colourless fill alone is filled black", Kind::Rect, Src::Empty, Src::None,
         DP_PAINT_EOFILL, true, false},
        {"colourless fill beside a colourless stroke", Kind::Rect, Src::Empty, Src::Empty,
         DP_PAINT_EOFILL, true, false},
        {"ellipse with a colourless fill", Kind::Ellipse, Src::Empty, Src::None, DP_PAINT_EOFILL,
         true, false},
        {"triangle with a colourless fill", Kind::Polygon3, Src::Empty, Src::None, DP_PAINT_EOFILL,
         true, false},
        {"ellipse with both colours", Kind::Ellipse, Src::Colour, Src::Colour,
         DP_PAINT_EOFILL_STROKE, false, false},
        {"two-point polygon strokes despite a fill", Kind::Polygon2, Src::Colour, Src::None,
         DP_PAINT_STROKE, false, false},
        {"two-point polygon's colourless stroke turns black", Kind::Polygon2, Src::Colour,
         Src::Empty, DP_PAINT_STROKE, false, true},
        {"line's colourless stroke turns black", Kind::Line, Src::None, Src::Empty, DP_PAINT_STROKE,
         false, true},
        {"line with a fill colour strokes", Kind::Line, Src::Colour, Src::Colour, DP_PAINT_STROKE,
         false, false},
        {"neither source paints nothing", Kind::Rect, Src::None, Src::None, 0, false, false},
        {"neither source, ellipse", Kind::Ellipse, Src::None, Src::None, 0, false, false},
        {"a colourless stroke alone paints nothing", Kind::Rect, Src::None, Src::Empty, 0, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPColour fill = c.fill == Src::Colour ? drawRgb(1, 0, 0) : DPColour{};
        DPColour stroke = c.stroke == Src::Colour ? drawRgb(0, 0, 1) : DPColour{};
        // No style is passed, so whatever ends up in the path comes from these two arguments, the
        // width 3 and mode 1.
        DPVisObj* o = Draw(c.kind, c.fill == Src::None ? nullptr : &fill,
                           c.stroke == Src::None ? nullptr : &stroke, 3, 1);
        ASSERT_NE(o, nullptr) << kvnErrorText();
        EXPECT_EQ(dpVisObjAsPath(o)->paintOp, c.op);
        // This looks at the caller's own record, not the path's. A record that was left alone
        // fails isBlack: the red one has another colour space and the value-initialised one has a
        // count of 0.
        EXPECT_EQ(isBlack(fill), c.fillMadeBlack);
        EXPECT_EQ(isBlack(stroke), c.strokeMadeBlack);
        if (c.fillMadeBlack) {
            EXPECT_TRUE(isBlack(dpVisObjAsPath(o)->fill));
        }
        // The explicit width comes with an explicit stroke record; without a
        // style there is no other.
        EXPECT_FLOAT_EQ(dpVisObjAsPath(o)->lineWidth, c.stroke == Src::None ? 0 : 3);
        // With neither an argument nor a style to supply a fill, the path must hold no fill
        // colour. The ellipse is exempt from this check.
        if (c.fill == Src::None && c.kind != Kind::Ellipse) {
            EXPECT_EQ(dpVisObjAsPath(o)->fill.space, DP_CS_NONE);
        }
    }
}

// Draws three times with one style: first with no colours of its own, then with an explicit
// stroke, then with the style's colours taken away. The later steps depend on the style left by
// the earlier ones.
TEST_F(DrawTest, StyleGivesWhatTheArgumentsLeaveOut) {
    DPVGState* style = dpvGStateCreate();
    ASSERT_NE(style, nullptr);
    dpDrawStyleInit(style);
    DPColour red = drawRgb(1, 0, 0), blue = drawRgb(0, 0, 1), green = drawRgb(0, 1, 0);
    dpDrawStyleSetFillColour(style, &red);
    dpDrawStyleSetStrokeColour(style, &blue);
    dpDrawStyleSetLineWidth(style, 2.5f);

    // The width argument 9 differs from the style's 2.5 on purpose, so the result shows which of
    // the two was used.
    DPVisObj* a = Draw(Kind::Rect, nullptr, nullptr, 9, 1, style);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(dpVisObjAsPath(a)->paintOp, DP_PAINT_EOFILL_STROKE);
    EXPECT_FLOAT_EQ(dpVisObjAsPath(a)->lineWidth, 2.5f);  // no explicit stroke: the style's
    EXPECT_FLOAT_EQ(dpVisObjAsPath(a)->fill.comps[0], 1);

    DPVisObj* b = Draw(Kind::Rect, nullptr, &green, 9, 1, style);
    ASSERT_NE(b, nullptr);
    EXPECT_FLOAT_EQ(dpVisObjAsPath(b)->lineWidth, 9);  // an explicit stroke brings its width
    // Component 1 is green: it is 1 in the explicit stroke and 0 in the style's blue, so this
    // tells the two sources apart.
    EXPECT_FLOAT_EQ(dpVisObjAsPath(b)->stroke.comps[1], 1);

    // A style whose fill has no colour is itself set to black.
    style->fillColour.space = DP_CS_NONE;
    // Clearing both spaces shows the uneven treatment: the fill turns black and is painted, while
    // the stroke drops out, so the op becomes a plain even-odd fill.
    style->strokeColour.space = DP_CS_NONE;
    DPVisObj* c = Draw(Kind::Polygon3, nullptr, nullptr, 0, 1, style);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(dpVisObjAsPath(c)->paintOp, DP_PAINT_EOFILL);
    EXPECT_TRUE(isBlack(style->fillColour));
    dpvGStateFree(style);
}

// A null result has two meanings, told apart by the error code: 0 means there was nothing to draw,
// anything else a failure. The tests therefore check both.
TEST_F(DrawTest, DegenerateShapesDrawNothingWithoutError) {
    DPColour black{};
    // The ends differ by 0.0004 and 0.0003, a length of 0.0005, which counts as no line. The line
    // of length 0.001 further down is drawn, so the limit lies between the two.
    const float shortLine[4] = {10, 10, 10.0004f, 10.0003f};
    kvnErrorClear();  // the test starts clean
    EXPECT_EQ(dpPageDrawAddLine(page, shortLine, nullptr, 1, &black, nullptr, 1), nullptr);
    EXPECT_EQ(kvnErrorCode(), 0);
    // All four sides are 10, so both width and height are zero.
    DPRect empty{10, 10, 10, 10};
    EXPECT_EQ(dpPageDrawAddRect(page, &empty, nullptr, "drawRect", 1, &black, 1, nullptr), nullptr);
    EXPECT_EQ(dpPageDrawAddEllipse(page, &empty, nullptr, 1, &black, nullptr, 1), nullptr);
    EXPECT_EQ(kvnErrorCode(), 0);
    // In an empty page list the tail points back at the root, so this shows that none of the calls
    // above linked an object.
    EXPECT_EQ(page->listTail, &page->listRoot);

    const float longEnough[4] = {10, 10, 10, 10.001f};
    DPVisObj* line = dpPageDrawAddLine(page, longEnough, nullptr, 1, &black, nullptr, 1);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(drawPoints(line).size(), 2u);

    // One point: a lone move-to, stroked, shows nothing; no error.
    DPPoint one{30, 30};
    // Value-initialising leaves the style and fill null and close at 0, so the stroke is the only
    // colour source.
    DPDrawPolygon q{};
    q.points = &one;
    q.count = 1;
    q.stroke = &black;
    q.lineWidth = 1;
    q.mode = 1;
    DPVisObj* dot = dpPageDrawAddPolygon(page, &q);
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(drawPoints(dot).size(), 1u);
}

// Bad numbers must be caught before anything changes: the result is null, the error is a range
// error, and both the page list and the undo stack stay as they were.
TEST_F(DrawTest, NonFiniteNumbersAreRefusedAndNothingDrawn) {
    const float nan = std::nanf(""), inf = INFINITY;
    DPColour blue = drawRgb(0, 0, 1);
    struct Case {
        const char* name;
        std::function<DPVisObj*()> draw;
    };
    const Case cases[] = {
        {"rect nan 0 10 10",
         [&] {
             // The NaN is the left side; the other three sides are finite.
             DPRect r{10, nan, 0, 10};
             return dpPageDrawAddRect(page, &r, nullptr, "drawRect", 1, &blue, 1, nullptr);
         }},
        {"line to infinity",
         [&] {
             const float p[4] = {0, 0, inf, 5};
             return dpPageDrawAddLine(page, p, nullptr, 1, &blue, nullptr, 1);
         }},
        {"ellipse with nan top",
         [&] {
             DPRect r{nan, 0, 0, 10};
             return dpPageDrawAddEllipse(page, &r, nullptr, 1, &blue, nullptr, 1);
         }},
        {"polygon with a nan point",
         [&] {
             // One bad coordinate in the middle point is enough to refuse the whole polygon.
             DPPoint pts[3] = {{0, 0}, {nan, 1}, {5, 5}};
             DPDrawPolygon q{};
             q.points = pts;
             q.count = 3;
             q.stroke = &blue;
             q.lineWidth = 1;
             q.mode = 1;
             return dpPageDrawAddPolygon(page, &q);
         }},
        {"nan width",
         [&] {
             DPRect r{10, 0, 0, 10};
             return dpPageDrawAddRect(page, &r, nullptr, "drawRect", 1, &blue, nan, nullptr);
         }},
        {"infinite width of an ellipse",
         [&] {
             DPRect r{10, 0, 0, 10};
             return dpPageDrawAddEllipse(page, &r, nullptr, 1, &blue, nullptr, inf);
         }},
    };
    // Taken once before the loop, so an undo record left by one case would also show in the cases
    // after it.
    const int32_t undos = undoDepth(doc);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvnErrorClear();  // each case starts clean
        EXPECT_EQ(c.draw(), nullptr);
        // The clear before the call matters here: without it a range error left by the previous
        // case would satisfy this check.
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_RANGE);
        EXPECT_EQ(page->listTail, &page->listRoot);
        EXPECT_EQ(undoDepth(doc), undos);
    }
}

// The outline is one move-to and four curves of three points, 13 points in all, running clockwise
// from the top centre and ending where it began.
TEST_F(DrawTest, EllipseOutline) {
    DPRect r{50, 0, 0, 100};  // left 0, bottom 0, right 100, top 50
    DPColour blue = drawRgb(0, 0, 1);
    DPVisObj* e = dpPageDrawAddEllipse(page, &r, nullptr, 1, &blue, nullptr, 1);
    ASSERT_NE(e, nullptr);
    // The control points lie at the half axis divided by 1.8: 50 / 1.8 is about 27.78 and 25 / 1.8
    // about 13.89. The factor of about 0.5556 is near the usual 0.5523 for a quarter circle, but
    // an outline built with that value would miss the tolerance of 1e-4.
    const float kx = 50 / 1.8f, ky = 25 / 1.8f;
    const std::vector<DPPoint> want = {
        {50, 50},                                   // start: top centre
        {50 + kx, 50},  {100, 25 + ky}, {100, 25},  // to the right
        {100, 25 - ky}, {50 + kx, 0},   {50, 0},    // to the bottom
        {50 - kx, 0},   {0, 25 - ky},   {0, 25},    // to the left
        {0, 25 + ky},   {50 - kx, 50},  {50, 50}};  // back to the top
    std::vector<DPPoint> got = drawPoints(e);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_NEAR(got[i].x, want[i].x, 1e-4) << i;
        EXPECT_NEAR(got[i].y, want[i].y, 1e-4) << i;
    }
    int curves = 0;
    // The point list alone does not tell curves from lines, so the segments are counted by their
    // op.
    for (DPPathSeg* s = dpVisObjAsPath(e)->segs; s; s = s->next)
        curves += dpPathSegOp(s) == DP_SEG_CURVE;
    EXPECT_EQ(curves, 4);
    // A rectangle given upside down draws the same ellipse.
    DPRect flipped{0, 100, 50, 0};
    DPVisObj* f = dpPageDrawAddEllipse(page, &flipped, nullptr, 1, &blue, nullptr, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_NEAR(drawPoints(f)[1].x, 50 + kx, 1e-4);
}

// Mode 0 leaves the shape out of the page list and mode 1 links and records it. Modes 2 and 3 link
// without a record in the rows below, except that the ellipse in mode 2 stays unlinked.
TEST_F(DrawTest, ModesPlaceRecordAndStateTheShape) {
    struct Case {
        const char* name;
        Kind kind;
        int32_t mode;
        bool inList;
        const char* undoLabel;  // none: no record
    };
    const Case cases[] = {
        {"line, mode 0", Kind::Line, 0, false, nullptr},
        {"line, mode 1", Kind::Line, 1, true, "add line"},
        {"line, mode 2", Kind::Line, 2, true, nullptr},
        {"rectangle, mode 0", Kind::Rect, 0, false, nullptr},
        {"rectangle, mode 1", Kind::Rect, 1, true, "drawRect"},
        {"rectangle, mode 3", Kind::Rect, 3, true, nullptr},
        {"ellipse, mode 0", Kind::Ellipse, 0, false, nullptr},
        {"ellipse, mode 1", Kind::Ellipse, 1, true, "add ellipse"},
        {"ellipse, mode 2 is unlinked too", Kind::Ellipse, 2, false, nullptr},
        {"polygon, mode 0", Kind::Polygon3, 0, false, nullptr},
        {"polygon, mode 1", Kind::Polygon3, 1, true, "add polygon"},
    };
    DPSelect* select = dpDocGetSelect(doc);
    ASSERT_NE(select, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPColour blue = drawRgb(0, 0, 1);
        const int32_t before = undoDepth(doc);
        DPVisObj* o = Draw(c.kind, nullptr, &blue, 2, c.mode);
        ASSERT_NE(o, nullptr);
        // Membership is looked up in the page's list, because the returned pointer is non-null in
        // every mode tested.
        EXPECT_EQ(dpPageHasVisObj(page, o) != 0, c.inList);
        if (!c.inList) {
            EXPECT_EQ(o->next, nullptr);
            EXPECT_EQ(o->prev, nullptr);
        }
        if (c.undoLabel) {
            // Stops the test if no record was added, since the peek below would then return an
            // older record or none.
            ASSERT_EQ(undoDepth(doc), before + 1);
            DPUndoRecord* r = dpSelectUndoPeek(select);
            EXPECT_EQ(r->kind, DP_UNDO_ADD);
            EXPECT_STREQ(r->label, c.undoLabel);
            EXPECT_EQ(r->object, o);
        } else {
            EXPECT_EQ(undoDepth(doc), before);
        }
        // The default ExtGState rides along unless mode 0.
        bool withDefault = o->extGStateTop == 0 && doc->defaultExtGState &&
                           o->extGStates[0] == doc->defaultExtGState;
        // This follows the mode, not the list: the ellipse in mode 2 is unlinked and still carries
        // the default state. The top is an index, so 0 means one entry.
        EXPECT_EQ(withDefault, c.mode != 0);
        EXPECT_FLOAT_EQ(o->opacity, 1.0f);
        DPPathObj* p = dpVisObjAsPath(o);
        if (c.kind != Kind::Ellipse) {
            EXPECT_EQ(p->lineCap, 0);
            // Join 2 is bevel and 0 is miter, so a free-standing shape differs from a placed one
            // even when the colours and width are the same.
            EXPECT_EQ(p->lineJoin, c.mode == 0 ? 2 : 0);
        }
    }
    // Undoing a recorded shape takes it off the page.
    DPColour blue = drawRgb(0, 0, 1);
    DPVisObj* last = Draw(Kind::Rect, nullptr, &blue, 1, 1);
    ASSERT_TRUE(dpPageHasVisObj(page, last));
    // Undo works on the newest record, so the rectangle is drawn immediately before it, with
    // nothing recorded in between. The returned info belongs to the caller and is freed here.
    DPUndoInfo* info = dpSelectUndo(select);
    ASSERT_NE(info, nullptr) << kvnErrorText();
    dpUndoInfoFree(info);
    EXPECT_FALSE(dpPageHasVisObj(page, last));
}

TEST_F(DrawTest, LineTurnsAlongItselfAndGroupLineFollowsItsObject) {
    DPColour blue = drawRgb(0, 0, 1);
    const float diagonal[4] = {10, 10, 110, 110};
    DPVisObj* line = dpPageDrawAddLine(page, diagonal, nullptr, 1, &blue, nullptr, 2);
    ASSERT_NE(line, nullptr);
    // The line rises 100 over a run of 100, which gives 45 degrees.
    EXPECT_NEAR(dpVisObjGetAngle(line), 45, 1e-3);
    EXPECT_EQ(dpVisObjAsPath(line)->paintOp, DP_PAINT_STROKE);

    DPRect r{60, 10, 10, 110};
    // Mode 2 links a rectangle without an undo record, which is enough here, as only the order of
    // siblings is tested.
    DPVisObj* box = dpPageDrawAddRect(page, &r, nullptr, "drawRect", 2, &blue, 1, nullptr);
    DPVisObj* after = dpPageDrawAddRect(page, &r, nullptr, "drawRect", 2, &blue, 1, nullptr);
    ASSERT_EQ(box->next, after);
    const float tick[4] = {20, 20, 40, 40};
    struct Case {
        const char* name;
        DPColour* stroke;
        float width;
    };
    const Case cases[] = {{"with a stroke colour: width 1", &blue, 1},
                          {"without: width 0", nullptr, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The call takes no width: it comes from whether a stroke colour is given, 1 with and 0
        // without. The path is stroked in both cases.
        DPVisObj* g = dpGroupDrawAddLine(page, box, tick, c.stroke, nullptr);
        ASSERT_NE(g, nullptr);
        // A new line goes directly behind the box, ahead of any line added before. After two
        // rounds the chain is box, second line, first line, after, which is why the last check
        // takes three steps.
        EXPECT_EQ(box->next, g);
        EXPECT_EQ(g->prev, box);
        EXPECT_FLOAT_EQ(dpVisObjAsPath(g)->lineWidth, c.width);
        EXPECT_EQ(dpVisObjAsPath(g)->paintOp, DP_PAINT_STROKE);
        EXPECT_EQ(dpVisObjAsPath(g)->lineJoin, 2);  // free-standing: bevel joins
    }
    // The object's former next sibling stays in the chain behind the lines.
    EXPECT_EQ(box->next->next->next, after);
}

TEST_F(DrawTest, ShapePaintingNothingIsWrittenAsAnEndPath) {
    DPRect r{60, 10, 10, 110};
    // Without fill, stroke or style the rectangle is still created and linked, with paint op 0, so
    // the writer has a path that it must end without painting.
    DPVisObj* o = dpPageDrawAddRect(page, &r, nullptr, "drawRect", 1, nullptr, 0, nullptr);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(dpVisObjAsPath(o)->paintOp, 0);
    const std::string out = at("nothing.pdf");
    ASSERT_EQ(dpDocSerialise(out.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(out).status, 0);
    // The page's one content stream: the path ends with n and nothing paints.
    std::string pages = procRun({"qpdf", "--show-pages", out}).out;
    // From here on the name at is a text position and hides the fixture's function of the same
    // name, so the output path has to be built earlier.
    size_t at = pages.find("content:");
    ASSERT_NE(at, std::string::npos) << pages;
    // Skips the 8 characters of "content:". Reading one word then takes only the object number:
    // from "7 0 R" it gets "7", which is what --show-object needs.
    std::istringstream ids(pages.substr(at + 8));
    std::string id;
    ids >> id;
    std::istringstream words(
        procRun({"qpdf", "--show-object=" + id, "--filtered-stream-data", out}).out);
    // Collects path-ending operators and re, in order. Exactly one n must remain, so the test also
    // fails if the outline is written with re instead of separate segments.
    std::vector<std::string> ops;
    for (std::string w; words >> w;)
        if (w == "n" || w == "S" || w == "f" || w == "f*" || w == "B*" || w == "re")
            ops.push_back(w);
    EXPECT_EQ(ops, std::vector<std::string>{"n"});
}
