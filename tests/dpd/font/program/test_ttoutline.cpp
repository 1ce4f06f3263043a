// TrueType glyph outlines as relative segments: contours of on- and
// off-curve points, compound glyphs (offsets, scales, point matching,
// nesting, self-reference), the fi and fl fall-back, units per em, and
// damaged glyf data.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontpath.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/program/dpttoutline.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/font/fontbuild.h"

namespace {

using namespace fb;

using Items = std::vector<std::string>;

// Corners in absolute font units, while the expected segments are relative. In the programs with
// 1000 units per em, one unit is one unit of output.
const std::vector<Pt> kSquare = {{0, 0, true}, {100, 0, true}, {100, 100, true}, {0, 100, true}};

// Each test loads one program holding all its glyphs and then draws them one by one through the
// same font path. Comparing segments as text lets a failure show the whole outline at once.
class TTOutline : public DpTest {
protected:
    void TearDown() override {
        dpFontPathFree(fp);
        dpRawFontFree(raw);
        DpTest::TearDown();
    }
    // Must be called once, before Glyph: it creates both the program and the path that TearDown
    // frees.
    void Load(const std::string& bytes) {
        raw = dpTrueTypeRawFontFromData(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        bytes.size(), nullptr);
        ASSERT_NE(raw, nullptr) << kvnErrorText();
        fp = dpFontPathCreate(nullptr, nullptr);
        ASSERT_NE(fp, nullptr);
    }
    // The glyph's segments as "M x y", "L x y", "Q cx cy x y" (relative,
    // rounded), or {} without a path.
    std::vector<std::string> Glyph(int glyph) {
        // The path remembers the current point from one glyph to the next. Without the reset, a
        // glyph's first move would be relative to where the previous one ended.
        dpFontPathReset(fp);
        return Segs(dpTrueTypeGlyphOutline(&doc, nullptr, raw, fp, glyph));
    }
    static std::vector<std::string> Segs(DPVisObj* path) {
        std::vector<std::string> out;
        // A null path gives an empty list, which is how the tests recognise a glyph without an
        // outline. An operator other than the three expected ones becomes "?", so it fails the
        // comparison instead of vanishing.
        for (DPPathSeg* s = path ? dpVisObjAsPath(path)->segs : nullptr; s; s = s->next) {
            uint32_t op = dpPathSegOp(s);
            std::string item = op == DP_SEG_MOVE   ? "M"
                               : op == DP_SEG_LINE ? "L"
                               : op == DP_SEG_QUAD ? "Q"
                                                   : "?";
            for (uint32_t i = 0; i < dpPathSegCount(s); i++)
                item += " " + std::to_string(int(std::lround(s->coords[i])));
            out.push_back(item);
        }
        return out;
    }
    RawFontStruct* raw = nullptr;
    DPFontPath* fp = nullptr;
};

// In a Q item the control point is relative to the current point and the end point to the control
// point. Take the alternating case: from (0, 0) the control is (100, 0), and the end (100, 100) is
// written 0 100. A closing line is added only when the last segment does not already return to the
// start, so contours ending in a curve have none.
TEST_F(TTOutline, ContoursBecomeLinesAndQuadraticRuns) {
    struct Case {
        const char* name;
        std::vector<std::vector<Pt>> contours;
        Items expected;
    };
    const Case cases[] = {
        {"four on-curve points: a move, three lines and the closing line",
         {kSquare},
         {"M 0 0", "L 100 0", "L 0 100", "L -100 0", "L 0 -100"}},
        {"alternating points: one curve per off-curve point, the last back to the start",
         {{{0, 0, true}, {100, 0, false}, {100, 100, true}, {0, 100, false}}},
         {"M 0 0", "Q 100 0 0 100", "Q -100 0 0 -100"}},
        {"two off-curve points in a row meet at their midpoint",
         {{{0, 0, true}, {100, 0, false}, {100, 100, false}}},
         {"M 0 0", "Q 100 0 0 50", "Q 0 50 -100 -100"}},
        {"first and last off the curve: the start is their midpoint",
         {{{0, -100, false}, {100, 0, true}, {0, 100, false}}},
         {"M 0 0", "Q 0 -100 100 100", "Q -100 100 0 -100"}},
        {"first off, last on: the start is the last point",
         {{{100, 0, false}, {100, 100, true}, {0, 0, true}}},
         {"M 0 0", "Q 100 0 0 100", "L -100 -100"}},
        {"a second contour moves from the end of the first",
         {kSquare, {{200, 0, true}, {300, 0, true}, {300, 50, true}}},
         {"M 0 0", "L 100 0", "L 0 100", "L -100 0", "L 0 -100", "M 200 0", "L 100 0", "L 0 50",
          "L -100 -50"}},
    };
    std::vector<std::string> glyphs;
    for (const Case& c : cases) glyphs.push_back(simpleGlyph(c.contours));
    Load(glyfProgram(glyphs, 1000));
    // Glyph 0 is the empty one that glyfProgram puts in front, so case i is glyph i + 1.
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(Glyph(int(i + 1)), cases[i].expected);
    }
}

