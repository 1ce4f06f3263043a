// "pdfbench programs" and "pdfbench fontfile" as scripts run them: one line
// per embedded program with its kind and glyph count; a font file's names,
// then its map and name lines, which agree with each other.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

namespace fs = std::filesystem;

class PdfBenchFontTest : public KvnDirTest {
protected:
    // The base class is set up first because GTEST_SKIP returns from this function. Skipping here
    // also keeps the test bodies from running, so they can use the program without checking for
    // it.
    void SetUp() override {
        KvnDirTest::SetUp();
        if (!fs::exists(bench())) GTEST_SKIP() << "benchmarks not built";
    }
    static std::string bench() { return std::string(ZV_BIN_DIR) + "/pdfbench"; }
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        // A newline at the end of the text does not produce an extra empty line.
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

TEST_F(PdfBenchFontTest, ProgramsListsEachEmbeddedProgram) {
    struct Case {
        const char* file;
        int kind;  // 5 TrueType, 3 CFF
    } cases[] = {{"002-trivial-libre-office-writer.pdf", 5}, {"crazyones-pdfa.pdf", 3}};
    for (const Case& c : cases) {
        std::string path = std::string(ZV_CORPUS_DIR) + "/" + c.file;
        // The skip leaves the whole test, so a missing file also drops the cases after it.
        if (!fs::exists(path)) GTEST_SKIP() << "sample file missing: " << c.file;
        ProcResult r = procRun({bench(), "programs", path});
        ASSERT_EQ(r.status, 0) << c.file << r.err;
        std::vector<std::string> got = lines(r.out);
        ASSERT_FALSE(got.empty()) << c.file;
        for (const std::string& l : got) {
            unsigned obj = 0;
            int kind = 0, glyphs = 0, used = 0;
            // sscanf does not count %n in its result, so 3 means that all three numbers were read.
            // The characters consumed go into used, and comparing that with the line's length
            // below shows that nothing follows the glyph count.
            ASSERT_EQ(
                sscanf(l.c_str(), "prog obj=%u kind=%d glyphs=%d%n", &obj, &kind, &glyphs, &used),
                3)
                << c.file << ": " << l;
            EXPECT_EQ(size_t(used), l.size()) << l;
            EXPECT_GT(obj, 0u) << l;
            EXPECT_GT(glyphs, 0) << l;
            // Each program in the file must be of the one expected kind, not just the first.
            EXPECT_EQ(kind, c.kind) << c.file << ": " << l;
        }
    }
}

TEST_F(PdfBenchFontTest, FontFileListsNamesMapAndGlyphNames) {
    const char* dejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!fs::exists(dejaVu)) GTEST_SKIP() << "DejaVu Sans not installed";
    ProcResult r = procRun({bench(), "fontfile", dejaVu});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got = lines(r.out);
    ASSERT_FALSE(got.empty());
    const std::string head = "full=DejaVu Sans family=DejaVu Sans sub=Book symbolic=0 glyphs=";
    ASSERT_EQ(got[0].rfind(head, 0), 0u) << got[0];
    // The glyph count is the number straight after the fixed beginning of the first line, and is
    // held against the number of names at the end.
    int glyphs = atoi(got[0].c_str() + head.size());
    EXPECT_GT(glyphs, 1000);
    std::map<int, int> maps;  // Unicode value to glyph
    std::map<int, std::string> names;
    for (size_t i = 1; i < got.size(); i++) {
        unsigned u = 0;
        int g = 0, used = 0;
        char name[128] = {};
        // A line counts as a map line only if it is used up to its end. Otherwise it is tried as a
        // name line, where %127s leaves room in name for the closing zero, and a line fitting
        // neither fails the test.
        if (sscanf(got[i].c_str(), "map U+%4X %d%n", &u, &g, &used) == 2 &&
            size_t(used) == got[i].size())
            maps[int(u)] = g;
        else if (sscanf(got[i].c_str(), "name %d %127s%n", &g, name, &used) == 2 &&
                 size_t(used) == got[i].size())
            names[g] = name;
        else
            ADD_FAILURE() << "unexpected line: " << got[i];
    }
    // One map line per value of U+0020-U+024F; the glyphs they give carry the
    // names the glyph list gives those values.
    EXPECT_EQ(maps.size(), size_t(0x250 - 0x20));
    // The map is ordered, so its first key is the lowest value listed; with 560 distinct keys this
    // ties the list to its start.
    EXPECT_EQ(maps.begin()->first, 0x20);
    // A missing entry would be created empty by the brackets and so fail the comparison.
    EXPECT_EQ(names[maps[0x41]], "A");
    EXPECT_EQ(names[maps[0x20]], "space");
    EXPECT_EQ(names[maps[0xE9]], "eacute");
    // Names are keyed by glyph number, so repeated lines for one glyph would count once and leave
    // the total short.
    EXPECT_EQ(int(names.size()), glyphs);
}

}  // namespace
