// Imposition commands: the booklet page orders and the margins read from
// command elements, and whole jobs of the server program whose sheets are
// read back with pdftotext and qpdf.
#include <cstring>
#include <string>
#include <vector>

#include "dpd/edit/dpimpose.h"
#include "dpd/file/dpdoc.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "runway2/document/kvndoc.h"
#include "tests/dpd/minijson.h"
#include "tests/zadevodediz/commands/assemblejob.h"
#include "zadevodediz/commands/tscmd_impose.h"

namespace {

using ImposeCmdTest = CmdTest;
using Lists = std::vector<std::vector<int32_t>>;

// Each case wraps its settings in a <C> element and runs loadImposePageOrder on them alone,
// without a document. The lists hold page indices counted from 0, two per sheet side from left to
// right, and -1 marks a blank half. Unless explicit pages are given, outputPages is the number of
// sides: nine pages are filled up to twelve places, and 12 / 2 = 6.
TEST_F(ImposeCmdTest, BookletOrders) {
    struct Case {
        const char* name;
        int32_t pages;
        const char* settings;
        // Without duplex the larger number moves from side to side: 7 0, then 1 6. With duplex it
        // stays on the left, 7 0 then 6 1, because every second side is turned by 180 degrees when
        // the sheet is made, as BookletSheetsHoldTheirPages checks.
        int duplex;
        // One inner list per booklet. Within a full booklet of n places the two halves of a side
        // add up to n - 1. With nine pages in twelve places the pairs are 11 0, 1 10, 9 2, 3 8, 7
        // 4 and 5 6, and the places 9, 10 and 11, which have no page, become -1.
        Lists lists;
        // A last booklet of one page takes one side rather than two, so nine pages in fours need 2
        // + 2 + 1 = 5 sides, while ten pages need 6. Explicit <Pages> lists leave the count at -1.
        int32_t outputPages;
    } cases[] = {
        {"4 pages", 4, "", 0, {{3, 0, 1, 2}}, 2},
        {"8 pages", 8, "", 0, {{7, 0, 1, 6, 5, 2, 3, 4}}, 4},
        {"8 pages duplex", 8, "", 1, {{7, 0, 6, 1, 5, 2, 4, 3}}, 4},
        {"9 pages", 9, "", 0, {{-1, 0, 1, -1, -1, 2, 3, 8, 7, 4, 5, 6}}, 6},
        {"9 pages in fours",
         9,
         "<PagesPerBooklet>4</PagesPerBooklet>",
         0,
         {{0, 3, 2, 1}, {4, 7, 6, 5}, {-1, 8}},
         5},
        {"10 pages in fours",
         10,
         "<PagesPerBooklet>4</PagesPerBooklet>",
         0,
         {{3, 0, 1, 2}, {7, 4, 5, 6}, {-1, 8, 9, -1}},
         6},
        {"5 pages duplex", 5, "", 1, {{-1, 0, -1, 1, -1, 2, 4, 3}}, 4},
        {"one page per booklet, duplex",
         3,
         "<PagesPerBooklet>1</PagesPerBooklet>",
         1,
         {{-1, 0}, {-1, 1}, {-1, 2}},
         3},
        {"more per booklet than pages",
         4,
         "<PagesPerBooklet>40</PagesPerBooklet>",
         0,
         {{3, 0, 1, 2}},
         2},
        {"explicit order", 4, "<Pages>4 1 2 3</Pages>", 0, {{3, 0, 1}}, -1},
        {"explicit order, closing space", 4, "<Pages>4 1 2 3 </Pages>", 0, {{3, 0, 1, 2}}, -1},
        {"two explicit lists, empty halves",
         4,
         "<Pages>-1 0 2 </Pages><Pages>3  4 </Pages>",
         0,
         {{-1, -1, 1}, {2, 3}},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSImposeOrder order;
        // In an explicit list a number counts once a blank follows it: "4 1 2 3" gives three
        // entries and "4 1 2 3 " gives four. A doubled blank adds no entry, 0 and -1 both read as
        // a blank half, and each <Pages> element makes a list of its own.
        ASSERT_EQ(loadImposePageOrder(Xml(std::string("<C>") + c.settings + "</C>"), c.pages,
                                      c.duplex, &order),
                  0)
            << kvnErrorText();
        EXPECT_EQ(order.lists, c.lists);
        EXPECT_EQ(order.outputPages, c.outputPages);
    }
    // Settings that are not numbers must be refused with the offending word and its tag. Only the
    // word at fault is named: in "1 two " the 1 is read before the refusal.
    struct Bad {
        const char* xml;
        const char* message;
    } bad[] = {{"<C><PagesPerBooklet>x</PagesPerBooklet></C>", "'x' in tag PagesPerBooklet\n"},
               {"<C><Pages>1 two </Pages></C>", "'two' in tag Pages\n"}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.xml);
        TSImposeOrder order;
        EXPECT_EQ(loadImposePageOrder(Xml(b.xml), 4, 0, &order), KVN_ERR_INVALID_ARG);
        // The whole text is compared, including the closing newline. The error is not cleared
        // between the two cases, so the second message must replace the first rather than be added
        // to it.
        EXPECT_STREQ(kvnErrorText(), b.message);
    }
}

// A missing <Margin> is no error, but once the element is there all four edges are required and
// <Border> stays optional. The edges are read in the order top, left, bottom, right, and reading
// stops at the first one that is missing or not a number.
TEST_F(ImposeCmdTest, MarginsNeedAllFourEdges) {
    struct Case {
        const char* xml;
        int rc;
        // These are the values left in the request, also after a failure. Without <Bottom>, the
        // top and left already stored stay at 1 and 2, while the right edge stays 0 although the
        // XML gives 4, since it is never reached.
        float top, left, bottom, right, border;
        const char* message;
    } cases[] = {
        {"<C/>", 0, 0, 0, 0, 0, -1, nullptr},
        {"<C><Margin><Top>1</Top><Left>2.5</Left><Bottom>3</Bottom><Right>4</Right></Margin></C>",
         0, 1, 2.5f, 3, 4, -1, nullptr},
        {"<C><Margin><Top>1</Top><Left>2</Left><Bottom>3</Bottom><Right>4</Right>"
         "<Border>0.5</Border></Margin></C>",
         0, 1, 2, 3, 4, 0.5f, nullptr},
        {"<C><Margin><Top>1</Top><Left>2</Left><Right>4</Right></Margin></C>", KVN_ERR_READ_FAILED,
         1, 2, 0, 0, -1, "Unable to read xml file, <Bottom> tag missing for <Margin>"},
        {"<C><Margin><Top>a</Top></Margin></C>", KVN_ERR_INVALID_ARG, 0, 0, 0, 0, -1,
         "'a' in tag Top\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        kvnErrorClear();  // each case starts clean
        // The request starts all zero, so the -1 expected for the border has to come from
        // tsReadImposeMargins. It is there even when an edge is refused, which means it is set
        // before the edges can fail.
        DPImposeRequest r{};
        EXPECT_EQ(tsReadImposeMargins(Xml(c.xml), &r), c.rc);
        // Exact comparison of floats works here because the fractions used, 2.5 and 0.5, have
        // exact binary values. A case with a value such as 0.1 would need its expected number
        // written as a float too.
        EXPECT_EQ(r.marginTop, c.top);
        EXPECT_EQ(r.marginLeft, c.left);
        EXPECT_EQ(r.marginBottom, c.bottom);
        EXPECT_EQ(r.marginRight, c.right);
        EXPECT_EQ(r.border, c.border);
        if (c.message) {
            EXPECT_TRUE(MessageIs(c.message)) << kvnErrorText();
        }
    }
}

// An n-up count without a grid, or a booklet naming a page the document
// lacks, fails and leaves the open document, which still saves whole.
TEST_F(ImposeCmdTest, RefusedImpositionKeepsTheDocument) {
    Open("GeoTopo-komprimiert.pdf");
    ctx.newDocumentPath = strdup(ZV_SOURCE_DIR "/resources/New Document.pdf");
    // The pointer is kept to show that a refused command leaves the same document object in the
    // context, not an equal copy or a half-built replacement.
    KVNDoc* before = ctx.doc;
    EXPECT_EQ(Run("<Command Name=\"Impose PDF\"><PagesPerSheet>3</PagesPerSheet></Command>"),
              KVN_ERR_NOT_IN_SCOPE);
    EXPECT_EQ(ctx.doc, before);
    EXPECT_EQ(kvnDocGetPageCount(ctx.doc), 117u);
    // A booklet whose order names a page beyond the document.
    EXPECT_EQ(Run("<Command Name=\"Impose Booklet\"><Pages>1 500 </Pages></Command>"),
              KVN_ERR_RANGE);
    EXPECT_EQ(ctx.doc, before);
    // The count is checked as well as the pointer, because pages could have been added to or
    // removed from the same object before the refusal.
    EXPECT_EQ(kvnDocGetPageCount(ctx.doc), 117u);
    // mkstemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal. The descriptor is closed at once because the document is saved
    // by path.
    char out[] = "/tmp/zvimposeXXXXXX";
    int fd = mkstemp(out);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(dpDocSerialise(out, kvnDocGetEngineDoc(ctx.doc), 0, 0, 0, 0, nullptr, 0), 0)
        << kvnErrorText();
    EXPECT_EQ(PageCount(out), 117);
    unlink(out);
}

// ---------------------------------------------------------------------------
// Whole jobs

using ImposeJobTest = AssembleJobTest;

// The halves of the sheet sides of an eight-page booklet (the template's
// A4 portrait sheet): pdftotext of each half, and whether the page's words,
// which stand near its top, are in the upper half of the sheet (a page
// turned by 180 degrees has them in the lower half).
TEST_F(ImposeJobTest, BookletSheetsHoldTheirPages) {
    // Each page made here carries one word, P and its number, so a single word read from half a
    // sheet tells which page was placed there.
    writeTextFile("eight.pdf", numberedPages(8));
    struct Case {
        const char* name;
        const char* settings;
        // Two entries per side, left half first: the half h of side s is at (s - 1) * 2 + h. They
        // are the indices of the eight-page orders in BookletOrders plus one, so 7 0 1 6 becomes
        // P8 P1 P2 P7.
        std::vector<std::string> halves;
        // One entry per side, since both pages of a side are turned together. With duplex the
        // second and fourth sides are upside down.
        std::vector<bool> upright;
    } cases[] = {
        {"single-sided", "", {"P8", "P1", "P2", "P7", "P6", "P3", "P4", "P5"}, {1, 1, 1, 1}},
        {"duplex", "<Duplex/>", {"P8", "P1", "P7", "P2", "P6", "P3", "P5", "P4"}, {1, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobOK("eight.pdf", std::string("<Commands><Command Name=\"Impose Booklet\">") + c.settings +
                               "</Command></Commands>");
        EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
        // This must stop the test on a wrong count, because the loop below indexes the sheet
        // dictionaries for sides 1 to 4.
        ASSERT_EQ(PageCount("out.pdf"), 4);
        std::vector<Json> sheets = PageDicts("out.pdf");
        for (int side = 1; side <= 4; side++) {
            SCOPED_TRACE(side);
            EXPECT_EQ(Numbers(sheets[size_t(side - 1)]["/MediaBox"]),
                      (std::vector<double>{0, 0, 595, 842}));
            for (int half = 0; half < 2; half++) {
                const std::string& want = c.halves[size_t((side - 1) * 2 + half)];
                // The sheet is 595 points wide: the left half covers 0 to 297 and the right half
                // 298 to 595. Comparing with exactly one word also catches a neighbouring page
                // that reaches over the fold.
                const int x = half * 298;
                EXPECT_EQ(Words(AreaText("out.pdf", side, x, 0, 297, 842)),
                          std::vector<std::string>{want});
                // 421 is half of the sheet's 842 points. An upright page has its word in this
                // area, while a turned page leaves the area empty, so the number of words found
                // tells the direction.
                const std::string upper = AreaText("out.pdf", side, x, 0, 297, 421);
                EXPECT_EQ(Words(upper).size() == 1, bool(c.upright[size_t(side - 1)])) << upper;
            }
        }
    }
}

// GeoTopo 4-up: the words of pages 1 to 4 in the quadrants of sheet 1, rows
// first or (TopToRight) columns first.
TEST_F(ImposeJobTest, NUpPlacesPagesInReadingOrder) {
    const std::string geo = Corpus("GeoTopo-komprimiert.pdf");
    // The words come from the source pages themselves and serve as the reference for both layouts.
    std::vector<std::vector<std::string>> words;
    for (int page = 1; page <= 4; page++) words.push_back(Words(PageText(geo, page)));
    struct Case {
        const char* layout;
        // The array goes from page to quadrant. With topToRight the second page lies below the
        // first, in quadrant 2, and the third starts the right column in quadrant 1.
        int quadrantOf[4];  // page i's quadrant: 0 top left, 1 top right, 2 bottom left, 3 bottom
                            // right
    } cases[] = {{"", {0, 1, 2, 3}}, {"<Layout>topToRight</Layout>", {0, 2, 1, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        JobOK(geo, std::string(
                       "<Commands><Command Name=\"Impose PDF\"><PagesPerSheet>4</PagesPerSheet>") +
                       c.layout + "</Command></Commands>");
        // 117 pages at four to a sheet fill 29 sheets and leave one page over, which takes a
        // thirtieth.
        EXPECT_EQ(PageCount("out.pdf"), 30);
        for (int i = 0; i < 4; i++) {
            SCOPED_TRACE(i + 1);
            const int q = c.quadrantOf[i];
            // The remainder of q by 2 gives the column and the quotient the row: quadrant 2 starts
            // at (0, 421) and quadrant 3 at (298, 421).
            const std::string area = AreaText("out.pdf", 1, (q % 2) * 298, (q / 2) * 421, 297, 421);
            // Nine words in ten are enough, because text extracted from a scaled page need not
            // split into exactly the same words as the original.
            EXPECT_GE(WordShare(words[size_t(i)], Words(area)), 0.9) << area;
        }
    }
    // This runs after the loop and so checks the output of the last layout, topToRight.
    ProcResult check = qpdfCheck("out.pdf");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// Pages of two A4 files side by side, 10 points apart, on the open
// document's first three pages.
TEST_F(ImposeJobTest, ImposeFilesPlacesPagesSideBySide) {
    const std::string four = Corpus("pdflatex-4-pages.pdf"), multi = Corpus("multicolumn.pdf");
    // The first file is also the open document. It has four pages and <NumPages> is 3, so three
    // pages are replaced by pairs and the fourth stays, which is why four pages are expected
    // below.
    JobOK(four, "<Commands><Command Name=\"Impose Files\"><File>" + four + "</File><File>" + multi +
                    "</File><NumPages>3</NumPages></Command></Commands>");
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    std::vector<Json> pages = PageDicts("out.pdf");
    ASSERT_EQ(pages.size(), 4u);
    for (int page = 1; page <= 3; page++) {
        SCOPED_TRACE(page);
        std::vector<double> media = Numbers(pages[size_t(page - 1)]["/MediaBox"]);
        ASSERT_EQ(media.size(), 4u);
        // Two A4 widths of about 595.28 points and the gap of 10 make 1200.55. The height remains
        // that of one A4 page, so the pages are neither scaled nor stacked.
        EXPECT_NEAR(media[2] - media[0], 1200.55, 0.01);
        EXPECT_NEAR(media[3] - media[1], 841.89, 0.01);
        const std::vector<std::string> placed = Words(PageText("out.pdf", page));
        // Both source pages with this number must be found on the one output page. Either check
        // alone would pass if the other file had been left out.
        EXPECT_GE(WordShare(Words(PageText(four, page)), placed), 0.9);
        EXPECT_GE(WordShare(Words(PageText(multi, page)), placed), 0.9);
    }
}

// Each case is a whole job with one bad setting. In this table a missing tag gives code 11, a word
// that is not a number 24, and a page or sheet count out of range 19. Two files are the least
// Impose Files takes, so a single one counts as a missing <File>. Eight pages at two per sheet
// need four sheets, so <NumOutputPages> 2 is refused.
TEST_F(ImposeJobTest, RefusedImpositionsReportTheirSetting) {
    writeTextFile("eight.pdf", numberedPages(8));
    struct Case {
        const char* name;
        const char* command;
        const char* code;
        const char* message;
    } cases[] = {
        {"no pages per sheet", "<Command Name=\"Impose PDF\"/>", "11",
         "Unable to read xml file, <PagesPerSheet> tag missing for <Impose PDF>"},
        {"no grid", "<Command Name=\"Impose PDF\"><PagesPerSheet>3</PagesPerSheet></Command>", "25",
         "Invalid pagesPerSheet argument to dpImposeDocuments"},
        {"margin without bottom",
         "<Command Name=\"Impose PDF\"><PagesPerSheet>4</PagesPerSheet><Margin><Top>1</Top>"
         "<Left>1</Left><Right>1</Right></Margin></Command>",
         "11", "Unable to read xml file, <Bottom> tag missing for <Margin>"},
        {"sheet choice not a number",
         "<Command Name=\"Impose PDF\"><PagesPerSheet>4</PagesPerSheet><SinglePage>one</SinglePage>"
         "</Command>",
         "24", "'one' in tag SinglePage"},
        {"too few sheets",
         "<Command Name=\"Impose PDF\"><PagesPerSheet>2</PagesPerSheet><NumOutputPages>2"
         "</NumOutputPages></Command>",
         "19", "Impose pages exceeds number of pages in the document"},
        {"booklet page beyond the document",
         "<Command Name=\"Impose Booklet\"><Pages>1 9 </Pages></Command>", "19", ""},
        {"booklet count not a number",
         "<Command Name=\"Impose Booklet\"><PagesPerBooklet>four</PagesPerBooklet></Command>", "24",
         "'four' in tag PagesPerBooklet"},
        {"booklet margin",
         "<Command Name=\"Impose Booklet\"><Margin><Top>1</Top></Margin></Command>", "11",
         "<Left> tag missing for <Margin>"},
        {"one file", "<Command Name=\"Impose Files\"><File>eight.pdf</File></Command>", "11",
         "Unable to read xml file, <File> tag missing for <Impose Files>"},
        {"pages beyond a file",
         "<Command Name=\"Impose Files\"><File>eight.pdf</File><File>eight.pdf</File><NumPages>9"
         "</NumPages></Command>",
         "19", "Page number 9 of 8 pages"},
        {"a file that is no PDF",
         "<Command Name=\"Impose Files\"><File>eight.pdf</File><File>job.xml</File></Command>",
         nullptr, ""},
        {"page count not a number",
         "<Command Name=\"Impose Files\"><File>eight.pdf</File><File>eight.pdf</File><NumPages>x"
         "</NumPages></Command>",
         "24", "'x' in tag NumPages"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = Job(
            std::string("<ZadevOdediz><Input><File>eight.pdf</File></Input><Output><File>out.pdf"
                        "</File></Output><Commands>") +
            c.command + "</Commands></ZadevOdediz>");
        ExpectRefused(status, c.code, c.message);
        // No case is meant to write a file, so nothing is removed between them. A stray output
        // from one case would make the later ones fail as well.
        EXPECT_FALSE(std::filesystem::exists("out.pdf"));
    }
}

// The lowest numbers the commands read are taken as numbers below 1 are,
// without wrapping round: a sheet choice below 1 makes every sheet, a page
// below 1 is refused.
TEST_F(ImposeJobTest, LowestNumbersDoNotWrap) {
    writeTextFile("eight.pdf", numberedPages(8));
    auto run = [&](const std::string& command) {
        return Job(
            "<ZadevOdediz><Input><File>eight.pdf</File></Input><Output><File>out.pdf"
            "</File></Output><Commands>" +
            command + "</Commands></ZadevOdediz>");
    };
    // This is the smallest 32-bit integer. Taking 1 from it to get an index would wrap to
    // 2147483647, a large positive number that no longer looks like a choice below 1.
    int status =
        run("<Command Name=\"Impose PDF\"><PagesPerSheet>4</PagesPerSheet><SinglePage>-2147483648"
            "</SinglePage></Command>");
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    // The first job is expected to write its output. It has to go, or the last check of this test
    // would find that file instead of judging the refused job.
    std::filesystem::remove("out.pdf");
    // Unlike 0 and -1, which BookletOrders reads as blank halves, this number is refused as a page
    // outside the document. The blank after the 1 closes the list.
    status = run("<Command Name=\"Impose Booklet\"><Pages>-2147483648 1 </Pages></Command>");
    ExpectRefused(status, "19", "not in the 8 pages");
    EXPECT_FALSE(std::filesystem::exists("out.pdf"));
}

}  // namespace
