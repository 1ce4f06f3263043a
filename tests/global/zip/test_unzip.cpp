// Zip extraction: archives made by the writer are extracted into a
// destination; nothing lands outside it, failures are reported, and the
// working directory is left alone.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"
#include "global/zip/kvnunzip.h"
#include "global/zip/kvnzip.h"
#include "tests/testutil.h"

namespace {

namespace fs = std::filesystem;

// One archive member to be made. The name goes into the archive as it stands, so it may hold "..",
// backslashes or a leading slash; it must not be empty, because makeArchive looks at its last
// character.
struct Entry {
    std::string name, content;  // a name ending in '/' is a folder entry
};

// Each test builds an archive with the real writer, or patches the bytes of one, and extracts it
// into "out" below the test's own folder. Files that escape by one level would land beside "out",
// where the checks look for them.
class UnzipTest : public KvnDirTest {
public:
    using KvnDirTest::at;  // for the table's checks

protected:
    // An archive of the entries; a folder entry is an empty stored file.
    std::string makeArchive(const std::vector<Entry>& entries, const char* password = nullptr) {
        // The path is the same on each call, so a second archive within one test replaces the
        // first.
        std::string path = at("t.zip");
        KVNZip* zip = kvnZipCreate(path.c_str(), password);
        EXPECT_NE(zip, nullptr);
        int n = 0;
        for (const Entry& e : entries) {
            // Sources are called src0, src1 and so on instead of after their entries, since entry
            // names such as "../evil" or one of 256 bytes could not serve as file names here.
            std::string file = at("src" + std::to_string(n++));
            writeTextFile(file, e.content);
            EXPECT_EQ(kvnZipAdd(zip, e.name.c_str(), file.c_str(), e.name.back() == '/' ? 0 : 8),
                      0);
        }
        EXPECT_EQ(kvnZipClose(zip), 0);
        // With the sources gone, the test folder holds the archive and what the case itself
        // prepared, so a stray extracted file is not mistaken for an input.
        for (int i = 0; i < n; i++) fs::remove(at("src" + std::to_string(i)));
        return path;
    }
    // Gives an empty string if the working directory cannot be read.
    std::string cwd() {
        char buf[PATH_MAX];
        return getcwd(buf, sizeof buf) ? buf : "";
    }
};

// One row of the extraction table. The loop runs `before`, builds the archive from `entries`,
// extracts it, compares the return value with `result` and then runs `check`, so `check` sees the
// destination even after a failed extraction.
struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::function<void(UnzipTest&)> before;  // prepares the destination
    int result;
    std::function<void(UnzipTest&)> check;  // what the destination holds afterwards
};

