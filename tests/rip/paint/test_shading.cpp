// Shadings drawn as flat fills: which expansion an axial shading takes, the
// circles of a radial one, the coarse step count, the stand-in colours, the
// triangles of a free-form mesh in mesh order, and the page's list given
// back as it was when the render's edits are undone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvnerror.h"
#include "rip/paint/rippaint.h"
#include "rip/paint/rippattern.h"
#include "rip/paint/riptile.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/rip/ripbandfixture.h"

namespace {

// Loads one-page PDFs that paint with a shading, runs the pattern code on the path under a
// TestBand context and inspects the page's object list or the colour that comes back. Load opens
// the document and finds the path, Resolve expands it into flat-coloured objects that After
// collects, and Paint asks for one colour instead. An expansion changes the page's own list and
// its edits are kept with band.ctx, so a test that expands a path calls ripPatternUndo while both
// band and page still exist.
const char* kRedToBlue = "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";

class RipShading : public DocFileTest {
protected:
    // The too-complex setting belongs to no page or context, so it is put back here, even after a
    // failed assertion, or it would change the expansion in later tests. The page goes before the
    // base class tears down the document it came from.
    void TearDown() override {
        dpSetShadingTooComplex(0);
        if (page) dpPageFree(page);
        DocFileTest::TearDown();
    }
    // A 100 x 100 page whose content paints with shading /S0 (object 5,
    // optionally a stream) or pattern /P0 (object 6, over object 5).
    DPVisObj* Load(const std::string& shading, const std::string& content,
                   const std::string& streamData = "") {
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Shading << "
            "/S0 5 0 R >> /Pattern << /P0 6 0 R >> >> /Contents 4 0 R >>";
        b.objects[4] = PdfBuild::stream("", content);
        // The two forms differ in what shading must hold: a whole dictionary with its << >> when
        // there is no stream data, bare entries when there is, since PdfBuild::stream writes the
        // dictionary. A single byte of data is enough to choose the stream.
        b.objects[5] = streamData.empty() ? shading : PdfBuild::stream(shading, streamData);
        // The pattern wraps the same object 5, so one shading can be tried through sh and through
        // a pattern by changing the content alone.
        b.objects[6] = "<< /PatternType 2 /Shading 5 0 R >>";
        EXPECT_NE(Open(b.classic()), nullptr);
        page = dpDocGetPage(doc, 0);
        EXPECT_NE(page, nullptr);
        EXPECT_EQ(dpPageParse(page), 0);
        int32_t status = 0;
        DPVisObj* first = dpPageGetFirstVisual(page, &status);
        // Returns the first path in walk order, or null when there is none. Where the path under
        // test is not the first one painted, the test steps on from it with dpVisObjGetNext.
        for (DPVisObj* o = first; o; o = dpVisObjWalkNext(o))
            if (o->kind == DP_VIS_PATH) return o;
        return nullptr;
    }
    // Resolves the path's pattern colours as the page preparation does.
    int Resolve(TestBand& band, DPVisObj* path) {
        band.ctx->page = page;
        band.ctx->current = path;
        // The context carries the path's own paint op into the resolving.
        band.ctx->paintOp = dpPathGetPaintOp(path);
        return ripResolvePatternColours(band.ctx, path, 1);
    }
    // The colour the path's fill (or stroke) pattern paints with; 0 or the
    // error in *rc.
    DPColour Paint(TestBand& band, DPVisObj* path, bool stroke, int* rc) {
        band.ctx->page = page;
        band.ctx->current = path;
        // The colours start zeroed, so a failing call does not hand back stray values; callers
        // check *rc before they look at the colour.
        DPColour fill{}, strokeColour{}, out{};
        dpPathGetColours(path, &fill, &strokeColour, 0);
        *rc = stroke
                  ? ripPatternStroke(band.ctx, &out, &strokeColour, path)
                  : ripPatternCreate(band.ctx, &out, &fill, &path->bbox, dpPathGetMatrix(path), 1);
        return out;
    }
    DPPage* page = nullptr;
};

// Lists the siblings behind the path, not the path itself. After Resolve these are the inserted
// objects when the content held nothing more; an empty result means nothing was inserted.
std::vector<DPVisObj*> After(DPVisObj* path) {
    std::vector<DPVisObj*> out;
    for (DPVisObj* o = dpVisObjGetNext(path); o; o = dpVisObjGetNext(o)) out.push_back(o);
    return out;
}

DPPathSeg* Segs(DPVisObj* o) { return dpVisObjAsPath(o)->segs; }
uint32_t Op(const DPPathSeg* s) { return dpPathSegOp(s); }

// By default neither end is extended, so colour stays between the two points of the axis.
std::string AxialSh(const char* coords, const char* extend = "[false false]") {
    return std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [") + coords +
           "] /Function " + kRedToBlue + " /Extend " + extend + " >>";
}

TEST_F(RipShading, AxialExpansionFollowsTheAxis) {
    // The first two axes drift by 0.4 over a length of 80 and still count as parallel to the
    // page's edge; the diagonal one does not and needs polygons.
    struct Case {
        const char* coords;
        const char* extend;
        const char* expansion;
    } cases[] = {
        {"10 50 90 50.4", "[false false]", "x strips"},
        {"50 10 50.4 90", "[false false]", "y strips"},
        {"10 10 90 90", "[false false]", "polygons"},
        // Only the extended ends paint when the points coincide.
        {"40 40 40 40", "[true true]", "x strips"},
    };
    for (const Case& c : cases) {
        // The pointer is cleared along with the free, so TearDown cannot free the same page twice.
        if (page) dpPageFree(page), page = nullptr;
        DPVisObj* path = Load(AxialSh(c.coords, c.extend), "/S0 sh");
        ASSERT_NE(path, nullptr);
        TestBand band(RIP_DEVICE_RGB, 100, 100);
        ASSERT_EQ(Resolve(band, path), 0) << c.coords << " " << kvnErrorText();
        std::vector<DPVisObj*> objs = After(path);
        std::string expansion;
        if (objs.empty()) {
            expansion = "nothing";
        } else if (Op(Segs(objs[0])) == DP_SEG_RECT) {
            // Works on a copy, so the object keeps its own box. Without normalising, a flipped
            // rectangle would give negative sides and the comparison below would name the wrong
            // direction.
            DPRect box = objs[0]->bbox;
            rectNormalise(&box);
            // A strip taller than wide is one of a row laid out along x; a strip wider than tall
            // belongs to a stack along y.
            expansion = box.top - box.bottom > box.right - box.left ? "x strips" : "y strips";
        } else {
            expansion = "polygons";
        }
        EXPECT_EQ(expansion, c.expansion) << c.coords;
        // The path now only bounds the strips, inside a Shade group.
        EXPECT_TRUE(dpVisObjIsClipPath(path)) << c.coords;
        // Two levels up from the path: its parent is the clip, and the clip's parent is the group.
        DPVisObj* clip = dpVisObjGetParent(path);
        ASSERT_NE(clip, nullptr);
        EXPECT_EQ(dpGroupGetKind(dpVisObjGetParent(clip)), DP_GROUP_SHADE) << c.coords;
        // Must come before the next pass frees the page and before band goes out of scope, as it
        // needs both.
        ripPatternUndo(band.ctx);
    }
}

TEST_F(RipShading, RadialCirclesLargestFirstWithTheEndCircle) {
    DPVisObj* path =
        Load(std::string("<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 0 50 50 100] "
                         "/Function ") +
                 kRedToBlue + " >>",
             "/S0 sh");
    ASSERT_NE(path, nullptr);
    TestBand band(RIP_DEVICE_RGB, 100, 100);
    ASSERT_EQ(Resolve(band, path), 0) << kvnErrorText();
    std::vector<float> radii;
    // Each smaller circle covers the middle of those before it, so the order is part of the
    // result: smallest first would leave only the largest visible.
    for (DPVisObj* o : After(path)) {
        ASSERT_EQ(Op(Segs(o)), DP_SEG_CIRCLE);
        // For a circle segment the third coordinate is the radius.
        radii.push_back(Segs(o)->coords[2]);
    }
    // From 100 down to 0 in 40 steps of 2.5 makes 41 circles with both ends counted: 100, 97.5 and
    // so on to 100 - 2.5 * 40 = 0.
    ASSERT_EQ(radii.size(), 41u);
    for (size_t i = 0; i < radii.size(); i++)
        EXPECT_NEAR(radii[i], 100.0f - 2.5f * float(i), 1e-3) << i;
    // The first circle painted is the blue end.
    DPColour fill{}, stroke{};
    dpPathGetColours(After(path)[0], &fill, &stroke, 0);
    // Radius 100 is the end of the function's domain, where C1 [0 0 1] applies.
    EXPECT_NEAR(fill.comps[2], 1.0f, 1e-3);
    ripPatternUndo(band.ctx);
}

TEST_F(RipShading, TooComplexPagesTakeFiveStrips) {
    DPVisObj* path = Load(AxialSh("10 50 90 50"), "/S0 sh");
    ASSERT_NE(path, nullptr);
    // Has to be set before Resolve, which chooses the number of strips; TearDown resets it.
    dpSetShadingTooComplex(1);
    TestBand band(RIP_DEVICE_RGB, 100, 100);
    ASSERT_EQ(Resolve(band, path), 0) << kvnErrorText();
    EXPECT_EQ(After(path).size(), 5u);
    ripPatternUndo(band.ctx);
}

TEST_F(RipShading, StandInColours) {
    // A Coons patch mesh is painted grey 0.7, nothing inserted.
    DPVisObj* path = Load(
        "/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
        "/BitsPerFlag 8 /Decode [0 100 0 100 0 1 0 1 0 1]",
        "/S0 sh", std::string(1, '\0'));
    ASSERT_NE(path, nullptr);
    TestBand band(RIP_DEVICE_RGB, 100, 100);
    int rc = 0;
    DPColour out = Paint(band, path, false, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(out.space, DP_CS_DEVICE_RGB);
    for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(out.comps[i], 0.7f);
    EXPECT_TRUE(After(path).empty());
    ripPatternUndo(band.ctx);
}

TEST_F(RipShading, MiddleColourInsideACellAndForText) {
    // The axis spans the page from x = 0 to 100. Its middle is 0.5 of the way from red to blue,
    // and with exponent 1 that gives (0.5, 0, 0.5), the values expected below.
    DPVisObj* path = Load(AxialSh("0 0 100 0"), "/Pattern cs /P0 scn 0 0 100 100 re f");
    ASSERT_NE(path, nullptr);
    TestBand band(RIP_DEVICE_RGB, 100, 100);
    band.ctx->page = page;
    band.ctx->current = path;
    DPColour fill{}, stroke{};
    dpPathGetColours(path, &fill, &stroke, 0);
    // Makes sure that the content selected a pattern; with a plain colour the rest would prove
    // nothing.
    ASSERT_EQ(fill.space, DP_CS_PATTERN);
    PatternTile outer{};
    for (int mode = 0; mode < 2; mode++) {
        // Pass 0 acts as if drawing inside a tile's cell, pass 1 as if drawing text. Each pass
        // sets both fields, so that one condition alone is in force.
        band.ctx->currentTile = mode == 0 ? &outer : nullptr;
        band.ctx->glyphMode = mode == 1;
        DPColour out{};
        ASSERT_EQ(ripPatternCreate(band.ctx, &out, &fill, &path->bbox, nullptr, 1), 0);
        EXPECT_EQ(out.space, DP_CS_DEVICE_RGB) << mode;
        EXPECT_NEAR(out.comps[0], 0.5f, 1e-3) << mode;
        EXPECT_NEAR(out.comps[2], 0.5f, 1e-3) << mode;
        EXPECT_TRUE(After(path).empty()) << mode;
    }
    band.ctx->currentTile = nullptr;
    band.ctx->glyphMode = 0;
}

// Vertices of 8-bit fields: flag, x, y, r, g, b; vertex i at (10 i, 5 + 3 i).
std::string Mesh(const std::vector<int>& flags) {
    std::string data;
    // Vertex 2 with flag 1 becomes the bytes 1, 20, 11, 80, 0, 0. The red value 40 i fits a byte
    // up to i = 6, so a mesh of more than seven vertices would wrap.
    for (size_t i = 0; i < flags.size(); i++) {
        unsigned char v[6] = {
            uint8_t(flags[i]), uint8_t(10 * i), uint8_t(5 + 3 * i), uint8_t(40 * i), 0, 0};
        // The length is given because the record contains zero bytes, which would end a C string
        // early.
        data.append(reinterpret_cast<char*>(v), 6);
    }
    return data;
}

TEST_F(RipShading, MeshTrianglesInMeshOrder) {
    // Bare entries, as Load puts them in a stream's dictionary. Decoding 0 to 255 from 8 bits
    // leaves coordinates as they are, so byte 20 is x = 20, while colours scale to 0 to 1.
    const char* dict =
        "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
        "/BitsPerFlag 8 /Decode [0 255 0 255 0 1 0 1 0 1]";
    // Flag 0 starts a triangle of three new vertices, flag 1 keeps the previous triangle's last
    // two and flag 2 its first and last. So 0 0 0 2 2 gives a fan around vertex 0: (0, 1, 2), (0,
    // 2, 3), (0, 3, 4). Flag 3 is refused, and so is flag 1 on the first vertex, where there is no
    // triangle to continue.
    struct Case {
        std::vector<int> flags;
        std::vector<std::vector<int>> triangles;  // vertex numbers
        int result;
    } cases[] = {
        {{0, 0, 0, 1, 1, 1}, {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4, 5}}, 0},
        {{0, 0, 0, 2, 2}, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, 0},
        {{0, 0, 0, 3}, {}, KVN_ERR_RANGE},
        {{1, 0, 0}, {}, KVN_ERR_RANGE},
    };
    for (const Case& c : cases) {
        if (page) dpPageFree(page), page = nullptr;
        DPVisObj* path = Load(dict, "/S0 sh", Mesh(c.flags));
        ASSERT_NE(path, nullptr);
        TestBand band(RIP_DEVICE_RGB, 100, 100);
        int rc = Resolve(band, path);
        ASSERT_EQ(rc, c.result) << c.flags.size();
        if (rc) {
            EXPECT_STREQ(kvnErrorText(), "flag value out of range for addTriangleMeshToPath");
            kvnErrorClear();  // the next case starts clean
            ripPatternUndo(band.ctx);
            continue;
        }
        std::vector<DPVisObj*> objs = After(path);
        // The counts must match before the loop below uses t as an index into both lists.
        ASSERT_EQ(objs.size(), c.triangles.size());
        for (size_t t = 0; t < objs.size(); t++) {
            std::vector<std::pair<float, float>> pts;
            for (DPPathSeg* s = Segs(objs[t]); s; s = s->next)
                if (Op(s) == DP_SEG_MOVE || Op(s) == DP_SEG_LINE)
                    pts.push_back({s->coords[0], s->coords[1]});
            // A closing line back to the start may add a fourth point, so at least three are asked
            // for and only the first three compared.
            ASSERT_GE(pts.size(), 3u) << t;
            for (int k = 0; k < 3; k++) {
                // Turns the vertex number back into its position by the formula in Mesh: vertex 3
                // lies at (30, 14).
                int v = c.triangles[t][size_t(k)];
                EXPECT_FLOAT_EQ(pts[size_t(k)].first, 10.0f * float(v)) << t << " " << k;
                EXPECT_FLOAT_EQ(pts[size_t(k)].second, 5.0f + 3.0f * float(v)) << t << " " << k;
            }
        }
        ripPatternUndo(band.ctx);
    }
}

// The one-bit devices' joining of runs compares colours only: a path filled
// with a shading joins no run and is not expanded from its neighbour.
TEST_F(RipShading, JoinableRunsLeaveShadingsAlone) {
    DPVisObj* first =
        Load(AxialSh("0 0 100 0"), "0 g 0 0 10 10 re f /Pattern cs /P0 scn 20 20 50 50 re f");
    ASSERT_NE(first, nullptr);
    DPVisObj* shaded = dpVisObjGetNext(first);
    ASSERT_NE(shaded, nullptr);
    TestBand band(RIP_DEVICE_MONO, 100, 100);
    band.ctx->page = page;
    band.ctx->current = first;
    int identical = 1;
    // Asked first as a pair, then below as a run: getting the first path back with its neighbours
    // unchanged means that nothing was merged.
    EXPECT_EQ(ripPathsJoinable(band.ctx, first, shaded, &identical), 0);
    EXPECT_EQ(ripMarkJoinableRun(band.ctx, first), first);
    EXPECT_EQ(dpVisObjGetNext(first), shaded);
    EXPECT_EQ(dpVisObjGetNext(shaded), nullptr);
    // No edit was recorded, so this test has nothing to undo.
    EXPECT_EQ(band.ctx->patternEdits, nullptr);
}

// The render's edits are undone: the path is back in its place with its
// paint op and colour, and nothing follows it.
TEST_F(RipShading, UndoGivesTheListBack) {
    // The shading sits between two plain rectangles, so its links can be checked on both sides.
    DPVisObj* path =
        Load(AxialSh("10 50 90 50"), "0 0 1 rg 5 5 10 10 re f /S0 sh 1 0 0 rg 0 0 1 1 re f");
    ASSERT_NE(path, nullptr);
    DPVisObj* shaded = dpVisObjGetNext(path);
    ASSERT_NE(shaded, nullptr);
    DPVisObj* last = dpVisObjGetNext(shaded);
    // Read before Resolve, which may change it, to compare after the undo.
    uint16_t op = dpPathGetPaintOp(shaded);
    TestBand band(RIP_DEVICE_RGB, 100, 100);
    ASSERT_EQ(Resolve(band, shaded), 0) << kvnErrorText();
    // Proves that the expansion did move the path out of its place; otherwise the checks after the
    // undo would pass without testing anything.
    EXPECT_NE(dpVisObjGetNext(path), shaded);
    ripPatternUndo(band.ctx);
    EXPECT_EQ(dpVisObjGetNext(path), shaded);
    EXPECT_EQ(dpVisObjGetNext(shaded), last);
    // The backward link is checked too, as a list mended in one direction only would pass the two
    // lines above.
    EXPECT_EQ(dpVisObjGetPrev(last), shaded);
    EXPECT_EQ(dpPathGetPaintOp(shaded), op);
    DPColour fill{}, stroke{};
    dpPathGetColours(shaded, &fill, &stroke, 0);
    // The colour is again the shading itself that sh set, so the same page can be rendered and
    // expanded once more.
    EXPECT_EQ(fill.space, DP_CS_SHADE);
    EXPECT_EQ(dpVisObjAsPath(shaded)->patternMark, 0);
}

// A shading whose ColorSpace is a reference to an object the file lacks (a
// damaged file), or that has no ShadingType, paints grey 0.7 as one that
// cannot be drawn, through `sh`, a pattern fill and a pattern stroke; the
// page goes on.
TEST_F(RipShading, LostColourSpacePaintsTheStandIn) {
    // Load writes objects 1 to 6 only, so 99 refers to nothing.
    const std::string lost =
        std::string("<< /ShadingType 2 /ColorSpace 99 0 R /Coords [0 0 100 0] ") + "/Function " +
        kRedToBlue + " >>";
    // The stroke flag has to agree with the content: CS and SCN set the stroke colour, cs and scn
    // the fill colour, and Paint passes on just one of them.
    struct Case {
        const char* name;
        std::string shading, content;
        bool stroke;
    } cases[] = {
        {"sh", lost, "/S0 sh", false},
        {"pattern fill", lost, "/Pattern cs /P0 scn 0 0 100 100 re f", false},
        {"pattern stroke", lost, "/Pattern CS /P0 SCN 10 10 m 90 90 l S", true},
        {"no ShadingType", "<< /ColorSpace /DeviceRGB /Coords [0 0 100 0] >>",
         "/Pattern cs /P0 scn 0 0 100 100 re f", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPVisObj* path = Load(c.shading, c.content);
        ASSERT_NE(path, nullptr);
        TestBand band(RIP_DEVICE_RGB, 100, 100);
        int rc = 0;
        DPColour out = Paint(band, path, c.stroke, &rc);
        // Zero matters as much as the grey: an error code here would mean the damaged shading was
        // reported as a failure instead of being painted over.
        ASSERT_EQ(rc, 0) << kvnErrorText();
        EXPECT_EQ(out.space, DP_CS_DEVICE_RGB);
        for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(out.comps[i], 0.7f);
        ripPatternUndo(band.ctx);
    }
}

}  // namespace
