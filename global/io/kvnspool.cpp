// The hot-folder spooler and file batches.
#include "global/io/kvnspool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnprefs.h"
#include "global/core/kvnscope.h"
#include "global/core/kvnsignal.h"
#include "global/text/utils_cstr.h"
#include "global/text/utils_path.h"

namespace {

const char kSection[] = "SPOOLER";
const char kResourceFork[] = "resource.frk";
constexpr uint64_t kBatchBlock = 32768;

int tooLong() { return KVN_FAIL(KVN_ERR_NAME_TOO_LONG, "File name too long"); }

// "a/b" into a path buffer; "b" alone when a is empty. False when too long.
bool joinPath(char* out, const char* a, const char* b) {
    int n =
        *a ? snprintf(out, KVN_PATH_SIZE, "%s/%s", a, b) : snprintf(out, KVN_PATH_SIZE, "%s", b);
    return n >= 0 && n < KVN_PATH_SIZE;
}

// Replaces an owned string with a copy of `value` (null clears it).
int replaceString(char** slot, const char* value) {
    char* copy = nullptr;
    if (value && !(copy = kvnStrdup(value))) {
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "kvnSpoolerCreate");
    }
    free(*slot);
    *slot = copy;
    return 0;
}

bool isEmpty(const char* s) { return !s || !*s; }
bool samePath(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

// Trailing "/" and "\" removed; a one-character folder stays.
void trimTrailingSlashes(char* s) {
    if (!s) return;
    for (size_t n = strlen(s); n > 1 && (s[n - 1] == '/' || s[n - 1] == '\\'); n--)
        s[n - 1] = 0;
}

// A value of the "SPOOLER" section as UTF-8, the form file names take;
// as a path, with leading spaces dropped and backslashes made slashes.
// Null when missing.
char* prefsUtf8(const KVNPrefs* prefs, const char* key, bool path) {
    ichar* value =
        path ? prefsGetIStringTrimmed(prefs, kSection, key) : prefsGetIString(prefs, kSection, key);
    if (!value) return nullptr;
    const ichar* start = value;
    while (path && *start == ' ')
        start++;
    char* utf8 = istrtoUTF8Alloc(start);
    free(value);
    return utf8;
}

int clampKilobytes(int kb) {
    long long bytes = (long long)kb * 1024;
    return int(bytes > INT_MAX ? INT_MAX : bytes < 0 ? 0 : bytes);
}

void sleepSeconds(int32_t seconds) {
    if (seconds > 0) sleep(unsigned(seconds));
}

// ---------------------------------------------------------------------------
// Finding the oldest file

struct Candidate {
    struct timespec time;
    std::string rel;  // relative to the input folder
};

struct OldestScan {
    KVNLog* log = nullptr;
    std::set<std::string>* reported = nullptr;  // problems already logged
    struct timespec now {};
    std::vector<Candidate> found;  // oldest first once the scan is done
};

// Logs a problem with one path once per spooler run.
void reportOnce(OldestScan& scan, const char* what, const char* path, int err) {
    if (scan.reported && scan.reported->insert(path).second)
        kvnLogWrite(scan.log, "Skipping '%s': %s (%s)", path, what, strerror(err));
}

bool earlier(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// Depth first through the folder and its sub-folders, collecting every
// matching file. A file that cannot be examined is skipped (not taken as the
// oldest, which would block the queue on it); links to folders are not
// followed.
void findOldestFile(const char* folderAndPattern, const char* prefix, OldestScan& scan, int depth) {
    char dir[KVN_PATH_SIZE], pattern[KVN_PATH_SIZE], name[KVN_PATH_SIZE];
    if (splitPath(dir, pattern, folderAndPattern) != 0) return;
    int isDir = 0;
    KVNDirFind* find = kvnDirFindFirst(folderAndPattern, name, sizeof name, 1, &isDir);
    for (bool more = find != nullptr; more;
         more = kvnDirFindNext(find, name, sizeof name, &isDir) == 1) {
        char full[KVN_PATH_SIZE], rel[KVN_PATH_SIZE];
        if (!joinPath(full, dir, name) || !joinPath(rel, prefix, name)) {
            reportOnce(scan, "path too long", full, ENAMETOOLONG);
            continue;
        }
        struct stat st;
        if (lstat(full, &st) != 0) {
            reportOnce(scan, "cannot be examined", full, errno);
            continue;
        }
        bool link = S_ISLNK(st.st_mode);
        if (link && stat(full, &st) != 0) {
            reportOnce(scan, "cannot be examined", full, errno);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            char sub[KVN_PATH_SIZE];
            if (link || strcmp(name, kResourceFork) == 0 || depth >= KVN_SPOOL_MAX_DEPTH) continue;
            if (!joinPath(sub, full, pattern)) continue;
            findOldestFile(sub, rel, scan, depth + 1);
            continue;
        }
        if (isDir) continue;
        // Strictly earlier than "now": a file dated in the future waits
        // until its time has come.
        if (earlier(st.st_mtim, scan.now)) scan.found.push_back({st.st_mtim, rel});
    }
    kvnDirFindClose(find);
}

// The matching files, oldest first (ties in the order found); false when
// there is none.
bool findNext(const char* folderAndPattern, OldestScan& scan) {
    clock_gettime(CLOCK_REALTIME, &scan.now);
    scan.found.clear();
    findOldestFile(folderAndPattern, "", scan, 0);
    std::stable_sort(
        scan.found.begin(), scan.found.end(),
        [](const Candidate& a, const Candidate& b) { return earlier(a.time, b.time); });
    return !scan.found.empty();
}

// ---------------------------------------------------------------------------
// Claiming a file

// A job file held by this spooler: an exclusive lock on the open file, so
// that another spooler on the same folder passes it by. The system drops the
// lock when the process ends, so the file of a spooler that crashed is taken
// again. fd -1: held without a lock (the file could not be opened or the
// file system has no locks; the job then reports what it cannot read).
struct Claim {
    int fd = -1;
    struct stat st {};
    Claim() = default;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() { release(); }
    void release() {
        if (fd >= 0) close(fd);  // closing drops the lock
        fd = -1;
    }
};

enum ClaimResult { kClaimed, kClaimLost, kClaimGone };

ClaimResult claimFile(const char* path, Claim& claim) {
    claim.release();
    // Non-blocking: a FIFO in the folder must not hold the spooler up.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? kClaimGone : kClaimed;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        return err == EWOULDBLOCK ? kClaimLost : kClaimed;
    }
    // Locked: but a spooler that finished the file (and dropped its lock)
    // may have filed it away or a new file may have taken its name meanwhile.
    struct stat now;
    if (fstat(fd, &claim.st) != 0 || stat(path, &now) != 0 || now.st_dev != claim.st.st_dev ||
        now.st_ino != claim.st.st_ino) {
        close(fd);
        return kClaimGone;
    }
    claim.fd = fd;
    return kClaimed;
}

// False when the claimed file is no longer at its path (its job moved or
// deleted it, and another file may have taken the name since).
bool stillThere(const char* path, const Claim& claim) {
    struct stat now;
    if (stat(path, &now) != 0) return false;
    return claim.fd < 0 || (now.st_dev == claim.st.st_dev && now.st_ino == claim.st.st_ino);
}

// ---------------------------------------------------------------------------
// The loop

// Files a successful file as the job's completed-folder buffer says.
int fileCompleted(KVNSpooler* s, const char* path, char* buffer, KVNLog* log) {
    const char* input = s->dirs[KVN_SPOOL_INPUT - 1];
    const char* completed = s->dirs[KVN_SPOOL_COMPLETED - 1];
    trimTrailingSlashes(buffer);
    if (!*buffer) {
        if (kvnDeleteFile(path) != 0) {
            int err = errno;
            kvnLogWrite(log, "Cannot delete '%s':%s", path, strerror(err));
            return KVN_FAIL(KVN_ERR_SYSTEM, "Cannot delete '%s': %s", path, strerror(err));
        }
    } else if (samePath(buffer, input)) {
        // stays where it is
    } else {
        int rc;
        if (samePath(buffer, completed)) {
            rc = spoolerMoveToDir(path, input, completed, log);
        } else {
            kvnLogWrite(log, "Moving completed file '%s' to '%s'", path, buffer);
            if (kvnContext()->fileCommandPrefix) {
                // Through the installation's own copy command.
                rc = kvnFileCopy(path, buffer, nullptr);
                if (rc == 0 && kvnDeleteFile(path) != 0) {
                    rc = KVN_FAIL(KVN_ERR_SYSTEM, "Problems moving file %s: %s", path,
                                  strerror(errno));
                }
            } else {
                rc = kvnFileMove(buffer, path);
            }
        }
        if (rc != 0) {
            kvnLogWrite(log, "Cannot move '%s' to '%s':%s", path, buffer, kvnErrorText());
            return kvnErrorOr(rc);
        }
    }
    return 0;
}

void countCompleted(KVNSpooler* s, const char* path, KVNLog* log) {
    kvnLogWrite(log, "Completed job %d - '%s'", int(s->completed) + 1, path);
    s->completed++;
}

// Picks and claims the next file into the context's scratch path: 1 found,
// 0 none, or minus an error code that ends the loop. A file another spooler
// holds, or one gone since the scan, is passed over for the next.
// In batch mode a file already handled in this run is passed over: a failed
// file left in the input folder must not be taken again by the next snapshot.
int pickFile(KVNSpooler* s, OldestScan& scan, KVNLog* log, const std::set<std::string>& handled,
             Claim& claim) {
    char* path = kvnContext()->spoolPath;
    const char* input = s->dirs[KVN_SPOOL_INPUT - 1];
    const char* filter = isEmpty(s->filter) ? "*" : s->filter;
    if (s->batchMode) {
        for (;;) {
            if (!s->batch || !kvnBatchNext(s->batch, path, KVN_PATH_SIZE)) return 0;
            if (handled.count(path) || claimFile(path, claim) != kClaimed) continue;
            kvnLogWrite(log, "%d files remain to be processed", kvnBatchRemaining(s->batch) + 1);
            return 1;
        }
    }
    char pattern[KVN_PATH_SIZE];
    if (!joinPath(pattern, input, filter)) return -tooLong();
    if (!findNext(pattern, scan)) return 0;
    for (const Candidate& c : scan.found) {
        if (!joinPath(path, input, c.rel.c_str())) return -tooLong();
        if (claimFile(path, claim) == kClaimed) return 1;
    }
    return 0;
}

// Waits until two size readings agree; false when the file went away.
bool waitForStable(KVNSpooler* s, const char* path, KVNLog* log) {
    struct stat a, b;
    if (stat(path, &a) != 0) return false;
    for (;;) {
        sleepSeconds(s->stableTime);
        if (stat(path, &b) != 0) return false;
        if (a.st_size == b.st_size) return true;
        kvnLogWrite(log, "Waiting for stablility");
        a = b;
    }
}

// Runs the job; no C++ exception gets past it: running out of memory is the
// job's error 4, any other exception its error 18, and the spooler goes on.
int runJob(KVNSpooler* s, const char* path, char* buffer) {
    const int depth = kvnRegionDepth();
    try {
        return s->job(path, s->dirs[KVN_SPOOL_OUTPUT - 1], buffer, s->userData);
    } catch (const std::bad_alloc&) {
        kvnRegionUnwind(depth);
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "The job '%s' ran out of memory", path);
    } catch (const std::exception& e) {
        kvnRegionUnwind(depth);
        return KVN_FAIL(KVN_ERR_INTERNAL, "The job '%s' failed: %s", path, e.what());
    } catch (...) {
        kvnRegionUnwind(depth);
        return KVN_FAIL(KVN_ERR_INTERNAL, "The job '%s' failed with an unknown exception", path);
    }
}

