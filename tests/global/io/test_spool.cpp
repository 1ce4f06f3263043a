// The hot-folder spooler and file batches.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "global/io/kvnprefs.h"
#include "global/core/kvnsignal.h"
#include "global/io/kvnspool.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

using SpoolTest = KvnDirTest;

// Creates the file with its modification time `age` seconds in the past.
void makeFile(const std::string& path, int age) {
    fs::create_directories(fs::path(path).parent_path());
    writeTextFile(path, "<job/>");
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= age;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct Jobs {
    std::vector<int> results;  // returned in turn
    std::vector<std::string> seen;
    std::vector<std::string> outputs;
    bool emptyBufferFor2nd = false;
};

int runJob(const char* path, const char* outputDir, char* completed, void* user) {
    auto* jobs = static_cast<Jobs*>(user);
    size_t i = jobs->seen.size();
    jobs->seen.push_back(path);
    jobs->outputs.push_back(outputDir ? outputDir : "");
    if (jobs->emptyBufferFor2nd && i == 1) completed[0] = 0;
    int rc = i < jobs->results.size() ? jobs->results[i] : 0;
    if (rc) KVN_ERROR(rc, "job failed with %d", rc);
    return rc;
}

KVNPrefs* spoolerPrefs(const std::string& body) {
    KVNPrefs* p = nullptr;
    std::string text = "VANDU PREFS\nOWNER:t\nVERSION:1\n\n[SPOOLER]\n" + body + "[-- END --]\n";
    EXPECT_EQ(prefsParseBuffer(&p, text.c_str(), nullptr, nullptr, "spooler"), 0);
    return p;
}

// A spooler over "in" taking "*.xml", filing failures in `error` and, when
// given, finished files in `completed`.
KVNSpooler* xmlSpooler(const char* error, const char* completed = nullptr) {
    KVNSpooler* s = kvnSpoolerCreate();
    kvnSpoolerSetDir(s, "in", KVN_SPOOL_INPUT);
    kvnSpoolerSetDir(s, error, KVN_SPOOL_ERROR);
    if (completed) kvnSpoolerSetDir(s, completed, KVN_SPOOL_COMPLETED);
    kvnSpoolerSetFilter(s, "*.xml");
    return s;
}

TEST_F(SpoolTest, FilesEachFileByItsJobResultAndStopsOnCancel) {
    for (const char* command : {"", "/usr/bin/env"}) {
        SCOPED_TRACE(command);
        fs::remove_all(dir + "/w");
        ASSERT_TRUE(fs::create_directory(dir + "/w"));
        ASSERT_EQ(chdir((dir + "/w").c_str()), 0);
        makeFile("in/sub/a.xml", 50);
        makeFile("in/b.xml", 40);
        makeFile("in/sub/deep/c.xml", 30);
        makeFile("in/d.xml", 20);
        makeFile("in/e.xml", 10);
        makeFile("in/f.txt", 60);  // does not match the filter

        KVNPrefs* prefs = spoolerPrefs(
            "Input Dir = in/;\nOutput Dir=out;\nError Dir=err;\nCompleted Dir=done;\n"
            "Filter=*.xml;\nPoll rate=0;\nStable time=0;\nRuzadu dt=" +
            std::string(command) + ";\n");
        KVNSpooler* s = kvnSpoolerCreate();
        ASSERT_EQ(kvnSpoolerReadPrefs(s, prefs), 0) << kvnErrorText();
        prefsFree(prefs);
        kvnSpoolerSetDir(s, "poor", KVN_SPOOL_POOR_ACCURACY);
        kvnSpoolerSetDir(s, "ocr", KVN_SPOOL_OCR);
        Jobs jobs;
        jobs.results = {0, 1, 39, 51, 31};
        kvnSpoolerSetJobCallback(s, runJob);
        kvnSpoolerSetUserData(s, &jobs);

        EXPECT_EQ(kvnSpoolerRun(s, nullptr), 31);
        EXPECT_EQ(jobs.seen,
                  (std::vector<std::string>{"in/sub/a.xml", "in/b.xml", "in/sub/deep/c.xml",
                                            "in/d.xml", "in/e.xml"}));
        EXPECT_EQ(jobs.outputs[0], "out");
        for (const char* f : {"done/sub/a.xml", "err/b.xml", "poor/sub/deep/c.xml", "ocr/d.xml",
                              "in/e.xml", "in/f.txt"})
            EXPECT_TRUE(fs::is_regular_file(f)) << f;
        for (const char* f : {"in/sub/a.xml", "in/b.xml", "in/sub/deep/c.xml", "in/d.xml"})
            EXPECT_FALSE(fs::exists(f)) << f;
        EXPECT_EQ(s->completed, 1);
        EXPECT_EQ(kvnContext()->fileCommandPrefix, nullptr);
        kvnSpoolerFree(s);
    }
}

TEST_F(SpoolTest, UnexaminableFileIsSkippedAndLoggedOnce) {
    fs::create_directories("in");
    ASSERT_EQ(symlink("missing.xml", "in/dangling.xml"), 0);
    KVNSpooler* s = xmlSpooler("err");
    kvnSpoolerSetLogFile(s, "spool.log");
    kvnSpoolerSetKeepLog(s, 1);
    s->pollRate = 0;
    // The cancel query stops the spooler at its fourth pass.
    int passes = 0;
    s->cancelQuery = [](void* d) { return ++*static_cast<int*>(d) >= 4 ? 1 : 0; };
    s->cancelData = &passes;
    Jobs jobs;
    kvnSpoolerSetJobCallback(s, runJob);
    kvnSpoolerSetUserData(s, &jobs);
    testing::internal::CaptureStderr();
    EXPECT_EQ(kvnSpoolerRun(s, nullptr), KVN_ERR_CANCEL);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(kvnErrorText(), "User cancelled spooler.");
    EXPECT_TRUE(jobs.seen.empty());
    std::string log = readTextFile("spool.log");
    size_t first = log.find("Skipping 'in/dangling.xml'");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("Skipping", first + 1), std::string::npos) << log;
    EXPECT_NE(log.find("...Shutting down Spooler"), std::string::npos) << log;
    kvnSpoolerFree(s);
}

