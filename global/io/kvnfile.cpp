// Files, directories and temporary files.
#include "global/io/kvnfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "global/core/kvncontext.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_cstr.h"

namespace {

// Wraps POSIX and stdio file calls and records an error where a function reports one. Built-in
// copies go through a hidden temporary file beside the destination: kvnFileCopy gets it from
// kvnTempFileBeside, fills it with CopyFile and renames it into place. kvnListFiles and
// kvnDeleteTree walk folders with the kvnDirFindFirst, kvnDirFindNext and kvnDirFindClose
// sequence. Temporary names carry the process id, which the sweeps at the end read back, so the
// name formats and their parsers must change together. The command prefix in kvnContext() is
// shared state: while it is set, copies and directory creation run an external program instead.
enum : size_t { kCopyBlock = 1048576 };

const char kTempDir[] = "/tmp";
const char kWorkPrefix[] = "vandu";
// The characters mkstemp puts in place of "XXXXXX".
constexpr size_t kUniqueLength = 6;
// Sub-folder levels a sweep for stale partial files descends.
constexpr int kSweepDepth = 10;

int tooLong() { return KVN_FAIL(KVN_ERR_NAME_TOO_LONG, "File name too long"); }

// "dir/name" into a path buffer, without doubling a trailing "/" of dir.
int joinPath(char* out, const char* dir, const char* name) {
    size_t dl = strlen(dir);
    const char* sep = (dl && dir[dl - 1] == '/') ? "" : "/";
    int n = snprintf(out, KVN_PATH_SIZE, "%s%s%s", dir, sep, name);
    // snprintf returns the length it wanted to write, so a result of KVN_PATH_SIZE or more means
    // the path was cut. A cut path could name a different file, so it is refused.
    if (n < 0 || n >= KVN_PATH_SIZE) return tooLong();
    return 0;
}

// The caller hands errno over as a value, because the calls made while reporting may change it.
void reportOpenFailure(const char* path, const char* mode, int err) {
    const char* reason = strerror(err);
    KVN_ERROR(KVN_ERR_OPEN_FAILED, "%s: %s", reason, path);
    kvnDiag(__FILE__, __LINE__, "kvnFOpen", "(\"%s\", \"%s\") = %s", path, mode, reason);
}

int openFailed(const char* path, int err) {
    return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Open failed on '%s'; reason '%s'", path, strerror(err));
}

// Runs the external file command: prefix words, verb, "--", the paths.
int runFileCommand(const char* verb, const char* a, const char* b) {
    // The prefix is split at spaces and tabs, with no quoting, so a program path that contains a
    // space cannot be given. Callers check first that a prefix is set, as a null one would be
    // dereferenced here.
    std::vector<std::string> words;
    std::string word;
    for (const char* p = kvnContext()->fileCommandPrefix;; p++) {
        if (*p && *p != ' ' && *p != '\t') {
            word += *p;
            continue;
        }
        // Reached at a blank and at the closing zero byte, so the last word is stored before the
        // loop ends. Runs of blanks leave the word empty and add nothing.
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
        if (!*p) break;
    }
    std::vector<const char*> argv;
    // The pointers are taken in a second pass: while words still grows, its strings can move and
    // earlier c_str() results would dangle.
    for (const std::string& w : words) argv.push_back(w.c_str());
    argv.push_back(verb);
    // Ends the option list, so that a path starting with "-" is taken as a path.
    argv.push_back("--");
    argv.push_back(a);
    if (b) argv.push_back(b);
    argv.push_back(nullptr);
    return kvnSystem(argv.data());
}

mode_t newFileMode() {
    // The mask can be read only by replacing it, so the old one is put back at once. A mask of 022
    // gives 0644 for a new file.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

// ---------------------------------------------------------------------------
// Single files

FILE* kvnFOpen(const char* path, const char* mode) {
    FILE* f = fopen(path, mode);
    if (!f) reportOpenFailure(path, mode, errno);
    return f;
}

int kvnFClose(FILE* f) { return f ? fclose(f) : EOF; }

int kvnOpen(const char* path, int flags) { return open(path, flags, 0666); }

int64_t kvnFileSize(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) {
        // A null path is reported as EINVAL with an empty name, so that no null pointer reaches
        // the message text.
        openFailed(path ? path : "", path ? errno : EINVAL);
        return 0;
    }
    return int64_t(st.st_size);
}

int kvnFileExists(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 ? 1 : 0;
}

int kvnDeleteFile(const char* path) {
    struct stat st;
    // lstat looks at the entry itself, so a link whose target is gone still counts as present and
    // unlink removes the link. kvnFileExists uses stat and answers 0 for such a link.
    if (!path || lstat(path, &st) != 0) return 2;
    return unlink(path) == 0 ? 0 : -1;
}

int kvnRmDir(const char* path) { return path && rmdir(path) == 0 ? 0 : -1; }

char* kvnReadLine(FILE* f, int64_t* length) {
    if (length) *length = 0;
    KVNBuff* b = kvnBufferCreateX();
    if (!b) return nullptr;
    char piece[256];
    // fgets delivers at most 255 characters at a time. A line of 600 characters and its line feed
    // arrives as 255, 255 and 91, and the loop stops at the piece that ends in the line feed, or
    // at end of file.
    while (f && fgets(piece, sizeof piece, f)) {
        size_t n = strlen(piece);
        if (kvnBufferAddData(b, piece, n) != 0) {
            kvnBufferFree(b);
            return nullptr;
        }
        if (n && piece[n - 1] == '\n') break;
    }
    uint64_t len = 0;
    auto* line = static_cast<char*>(kvnBufferCopyX(b, &len, "kvnReadLine"));
    kvnBufferFree(b);
    if (line && length) *length = int64_t(len);
    return line;
}

// ---------------------------------------------------------------------------
// Copying and moving

FILE* kvnTempFileBeside(const char* target, char* tmpName) {
    const char* slash = strrchr(target, '/');
    // Counts the slash, so "/out/a.pdf" has a directory part of 5 characters and, for process 812,
    // gives "/out/.a.pdf.812.XXXXXX". Without a slash the length is 0 and the file lands in the
    // current directory.
    size_t dirLength = slash ? size_t(slash - target) + 1 : 0;
    // The process id in the name tells, after a crash, whose file it was.
    int n = snprintf(tmpName, KVN_PATH_SIZE, "%.*s.%s.%d.XXXXXX", int(dirLength), target,
                     target + dirLength, int(getpid()));
    if (n < 0 || n >= KVN_PATH_SIZE) {
        tmpName[0] = 0;
        errno = ENAMETOOLONG;
        return nullptr;
    }
    struct stat st;
    // An existing target passes its permission bits on. mkstemp creates the file with mode 0600,
    // so without the fchmod below a replaced file would end up readable by its owner alone.
    mode_t mode = stat(target, &st) == 0 ? (st.st_mode & 07777) : newFileMode();
    int fd = mkstemp(tmpName);
    if (fd < 0) return nullptr;
    FILE* f = nullptr;
    if (fchmod(fd, mode) == 0) f = fdopen(fd, "wb");
    if (!f) {
        // close and unlink may overwrite errno, which the caller reads to learn the reason.
        int err = errno;
        close(fd);
        unlink(tmpName);
        errno = err;
    }
    return f;
}

int CopyFile(FILE* out, const char* source, KVNProgress* progress) {
    // The size serves the progress display alone; the loop copies until fread delivers nothing,
    // even if the file has changed its length since.
    uint64_t total = uint64_t(kvnFileSize(source));
    KVNOwned<FILE, fclose> in(fopen(source, "rb"));
    if (!in) return openFailed(source, errno);
    auto* block = static_cast<char*>(kvnMalloc(kCopyBlock, "CopyFile"));
    if (!block) return KVN_FAIL(KVN_ERR_NO_MEMORY, "File copy");
    int rc = 0;
    uint64_t done = 0;
    size_t n;
    // rc is tested before the read, so a non-zero answer from the progress call ends the copy
    // before another block is taken. The caller still owns `out` and has to discard what was
    // written.
    while (rc == 0 && (n = fread(block, 1, kCopyBlock, in.get())) > 0) {
        if (fwrite(block, 1, n, out) != n) {
            rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write copy of '%s': %s", source,
                          strerror(errno));
            break;
        }
        done += n;
        rc = kvnProgressMessagePercent(progress, 1, "Copying file...", total, done);
    }
    if (rc == 0 && ferror(in.get())) {
        rc = KVN_FAIL(KVN_ERR_READ_FAILED, "Cannot read '%s': %s", source, strerror(errno));
    }
    // Data may still sit in the stream's buffer after the last fwrite. Flushing here lets a full
    // disk show up as a failed copy; `out` itself stays open.
    if (rc == 0 && fflush(out) != 0) {
        rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write copy of '%s': %s", source,
                      strerror(errno));
    }
    free(block);
    return rc;
}