int spoolLoop(KVNSpooler* s, KVNLog* log, OldestScan& scan) {
    char* path = kvnContext()->spoolPath;
    const char* input = s->dirs[KVN_SPOOL_INPUT - 1];
    std::set<std::string> handled;  // batch mode: files taken in this run
    bool freshSnapshot = false;
    Claim claim;
    for (;;) {
        claim.release();  // the previous file is filed
        if (s->cancelQuery && s->cancelQuery(s->cancelData)) {
            return KVN_FAIL(KVN_ERR_CANCEL, "User cancelled spooler.");
        }
        int picked = pickFile(s, scan, log, handled, claim);
        if (picked < 0) return -picked;
        if (picked == 0) {
            if (s->batchMode) {
                if (samePath(s->dirs[KVN_SPOOL_COMPLETED - 1], input)) {
                    kvnLogWrite(log, "Batch completed.");
                    return 0;
                }
                bool nothingNew = freshSnapshot;
                kvnBatchFree(s->batch);
                s->batch = kvnBatchCreate(isEmpty(s->filter) ? "*" : s->filter, &input, 1, 1);
                if (!s->batch) return kvnErrorOr(KVN_ERR_NO_MEMORY);
                if (kvnBatchCount(s->batch) == 0 || nothingNew) {
                    return KVN_FAIL(KVN_ERR_NOT_AVAILABLE,
                                    "No files available to process in batch mode");
                }
                freshSnapshot = true;
            }
            sleepSeconds(s->pollRate);
            continue;
        }
        freshSnapshot = false;
        if (s->batchMode) handled.insert(path);
        kvnLogWrite(log, "Found '%s'", path);
        kvnErrorClear();  // what the job records is its own
        int result;
        char buffer[KVN_SPOOL_COMPLETED_SIZE] = "";
        if (int refused = kvnCheckFileName(path)) {
            result = refused;
        } else {
            if (!waitForStable(s, path, log)) {
                kvnLogWrite(log, "'%s' went away: %s", path, strerror(errno));
                continue;
            }
            kvnLogWrite(log, "Processing");
            const char* completed = s->dirs[KVN_SPOOL_COMPLETED - 1];
            snprintf(buffer, sizeof buffer, "%s", completed ? completed : "");
            result = runJob(s, path, buffer);
            buffer[sizeof buffer - 1] = 0;
        }
        // A job may move or delete its own file (PostFile): it is finished,
        // whatever became of it, and nothing is left to file.
        const bool gone = !stillThere(path, claim);
        if (gone) kvnLogWrite(log, "'%s' was moved or deleted by its job", path);

        if (result == 0) {
            if (!gone)
                if (int rc = fileCompleted(s, path, buffer, log)) return rc;
            countCompleted(s, path, log);
        } else if (result == KVN_ERR_CANCEL) {
            kvnLogWrite(log, "User canceled processing");
            return kvnErrorOr(result);
        } else if (result == KVN_ERR_POOR_ACCURACY || result == KVN_ERR_NEEDS_OCR) {
            const char* target;
            if (result == KVN_ERR_POOR_ACCURACY) {
                kvnLogWrite(log, "Poor analysis accuracy on '%s'", path);
                target = s->dirs[KVN_SPOOL_POOR_ACCURACY - 1];
            } else {
                kvnLogWrite(log, "OCR Required for '%s'", path);
                target = s->dirs[KVN_SPOOL_OCR - 1];
            }
            if (!gone && (isEmpty(target) || samePath(target, input) ||
                          spoolerMoveToDir(path, input, target, log) != 0)) {
                kvnLogWrite(log, "Error: '%s': %s", path, kvnErrorText());
                return kvnErrorOr(result);
            }
        } else {
            kvnLogWrite(log, "Error processing '%s': %s", path, kvnErrorText());
            const char* errorDir = s->dirs[KVN_SPOOL_ERROR - 1];
            if (!gone && !samePath(errorDir, input)) {
                if (int rc = spoolerMoveToDir(path, input, errorDir, log)) {
                    kvnLogWrite(log, "Error: '%s': %s", path, kvnErrorText());
                    return kvnErrorOr(rc);
                }
            }
            if (s->errorHalt) return kvnErrorOr(result);
        }
        if (kvnErrorCode() == KVN_ERR_CANCEL) {
            kvnLogWrite(log, "User canceled spooler");
            return KVN_ERR_CANCEL;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Spooler record

KVNSpooler* kvnSpoolerCreate() {
    auto* s = static_cast<KVNSpooler*>(kvnMalloc(sizeof(KVNSpooler), "kvnSpoolerCreate"));
    char* command = kvnStrdup("");
    if (!s || !command) {
        free(s);
        free(command);
        KVN_ERROR(KVN_ERR_NO_MEMORY, "No memory for a Spooler");
        return nullptr;
    }
    memset(s, 0, sizeof *s);
    s->fileCommand = command;
    s->pollRate = 1;
    s->stableTime = 1;
    s->maxLogSize = int32_t(KVN_LOG_MAX_SIZE);
    s->truncSize = int32_t(KVN_LOG_TRUNCATION);
    return s;
}

void kvnSpoolerFree(KVNSpooler* s) {
    if (!s) return;
    for (char* d : s->dirs)
        free(d);
    free(s->fileCommand);
    free(s->filter);
    free(s->logFile);
    kvnBatchFree(s->batch);
    free(s);
}

void kvnSpoolerSetUserData(KVNSpooler* s, void* user) {
    if (s) s->userData = user;
}

void kvnSpoolerSetJobCallback(KVNSpooler* s, KVNSpoolJob job) {
    if (s) s->job = job;
}

int kvnSpoolerSetDir(KVNSpooler* s, const char* path, int kind) {
    if (!s || kind < KVN_SPOOL_INPUT || kind > KVN_SPOOL_OCR) {
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "Invalid directory for spooler setup");
    }
    return replaceString(&s->dirs[kind - 1], path);
}

const char* kvnSpoolerGetDir(const KVNSpooler* s, int kind) {
    if (!s || kind < KVN_SPOOL_INPUT || kind > KVN_SPOOL_OCR) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "Invalid directory for spooler setup");
        return nullptr;
    }
    return s->dirs[kind - 1];
}

