// The outline route of text drawing with a Type 1 program FreeType cannot
// load: accented glyphs drawn as base and accent, empty programs cached
// blank, placeholder boxes for text without a program, clipping text, and
// invisible text in outline mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpcachetree.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "rip/job/riprender.h"
#include "rip/text/ripglyph.h"
#include "rip/text/riptextrun.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/font/fontbuild.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/rip/ripbandfixture.h"
#include "tests/rip/ripcompare.h"
#include "tests/rip/rippagearea.h"
#include "tests/rip/text/riptextdraw.h"

namespace {

class RipOutlineTest : public DocFileTest {
protected:
    DPPage* page = nullptr;
    RawFontStruct raw{};
    DPFont* font = nullptr;

    void TearDown() override {
        if (font) font->rawFont = nullptr;  // the program is the test's
        if (page) dpPageFree(page);
        DocFileTest::TearDown();
    }
    // A page showing `content` in /F1, a WinAnsi Type 1 font without an
    // embedded program, whose program is then one made here: a box for A,
    // an acute, Aacute as A with the acute (seac), an empty B.
    bool OpenOutline(const std::string& content) {
        if (font) font->rawFont = nullptr;
        font = nullptr;
        if (page) dpPageFree(page);
        page = nullptr;
        raw = RawFontStruct{};
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 10 "
            "0 R >> >> /Contents 4 0 R >>";
        b.objects[4] = PdfBuild::stream("", content);
        b.objects[10] =
            "<< /Type /Font /Subtype /Type1 /BaseFont /Boxes /Encoding /WinAnsiEncoding >>";
        if (!Open(b.classic(), "outline.pdf")) return false;
        page = dpDocGetPage(doc, 0);
        if (!page || dpPageParse(page) != 0) return false;
        for (DPVisObj* o = page->listRoot.next; o && !font; o = dpVisObjWalkNext(o))
            if (o->kind == DP_VIS_TEXT) font = dpTextGetFont(o);
        if (!font) return false;
        raw.kind = DP_RAW_TYPE1;
        raw.charStrings = dpDictCreate(doc);
        raw.privateDict = dpDictCreate(doc);
        raw.dict = dpDictCreate(doc);
        if (!raw.charStrings || !raw.privateDict || !raw.dict) return false;
        dpDictPutNameStr(raw.dict, "FontName", "Boxes");
        Glyph(".notdef", "0 250 hsbw endchar");
        Glyph("A",
              "0 600 hsbw 20 0 rmoveto 300 0 rlineto 0 400 rlineto -300 0 rlineto "
              "closepath endchar");
        Glyph("acute",
              "0 300 hsbw 100 500 rmoveto 100 0 rlineto 0 100 rlineto -100 0 rlineto "
              "closepath endchar");
        Glyph("Aacute", "20 667 hsbw 20 0 0 65 194 seac");
        Glyph("B", "0 500 hsbw endchar");
        font->rawFont = &raw;
        return dpDocCreateFontCache(doc) == 0;
    }
    void Glyph(const char* name, const std::string& program) {
        std::string bytes = fb::type1Encrypt(fb::charstring(program, true));
        DPSTRING* s = dpStringCreate(doc->arena, bytes.data(), bytes.size());
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(dpDictPutStringObj(raw.charStrings, name, s), 0);
    }
    DPVisObj* Text() { return FirstText(page); }
    void Draw(TestBand& band) { DrawTexts(band, page); }
    StoredFont* Stored() {
        auto* cache = static_cast<DocFontCache*>(dpDocGetGlyphCache(doc));
        return cache ? cache->first : nullptr;
    }
    bool Cached(int32_t code) {
        GlyphTreeNode** link = Stored() ? cacheTreeFind(Stored(), code) : nullptr;
        return link && *link;
    }
};

// Aacute is drawn as A and acute, each cached under its own code; the
// composite code keeps no slot. B's empty program is cached blank and draws
// nothing.
TEST_F(RipOutlineTest, AccentedAndEmptyGlyphs) {
    ASSERT_TRUE(OpenOutline("BT /F1 50 Tf 20 20 Td (\\301) Tj ET"));
    TestBand band(RIP_DEVICE_GREY, 300, 200);
    Draw(band);
    ASSERT_NE(Stored(), nullptr);
    EXPECT_TRUE(Cached('A'));
    EXPECT_TRUE(Cached(0xB4));  // acute in WinAnsi
    EXPECT_FALSE(Cached(0xC1));
    EXPECT_EQ(Stored()->count, 2);
    // The base's box (x 21..36, y 20..40) and the accent above it.
    EXPECT_LT(band.Grey(28, 30), 128);
    EXPECT_LT(band.Grey(27, 48), 128);
    EXPECT_EQ(band.Grey(28, 44), 255);

    ASSERT_TRUE(OpenOutline("BT /F1 50 Tf 20 20 Td (BB) Tj ET"));
    TestBand blank(RIP_DEVICE_GREY, 300, 200);
    Draw(blank);
    ASSERT_TRUE(Cached('B'));
    GlyphTreeNode* node = *cacheTreeFind(Stored(), 'B');
    EXPECT_EQ(Stored()->glyphs[node->slot].blank, 1);
    EXPECT_EQ(Stored()->count, 1);
    EXPECT_EQ(blank.Changed(), 0);
}

// Without a program each glyph is a half-em square outline from its start.
TEST_F(RipOutlineTest, PlaceholderBoxes) {
    ASSERT_TRUE(OpenOutline("BT /F1 20 Tf 20 20 Td (AA) Tj ET"));
    TestBand band(RIP_DEVICE_GREY, 300, 200);
    band.ctx->page = page;
    ripDefaultCallbacks(&band.ctx->callbacks);
    DPVisObj* text = Text();
    ASSERT_EQ(ripDrawGlyphs(band.ctx, text, &text->quad, font, nullptr, nullptr, nullptr), 0)
        << kvnErrorText();
    // 20 points: squares of 10 from x 20 and from the second start, y 20..30.
    auto edge = [&](int32_t x, int32_t y) {
        return std::min({band.Grey(x - 1, y), band.Grey(x, y), band.Grey(x + 1, y)}) < 128;
    };
    EXPECT_TRUE(edge(20, 25));
    EXPECT_TRUE(edge(30, 25));
    EXPECT_EQ(band.Grey(25, 25), 255);
    DPTextObj* t = dpVisObjAsText(text);
    EXPECT_TRUE(edge(int32_t(t->chars->chars[1].x0 + 0.5f), 25));
}

// Clipping text limits the rectangle filled after it to its glyph; invisible
// text draws nothing but is filled in outline mode and keeps its mode.
TEST_F(RipOutlineTest, ClippingAndInvisibleText) {
    ASSERT_TRUE(OpenOutline("BT /F1 50 Tf 7 Tr 20 20 Td (A) Tj ET 0 0 1 rg 0 0 300 200 re f"));
    int32_t w = 0, h = 0;
    ASSERT_EQ(RipRenderRaw(doc, page, 72, RIP_DEVICE_GREY, at("clip.raw"), &w, &h), 0)
        << kvnErrorText();
    std::vector<uint8_t> rows = FileBytes(at("clip.raw"));
    ASSERT_EQ(rows.size(), size_t(300 * 200));
    auto grey = [&](int x, int y) { return rows[size_t(200 - 1 - y) * 300 + size_t(x)]; };
    EXPECT_LT(grey(28, 30), 128) << "inside the glyph";
    EXPECT_EQ(grey(100, 100), 255) << "outside the glyph";
    EXPECT_EQ(grey(10, 30), 255) << "left of the glyph";

    ASSERT_TRUE(OpenOutline("BT /F1 50 Tf 3 Tr 20 20 Td (A) Tj ET"));
    TestBand hidden(RIP_DEVICE_GREY, 300, 200);
    Draw(hidden);
    EXPECT_EQ(hidden.Changed(), 0);
    dpSetWireframeMode(1);
    TestBand outline(RIP_DEVICE_GREY, 300, 200);
    Draw(outline);
    dpSetWireframeMode(0);
    EXPECT_GT(outline.Changed(), 100);
    EXPECT_EQ(dpTextGetRenderMode(Text()), 3);
}

}  // namespace