int kvnFileCopy(const char* source, const char* destination, KVNProgress* progress) {
    if (!source || !destination) {
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "kvnFileCopy");
    }
    // The external tool gets the final destination directly: this path uses no temporary file and
    // reports no progress.
    if (kvnContext()->fileCommandPrefix) {
        int status = runFileCommand("cp", source, destination);
        if (status == 0) return 0;
        char why[64];
        return KVN_FAIL(KVN_ERR_SYSTEM, "Problems moving file %s: %s", source,
                        kvnSystemStatusText(status, why, sizeof why));
    }
    // Opening the source first reports a missing or unreadable one before any temporary file is
    // created beside the destination.
    FILE* probe = fopen(source, "rb");
    if (!probe) return openFailed(source, errno);
    fclose(probe);

    char tmp[KVN_PATH_SIZE];
    FILE* out = kvnTempFileBeside(destination, tmp);
    if (!out) {
        int err = errno;
        if (err == ENAMETOOLONG) return tooLong();
        reportOpenFailure(destination, "wb", err);
        return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Cannot create file '%s': %s", destination,
                        strerror(err));
    }
    int rc = CopyFile(out, source, progress);
    // fclose stands first in the condition so that the stream is closed after a failed copy too.
    // An earlier error keeps its code, while a failing close turns a good copy into a failure.
    if (fclose(out) != 0 && rc == 0) {
        rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write copy of '%s': %s", source,
                      strerror(errno));
    }
    // The destination is replaced only by a complete copy.
    if (rc == 0 && rename(tmp, destination) != 0) {
        rc = KVN_FAIL(KVN_ERR_CREATE_FAILED, "Cannot create file '%s': %s", destination,
                      strerror(errno));
    }
    if (rc != 0) unlink(tmp);
    return rc;
}