int kvnSpoolerSetFilter(KVNSpooler* s, const char* filter) {
    return s ? replaceString(&s->filter, filter) : 0;
}

int kvnSpoolerSetLogFile(KVNSpooler* s, const char* path) {
    return s ? replaceString(&s->logFile, path) : 0;
}

void kvnSpoolerSetKeepLog(KVNSpooler* s, int keep) {
    if (s) s->keepLog = keep ? 1 : 0;
}

int kvnSpoolerReadPrefs(KVNSpooler* s, const KVNPrefs* prefs) {
    if (!s) return 0;
    static const char* const kDirKeys[] = {"Input Dir", "Output Dir", "Error Dir", "Completed Dir"};
    for (int i = 0; i < 4; i++) {
        free(s->dirs[i]);
        s->dirs[i] = prefsUtf8(prefs, kDirKeys[i], true);
    }
    free(s->filter);
    s->filter = prefsUtf8(prefs, "Filter", false);
    free(s->logFile);
    s->logFile = prefsUtf8(prefs, "Log File", true);
    free(s->fileCommand);
    s->fileCommand = prefsUtf8(prefs, "Ruzadu dt", true);
    s->errorHalt = prefsGetBool(prefs, kSection, "Error Halt") ? 1 : 0;
    s->keepLog = prefsGetBool(prefs, kSection, "Keep Log") ? 1 : 0;
    s->batchMode = prefsGetBool(prefs, kSection, "Batch Mode") ? 1 : 0;
    if (prefsHasValue(prefs, kSection, "Poll rate"))
        s->pollRate = prefsGetInt(prefs, kSection, "Poll rate");
    if (prefsHasValue(prefs, kSection, "Stable time"))
        s->stableTime = prefsGetInt(prefs, kSection, "Stable time");
    if (prefsHasValue(prefs, kSection, "Max. Log Size (kB)"))
        s->maxLogSize = clampKilobytes(prefsGetInt(prefs, kSection, "Max. Log Size (kB)"));
    if (prefsHasValue(prefs, kSection, "Log Trunc. Size (kB)"))
        s->truncSize = clampKilobytes(prefsGetInt(prefs, kSection, "Log Trunc. Size (kB)"));
    return kvnSpoolerCheck(s, 1);
}

