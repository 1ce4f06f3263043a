// Type 3 glyphs: the char-map and coverage sizes, a glyph's procedure run
// once for every occurrence, the codes that draw nothing, blank glyphs, the
// direct route of stroked and pattern-painted text, the document left
// unmodified, and a page of coloured, uncoloured, even-odd and image-mask
// glyphs held against pdftoppm and mutool.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/font/dpcachetree.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/text/dptext.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnsignal.h"
#include "global/text/ichar.h"
#include "rip/job/riprender.h"
#include "rip/text/riptextrun.h"
#include "rip/text/riptype3.h"
#include "tests/checkers.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/rip/ripbandfixture.h"
#include "tests/rip/ripcompare.h"
#include "tests/rip/rippagearea.h"
#include "tests/rip/text/riptextdraw.h"

namespace {

// The glyphs of font /T3: a red square (d0, its own colour), a triangle and
// an even-odd ring (d1, the text's colour), an 8 x 8 stencil (d1) and a
// procedure that paints nothing.
PdfBuild Type3File(const std::string& content) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Resources << /Font << /T3 10 0 "
        "R >> >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", content);
    b.objects[10] =
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 500] /FontMatrix [0.001 0 0 0.001 0 "
        "0] /CharProcs << /sq 11 0 R /tri 12 0 R /ring 13 0 R /mask 14 0 R /none 15 0 R >> "
        "/Encoding << /Type /Encoding /Differences [97 /sq /tri /ring /mask /none] >> "
        "/FirstChar 97 /LastChar 101 /Widths [550 550 550 550 550] /Resources << >> >>";
    b.objects[11] = PdfBuild::stream("", "500 0 d0 1 0 0 rg 50 50 400 400 re f");
    b.objects[12] = PdfBuild::stream("", "500 0 0 0 500 500 d1 50 50 m 450 50 l 250 450 l f");
    b.objects[13] =
        PdfBuild::stream("", "500 0 0 0 500 500 d1 50 50 400 400 re 150 150 200 200 re f*");
    b.objects[14] = PdfBuild::stream(
        "",
        "500 0 0 0 500 500 d1 q 400 0 0 400 50 50 cm BI /IM true /W 8 /H 8 /BPC 1 /F /AHx "
        "ID 0F0F0F0FF0F0F0F0> EI Q");
    b.objects[15] = PdfBuild::stream("", "500 0 0 0 0 0 d1");
    return b;
}

class RipType3Test : public DocFileTest {
protected:
    DPPage* page = nullptr;

    void TearDown() override {
        if (page) dpPageFree(page);
        DocFileTest::TearDown();
    }
    bool OpenType3(const std::string& content) {
        if (page) dpPageFree(page);
        page = nullptr;
        if (!Open(Type3File(content).classic(), "type3.pdf")) return false;
        page = dpDocGetPage(doc, 0);
        return page && dpPageParse(page) == 0;
    }
    // Draws every text object into the band at 150 dpi.
    void Draw(TestBand& band) {
        band.ctx->xScale = band.ctx->yScale = 150.0f / 72.0f;
        DrawTexts(band, page);
    }
    DocFontCache* Cache() { return static_cast<DocFontCache*>(dpDocGetGlyphCache(doc)); }
    int32_t Entries() { return Cache() ? Cache()->entries : 0; }
    StoredFont* Stored() { return Cache() ? Cache()->first : nullptr; }
};

// Sides rounded to whole pixels and up to multiples of 3, 5 slack rows
// under the char map and under the coverage map.
TEST(RipType3Geometry, MapSizes) {
    struct Case {
        double w, h;
        int32_t mapWidth, mapRows;
        uint64_t mapBytes;
        int32_t width, rows, stride;
        uint64_t bitmapBytes;
    } cases[] = {
        {10, 11, 12, 12, 204, 4, 4, 4, 36},
        {10, 7, 12, 9, 168, 4, 3, 4, 32},
        {1, 1, 3, 3, 24, 1, 1, 1, 6},
        {8.6, 5.4, 9, 6, 99, 3, 2, 3, 21},
    };
    for (const Case& c : cases) {
        RipType3MapSize s;
        ripType3MapGeometry(c.w, c.h, &s);
        EXPECT_EQ(s.mapWidth, c.mapWidth) << c.w << "x" << c.h;
        EXPECT_EQ(s.mapRows, c.mapRows) << c.w << "x" << c.h;
        EXPECT_EQ(s.mapBytes, c.mapBytes) << c.w << "x" << c.h;
        EXPECT_EQ(s.width, c.width) << c.w << "x" << c.h;
        EXPECT_EQ(s.rows, c.rows) << c.w << "x" << c.h;
        EXPECT_EQ(s.stride, c.stride) << c.w << "x" << c.h;
        EXPECT_EQ(s.bitmapBytes, c.bitmapBytes) << c.w << "x" << c.h;
    }
}

