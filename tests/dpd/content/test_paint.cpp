// Paint and colour of visual objects: fill and stroke added, removed and
// recoloured, colours brought into an object's space, line widths, the white
// and blank tests, colour saving for colour-key masks and painted counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/colour/dpcolourconv.h"
#include "dpd/content/dppaint.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "global/image/kvncolor.h"
#include "tests/dpd/content/colour/colourtest.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Each test builds its own document with one page, which Parse stores in page. First, Nth, Path,
// Text, Append and Fill read through that pointer without checking it, so a test calls Parse
// before using them.
class PaintTest : public DocFileTest {
protected:
    DPPage* page = nullptr;

    void SetUp() override {
        DocFileTest::SetUp();
        kvnColorFreeTransforms();  // the fixed formulas, whatever ran before
    }
    void TearDown() override {
        // The page was got from doc, so it is freed before the base class's TearDown runs.
        dpPageFree(page);
        DocFileTest::TearDown();
    }

    // The resources text is spliced inside the page's /Resources dictionary, so callers pass bare
    // keys such as "/ColorSpace << ... >>" without outer brackets. A failing ASSERT here returns
    // from Parse alone, and the calling test runs on. Call it once per test: a second call would
    // overwrite page, and TearDown frees just the last one.
    void Parse(const std::string& content, const std::string& resources = "") {
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << " +
                       resources + " >> /Contents 4 0 R >>";
        b.objects[4] = PdfBuild::stream("", content);
        ASSERT_NE(Open(b.classic()), nullptr);
        page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(dpPageParse(page), 0);
    }

    // Runs more content on the parsed page; the page's fill colour after it.
    DPColour& Fill(const std::string& content) {
        // The stream has no dictionary or document, just a feed over the given bytes. That is
        // enough to run the operators in the context the page was parsed with, so colour space
        // names resolve against the resources given to Parse.
        DPStream s{};
        s.chain = dpStringFeedCreate(dpStringCreate(nullptr, content.data(), content.size()), 1);
        EXPECT_EQ(dpStreamExecute(page->parseContext, &s, 0), 0) << content;
        dpFeedFree(s.chain);
        // This is a reference into the live graphics state, not a copy. The next Fill changes what
        // it shows, so a caller that needs two colours at once must copy the first.
        return page->gstate.fillColour;
    }

    DPVisObj* First() { return page->listRoot.next; }
    // The n-th object of the page in paint order (0-based).
    DPVisObj* Nth(int n) {
        // dpVisObjWalkNext goes into groups as well as along the list, so a group counts as one
        // object and its children as the next ones. A page with too few objects gives null.
        DPVisObj* o = First();
        while (o && n-- > 0) o = dpVisObjWalkNext(o);
        return o;
    }

    // The object comes from the page's arena, so tests do not free it. It is in no list until
    // Append or dpGroupCreate takes it.
    DPVisObj* Path(uint16_t op) {
        DPVisObj* o = dpVisObjCreate(page->objectArena, DP_VIS_PATH, nullptr);
        dpVisObjAsPath(o)->paintOp = op;
        return o;
    }
    // The mode is stored as given, high bits included. Fill and stroke both get the one colour, so
    // a test can tell later which of the two was changed.
    DPVisObj* Text(uint8_t mode, const DPColour& fill) {
        DPVisObj* o = dpVisObjCreate(page->objectArena, DP_VIS_TEXT, nullptr);
        DPTextObj* t = dpVisObjAsText(o);
        t->renderMode = mode;
        EXPECT_EQ(dpTextSetFill(t, &fill), 0);
        EXPECT_EQ(dpTextSetStroke(t, &fill), 0);
        return o;
    }
    // Inserting after the current tail puts the object last in paint order.
    void Append(DPVisObj* o) { dpVisListInsertAfter(page, page->listTail, o); }
};

// ---------------------------------------------------------------------------
// Paint-op and render-mode transitions

enum Action { kFill0, kFill2, kStroke, kRemoveFill, kRemoveStroke };