int kvnSpoolerWritePrefs(const KVNSpooler* s, KVNPrefs* prefs) {
    if (!s || !prefs) return 0;
    struct {
        const char* key;
        const char* value;
    } strings[] = {
        {"Input Dir", s->dirs[0]},     {"Output Dir", s->dirs[1]}, {"Error Dir", s->dirs[2]},
        {"Completed Dir", s->dirs[3]}, {"Filter", s->filter},      {"Ruzadu dt", s->fileCommand},
    };
    int rc = 0;
    for (const auto& e : strings)
        if (!rc) rc = prefsSetString(prefs, kSection, e.key, e.value);
    if (!rc) rc = prefsSetBool(prefs, kSection, "Error Halt", s->errorHalt);
    if (!rc) rc = prefsSetBool(prefs, kSection, "Keep Log", s->keepLog);
    if (!rc) rc = prefsSetBool(prefs, kSection, "Batch Mode", s->batchMode);
    if (!rc) rc = prefsSetInt(prefs, kSection, "Poll rate", s->pollRate);
    if (!rc) rc = prefsSetInt(prefs, kSection, "Stable time", s->stableTime);
    return rc;
}

int kvnSpoolerCheck(const KVNSpooler* s, int settingsOnly) {
    if (!s) {
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "Spooler init failed");
    }
    const char* input = s->dirs[KVN_SPOOL_INPUT - 1];
    if (isEmpty(s->dirs[KVN_SPOOL_ERROR - 1])) {
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "No value for '%s'", "Error Dir");
    }
    if (isEmpty(input)) {
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "No value for '%s'", "Input Dir");
    }
    if (!settingsOnly && (!s->job || !s->userData)) {
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "Spooler init failed");
    }
    if (s->batchMode) return 0;
    if (samePath(input, s->dirs[KVN_SPOOL_ERROR - 1])) {
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "Spooler InputDir = ErrorDir. Batch mode only");
    }
    if (samePath(input, s->dirs[KVN_SPOOL_COMPLETED - 1])) {
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "Spooler InputDir = CompleteDir. Batch mode only");
    }
    return 0;
}

