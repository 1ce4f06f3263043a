// Whole-file deflate: nothing for an empty file, a zlib stream otherwise
// that inflates back to the input. In-memory deflate: a zlib stream for any
// input, the empty one included.
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <string>

#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"
#include "global/zip/flate.h"
#include "tests/testutil.h"

namespace {

using DeflateFileTest = KvnDirTest;

// An empty input counts as success: the call returns 0 yet leaves the output path unmade, so a
// caller that goes on to open the output must allow for its absence.
TEST_F(DeflateFileTest, EmptyInputMakesNoFile) {
    writeTextFile(at("in"), "");
    EXPECT_EQ(deflateFileNew2(at("in").c_str(), at("out").c_str()), 0);
    EXPECT_FALSE(kvnFileExists(at("out").c_str()));
}

TEST_F(DeflateFileTest, WholeFileAsOneZlibStream) {
    std::string input = "0123456789";
    // Twelve doublings turn 10 bytes into 10 * 4096 = 40,960, more than the 32 KiB window of
    // deflate.
    for (int i = 0; i < 12; i++) input += input;
    writeTextFile(at("in"), input);
    ASSERT_EQ(deflateFileNew2(at("in").c_str(), at("out").c_str()), 0);
    std::string out = readTextFile(at("out"));
    ASSERT_GE(out.size(), 2u);
    // 0x78 0x9c is the two-byte zlib header for a 32 KiB window and the default level; a raw
    // deflate or gzip stream would begin otherwise.
    EXPECT_EQ(uint8_t(out[0]), 0x78);
    EXPECT_EQ(uint8_t(out[1]), 0x9c);
    std::string back(input.size(), '\0');
    // uncompress takes the room in the buffer through n and hands back the length it produced. The
    // cut to n below makes a stream that comes up short differ from the input.
    uLongf n = uLongf(back.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &n, reinterpret_cast<const Bytef*>(out.data()),
                         uLong(out.size())),
              Z_OK);
    EXPECT_EQ(back.substr(0, n), input);
}

// The caller keeps its file when the input cannot be read.
TEST_F(DeflateFileTest, MissingOrUnreadableInputFails) {
    // "none" does not exist, while "folder" does but holds no readable bytes. Both must end in the
    // same code, returned and recorded, with no output file made.
    ASSERT_EQ(mkdir(at("folder").c_str(), 0755), 0);
    for (const char* input : {"none", "folder"}) {
        SCOPED_TRACE(input);
        EXPECT_EQ(deflateFileNew2(at(input).c_str(), at("out").c_str()), KVN_ERR_OPEN_FAILED);
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED);
        EXPECT_FALSE(kvnFileExists(at("out").c_str()));
    }
}

using DeflateBytesTest = KvnTest;

TEST_F(DeflateBytesTest, BytesInflateBack) {
    std::string longInput = "0123456789";
    for (int i = 0; i < 12; i++) longInput += longInput;
    for (const std::string& input : {std::string(), std::string("q 1 0 0 RG Q"), longInput}) {
        SCOPED_TRACE(input.size());
        uint8_t* out = nullptr;
        size_t n = 0;
        ASSERT_EQ(deflateBytesAlloc(input.data(), input.size(), &out, &n), 0);
        ASSERT_NE(out, nullptr);
        ASSERT_GE(n, 2u);
        EXPECT_EQ(out[0], 0x78);
        // The spare byte gives the empty input a buffer that is not empty, and lets a stream one
        // byte too long show up as a wrong length in the comparison.
        std::string back(input.size() + 1, '\0');
        uLongf size = uLongf(back.size());
        EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &size, out, uLong(n)), Z_OK);
        EXPECT_EQ(back.substr(0, size), input);
        // The output buffer belongs to the caller and is released with free, once per successful
        // call.
        free(out);
    }
}

TEST_F(DeflateBytesTest, MissingArgumentsFail) {
    // Both outputs start with values that are neither null nor 0, so the checks below pass only if
    // the failing call itself resets them.
    uint8_t* out = reinterpret_cast<uint8_t*>(&out);
    size_t n = 7;
    EXPECT_EQ(deflateBytesAlloc(nullptr, 3, &out, &n), KVN_ERR_INVALID_ARG);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(deflateBytesAlloc("abc", 3, nullptr, &n), KVN_ERR_INVALID_ARG);
}

}  // namespace
