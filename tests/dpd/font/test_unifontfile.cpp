// The shipped UniFont file (made by scripts/make_unifont.py): its layout is
// the one the fall-back font reader expects.
#include <cstdlib>
#include <string>

#include "tests/testutil.h"

namespace {

TEST(UniFontFile, CrossReferenceLeadsToEachGlyphProgram) {
    std::string path = std::string(ZV_SOURCE_DIR) + "/resources/unimaps/unifont";
    std::string file = readTextFile(path);
    ASSERT_GT(file.size(), 1000u) << "run scripts/setup.sh";
    EXPECT_EQ(file.rfind("UniFont Format File", 0), 0u);

    size_t xref = std::strtoul(file.substr(file.size() - 8).c_str(), nullptr, 16);
    ASSERT_LT(xref, file.size());
    ASSERT_EQ(file[xref], ':');
    size_t count = std::strtoul(file.c_str() + xref + 1, nullptr, 16);
    EXPECT_GT(count, 50000u);
    size_t line = file.find('\n', xref) + 1;

    // 'A' is in the table; its record is " <hex length>" then the program.
    bool found = false;
    for (size_t i = 0; i < count && !found; i++) {
        char* end = nullptr;
        unsigned long code = std::strtoul(file.c_str() + line, &end, 16);
        ASSERT_EQ(*end, ' ');
        unsigned long offset = std::strtoul(end + 1, &end, 16);
        line = size_t(end - file.c_str()) + 1;
        if (code != 'A') continue;
        found = true;
        ASSERT_EQ(file[offset], ' ');
        unsigned long length = std::strtoul(file.c_str() + offset + 1, &end, 16);
        ASSERT_EQ(*end, '\n');
        std::string program = file.substr(size_t(end - file.c_str()) + 1, length);
        EXPECT_NE(program.find(" re"), std::string::npos);
        EXPECT_EQ(program.substr(program.size() - 2), "f\n");
        // Lines of the file stay within 98 characters.
        for (size_t from = 0, nl; (nl = program.find('\n', from)) != std::string::npos;
             from = nl + 1)
            EXPECT_LE(nl - from, 98u);
    }
    EXPECT_TRUE(found);
    // The font dictionary follows the cross-reference.
    EXPECT_NE(file.find("/FontMatrix", line), std::string::npos);
}

}  // namespace