// Each row builds a fresh object in state "from", applies one action and compares the outcome with
// "want". Paths are judged by their paint operator, text by its render mode. Colours do not matter
// here, so red serves throughout.
TEST_F(PaintTest, PaintOpAndRenderModeTransitions) {
    Parse("");
    const DPColour red = make(DP_CS_DEVICE_RGB, {1, 0, 0});
    // Fill mode 2 puts a fill on an object that paints nothing (End becomes EOFILL, text mode 3
    // becomes 0), while mode 0 leaves such objects alone. On a stroked path both give
    // EOFILL_STROKE. Path operators keep their clipping part when a stroke comes or goes. Text is
    // less even: removing the stroke takes mode 6 to 4, still clipping, but 7 goes to 3 and
    // stroking 4 gives 2, both without the clip.
    struct Case {
        const char* name;
        bool text;
        Action action;
        // For paths these are whole paint operators. For text they are the render mode without the
        // 0x10 bit, which the loop adds to both.
        int from, want;
    } cases[] = {
        // Paths.
        {"remove stroke of FS", false, kRemoveStroke, DP_PAINT_FILL_STROKE, DP_PAINT_FILL},
        {"remove stroke of EoS", false, kRemoveStroke, DP_PAINT_EOFILL_STROKE, DP_PAINT_EOFILL},
        {"remove stroke of EoSClip", false, kRemoveStroke, DP_PAINT_EOS_CLIP, DP_PAINT_EOFILL_CLIP},
        {"remove stroke of FSClip", false, kRemoveStroke, DP_PAINT_FS_CLIP, DP_PAINT_FILL_CLIP},
        {"remove stroke of S", false, kRemoveStroke, DP_PAINT_STROKE, DP_PAINT_END},
        {"remove stroke of F", false, kRemoveStroke, DP_PAINT_FILL, DP_PAINT_FILL},
        {"remove stroke of End", false, kRemoveStroke, DP_PAINT_END, DP_PAINT_END},
        {"stroke End", false, kStroke, DP_PAINT_END, DP_PAINT_STROKE},
        {"stroke Clip", false, kStroke, DP_PAINT_CLIP, DP_PAINT_CLIP},
        {"stroke F", false, kStroke, DP_PAINT_FILL, DP_PAINT_FILL_STROKE},
        {"stroke EoF", false, kStroke, DP_PAINT_EOFILL, DP_PAINT_EOFILL_STROKE},
        {"stroke FillClip", false, kStroke, DP_PAINT_FILL_CLIP, DP_PAINT_FS_CLIP},
        {"stroke EoFillClip", false, kStroke, DP_PAINT_EOFILL_CLIP, DP_PAINT_EOS_CLIP},
        {"stroke S", false, kStroke, DP_PAINT_STROKE, DP_PAINT_STROKE},
        {"stroke ShadeF", false, kStroke, DP_PAINT_SHADE_FILL, DP_PAINT_SHADE_FILL},
        {"fill mode 2 on S", false, kFill2, DP_PAINT_STROKE, DP_PAINT_EOFILL_STROKE},
        {"fill mode 0 on S", false, kFill0, DP_PAINT_STROKE, DP_PAINT_EOFILL_STROKE},
        {"fill mode 0 on End", false, kFill0, DP_PAINT_END, DP_PAINT_END},
        {"fill mode 2 on End", false, kFill2, DP_PAINT_END, DP_PAINT_EOFILL},
        {"fill mode 2 on F", false, kFill2, DP_PAINT_FILL, DP_PAINT_EOFILL},
        {"fill mode 0 on F", false, kFill0, DP_PAINT_FILL, DP_PAINT_FILL},
        {"remove fill of FS", false, kRemoveFill, DP_PAINT_FILL_STROKE, DP_PAINT_STROKE},
        {"remove fill of F", false, kRemoveFill, DP_PAINT_FILL, DP_PAINT_END},
        // Text render modes.
        {"stroke text mode 0", true, kStroke, 0, 2},
        {"stroke text mode 3", true, kStroke, 3, 1},
        {"stroke text mode 1", true, kStroke, 1, 1},
        {"stroke text mode 4", true, kStroke, 4, 2},
        {"fill 2 text mode 1", true, kFill2, 1, 2},
        {"fill 2 text mode 3", true, kFill2, 3, 0},
        {"fill 0 text mode 1", true, kFill0, 1, 2},
        {"fill 0 text mode 3", true, kFill0, 3, 3},
        {"remove fill text mode 2", true, kRemoveFill, 2, 1},
        {"remove fill text mode 0", true, kRemoveFill, 0, 3},
        {"remove stroke text mode 6", true, kRemoveStroke, 6, 4},
        {"remove stroke text mode 2", true, kRemoveStroke, 2, 0},
        {"remove stroke text mode 1", true, kRemoveStroke, 1, 0},
        {"remove stroke text mode 7", true, kRemoveStroke, 7, 3},
        {"remove stroke text mode 0", true, kRemoveStroke, 0, 0},
    };
    for (const Case& c : cases) {
        // Text keeps the private 0x10 bit through every change.
        DPVisObj* o = c.text ? Text(uint8_t(0x10 | c.from), red) : Path(uint16_t(c.from));
        // The number after the colour in the fill calls is the fill mode. The last argument of the
        // fill and stroke calls is 0, so the colour is taken over without conversion.
        switch (c.action) {
        case kFill0: EXPECT_EQ(dpVisObjApplyFillColour(page, o, &red, 0, 0), 0) << c.name; break;
        case kFill2: EXPECT_EQ(dpVisObjApplyFillColour(page, o, &red, 2, 0), 0) << c.name; break;
        case kStroke: EXPECT_EQ(dpVisObjApplyStrokeColour(page, o, &red, 0), 0) << c.name; break;
        case kRemoveFill: dpVisObjRemoveFill(o); break;
        case kRemoveStroke: dpVisObjRemoveStroke(o); break;
        }
        // Comparing the whole byte checks the mode and the extra bit together: removing the stroke
        // from 0x16 must give 0x14, not 4.
        if (c.text)
            EXPECT_EQ(dpVisObjAsText(o)->renderMode, 0x10 | c.want) << c.name;
        else
            EXPECT_EQ(dpVisObjAsPath(o)->paintOp, c.want)
                << c.name << ": " << dpPathPaintOpName(dpVisObjAsPath(o)->paintOp);
    }
    // The swatch catalogue is not built: recolouring goes on without it.
    EXPECT_EQ(kvnErrorCode(), 0);
}