int kvnSpoolerRun(KVNSpooler* s, KVNLog* log) {
    if (!s) return kvnSpoolerCheck(s, 0);
    KVNContext* ctx = kvnContext();
    char* previousCommand = ctx->fileCommandPrefix;
    if (!isEmpty(s->fileCommand)) kvnSetFileCommand(s->fileCommand);
    KVN_ON_EXIT { kvnSetFileCommand(previousCommand); };
    // Trimmed before the check: "in/" and "in" are one folder, and an error
    // folder equal to the input folder would have failed files taken again
    // and again.
    for (int kind : {KVN_SPOOL_INPUT, KVN_SPOOL_OUTPUT, KVN_SPOOL_ERROR, KVN_SPOOL_COMPLETED})
        trimTrailingSlashes(s->dirs[kind - 1]);
    kvnErrorClear();  // a new run: start clean
    int rc = kvnSpoolerCheck(s, 0);
    if (rc != 0) return rc;

    KVNLog* own = nullptr;
    if (!s->keepLog) {
        log = nullptr;  // standard error only
    } else if (!log && !isEmpty(s->logFile)) {
        log = own = kvnLogCreate(s->logFile, s->maxLogSize, s->truncSize);
    }
    kvnLogWrite(log, "Spooler Started =============");

    const char* input = s->dirs[KVN_SPOOL_INPUT - 1];
    for (int kind : {KVN_SPOOL_INPUT, KVN_SPOOL_ERROR, KVN_SPOOL_COMPLETED}) {
        if (!rc && s->dirs[kind - 1]) rc = kvnMakePath(s->dirs[kind - 1], 1);
    }
    if (!rc) {
        // Partial files of processes killed while writing (a result, a
        // copy into a folder) go before the run starts.
        int stale = 0;
        for (const char* d : s->dirs) stale += kvnRemoveStalePartials(d, 1);
        if (stale) kvnLogWrite(log, "Removed %d partial files of ended processes", stale);
    }
    if (!rc && s->batchMode) {
        kvnBatchFree(s->batch);
        s->batch = kvnBatchCreate(isEmpty(s->filter) ? "*" : s->filter, &input, 1, 1);
        if (!s->batch) rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    if (rc == 0) {
        try {
            std::set<std::string> reported;
            OldestScan scan;
            scan.log = log;
            scan.reported = &reported;
            rc = spoolLoop(s, log, scan);
        } catch (const std::bad_alloc&) {
            rc = KVN_FAIL(KVN_ERR_NO_MEMORY, "Spooler");
        }
        kvnLogWrite(log, "...Shutting down Spooler");
    } else {
        kvnLogWrite(log, "%s", kvnErrorText());
    }
    kvnBatchFree(s->batch);
    s->batch = nullptr;
    kvnLogFree(own);
    return rc;
}

int spoolerMoveToDir(const char* path, const char* inputDir, const char* target, KVNLog* log) {
    if (!path || !inputDir || !target) {
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "spoolerMoveToDir");
    }
    char dir[KVN_PATH_SIZE], name[KVN_PATH_SIZE];
    if (int rc = splitPath(dir, name, path)) return rc;
    // The part of the file's folder below the input folder.
    size_t inputLength = strlen(inputDir);
    const char* part = "";
    if (strncmp(dir, inputDir, inputLength) == 0 && dir[inputLength] == '/')
        part = dir + inputLength + 1;
    auto* head = static_cast<char*>(kvnMalloc(KVN_PATH_SIZE, "move to Dir: head"));
    auto* dest = static_cast<char*>(kvnMalloc(KVN_PATH_SIZE, "move to Dir1"));
    int rc = 0;
    if (!head || !dest) {
        rc = KVN_ERR_NO_MEMORY;
    } else if (!(*part ? joinPath(head, target, part) : joinPath(head, "", target)) ||
               !joinPath(dest, head, name)) {
        rc = tooLong();
    } else {
        rc = kvnMakePath(head, 1);
    }
    if (rc == 0) rc = kvnFileCopy(path, dest, nullptr);
    if (rc == 0 && kvnDeleteFile(path) != 0) {
        rc = KVN_FAIL(KVN_ERR_SYSTEM, "Problems moving file %s: %s", path, strerror(errno));
    }
    if (rc == 0) kvnLogWrite(log, "Moved %s to %s", name, dest);
    free(head);
    free(dest);
    return rc;
}