// Filled text: a glyph met twice is rendered once into its slot and blitted
// twice; a procedure that paints nothing is a blank slot; the document is
// left as it was. Stroked and pattern-painted text are drawn directly and
// cache nothing (a pattern that cannot be painted leaves the text black).
TEST_F(RipType3Test, CachedAndDirectRoutes) {
    struct Case {
        const char* name;
        const char* content;
        int32_t entries;  // glyphs cached
        bool ink;
    } cases[] = {
        {"filled twice", "BT /T3 24 Tf 0 0 1 rg 20 20 Td (bb) Tj ET", 1, true},
        {"filled, three glyphs", "BT /T3 24 Tf 0 0 1 rg 20 20 Td (bcbcb) Tj ET", 2, true},
        {"blank", "BT /T3 24 Tf 20 20 Td (e) Tj ET", 1, false},
        {"stroked", "BT /T3 24 Tf 1 Tr 0 0 1 RG 20 20 Td (bc) Tj ET", 0, true},
        {"pattern", "BT /T3 24 Tf /Pattern cs /P0 scn 20 20 Td (bc) Tj ET", 0, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(OpenType3(c.content)) << c.name;
        if (Cache()) dpDocFreeFontCache(doc);
        int32_t edits = dpPageGetEditCount(page);
        int modified = dpDocIsModified(doc);
        TestBand band(RIP_DEVICE_RGB, 420, 320);
        Draw(band);
        EXPECT_EQ(Entries(), c.entries) << c.name;
        EXPECT_EQ(band.Changed() > 0, c.ink) << c.name;
        EXPECT_EQ(dpPageGetEditCount(page), edits) << c.name;
        EXPECT_EQ(dpDocIsModified(doc), modified) << c.name;
        if (c.entries && c.ink) {
            // Drawn again, the glyphs come from their slots: nothing more is cached.
            int32_t clock = Cache()->clock;
            Draw(band);
            EXPECT_EQ(Entries(), c.entries) << c.name;
            EXPECT_EQ(Cache()->clock, clock) << c.name;
            StoredFont* f = Stored();
            ASSERT_NE(f, nullptr);
            EXPECT_NE(f->glyphs[0].bitmap, nullptr) << c.name;
            EXPECT_EQ(f->glyphs[0].stride, f->glyphs[0].mapWidth / 3) << c.name;
        }
        if (std::string(c.name) == "blank") {
            ASSERT_NE(Stored(), nullptr);
            EXPECT_EQ(Stored()->glyphs[0].blank, 1);
        }
    }
}

// Codes of 256 and above and 0xE002 draw nothing.
TEST_F(RipType3Test, CodesThatDrawNothing) {
    ASSERT_TRUE(OpenType3("BT /T3 24 Tf 20 20 Td (b) Tj ET"));
    DPVisObj* text = FirstText(page);
    ASSERT_NE(text, nullptr);
    DPTextObj* t = dpVisObjAsText(text);
    TestBand band(RIP_DEVICE_GREY, 200, 150);
    band.ctx->page = page;
    ripDefaultCallbacks(&band.ctx->callbacks);
    band.ctx->drawGlyphsDirect = 1;
    RawFontStruct* raw = t->font->rawFont;
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(ripDrawType3Char(t->font, text, raw, band.ctx, 300, t->fill, &t->chars->chars[0]), 0);
    EXPECT_EQ(band.Changed(), 0);
    CharStringEntry e = t->chars->chars[0];
    e.code = 0xE002;
    EXPECT_EQ(ripDrawType3Glyph(t->font, text, raw, band.ctx, &e, -1, t->fill), 0);
    EXPECT_EQ(band.Changed(), 0);
    e.code = 'b';
    EXPECT_EQ(ripDrawType3Glyph(t->font, text, raw, band.ctx, &e, -1, t->fill), 0);
    EXPECT_GT(band.Changed(), 0);
}

// Fills that fault while a glyph is drawn into its char map: the first one.
int gFaults = 0;
int FaultingFill(RenderContext* ctx, const RipPoint* points, int32_t count, const DPColour* colour,
                 float lineWidth) {
    if (ctx->type3Saved && gFaults == 0) {
        gFaults++;
        raise(SIGSEGV);
    }
    return ripFillPolygon(ctx, points, count, colour, lineWidth);
}

// A clip save that faults while a glyph is drawn where it stands: the text
// object is abandoned.
int FaultingSave(RenderContext* ctx) {
    if (ctx->type3Saved && gFaults == 0) {
        gFaults++;
        raise(SIGSEGV);
    }
    return ripSaveClip(ctx);
}

// A fault inside a glyph's procedure abandons that object of the glyph, one
// in the glyph's own drawing the text object; the band, its clip, the
// writers and the glyph modes are the page's again afterwards, and the rest
// of the page is drawn (glyphs after it cached as usual).
TEST_F(RipType3Test, FaultInsideAGlyph) {
    kvnSignalsInstall();
    ASSERT_TRUE(
        OpenType3("BT /T3 24 Tf 0 0 1 rg 20 20 Td (a) Tj ET BT /T3 24 Tf 0 0 1 rg 20 20 "
                  "Td (c) Tj ET 1 0 0 rg 150 20 30 30 re f"));
    RipCallbacks callbacks;
    ripDefaultCallbacks(&callbacks);
    callbacks.saveClip = FaultingSave;
    gFaults = 0;
    int32_t w = 0, h = 0;
    ASSERT_EQ(RipRenderRaw(doc, page, 72, RIP_DEVICE_RGB, at("save.raw"), &w, &h, &callbacks), 0)
        << kvnErrorText();
    std::vector<uint8_t> rows = FileBytes(at("save.raw"));
    EXPECT_EQ(gFaults, 1);
    EXPECT_EQ(Entries(), 2) << "a found drawn directly, c cached";
    ASSERT_EQ(rows.size(), size_t(200 * 150 * 3));
    EXPECT_EQ(rows[(size_t(150 - 1 - 35) * 200 + 165) * 3], 255) << "the square after the text";

    ASSERT_TRUE(OpenType3("BT /T3 24 Tf 0 0 1 rg 20 20 Td (bc) Tj ET 1 0 0 rg 150 20 30 30 re f"));
    callbacks.saveClip = ripSaveClip;
    callbacks.fillPolygon = FaultingFill;
    gFaults = 0;
    ASSERT_EQ(RipRenderRaw(doc, page, 72, RIP_DEVICE_RGB, at("fault.raw"), &w, &h, &callbacks), 0)
        << kvnErrorText();
    EXPECT_EQ(gFaults, 1);
    EXPECT_EQ(kvnContext()->trappedSignal, SIGSEGV);
    rows = FileBytes(at("fault.raw"));
    ASSERT_EQ(rows.size(), size_t(200 * 150 * 3));
    auto pixel = [&](int x, int y) {
        const uint8_t* p = &rows[(size_t(150 - 1 - y) * 200 + size_t(x)) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(pixel(165, 35), (std::vector<int>{255, 0, 0})) << "the square after the text";
    // The ring (c) from x 20 + 13.2: its frame drawn in blue.
    int blue = 0;
    for (int x = 33; x < 46; x++)
        for (int y = 21; y < 32; y++) blue += pixel(x, y) == std::vector<int>{0, 0, 255};
    EXPECT_GT(blue, 10);
}

// The page of the four glyphs at 24 and 9.5 points in blue at 150 dpi, RGB,
// held against both peers relative to how far they differ from each other.
TEST_F(RipType3Test, GlyphPageAgainstPeers) {
    const char* content =
        "BT /T3 24 Tf 0 0 1 rg 20 90 Td (abcd) Tj ET\n"
        "BT /T3 9.5 Tf 0 0 1 rg 20 40 Td (abcd) Tj ET\n";
    ASSERT_TRUE(OpenType3(content));
    std::string file = at("type3.pdf");
    Image ours;
    ours.channels = 3;
    ASSERT_EQ(
        RipRenderRaw(doc, page, 150, RIP_DEVICE_RGB, at("type3.raw"), &ours.width, &ours.height), 0)
        << kvnErrorText();
    ours.pixels = FileBytes(at("type3.raw"));
    ASSERT_EQ(ours.pixels.size(), size_t(ours.width) * size_t(ours.height) * 3);
    ExpectLikePeers(ours, file, 150, at("type3.ppm"), 2.0, 2.0);
}

}  // namespace