TEST_F(SpoolTest, JobMayNameWhereItsFileGoes) {
    makeFile("in/x.xml", 5);
    KVNSpooler* s = xmlSpooler("err", "done");
    s->stableTime = 0;
    s->pollRate = 0;
    int passes = 0;
    s->cancelQuery = [](void* d) { return ++*static_cast<int*>(d) >= 2 ? 1 : 0; };
    s->cancelData = &passes;
    std::string seenBuffer;
    kvnSpoolerSetJobCallback(s, [](const char*, const char*, char* completed, void* user) {
        *static_cast<std::string*>(user) = completed;
        strcpy(completed, "kept.xml");
        return 0;
    });
    kvnSpoolerSetUserData(s, &seenBuffer);
    EXPECT_EQ(kvnSpoolerRun(s, nullptr), KVN_ERR_CANCEL);
    EXPECT_EQ(seenBuffer, "done");
    EXPECT_EQ(readTextFile("kept.xml"), "<job/>");
    EXPECT_FALSE(fs::exists("in/x.xml"));
    EXPECT_TRUE(fs::is_empty("done"));  // made at the start, not used
    EXPECT_EQ(s->completed, 1);
    kvnSpoolerFree(s);
}

TEST_F(SpoolTest, StopsWhenAFileCannotBeFiled) {
    makeFile("in/x.xml", 5);
    KVNSpooler* s = xmlSpooler("err");
    s->stableTime = 0;
    Jobs jobs;
    jobs.results = {51};  // no OCR folder set
    kvnSpoolerSetJobCallback(s, runJob);
    kvnSpoolerSetUserData(s, &jobs);
    EXPECT_EQ(kvnSpoolerRun(s, nullptr), 51);
    EXPECT_TRUE(fs::exists("in/x.xml"));
    kvnSpoolerFree(s);
}