char* findNextSpoolFile(const char* folderAndPattern) {
    if (!folderAndPattern) return nullptr;
    try {
        OldestScan scan;
        return findNext(folderAndPattern, scan) ? kvnStrdup(scan.found[0].rel.c_str()) : nullptr;
    } catch (const std::bad_alloc&) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "findNextSpoolFile");
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Batches

KVNBatch* kvnBatchCreate(const char* pattern, const char* const* folders, int count,
                         int recursive) {
    if (!pattern) {
        KVN_ERROR(KVN_ERR_MISSING_ARGS, "No filespec given, cannot create Batch");
        return nullptr;
    }
    auto* b = static_cast<KVNBatch*>(kvnMalloc(sizeof(KVNBatch), "Batch"));
    if (b) memset(b, 0, sizeof *b);
    const char* slash = strrchr(pattern, '/');
    if (b && (!(b->arena = kvnChainCreate(kBatchBlock)) ||
              !(b->pattern = kvnStrdup(slash ? slash + 1 : pattern)))) {
        kvnBatchFree(b);
        b = nullptr;
    }
    if (!b) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Cannot create Batch");
        return nullptr;
    }
    int rc = 0;
    if (!folders) {
        rc = kvnBatchScanDir(b, pattern, recursive);
    } else {
        for (int i = 0; i < count && rc == 0; i++) {
            char path[KVN_PATH_SIZE];
            rc = joinPath(path, folders[i], b->pattern) ? kvnBatchScanDir(b, path, recursive)
                                                        : tooLong();
        }
    }
    if (rc != 0) {
        kvnBatchFree(b);
        return nullptr;
    }
    return b;
}

