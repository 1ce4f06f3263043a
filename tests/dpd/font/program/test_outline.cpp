// Glyph outlines as engine paths: DejaVu Sans glyphs against FreeType's own
// box, the empty and failing answers, and contours of a small TrueType
// program made here (quadratic-only, closed by its last point, cubic-free).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dpfreetypeoutline.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/font/fontbuild.h"

namespace {

using namespace fb;

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Glyph i (from 1) is glyphs[i - 1]; 2048 units per em.
std::string program(const std::vector<std::string>& glyphs) { return glyfProgram(glyphs); }

class OutlineTest : public DpTest {
protected:
    void SetUp() override {
        DpTest::SetUp();
        ASSERT_EQ(FT_Init_FreeType(&library), 0);
        font.matrix = DPMatrix{1, 0, 0, 1, 0, 0};
        text = dpVisObjAsText(dpVisObjCreate(doc.arena, DP_VIS_TEXT, nullptr));
        ASSERT_NE(text, nullptr);
        text->textMatrix = DPMatrix{1, 0, 0, 1, 0, 0};
        text->font = &font;
    }
    void TearDown() override {
        if (face) FT_Done_Face(face);
        FT_Done_FreeType(library);
        DpTest::TearDown();
    }
    bool OpenFace(const std::string& bytes) {
        data = bytes;
        return FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(data.data()),
                                  FT_Long(data.size()), 0, &face) == 0;
    }
    int Outline(int32_t glyph, DPVisObj** path) {
        DPFtOutlineRequest request{glyph, 0, 0, 0, 12};
        return dpFtGlyphOutlineToPath(face, text, &request, doc.arena, path);
    }
    // The path as "M x y", "L x y", "Q cx cy x y", "C ..." items.
    static std::vector<std::string> Segments(DPVisObj* path) {
        std::vector<std::string> out;
        for (DPPathSeg* s = dpVisObjAsPath(path)->segs; s; s = s->next) {
            uint32_t op = dpPathSegOp(s);
            std::string item = op == DP_SEG_MOVE    ? "M"
                               : op == DP_SEG_LINE  ? "L"
                               : op == DP_SEG_QUAD  ? "Q"
                               : op == DP_SEG_CURVE ? "C"
                                                    : "?";
            for (uint32_t i = 0; i < dpPathSegCount(s); i++)
                item += " " + std::to_string(int(std::lround(s->coords[i])));
            out.push_back(item);
        }
        return out;
    }

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::string data;
    DPFont font{};
    DPTextObj* text = nullptr;
};

// The box of the path of "A" is FreeType's control box at 1000 units per em.
TEST_F(OutlineTest, DejaVuLetterMatchesFreeTypeBox) {
    if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "DejaVu Sans not installed";
    ASSERT_TRUE(OpenFace(readTextFile(kDejaVu)));
    for (char letter : {'A', 'g', '8'}) {
        SCOPED_TRACE(letter);
        FT_UInt glyph = FT_Get_Char_Index(face, FT_ULong(letter));
        ASSERT_GT(glyph, 0u);
        ASSERT_EQ(FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP), 0);
        FT_BBox box;
        FT_Outline_Get_CBox(&face->glyph->outline, &box);
        double scale = 1000.0 / face->units_per_EM;
        DPVisObj* path = nullptr;
        ASSERT_EQ(Outline(int32_t(glyph), &path), 0) << kvnErrorText();
        ASSERT_NE(path, nullptr);
        EXPECT_NEAR(path->bbox.left, box.xMin * scale, 1);
        EXPECT_NEAR(path->bbox.right, box.xMax * scale, 1);
        EXPECT_NEAR(path->bbox.bottom, box.yMin * scale, 1);
        EXPECT_NEAR(path->bbox.top, box.yMax * scale, 1);
        EXPECT_EQ(Segments(path)[0][0], 'M');
        EXPECT_EQ(Outline(int32_t(glyph), nullptr), 0);  // the test alone
    }
    // The matrices move and scale the path: font matrix 0.001, text at 12
    // points from (100, 200), origin offset (5, 0).
    font.matrix = DPMatrix{0.001f, 0, 0, 0.001f, 0, 0};
    text->textMatrix = DPMatrix{12, 0, 0, 12, 100, 200};
    FT_UInt a = FT_Get_Char_Index(face, 'A');
    DPFtOutlineRequest request{int32_t(a), 'A', 5, 0, 12};
    DPVisObj* path = nullptr;
    ASSERT_EQ(dpFtGlyphOutlineToPath(face, text, &request, doc.arena, &path), 0);
    ASSERT_NE(path, nullptr);
    EXPECT_NEAR(path->bbox.bottom, 200, 0.01);  // "A" stands on the baseline
    EXPECT_GT(path->bbox.left, 105 - 0.01);
    EXPECT_LT(path->bbox.right, 105 + 12);

    EXPECT_EQ(Outline(int32_t(FT_Get_Char_Index(face, ' ')), nullptr), DP_OUTLINE_EMPTY);
    path = reinterpret_cast<DPVisObj*>(&request);
    EXPECT_EQ(Outline(int32_t(FT_Get_Char_Index(face, ' ')), &path), DP_OUTLINE_EMPTY);
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(Outline(int32_t(face->num_glyphs) + 5, &path), 36);
    EXPECT_STREQ(kvnErrorText(), "Unable to load Character");
    EXPECT_EQ(Outline(-1, nullptr), 36);
}