int kvnFileMove(const char* destination, const char* source) {
    if (!source || !destination) {
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "kvnFileMove");
    }
    if (strcmp(destination, source) == 0) return 0;
    struct stat s, d;
    if (stat(source, &s) == 0 && stat(destination, &d) == 0 && s.st_dev == d.st_dev &&
        s.st_ino == d.st_ino)
        return 0;  // one file under two names: copying would destroy it
    // Any failure of rename leads to the copy, the usual one being a destination on another file
    // system.
    if (rename(source, destination) == 0) return 0;
    if (int rc = kvnFileCopy(source, destination, nullptr)) return rc;
    // At this point the destination is complete, so a failure here leaves the file in both places.
    if (kvnDeleteFile(source) != 0) {
        return KVN_FAIL(KVN_ERR_SYSTEM, "Cannot delete '%s': %s", source, strerror(errno));
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Directories

int kvnMakePath(const char* path, int create) {
    if (!path || !*path) return 0;
    size_t n = strlen(path);
    // Leaves room for the closing zero byte when the last prefix is the whole path.
    if (n >= KVN_PATH_SIZE) return tooLong();
    char prefix[KVN_PATH_SIZE];
    // Each pass cuts the path at a separator or at its end and checks that prefix, so parents
    // exist before their children are made. "/a/b" is handled as "/a", then "/a/b"; the empty
    // prefix before the leading "/" is skipped. An existing file in place of a directory stops the
    // walk, and one made meanwhile by another process (EEXIST) is accepted.
    size_t i = 0;
    if (path[0] == '\\' && path[1] == '\\') {
        // Network path: the server part is taken as it is.
        i = 2;
        while (path[i] && path[i] != '\\') i++;
        // Steps past the separator after the server: for "\\srv\a\b" the first prefix checked is
        // "\\srv\a". With a server part alone, i passes n, the loop does not run and the answer is
        // 0.
        i++;
    }
    for (; i <= n; i++) {
        bool end = i == n;
        if (!end && path[i] != '/' && path[i] != '\\') continue;
        if (i == 0) continue;
        memcpy(prefix, path, i);
        prefix[i] = 0;
        struct stat st;
        if (stat(prefix, &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                return KVN_FAIL(KVN_ERR_CREATE_FAILED, "'%s' already exists", prefix);
            }
        } else if (!create) {
            return KVN_FAIL(KVN_ERR_NOT_EXIST, "Directory does not exist: '%s'", prefix);
        } else if (kvnContext()->fileCommandPrefix) {
            int status = runFileCommand("mkdir", prefix, nullptr);
            if (status != 0) {
                char why[64];
                return KVN_FAIL(KVN_ERR_CREATE_FAILED, "directory '%s' - %s", prefix,
                                kvnSystemStatusText(status, why, sizeof why));
            }
        } else if (mkdir(prefix, 0777) != 0 && errno != EEXIST) {
            return KVN_FAIL(KVN_ERR_CREATE_FAILED, "directory '%s' - %s", prefix, strerror(errno));
        }
        if (!end && path[i + 1] == 0) break;  // a trailing separator ends the walk
    }
    return 0;
}

int kvnDeleteTree(const char* dir) {
    char pattern[KVN_PATH_SIZE], name[KVN_PATH_SIZE], full[KVN_PATH_SIZE];
    if (!dir) return 0;
    if (int rc = joinPath(pattern, dir, "*")) return rc;
    int isDir = 0;
    // Null covers an empty directory as well as one that cannot be opened; either way the loop is
    // skipped, the close accepts the null and the result is 0.
    KVNDirFind* find = kvnDirFindFirst(pattern, name, sizeof name, 1, &isDir);
    int rc = 0;
    for (bool more = find != nullptr; more && rc == 0;
         more = kvnDirFindNext(find, name, sizeof name, &isDir) == 1) {
        if ((rc = joinPath(full, dir, name)) != 0) break;
        // lstat: a link to a directory is removed as a link, its target untouched.
        struct stat st;
        bool realDir = lstat(full, &st) == 0 && S_ISDIR(st.st_mode);
        // The contents go first, because rmdir accepts empty directories only. A sub-directory
        // that still holds a name starting with "." therefore makes rmdir fail and ends the run.
        if (realDir && (rc = kvnDeleteTree(full)) != 0) break;
        if ((realDir ? rmdir(full) : unlink(full)) != 0) {
            rc = KVN_FAIL(KVN_ERR_SYSTEM, "Cannot delete '%s': %s", full, strerror(errno));
        }
    }
    kvnDirFindClose(find);
    return rc;
}

int kvnListFiles(KVNBuff* out, const char* dir, const char* pattern, int recursive) {
    char patternPath[KVN_PATH_SIZE], name[KVN_PATH_SIZE], full[KVN_PATH_SIZE];
    if (!out || !dir || !pattern || joinPath(patternPath, dir, pattern) != 0) return 0;
    int count = 0, isDir = 0;
    // Directories are requested even without `recursive`: otherwise the enumeration would not tell
    // them apart, and one whose name matches the pattern would be listed as a file.
    KVNDirFind* find = kvnDirFindFirst(patternPath, name, sizeof name, 1, &isDir);
    for (bool more = find != nullptr; more;
         more = kvnDirFindNext(find, name, sizeof name, &isDir) == 1) {
        int n = snprintf(full, sizeof full, "%s/%s", dir, name);
        if (n < 0 || n >= int(sizeof full)) {
            tooLong();
            continue;
        }
        struct stat st;
        if (!isDir) {
            // n + 1 takes in the zero byte that separates the names in the buffer.
            if (kvnBufferAddData(out, full, size_t(n) + 1) == 0) count++;
        } else if (recursive && lstat(full, &st) == 0 && S_ISDIR(st.st_mode)) {
            // A link to a folder is not descended into: a link to a parent
            // would list the same files again and again.
            count += kvnListFiles(out, full, pattern, recursive);
        }
    }
    kvnDirFindClose(find);
    return count;
}

// ---------------------------------------------------------------------------
// Directory enumeration

KVNDirFind* kvnDirFindFirst(const char* patternPath, char* name, size_t size, int wantDirs,
                            int* isDir) {
    char dir[KVN_PATH_SIZE], pattern[KVN_PATH_SIZE];
    if (splitPath(dir, pattern, patternPath) != 0) return nullptr;
    if (!dir[0]) strcpy(dir, patternPath && patternPath[0] == '/' ? "/" : ".");
    DIR* d = opendir(dir);
    if (!d) {
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "Dir Open: %s", strerror(errno));
        return nullptr;
    }
    auto* find = static_cast<KVNDirFind*>(kvnMalloc(sizeof(KVNDirFind), "Find in Dir structure"));
    char* dirCopy = kvnStrdup(dir);
    if (!find || !dirCopy) {
        free(find);
        free(dirCopy);
        closedir(d);
        return nullptr;
    }
    find->dir = d;
    find->wantDirs = wantDirs ? 1 : 0;
    find->dirPath = dirCopy;
    memcpy(find->pattern, pattern, sizeof pattern);
    // The first entry passes through the same filter as later ones. When nothing matches, the
    // handle is closed here; otherwise the caller must release it with kvnDirFindClose.
    if (kvnDirFindNext(find, name, size, isDir) == 1) return find;
    kvnDirFindClose(find);
    return nullptr;
}

