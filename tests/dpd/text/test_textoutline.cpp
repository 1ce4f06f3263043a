// Text to outlines: the range rules, what stays text, and the written pages
// held against pdffonts, pdftotext and their renders.
#include "dpd/text/dptextoutline.h"

#include <algorithm>
#include <string>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// n pages of text; `content` for every page, fonts F1 Helvetica and T3 a
// Type 3 font drawing a square for "a".
std::string textPages(int n, const std::string& content) {
    // Object numbers are fixed: 1 catalog, 2 page tree, 3 the one content stream every page
    // shares, 4 and 5 the fonts, 6 the Type 3 glyph procedure. Pages start at 10 so that any n
    // stays clear of them; n = 2 gives the kids "10 0 R 11 0 R ".
    PdfBuild b;
    std::string kids;
    for (int i = 0; i < n; i++) kids += std::to_string(10 + i) + " 0 R ";
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    // MediaBox and fonts sit on the page tree node and are inherited, so the page objects need
    // only a parent and contents.
    b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) +
                   " /MediaBox [0 0 300 200] /Resources << /Font << /F1 4 0 R /T3 5 0 R >> >> >>";
    b.objects[3] = PdfBuild::stream("", content);
    b.objects[4] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // Code 97 ("a") maps to /sq. The 1000-unit square times 0.001 is one text unit, so it is 20
    // points wide at size 20.
    b.objects[5] =
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 "
        "0] "
        "/CharProcs << /sq 6 0 R >> /Encoding << /Type /Encoding /Differences [97 /sq] >> "
        "/FirstChar 97 /LastChar 97 /Widths [1000] >>";
    b.objects[6] = PdfBuild::stream("", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f");
    for (int i = 0; i < n; i++)
        b.objects[10 + i] = "<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>";
    return b.classic();
}

// The kinds of the page's top-level objects: T text, P path.
std::string Kinds(DPDOC* d, int32_t n) {
    // The index n counts from 0. A page that can't be had gives "?", which matches no expected
    // string, while a page without objects gives "".
    DPPage* page = dpDocGetPage(d, n);
    if (!page) return "?";
    int status = 0;
    std::string out;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = o->next)
        out += o->kind == DP_VIS_TEXT ? 'T' : o->kind == DP_VIS_PATH ? 'P' : 'G';
    dpPageFree(page);
    return out;
}

class TextOutlineTest : public DocFileTest {
protected:
    void SetUp() override {
        DocFileTest::SetUp();
        // textPages names Helvetica without embedding it, so the glyph shapes have to come from a
        // font outside the PDF.
        dpSetBuiltInFontsDir(ZV_SOURCE_DIR "/resources/fonts");
    }
};

