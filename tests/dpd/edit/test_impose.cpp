// Imposition: n-up sheets in four reading orders and booklets, checked by
// where each source page's form lands and by rendering the sheets.
#include "dpd/edit/dpimpose.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "dpd/edit/dpimport.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/dpd/ppmimage.h"

namespace {

// n pages of 600 x 800, page i drawing a full-page rectangle in colour
// (r, g, b) of its own and a black 60 x 60 square at its top-left corner;
// its content starts with the comment "%Pi".
std::string colouredPages(int n) {
    // Each page takes two object numbers, 10 + 2i for the page and 11 + 2i for its content, so
    // page 3 is object 16 with content 17. The page box stands on the parent node and is
    // inherited.
    PdfBuild b;
    std::string kids;
    for (int i = 0; i < n; i++) kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) +
                   " /MediaBox [0 0 600 800] >>";
    for (int i = 0; i < n; i++) {
        // The low three bits of the index choose red, green and blue. Page 0 would come out black
        // like its corner square, so it is made blue, and page 4 then has the same blue. The
        // colours are distinct for pages 0 to 3, which are the ones the rendering test uses.
        const int r = (i & 1) ? 255 : 0, g = (i & 2) ? 255 : 0, bl = (i & 4) || i == 0 ? 255 : 0;
        const std::string colour = std::to_string(r / 255) + " " + std::to_string(g / 255) + " " +
                                   std::to_string(bl / 255);
        b.objects[10 + 2 * i] =
            "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(11 + 2 * i) + " 0 R >>";
        // The line break after the page mark matters: a PDF comment runs to the end of its line
        // and would otherwise swallow the colour. The square covers x 0 to 60 and y 740 to 800.
        b.objects[11 + 2 * i] =
            PdfBuild::stream("", "%P" + std::to_string(i) + "\n" + colour +
                                     " rg 0 0 600 800 re f 0 g 0 740 60 60 re f");
    }
    return b.classic();
}

// The colour of page i as coloured Pages draws it.
void colourOf(int i, int rgb[3]) {
    // Has to follow the same bit rule as the drawing code above, the exception for page 0
    // included, or the rendered colours will not match.
    rgb[0] = (i & 1) ? 255 : 0;
    rgb[1] = (i & 2) ? 255 : 0;
    rgb[2] = (i & 4) || i == 0 ? 255 : 0;
}

// Where one source page went: its number and the centre of its placed box.
struct Placed {
    // Counts from 0, as written in the "%P" mark of the form's content. It is -1 if the form's
    // content has no such mark.
    int page;
    float cx, cy;
    float a;  // the matrix's x scale: negative when turned by 180 degrees
};