int kvnDirFindNext(KVNDirFind* find, char* name, size_t size, int* isDir) {
    if (!find) return 0;
    while (struct dirent* e = readdir(find->dir)) {
        if (e->d_name[0] == '.') continue;
        bool dir = false;
        if (find->wantDirs) {
            char full[KVN_PATH_SIZE];
            struct stat st;
            if (joinPath(full, find->dirPath, e->d_name) != 0) continue;
            // stat follows links, so a link to a directory is delivered as a directory. Callers
            // that must not follow it check again with lstat, as kvnDeleteTree and kvnListFiles
            // do.
            dir = stat(full, &st) == 0 && S_ISDIR(st.st_mode);
        }
        // Directories bypass the pattern, so that a recursive listing for "*.pdf" still reaches
        // folders with other names. Without wantDirs, `dir` stays false and the pattern applies to
        // every entry that gets this far.
        if (!dir && !strWildMatch(e->d_name, find->pattern, 0)) continue;
        if (name && size) snprintf(name, size, "%s", e->d_name);
        if (isDir) *isDir = dir ? 1 : 0;
        return 1;
    }
    return 0;
}

void kvnDirFindClose(KVNDirFind* find) {
    if (!find) return;
    closedir(find->dir);
    free(find->dirPath);
    free(find);
}

