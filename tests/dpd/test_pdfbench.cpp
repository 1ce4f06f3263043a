// The benchmark tool as scripts use it: its exit status tells whether every
// file it was given could be opened.
#include <string>
#include <vector>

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

}  // namespace