// Text that starts being stroked gets a width of 1, but text that already strokes keeps the width
// it has. Removing a fill or stroke leaves the colour record in place and sets its defaultMark to
// -1.
TEST_F(PaintTest, StrokingTextGetsALineWidthAndRemovedColoursAreMarked) {
    Parse("");
    const DPColour blue = make(DP_CS_DEVICE_RGB, {0, 0, 1});
    DPVisObj* text = Text(0, make(DP_CS_DEVICE_GRAY, {0}));
    ASSERT_EQ(dpVisObjApplyStrokeColour(page, text, &blue, 0), 0);
    EXPECT_FLOAT_EQ(dpVisObjAsText(text)->lineWidth, 1.0f);
    expectComps(*dpVisObjAsText(text)->stroke, DP_CS_DEVICE_RGB, {0, 0, 1}, "text stroke");
    EXPECT_FLOAT_EQ(dpVisObjGetLineWidth(text), 1.0f);
    // A width other than 1 is set by hand, so the second stroke call would show if it applied the
    // default again.
    dpVisObjAsText(text)->lineWidth = 0.5f;
    ASSERT_EQ(dpVisObjApplyStrokeColour(page, text, &blue, 0), 0);
    EXPECT_FLOAT_EQ(dpVisObjAsText(text)->lineWidth, 0.5f);  // stroking already

    DPVisObj* path = Path(DP_PAINT_FILL_STROKE);
    dpVisObjRemoveFill(path);
    EXPECT_EQ(dpVisObjAsPath(path)->fill.defaultMark, -1);
    // The stroke record must still be there after the removal, since the next line reads the mark
    // through the pointer.
    dpVisObjRemoveStroke(text);
    EXPECT_EQ(dpVisObjAsText(text)->stroke->defaultMark, -1);
}

// Two one-character texts go through the same three changes. With code 'A' in this font kind
// nothing changes. With 0xE001 the fill colour is taken, while the stroke and the render mode stay
// as they were.
TEST_F(PaintTest, ControlCharTextKeepsItsPaintButThePlaceholderTakesAFill) {
    Parse("");
    // The test owns the font. The text objects hold a plain pointer to it and are never appended
    // to the page.
    auto font = std::make_unique<DPFont>();
    *font = DPFont{};
    font->kind = DP_FONT_UNICODE;
    const DPColour black = make(DP_CS_DEVICE_GRAY, {0});
    const DPColour red = make(DP_CS_DEVICE_RGB, {1, 0, 0});
    // CharString ends in an array of entries, so room for one entry is added to the size of the
    // struct. The memory belongs to the page's arena.
    auto* chars = static_cast<CharString*>(
        kvnChainAllocX(page->objectArena, sizeof(CharString) + sizeof(CharStringEntry)));
    *chars = CharString{};
    // Count and capacity must match the single entry allocated above.
    chars->count = chars->capacity = 1;
    chars->chars[0] = CharStringEntry{};

    for (uint16_t code : {uint16_t('A'), uint16_t(0xE001)}) {
        chars->chars[0].code = code;
        DPVisObj* o = Text(1, black);
        DPTextObj* t = dpVisObjAsText(o);
        t->font = font.get();
        t->chars = chars;
        // By the transition table, ordinary text would go from mode 1 to 2 on this fill and end at
        // 0 once the stroke is removed. A mode still at 1 after all three calls shows that none of
        // them touched it.
        ASSERT_EQ(dpVisObjApplyFillColour(page, o, &red, 2, 0), 0);
        ASSERT_EQ(dpVisObjApplyStrokeColour(page, o, &red, 0), 0);
        dpVisObjRemoveStroke(o);
        EXPECT_EQ(t->renderMode, 1) << code;
        expectComps(*t->stroke, DP_CS_DEVICE_GRAY, {0}, "control-char stroke");
        if (code == 0xE001)
            expectComps(*t->fill, DP_CS_DEVICE_RGB, {1, 0, 0}, "placeholder fill");
        else
            expectComps(*t->fill, DP_CS_DEVICE_GRAY, {0}, "control-char fill");
    }
}

// ---------------------------------------------------------------------------
// Colours into an object's space

