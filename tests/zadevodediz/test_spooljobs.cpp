// The server under faults of its jobs and of other processes: hot folders
// that no job can stop, two spoolers sharing a folder, saves killed halfway,
// and file names that would forge log lines.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/checkers.h"
#include "tests/zadevodediz/servertest.h"

namespace {

namespace fs = std::filesystem;

std::string Corpus(const std::string& name) { return std::string(ZV_CORPUS_DIR) + "/" + name; }

// Relative to the test's working directory. Commands are dropped into Input and end in Completed
// or Error; their results appear in Output as "result_" plus the command's name.
const char* const kFolders[] = {"Input", "Output", "Error", "Completed"};

// Runs the real server as child processes in the test's own directory and judges it from outside:
// by its exit status, the files it leaves and the text it logs. Start records each child in
// running_; Stop and KillDuringSave take it out again once it has been reaped, and TearDown kills
// what is left, for example after a fatal assertion.
class SpoolJobsTest : public KvnDirTest {
protected:
    void SetUp() override {
        KvnDirTest::SetUp();
        linkResources();
    }
    void TearDown() override {
        // Comes before the base teardown, so that no server is still at work in the directory by
        // then. waitpid reaps the child, which would otherwise stay a zombie.
        for (pid_t pid : running_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        KvnDirTest::TearDown();
    }

    // The shipped configuration with the spooler's settings added (no wait
    // for stable sizes) and its own server log.
    static std::string SpoolCfg(const std::string& log, const std::string& extra = "") {
        // The lengths 18 and 14 are those of the two searched texts, which must occur in
        // server.cfg exactly as written: otherwise find gives npos and replace throws. `extra`
        // goes in after the spooler settings and has to consist of whole lines, each with its own
        // line feed.
        std::string cfg = readTextFile("server.cfg");
        cfg.replace(cfg.find("Log File =log.txt;"), 18, "Log File =" + log + ";");
        cfg.replace(cfg.find("Filter =*.xml;"), 14,
                    "Filter =*.xml;\nStable time =0;\nPoll rate =1;\n" + extra);
        return cfg;
    }

    // Removes the folders with their contents, so files of an earlier trial cannot enter the
    // counts of the next.
    static void FreshFolders() {
        for (const char* d : kFolders) {
            fs::remove_all(d);
            fs::create_directory(d);
        }
    }

    // Starts the server with its standard output and error going to
    // "<name>.out" and "<name>.err".
    pid_t Start(const std::vector<std::string>& args, const std::string& name) {
        // Owns the argument strings while argv points into them, so it must not change once argv
        // is being filled. The closing null pointer ends the list for posix_spawn.
        std::vector<std::string> all{serverProgram()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string out = name + ".out", err = name + ".err";
        // O_TRUNC empties the file at each start under the same name. The tests that count log
        // lines per trial depend on this.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        // posix_spawn returns an error number and does not search PATH. After a failure the pid is
        // set back to -1, which callers detect by testing for a value above zero.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid > 0) running_.push_back(pid);
        return pid;
    }
    // With WNOHANG, waitpid gives 0 while the child is still running. Once it has ended, this call
    // reaps it and returns its pid, and later calls return -1, so the answer stays false.
    bool Running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }
    // Runs the job of "job.xml" and kills it (SIGKILL) as soon as its partial
    // output "out/.big.pdf..." appears, or after about thirty seconds, in the
    // middle of whatever it does then. Its id; `seen` says whether the
    // partial file was there.
    pid_t KillDuringSave(bool* seen) {
        pid_t pid = Start({"-c", "server.cfg", "-d", "job.xml", "-l", "r.xml"}, "kill");
        *seen = false;
        if (pid <= 0) return pid;
        // 15000 rounds of 2 ms make the thirty seconds. The loop also ends when the server
        // finishes by itself, in which case `seen` stays false. The folder "out" must exist
        // already, since directory_iterator throws otherwise.
        for (int i = 0; i < 15000 && !*seen && Running(pid); i++) {
            for (const auto& e : fs::directory_iterator("out"))
                *seen = *seen || e.path().filename().string().rfind(".big.pdf.", 0) == 0;
            if (!*seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Waiting after the signal makes sure the process is gone before the caller looks at the
        // files it left. Erasing the pid keeps TearDown from signalling a number that may by then
        // belong to another process.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        std::erase(running_, pid);
        return pid;
    }
    // SIGTERM leaves the server the chance to shut down by itself. The call blocks until it has
    // ended, so its output files are complete when the test reads them.
    void Stop(pid_t pid) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        std::erase(running_, pid);
    }

    std::vector<pid_t> running_;
};

// Waits (at most 60 s) until the test holds.
template <typename Test>
bool WaitUntil(Test test) {
    // The test is tried before the first sleep, so a condition that already holds costs no time. A
    // timeout is returned rather than asserted, which lets callers stop their servers before they
    // fail.
    for (int i = 0; i < 600; i++) {
        if (test()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Files of a folder, without the hidden partial ones of a copy under way.
size_t CountFiles(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        n += e.is_regular_file() && e.path().filename().string()[0] != '.';
    return n;
}

// How often each text occurs.
size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Moves on by the length of the match, so occurrences do not overlap: "aa" is found once in
    // "aaa". `what` must not be empty, or the position would never advance.
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) n++;
    return n;
}

// A job file whose modification time lies `age` seconds back.
void WriteJob(const std::string& path, const std::string& xml, int age) {
    writeTextFile(path, xml);
    struct timespec times[2];
    // times[0] is the access time and times[1] the modification time; both get the same value.
    // Jobs written within the same instant thus get a definite order of age.
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= age;
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// `more` is inserted after the Input element and has to be complete XML elements, as it goes in
// unescaped.
std::string OpenJob(const std::string& more = "") {
    return "<ZadevOdediz><Input><File>" + Corpus("pdflatex-4-pages.pdf") + "</File></Input>" +
           more + "</ZadevOdediz>";
}

// The parsed result document of a file written with its XML declaration.
std::string ResultText(const std::string& path) {
    // Returns text, not a parsed document: everything after the first line feed, which drops the
    // declaration's line. A text without a line feed comes back whole.
    std::string text = readTextFile(path);
    size_t lf = text.find('\n');
    return lf == std::string::npos ? text : text.substr(lf + 1);
}

// Both spoolers watch the same folders with the same settings apart from the log file, so they
// compete for all 50 jobs. Their standard error output tells which of them ran what.
TEST_F(SpoolJobsTest, TwoSpoolersOnOneFolderRunEachJobOnceAndStayUp) {
    writeTextFile("one.cfg", SpoolCfg("one.log"));
    writeTextFile("two.cfg", SpoolCfg("two.log"));
    const int jobs = 50;
    size_t tookPartOne = 0, tookPartTwo = 0;
    for (int trial = 0; trial < 5; trial++) {
        SCOPED_TRACE(trial);
        FreshFolders();
        for (int i = 0; i < jobs; i++) {
            char name[32];
            snprintf(name, sizeof name, "Input/job%02d.xml", i);
            writeTextFile(name, OpenJob());
        }
        pid_t one = Start({"-c", "one.cfg", "-spool", "-l", "one.xml"}, "one");
        pid_t two = Start({"-c", "two.cfg", "-spool", "-l", "two.xml"}, "two");
        ASSERT_GT(one, 0);
        ASSERT_GT(two, 0);
        // Kept in a variable and asserted only after both servers have been stopped. Completed
        // must be full and Input empty, so a command copied but not yet removed does not count as
        // done.
        bool done = WaitUntil(
            [] { return CountFiles("Completed") == size_t(jobs) && CountFiles("Input") == 0; });
        // Leaves time for a spooler to fail after the last job, so that the two checks below mean
        // more than that it lived up to that moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(Running(one));
        EXPECT_TRUE(Running(two));
        Stop(one);
        Stop(two);
        ASSERT_TRUE(done) << CountFiles("Completed") << " completed";
        std::string logs = readTextFile("one.err") + readTextFile("two.err");
        // The total over both logs must be exactly 50; a job run by both spoolers would make it
        // 51. The check per name below then rules out one job run twice while another is skipped.
        EXPECT_EQ(Occurrences(logs, ": Processing\n"), size_t(jobs)) << logs;
        for (int i = 0; i < jobs; i++) {
            char name[32];
            snprintf(name, sizeof name, "job%02d.xml", i);
            // The closing quote followed at once by the line feed restricts the match to log lines
            // that end with the file name, so other lines about the same job do not count.
            EXPECT_EQ(Occurrences(logs, std::string(" - 'Input/") + name + "'\n"), 1u) << name;
            ResultDoc result(ResultText(std::string("Output/result_") + name));
            ASSERT_TRUE(result.ok()) << name;
            EXPECT_EQ(result.text("Input", "Status"), "OK") << name;
        }
        EXPECT_EQ(CountFiles("Output"), size_t(jobs));
        EXPECT_EQ(CountFiles("Error"), 0u);
        EXPECT_EQ(CountFiles("Input"), 0u);
        // Read inside the loop because the next trial's Start truncates these files.
        tookPartOne += Occurrences(readTextFile("one.err"), ": Processing\n");
        tookPartTwo += Occurrences(readTextFile("two.err"), ": Processing\n");
    }
    // Both took part (each claims a job before it runs it). Counted over all
    // trials: on a loaded machine one spooler may start late enough for the
    // other to clear a whole folder alone.
    EXPECT_GT(tookPartOne, 0u);
    EXPECT_GT(tookPartTwo, 0u);
}

TEST_F(SpoolJobsTest, AJobThatDeletesOrMovesItsOwnCommandIsFollowedByTheNext) {
    FreshFolders();
    writeTextFile("spool.cfg", SpoolCfg("log.txt"));
    // The ages of 30, 20 and 10 seconds make a.xml the oldest and c.xml the youngest. The test
    // expects them to run in that order, so both awkward jobs come before the ordinary one.
    WriteJob("Input/a.xml",
             OpenJob("<PostFile><Delete><File>Input/a.xml</File></Delete></PostFile>"), 30);
    WriteJob("Input/b.xml",
             OpenJob("<PostFile><Move><From>Input/b.xml</From><To>moved.xml</To></Move></PostFile>"),
             20);
    WriteJob("Input/c.xml", OpenJob(), 10);
    pid_t spooler = Start({"-c", "spool.cfg", "-spool", "-l", "r.xml"}, "spool");
    ASSERT_GT(spooler, 0);
    // c.xml is the last job, so its arrival in Completed shows that the spooler got past the two
    // commands that had vanished.
    bool done = WaitUntil([] { return fs::exists("Completed/c.xml"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Running(spooler));
    Stop(spooler);
    ASSERT_TRUE(done) << readTextFile("spool.err");
    // The results must exist under the commands' original names, even though a.xml and b.xml were
    // gone by the end of their own jobs.
    for (const char* name : {"a.xml", "b.xml", "c.xml"}) {
        ResultDoc result(ResultText(std::string("Output/result_") + name));
        ASSERT_TRUE(result.ok()) << name;
        EXPECT_EQ(result.text("Input", "Status"), "OK") << name;
    }
    ResultDoc a(ResultText("Output/result_a.xml"));
    EzxmlNode* post = a.step("PostFile");
    ASSERT_NE(post, nullptr);
    EzxmlNode* del = ezxml_child_named(post, "Delete");
    ASSERT_NE(del, nullptr);
    EXPECT_STREQ(ezxml_child_named(del, "Status")->txt, "OK");
    EXPECT_TRUE(fs::exists("moved.xml"));
    // A command that its own job removed is neither left waiting nor filed as an error; the log
    // mentions it instead.
    EXPECT_EQ(CountFiles("Input"), 0u);
    EXPECT_EQ(CountFiles("Error"), 0u);
    std::string err = readTextFile("spool.err");
    EXPECT_NE(err.find("'Input/a.xml' was moved or deleted by its job"), std::string::npos) << err;
    EXPECT_NE(err.find("'Input/b.xml' was moved or deleted by its job"), std::string::npos) << err;
    // Number 3 shows that the two jobs before it were counted as well.
    EXPECT_NE(err.find("Completed job 3 - 'Input/c.xml'"), std::string::npos) << err;
}

TEST_F(SpoolJobsTest, ASpoolerThatStopsSaysSoInItsStatusAndExitCode) {
    FreshFolders();
    // With this setting the failed job ends the spooler, so runServer can wait for it without a
    // signal.
    writeTextFile("spool.cfg", SpoolCfg("log.txt", "Error Halt =true;\n"));
    WriteJob("Input/bad.xml", "<ZadevOdediz><Input><File>missing.pdf</File></Input></ZadevOdediz>",
             10);
    ProcResult r = runServer({"-c", "spool.cfg", "-spool", "-l", "r.xml"});
    ResultDoc job(ResultText("Output/result_bad.xml"));
    ASSERT_TRUE(job.ok());
    const std::string code = job.code("Input");
    ASSERT_NE(code, "<none>");
    // One error code has to show up in three places: the job's Input step, the exit status of the
    // process and the Spooler step of the server's own result.
    EXPECT_EQ(r.status, std::stoi(code)) << r.err;
    ResultDoc server(ResultText("r.xml"));
    ASSERT_TRUE(server.ok()) << readTextFile("r.xml");
    EXPECT_EQ(server.text("Spooler", "Status"), "Error") << readTextFile("r.xml");
    EXPECT_EQ(server.code("Spooler"), code);
    EXPECT_TRUE(fs::exists("Error/bad.xml"));
}

// A document whose save takes a moment: many pages, each with its own
// content stream.
std::string LargeDocument(int pages) {
    std::string out = "%PDF-1.7\n";
    // Object 1 is the catalog, 2 the page tree, and page i uses 3 + 2i for itself and 4 + 2i for
    // its content. For 1000 pages the last number is 2002, so with the unused entry 0 the table
    // needs 2003 slots.
    std::vector<size_t> offsets(size_t(2 * pages + 3), 0);
    // Notes the offset before appending, since the cross-reference table needs the byte where "n 0
    // obj" starts. Every number from 1 up must be written once, or its entry would keep offset 0.
    auto object = [&](int n, const std::string& text) {
        offsets[size_t(n)] = out.size();
        out += std::to_string(n) + " 0 obj\n" + text + "\nendobj\n";
    };
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; i++) kids += std::to_string(3 + 2 * i) + " 0 R ";
    object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    std::string content;
    // The baselines run from 800 down to 800 - 12 * 59 = 92, so all 60 lines lie within the page
    // height of 842.
    for (int line = 0; line < 60; line++)
        content += "BT /F1 9 Tf 40 " + std::to_string(800 - 12 * line) +
                   " Td (Line of text on a page of the large document) Tj ET\n";
    for (int i = 0; i < pages; i++) {
        int page = 3 + 2 * i;
        object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " +
                         std::to_string(page + 1) + " 0 R >>");
        // Length covers the content alone; the line feed added before "endstream" is not part of
        // it.
        object(page + 1, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                             content + "\nendstream");
    }
    // Taken before the table is appended, because startxref must give the offset of the word
    // "xref" itself.
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n";
    for (size_t n = 1; n < offsets.size(); n++) {
        char entry[32];
        // A cross-reference entry must be exactly 20 bytes: ten digits, a space, five digits, a
        // space, the letter, then a space and a line feed. Without the space before the line feed
        // it would be one byte short.
        snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[n]);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size()) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// Our partial files beside the target and our work files in /tmp.
std::vector<std::string> LeftBehind(const std::vector<pid_t>& pids) {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator("out"))
        if (e.path().filename().string().rfind(".big.pdf.", 0) == 0) left.push_back(e.path());
    // A work file is named "vandu", the pid and six more characters. The length check tells pids
    // with a common prefix apart: for pid 123 the name has 14 characters, so "vandu1234" plus six,
    // which has 15, is not taken for its file.
    for (const auto& e : fs::directory_iterator("/tmp"))
        for (pid_t pid : pids)
            if (e.path().filename().string().rfind("vandu" + std::to_string(pid), 0) == 0 &&
                e.path().filename().string().size() == 5 + std::to_string(pid).size() + 6)
                left.push_back(e.path());
    return left;
}

TEST_F(SpoolJobsTest, SavesKilledHalfwayLeaveNothingAfterTheNextStart) {
    // A thousand pages make the save last long enough for the polling in KillDuringSave to catch
    // the partial file.
    writeTextFile("large.pdf", LargeDocument(1000));
    fs::create_directory("out");
    writeTextFile("job.xml",
                  "<ZadevOdediz><Input><File>large.pdf</File></Input>"
                  "<Output><File>out/big.pdf</File></Output></ZadevOdediz>");
    std::vector<pid_t> killed;
    int partialsSeen = 0;
    for (int attempt = 0; attempt < 10; attempt++) {
        bool seen = false;
        killed.push_back(KillDuringSave(&seen));
        ASSERT_GT(killed.back(), 0);
        // Not every kill has to land in the middle of a save; the check after the loop asks for at
        // least one that did.
        partialsSeen += seen;
        fs::remove("out/big.pdf");  // as if no save had ever finished
    }
    // The kills did leave partial files behind.
    EXPECT_GT(partialsSeen, 0);
    EXPECT_FALSE(LeftBehind(killed).empty());

    // A start that names the folder removes them at once...
    ProcResult v = runServer({"-c", "server.cfg", "-v", "-o", "out/big.pdf"});
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(LeftBehind(killed), std::vector<std::string>{});
    // ...and a save there after more kills does too.
    for (int attempt = 0; attempt < 2; attempt++) {
        bool seen = false;
        killed.push_back(KillDuringSave(&seen));
    }
    // This job is allowed to finish. The check after it covers the pids of both rounds of kills,
    // twelve in all, and qpdf then confirms that the saved document is sound.
    ProcResult r = runServer({"-c", "server.cfg", "-d", "job.xml", "-l", "r.xml"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LeftBehind(killed), std::vector<std::string>{});
    EXPECT_EQ(qpdfCheck("out/big.pdf").status, 0);
}

TEST_F(SpoolJobsTest, ANameWithAControlCharacterIsRefusedClearly) {
    // &#10; and &#13; are character references, so the XML itself stays valid and the line feed or
    // carriage return appears in the name only after parsing. The Input part is a good file, which
    // leaves the name as the reason to fail.
    struct {
        const char* what;
        std::string more;
    } cases[] = {
        {"output", "<Output><File>out/a&#10;Started fake.pdf</File></Output>"},
        {"post file", "<PostFile><Delete><File>gone&#13;x</File></Delete></PostFile>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeTextFile("job.xml", OpenJob(c.more));
        ProcResult r = runServer({"-c", "server.cfg", "-d", "job.xml", "-l", "r.xml"});
        EXPECT_EQ(r.status, KVN_ERR_BAD_FILENAME) << r.err;
        std::string text = readTextFile("r.xml");
        EXPECT_NE(text.find("holds a control character; such names are refused"),
                  std::string::npos)
            << text;
        // The refusal must come before anything is prepared for the output, so the folder "out"
        // may not have been created.
        EXPECT_FALSE(fs::exists("out")) << c.what;
        std::string log = readTextFile("log.txt");
        // Logged raw, the line feed would end the line after "out/a" and let "Started fake.pdf"
        // pass for an entry of its own. The carriage return in the other name is checked in the
        // same way.
        EXPECT_EQ(log.find("\nStarted fake"), std::string::npos) << log;
        EXPECT_EQ(log.find("gone\r"), std::string::npos) << log;
    }
}

}  // namespace