// ---------------------------------------------------------------------------
// Temporary files and the external file command

int kvnTempFile(char* name) {
    snprintf(name, KVN_PATH_SIZE, "%s/%s%dXXXXXX", kTempDir, kWorkPrefix, int(getpid()));
    // mkstemp creates the file as it picks the name, which reserves it against other processes.
    // The empty file stays after the close below, and removing it is up to the caller.
    int fd = mkstemp(name);
    if (fd < 0) {
        return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Temporary file %s, %s\n", name, strerror(errno));
    }
    close(fd);
    return 0;
}

int kvnTempFileSuffixed(char* name, const char* suffix) {
    snprintf(name, KVN_PATH_SIZE, "%s/%s%dXXXXXX%s", kTempDir, kWorkPrefix, int(getpid()), suffix);
    // mkstemps needs the suffix length to find the "XXXXXX" in front of it: 4 for ".pdf".
    const int fd = mkstemps(name, int(strlen(suffix)));
    if (fd < 0) {
        name[0] = 0;
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Cannot make a temporary file");
    }
    close(fd);
    return 0;
}

int kvnTempDir(char* name) {
    if (int rc = kvnTempFile(name)) return rc;
    // The file was made just to obtain a path in the temporary folder; it is removed and the
    // directory part is kept.
    unlink(name);
    char dir[KVN_PATH_SIZE];
    splitPath(dir, nullptr, name);
    strcpy(name, dir);
    return 0;
}