TEST_F(PaintTest, ConvertedColoursLandInTheObjectsSpace) {
    // The rectangle starts out filled in CMYK black, which gives the first conversion below a CMYK
    // space to land in.
    Parse("0 0 0 1 k 10 10 50 50 re f");
    DPVisObj* rect = First();
    ASSERT_NE(dpVisObjAsPath(rect), nullptr);
    const DPColour red = make(DP_CS_DEVICE_RGB, {1, 0, 0});
    // The last argument 1 asks for conversion into the fill's present space. Red (1, 0, 0) has the
    // complements 0, 1, 1 and no common black part, hence CMYK (0, 1, 1, 0). A converted colour is
    // marked -3, a plain copy 0.
    ASSERT_EQ(dpVisObjApplyFillColour(page, rect, &red, 0, 1), 0);
    DPColour fill{};
    dpVisObjGetFillColour(rect, &fill);
    expectComps(fill, DP_CS_DEVICE_CMYK, {0, 1, 1, 0}, "RGB into CMYK");
    EXPECT_EQ(fill.defaultMark, -3);
    EXPECT_EQ(kvnErrorCode(), 0);

    // Without conversion the colour is taken as it is.
    ASSERT_EQ(dpVisObjApplyFillColour(page, rect, &red, 0, 0), 0);
    dpVisObjGetFillColour(rect, &fill);
    expectComps(fill, DP_CS_DEVICE_RGB, {1, 0, 0}, "copied");
    EXPECT_EQ(fill.defaultMark, 0);

    // The stroke has no space yet: it takes the fill's.
    ASSERT_EQ(dpVisObjApplyStrokeColour(page, rect, &red, 1), 0);
    DPColour stroke{};
    dpVisObjGetStrokeColour(rect, &stroke);
    // RGB is expected because the step before left the fill in DeviceRGB. The order of the two
    // calls therefore matters.
    EXPECT_EQ(stroke.space, DP_CS_DEVICE_RGB);

    // The target gives the space, the source the values, and the fallback steps in when the target
    // has no space or is gray. Gray 0.25 into CMYK becomes K = 1 - 0.25 = 0.75. A gray target
    // keeps a gray source, but any other source here moves to the fallback's space, or to CMYK
    // when the fallback is gray too, so that red does not lose its hue.
    struct Case {
        const char* name;
        DPColour target, source, fallback;
        uint8_t space;
        std::vector<float> want;
    } cases[] = {
        {"gray into CalRGB",
         make(DP_CS_CAL_RGB, {0, 0, 0}),
         make(DP_CS_DEVICE_GRAY, {0.25f}),
         DPColour{},
         DP_CS_CAL_RGB,
         {0.25f, 0.25f, 0.25f}},
        {"no space, no fallback: a copy",
         DPColour{},
         make(DP_CS_DEVICE_GRAY, {0.5f}),
         DPColour{},
         DP_CS_DEVICE_GRAY,
         {0.5f}},
        {"no space: the fallback's",
         DPColour{},
         make(DP_CS_DEVICE_GRAY, {0.25f}),
         make(DP_CS_DEVICE_CMYK, {0, 0, 0, 0}),
         DP_CS_DEVICE_CMYK,
         {0, 0, 0, 0.75f}},
        {"gray target, RGB fallback",
         make(DP_CS_DEVICE_GRAY, {0}),
         make(DP_CS_DEVICE_CMYK, {0, 0, 0, 1}),
         make(DP_CS_DEVICE_RGB, {0, 0, 0}),
         DP_CS_DEVICE_RGB,
         {0, 0, 0}},
        {"gray target keeps a gray source",
         make(DP_CS_DEVICE_GRAY, {0}),
         make(DP_CS_DEVICE_GRAY, {0.5f}),
         make(DP_CS_DEVICE_GRAY, {0}),
         DP_CS_DEVICE_GRAY,
         {0.5f}},
        {"gray target, RGB source: CMYK",
         make(DP_CS_DEVICE_GRAY, {0}),
         make(DP_CS_DEVICE_RGB, {1, 0, 0}),
         make(DP_CS_DEVICE_GRAY, {0}),
         DP_CS_DEVICE_CMYK,
         {0, 1, 1, 0}},
        {"ICCBased of 3 keeps its space",
         make(DP_CS_ICC, {0, 0, 0}),
         make(DP_CS_DEVICE_GRAY, {0.5f}),
         DPColour{},
         DP_CS_ICC,
         {0.5f, 0.5f, 0.5f}},
    };
    for (Case& c : cases) {
        // The conversion overwrites its target, so it works on a copy of the row's colour.
        DPColour target = c.target;
        // A row whose fallback has no space stands for "no fallback" and is passed as null.
        dpColourConvertToSpaceOf(page, &target, &c.source,
                                 c.fallback.space ? &c.fallback : nullptr);
        expectComps(target, c.space, c.want, c.name);
        EXPECT_EQ(target.base, nullptr) << c.name;
    }
}

