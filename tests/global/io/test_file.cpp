// Files, directories, temporary files and the external file command.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "global/core/kvnmem.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

using FileTest = KvnDirTest;

// The stream is a temporary, so it is flushed and closed when the statement ends and the text is
// on disk before the caller goes on. An existing file is truncated; the folder must already exist,
// since a failed open is not reported.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, just like an empty file, so tests that
// care about presence also check that with fs::exists or entries().
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The buffer holds names back to back, each ended by a zero byte, so each step skips strlen + 1
// bytes. The set drops order and duplicates; a name listed twice shows up only in the count that
// kvnListFiles returns.
std::set<std::string> names(KVNBuff* b) {
    std::set<std::string> out;
    const char* p = static_cast<const char*>(kvnBufferGetData(b));
    for (uint64_t i = 0; i < kvnBufferGetLength(b); i += strlen(p + i) + 1) out.insert(p + i);
    return out;
}

// Names of the entries of a directory, hidden ones included.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// The tree holds a folder whose own name matches "*.pdf": it must be descended into but not
// listed. "e.PDF" is there to show that the match is case-sensitive, which leaves three hits in
// the recursive run.
TEST_F(FileTest, ListFilesSkipsHiddenAndDescendsOnlyWhenAsked) {
    fs::create_directories("d/sub.pdf/deeper");
    fs::create_directories("d/.hid");
    for (const char* f : {"d/a.pdf", "d/b.txt", "d/.hidden.pdf", "d/sub.pdf/c.pdf",
                          "d/sub.pdf/deeper/e.PDF", "d/sub.pdf/deeper/f.pdf", "d/.hid/g.pdf"})
        writeText(f, "x");
    // A link back to the top folder is not descended into.
    fs::create_directory_symlink("..", "d/sub.pdf/up");

    KVNBuff* b = kvnBufferCreateX();
    EXPECT_EQ(kvnListFiles(b, "d", "*.pdf", 0), 1);
    EXPECT_EQ(names(b), std::set<std::string>{"d/a.pdf"});

    kvnBufferReset(b);
    EXPECT_EQ(kvnListFiles(b, "d", "*.pdf", 1), 3);
    EXPECT_EQ(names(b),
              (std::set<std::string>{"d/a.pdf", "d/sub.pdf/c.pdf", "d/sub.pdf/deeper/f.pdf"}));

    kvnBufferReset(b);
    // A missing folder also gives a count of 0, so only the error code tells it from a folder
    // without matches.
    EXPECT_EQ(kvnListFiles(b, "missing", "*", 1), 0);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED);
    kvnBufferFree(b);
}

TEST_F(FileTest, DirFindDeliversDirectoriesAndCutsNames) {
    fs::create_directories("d/folder");
    writeText("d/longname.txt", "x");
    // Room for four characters and the terminator: "longname.txt" arrives as "long" and "folder"
    // as "fold".
    char name[5];
    // Starts as neither answer, so the later 0 proves that the call wrote it.
    int isDir = -1;
    // Without the want-directories flag only names are matched.
    KVNDirFind* f = kvnDirFindFirst("d/*.txt", name, sizeof name, 0, &isDir);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(name, "long");
    EXPECT_EQ(isDir, 0);
    EXPECT_EQ(kvnDirFindNext(f, name, sizeof name, &isDir), 0);
    kvnDirFindClose(f);

    // With the flag set, a directory is delivered even though "folder" does not match "*.none";
    // the pattern filters plain files only.
    f = kvnDirFindFirst("d/*.none", name, sizeof name, 1, &isDir);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(name, "fold");
    EXPECT_EQ(isDir, 1);
    EXPECT_EQ(kvnDirFindNext(f, nullptr, 0, &isDir), 0);
    kvnDirFindClose(f);

    // Null has two meanings: nothing matched, with the error code left at 0, or the folder could
    // not be opened, with an error set. Callers have to look at the code to tell them apart.
    EXPECT_EQ(kvnDirFindFirst("d/*.none", name, sizeof name, 0, &isDir), nullptr);
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(kvnDirFindFirst("nowhere/*", name, sizeof name, 0, &isDir), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED);
    EXPECT_EQ(kvnDirFindNext(nullptr, name, sizeof name, &isDir), 0);
}

