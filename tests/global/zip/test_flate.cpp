// Whole-file deflate: nothing for an empty file, a zlib stream otherwise
// that inflates back to the input.
#include <sys/stat.h>
#include <zlib.h>

#include <string>

#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"
#include "global/zip/flate.h"
#include "tests/testutil.h"

namespace {

using DeflateFileTest = KvnDirTest;

TEST_F(DeflateFileTest, EmptyInputMakesNoFile) {
    writeTextFile(at("in"), "");
    EXPECT_EQ(deflateFileNew2(at("in").c_str(), at("out").c_str()), 0);
    EXPECT_FALSE(kvnFileExists(at("out").c_str()));
}

TEST_F(DeflateFileTest, WholeFileAsOneZlibStream) {
    std::string input = "0123456789";
    for (int i = 0; i < 12; i++) input += input;
    writeTextFile(at("in"), input);
    ASSERT_EQ(deflateFileNew2(at("in").c_str(), at("out").c_str()), 0);
    std::string out = readTextFile(at("out"));
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(uint8_t(out[0]), 0x78);
    EXPECT_EQ(uint8_t(out[1]), 0x9c);
    std::string back(input.size(), '\0');
    uLongf n = uLongf(back.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &n, reinterpret_cast<const Bytef*>(out.data()),
                         uLong(out.size())),
              Z_OK);
    EXPECT_EQ(back.substr(0, n), input);
}

// The caller keeps its file when the input cannot be read.
TEST_F(DeflateFileTest, MissingOrUnreadableInputFails) {
    ASSERT_EQ(mkdir(at("folder").c_str(), 0755), 0);
    for (const char* input : {"none", "folder"}) {
        SCOPED_TRACE(input);
        EXPECT_EQ(deflateFileNew2(at(input).c_str(), at("out").c_str()), KVN_ERR_OPEN_FAILED);
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED);
        EXPECT_FALSE(kvnFileExists(at("out").c_str()));
    }
}

}  // namespace