TEST_F(SpoolTest, BatchModeWorksThroughTheSnapshotOnce) {
    makeFile("in/a.xml", 5);
    makeFile("in/sub/b.xml", 5);
    makeFile("in/c.xml", 5);
    KVNSpooler* s = xmlSpooler("in", "in");
    s->batchMode = 1;
    s->stableTime = 0;
    Jobs jobs;
    jobs.results = {0, 0, 7};
    jobs.emptyBufferFor2nd = true;  // deletes the second file
    kvnSpoolerSetJobCallback(s, runJob);
    kvnSpoolerSetUserData(s, &jobs);
    EXPECT_EQ(kvnSpoolerRun(s, nullptr), 0);
    ASSERT_EQ(jobs.seen.size(), 3u);
    EXPECT_FALSE(fs::exists(jobs.seen[1]));
    EXPECT_TRUE(fs::exists(jobs.seen[0]));
    EXPECT_TRUE(fs::exists(jobs.seen[2]));  // failed, error folder is the input folder
    kvnSpoolerFree(s);
}

TEST_F(SpoolTest, BatchModeTakesAFailedFileOnlyOnce) {
    // Failed files stay in the input folder; a new snapshot must not take
    // them again, or the run would never end.
    makeFile("in/a.xml", 5);
    makeFile("in/b.xml", 4);
    KVNSpooler* s = xmlSpooler("in", "done");
    s->batchMode = 1;
    s->stableTime = 0;
    s->pollRate = 0;
    Jobs jobs;
    jobs.results = {7, 7, 7, 7};
    kvnSpoolerSetJobCallback(s, runJob);
    kvnSpoolerSetUserData(s, &jobs);
    EXPECT_EQ(kvnSpoolerRun(s, nullptr), KVN_ERR_NOT_AVAILABLE);
    EXPECT_EQ(jobs.seen.size(), 2u);
    EXPECT_TRUE(fs::exists("in/a.xml"));
    EXPECT_TRUE(fs::exists("in/b.xml"));
    kvnSpoolerFree(s);
}

TEST_F(SpoolTest, SettingsChecks) {
    struct Case {
        const char *input, *error, *completed;
        bool batch, job;
        int code;
        const char* message;
    } cases[] = {
        {"in", nullptr, nullptr, false, true, 10, "No value for 'Error Dir'"},
        {"", "err", nullptr, false, true, 10, "No value for 'Input Dir'"},
        {"in", "err", nullptr, false, false, 24, "Spooler init failed"},
        {"in", "in", nullptr, false, true, 24, "Spooler InputDir = ErrorDir. Batch mode only"},
        {"in", "err", "in", false, true, 24, "Spooler InputDir = CompleteDir. Batch mode only"},
        {"in", "in", "in", true, true, 0, nullptr},
    };
    Jobs jobs;
    for (const Case& c : cases) {
        KVNSpooler* s = kvnSpoolerCreate();
        kvnSpoolerSetDir(s, c.input, KVN_SPOOL_INPUT);
        kvnSpoolerSetDir(s, c.error, KVN_SPOOL_ERROR);
        kvnSpoolerSetDir(s, c.completed, KVN_SPOOL_COMPLETED);
        s->batchMode = c.batch;
        if (c.job) kvnSpoolerSetJobCallback(s, runJob);
        kvnSpoolerSetUserData(s, &jobs);
        EXPECT_EQ(kvnSpoolerCheck(s, 0), c.code) << c.input << " " << c.code;
        if (c.message) {
            EXPECT_STREQ(kvnErrorText(), c.message);
        }
        kvnSpoolerFree(s);
    }
    // Trailing slashes do not hide that two folders are one.
    KVNSpooler* s = kvnSpoolerCreate();
    kvnSpoolerSetDir(s, "in/", KVN_SPOOL_INPUT);
    kvnSpoolerSetDir(s, "in", KVN_SPOOL_ERROR);
    kvnSpoolerSetJobCallback(s, runJob);
    kvnSpoolerSetUserData(s, &jobs);
    EXPECT_EQ(kvnSpoolerRun(s, nullptr), 24);
    EXPECT_STREQ(kvnErrorText(), "Spooler InputDir = ErrorDir. Batch mode only");
    kvnSpoolerFree(s);

    s = kvnSpoolerCreate();
    EXPECT_EQ(kvnSpoolerSetDir(s, "x", 7), 24);
    EXPECT_EQ(kvnSpoolerGetDir(s, 0), nullptr);
    EXPECT_STREQ(kvnErrorText(), "Invalid directory for spooler setup");
    kvnSpoolerFree(s);
}