TEST_F(PaintTest, LabTargetsTakeTheSourceWithoutProfiles) {
    // No colour profiles are loaded: the fixed formulas convert, and the
    // result reads back as the source.
    Parse("/Lab cs 50 20 -20 sc 10 10 50 50 re f");
    // Lab components are held scaled to 0..1: L divided by 100, a and b shifted by 128 and divided
    // by 255. Red has L near 53, a near 80 and b near 67, which gives 136/255, 208/255 and
    // 195/255. White and black have a = b = 0, stored as 128/255.
    struct Case {
        const char* name;
        DPColour source;
        std::vector<float> lab, rgb;
    } cases[] = {
        {"red", make(DP_CS_DEVICE_RGB, {1, 0, 0}), {136 / 255.f, 208 / 255.f, 195 / 255.f}, {1, 0, 0}},
        {"white", make(DP_CS_DEVICE_GRAY, {1}), {1, 128 / 255.f, 128 / 255.f}, {1, 1, 1}},
        {"black", make(DP_CS_DEVICE_CMYK, {0, 0, 0, 1}), {0, 128 / 255.f, 128 / 255.f}, {0, 0, 0}},
    };
    for (Case& c : cases) {
        // The starting values match none of the expected results, so a target left untouched would
        // fail.
        DPColour target = make(DP_CS_LAB, {0.5f, 0.2f, 0.9f});
        dpColourConvertToSpaceOf(page, &target, &c.source, nullptr);
        ASSERT_EQ(target.space, DP_CS_LAB) << c.name;
        ASSERT_EQ(target.count, 3) << c.name;
        // The tolerance is one and a half steps of an 8-bit component, which allows for rounding
        // in the fixed formulas.
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(target.comps[i], c.lab[i], 1.5f / 255) << c.name << " component " << i;
        float rgb[3];
        // The way back to RGB adds its own rounding, so the check that follows allows 0.03.
        convertLabColourToRGB(&rgb[0], &rgb[1], &rgb[2], target.comps[0], target.comps[1],
                              target.comps[2]);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(rgb[i], c.rgb[i], 0.03f) << c.name << " rgb " << i;
    }

    // Recolouring a Lab fill with conversion changes it.
    DPVisObj* rect = First();
    const DPColour red = make(DP_CS_DEVICE_RGB, {1, 0, 0});
    ASSERT_EQ(dpVisObjApplyFillColour(page, rect, &red, 0, 1), 0);
    DPColour fill{};
    dpVisObjGetFillColour(rect, &fill);
    expectComps(fill, DP_CS_LAB, {136 / 255.f, 208 / 255.f, 195 / 255.f}, "recoloured Lab fill");
    EXPECT_EQ(fill.defaultMark, -3);
}

// The same red meets an unknown target kind with three fallbacks. It stays RGB with none or with
// an RGB one, and becomes (0, 1, 1, 0) with a CMYK one.
TEST_F(PaintTest, ATargetResolvingToNothingTakesTheConvertedColour) {
    Parse("");
    // A kind beyond the known ones resolves to an all-zero device record: the
    // fallback's kind decides, else the source is taken as it is.
    struct Case {
        const char* name;
        DPColour fallback;
        uint8_t space;
        std::vector<float> want;
    } cases[] = {
        {"no fallback", DPColour{}, DP_CS_DEVICE_RGB, {1, 0, 0}},
        {"RGB fallback", make(DP_CS_DEVICE_RGB, {0, 0, 0}), DP_CS_DEVICE_RGB, {1, 0, 0}},
        {"CMYK fallback", make(DP_CS_DEVICE_CMYK, {0, 0, 0, 0}), DP_CS_DEVICE_CMYK, {0, 1, 1, 0}},
    };
    const DPColour red = make(DP_CS_DEVICE_RGB, {1, 0, 0});
    for (Case& c : cases) {
        DPColour target = make(14, {0, 0, 0});
        dpColourConvertToSpaceOf(page, &target, &red, c.fallback.space ? &c.fallback : nullptr);
        expectComps(target, c.space, c.want, c.name);
    }
}

TEST_F(PaintTest, IndexedAndSeparationSourcesConvertTheirValues) {
    Parse("",
          "/ColorSpace << /IX [/Indexed /DeviceRGB 1 <000000 00FF00>] "
          "/SK [/Separation /Black /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
          "/C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>] >>");
    // Index 1 picks the second palette entry, 00FF00. The colour is copied by value because the
    // Fill call further down changes the graphics state it came from.
    DPColour green = Fill("/IX cs 1 sc");
    DPColour target = make(DP_CS_DEVICE_CMYK, {0, 0, 0, 0});
    // The palette entry is converted, not the index: green (0, 1, 0) gives CMYK (1, 0, 1, 0).
    dpColourConvertToSpaceOf(page, &target, &green, nullptr);
    expectComps(target, DP_CS_DEVICE_CMYK, {1, 0, 1, 0}, "indexed green into CMYK");

    // An Indexed target becomes the device colour of the source's values.
    DPColour indexed = green;
    // With exponent 1 the tint function is linear, so tint 0.5 gives CMYK (0, 0, 0, 0.5), which is
    // 0.5 in each RGB component.
    DPColour ink = Fill("/SK cs 0.5 sc");
    // The two-entry palette has no such gray, so the result leaves the Indexed space for its base,
    // DeviceRGB.
    dpColourConvertToSpaceOf(page, &indexed, &ink, nullptr);
    expectComps(indexed, DP_CS_DEVICE_RGB, {0.5f, 0.5f, 0.5f}, "half ink into Indexed RGB");
}

// ---------------------------------------------------------------------------
// White, blank and painted