TEST_F(FileTest, MakePathCreatesChecksAndRefusesFiles) {
    EXPECT_EQ(kvnMakePath("out/a/b/", 1), 0);
    EXPECT_TRUE(fs::is_directory("out/a/b"));
    // Repeating the call on a path that exists is a success, not an error.
    EXPECT_EQ(kvnMakePath("out/a/b/", 1), 0);
    EXPECT_EQ(kvnMakePath(at("out/a/b").c_str(), 0), 0);
    EXPECT_EQ(kvnMakePath("", 0), 0);
    EXPECT_EQ(kvnMakePath(nullptr, 0), 0);

    // In check-only mode the message names the first missing component, 'out/a/c', rather than the
    // whole path asked for, and nothing is created.
    EXPECT_EQ(kvnMakePath("out/a/c/d", 0), KVN_ERR_NOT_EXIST);
    EXPECT_STREQ(kvnErrorText(), "Directory does not exist: 'out/a/c'");
    EXPECT_FALSE(fs::exists("out/a/c"));

    writeText("out/f", "x");
    EXPECT_EQ(kvnMakePath("out/f/g", 1), KVN_ERR_CREATE_FAILED);
    // rfind(text, 0) == 0 is a "starts with" test. The rest of the message holds the working
    // directory, which differs from run to run.
    EXPECT_EQ(std::string(kvnErrorText()).rfind("'out/f' already exists [CWD:", 0), 0u);

    EXPECT_EQ(kvnMakePath(std::string(600, 'a').c_str(), 1), KVN_ERR_NAME_TOO_LONG);
    EXPECT_STREQ(kvnErrorText(), "File name too long");
}

TEST_F(FileTest, MoveKeepsTheSourceUnlessTheMoveIsComplete) {
    writeText("src", "payload");
    // One file under two spellings: nothing happens.
    EXPECT_EQ(kvnFileMove("src", "src"), 0);
    EXPECT_EQ(kvnFileMove("./src", "src"), 0);
    EXPECT_EQ(kvnFileMove(at("src").c_str(), "src"), 0);
    EXPECT_EQ(readText("src"), "payload");

    // The destination folder is missing, so the move fails; the source must survive and the
    // listing must show no half-made file beside it.
    EXPECT_EQ(kvnFileMove("missing/dst", "src"), KVN_ERR_CREATE_FAILED);
    EXPECT_EQ(readText("src"), "payload");
    EXPECT_EQ(entries(dir), std::set<std::string>{"src"});

    writeText("dst", "old");
    EXPECT_EQ(kvnFileMove("dst", "src"), 0);
    EXPECT_EQ(readText("dst"), "payload");
    EXPECT_FALSE(fs::exists("src"));

    EXPECT_EQ(kvnFileMove("dst2", "nothing"), KVN_ERR_OPEN_FAILED);
}