// Sheet makes an output document, Request fills in a job for it, and after the pages are combined
// Layout reads back from the output where each source page went. The fixture owns the output
// documents, so a test may stop at any ASSERT without leaking them.
class ImposeTest : public DocFileTest {
protected:
    // A new output document whose first page is the W x H sheet.
    DPDOC* Sheet(float w, float h) {
        DPDOC* out = dpDocNew();
        if (!out) return nullptr;
        // Recorded right after creation, so the document is freed in TearDown even if making its
        // page fails.
        outs.push_back(out);
        DPPage* page = dpPageCreateBlank(out);
        if (!page) return nullptr;
        const DPRect box{h, 0, 0, w};
        // The size is set twice, in the loaded page and in its dictionary through dpPageStoreBox,
        // so that the record and the stored page agree.
        page->mediaBox = page->cropBox = box;
        dpPageStoreBox(page, "MediaBox", &box);
        dpPageStoreBox(page, "CropBox", &box);
        dpDocAppendPage(out, page);
        // Only the loaded record is released. The appended page stays in the document through its
        // dictionary.
        dpPageFree(page);
        return out;
    }
    void TearDown() override {
        // The outputs made by Sheet are freed here; the base class then clears up what it opened
        // itself.
        for (DPDOC* d : outs) dpDocFree(d);
        DocFileTest::TearDown();
    }
    DPImposeRequest Request(DPDOC* out, DPImposeSource* source, int32_t perSheet, int32_t layout) {
        DPImposeRequest r{};
        r.outDoc = out;
        r.source = source;
        r.pagesPerSheet = perSheet;
        r.layout = layout;
        // In these three fields -1 means that nothing was asked for. The zeros from the
        // initialiser would not do: singleSheet counts from 0, so 0 would pick out the first
        // sheet.
        r.singleSheet = -1;
        r.numOutputPages = -1;
        r.border = -1;
        return r;
    }
    static std::string Decoded(DPStream* s) {
        std::string out;
        // A stream that cannot be started gives an empty string, which the callers treat like
        // content without a mark.
        if (dpStreamReset(s)) return out;
        char piece[4096];
        int64_t got;
        while ((got = dpStreamRead(s, piece, sizeof piece)) > 0) out.append(piece, size_t(got));
        return out;
    }
    // The pages drawn on each sheet, in drawing order: from each closing
    // stream's matrix and form (whose content names its page).
    std::vector<std::vector<Placed>> Layout(DPDOC* out) {
        std::vector<std::vector<Placed>> sheets;
        for (int32_t i = 0; i < out->pageCount; i++) {
            std::vector<Placed> placed;
            DPDict* dict = dpObjAsDict(dpDocGetObj(out, out->pageObjIds[i]));
            DPDict* res = dict ? dpDictValueDict(dict, "Resources") : nullptr;
            DPDict* xobjects = res ? dpDictValueDict(res, "XObject") : nullptr;
            // Contents may be a reference, so it is resolved first. A sheet whose Contents is not
            // an array skips the loop and ends up with an empty list.
            DPObj* contents = dict ? dpDocResolve(out, dpDictRawValue(dict, "Contents")) : nullptr;
            for (int32_t k = 0;
                 contents && contents->type == DP_ARRAY && k < dpArrayLen(contents->u.array); k++) {
                DPObj* s = dpDocResolve(out, dpArrayGetObj(contents->u.array, k));
                std::string text = s && s->type == DP_STREAM ? Decoded(s->u.stream) : "";
                float m[6];
                char name[64];
                size_t at = text.find("q\n");
                // The prefix test has to come first. It guarantees that "q\n" was found, at index
                // 2, so the scan starts at index 4, right at the matrix. Streams of another shape,
                // or with fewer than seven values read, are passed over. The limit of 63 leaves
                // room for the closing zero in name.
                if (text.rfind("Q\nq\n", 0) != 0 ||
                    sscanf(text.c_str() + at + 2, "%f %f %f %f %f %f cm\nq\n/%63s Do", &m[0], &m[1],
                           &m[2], &m[3], &m[4], &m[5], name) != 7)
                    continue;
                DPObj* form = xobjects ? dpDictValue(xobjects, name) : nullptr;
                std::string content =
                    form && form->type == DP_STREAM ? Decoded(form->u.stream) : "";
                // The form is found through the sheet's own XObject resources, so a wrong or
                // missing entry there shows up as page -1.
                int page = content.rfind("%P", 0) == 0 ? atoi(content.c_str() + 2) : -1;
                // The centre of the 600 x 800 page box.
                placed.push_back(Placed{page, m[0] * 300 + m[2] * 400 + m[4],
                                        m[1] * 300 + m[3] * 400 + m[5], m[0]});
            }
            // Added even when nothing was found, so that the index in the result is the index of
            // the output page.
            sheets.push_back(placed);
        }
        return sheets;
    }
    std::vector<DPDOC*> outs;
};