// Coordinates are multiplied by 1000 / 2048, so 2048 becomes 1000 and 1024 becomes 500. Drawing
// also leaves the glyph's advance in the path, scaled alike: 500 units become about 244.14.
TEST_F(TTOutline, UnitsPerEmScaleToThousandths) {
    Load(glyfProgram({simpleGlyph({{{0, 0, true}, {2048, 0, true}, {2048, 1024, true}}})}, 2048));
    EXPECT_EQ(Glyph(1), (Items{"M 0 0", "L 1000 0", "L 0 500", "L -1000 -500"}));
    EXPECT_FLOAT_EQ(fp->advance.x, 500 * 1000.f / 2048);
}

TEST_F(TTOutline, CompoundGlyphsPlaceTheirComponents) {
    // 1 square, 2 triangle; the compounds follow.
    std::string square = simpleGlyph({kSquare});
    std::string triangle = simpleGlyph({{{0, 0, true}, {10, 0, true}, {0, 10, true}}});
    std::vector<Component> many;
    for (int i = 0; i < 26; i++) many.push_back({1, 200 * i, 0});
    struct Case {
        const char* name;
        std::string glyph;
        Items expected;
    };
    // Glyph numbers follow from the order here: the first case is glyph 3 and the last is glyph 8.
    // The nested case refers to 3 and the self-naming one to 8, so a case added or moved changes
    // what they mean. The scale 0x2000 is 0.5 in 2.14 fixed point. With point numbers, the
    // square's (100, 100) less the triangle's (10, 0) gives the offset (90, 100).
    const Case cases[] = {
        {"offsets (0, 0) and (500, 0): the second outline 500 to the right",
         compoundGlyph({{1, 0, 0}, {1, 500, 0}}),
         {"M 0 0", "L 100 0", "L 0 100", "L -100 0", "L 0 -100", "M 500 0", "L 100 0", "L 0 100",
          "L -100 0", "L 0 -100"}},
        {"a half scale: the offset as given, the outline half size",
         compoundGlyph({{1, 100, 0, 0x0002 | 0x0008, {0x2000}}}),
         {"M 100 0", "L 50 0", "L 0 50", "L -50 0", "L 0 -50"}},
        {"a half scale with SCALED_COMPONENT_OFFSET: the offset scaled too",
         compoundGlyph({{1, 100, 0, 0x0002 | 0x0008 | 0x0800, {0x2000}}}),
         {"M 50 0", "L 50 0", "L 0 50", "L -50 0", "L 0 -50"}},
        {"point numbers: child point 1 of the triangle on parent point 2 of the square",
         compoundGlyph({{1, 0, 0}, {2, 2, 1, 0}}),
         {"M 0 0", "L 100 0", "L 0 100", "L -100 0", "L 0 -100", "M 90 100", "L 10 0", "L -10 10",
          "L 0 -10"}},
        {"a compound inside a compound is drawn",
         compoundGlyph({{3, 0, 0}, {2, 0, 300}}),
         {"M 0 0", "L 100 0", "L 0 100", "L -100 0", "L 0 -100", "M 500 0", "L 100 0", "L 0 100",
          "L -100 0", "L 0 -100", "M -500 300", "L 10 0", "L -10 10", "L 0 -10"}},
        {"a component naming its own glyph is left out",
         compoundGlyph({{8, 0, 0}, {2, 0, 0}}),
         {"M 0 0", "L 10 0", "L -10 10", "L 0 -10"}},
    };
    std::vector<std::string> glyphs{square, triangle};
    for (const Case& c : cases) glyphs.push_back(c.glyph);
    glyphs.push_back(compoundGlyph(many));  // glyph 9
    Load(glyfProgram(glyphs, 1000));
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(Glyph(int(i + 3)), cases[i].expected);
    }
    // A 26th component is not read.
    Items all = Glyph(9);
    // Each component is one square with one contour, so the moves count the components drawn.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](auto& s) { return s[0] == 'M'; }), 25);
}