TEST_F(PaintTest, WhiteColours) {
    // SW runs from white at tint 0 to black at tint 1. IC holds no ink at index 0 and full K at
    // index 1. In both, the raw component alone would not tell white from black.
    Parse("",
          "/ColorSpace << /SW [/Separation /Spot /DeviceRGB << /FunctionType 2 "
          "/Domain [0 1] /C0 [1 1 1] /C1 [0 0 0] /N 1 >>] "
          "/IC [/Indexed /DeviceCMYK 1 <00000000 000000FF>] /P [/Pattern /DeviceCMYK] >>");
    // White has a small tolerance: 0.9996 passes and 0.99 does not. For CMYK it means no ink, so K
    // of 0.01 already fails. A Lab colour with no base space is not white even at full lightness.
    struct Case {
        const char* name;
        DPColour colour;
        int want;
    } cases[] = {
        {"gray 1", make(DP_CS_DEVICE_GRAY, {1}), 1},
        {"CalGray 0.9996", make(DP_CS_CAL_GRAY, {0.9996f}), 1},
        {"gray 0.99", make(DP_CS_DEVICE_GRAY, {0.99f}), 0},
        {"RGB white", make(DP_CS_DEVICE_RGB, {1, 1, 1}), 1},
        {"RGB nearly", make(DP_CS_DEVICE_RGB, {1, 1, 0.99f}), 0},
        {"CMYK no ink", make(DP_CS_DEVICE_CMYK, {0, 0, 0, 0}), 1},
        {"CMYK a little K", make(DP_CS_DEVICE_CMYK, {0, 0, 0, 0.01f}), 0},
        {"Lab without base", make(DP_CS_LAB, {1, 0.5f, 0.5f}), 0},
    };
    for (Case& c : cases) EXPECT_EQ(dpColourIsWhite(&c.colour), c.want) << c.name;
    // Tint 0 is white because the tint function is evaluated. A bare 0 read as gray would be
    // black.
    EXPECT_EQ(dpColourIsWhite(&Fill("/SW cs 0 sc")), 1);
    EXPECT_EQ(dpColourIsWhite(&Fill("/SW cs 1 sc")), 0);
    // Indexed: the entry picked, not the base's unset values; an uncoloured
    // pattern over CMYK is not white.
    DPVisObj* path = Path(DP_PAINT_FILL);
    // The assignment copies the colour into the path, so a later Fill does not disturb it.
    dpVisObjAsPath(path)->fill = Fill("/IC cs 0 sc");
    EXPECT_EQ(dpPathIsWhite(page, path), 1);
    dpVisObjAsPath(path)->fill = Fill("/IC cs 1 sc");
    EXPECT_EQ(dpPathIsWhite(page, path), 0);
    dpVisObjAsPath(path)->fill = Fill("/P cs");
    ASSERT_EQ(dpVisObjAsPath(path)->fill.space, DP_CS_PATTERN);
    EXPECT_EQ(dpPathIsWhite(page, path), 0);
    // A null colour is accepted and counts as not white.
    EXPECT_EQ(dpColourIsWhite(nullptr), 0);
}

TEST_F(PaintTest, BlankPagesAndWhitePaths) {
    // White paths, a guide, a clip: blank.
    Parse(
        "1 g 10 10 100 100 re f 1 1 1 RG 0 0 m 50 50 l S "
        "q 20 20 30 30 re W n 0 g 0 0 1 RG Q");
    DPVisObj* white = First();
    EXPECT_EQ(dpPathIsWhite(page, white), 1);
    EXPECT_EQ(kvnErrorCode(), 0);
    // Text objects are not made by parsing yet: black text is made by hand.
    Append(Text(0, make(DP_CS_DEVICE_GRAY, {0})));
    Append(Text(2, make(DP_CS_DEVICE_CMYK, {0, 0, 0, 1})));
    DPVisObj* guide = Path(DP_PAINT_STROKE);
    dpVisObjAsPath(guide)->guideFlags = 0x11;
    Append(guide);
    // The list is still blank with black text and a guide in it: neither counts as a mark on the
    // page here.
    EXPECT_EQ(dpVisListIsBlank(page, First()), 1);

    // One red rectangle is not blank, also inside a group.
    DPVisObj* red = Path(DP_PAINT_FILL);
    dpVisObjAsPath(red)->fill = make(DP_CS_DEVICE_RGB, {1, 0, 0});
    // Just the group is appended, so the blank test has to look inside it to find the red path.
    DPVisObj* group = dpGroupCreate(page, DP_GROUP_SELECT, red, nullptr);
    Append(group);
    EXPECT_EQ(dpPathIsWhite(page, red), 0);
    EXPECT_EQ(dpVisListIsBlank(page, First()), 0);

    // A white fill with a red stroke is not white; stroked clip paths count
    // for the white test.
    DPVisObj* framed = Path(DP_PAINT_FS_CLIP);
    dpVisObjAsPath(framed)->fill = make(DP_CS_DEVICE_GRAY, {1});
    dpVisObjAsPath(framed)->stroke = make(DP_CS_DEVICE_RGB, {1, 0, 0});
    EXPECT_EQ(dpPathIsWhite(page, framed), 0);
    // The red stroke colour stays in the record and only the operator changes. The path turns
    // white because the test looks at the colours the operator paints with.
    dpVisObjAsPath(framed)->paintOp = DP_PAINT_FILL_CLIP;
    EXPECT_EQ(dpPathIsWhite(page, framed), 1);
}

