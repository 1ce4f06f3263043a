// The names file of the CMaps directory.
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "dpd/doc/dpglobal.h"
#include "dpd/font/cmap/dpecnames.h"
#include "dpd/font/dpfont.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/dptest.h"

namespace {

// Feeds small names files to the parser and checks the table it builds, either through
// dpSetCMapsPath, which reads ecnames.txt from the given directory and leaves the table for
// dpGetECNames, or by parsing a buffer directly. An entry with a null installed name ends the
// table.
class ECNamesTest : public DpEngineTest {};

// Copies the strings, so the result can outlive the table. A null table gives an empty list.
std::vector<std::pair<std::string, std::string>> pairsOf(const DPECName* table) {
    std::vector<std::pair<std::string, std::string>> out;
    for (; table && table->installed; table++) out.emplace_back(table->installed, table->document);
    return out;
}

TEST_F(ECNamesTest, ReadsPairsUpToTheFirstLineWithoutAColon) {
    std::filesystem::create_directory("cm");
    writeTextFile("cm/ecnames.txt",
                  "SimSun: \xE5\xAE\x8B\xE4\xBD\x93\r\n"
                  "\n  Arial Unicode :\tArialUnicodeMS\n"
                  "no colon here\n"
                  "Late: Ignored\n");
    // The space before a colon stays in the name, while the blanks after it and the carriage
    // return are dropped.
    ASSERT_EQ(dpSetCMapsPath("cm"), 0) << kvnErrorText();
    auto pairs = pairsOf(static_cast<const DPECName*>(dpGetECNames()));
    std::vector<std::pair<std::string, std::string>> expected{
        {"SimSun", "\xE5\xAE\x8B\xE4\xBD\x93"}, {"Arial Unicode ", "ArialUnicodeMS"}};
    EXPECT_EQ(pairs, expected);
}

TEST_F(ECNamesTest, AnUnterminatedLastLineIsNotATableEntry) {
    struct {
        const char* text;
        size_t count;
    } cases[] = {{"A: B\nC: D", 1}, {"A: B", 0}, {"", 0}, {"A: B\nC: D\n", 2}};
    for (const auto& c : cases) {
        // The parser takes a writable buffer, so the literal is copied first.
        std::string text = c.text;
        DPECName* table = dpParseECNames(text.data());
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(pairsOf(table).size(), c.count) << c.text;
        free(table);
    }
}

TEST_F(ECNamesTest, AMissingFileKeepsTheTableAndNamesThePath) {
    std::filesystem::create_directory("cm");
    writeTextFile("cm/ecnames.txt", "A: B\n");
    ASSERT_EQ(dpSetCMapsPath("cm"), 0);
    std::filesystem::create_directory("empty");
    // A failed call returns 5 and must leave the table from "cm" in place, which the one remaining
    // pair shows.
    EXPECT_EQ(dpSetCMapsPath("empty"), 5);
    std::string expected =
        std::string("Open failed on 'empty/ecnames.txt'; reason '") + strerror(ENOENT) + "'";
    // Searching backwards from position 0 makes this a prefix test, so text after the reason is
    // allowed.
    EXPECT_EQ(std::string(kvnErrorText()).rfind(expected, 0), 0u) << kvnErrorText();
    EXPECT_EQ(pairsOf(static_cast<const DPECName*>(dpGetECNames())).size(), 1u);
}

TEST_F(ECNamesTest, TheShippedFileReads) {
    std::string cmaps = std::string(ZV_SOURCE_DIR) + "/resources/cmaps";
    ASSERT_EQ(dpSetCMapsPath(cmaps.c_str()), 0) << kvnErrorText();
    auto pairs = pairsOf(static_cast<const DPECName*>(dpGetECNames()));
    ASSERT_FALSE(pairs.empty());
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"NimbusSans-Regular", "Helvetica"}));
}

}  // namespace