int kvnBatchAdd(KVNBatch* b, const char* path) {
    if (!b || !path) {
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "kvnBatchAdd");
    }
    if (b->enumerating) {
        return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "Cannot add members, already enumerating");
    }
    auto* m = static_cast<KVNBatchMember*>(kvnChainAllocX(b->arena, sizeof(KVNBatchMember)));
    char* copy = m ? kvnChainStrdup(b->arena, path) : nullptr;
    if (!copy) {
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "adding batch member: %s", path);
    }
    m->path = copy;
    m->number = b->count;
    m->next = b->first;
    b->first = b->next = m;
    b->remaining = ++b->count;
    return 0;
}

int kvnBatchScanDir(KVNBatch* b, const char* folderAndPattern, int recursive) {
    if (!b || !folderAndPattern) {
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "kvnBatchScanDir");
    }
    char dir[KVN_PATH_SIZE], pattern[KVN_PATH_SIZE], name[KVN_PATH_SIZE];
    if (int rc = splitPath(dir, pattern, folderAndPattern)) return rc;
    struct stat st;
    const char* folder = dir[0] ? dir : ".";
    int err = stat(folder, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (err) {
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Cannot scan folder '%s': %s", folder, strerror(err));
    }
    KVNContext* ctx = kvnContext();
    int isDir = 0, rc = 0;
    KVNDirFind* find = kvnDirFindFirst(folderAndPattern, name, sizeof name, recursive, &isDir);
    for (bool more = find != nullptr; more && rc == 0;
         more = kvnDirFindNext(find, name, sizeof name, &isDir) == 1) {
        char full[KVN_PATH_SIZE];
        if (!joinPath(full, dir, name)) {
            rc = tooLong();
            break;
        }
        if (!isDir) {
            rc = kvnBatchAdd(b, full);
            continue;
        }
        // Links to folders are not followed; depth is capped.
        if (lstat(full, &st) != 0 || S_ISLNK(st.st_mode) || strcmp(name, kResourceFork) == 0 ||
            ctx->batchDepth >= KVN_SPOOL_MAX_DEPTH)
            continue;
        char sub[KVN_PATH_SIZE];
        if (!joinPath(sub, full, pattern)) {
            rc = tooLong();
            break;
        }
        ctx->batchDepth++;
        rc = kvnBatchScanDir(b, sub, recursive);
        ctx->batchDepth--;
    }
    kvnDirFindClose(find);
    return rc;
}

int kvnBatchNext(KVNBatch* b, char* buffer, int size) {
    if (!b || !b->next || !buffer || size <= 0) return 0;
    b->enumerating = 1;
    snprintf(buffer, size_t(size), "%s", b->next->path);
    b->next = b->next->next;
    b->remaining--;
    return 1;
}

int kvnBatchCount(const KVNBatch* b) { return b ? b->count : 0; }

int kvnBatchRemaining(const KVNBatch* b) { return b ? b->remaining : 0; }

void kvnBatchFree(KVNBatch* b) {
    if (!b) return;
    kvnChainDestroy(b->arena);
    free(b->pattern);
    free(b);
}
