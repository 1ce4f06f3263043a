// Text drawn from FreeType glyphs: render modes and declined colours, the
// stored font serving a second drawing, when sub-pixel glyphs are made, how
// glyph bytes become opacities, glyphs too large for one bitmap, and the
// space mark.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/font/dpcachetree.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/text/dptext.h"
#include "rip/job/ripdraw.h"
#include "rip/text/riptext.h"
#include "rip/text/riptextrun.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/rip/ripbandfixture.h"
#include "tests/rip/ripcompare.h"
#include "tests/rip/rippagearea.h"

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class RipTextTest : public DocFileTest {
protected:
    DPPage* page = nullptr;

    void TearDown() override {
        if (page) dpPageFree(page);
        DocFileTest::TearDown();
    }
    // A page drawing `content` with DejaVu Sans embedded as /F1 and a
    // colour space /None that paints nothing.
    bool OpenText(const std::string& content) {
        if (!std::filesystem::exists(kDejaVu)) return false;
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 "
            "10 0 R >> /ColorSpace << /None [/Separation /None /DeviceGray << /FunctionType 2 "
            "/Domain [0 1] /C0 [1] /C1 [0] /N 1 >>] >> >> /Contents 4 0 R >>";
        b.objects[4] = PdfBuild::stream("", content);
        b.objects[10] =
            "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 32 /LastChar 126 "
            "/Encoding /WinAnsiEncoding /FontDescriptor 11 0 R >>";
        b.objects[11] =
            "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /ItalicAngle 0 "
            "/FontBBox [-1021 -463 1793 1232] /Ascent 928 /Descent -236 /CapHeight 729 "
            "/StemV 80 /FontFile2 12 0 R >>";
        b.objects[12] = PdfBuild::stream("", readTextFile(kDejaVu));
        if (!Open(b.classic())) return false;
        page = dpDocGetPage(doc, 0);
        return page && dpPageParse(page) == 0 && dpDocCreateFontCache(doc) == 0;
    }
    std::vector<DPVisObj*> Texts() {
        std::vector<DPVisObj*> out;
        for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
            if (o->kind == DP_VIS_TEXT) out.push_back(o);
        return out;
    }
    // Draws every text object of the page into the band.
    void Draw(TestBand& band) {
        band.ctx->page = page;
        band.ctx->arena = kvnChainCreate(65536);
        RipCallbacks cb;
        ripDefaultCallbacks(&cb);
        band.ctx->callbacks = cb;
        for (DPVisObj* t : Texts()) {
            kvnErrorClear();  // each object starts clean
            EXPECT_EQ(ripDrawTextRun(band.ctx, t, &cb, nullptr), 0) << kvnErrorText();
        }
        if (auto* f = static_cast<StoredFont*>(band.ctx->currentFont)) f->locks--;
        band.ctx->currentFont = nullptr;
        kvnChainDestroy(band.ctx->arena);
        band.ctx->arena = nullptr;
    }
    DocFontCache* Cache() { return static_cast<DocFontCache*>(dpDocGetGlyphCache(doc)); }
};

// Render modes: 0 fills, 1 strokes, 2 both, 3 nothing; a fill the colour
// set-up declines draws nothing, but mode 2 still strokes.
TEST_F(RipTextTest, RenderModesAndDeclinedColours) {
    struct Case {
        const char* name;
        const char* content;
        bool ink;
    } cases[] = {
        {"fill", "BT /F1 80 Tf 20 40 Td (HI) Tj ET", true},
        {"stroke", "BT /F1 80 Tf 2 w 1 Tr 20 40 Td (HI) Tj ET", true},
        {"invisible", "BT /F1 80 Tf 3 Tr 20 40 Td (HI) Tj ET", false},
        {"declined fill", "BT /F1 80 Tf /None cs 1 scn 20 40 Td (HI) Tj ET", false},
        {"declined fill, mode 2", "BT /F1 80 Tf /None cs 1 scn 2 w 2 Tr 20 40 Td (HI) Tj ET", true},
        {"declined stroke, mode 1", "BT /F1 80 Tf /None CS 1 SCN 2 w 1 Tr 20 40 Td (HI) Tj ET",
         false},
    };
    std::vector<int32_t> changed;
    for (const Case& c : cases) {
        if (page) dpPageFree(page);
        page = nullptr;
        if (!OpenText(c.content)) GTEST_SKIP() << "DejaVu Sans not installed";
        TestBand band(RIP_DEVICE_GREY, 300, 200);
        Draw(band);
        changed.push_back(band.Changed());
        EXPECT_EQ(band.Changed() > 100, c.ink) << c.name << " " << band.Changed();
        EXPECT_EQ(band.Changed() == 0, !c.ink) << c.name;
    }
    // Stroked outlines cover less than filled shapes of that size and more
    // than none; the two fills of mode 0 land on the glyphs' places.
    EXPECT_LT(changed[1], changed[0] * 2);
}