// Bad entries and failed ones differ from a broken archive: a refused name or a path that cannot
// be written is skipped, the remaining entries are still extracted, and the failure is reported
// through the return value at the end.
TEST_F(UnzipTest, ExtractionTable) {
    auto noop = [](UnzipTest&) {};
    const std::vector<Case> cases = {
        {"folder entry then file",
         {{"a/", ""}, {"a/b.txt", "bee"}},
         noop,
         0,
         [](UnzipTest& t) {
             EXPECT_TRUE(fs::is_directory(t.at("out/a")));
             EXPECT_EQ(readTextFile(t.at("out/a/b.txt")), "bee");
         }},
        {"folders made for a file",
         {{"x/y/z.txt", "zed"}},
         noop,
         0,
         [](UnzipTest& t) {
             // The archive has no entries for x/ or x/y/, so the extraction has to make both
             // levels itself.
             EXPECT_EQ(readTextFile(t.at("out/x/y/z.txt")), "zed");
             EXPECT_EQ(kvnErrorCode(), 0);
         }},
        {"existing file overwritten",
         {{"f.txt", "new"}},
         [](UnzipTest& t) {
             fs::create_directory(t.at("out"));
             // The old content is longer than the new. Without truncation or replacement the file
             // would read "new old old" instead of "new".
             writeTextFile(t.at("out/f.txt"), "old old old");
         },
         0,
         [](UnzipTest& t) { EXPECT_EQ(readTextFile(t.at("out/f.txt")), "new"); }},
        {"empty archive",
         {},
         noop,
         0,
         [](UnzipTest& t) { EXPECT_TRUE(fs::is_directory(t.at("out"))); }},
        {"backslashes separate",
         {{"w\\v.txt", "vee"}},
         noop,
         0,
         [](UnzipTest& t) { EXPECT_EQ(readTextFile(t.at("out/w/v.txt")), "vee"); }},
        {"parent folder refused",
         {{"../evil", "evil"}, {"ok.txt", "ok"}},
         noop,
         KVN_ERR_BAD_FILENAME,
         [](UnzipTest& t) {
             // Joined to "out", the name "../evil" would land in the test folder itself, which is
             // the place looked at here.
             EXPECT_FALSE(fs::exists(t.at("evil")));
             EXPECT_EQ(readTextFile(t.at("out/ok.txt")), "ok");  // the others go on
         }},
        {"absolute name refused",
         {{"/tmp/zv-unzip-absolute", "evil"}},
         noop,
         KVN_ERR_BAD_FILENAME,
         [](UnzipTest&) { EXPECT_FALSE(fs::exists("/tmp/zv-unzip-absolute")); }},
        {"climbing name refused",
         {{"a/../../x", "evil"}},
         noop,
         KVN_ERR_BAD_FILENAME,
         [](UnzipTest& t) { EXPECT_FALSE(fs::exists(t.at("x"))); }},
        {"drive prefix refused",
         {{"C:/x.txt", "evil"}},
         noop,
         KVN_ERR_BAD_FILENAME,
         [](UnzipTest& t) { EXPECT_TRUE(fs::is_empty(t.at("out"))); }},
        {"name of 256 bytes refused",
         {{std::string(256, 'n'), "long"}, {"ok.txt", "ok"}},
         noop,
         KVN_ERR_BAD_FILENAME,
         [](UnzipTest& t) { EXPECT_EQ(readTextFile(t.at("out/ok.txt")), "ok"); }},
        {"link to an outside folder not followed",
         {{"link/p.txt", "evil"}, {"ok.txt", "ok"}},
         [](UnzipTest& t) {
             fs::create_directory(t.at("outside"));
             fs::create_directory(t.at("out"));
             fs::create_directory_symlink(t.at("outside"), t.at("out/link"));
         },
         KVN_ERR_OPEN_FAILED,
         [](UnzipTest& t) {
             EXPECT_TRUE(fs::is_empty(t.at("outside")));
             EXPECT_EQ(readTextFile(t.at("out/ok.txt")), "ok");
         }},
        {"link to an outside file replaced",
         {{"f.txt", "inside"}},
         [](UnzipTest& t) {
             // Here the link stands at the file's own place, not at a folder on the way. This one
             // succeeds: the link is replaced by a regular file and its target keeps its content.
             writeTextFile(t.at("target"), "outside");
             fs::create_directory(t.at("out"));
             fs::create_symlink(t.at("target"), t.at("out/f.txt"));
         },
         0,
         [](UnzipTest& t) {
             EXPECT_EQ(readTextFile(t.at("target")), "outside");
             EXPECT_FALSE(fs::is_symlink(t.at("out/f.txt")));
             EXPECT_EQ(readTextFile(t.at("out/f.txt")), "inside");
         }},
        {"folder in the way skipped",
         {{"d", "file"}, {"ok.txt", "ok"}},
         [](UnzipTest& t) { fs::create_directories(t.at("out/d")); },
         KVN_ERR_OPEN_FAILED,
         [](UnzipTest& t) {
             // A file entry does not displace an existing folder of the same name; the entry fails
             // and the folder stays.
             EXPECT_TRUE(fs::is_directory(t.at("out/d")));
             EXPECT_EQ(readTextFile(t.at("out/ok.txt")), "ok");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one test folder, so "out" and "outside" are cleared before `before` runs.
        // For a link, remove_all deletes the link and not what it points to.
        fs::remove_all(at("out"));
        fs::remove_all(at("outside"));
        c.before(*this);
        std::string archive = makeArchive(c.entries);
        // Taken just before the call, so that a change of working directory during the extraction
        // shows even in rows that end in an error.
        std::string before = cwd();
        EXPECT_EQ(kvnUnzipFile(archive.c_str(), at("out").c_str()), c.result) << kvnErrorText();
        EXPECT_EQ(cwd(), before);
        // The scan after the check needs "out" to exist, which holds for each row, the empty
        // archive and the refused names included. It looks for names that begin with ".unzip.".
        c.check(*this);
        // No temporary file is left behind.
        for (const auto& e : fs::recursive_directory_iterator(at("out")))
            EXPECT_EQ(e.path().filename().string().rfind(".unzip.", 0), std::string::npos)
                << e.path();
    }
}

// A corrupt entry ends the extraction with 11; its file stays as read.
TEST_F(UnzipTest, BadCrcEndsTheExtraction) {
    // Stored entries, so that the data can be changed in place.
    std::string archive = at("t.zip");
    KVNZip* zip = kvnZipCreate(archive.c_str(), nullptr);
    ASSERT_NE(zip, nullptr);
    writeTextFile(at("one"), "one");
    writeTextFile(at("payload"), "payload");
    writeTextFile(at("later"), "later");
    EXPECT_EQ(kvnZipAdd(zip, "first.txt", at("one").c_str(), 0), 0);
    EXPECT_EQ(kvnZipAdd(zip, "bad.txt", at("payload").c_str(), 0), 0);
    EXPECT_EQ(kvnZipAdd(zip, "after.txt", at("later").c_str(), 0), 0);
    ASSERT_EQ(kvnZipClose(zip), 0);
    std::string bytes = readTextFile(archive);
    // The entry is called bad.txt, so the first "payload" in the archive is its stored data and
    // not a name in a header.
    size_t at0 = bytes.find("payload");
    ASSERT_NE(at0, std::string::npos);
    // Changing one letter keeps the length, so sizes and offsets still fit and only the CRC no
    // longer matches.
    bytes[at0] = 'P';
    writeTextFile(archive, bytes);

    std::string before = cwd();
    EXPECT_EQ(kvnUnzipFile(archive.c_str(), at("out").c_str()), KVN_ERR_READ_FAILED);
    EXPECT_NE(std::string(kvnErrorText()).find("bad.txt"), std::string::npos) << kvnErrorText();
    EXPECT_EQ(cwd(), before);
    // Entries are handled in archive order: the one before the corrupt entry is complete, the
    // corrupt one keeps its changed bytes, and the one after it is never reached. A refused name,
    // in contrast, lets later entries go on.
    EXPECT_EQ(readTextFile(at("out/first.txt")), "one");
    EXPECT_EQ(readTextFile(at("out/bad.txt")), "Payload");
    EXPECT_FALSE(fs::exists(at("out/after.txt")));
}

TEST_F(UnzipTest, NameWithNulRefused) {
    std::string archive = makeArchive({{"a_b.txt", "nul"}, {"ok.txt", "ok"}});
    std::string bytes = readTextFile(archive);
    // The name stands both in the local header and in the central directory. Each pass spoils one
    // match, so the loop ends once both read a, NUL, b.txt; the length stays at 7 and the headers
    // remain consistent.
    for (size_t at0; (at0 = bytes.find("a_b.txt")) != std::string::npos;) bytes[at0 + 1] = '\0';
    writeTextFile(archive, bytes);
    EXPECT_EQ(kvnUnzipFile(archive.c_str(), at("out").c_str()), KVN_ERR_BAD_FILENAME);
    // Read as a C string, the patched name would end at the NUL and make a file called "a".
    EXPECT_FALSE(fs::exists(at("out/a")));
    EXPECT_EQ(readTextFile(at("out/ok.txt")), "ok");
}

TEST_F(UnzipTest, EncryptedEntryEndsTheExtraction) {
    std::string archive = makeArchive({{"secret.txt", "secret"}}, "pw");
    // An encrypted entry gives the same code as a corrupt one, and the error text names it, but no
    // file is left for it.
    EXPECT_EQ(kvnUnzipFile(archive.c_str(), at("out").c_str()), KVN_ERR_READ_FAILED);
    EXPECT_NE(std::string(kvnErrorText()).find("secret.txt"), std::string::npos);
    EXPECT_FALSE(fs::exists(at("out/secret.txt")));
}

TEST_F(UnzipTest, ArchiveThatCannotBeOpened) {
    EXPECT_EQ(kvnUnzipFile(nullptr, at("out").c_str()), KVN_ERR_OPEN_FAILED);
    EXPECT_EQ(kvnUnzipFile(at("missing.zip").c_str(), at("out").c_str()), KVN_ERR_OPEN_FAILED);
    writeTextFile(at("not.zip"), "this is no zip archive");
    EXPECT_EQ(kvnUnzipFile(at("not.zip").c_str(), at("out").c_str()), KVN_ERR_OPEN_FAILED);
    // The destination is not created when the archive fails to open, whereas a valid archive
    // without entries does create it.
    EXPECT_FALSE(fs::exists(at("out")));
}

}  // namespace
