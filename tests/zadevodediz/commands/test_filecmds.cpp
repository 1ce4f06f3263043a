// "Unzip" and the DeleteFiles step, run as jobs of the server program:
// archives made by zip and by our own writer, folders made here; results
// checked with diff and xmllint.
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "global/zip/kvnzip.h"
#include "tests/zadevodediz/commands/assemblejob.h"

namespace {

namespace fs = std::filesystem;

// A refused step or command: its children, the Detail's code and a part of
// its text.
struct Refusal {
    // Shown by SCOPED_TRACE when a case fails.
    const char* what;
    std::string children;
    const char* code;
    const char* message;
};

// Builds jobs from a section of XML and looks at the folders they leave. The tests use relative
// paths, so the server and the checks must share one working folder. MakeFolder() sets up what
// DeleteFiles works on and can be called again to undo a job's deletions.
class FilesJobTest : public AssembleJobTest {
protected:
    // A job on a new document with the sections given.
    int Run(const std::string& body) {
        // The input is a new document, so these steps need no PDF on disk.
        return Job("<ZadevOdediz><Input><NewDocument/></Input>" + body + "</ZadevOdediz>");
    }
    static std::string Unzip(const std::string& children) {
        return "<Commands><Command Name=\"Unzip\">" + children + "</Command></Commands>";
    }
    static std::string Delete(const std::string& children) {
        return "<DeleteFiles>" + children + "</DeleteFiles>";
    }
    // The names directly in a folder; folders end with '/'.
    static std::set<std::string> Names(const std::string& dir) {
        std::set<std::string> names;
        // is_directory() follows a link, so without the second test a link to a folder would be
        // listed as a folder: m.tmp has to appear as "m.tmp", not "m.tmp/".
        for (const auto& e : fs::directory_iterator(dir))
            names.insert(e.path().filename().string() +
                         (e.is_directory() && !e.is_symlink() ? "/" : ""));
        return names;
    }
    // The folder of the DeleteFiles cases: a.tmp, B.TMP, a folder x.tmp, a
    // link l.tmp to a file outside it, a link m.tmp to a folder outside it,
    // keep.txt.
    void MakeFolder() {
        // Removing the old folder first lets the links be created again, which fails if the name
        // is taken. remove_all deletes links without following them.
        fs::remove_all("d");
        fs::create_directories("d/x.tmp");
        writeTextFile("d/x.tmp/inner.tmp", "inner");
        writeTextFile("d/a.tmp", "a");
        writeTextFile("d/B.TMP", "b");
        writeTextFile("d/keep.txt", "keep");
        writeTextFile("outside.tmp", "outside");
        // The target is absolute because a relative one would be resolved from inside d, where the
        // file does not exist.
        fs::create_symlink(fs::absolute("outside.tmp"), "d/l.tmp");
        fs::remove_all("elsewhere");
        fs::create_directory("elsewhere");
        writeTextFile("elsewhere/e.tmp", "e");
        fs::create_directory_symlink(fs::absolute("elsewhere"), "d/m.tmp");
    }
    void ExpectLinted() {
        ProcResult lint = procRun({"xmllint", "--noout", "r.xml"});
        EXPECT_EQ(lint.status, 0) << lint.err << text;
    }
};

TEST_F(FilesJobTest, DeleteFilesTakesFilesAndLinksNeverFolders) {
    MakeFolder();
    // The pattern is in capitals, yet a.tmp and the two links go while B.TMP stays: capitals in
    // the pattern match small letters in a name, but a name in capitals is not matched. The folder
    // x.tmp stays although its name fits.
    ASSERT_EQ(Run(Delete("<Dir>d</Dir><FilePattern>.TMP</FilePattern>")), 0) << text;
    ExpectLinted();
    EXPECT_EQ(result->text("DeleteFiles", "Status"), "OK");
    EXPECT_EQ(Names("d"), (std::set<std::string>{"B.TMP", "x.tmp/", "keep.txt"}));
    // The links went, not what they point to.
    EXPECT_EQ(readTextFile("outside.tmp"), "outside");
    EXPECT_EQ(readTextFile("elsewhere/e.tmp"), "e");
    EXPECT_EQ(readTextFile("d/x.tmp/inner.tmp"), "inner");

    // Names the folder's listing does not show: hidden ones, and ones
    // without a dot.
    for (const char* name : {"d/.hidden.tmp", "d/tmpfile", "d/c.tmp"}) writeTextFile(name, "x");
    // Runs on what the first job left, with three names added. Only c.tmp goes: .hidden.tmp is
    // hidden, and tmpfile has no dot.
    ASSERT_EQ(Run(Delete("<Dir>d</Dir><FilePattern>tmp</FilePattern>")), 0) << text;
    EXPECT_EQ(Names("d"),
              (std::set<std::string>{".hidden.tmp", "tmpfile", "B.TMP", "x.tmp/", "keep.txt"}));
}

TEST_F(FilesJobTest, DeleteFilesRefusalsDeleteNothing) {
    writeTextFile("plain.txt", "x");
    // The codes fall into groups: 11 for a missing tag, 24 for an empty value or a '/' in the
    // pattern, 5 for a folder that cannot be opened, 6 for a control character.
    const Refusal cases[] = {
        {"no folder", "<FilePattern>.tmp</FilePattern>", "11",
         "<Dir> tag missing for <DeleteFiles>"},
        {"no pattern", "<Dir>d</Dir>", "11", "<FilePattern> tag missing for <DeleteFiles>"},
        {"an empty pattern", "<Dir>d</Dir><FilePattern></FilePattern>", "24",
         "Empty <FilePattern>"},
        {"an empty folder name", "<Dir></Dir><FilePattern>.tmp</FilePattern>", "24", "Empty <Dir>"},
        {"a pattern naming another folder", "<Dir>d</Dir><FilePattern>../a</FilePattern>", "24",
         "holds a '/'"},
        {"a folder that is a file", "<Dir>plain.txt</Dir><FilePattern>.tmp</FilePattern>", "5",
         "Could not open folder 'plain.txt'"},
        {"a missing folder", "<Dir>nowhere</Dir><FilePattern>.tmp</FilePattern>", "5",
         "Could not open folder 'nowhere'"},
        {"a folder with a newline", "<Dir>d&#10;x</Dir><FilePattern>.tmp</FilePattern>", "6",
         "control character"},
        {"a folder named with a NUL", "<Dir>d&#0;</Dir><FilePattern>.tmp</FilePattern>", "5",
         "Could not open folder"},
        {"a pattern with a newline", "<Dir>d</Dir><FilePattern>.t&#10;</FilePattern>", "6",
         "control character"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so that files deleted by one case could not make the next one
        // pass.
        MakeFolder();
        const std::set<std::string> before = Names("d");
        ExpectRefused(Run(Delete(c.children)), c.code, c.message);
        // The code must stand under the DeleteFiles step itself, which names the step that failed.
        EXPECT_EQ(result->code("DeleteFiles"), c.code);
        EXPECT_EQ(Names("d"), before);
    }
}

TEST_F(FilesJobTest, UnzipGivesBackWhatZipTook) {
    fs::create_directories("src/sub/deeper");
    writeTextFile("src/one.txt", "one\n");
    // The length is given because the data starts with a NUL byte; without it the string would end
    // there and the file would be empty. The 7 bytes are four control values and "two".
    writeTextFile("src/sub/two.bin", std::string("\0\1\2\3two", 7));
    writeTextFile("src/sub/deeper/three.txt", std::string(100000, 'z'));
    fs::create_directories("src/empty");
    // zip stores the names with the leading "src/", which is why the copy is looked for in
    // dest/new/src.
    ProcResult zip = procRun({"zip", "-r", "-q", "a.zip", "src"});
    ASSERT_EQ(zip.status, 0) << zip.err;
    // Neither dest nor dest/new exists yet, so the command has to make both.
    ASSERT_EQ(Run(Unzip("<From>a.zip</From><To>dest/new</To>")), 0) << text;
    ExpectLinted();
    // diff -r also reports a folder found on one side alone, so the empty folder is checked too.
    ProcResult diff = procRun({"diff", "-r", "src", "dest/new/src"});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    EzxmlNode* command = ezxml_child_named(result->step("Commands"), "Command");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(ezxml_child_named(command, "Status"), nullptr);  // the command writes none
    EXPECT_EQ(ezxml_child_named(command, "Detail"), nullptr);
}

TEST_F(FilesJobTest, UnzipKeepsEntriesInsideTheFolder) {
    // The process id keeps runs at the same time from sharing a file in /tmp.
    const std::string outside = "/tmp/zv-abs-" + std::to_string(getpid()) + ".txt";
    fs::remove(outside);
    KVNZip* zip = kvnZipCreate("evil.zip", nullptr);
    ASSERT_NE(zip, nullptr);
    writeTextFile("part", "content");
    // The good entry comes first, so it is unpacked before the first bad name ends the command;
    // the checks below expect it to remain.
    for (const std::string& name : {std::string("good.txt"), std::string("../evil.txt"), outside})
        ASSERT_EQ(kvnZipAdd(zip, name.c_str(), "part", 8), 0) << name;
    ASSERT_EQ(kvnZipClose(zip), 0);
    fs::create_directory("box");
    // Unpacking into box/in means that "../evil.txt" would land in box, where the listing would
    // show it beside "in/".
    ExpectRefused(Run(Unzip("<From>evil.zip</From><To>box/in</To>")), "6", "");
    EXPECT_EQ(readTextFile("box/in/good.txt"), "content");
    EXPECT_EQ(Names("box"), std::set<std::string>{"in/"});
    EXPECT_FALSE(fs::exists("evil.txt"));
    EXPECT_FALSE(fs::exists(outside));
    fs::remove(outside);
}

TEST_F(FilesJobTest, UnzipRefusals) {
    // This file has three uses: an archive that is no zip, the content of ok.zip, and a file
    // standing where a folder is wanted.
    writeTextFile("notes.zip", "not an archive\n");
    fs::create_directory("folder.zip");
    ASSERT_EQ(procRun({"zip", "-q", "ok.zip", "notes.zip"}).status, 0);
    // With both names missing the archive is reported first. In the last case "notes.zip/x" needs
    // a folder notes.zip, but a file has that name, so the code is 16.
    const Refusal cases[] = {
        {"no archive", "<To>dest</To>", "10", "No source archive specified (From)"},
        {"no folder", "<From>ok.zip</From>", "10", "No destination path specified (To)"},
        {"neither", "", "10", "No source archive specified (From)"},
        {"a missing archive", "<From>nowhere.zip</From><To>dest</To>", "5", ""},
        {"an archive that is no zip", "<From>notes.zip</From><To>dest</To>", "5",
         "not a zip archive"},
        {"an archive that is a folder", "<From>folder.zip</From><To>dest</To>", "5",
         "Is a directory"},
        // XML carries no NUL: the reference stays text and names no file.
        {"an archive named with a NUL", "<From>ok&#0;.zip</From><To>dest</To>", "5", ""},
        {"an archive named with a newline", "<From>ok&#10;.zip</From><To>dest</To>", "6",
         "control character"},
        {"a folder named with a newline", "<From>ok.zip</From><To>de&#10;st</To>", "6",
         "control character"},
        {"a folder that is a file", "<From>ok.zip</From><To>notes.zip/x</To>", "16",
         "'notes.zip' already exists"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefused(Run(Unzip(c.children)), c.code, c.message);
        // Holds for the cases with a good "dest" too: an archive that cannot be opened must not
        // leave an empty folder.
        EXPECT_FALSE(fs::exists("dest"));
        // The last case uses this file as a parent folder, so it must come through unchanged.
        EXPECT_EQ(readTextFile("notes.zip"), "not an archive\n");
    }
}

}  // namespace
