// "pdfbench render" refuses what the render entry refuses, before anything is
// created, and prints its one result line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

class PdfBenchRenderTest : public KvnDirTest {};

TEST_F(PdfBenchRenderTest, RefusesBeforeCreatingAnything) {
    std::string bench = std::string(ZV_BIN_DIR) + "/pdfbench";
    if (!std::filesystem::exists(bench)) GTEST_SKIP() << "benchmarks not built";
    PdfBuild b = onePage();
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
    writeTextFile(at("in.pdf"), b.classic());
    struct Case {
        std::vector<std::string> options;
        std::string expected;
    } cases[] = {
        {{"--device", "211", "--format", "png"}, "result=14 unable to write CMYK in PNG or BMP"},
        {{"--device", "211", "--format", "bmp"}, "result=14 unable to write CMYK in PNG or BMP"},
        {{"--device", "99", "--format", "jpeg"},
         "result=14 Unable to write CMYK or bitmaps in JPEG format"},
        {{"--device", "101", "--format", "jpeg"},
         "result=14 Unable to write CMYK or bitmaps in JPEG format"},
        {{"--device", "42"}, "result=19 Bad colour device 42"},
        {{"--dpi", "1000000"}, "8500000x11000000 passes=0 result=28 "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{bench, "render", at("in.pdf"), "1"};
        bool dpiGiven = false;
        for (const std::string& o : c.options) dpiGiven = dpiGiven || o == "--dpi";
        if (!dpiGiven) args.insert(args.end(), {"--dpi", "72"});
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"--out", at("out.img")});
        ProcResult r = procRun(args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out << r.err;
        EXPECT_FALSE(std::filesystem::exists(at("out.img"))) << r.out;
    }
}

}  // namespace