void kvnSetFileCommand(const char* prefix) {
    // Just the pointer is stored, so the text must stay valid until another prefix or null is set.
    kvnContext()->fileCommandPrefix = const_cast<char*>(prefix);
}

// ---------------------------------------------------------------------------
// Callbacks of the TIFF converter

int compareSecondInt(const void* a, const void* b) {
    int32_t x, y;
    memcpy(&x, static_cast<const char*>(a) + sizeof(int32_t), sizeof x);
    memcpy(&y, static_cast<const char*>(b) + sizeof(int32_t), sizeof y);
    // The difference is taken in 64 bits: 2000000000 against -2000000000 gives 4000000000, which
    // would overflow an int and turn the order round. Differences outside the int range are
    // answered as 1 or -1.
    int64_t d = int64_t(x) - int64_t(y);
    return d > INT32_MAX ? 1 : d < INT32_MIN ? -1 : int(d);
}

int64_t passThroughSize(void*, void*, int64_t size) { return size; }

int passThroughPair(void*, void**, int64_t*) { return 0; }

int kvnCheckFileName(const char* path) {
    if (!cstrFirstControl(path)) return 0;
    // An escaped control may take more characters than the one it replaces, hence the larger
    // buffer.
    char shown[KVN_PATH_SIZE * 4];
    cstrEscapeControls(shown, sizeof shown, path);
    return KVN_FAIL(KVN_ERR_BAD_FILENAME,
                    "File name '%s' holds a control character; such names are refused", shown);
}

// ---------------------------------------------------------------------------
// Temporary files of processes that have ended