TEST_F(PaintTest, AShadingPathIsNotWhite) {
    // Whatever its fill colour holds, a shading paints: the white test and the
    // blank test agree on it.
    Parse("");
    DPVisObj* shade = Path(DP_PAINT_SHADE_FILL);
    // With an ordinary fill operator this gray 1 would make the path white and the page blank.
    dpVisObjAsPath(shade)->fill = make(DP_CS_DEVICE_GRAY, {1});
    Append(shade);
    EXPECT_EQ(dpPathIsWhite(page, shade), 0);
    EXPECT_EQ(dpVisListIsBlank(page, First()), 0);
    // The same checks run again with a fill whose space is a shading, so the answer does not hang
    // on the colour record.
    dpVisObjAsPath(shade)->fill = make(DP_CS_SHADE, {0});
    EXPECT_EQ(dpPathIsWhite(page, shade), 0);
    EXPECT_EQ(dpVisListIsBlank(page, First()), 0);
}

TEST_F(PaintTest, SetColourOfAListAndFormsChanged) {
    // The rectangle reaches past the clip, which therefore stays.
    Parse("q 0 0 100 100 re W n 1 0 0 rg 10 10 150 50 re f Q 0 1 0 RG 0 0 m 10 10 l S");
    // Object 0 is the clip group and object 1 is the clip path inside it.
    DPVisObj* clip = Nth(1);
    ASSERT_TRUE(dpVisObjIsClipPath(clip));
    // The colour is copied before the conversion, to compare with afterwards.
    DPColour clipFill = dpVisObjAsPath(clip)->fill;
    // A shading path inside a form group.
    DPVisObj* shade = Path(DP_PAINT_SHADE_FILL);
    DPVisObj* form = dpGroupCreate(page, DP_GROUP_FORM, shade, nullptr);
    Append(form);
    ASSERT_EQ(static_cast<DPFormGroupObj*>(form)->changed, 0);

    // Fill and stroke colours are both set, even where the operator uses neither, as with the End
    // path. The clip path is left out.
    ASSERT_EQ(dpPageConvertToBlack(page), 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    int paths = 0;
    for (DPVisObj* o = First(); o; o = dpVisObjWalkNext(o)) {
        DPPathObj* p = dpVisObjAsPath(o);
        // dpVisObjAsPath gives null for the groups, which the walk also visits.
        if (!p || o == clip) continue;
        paths++;
        expectComps(p->fill, DP_CS_DEVICE_CMYK, {0, 0, 0, 1}, "fill");
        expectComps(p->stroke, DP_CS_DEVICE_CMYK, {0, 0, 0, 1}, "stroke");
        EXPECT_NE(p->paintOp, DP_PAINT_SHADE_FILL);
    }
    EXPECT_EQ(paths, 4);  // the End after the clip, the rectangle, the line, the shading
    // A shading has no single colour to replace, so the path is turned into an even-odd fill that
    // can carry the black.
    EXPECT_EQ(dpVisObjAsPath(shade)->paintOp, DP_PAINT_EOFILL);
    EXPECT_EQ(dpColourCompare(&dpVisObjAsPath(clip)->fill, &clipFill), 0);
    // Recolouring the path inside the form marks the enclosing form group as changed.
    EXPECT_EQ(static_cast<DPFormGroupObj*>(form)->changed, 1);
}

TEST_F(PaintTest, PaintedObjectsAndPaintTests) {
    // The rectangle starts at 10, outside the clip that starts at 20, so the clip group stays. The
    // last rectangle ends in "n", paints nothing and is not counted.
    Parse(
        "q 20 20 300 300 re W n 1 0 0 rg 10 10 50 50 re f Q 0 0 m 10 10 l S "
        "5 5 5 5 re n");
    // The clip group (its rectangle fills), the rectangle, the line.
    EXPECT_EQ(dpPageCountPaintedObjects(page), 3);
    DPVisObj* group = First();
    ASSERT_TRUE(dpVisObjIsGroup(group));
    // A group answers for its contents: it has a fill because the rectangle inside has one, and no
    // stroke because nothing inside strokes.
    EXPECT_EQ(dpVisObjHasFill(group), 1);
    EXPECT_EQ(dpVisObjHasStroke(group), 0);
    EXPECT_EQ(dpGroupHasFill(group), 1);
    // Following next steps over the group's children, straight to the line beside it.
    DPVisObj* line = group->next;
    EXPECT_EQ(dpVisObjHasStroke(line), 1);
    EXPECT_EQ(dpVisObjHasFill(line), 0);
    EXPECT_EQ(dpPageCountPaintedObjects(nullptr), 0);
}

TEST_F(PaintTest, LineWidthsAndColoursOfOtherKinds) {
    Parse("2 w 10 10 m 110 10 l S 1 0 0 rg 10 10 50 50 re f");
    DPVisObj* line = First();
    DPVisObj* rect = line->next;
    EXPECT_FLOAT_EQ(dpVisObjGetLineWidth(line), 2.0f);
    EXPECT_FLOAT_EQ(dpVisObjGetLineWidth(rect), 0.0f);  // not stroked
    // The line is horizontal, so the height of its box comes from the line width alone.
    float before = dpVisObjGetBBox(line)->top - dpVisObjGetBBox(line)->bottom;
    // The third argument becomes the real width and the fourth the nominal one. The box must
    // follow the real width: a line at y = 10 with width 10 covers 5 to 15, a height of 10.
    ASSERT_EQ(dpVisObjSetLineWidth(page, line, 10, 8), 0);
    EXPECT_FLOAT_EQ(dpVisObjAsPath(line)->lineWidth, 10.0f);
    EXPECT_FLOAT_EQ(dpVisObjAsPath(line)->nominalLineWidth, 8.0f);
    float after = dpVisObjGetBBox(line)->top - dpVisObjGetBBox(line)->bottom;
    EXPECT_NEAR(std::fabs(after), 10.0f, 1e-3);
    EXPECT_LT(std::fabs(before), std::fabs(after));

    // A line of an Arrows group: its heads are not drawn yet, the width still
    // changes.
    DPVisObj* arrowLine = Path(DP_PAINT_STROKE);
    DPVisObj* arrows = dpGroupCreate(page, DP_GROUP_ARROWS, arrowLine, nullptr);
    Append(arrows);
    const DPColour blue = make(DP_CS_DEVICE_RGB, {0, 0, 1});
    EXPECT_EQ(dpVisObjSetLineWidth(page, arrowLine, 3, 3), 0);
    EXPECT_EQ(dpVisObjApplyStrokeColour(page, arrowLine, &blue, 0), 0);
    EXPECT_FLOAT_EQ(dpVisObjAsPath(arrowLine)->lineWidth, 3.0f);
    EXPECT_EQ(kvnErrorCode(), 0);

    // Set keeps the previous fill of a path.
    dpVisObjSetFillColour(page, rect, &blue);
    // The red fill parsed from the page must survive in savedFill after blue has replaced it.
    ASSERT_NE(dpVisObjAsPath(rect)->savedFill, nullptr);
    expectComps(*dpVisObjAsPath(rect)->savedFill, DP_CS_DEVICE_RGB, {1, 0, 0}, "saved");
    expectComps(dpVisObjAsPath(rect)->fill, DP_CS_DEVICE_RGB, {0, 0, 1}, "new fill");
    dpVisObjSetStrokeColour(rect, &blue);
    expectComps(dpVisObjAsPath(rect)->stroke, DP_CS_DEVICE_RGB, {0, 0, 1}, "new stroke");

    DPVisObj* image = dpVisObjCreate(page->objectArena, DP_VIS_IMAGE, nullptr);
    // Starting from blue shows that the getter writes its result even for an object without paint
    // of its own: gray 0, marked -1.
    DPColour out = blue;
    dpVisObjGetFillColour(image, &out);
    expectComps(out, DP_CS_DEVICE_GRAY, {0}, "image fill");
    EXPECT_EQ(out.defaultMark, -1);
    dpVisObjGetStrokeColour(image, &out);
    EXPECT_EQ(out.defaultMark, -1);
}

// White in a path is moved off pure white and can be put back. The first path has a white fill and
// a red stroke, the second a black fill with nothing to move.
TEST_F(PaintTest, SaveAndRestoreColoursAroundColourKeys) {
    Parse("1 1 1 rg 1 0 0 RG 10 10 50 50 re B 0 g 20 20 10 10 re f");
    DPVisObj* framed = First();
    DPColour fill{}, stroke{};
    // The return value 1 says that a colour was changed. Both colours are saved, though only the
    // white fill is replaced, by gray 0.996, about level 254 of 255.
    EXPECT_EQ(dpPathSaveColours(page, framed, &fill, &stroke), 1);
    expectComps(fill, DP_CS_DEVICE_RGB, {1, 1, 1}, "saved fill");
    expectComps(stroke, DP_CS_DEVICE_RGB, {1, 0, 0}, "saved stroke");
    expectComps(dpVisObjAsPath(framed)->fill, DP_CS_DEVICE_GRAY, {0.996f}, "near white");
    expectComps(dpVisObjAsPath(framed)->stroke, DP_CS_DEVICE_RGB, {1, 0, 0}, "red kept");
    dpPathRestoreColours(framed, &fill, &stroke);
    expectComps(dpVisObjAsPath(framed)->fill, DP_CS_DEVICE_RGB, {1, 1, 1}, "restored");

    DPVisObj* black = framed->next;
    // With no white to move, the call returns 0 and leaves the path as it was, so there is nothing
    // to restore.
    EXPECT_EQ(dpPathSaveColours(page, black, &fill, &stroke), 0);
    expectComps(dpVisObjAsPath(black)->fill, DP_CS_DEVICE_GRAY, {0}, "black kept");
}

}  // namespace