TEST_F(SpoolTest, PrefsRoundTrip) {
    KVNSpooler* s = kvnSpoolerCreate();
    kvnSpoolerSetDir(s, "Eingänge", KVN_SPOOL_INPUT);
    kvnSpoolerSetDir(s, "Error", KVN_SPOOL_ERROR);
    kvnSpoolerSetFilter(s, "*.pdf");
    s->errorHalt = 1;
    s->pollRate = 5;
    KVNPrefs* p = prefsCreate("t", 1);
    ASSERT_EQ(kvnSpoolerWritePrefs(s, p), 0);
    EXPECT_EQ(prefsHasValue(p, "SPOOLER", "Output Dir"), 0);
    EXPECT_EQ(prefsGetInt(p, "SPOOLER", "Stable time"), 1);
    prefsSetString(p, "SPOOLER", "Max. Log Size (kB)", "100");

    KVNSpooler* r = kvnSpoolerCreate();
    r->batchMode = 1;  // cleared: the key says false
    ASSERT_EQ(kvnSpoolerReadPrefs(r, p), 0);
    EXPECT_STREQ(kvnSpoolerGetDir(r, KVN_SPOOL_INPUT), "Eingänge");
    EXPECT_STREQ(r->filter, "*.pdf");
    EXPECT_EQ(r->errorHalt, 1);
    EXPECT_EQ(r->batchMode, 0);
    EXPECT_EQ(r->pollRate, 5);
    EXPECT_EQ(r->maxLogSize, 102400);
    EXPECT_EQ(r->truncSize, 16384);
    kvnSpoolerFree(r);
    kvnSpoolerFree(s);
    prefsFree(p);
}

TEST_F(SpoolTest, OldestFileSkipsWhatItCannotUse) {
    makeFile("in/new.xml", 10);
    makeFile("in/sub/older.xml", 20);
    makeFile("in/resource.frk/oldest.xml", 90);
    makeFile("elsewhere/linked.xml", 80);
    ASSERT_EQ(symlink("../elsewhere", "in/link"), 0);         // not followed
    ASSERT_EQ(symlink("missing.xml", "in/dangling.xml"), 0);  // cannot be examined
    makeFile("in/future.xml", -3600);
    // Below the depth cap of ten nested folders nothing is seen.
    std::string deep = "in";
    for (int i = 0; i < 11; i++)
        deep += "/s";
    makeFile(deep + "/too_deep.xml", 500);

    char* found = findNextSpoolFile("in/*.xml");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found, "sub/older.xml");
    free(found);
    EXPECT_EQ(findNextSpoolFile("in/*.none"), nullptr);
    // Alone, a file dated in the future is still not taken.
    makeFile("later/future.xml", -3600);
    EXPECT_EQ(findNextSpoolFile("later/*.xml"), nullptr);
}