// Mode 3 draws nothing but the editing marks: the box around edited
// Unicode text, 60 % of the quad about its centre.
TEST_F(RipTextTest, InvisibleTextDrawsOnlyEditingMarks) {
    if (!OpenText("BT /F1 80 Tf 3 Tr 20 40 Td (HI) Tj ET")) GTEST_SKIP() << "no DejaVu Sans";
    DPVisObj* text = Texts().at(0);
    TestBand band(RIP_DEVICE_GREY, 300, 200);
    band.ctx->page = page;
    RipCallbacks cb;
    ripDefaultCallbacks(&cb);
    dpVisObjAsText(text)->textFlags |= DP_TEXT_IS_UNICODE;
    CharString* glyphs = dpTextDupCharString(text);
    DPFont* font = dpTextGetFont(text);
    EXPECT_EQ(ripDrawText(band.ctx, text, &text->quad, font, font->rawFont, glyphs, nullptr), 0);
    free(glyphs);
    DPRect box{};
    quadBounds(&box, &text->quad);
    float cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
    float hw = (box.right - box.left) * 0.3f, hh = (box.top - box.bottom) * 0.3f;
    int32_t marked = 0, stray = 0;
    for (int32_t y = 1; y <= 200; y++)
        for (int32_t x = 0; x < 300; x++) {
            if (band.Grey(x, y) == 255) continue;
            marked++;
            bool onBox = (std::fabs(std::fabs(x + 0.5f - cx) - hw) <= 1.5f &&
                          std::fabs(y - 0.5f - cy) <= hh + 1.5f) ||
                         (std::fabs(std::fabs(y - 0.5f - cy) - hh) <= 1.5f &&
                          std::fabs(x + 0.5f - cx) <= hw + 1.5f);
            stray += !onBox;
        }
    EXPECT_GT(marked, 50);
    EXPECT_EQ(stray, 0);
}

// Clipping text puts its glyphs into the clip, not onto the page: the grey
// rectangle filled after it shows only inside the letter, and nothing is
// drawn in the text's own black.
TEST_F(RipTextTest, ClippingTextLimitsWhatFollows) {
    if (!OpenText("BT /F1 120 Tf 7 Tr 20 40 Td (H) Tj ET 0.5 g 0 0 300 200 re f"))
        GTEST_SKIP() << "no DejaVu Sans";
    int32_t w = 0, h = 0;
    ASSERT_EQ(RipRenderRaw(doc, page, 72, RIP_DEVICE_GREY, at("clip.raw"), &w, &h), 0);
    std::vector<uint8_t> rows = FileBytes(at("clip.raw"));
    ASSERT_EQ(rows.size(), size_t(w) * size_t(h));
    int32_t grey = 0, black = 0;
    for (uint8_t v : rows) grey += v > 100 && v < 160, black += v < 64;
    // H of 120 points: two stems and a bar, far less than the page.
    EXPECT_GT(grey, 1000);
    EXPECT_LT(grey, w * h / 4);
    EXPECT_EQ(black, 0);
}

