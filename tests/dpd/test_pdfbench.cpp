// The benchmark tool as scripts use it: its exit status tells whether every
// file it was given could be opened.
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

class PdfBenchTest : public KvnDirTest {
protected:
    ProcResult Bench(std::vector<std::string> args) {
        args.insert(args.begin(), std::string(ZV_BIN_DIR) + "/pdfbench");
        return procRun(args);
    }
};

// "open" exits 0 only when every file opened; a file that fails is still
// reported on its own line, after the others were opened.
TEST_F(PdfBenchTest, OpenFailureExitsNonZero) {
    if (!std::filesystem::exists(std::string(ZV_BIN_DIR) + "/pdfbench"))
        GTEST_SKIP() << "benchmarks not built";
    writeTextFile(at("good.pdf"), onePage().classic());
    writeTextFile(at("bad.pdf"), "this is no PDF at all\n");
    ProcResult good = Bench({"open", at("good.pdf")});
    EXPECT_EQ(good.status, 0) << good.out << good.err;
    EXPECT_NE(good.out.find("good.pdf pages=1"), std::string::npos) << good.out;
    ProcResult both = Bench({"open", at("bad.pdf"), at("good.pdf")});
    EXPECT_EQ(both.status, 1) << both.out << both.err;
    EXPECT_NE(both.out.find("bad.pdf error="), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("good.pdf pages=1"), std::string::npos) << both.out;
}

// "tlines" prints a page's lines with their characters: one galley holding
// both lines (no neighbours), two words of one line with the real space
// between them, a second line below, and a page asked for by number.
TEST_F(PdfBenchTest, TextLines) {
    if (!std::filesystem::exists(std::string(ZV_BIN_DIR) + "/pdfbench"))
        GTEST_SKIP() << "benchmarks not built";
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 6 0 R "
                   ">> >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", "BT /F1 10 Tf 100 700 Td (ab cd) Tj 0 -20 Td (e) Tj ET");
    b.objects[5] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 7 0 R >>";
    b.objects[6] = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
    b.objects[7] = PdfBuild::stream("", "");
    writeTextFile(at("lines.pdf"), b.classic());
    ProcResult all = Bench({"tlines", at("lines.pdf")});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out,
              "p 1\n"
              "g 1 100.00 676.62 130.00 710.00 - -\n"
              // A last line of one char has no end to compare: the
              // paragraph counts as justified.
              "para F 0.00 0.00 0.00 Exactly 20.00 0.00\n"
              "l 700.00 100.00 130.00 5 1.000 1.000\tab cd\n"
              "c 0061 100.00 700.00 106.00 700.00\n"
              "c 0062 106.00 700.00 112.00 700.00\n"
              "c 0020 112.00 700.00 118.00 700.00\n"
              "c 0063 118.00 700.00 124.00 700.00\n"
              "c 0064 124.00 700.00 130.00 700.00\n"
              "l 680.00 100.00 106.00 2 1.000 1.000\te \n"
              "c 0065 100.00 680.00 106.00 680.00\n"
              "c 000A 106.00 680.00 111.00 680.00\n"
              "p 2\n");
    ProcResult second = Bench({"tlines", at("lines.pdf"), "2"});
    EXPECT_EQ(second.out, "p 2\n");
}

// The page commands as scripts run them: each output passes qpdf --check and
// holds the pages asked for; a range outside the file is an error line.
TEST_F(PdfBenchTest, PageCommands) {
    const std::string corpus = ZV_CORPUS_DIR;
    const std::string four = corpus + "/pdflatex-4-pages.pdf";
    const std::string outlined = corpus + "/pdflatex-outline.pdf";
    if (!std::filesystem::exists(std::string(ZV_BIN_DIR) + "/pdfbench") ||
        !std::filesystem::exists(four) || !std::filesystem::exists(outlined))
        GTEST_SKIP() << "benchmarks or sample files missing";
    auto pages = [](const std::string& path) {
        std::string info = pdfInfo(path).out;
        size_t at = info.find("Pages:");
        return at == std::string::npos ? -1 : atoi(info.c_str() + at + 6);
    };
    int outlinedPages = pages(outlined);
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int pages;
    } cases[] = {
        {{"insert", four, outlined, "1", "1", "1", at("insert.pdf")}, at("insert.pdf"), 5},
        {{"extract", four, at("range.pdf"), "2", "3"}, at("range.pdf"), 2},
        {{"extract", four, at("odd.pdf"), "odd"}, at("odd.pdf"), 2},
        {{"join", at("join.pdf"), four, outlined}, at("join.pdf"), 4 + outlinedPages},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.out);
        ProcResult r = Bench(c.args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(qpdfCheck(c.out).status, 0);
        EXPECT_EQ(pages(c.out), c.pages);
    }
    ProcResult bad = Bench({"extract", four, at("bad.pdf"), "3", "9"});
    EXPECT_NE(bad.status, 0);
    EXPECT_EQ(bad.out.rfind("error=19 ", 0), 0u) << bad.out;
    EXPECT_FALSE(std::filesystem::exists(at("bad.pdf")));

    // One line per outline item, the join's group on top of the copied ones.
    ProcResult outline = Bench({"outlines", at("join.pdf")});
    ASSERT_EQ(outline.status, 0) << outline.err;
    EXPECT_NE(outline.out.find("Bookmarks from pdflatex-outline.pdf"), std::string::npos)
        << outline.out;
    EXPECT_NE(outline.out.find("\n  "), std::string::npos) << outline.out;
}

// A page whose text a form draws with the page's font, rebuilt from its
// display list and saved as it is: the text, the fonts and a 72 dpi
// rendering are the source's.
TEST_F(PdfBenchTest, AFormTakingThePageFontKeepsIt) {
    if (!std::filesystem::exists(std::string(ZV_BIN_DIR) + "/pdfbench"))
        GTEST_SKIP() << "benchmarks not built";
    const std::string in = at("in.pdf");
    writeTextFile(in, formTextPage().classic());
    const std::string text = pdfToText(in).out;
    ASSERT_NE(text.find("Text in a form"), std::string::npos) << text;
    const std::string fonts = fontsWithoutObjects(pdfFonts(in).out);
    const std::string picture = pdfToPpm(in, {"-r", "72"}).out;
    ASSERT_FALSE(picture.empty());
    for (const char* command : {"rewrite", "save"}) {
        SCOPED_TRACE(command);
        const std::string out = at(std::string(command) + ".pdf");
        ProcResult r = Bench({command, in, out});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        if (std::string(command) == "rewrite") {
            EXPECT_NE(r.out.find("page 1 regenerated"), std::string::npos) << r.out;
        }
        ProcResult check = qpdfCheck(out);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        ProcResult saved = pdfToText(out);
        EXPECT_EQ(saved.err, "");
        EXPECT_EQ(saved.out, text);
        EXPECT_EQ(fontsWithoutObjects(pdfFonts(out).out), fonts);
        EXPECT_TRUE(pdfToPpm(out, {"-r", "72"}).out == picture);
    }
}

}  // namespace
