// "pdfbench analyse": page lines, words in pdftotext's frame, statistics,
// the XML form through xmllint, passwords and the exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/procrun.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

// Runs the pdfbench program as a child process on PDFs written by the tests or taken from the
// corpus, and judges it by its output and exit status. Word boxes are held against those of
// pdftotext and the XML goes through xmllint, so both tools must be installed.
const std::string kBench = std::string(ZV_BIN_DIR) + "/pdfbench";

class PdfbenchAnalyseTest : public AnalyseTest {};

TEST_F(PdfbenchAnalyseTest, WordsStandWherePdftotextPutsThem) {
    writeTextFile(at("two.pdf"),
                  Pages({"BT /F1 10 Tf 40 250 Td (first) Tj ET BT /F2 20 Tf 100 100 Td (Big) Tj ET",
                         "BT /F1 10 Tf 40 250 Td (second) Tj ET"},
                        "/MediaBox [0 0 300 280]"));
    ProcResult ours = procRun({kBench, "analyse", "--words", "--stats", at("two.pdf")});
    ASSERT_EQ(ours.status, 0) << ours.err;
    ProcResult peer = procRun({"pdftotext", "-bbox", at("two.pdf"), "-"});
    ASSERT_EQ(peer.status, 0);
    std::istringstream lines(ours.out);
    std::vector<std::string> pages, words;
    std::string body;
    for (std::string line; std::getline(lines, line);) {
        // The time after " ms=" changes from run to run, so the line is cut before it and the rest
        // can be compared exactly.
        if (line.rfind("page ", 0) == 0) pages.push_back(line.substr(0, line.find(" ms=")));
        if (line.rfind("w ", 0) == 0) words.push_back(line);
        if (line.rfind("body ", 0) == 0) body = line;
    }
    EXPECT_EQ(pages, (std::vector<std::string>{"page 1 300.00 280.00 0 result=0",
                                               "page 2 300.00 280.00 0 result=0"}));
    // Eleven letters stand at 10 points and three at 20, and the body size comes out as 10.
    EXPECT_EQ(body, "body 10.00");
    ASSERT_EQ(words.size(), 3u);
    // Each word's left and top as pdftotext gives them.
    for (const std::string& w : words) {
        SCOPED_TRACE(w);
        float x0, y0, x1, y1, size;
        ASSERT_EQ(sscanf(w.c_str(), "w %f %f %f %f %f", &x0, &y0, &x1, &y1, &size), 5);
        const std::string text = w.substr(w.rfind('\t') + 1);
        // The text is looked up between > and < in pdftotext's markup, and the search then goes
        // back to the opening of that element for its box. This works because the three texts
        // differ.
        const size_t at = peer.out.find(">" + text + "<");
        ASSERT_NE(at, std::string::npos);
        const size_t start = peer.out.rfind("<word", at);
        float px0, py0, px1, py1;
        ASSERT_EQ(
            sscanf(peer.out.c_str() + start,
                   "<word xMin=\"%f\" yMin=\"%f\" xMax=\"%f\" yMax=\"%f\"", &px0, &py0, &px1, &py1),
            4);
        EXPECT_NEAR(x0, px0, 0.5);
        EXPECT_NEAR(x1, px1, 0.5);
        // Vertically the middles are compared, within half the type size, while the left and right
        // edges must agree to half a point.
        EXPECT_LT(std::abs((y0 + y1) / 2 - (py0 + py1) / 2), size / 2);
    }
    EXPECT_NE(words[1].find("\tTimes-Roman\tBig"), std::string::npos);
}

TEST_F(PdfbenchAnalyseTest, XmlPassesXmllintAndPasswordsAreUsed) {
    const std::string file = std::string(ZV_CORPUS_DIR) + "/libreoffice-writer-password.pdf";
    ProcResult xml = procRun(
        {kBench, "analyse", "--password", "openpassword", "--xml", "--words", "--stats", file});
    ASSERT_EQ(xml.status, 0) << xml.err;
    writeTextFile(at("out.xml"), xml.out);
    EXPECT_EQ(procRun({"xmllint", "--noout", at("out.xml")}).status, 0);
    EXPECT_NE(xml.out.find("<page n=\"1\""), std::string::npos);
    EXPECT_NE(xml.out.find("<w x0="), std::string::npos);
    EXPECT_NE(xml.out.find("<body size=\"10.00\"/>"), std::string::npos);

    // A wrong password makes the run fail with status 1, whereas a missing file name is a usage
    // error with status 2.
    ProcResult wrong = procRun({kBench, "analyse", "--password", "nothing", file});
    EXPECT_EQ(wrong.status, 1);
    ProcResult usage = procRun({kBench, "analyse"});
    EXPECT_EQ(usage.status, 2);
}

TEST_F(PdfbenchAnalyseTest, GriddedTextEndsEachPageWithAFormFeed) {
    // Courier at 10: one character every 6 units, cell floor(x * 51 / 300).
    writeTextFile(
        at("grid.pdf"),
        Pages({"BT /F3 10 Tf 30 250 Td (Left) Tj ET BT /F3 10 Tf 170 250 Td (Right) Tj ET",
               "BT /F5 10 Tf 30 250 Td (caf\\351) Tj ET", ""}));
    ProcResult ours = procRun({kBench, "analyse", "--gridded", at("grid.pdf"), "1", "2"});
    ASSERT_EQ(ours.status, 0) << ours.err;
    std::vector<std::string> pages;
    std::istringstream in(ours.out);
    for (std::string page; std::getline(in, page, '\f');) pages.push_back(page);
    ASSERT_EQ(pages.size(), 2u) << ours.out;
    // Left starts at 30 * 51 / 300 = 5.1, cell 5, and fills cells 5 to 8. Right starts at 170 * 51
    // / 300 = 28.9, cell 28, which leaves the 19 cells from 9 to 27 blank.
    EXPECT_NE(pages[0].find("\n     Left" + std::string(19, ' ') + "Right\n"), std::string::npos)
        << pages[0];
    EXPECT_NE(pages[1].find("caf\xC3\xA9\n"), std::string::npos) << pages[1];
    // A page without text is an empty grid, still ended.
    ProcResult blank = procRun({kBench, "analyse", "--gridded", at("grid.pdf"), "3", "3"});
    EXPECT_EQ(blank.status, 0) << blank.err;
    EXPECT_EQ(blank.out, "\f");
}

}  // namespace