// A second drawing at the same scale takes every glyph from the stored
// font: FreeType renders nothing more and the cache does not grow.
TEST_F(RipTextTest, SecondDrawingComesFromTheStoredFont) {
    if (!OpenText("BT /F1 30 Tf 10 40 Td (Hello glyphs) Tj ET")) GTEST_SKIP() << "no DejaVu";
    TestBand first(RIP_DEVICE_GREY, 300, 200);
    uint64_t before = ripTextGlyphsRendered();
    Draw(first);
    uint64_t rendered = ripTextGlyphsRendered() - before;
    EXPECT_GE(rendered, 8u);
    int32_t entries = Cache()->entries;
    EXPECT_EQ(uint64_t(entries), rendered);
    TestBand second(RIP_DEVICE_GREY, 300, 200);
    before = ripTextGlyphsRendered();
    Draw(second);
    EXPECT_EQ(ripTextGlyphsRendered(), before);
    EXPECT_EQ(Cache()->entries, entries);
    EXPECT_EQ(memcmp(first.ctx->bandBitmap, second.ctx->bandBitmap, size_t(first.ctx->bandBytes)),
              0);
    // Another device does not share the stored font.
    TestBand rgb(RIP_DEVICE_RGB, 300, 200);
    before = ripTextGlyphsRendered();
    Draw(rgb);
    EXPECT_EQ(ripTextGlyphsRendered() - before, rendered);
}

// Glyphs land on the quarter pixel of their origin: a stem drawn a quarter
// pixel further right puts its ink a quarter pixel further right, and the
// one drawn whole pixels further on reuses the stored rendering.
TEST_F(RipTextTest, GlyphsArePlacedToAQuarterPixel) {
    const double xs[] = {20, 60.25, 100.5, 140.75, 181};
    std::string content;
    for (double x : xs) content += "BT /F1 40 Tf " + std::to_string(x) + " 40 Td (l) Tj ET ";
    if (!OpenText(content)) GTEST_SKIP() << "no DejaVu";
    TestBand band(RIP_DEVICE_GREY, 300, 200);
    const uint64_t before = ripTextGlyphsRendered();
    Draw(band);
    EXPECT_EQ(ripTextGlyphsRendered() - before, 4u);
    // The ink's centre across, in the 40 columns from x0.
    auto centre = [&](int32_t x0) {
        double ink = 0, moment = 0;
        for (int32_t row = 0; row < 200; row++)
            for (int32_t x = x0; x < x0 + 40; x++) {
                const double v = 255.0 - band.Pixel(x, row)[0];
                ink += v, moment += v * x;
            }
        return ink > 0 ? moment / ink : -1.0;
    };
    const double first = centre(int32_t(xs[0]) - 10);
    ASSERT_GT(first, 0);
    for (size_t i = 1; i < 5; i++) {
        SCOPED_TRACE(xs[i]);
        EXPECT_NEAR(centre(int32_t(xs[i]) - 10) - first, xs[i] - xs[0], 0.03);
    }
}

// Sub-pixel glyphs are made only on the RGB devices, when asked and not
// printing.
TEST_F(RipTextTest, SubPixelGlyphsOnlyOnScreenRgb) {
    if (!OpenText("BT /F1 30 Tf 10 40 Td (Wave) Tj ET")) GTEST_SKIP() << "no DejaVu";
    struct Case {
        int32_t device;
        int32_t printing;
        bool subPixel;
    } cases[] = {{RIP_DEVICE_RGB, 0, true},   {RIP_DEVICE_RGB, 1, false},
                 {RIP_DEVICE_GREY, 0, false}, {RIP_DEVICE_GREY_DITHER, 0, false},
                 {RIP_DEVICE_MONO, 0, false}, {RIP_DEVICE_CMYK, 0, false}};
    for (const Case& c : cases) {
        dpDocFreeFontCache(doc);
        ASSERT_EQ(dpDocCreateFontCache(doc), 0);
        TestBand band(c.device, 300, 200);
        band.ctx->subPixelHinting = 1;
        band.ctx->printing = c.printing;
        Draw(band);
        ASSERT_NE(Cache()->first, nullptr) << c.device;
        StoredFont* f = Cache()->first;
        ASSERT_GT(f->count, 0);
        for (int32_t i = 0; i < f->count; i++)
            EXPECT_EQ(f->metrics[i].subPixel != 0, c.subPixel) << c.device << " " << c.printing;
        EXPECT_GT(band.Changed(c.device == RIP_DEVICE_CMYK ? 0 : 255), 0) << c.device;
    }
}