TEST_F(SpoolTest, BatchesDeliverNewestFirst) {
    KVNBatch* b = kvnBatchCreate("*.xml", nullptr, 0, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(kvnBatchCount(b), 0);
    for (const char* p : {"one", "two", "three"})
        EXPECT_EQ(kvnBatchAdd(b, p), 0);
    char buf[4];
    std::vector<std::string> got;
    while (kvnBatchNext(b, buf, sizeof buf))
        got.push_back(buf);
    EXPECT_EQ(got, (std::vector<std::string>{"thr", "two", "one"}));
    EXPECT_EQ(kvnBatchRemaining(b), 0);
    EXPECT_EQ(kvnBatchAdd(b, "four"), 25);
    kvnBatchFree(b);

    EXPECT_EQ(kvnBatchCreate(nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(kvnErrorCode(), 10);

    // Recursion stops at the depth cap and at links to folders.
    std::string deep = "d";
    for (int i = 0; i < 12; i++)
        deep += "/s";
    makeFile(deep + "/deepest.xml", 1);
    makeFile("d/top.xml", 1);
    makeFile("d/s/s/mid.xml", 1);
    ASSERT_EQ(symlink("s", "d/loop"), 0);
    const char* folders[] = {"d"};
    b = kvnBatchCreate("ignored/*.xml", folders, 1, 1);
    ASSERT_NE(b, nullptr);
    std::vector<std::string> paths;
    char path[KVN_PATH_SIZE];
    while (kvnBatchNext(b, path, sizeof path))
        paths.push_back(path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"d/s/s/mid.xml", "d/top.xml"}));
    EXPECT_EQ(kvnContext()->batchDepth, 0);
    kvnBatchFree(b);
}

// Runs the spooler with the job until its pass `passes` (a pass takes one
// file, or finds none); its standard error.
std::string runPasses(KVNSpooler* s, int passes, KVNSpoolJob job, void* user) {
    struct Limit {
        int passes = 0, last = 0;
    } limit{0, passes};
    s->cancelQuery = [](void* d) {
        auto* l = static_cast<Limit*>(d);
        return ++l->passes >= l->last ? 1 : 0;
    };
    s->cancelData = &limit;
    s->stableTime = 0;
    s->pollRate = 0;
    kvnSpoolerSetJobCallback(s, job);
    kvnSpoolerSetUserData(s, user);
    testing::internal::CaptureStderr();
    EXPECT_EQ(kvnSpoolerRun(s, nullptr), KVN_ERR_CANCEL);
    return testing::internal::GetCapturedStderr();
}

TEST_F(SpoolTest, AnExceptionEndsItsJobNotTheSpooler) {
    makeFile("in/a.xml", 40);
    makeFile("in/b.xml", 30);
    makeFile("in/c.xml", 20);
    makeFile("in/d.xml", 10);
    KVNSpooler* s = xmlSpooler("err", "done");
    kvnSpoolerSetLogFile(s, "spool.log");
    kvnSpoolerSetKeepLog(s, 1);
    std::vector<std::string> seen;
    auto job = [](const char* path, const char*, char*, void* user) {
        auto* seen = static_cast<std::vector<std::string>*>(user);
        seen->push_back(path);
        // A guarded region the exception leaves open, as a deeper one would.
        EXPECT_EQ(kvnRegionPush(), 0);
        if (seen->size() == 1) throw std::bad_alloc();
        if (seen->size() == 2) throw std::runtime_error("vector::_M_range_check");
        if (seen->size() == 3) throw 7;
        kvnRegionPop();
        return 0;
    };
    const int depth = kvnRegionDepth();
    runPasses(s, 5, job, &seen);
    EXPECT_EQ(kvnRegionDepth(), depth);
    EXPECT_EQ(seen.size(), 4u);
    for (const char* f : {"err/a.xml", "err/b.xml", "err/c.xml", "done/d.xml"})
        EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_EQ(s->completed, 1);
    std::string log = readTextFile("spool.log");
    for (const char* line :
         {"Error processing 'in/a.xml': The job 'in/a.xml' ran out of memory\n",
          "Error processing 'in/b.xml': The job 'in/b.xml' failed: vector::_M_range_check\n",
          "Error processing 'in/c.xml': The job 'in/c.xml' failed with an unknown exception\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    kvnSpoolerFree(s);
}

TEST_F(SpoolTest, AJobThatMovesOrDeletesItsOwnFileIsFinished) {
    makeFile("in/deletes.xml", 40);
    makeFile("in/moves.xml", 30);
    makeFile("in/deletes_and_fails.xml", 20);
    makeFile("in/after.xml", 10);
    KVNSpooler* s = xmlSpooler("err", "done");
    Jobs jobs;
    auto job = [](const char* path, const char* out, char* completed, void* user) {
        const auto& seen = static_cast<Jobs*>(user)->seen;
        std::string name = fs::path(path).filename().string();
        if (std::find(seen.begin(), seen.end(), path) == seen.end()) {
            if (name == "deletes.xml" || name == "deletes_and_fails.xml") unlink(path);
            if (name == "moves.xml") rename(path, "moved.xml");
            // A new file under the old name is a new job, not this one.
            if (name == "deletes_and_fails.xml") makeFile(path, 60);
        }
        return runJob(path, out, completed, user);
    };
    jobs.results = {0, 0, 7, 0, 0};
    std::string err = runPasses(s, 6, job, &jobs);
    EXPECT_EQ(jobs.seen, (std::vector<std::string>{"in/deletes.xml", "in/moves.xml",
                                                   "in/deletes_and_fails.xml",
                                                   "in/deletes_and_fails.xml", "in/after.xml"}))
        << err;
    EXPECT_EQ(readTextFile("moved.xml"), "<job/>");
    EXPECT_TRUE(fs::exists("done/after.xml"));
    EXPECT_TRUE(fs::exists("done/deletes_and_fails.xml"));  // the second one
    EXPECT_FALSE(fs::exists("err/deletes_and_fails.xml"));
    EXPECT_EQ(s->completed, 4);
    EXPECT_NE(err.find("'in/moves.xml' was moved or deleted by its job"), std::string::npos) << err;
    kvnSpoolerFree(s);
}

TEST_F(SpoolTest, AFileAnotherProcessHoldsIsPassedOverUntilItEnds) {
    makeFile("in/held.xml", 40);
    makeFile("in/free.xml", 30);
    // Another spooler's claim: an exclusive lock held by a second process.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        int fd = open("in/held.xml", O_RDONLY);
        flock(fd, LOCK_EX);
        char c = 1;
        (void)!write(ready[1], &c, 1);
        for (;;) pause();
    }
    ASSERT_GT(holder, 0);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);

    KVNSpooler* s = xmlSpooler("err", "done");
    struct Run {
        pid_t holder;
        std::vector<std::string> seen;
    } run{holder, {}};
    auto job = [](const char* path, const char*, char*, void* user) {
        auto* r = static_cast<Run*>(user);
        r->seen.push_back(path);
        // The holder crashes: its claim goes with it.
        if (r->seen.size() == 1) {
            kill(r->holder, SIGKILL);
            waitpid(r->holder, nullptr, 0);
        }
        return 0;
    };
    runPasses(s, 5, job, &run);
    if (run.seen.empty()) {
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
    }
    EXPECT_EQ(run.seen, (std::vector<std::string>{"in/free.xml", "in/held.xml"}));
    EXPECT_TRUE(fs::exists("done/held.xml"));
    kvnSpoolerFree(s);
}

TEST_F(SpoolTest, ANameWithAControlCharacterIsRefused) {
    makeFile("in/evil\nSpooler Started =============.xml", 20);
    makeFile("in/good.xml", 10);
    KVNSpooler* s = xmlSpooler("err", "done");
    kvnSpoolerSetLogFile(s, "spool.log");
    kvnSpoolerSetKeepLog(s, 1);
    Jobs jobs;
    runPasses(s, 3, runJob, &jobs);
    EXPECT_EQ(jobs.seen, std::vector<std::string>{"in/good.xml"});
    EXPECT_TRUE(fs::exists("err/evil\nSpooler Started =============.xml"));
    std::string log = readTextFile("spool.log");
    EXPECT_NE(log.find(": Error processing 'in/evil\\nSpooler Started =============.xml': File "
                       "name 'in/evil\\nSpooler Started =============.xml' holds a control "
                       "character; such names are refused\n"),
              std::string::npos)
        << log;
    // One start line: the name forged none.
    size_t starts = 0;
    for (size_t at = 0; (at = log.find("Spooler Started", at)) != std::string::npos; at++)
        starts += log.compare(at - 2, 2, ": ") == 0;
    EXPECT_EQ(starts, 1u) << log;
    kvnSpoolerFree(s);
}

TEST_F(SpoolTest, PartialFilesOfEndedProcessesGoAtTheStart) {
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    const std::string stale = ".job.xml." + std::to_string(dead) + ".Ab12Cd";
    for (const char* d : {"in/sub", "done", "err", "out"}) {
        fs::create_directories(d);
        writeTextFile(std::string(d) + "/" + stale, "partial");
    }
    KVNSpooler* s = xmlSpooler("err", "done");
    kvnSpoolerSetDir(s, "out", KVN_SPOOL_OUTPUT);
    Jobs jobs;
    std::string err = runPasses(s, 1, runJob, &jobs);
    for (const char* d : {"in/sub", "done", "err", "out"})
        EXPECT_FALSE(fs::exists(std::string(d) + "/" + stale)) << d;
    EXPECT_NE(err.find("Removed 4 partial files of ended processes"), std::string::npos) << err;
    kvnSpoolerFree(s);
}

}  // namespace