TEST_F(FileTest, CopyReplacesTheDestinationOnlyWhenComplete) {
    // Three blocks of 1 MiB and 17 bytes more, so the copy ends with a short block. Progress then
    // passes 33.3, 66.6 and 99.99 percent, reported without the fraction.
    std::string big(3 * 1048576 + 17, 0);
    // The pattern repeats every 1792 bytes, which does not divide 1 MiB, so blocks that were
    // swapped or written twice would make the comparison fail.
    for (size_t i = 0; i < big.size(); i++) big[i] = char(i * 131 + i / 7);
    writeText("big", big);
    writeText("dst", "old");
    // An unusual mode, so the check after the copy shows that the replaced file's permissions are
    // carried over to the new content.
    ASSERT_EQ(chmod("dst", 0640), 0);

    std::vector<std::string> messages;
    // The callback gets &messages as its user pointer, so the vector has to outlive every copy
    // that uses these callbacks.
    KVNProgress* p = kvnProgressCreate(100);
    kvnProgressSetCallbacks(
        p, [](void* u, int, const char* t) { static_cast<std::vector<std::string>*>(u)->push_back(t); },
        nullptr, nullptr, nullptr, &messages);
    EXPECT_EQ(kvnFileCopy("big", "dst", p), 0);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both three-megabyte strings on a
    // mismatch.
    EXPECT_TRUE(readText("dst") == big);
    // The last block moves the percentage by less than 6: not reported.
    EXPECT_EQ(messages, (std::vector<std::string>{"Copying file...33%", "Copying file...66%",
                                                  "Copying file...99%"}));
    struct stat st;
    ASSERT_EQ(stat("dst", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A cancelled copy leaves the old destination and no temporary file.
    writeText("dst", "old");
    // A nonzero return from this callback cancels the copy. The message callback is cleared in the
    // same call, so the list checked above no longer grows.
    kvnProgressSetCallbacks(p, nullptr, nullptr, [](void*) { return 1; }, nullptr, nullptr);
    EXPECT_EQ(kvnFileCopy("big", "dst", p), KVN_ERR_CANCEL);
    EXPECT_STREQ(kvnErrorText(), "User cancelled operation");
    EXPECT_EQ(readText("dst"), "old");
    EXPECT_EQ(entries(dir), (std::set<std::string>{"big", "dst"}));
    kvnProgressFree(p);

    EXPECT_EQ(kvnFileCopy("none", "dst", nullptr), KVN_ERR_OPEN_FAILED);
    EXPECT_EQ(kvnFileCopy("big", "no/dst", nullptr), KVN_ERR_CREATE_FAILED);
    EXPECT_EQ(readText("dst"), "old");
}

// The tree holds a link to a real folder outside it and a dangling link. Both links must go while
// "outside/keep" stays, and the top folder itself is emptied but kept.
TEST_F(FileTest, DeleteTreeNeverFollowsLinks) {
    fs::create_directories("outside");
    writeText("outside/keep", "k");
    fs::create_directories("t/sub/subsub");
    writeText("t/a", "a");
    writeText("t/sub/subsub/b", "b");
    fs::create_directory_symlink(at("outside"), "t/sub/link");
    fs::create_symlink(at("nothing"), "t/dangling");

    EXPECT_EQ(kvnDeleteTree("t/"), 0);
    EXPECT_TRUE(fs::is_directory("t"));
    EXPECT_TRUE(entries("t").empty());
    EXPECT_EQ(readText("outside/keep"), "k");

    // Hidden names are not seen, so their directory cannot go.
    fs::create_directories("t/h");
    writeText("t/h/.dot", "x");
    // The hidden file is skipped, so "t/h" is still not empty when its removal is tried, and that
    // failure is what gets reported.
    EXPECT_EQ(kvnDeleteTree("t"), KVN_ERR_SYSTEM);
    EXPECT_EQ(std::string(kvnErrorText()).rfind("Cannot delete 't/h': ", 0), 0u) << kvnErrorText();
}

TEST_F(FileTest, SingleFileOperations) {
    writeText("f", std::string(1234, 'x'));
    EXPECT_EQ(kvnFileSize("f"), 1234);
    EXPECT_EQ(kvnFileExists("f"), 1);
    EXPECT_EQ(kvnFileExists("."), 1);
    EXPECT_EQ(kvnFileExists(nullptr), 0);

    // Size 0 is also what an empty file gives; the error code marks the difference.
    EXPECT_EQ(kvnFileSize("nofile"), 0);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED);
    EXPECT_EQ(std::string(kvnErrorText()).rfind("Open failed on 'nofile'; reason 'No such file", 0), 0u);

    // The failed size query left an error behind. Clearing it lets the check below prove that
    // deleting a missing file sets none.
    kvnErrorClear();
    // The result has three values: 0 for deleted, 2 for nothing there to delete (a null name
    // included), and -1 for a failure, such as a name that is a directory.
    EXPECT_EQ(kvnDeleteFile("nofile"), 2);
    EXPECT_EQ(kvnDeleteFile(nullptr), 2);
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(kvnDeleteFile("f"), 0);
    EXPECT_FALSE(fs::exists("f"));
    fs::create_directories("d/e");
    EXPECT_EQ(kvnDeleteFile("d"), -1);
    // "d" still contains "e", so it cannot be removed; the empty "d/e" can.
    EXPECT_EQ(kvnRmDir("d"), -1);
    EXPECT_EQ(kvnRmDir("d/e"), 0);

    EXPECT_EQ(kvnFOpen("nofile", "rb"), nullptr);
    EXPECT_EQ(std::string(kvnErrorText()).rfind("No such file or directory: nofile", 0), 0u);
    EXPECT_EQ(kvnOpen("nofile", O_RDONLY), -1);
    FILE* f = kvnFOpen("new", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kvnFClose(f), 0);
}

// A line comes back with its newline, and the last one without, as the file has none there. At the
// end of the file the result is an empty string of length 0, not null, however often it is asked
// for, so loops must stop on the length.
TEST_F(FileTest, ReadLineOfAnyLength) {
    std::string longLine(1000, 'q');
    writeText("lines", longLine + "\nlast");
    FILE* f = fopen("lines", "rb");
    ASSERT_NE(f, nullptr);
    struct Want {
        std::string text;
    } wants[] = {{longLine + "\n"}, {"last"}, {""}, {""}};
    for (const Want& w : wants) {
        int64_t n = -1;
        char* line = kvnReadLine(f, &n);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(std::string(line), w.text);
        EXPECT_EQ(n, int64_t(w.text.size()));
        // Each returned line, the empty ones included, is heap memory that the caller frees.
        free(line);
    }
    fclose(f);
}

TEST_F(FileTest, TemporaryFilesAndDirectory) {
    char name[KVN_PATH_SIZE];
    ASSERT_EQ(kvnTempFile(name), 0);
    std::string prefix = "/tmp/vandu" + std::to_string(getpid());
    EXPECT_EQ(std::string(name).rfind(prefix, 0), 0u);
    // The name is the prefix with the process id, then six characters that make it unique.
    EXPECT_EQ(strlen(name), prefix.size() + 6);
    EXPECT_EQ(kvnFileSize(name), 0);
    EXPECT_EQ(kvnFileExists(name), 1);
    unlink(name);

    // With an extension: new, private, and the extension kept.
    char first[KVN_PATH_SIZE], second[KVN_PATH_SIZE];
    ASSERT_EQ(kvnTempFileExt(first, ".tiff"), 0);
    ASSERT_EQ(kvnTempFileExt(second, ".tiff"), 0);
    EXPECT_STRNE(first, second);
    for (const char* made : {first, second}) {
        EXPECT_EQ(std::string(made).rfind(prefix, 0), 0u) << made;
        // Six unique characters plus the five of ".tiff".
        EXPECT_EQ(strlen(made), prefix.size() + 6 + 5);
        EXPECT_EQ(std::string(made).substr(strlen(made) - 5), ".tiff");
        struct stat st {};
        ASSERT_EQ(stat(made, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        unlink(made);
    }
    // The buffer still held the earlier name; on failure it is emptied, so a caller cannot go on
    // to use a stale path.
    EXPECT_EQ(kvnTempFileExt(name, std::string(KVN_PATH_SIZE, 'x').c_str()), KVN_ERR_NAME_TOO_LONG);
    EXPECT_STREQ(name, "");

    ASSERT_EQ(kvnTempDir(name), 0);
    EXPECT_STREQ(name, "/tmp");
    // All files made above have been unlinked by now, so an entry with this process's prefix would
    // be one that a call left behind.
    for (const auto& e : fs::directory_iterator("/tmp"))
        EXPECT_NE(e.path().string().rfind(prefix, 0), 0u) << e.path();
}

// The id of a process that has ended (and been waited for).
pid_t endedProcess() {
    pid_t pid = fork();
    // _exit skips the exit handlers and stdio flushing inherited from the test program, which
    // would otherwise run a second time in the child.
    if (pid == 0) _exit(0);
    // Until it is waited for, an ended child still occupies its process id and would look alive to
    // a check by id.
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(FileTest, TemporaryNamesCarryTheProcessId) {
    char tmp[KVN_PATH_SIZE];
    FILE* f = kvnTempFileBeside("out/big.pdf", tmp);
    EXPECT_EQ(f, nullptr);  // no folder "out"
    fs::create_directory("out");
    f = kvnTempFileBeside("out/big.pdf", tmp);
    ASSERT_NE(f, nullptr);
    fclose(f);
    // The temporary file sits in the target's own folder, hidden by a leading dot: for process
    // 1234 it would be "out/.big.pdf.1234." and six characters.
    std::string prefix = "out/.big.pdf." + std::to_string(getpid()) + ".";
    EXPECT_EQ(std::string(tmp).rfind(prefix, 0), 0u) << tmp;
    EXPECT_EQ(strlen(tmp), prefix.size() + 6);
    // The running process keeps its own.
    EXPECT_EQ(kvnRemoveStalePartials("out", 0), 0);
    EXPECT_TRUE(fs::exists(tmp));
}

TEST_F(FileTest, StaleTemporaryFilesOfEndedProcessesGo) {
    const std::string dead = std::to_string(endedProcess());
    const std::string alive = std::to_string(getpid());
    writeText("outside.pdf", "keep");
    // A name is removed only if it is a dot, a target name, the id of an ended process and exactly
    // six letters or digits. The long number guards against overflow: for id 4321 it reads
    // 143219999999999, too large for a process id, and must not be cut down to one that looks
    // dead.
    struct {
        const char* where;
        std::string name;
        bool removed;
    } cases[] = {
        {"out", ".big.pdf." + dead + ".aB3xY9", true},
        {"out", ".r.xml." + dead + ".000000", true},
        {"out", ".big.pdf." + alive + ".aB3xY9", false},  // its process runs
        {"out", ".big.pdf." + dead + ".aB3x", false},     // not our form
        {"out", ".big.pdf." + dead + ".aB3-Y9", false},
        {"out", "big.pdf." + dead + ".aB3xY9", false},
        {"out", "." + dead + ".aB3xY9", false},  // no target name
        {"out", "..big.pdf.aB3xY9", false},
        {"out", ".big.pdf.1" + dead + "9999999999.aB3xY9", false},
        {"out/sub", ".deep.pdf." + dead + ".qwerty", true},
    };
    for (const auto& c : cases) {
        fs::create_directories(c.where);
        writeText(std::string(c.where) + "/" + c.name, "partial");
    }
    // Neither a link (nor what it names) nor a folder of that form is touched.
    const std::string link = "out/.link.pdf." + dead + ".zzzzzz";
    ASSERT_EQ(symlink((dir + "/outside.pdf").c_str(), link.c_str()), 0);
    fs::create_directory("out/.folder.pdf." + dead + ".dddddd");
    // A linked folder is not entered.
    fs::create_directories("elsewhere");
    writeText("elsewhere/.far.pdf." + dead + ".farfar", "partial");
    ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), "out/linked"), 0);

    // Without recursion only the two matching files directly in "out" go; the second call descends
    // and finds the one in "out/sub".
    EXPECT_EQ(kvnRemoveStalePartials("out", 0), 2);
    EXPECT_TRUE(fs::exists("out/sub/.deep.pdf." + dead + ".qwerty"));
    EXPECT_EQ(kvnRemoveStalePartials("out", 1), 1);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(std::string(c.where) + "/" + c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readText("outside.pdf"), "keep");
    EXPECT_TRUE(fs::is_directory("out/.folder.pdf." + dead + ".dddddd"));
    EXPECT_TRUE(fs::exists("elsewhere/.far.pdf." + dead + ".farfar"));
    EXPECT_EQ(kvnRemoveStalePartials("missing", 1), 0);
    EXPECT_EQ(kvnRemoveStalePartials(nullptr, 1), 0);

    // Work files in the temporary folder, by the same rule.
    std::vector<std::string> work;
    // Portfolio members keep their kind's extension; longer ones are not ours.
    struct {
        const std::string& pid;
        const char* ext;
        bool removed;
    } works[] = {{dead, "", true},      {alive, "", false},     {dead, ".pdf", true},
                 {dead, ".m4v", true},  {alive, ".pdf", false}, {dead, ".pdfx", false},
                 {dead, ".PDF", false}, {dead, ".", false}};
    for (const auto& w : works) {
        // mkstemps overwrites the six X's in place, which is why it gets the string's own writable
        // data and the length of the extension that follows them.
        std::string name = "/tmp/vandu" + w.pid + "XXXXXX" + w.ext;
        int fd = mkstemps(name.data(), int(strlen(w.ext)));
        ASSERT_GE(fd, 0);
        close(fd);
        work.push_back(name);
    }
    // At least three, not exactly: /tmp is shared, and leftovers of other ended processes may be
    // removed and counted too.
    EXPECT_GE(kvnRemoveStaleWorkFiles(), 3);
    // work and works run in parallel, so the same index gives the file and its expected fate. The
    // unlink clears those that were rightly kept.
    for (size_t i = 0; i < work.size(); i++) {
        EXPECT_EQ(fs::exists(work[i]), !works[i].removed) << work[i];
        unlink(work[i].c_str());
    }
}

TEST_F(FileTest, NamesWithControlCharactersAreRefused) {
    // Plain UTF-8 such as é passes. Refused characters appear escaped in the message, so a newline
    // in a name cannot start a line of its own in a log. The bytes C2 85 are one character,
    // U+0085, and are shown as such rather than as two bytes.
    struct {
        const char* name;
        const char* shown;  // in the message; null when accepted
    } cases[] = {
        {"out/ok file é.pdf", nullptr},
        {"out/a\nStarted fake.pdf", "out/a\\nStarted fake.pdf"},
        {"tab\there.pdf", "tab\\there.pdf"},
        {"esc\x1b[2J.pdf", "esc\\x1B[2J.pdf"},
        {"nel\xc2\x85.pdf", "nel\\u0085.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kvnErrorClear();  // each case starts clean
        if (!c.shown) {
            EXPECT_EQ(kvnCheckFileName(c.name), 0);
            EXPECT_EQ(kvnErrorCode(), 0);
            continue;
        }
        EXPECT_EQ(kvnCheckFileName(c.name), KVN_ERR_BAD_FILENAME);
        EXPECT_EQ(std::string(kvnErrorText()),
                  std::string("File name '") + c.shown +
                      "' holds a control character; such names are refused");
    }
    EXPECT_EQ(kvnCheckFileName(nullptr), 0);
}

TEST_F(FileTest, ExternalCommandGetsPathsAsArguments) {
    // If a shell ever parsed this name, the touch commands in it would create x, y and z; their
    // absence at the end shows that paths are passed as plain arguments.
    const char* odd = "a $(touch x) `touch y`; touch z";
    writeText(odd, "odd");
    // env runs the command given in its arguments, so the operations really take place, but
    // through the external command.
    kvnSetFileCommand("env");
    EXPECT_EQ(kvnFileCopy(odd, "copy $(touch x)", nullptr), 0);
    EXPECT_EQ(readText("copy $(touch x)"), "odd");
    EXPECT_EQ(kvnMakePath("new $(touch x)/inner", 1), 0);
    EXPECT_TRUE(fs::is_directory("new $(touch x)/inner"));
    EXPECT_EQ(kvnFileMove("moved", odd), 0);
    EXPECT_EQ(readText("moved"), "odd");
    for (const char* f : {"x", "y", "z"}) EXPECT_FALSE(fs::exists(f)) << f;

    // A command that fails is a failure, whatever its exit status.
    kvnSetFileCommand("false");
    EXPECT_EQ(kvnFileCopy("moved", "other", nullptr), KVN_ERR_SYSTEM);
    EXPECT_STREQ(kvnErrorText(), "Problems moving file moved: exit status 1");
    EXPECT_EQ(kvnMakePath("other/dir", 1), KVN_ERR_CREATE_FAILED);
    // A tool that cannot be started is reported with the same code as one that runs and fails.
    kvnSetFileCommand("/no/such/tool");
    EXPECT_EQ(kvnFileCopy("moved", "other", nullptr), KVN_ERR_SYSTEM);
    // The setting stays in force across calls, so it is taken back before other tests run.
    kvnSetFileCommand(nullptr);
    EXPECT_FALSE(fs::exists("other"));
}

// Comparing by subtraction would overflow here: 5 - INT32_MIN does not fit in 32 bits and could
// turn the order round. Sorted by key the records run INT32_MIN, -3, 0, 5, INT32_MAX, which gives
// the ids 2, 4, 5, 1, 3.
TEST_F(FileTest, CompareSecondIntOrdersExtremes) {
    struct Rec {
        int32_t id, key;
    } recs[] = {{1, 5}, {2, INT32_MIN}, {3, INT32_MAX}, {4, -3}, {5, 0}};
    shell_sort(recs, 5, sizeof(Rec), compareSecondInt);
    std::vector<int> ids;
    for (const Rec& r : recs) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<int>{2, 4, 5, 1, 3}));
    EXPECT_EQ(passThroughSize(nullptr, nullptr, 77), 77);
}

}  // namespace