// Glyph bytes to opacities: a set bit of a one-bit glyph paints at the
// opacity whatever its neighbours; a grey byte v at opacity x (1 - v / 255);
// 255 paints nothing.
TEST(RipGlyphBitmap, BytesBecomeOpacities) {
    TestBand band(RIP_DEVICE_GREY, 16, 8);
    DPColour black = Colour(0);
    band.ctx->opacity = 0.5f;
    const uint8_t mono[2] = {0xA5, 0xFF};  // row 0: 10100101, row 1: all set
    RipGlyphBitmap one{mono, 8, 2, 1, 0, 0, 1, 0, 0};
    band.ctx->pendingGlyphX = 0, band.ctx->pendingGlyphY = 0;
    ripDrawGlyphBitmap(band.ctx, &one, &black);
    EXPECT_EQ(band.ctx->opacity, 0.5f);
    for (int32_t x = 0; x < 8; x++) {
        EXPECT_EQ(band.Grey(x, 1), (0xA5 & (0x80 >> x)) ? 127 : 255) << x;
        EXPECT_EQ(band.Grey(x, 2), 127) << x;
    }
    const uint8_t grey[4] = {0, 51, 204, 255};
    RipGlyphBitmap eight{grey, 4, 1, 4, 10, 3, 0, 0, 0};
    band.ctx->opacity = 1.0f;
    ripDrawGlyphBitmap(band.ctx, &eight, &black);
    // new = (1 - a) x 255, a = 1 - v / 255, truncated.
    const int expected[4] = {0, 51, 204, 255};
    for (int i = 0; i < 4; i++) EXPECT_NEAR(band.Grey(10 + i, 4), expected[i], 1) << i;
    band.ctx->opacity = 0.5f;
    const uint8_t half[1] = {0};
    RipGlyphBitmap h{half, 1, 1, 1, 14, 5, 0, 0, 0};
    ripDrawGlyphBitmap(band.ctx, &h, &black);
    EXPECT_NEAR(band.Grey(14, 6), 127, 1);
}

// A glyph larger than one bitmap may be (3,000 pt at scale 1 is far past
// 2,048 pixels) is filled from its outline and never cached.
TEST_F(RipTextTest, HugeGlyphIsFilledFromItsOutline) {
    if (!OpenText("BT /F1 3000 Tf -400 -300 Td (I) Tj ET")) GTEST_SKIP() << "no DejaVu";
    TestBand band(RIP_DEVICE_GREY, 300, 200);
    uint64_t before = ripTextGlyphsRendered();
    Draw(band);
    EXPECT_EQ(ripTextGlyphsRendered(), before);
    EXPECT_EQ(Cache()->entries, 0);
    EXPECT_GT(band.Changed(), 1000);
}

// The space mark of a box 10 high at yScale 1: a two-pixel square centred
// across the box and 4 above its bottom; none without a box.
TEST(RipSpaceMark, CentredFourAboveTheBottom) {
    TestBand band(RIP_DEVICE_GREY, 40, 40);
    band.ctx->defaultColours[0] = Colour(0);
    EXPECT_EQ(ripDrawSpaceMark(band.ctx, nullptr, nullptr), 0);
    EXPECT_EQ(band.Changed(), 0);
    DPRect box{20, 10, 10, 30};  // top, left, bottom, right
    EXPECT_EQ(ripDrawSpaceMark(band.ctx, nullptr, &box), 0);
    // Centre (20, 14): the square spans x 19..21 and y 13..15.
    int32_t sumX = 0, sumY = 0, n = 0;
    for (int32_t y = 1; y <= 40; y++)
        for (int32_t x = 0; x < 40; x++)
            if (band.Grey(x, y) != 255) sumX += x, sumY += y, n++;
    ASSERT_GT(n, 0);
    EXPECT_LE(n, 9);
    EXPECT_NEAR(float(sumX) / n + 0.5f, 20.0f, 0.6f);
    EXPECT_NEAR(float(sumY) / n - 0.5f, 14.0f, 0.6f);
}

}  // namespace