TEST_F(TTOutline, DamagedGlyphsHaveNoOutlineAndOthersStay) {
    std::string square = simpleGlyph({kSquare});
    // Flags repeating past the last point: one contour of 2 points, the first
    // flag repeated 5 times.
    std::string repeat = u16(1) + std::string(8, '\0') + u16(1) + u16(0) + u8(0x09) + u8(5);
    // 60,000 points whose coordinates run past glyf.
    std::string pastEnd = u16(1) + std::string(8, '\0') + u16(60000) + u16(0) + u8(0x01) + u8(0);
    // Glyph 77 does not exist. The first component is a sound square, yet the compound as a whole
    // must come out empty and not half drawn.
    std::string outside = compoundGlyph({{1, 0, 0}, {77, 0, 0}});
    std::string selfLoop = compoundGlyph({{5, 0, 0}});
    Load(glyfProgram({square, repeat, pastEnd, outside, selfLoop}, 1000));
    EXPECT_TRUE(Glyph(2).empty());
    EXPECT_TRUE(Glyph(3).empty());
    // Glyphs 2 and 3 may have left an error of their own; after this the slot can only hold what
    // glyph 4 reports.
    kvnErrorClear();
    EXPECT_TRUE(Glyph(4).empty());
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_RANGE);
    EXPECT_STREQ(kvnErrorText(), "index into fonts loca table out of range");
    EXPECT_TRUE(Glyph(5).empty());
    // Drawn after the damaged glyphs, the square still has its move, three lines and closing line,
    // so a failure leaves nothing behind in the program or the path.
    EXPECT_EQ(Glyph(1).size(), 5u);
    EXPECT_TRUE(Glyph(0).empty());  // no glyf bytes
}

// Codes 222 and 223 of a MacRoman font without fi and fl glyphs: f, then i
// or l after the f's rightmost point.
TEST_F(TTOutline, MissingFiLigatureIsDrawnFromFAndI) {
    std::string f = simpleGlyph({{{0, 0, true}, {300, 0, true}, {0, 600, true}}});
    std::string i = simpleGlyph({{{0, 0, true}, {50, 0, true}, {0, 500, true}}});
    std::string l = simpleGlyph({{{0, 0, true}, {60, 0, true}, {0, 700, true}}});
    // A format 0 cmap: six header bytes and 256 one-byte entries, 262 in total. Codes 222 and 223
    // hold 0, which is what sets off the fall-back.
    std::string map = u16(0) + u16(262) + u16(0);
    for (uint32_t c = 0; c < 256; c++) map += u8(c == 'f' ? 1 : c == 'i' ? 2 : c == 'l' ? 3 : 0);
    Load(glyfProgram({f, i, l}, 1000, cmap({{1, 0, map}})));
    DPFont font{};
    font.encodingKind = DP_ENC_MACROMAN;
    DPTextObj* text = dpVisObjAsText(dpVisObjCreate(doc.arena, DP_VIS_TEXT, nullptr));
    ASSERT_NE(text, nullptr);
    // The look-up takes the encoding from the text object's font, so both must be in place before
    // the first call. The object only points to the local font.
    text->font = &font;
    auto code = [&](int c) {
        dpFontPathReset(fp);
        return Segs(dpTrueTypeCharOutline(&doc, text, raw, fp, c));
    };
    EXPECT_EQ(code('f'), (Items{"M 0 0", "L 300 0", "L -300 600", "L 0 -600"}));
    // The f closes back at (0, 0), so the move of 300 puts the i at the f's largest x. The advance
    // plays no part in that distance.
    EXPECT_EQ(code(222), (Items{"M 0 0", "L 300 0", "L -300 600", "L 0 -600", "M 300 0", "L 50 0",
                                "L -50 500", "L 0 -500"}));
    EXPECT_EQ(code(223), (Items{"M 0 0", "L 300 0", "L -300 600", "L 0 -600", "M 300 0", "L 60 0",
                                "L -60 700", "L 0 -700"}));
    EXPECT_TRUE(code(65).empty());  // any other code without a glyph draws nothing
}

}  // namespace
