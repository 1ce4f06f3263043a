// "pdfbench tags": the structure tree of a tagged file made by test code
// printed as pdfinfo -struct-text prints it; damaged trees (loops, a chain
// 10,000 elements deep, MCIDs out of range) listed within seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/doc/tagfile.h"
#include "tests/dpd/pdfbenchtest.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

class PdfBenchTagsTest : public PdfBenchFileTest {};

const char* kTaggedTree =
    "Document\n"
    "  H1 (block):\n"
    "     /SpaceAfter 4.5\n"
    "     /TextAlign /Center\n"
    "    \"Annual report\"\n"
    "  P (block)\n"
    "    \"First paragraph.\"\n"
    "  Table (block)\n"
    "    TR\n"
    "      TD\n"
    "        \"North\"\n"
    "      TD:\n"
    "         /ColSpan 1\n"
    "         /RowSpan 1\n"
    "        \"42\"\n"
    "    TR\n"
    "      TD\n"
    "        \"South\"\n"
    "      TD\n"
    "        \"17\"\n"
    "  P (block):\n"
    "     /SpaceBefore 6\n"
    "     /TextAlign /End\n"
    "    \"Second page, right.\"\n"
    "    \"continued\"\n";

}  // namespace

TEST_F(PdfBenchTagsTest, PrintsTheTreeAsPdfinfoDoes) {
    writeTextFile(at("tagged.pdf"), taggedFile());
    ProcResult ours = procRun({bench(), "tags", at("tagged.pdf")});
    ASSERT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.out, kTaggedTree);
    ProcResult peer = pdfInfo(at("tagged.pdf"), {"-struct-text"});
    if (peer.status != 0) GTEST_SKIP() << "pdfinfo not available";
    EXPECT_EQ(ours.out, peer.out);
}

TEST_F(PdfBenchTagsTest, UntaggedFilePrintsNothing) {
    ProcResult ours = procRun({bench(), "tags", corpus("minimal-document.pdf")});
    ASSERT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.out, "");
}

TEST_F(PdfBenchTagsTest, DamagedTreesEnd) {
    const int depth = 10000;
    writeTextFile(at("damaged.pdf"), damagedTaggedFile(depth));
    // The listing (some 100 MB of indentation) goes to a file.
    auto start = std::chrono::steady_clock::now();
    ProcResult ours = procRun({"bash", "-c", "\"$0\" tags \"$1\" > \"$2\"", bench(),
                               at("damaged.pdf"), at("damaged.txt")});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_EQ(ours.status, 0) << ours.err;
    std::ifstream in(at("damaged.txt"));
    std::vector<std::string> first;
    std::string line, last;
    size_t count = 0;
    while (std::getline(in, line)) {
        if (first.size() < 6) first.push_back(line);
        last.swap(line);
        count++;
    }
    EXPECT_EQ(count, size_t(5 + depth + 1));
    // Each element once (a RoleMap that loops leaves the tag as it is); an
    // MCID reads the page's text whatever the ParentTree says.
    EXPECT_EQ(first, (std::vector<std::string>{"A", "  P (block)", "    \"loop\"", "    \"huge\"",
                                               "  \"far\"", "Div"}));
    EXPECT_EQ(last, std::string(size_t(depth) * 2, ' ') + "\"loop\"");
}
