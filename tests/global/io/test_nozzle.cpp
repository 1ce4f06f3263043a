// Text output nozzles.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/io/kvnnozzle.h"
#include "tests/testutil.h"

namespace {

using NozzleTest = KvnDirTest;

// Copies the nozzle's text and frees the buffer, which belongs to the caller. A null result
// becomes "<null>", so a failed call shows up as a mismatch rather than a crash when the string is
// built.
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
    // The puts above reported 5, 1 and 3 units, yet the count stays 0: a null nozzle reports
    // success without counting.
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
    // The length is in UTF-16 units, so the accented letter adds one even though it takes two
    // bytes in UTF-8.
    EXPECT_EQ(len, 3);
    len = -1;
    EXPECT_EQ(memText(n, &len), u"ab\u00e9");  // the nozzle keeps its text
    EXPECT_EQ(len, 3);
    // Reading the text does not close the nozzle. These two puts extend it from 3 units to 5.
    EXPECT_EQ(n->putChar(n, u'\u4e2d'), 1);
    EXPECT_EQ(kvnNozzlePutString(n, "z"), 1);
    EXPECT_EQ(memText(n, &len), u"ab\u00e9\u4e2dz");
    EXPECT_EQ(len, 5);
    EXPECT_EQ(n->count, 5);
    kvnNozzleFree(n);

    KVNNozzle* empty = kvnMemNozzleCreate(1);
    // A nozzle nobody wrote to gives an empty string, not null, which memText would show as
    // "<null>".
    EXPECT_EQ(memText(empty, &len), u"");
    EXPECT_EQ(len, 0);
    kvnNozzleFree(empty);
}

// Directory iteration has no defined order, so comparing the result with a fixed list is reliable
// for at most one entry.
std::vector<std::string> dirEntries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    return names;
}

TEST_F(NozzleTest, FileNozzleTruncatesOrAppends) {
    const std::string path = at("out.txt");
    writeTextFile(path, "old content");
    // Sets permission bits that the check after the free can recognise: the replacement file has
    // to take them over from the old one.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    KVNNozzle* n = kvnFileNozzleCreate(path.c_str(), 0, 1);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(kvnNozzlePutIString(n, u"new"), 3);
    EXPECT_EQ(n->putChar(n, u'!'), 1);
    EXPECT_EQ(n->count, 4);
    // The old file stays whole until the new one is complete.
    EXPECT_EQ(readTextFile(path), "old content");
    EXPECT_STREQ(reinterpret_cast<KVNFileNozzle*>(n)->path, path.c_str());
    kvnFileNozzleSetTypeCreator(n, 0x54455854, 0x4b564e30);
    EXPECT_EQ(reinterpret_cast<KVNFileNozzle*>(n)->fileType, 0x54455854u);
    EXPECT_EQ(reinterpret_cast<KVNFileNozzle*>(n)->creator, 0x4b564e30u);
    // Not a memory nozzle.
    EXPECT_EQ(kvnMemNozzleGetText(n, nullptr), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_BAD_NOZZLE);
    EXPECT_STREQ(kvnErrorText(), "Not a memory nozzle");
    // Freeing the nozzle is what puts the new text in place, so the file has to be read after this
    // call.
    kvnNozzleFree(n);
    EXPECT_EQ(readTextFile(path), "new!");
    EXPECT_EQ(dirEntries(dir), std::vector<std::string>{"out.txt"});
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // With the append argument at 1 the existing "new!" stays and the 5 new characters follow it.
    n = kvnFileNozzleCreate(path.c_str(), 1, 1);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(kvnNozzlePutString(n, " more"), 5);
    kvnNozzleFree(n);
    EXPECT_EQ(readTextFile(path), "new! more");
}

TEST_F(NozzleTest, FileNozzleOpenFailure) {
    for (int append : {0, 1}) {
        const std::string path = at("missing/dir/out.txt");
        EXPECT_EQ(kvnFileNozzleCreate(path.c_str(), append, 1), nullptr);
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED);
        std::string msg = kvnErrorText();
        // A position of 0 from rfind(..., 0) means "starts with", which leaves room for whatever
        // the system adds after its error text.
        EXPECT_EQ(msg.rfind("Failed to open file '" + path + "' for output :No such file", 0), 0u)
            << msg;
    }
    // The file name alone has KVN_NOZZLE_PATH_SIZE characters, so the path is over the limit
    // whatever directory at() puts in front.
    const std::string tooLong = at(std::string(KVN_NOZZLE_PATH_SIZE, 'x'));
    EXPECT_EQ(kvnFileNozzleCreate(tooLong.c_str(), 0, 1), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NAME_TOO_LONG);
}

// A write that fails (here at the file-size limit) leaves the old file as it
// was and no temporary file behind: whether it fails in a put (a large
// string) or only when the nozzle flushes its buffer (a small one).
TEST_F(NozzleTest, FailedWriteKeepsTheOldFile) {
    // Both sizes exceed the 1000-byte limit set below. The 100000 units make the put itself fail
    // with -1; the 2000 units are accepted into the buffer, so the put returns 2000 and the error
    // appears in kvnNozzleFree.
    struct Row {
        size_t units;
        int putResult;
        const char* message;  // of the recorded error, after the path where there is one
    } rows[] = {
        {100000, -1, "File nozzle: "},
        {2000, 2000, "File nozzle: 'PATH' File too large"},
    };
    const std::string path = at("out.txt");
    for (const Row& r : rows) {
        writeTextFile(path, "old content");
        KVNNozzle* n = kvnFileNozzleCreate(path.c_str(), 0, 1);
        ASSERT_NE(n, nullptr);
        struct rlimit old;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // lets the write fail with an ordinary error instead.
        void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
        // Lowers the soft limit and keeps the hard one, because an unprivileged process could not
        // raise the hard limit again.
        struct rlimit small = {1000, old.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        kvnErrorClear();
        int written = kvnNozzlePutIString(n, std::u16string(r.units, u'a').c_str());
        kvnNozzleFree(n);
        // The limit applies to the whole process, so it is lifted before the checks, but after the
        // free, where the buffered row has to fail.
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(written, r.putResult) << r.units;
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_WRITE_FAILED) << r.units;
        std::string want = r.message;
        if (size_t at = want.find("PATH"); at != std::string::npos) want.replace(at, 4, path);
        EXPECT_EQ(std::string(kvnErrorText()).rfind(want, 0), 0u) << kvnErrorText();
        EXPECT_EQ(readTextFile(path), "old content") << r.units;
        EXPECT_EQ(dirEntries(dir), std::vector<std::string>{"out.txt"}) << r.units;
    }
}

TEST_F(NozzleTest, StandardOutputStaysOpen) {
    KVNNozzle* n = kvnFileNozzleCreate(nullptr, 0, 1);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(reinterpret_cast<KVNFileNozzle*>(n)->file, stdout);
    EXPECT_STREQ(reinterpret_cast<KVNFileNozzle*>(n)->path, "");
    EXPECT_EQ(kvnNozzlePutIString(n, u""), 0);
    kvnNozzleFree(n);
    // F_GETFD fails on a closed descriptor, so this shows that freeing the nozzle left standard
    // output open.
    EXPECT_NE(fcntl(fileno(stdout), F_GETFD), -1);
    EXPECT_EQ(fflush(stdout), 0);
}

}  // namespace