TEST_F(OutlineTest, ContoursOfAProgram) {
    // 2048 units per em: coordinates are scaled by 1000 / 2048 (so 2048 -> 1000).
    ASSERT_TRUE(OpenFace(program({
        // 1: quadratic control points only.
        simpleGlyph(
            {{{0, 1024, false}, {1024, 2048, false}, {2048, 1024, false}, {1024, 0, false}}}),
        // 2: a triangle whose last point repeats its first.
        simpleGlyph({{{0, 0, true}, {1024, 2048, true}, {2048, 0, true}, {0, 0, true}}}),
        // 3: starts off the curve, ends on it; an open triangle after it.
        simpleGlyph({{{0, 2048, false}, {2048, 2048, true}, {0, 0, true}},
                     {{2048, 0, true}, {2048, 1024, true}}}),
    })));
    struct Case {
        int glyph;
        std::vector<std::string> segments;
    } cases[] = {
        {1,
         {"M 250 250", "Q 0 500 250 750", "Q 500 1000 750 750", "Q 1000 500 750 250",
          "Q 500 0 250 250"}},
        {2, {"M 0 0", "L 500 1000", "L 1000 0", "L 0 0"}},
        {3, {"M 0 0", "Q 0 1000 1000 1000", "L 0 0", "M 1000 0", "L 1000 500", "L 1000 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.glyph);
        DPVisObj* path = nullptr;
        ASSERT_EQ(Outline(c.glyph, &path), 0) << kvnErrorText();
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(Segments(path), c.segments);
    }
    DPVisObj* path = nullptr;
    EXPECT_EQ(Outline(0, &path), DP_OUTLINE_EMPTY);
    EXPECT_EQ(Outline(4, &path), 36);
}

// A run of one control point gives one segment onto the closing point;
// fewer than three points give nothing.
TEST_F(OutlineTest, ConicRuns) {
    float start[2] = {0, 0};
    DPPathSeg* head = dpPathSegCreate(doc.arena, DP_SEG_MOVE, start, 2);
    DPPathSeg* tail = head;
    DPFtRunPoint one[] = {{0, 0}, {10, 10}, {20, 0}};
    ASSERT_EQ(dpFtConicRunToPath(one, 3, doc.arena, &tail), 0);
    ASSERT_NE(tail, head);
    EXPECT_EQ(dpPathSegOp(tail), uint32_t(DP_SEG_QUAD));
    EXPECT_FLOAT_EQ(tail->coords[2], 20);
    DPPathSeg* before = tail;
    EXPECT_EQ(dpFtConicRunToPath(one, 2, doc.arena, &tail), 0);
    EXPECT_EQ(tail, before);
}

}  // namespace