// Page numbers count from 0 and the last one is included, but 0, 0 means all pages. With five
// pages, 3 to 4 leaves page 1 as "T" and turns the "Hi" of page 5 into "PP", one path per glyph. A
// last page below the first is no error and changes nothing; 5 is one past the final index and is
// refused.
TEST_F(TextOutlineTest, PageRanges) {
    const std::string text = "BT /F1 20 Tf 10 100 Td (Hi) Tj ET";
    struct Case {
        const char* what;
        int32_t first, last;
        int rc;
        const char* kinds;  // of pages 1 and 5
    } cases[] = {
        {"0 0 is the whole document", 0, 0, 0, "PP|PP"},
        {"one page", 1, 1, 0, "T|T"},
        {"the last two", 3, 4, 0, "T|PP"},
        {"a last page below the first", 3, 2, 0, "T|T"},
        {"the page count as last page", 0, 5, KVN_ERR_RANGE, "T|T"},
        {"a negative first page", -1, 2, KVN_ERR_RANGE, "T|T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The conversion changes the open document, so each case needs its own.
        DPDOC* d = Open(textPages(5, text));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(dpDocCreateTextOutlines(d, c.first, c.last), c.rc);
        if (c.rc) {
            EXPECT_STREQ(kvnErrorText(),
                         "StartPage or endPage invalid for dpDocConvertTextToOutlines");
        }
        // Checked after refused ranges too: an error must leave the text as it was.
        EXPECT_EQ(Kinds(d, 0) + "|" + Kinds(d, 4), c.kinds);
        kvnErrorClear();  // each case starts clean
    }
    EXPECT_EQ(dpDocCreateTextOutlines(nullptr, 0, 0), KVN_ERR_TYPE_CHECK);
    EXPECT_STREQ(kvnErrorText(), "Invalid arguments to function dpDocCreateTextOutlines");
}

// The Tr mode decides the result: 0, 1 and 2 become paths with the matching paint operator, while
// invisible and Type 3 text stays text. A space has no outline, so its text object goes and
// nothing replaces it.
TEST_F(TextOutlineTest, WhatStaysText) {
    struct Case {
        const char* what;
        std::string content;
        const char* kinds;
        uint16_t paintOp;  // of the first path
    } cases[] = {
        {"filled text", "BT /F1 20 Tf 10 100 Td (ab) Tj ET", "PP", DP_PAINT_FILL},
        {"stroked text", "BT 1 Tr /F1 20 Tf 10 100 Td (a) Tj ET", "P", DP_PAINT_STROKE},
        {"filled and stroked text", "BT 2 Tr /F1 20 Tf 10 100 Td (a) Tj ET", "P",
         DP_PAINT_FILL_STROKE},
        {"invisible text", "BT 3 Tr /F1 20 Tf 10 100 Td (ab) Tj ET", "T", 0},
        {"clipping text", "BT 7 Tr /F1 20 Tf 10 100 Td (ab) Tj ET", "G", 0},
        {"Type 3 text", "BT /T3 20 Tf 10 100 Td (a) Tj ET", "T", 0},
        {"a space draws nothing", "BT /F1 20 Tf 10 100 Td ( ) Tj ET", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPDOC* d = Open(textPages(1, c.content));
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(dpDocCreateTextOutlines(d, 0, 0), 0) << kvnErrorText();
        EXPECT_EQ(Kinds(d, 0), c.kinds);
        // A paintOp of 0 marks the cases that leave no path to look at.
        if (c.paintOp) {
            DPPage* page = dpDocGetPage(d, 0);
            int status = 0;
            DPPathObj* p = dpVisObjAsPath(dpPageGetFirstVisual(page, &status));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->paintOp, c.paintOp);
            // Every subpath of the glyph is closed.
            int moves = 0, closes = 0;
            for (const DPPathSeg* s = p->segs; s; s = s->next) {
                moves += dpPathSegOp(s) == DP_SEG_MOVE;
                closes += dpPathSegOp(s) == DP_SEG_CLOSE;
            }
            EXPECT_GT(moves, 0);
            EXPECT_EQ(moves, closes);
            // The glyph lies where the text was drawn.
            EXPECT_GT(p->bbox.left, 9);
            // The first path is the "a", about 0.556 of 20 points wide from x = 10, so it ends
            // near 21. The limits are loose and only catch a wrong place or scale.
            EXPECT_LT(p->bbox.right, 40);
            EXPECT_GT(p->bbox.bottom, 95);
            EXPECT_LT(p->bbox.top, 125);
            dpPageFree(page);
        }
    }
}

// Written pages: no fonts left, no text found, the same ink as the text.
TEST_F(TextOutlineTest, WrittenPagesHoldNoText) {
    DPDOC* d = Open(textPages(2, "BT /F1 40 Tf 20 80 Td (Outline) Tj ET"));
    ASSERT_NE(d, nullptr);
    // Both pages must be converted, since pdffonts lists the fonts of the whole file.
    ASSERT_EQ(dpDocCreateTextOutlines(d, 0, 0), 0) << kvnErrorText();
    const std::string out = at("outlined.pdf");
    ASSERT_EQ(dpDocSerialise(out.c_str(), d, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(out).status, 0);
    ProcResult fonts = pdfFonts(out);
    ASSERT_EQ(fonts.status, 0);
    // Only the two heading lines.
    EXPECT_EQ(std::count(fonts.out.begin(), fonts.out.end(), '\n'), 2) << fonts.out;
    ProcResult text = pdfToText(out);
    EXPECT_EQ(text.out.find("Outline"), std::string::npos);
    // The outlines cover what the text covered: rendered, the dark pixels
    // of both agree closely.
    writeTextFile(at("source.pdf"), textPages(2, "BT /F1 40 Tf 20 80 Td (Outline) Tj ET"));
    auto render = [&](const std::string& pdf, const std::string& base) {
        // At 72 dpi one point is one pixel, so the page renders as 300 by 200. With -singlefile
        // the output is base.pgm, without a page number.
        checkers::run({"pdftoppm"}, {"-r", "72", "-gray", "-f", "1", "-l", "1", "-singlefile"},
                      {pdf, base});
        return readTextFile(base + ".pgm");
    };
    std::string a = render(at("source.pdf"), at("a")), b = render(out, at("b"));
    ASSERT_EQ(a.size(), b.size());
    const int w = 300, h = 200;
    ASSERT_GT(a.size(), size_t(w * h));
    // The pixels are the last 60000 bytes, one each, and what precedes them is the header. The
    // size check above keeps this unsigned subtraction from wrapping.
    const size_t header = a.size() - size_t(w * h);
    auto dark = [&](const std::string& im, int x, int y) {
        // Points off the page count as light, so near may probe past the edges. The cast matters
        // where char is signed: 200 would read as -56 and pass for dark.
        return x >= 0 && y >= 0 && x < w && y < h && uint8_t(im[header + size_t(y * w + x)]) < 128;
    };
    // The share of one render's dark pixels with a dark pixel of the other
    // within one pixel.
    auto near = [&](const std::string& p, const std::string& q) {
        int ink = 0, hit = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                if (!dark(p, x, y)) continue;
                ink++;
                bool found = false;
                for (int dy = -1; dy <= 1 && !found; dy++)
                    for (int dx = -1; dx <= 1 && !found; dx++) found = dark(q, x + dx, y + dy);
                hit += found;
            }
        // A blank render scores 0 and fails, instead of dividing by zero.
        return ink ? double(hit) / ink : 0.0;
    };
    // Both directions are needed: a against b drops when outlines are missing, b against a when
    // there is extra ink.
    EXPECT_GT(near(a, b), 0.97);
    EXPECT_GT(near(b, a), 0.97);
}

}  // namespace