TEST_F(ImposeTest, ReadingOrdersAndGrids) {
    struct Case {
        const char* what;
        // Layout 0 fills rows from the left, 1 rows from the right, 2 columns from the left and 4
        // columns from the right. The value 3 is none of these and is treated like 0.
        int pages, perSheet, layout;
        // Centres and scales on the 1200 x 800 sheet. Two cells are 600 x 800 each: scale 1,
        // centres at x 300 and 900. Four cells are 600 x 400: the height decides, 400 / 800 = 0.5.
        // Six cells are 400 x 400, again 0.5, with centres at x 200, 600 and 1000.
        std::vector<std::vector<Placed>> expected;
    } cases[] = {
        {"5 pages 2-up: page 5 alone on the left",
         5,
         2,
         0,
         {{{0, 300, 400, 1}, {1, 900, 400, 1}},
          {{2, 300, 400, 1}, {3, 900, 400, 1}},
          {{4, 300, 400, 1}}}},
        {"right to left", 2, 2, 1, {{{0, 900, 400, 1}, {1, 300, 400, 1}}}},
        {"columns left to right, 4-up",
         4,
         4,
         2,
         {{{0, 300, 600, 0.5f}, {1, 300, 200, 0.5f}, {2, 900, 600, 0.5f}, {3, 900, 200, 0.5f}}}},
        {"columns right to left, 4-up",
         4,
         4,
         4,
         {{{0, 900, 600, 0.5f}, {1, 900, 200, 0.5f}, {2, 300, 600, 0.5f}, {3, 300, 200, 0.5f}}}},
        {"6-up is 3 x 2",
         6,
         6,
         0,
         {{{0, 200, 600, 0.5f},
           {1, 600, 600, 0.5f},
           {2, 1000, 600, 0.5f},
           {3, 200, 200, 0.5f},
           {4, 600, 200, 0.5f},
           {5, 1000, 200, 0.5f}}}},
        {"an unknown layout reads left to right", 2, 2, 3, {{{0, 300, 400, 1}, {1, 900, 400, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPDOC* src = Open(colouredPages(c.pages), "src.pdf");
        ASSERT_NE(src, nullptr);
        // The document starts with a single sheet. Five pages two at a time need three, so the run
        // has to add the other two itself.
        DPDOC* out = Sheet(1200, 800);
        ASSERT_NE(out, nullptr);
        // No sides are given, so the source pages are used in their own order.
        DPImposeSource source{src, nullptr, 0};
        DPImposeRequest r = Request(out, &source, c.perSheet, c.layout);
        ASSERT_EQ(dpCombinePages(&r), 0) << kvnErrorText();
        std::vector<std::vector<Placed>> got = Layout(out);
        // Must stop the test on a mismatch, because the loops below index the expected lists by
        // the sheets found.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t s = 0; s < got.size(); s++) {
            ASSERT_EQ(got[s].size(), c.expected[s].size()) << "sheet " << s;
            for (size_t k = 0; k < got[s].size(); k++) {
                EXPECT_EQ(got[s][k].page, c.expected[s][k].page) << "sheet " << s << " cell " << k;
                // The positions are computed from matrices read back out of the stream's decimal
                // text, so they are compared with a small tolerance.
                EXPECT_NEAR(got[s][k].cx, c.expected[s][k].cx, 0.01)
                    << "sheet " << s << " cell " << k;
                EXPECT_NEAR(got[s][k].cy, c.expected[s][k].cy, 0.01)
                    << "sheet " << s << " cell " << k;
                EXPECT_NEAR(got[s][k].a, c.expected[s][k].a, 0.001);
            }
        }
    }
}

TEST_F(ImposeTest, SingleSheetsBookletsAndTurns) {
    DPDOC* src = Open(colouredPages(9), "src.pdf");
    ASSERT_NE(src, nullptr);
    // Sheet 1 of a 4-up run: pages 5 to 8 on output page 0, nothing added.
    DPDOC* out = Sheet(1200, 800);
    DPImposeSource source{src, nullptr, 0};
    DPImposeRequest r = Request(out, &source, 4, 0);
    // Counts from 0: with four pages to a sheet, sheet 1 holds the pages with index 4 to 7. All
    // nine pages would have needed three sheets, but the output keeps its one page.
    r.singleSheet = 1;
    ASSERT_EQ(dpCombinePages(&r), 0) << kvnErrorText();
    ASSERT_EQ(out->pageCount, 1);
    std::vector<std::vector<Placed>> got = Layout(out);
    ASSERT_EQ(got[0].size(), 4u);
    for (int k = 0; k < 4; k++) EXPECT_EQ(got[0][size_t(k)].page, 4 + k);

    // A booklet: the first side leaves its left cell empty; with turns the
    // second sheet's pages are upside down.
    const int32_t side0[] = {-1, 0}, side1[] = {1, 2};
    const DPImposeSide sides[] = {{side0, 2}, {side1, 2}};
    for (int turn = 0; turn < 2; turn++) {
        SCOPED_TRACE(turn ? "turned" : "upright");
        out = Sheet(1200, 800);
        DPImposeSource booklet{src, sides, 2};
        r = Request(out, &booklet, 2, DP_IMPOSE_BOOKLET);
        // One output page for each of the two sides.
        r.numOutputPages = 2;
        r.rotateAlternate = turn;
        ASSERT_EQ(dpCombinePages(&r), 0) << kvnErrorText();
        got = Layout(out);
        ASSERT_EQ(got.size(), 2u);
        // An empty cell draws nothing and so leaves no entry. Page 0 is the only one on the sheet
        // and sits in the right cell, centred at x 900.
        ASSERT_EQ(got[0].size(), 1u);
        EXPECT_EQ(got[0][0].page, 0);
        EXPECT_NEAR(got[0][0].cx, 900, 0.01);
        // Checked in both runs: the first sheet stays upright even when alternate sheets are
        // turned.
        EXPECT_GT(got[0][0].a, 0);
        ASSERT_EQ(got[1].size(), 2u);
        EXPECT_EQ(got[1][0].page, 1);
        EXPECT_EQ(got[1][1].page, 2);
        // A turn by 180 degrees negates the x scale, so its sign tells whether the sheet was
        // turned.
        EXPECT_EQ(got[1][0].a < 0, turn == 1);
        // Turned or not, each page stays centred in its cell.
        EXPECT_NEAR(got[1][0].cx, 300, 0.01);
        EXPECT_NEAR(got[1][1].cy, 400, 0.01);
    }
}

TEST_F(ImposeTest, RefusalsBeforeAnythingIsPlaced) {
    DPDOC* src = Open(colouredPages(5), "src.pdf");
    ASSERT_NE(src, nullptr);
    DPImposeSource source{src, nullptr, 0};
    struct Case {
        const char* what;
        float w, h;
        // The 8-up row is refused for its number alone. In the next row five pages two at a time
        // need three sheets, but only two are allowed.
        int perSheet, outputPages;
        float margin;
        int rc;
        const char* message;
        // The run with too few output pages has already added its second sheet when it is refused,
        // hence 2. The other refusals leave the one sheet they were given.
        int sheetsAfter;
    } cases[] = {
        {"8 per sheet", 1200, 800, 8, -1, 0, KVN_ERR_NOT_IN_SCOPE,
         "Invalid pagesPerSheet argument to dpImposeDocuments", 1},
        {"too few output pages", 1200, 800, 2, 2, 0, KVN_ERR_RANGE,
         "Impose pages exceeds number of pages in the document", 2},
        {"an empty sheet", 0, 800, 2, -1, 0, KVN_ERR_INVALID_ARG, "empty sheet", 1},
        {"margins that leave no cell", 1200, 800, 2, -1, 400, KVN_ERR_INVALID_ARG, "margins", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPDOC* out = Sheet(c.w, c.h);
        DPImposeRequest r = Request(out, &source, c.perSheet, 0);
        r.numOutputPages = c.outputPages;
        r.marginLeft = r.marginRight = c.margin;
        EXPECT_EQ(dpCombinePages(&r), c.rc);
        // The expected text needs to be only a part of the message, so short words such as
        // "margins" are enough.
        EXPECT_NE(std::string(kvnErrorText()).find(c.message), std::string::npos) << kvnErrorText();
        EXPECT_EQ(out->pageCount, c.sheetsAfter);
        kvnErrorClear();  // each case starts clean
    }
}

// The records the rasteriser keeps per page: the run of the page's number
// is found in the sorted list, and the document frees the blocks.
TEST_F(ImposeTest, ImposeRecordsOfAPage) {
    DPDOC* doc = Open(colouredPages(6), "src.pdf");
    ASSERT_NE(doc, nullptr);
    // Sorted by page number, as the lookup expects. Page 2 has two records, at index 1 and 2, so
    // its row below is index 1 with count 2; pages 1 and 3 have none.
    const int32_t numbers[] = {0, 2, 2, 5};
    doc->imposeRecordCount = 4;
    doc->imposeRecords = static_cast<DPImposeRecord*>(calloc(4, sizeof(DPImposeRecord)));
    for (int32_t i = 0; i < 4; i++) {
        doc->imposeRecords[i].pageNumber = numbers[i];
        // Allocated with malloc because the document takes these blocks over and frees them. One
        // record has no second block, which the release has to accept.
        doc->imposeRecords[i].first = malloc(8);
        doc->imposeRecords[i].second = i == 1 ? nullptr : malloc(16);
    }
    struct Case {
        int32_t page;
        int32_t index;  // -1: none
        int32_t count;
    } cases[] = {{0, 0, 1}, {1, -1, 0}, {2, 1, 2}, {3, -1, 0}, {5, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        DPPage* page = dpDocGetPage(doc, c.page);
        ASSERT_NE(page, nullptr);
        // Starts at -1, so a 0 after the call proves that the count was written even when no
        // record was found.
        int32_t count = -1;
        const DPImposeRecord* r = dpPageGetImposeRecords(page, &count);
        // The result points into the document's own array and is no copy, so it must not be used
        // once the records have been freed.
        EXPECT_EQ(r, c.index < 0 ? nullptr : doc->imposeRecords + c.index);
        EXPECT_EQ(count, c.count);
        dpPageFree(page);
    }
    dpDocFreeImposeRecords(doc);
    EXPECT_EQ(doc->imposeRecords, nullptr);
    EXPECT_EQ(doc->imposeRecordCount, 0);
    // Page 2 had two records before. After the release the lookup finds an empty list and answers
    // null with a count of 0.
    DPPage* page = dpDocGetPage(doc, 2);
    int32_t count = -1;
    EXPECT_EQ(dpPageGetImposeRecords(page, &count), nullptr);
    EXPECT_EQ(count, 0);
    dpPageFree(page);
    // Records left on a document are freed with it (the sanitiser sees leaks).
    doc->imposeRecordCount = 1;
    // calloc leaves the second block null. Nothing in the test frees this record; that is left to
    // the release of the document.
    doc->imposeRecords = static_cast<DPImposeRecord*>(calloc(1, sizeof(DPImposeRecord)));
    doc->imposeRecords[0].first = malloc(4);
}

// The sheets rendered: each page's colour at its cell's centre and its
// black corner square where the turn puts it.
TEST_F(ImposeTest, RenderedSheetsShowEachPageInItsCell) {
    DPDOC* src = Open(colouredPages(4), "src.pdf");
    ASSERT_NE(src, nullptr);
    const int32_t side0[] = {0, 1}, side1[] = {2, 3};
    const DPImposeSide sides[] = {{side0, 2}, {side1, 2}};
    struct Case {
        const char* what;
        int perSheet, layout;
        bool booklet;
    } cases[] = {{"2-up", 2, 0, false}, {"4-up", 4, 0, false}, {"turned booklet", 2, 5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPDOC* out = Sheet(1200, 800);
        DPImposeSource source{src, c.booklet ? sides : nullptr, c.booklet ? 2 : 0};
        DPImposeRequest r = Request(out, &source, c.perSheet, c.layout);
        // A booklet takes its pages from the two sides, so it gets two output pages, and the
        // second one is turned.
        if (c.booklet) r.numOutputPages = 2, r.rotateAlternate = 1;
        ASSERT_EQ(dpCombinePages(&r), 0) << kvnErrorText();
        ASSERT_EQ(dpDocSerialise(at("sheets.pdf").c_str(), out, 0, 0, 0, 0, nullptr, 0), 0)
            << kvnErrorText();
        ASSERT_EQ(qpdfCheck(at("sheets.pdf")).status, 0);
        // The expected places come from the document in memory and the pixels from the saved file,
        // so the two have to agree.
        std::vector<std::vector<Placed>> layout = Layout(out);
        for (size_t s = 0; s < layout.size(); s++) {
            std::string base = at("sheet");
            // At 36 dots per inch one pixel covers two PDF units, so the 1200 x 800 sheet becomes
            // 600 x 400 pixels. pdftoppm counts pages from 1, hence s + 1, and -singlefile keeps
            // the page number out of the output name.
            ProcResult pr = checkers::run({"pdftoppm"},
                                          {"-r", "36", "-f", std::to_string(s + 1), "-l",
                                           std::to_string(s + 1), "-singlefile"},
                                          {at("sheets.pdf"), base});
            ASSERT_EQ(pr.status, 0);
            PpmImage im = ppmRead(readTextFile(base + ".ppm"));
            ASSERT_EQ(im.width, 600);
            for (const Placed& p : layout[s]) {
                int rgb[3];
                colourOf(p.page, rgb);
                // Turns sheet units into a pixel. PDF measures y from the bottom and the image
                // from the top, so y is taken from 800 first: the point (300, 400) is pixel 150,
                // 200.
                auto pixel = [&](float x, float y, int ch) {
                    int px = int(x / 2), py = int((800 - y) / 2);
                    return int(
                        im.rgb[(size_t(py) * size_t(im.width) + size_t(px)) * 3 + size_t(ch)]);
                };
                for (int ch = 0; ch < 3; ch++)
                    EXPECT_NEAR(pixel(p.cx, p.cy, ch), rgb[ch], 8) << p.page;
                // The square sits 30 page units in from the top-left corner,
                // or from the bottom-right one when turned; scaled by |a|.
                const float k = std::fabs(p.a), sign = p.a < 0 ? -1.0f : 1.0f;
                // Points at the middle of the 60 unit square. Page 0 two-up has its centre at
                // (300, 400), which gives (30, 770) near the top left; a turned page in the same
                // cell gives (570, 30) near the bottom right.
                const float mx = p.cx + sign * (-300 + 30) * k, my = p.cy + sign * (400 - 30) * k;
                // All three channels must be dark. Every page colour used here has at least one
                // full channel, so a square in the wrong corner fails the check.
                for (int ch = 0; ch < 3; ch++) EXPECT_LT(pixel(mx, my, ch), 40) << p.page;
            }
        }
    }
}

}  // namespace
