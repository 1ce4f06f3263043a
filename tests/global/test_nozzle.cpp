// Text output nozzles.

#include <fcntl.h>

#include <cstdlib>
#include <string>

#include "global/kvnerror.h"
#include "global/kvnnozzle.h"
#include "tests/testutil.h"

namespace {

using NozzleTest = KvnDirTest;

std::u16string memText(KVNNozzle* n, int* len) {
    ichar* t = kvnMemNozzleGetText(n, len);
    std::u16string s = t ? std::u16string(t) : u"<null>";
    free(t);
    return s;
}

TEST_F(NozzleTest, NullNozzleCountsNothing) {
    KVNNozzle* n = kvnNullNozzleCreate(1);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->kind, KVN_NOZZLE_NULL);
    EXPECT_EQ(n->isFinal, 1);
    EXPECT_EQ(kvnNozzlePutIString(n, u"hello"), 5);
    EXPECT_EQ(n->putChar(n, u'x'), 1);
    EXPECT_EQ(kvnNozzlePutString(n, "abc"), 3);
    EXPECT_EQ(n->count, 0);
    kvnNozzleFree(n);
    kvnNozzleFree(nullptr);
}

TEST_F(NozzleTest, MemoryNozzleReturnsWhatWasWritten) {
    KVNNozzle* n = kvnMemNozzleCreate(1);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(kvnNozzlePutIString(n, u"ab"), 2);
    EXPECT_EQ(kvnNozzlePutIString(n, u"\u00e9"), 1);
    int len = -1;
    EXPECT_EQ(memText(n, &len), u"ab\u00e9");
    EXPECT_EQ(len, 3);
    len = -1;
    EXPECT_EQ(memText(n, &len), u"ab\u00e9");  // the nozzle keeps its text
    EXPECT_EQ(len, 3);
    EXPECT_EQ(n->putChar(n, u'\u4e2d'), 1);
    EXPECT_EQ(kvnNozzlePutString(n, "z"), 1);
    EXPECT_EQ(memText(n, &len), u"ab\u00e9\u4e2dz");
    EXPECT_EQ(len, 5);
    EXPECT_EQ(n->count, 5);
    kvnNozzleFree(n);

    KVNNozzle* empty = kvnMemNozzleCreate(1);
    EXPECT_EQ(memText(empty, &len), u"");
    EXPECT_EQ(len, 0);
    kvnNozzleFree(empty);
}

TEST_F(NozzleTest, FileNozzleTruncatesOrAppends) {
    const std::string path = at("out.txt");
    writeTextFile(path, "old content");
    KVNNozzle* n = kvnFileNozzleCreate(path.c_str(), 0, 1);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(kvnNozzlePutIString(n, u"new"), 3);
    EXPECT_EQ(n->putChar(n, u'!'), 1);
    EXPECT_EQ(n->count, 4);
    EXPECT_STREQ(reinterpret_cast<KVNFileNozzle*>(n)->path, path.c_str());
    kvnFileNozzleSetTypeCreator(n, 0x54455854, 0x4b564e30);
    EXPECT_EQ(reinterpret_cast<KVNFileNozzle*>(n)->fileType, 0x54455854u);
    EXPECT_EQ(reinterpret_cast<KVNFileNozzle*>(n)->creator, 0x4b564e30u);
    // Not a memory nozzle.
    EXPECT_EQ(kvnMemNozzleGetText(n, nullptr), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_BAD_NOZZLE);
    EXPECT_STREQ(kvnErrorText(), "Not a memory nozzle");
    kvnNozzleFree(n);
    EXPECT_EQ(readTextFile(path), "new!");

    n = kvnFileNozzleCreate(path.c_str(), 1, 1);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(kvnNozzlePutString(n, " more"), 5);
    kvnNozzleFree(n);
    EXPECT_EQ(readTextFile(path), "new! more");
}

TEST_F(NozzleTest, FileNozzleOpenFailure) {
    const std::string path = at("missing/dir/out.txt");
    EXPECT_EQ(kvnFileNozzleCreate(path.c_str(), 0, 1), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED);
    std::string msg = kvnErrorText();
    EXPECT_EQ(msg.rfind("Failed to open file '" + path + "' for output :", 0), 0u) << msg;
}

TEST_F(NozzleTest, StandardOutputStaysOpen) {
    KVNNozzle* n = kvnFileNozzleCreate(nullptr, 0, 1);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(reinterpret_cast<KVNFileNozzle*>(n)->file, stdout);
    EXPECT_STREQ(reinterpret_cast<KVNFileNozzle*>(n)->path, "");
    EXPECT_EQ(kvnNozzlePutIString(n, u""), 0);
    kvnNozzleFree(n);
    EXPECT_NE(fcntl(fileno(stdout), F_GETFD), -1);
    EXPECT_EQ(fflush(stdout), 0);
}

}  // namespace