namespace {

bool allDigits(const char* p, size_t n) {
    if (n == 0) return false;
    for (size_t i = 0; i < n; i++)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

// Expects a zero-terminated name; a shorter one fails at its zero byte, so nothing beyond it is
// read.
bool uniquePart(const char* p) {
    for (size_t i = 0; i < kUniqueLength; i++) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

long pidOf(const char* p, size_t n) {
    // Nine digits fit a 32-bit id without overflow. The 0 returned for longer ones makes
    // processEnded answer false, so the file is kept.
    if (n > 9) return 0;  // more than any process id
    return strtol(std::string(p, n).c_str(), nullptr, 10);
}

// The process id of a partial output ".NAME.PID.XXXXXX", else 0.
long partialOwner(const char* name) {
    size_t n = strlen(name);
    // The shortest form is ".a.1.XXXXXX" with 11 characters; the length check also keeps the
    // pointer steps below inside the name.
    if (n < 1 + 1 + 1 + 1 + 1 + kUniqueLength || name[0] != '.') return 0;
    // The name is read from its end, because the target's own name may hold dots. In
    // ".a.pdf.812.Ab3xYz" the last six characters are the unique part, the digits back to the
    // previous dot give 812, and "a.pdf" is what remains.
    const char* unique = name + n - kUniqueLength;
    if (unique[-1] != '.' || !uniquePart(unique)) return 0;
    const char* end = unique - 1;  // the dot before the unique part
    const char* start = end;
    while (start > name + 1 && start[-1] != '.') start--;
    // At least one character of the target's name before ".PID".
    if (start - 1 <= name + 1 || start[-1] != '.') return 0;
    return allDigits(start, size_t(end - start)) ? pidOf(start, size_t(end - start)) : 0;
}

// The process id of a work file "vanduPIDXXXXXX", else 0. Portfolio members
// carry an extension of up to three lowercase letters or digits after it.
long workOwner(const char* name) {
    size_t prefix = strlen(kWorkPrefix), n = strlen(name);
    if (const char* dot = strrchr(name, '.')) {
        size_t ext = strlen(dot + 1);
        if (ext == 0 || ext > 3) return 0;
        for (const char* c = dot + 1; *c; c++)
            if (!islower(static_cast<unsigned char>(*c)) &&
                !isdigit(static_cast<unsigned char>(*c)))
                return 0;
        // The extension no longer counts, so "vandu812Ab3xYz.pdf" is measured as 14 characters.
        n = size_t(dot - name);
    }
    if (n <= prefix + kUniqueLength || strncmp(name, kWorkPrefix, prefix) != 0) return 0;
    if (!uniquePart(name + n - kUniqueLength)) return 0;
    // The unique part may itself start with digits, so its fixed length decides where the id ends:
    // 14 - 5 - 6 leaves 3 digits, 812. The length check above keeps this subtraction from
    // wrapping.
    size_t digits = n - prefix - kUniqueLength;
    return allDigits(name + prefix, digits) ? pidOf(name + prefix, digits) : 0;
}

// True only when no process with the id runs (one of another user counts
// as running).
bool processEnded(long pid) {
    // Names that carry no valid id arrive as 0. kill would take 0 or a negative number as a
    // process group, so these must not get past this line.
    if (pid <= 0 || pid == long(getpid())) return false;
    // Signal 0 delivers nothing and just tests for the process. EPERM means that it exists but
    // belongs to someone else; ESRCH alone proves that it is gone.
    return kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Deletes the entry when it is a regular file of this user (never through a
// link); true when deleted.
bool removeOwnFile(int dirFd, const char* name) {
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return false;
    return unlinkat(dirFd, name, 0) == 0;
}

int sweepFolder(int dirFd, long (*owner)(const char*), bool recursive, int depth) {
    // Takes over dirFd: closedir at the end closes it, and when fdopendir fails it has to be
    // closed by hand.
    DIR* d = fdopendir(dirFd);
    if (!d) {
        close(dirFd);
        return 0;
    }
    int removed = 0;
    std::vector<std::string> subs;
    while (struct dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
        if (processEnded(owner(name)) && removeOwnFile(dirfd(d), name)) {
            removed++;
            continue;
        }
        // The starting folder has depth 0, so folders at depth 10 are still swept but not
        // descended from.
        if (!recursive || depth >= kSweepDepth) continue;
        struct stat st;
        if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            subs.push_back(name);
    }
    for (const std::string& sub : subs) {
        // O_NOFOLLOW repeats the link check at the moment of opening, since the entry may have
        // been replaced after fstatat. The parent stays open meanwhile, as the name is resolved
        // against it.
        int fd = openat(dirfd(d), sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) removed += sweepFolder(fd, owner, recursive, depth + 1);
    }
    closedir(d);
    return removed;
}

int sweep(const char* dir, long (*owner)(const char*), bool recursive) {
    if (!dir || !*dir) return 0;
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? 0 : sweepFolder(fd, owner, recursive, 0);
}

}  // namespace

int kvnRemoveStalePartials(const char* dir, int recursive) {
    return sweep(dir, partialOwner, recursive != 0);
}

int kvnRemoveStaleWorkFiles() { return sweep(kTempDir, workOwner, false); }

int kvnRemoveOwnPartials(const char* target) {
    if (!target || !*target) return 0;
    const char* slash = strrchr(target, '/');
    std::string dir = slash ? std::string(target, size_t(slash - target) + 1) : "./";
    std::string prefix =
        "." + std::string(slash ? slash + 1 : target) + "." + std::to_string(getpid()) + ".";
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d) {
        if (fd >= 0) close(fd);
        return 0;
    }
    int removed = 0;
    while (struct dirent* e = readdir(d)) {
        const char* name = e->d_name;
        // The exact length is compared first, so that exactly six characters follow the prefix.
        // For "a.pdf" and process 812 the prefix is ".a.pdf.812.", and files for other targets or
        // processes do not match.
        if (strlen(name) == prefix.size() + kUniqueLength &&
            strncmp(name, prefix.c_str(), prefix.size()) == 0 && uniquePart(name + prefix.size()) &&
            removeOwnFile(dirfd(d), name))
            removed++;
    }
    closedir(d);
    return removed;
}
