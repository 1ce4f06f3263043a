// Paths, dates, sorting, random names and external commands.
#include "global/text/utils_path.h"

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "global/core/kvncontext.h"
#include "global/core/kvnmem.h"

namespace {

// Holds helpers around the operating system and raw memory: a Shell sort, path splitting, PDF
// dates, random names and running programs. Both public sorts wrap their comparison for this one
// template, which keeps the element being placed in tmp. Path splitting measures first and copies
// afterwards, so a path that is too long leaves empty parts rather than cut ones. pdDate2Str
// builds on pdfDateParse, and randomName draws from a block of random bytes kept per thread.
template <typename Greater>
void shellSortWith(char* base, size_t n, size_t size, char* tmp, Greater greater) {
    size_t gap = n;
    do {
        // The loop ends only after a pass with gap 1, which completes the order: 100 elements use
        // 45, 20, 9, 4 and 1. From 5 up the formula gives at least 2, never 0.
        gap = gap < 5 ? 1 : (5 * gap - 1) / 11;
        for (size_t i = gap; i < n; i++) {
            memcpy(tmp, base + i * size, size);
            size_t j = i;
            while (j >= gap && greater(base + (j - gap) * size, tmp)) {
                memcpy(base + j * size, base + (j - gap) * size, size);
                j -= gap;
            }
            memcpy(base + j * size, tmp, size);
        }
    } while (gap > 1);
}

}  // namespace

// The second argument of the comparison points to the copy in tmp, not into the array, so a
// comparison must not work from addresses. If the copy of a large element cannot be allocated, the
// order stays as it was.
void shell_sort(void* elements, size_t n, size_t size, KVNSortCompare compare) {
    if (n < 2 || !elements || size == 0) return;
    alignas(16) char local[128];
    char* tmp = local;
    if (size > sizeof local) {
        tmp = static_cast<char*>(kvnMalloc(size, "shell_sort"));
        if (!tmp) return;
    }
    shellSortWith(static_cast<char*>(elements), n, size, tmp,
                  [&](const void* a, const void* b) { return compare(a, b) > 0; });
    if (tmp != local) free(tmp);
}

void shell_sort_ctx(void* elements, size_t n, size_t size, KVNSortCompareCtx compare, void* ctx) {
    if (n < 2 || !elements || size == 0 || size > 128) return;
    alignas(16) char tmp[128];
    shellSortWith(static_cast<char*>(elements), n, size, tmp,
                  [&](const void* a, const void* b) { return compare(a, b, ctx) > 0; });
}

// ---------------------------------------------------------------------------
// Paths

namespace {

bool fitsPath(size_t length) { return length < KVN_PATH_SIZE; }

int pathTooLong() { return KVN_FAIL(KVN_ERR_NAME_TOO_LONG, "File name too long"); }

template <typename C>
size_t textLength(const C* s) {
    size_t n = 0;
    if (s)
        while (s[n]) n++;
    return n;
}

// Copies n units and a terminator into an optional output.
template <typename C>
void putPart(C* out, const C* from, size_t n) {
    if (!out) return;
    if (n) memcpy(out, from, n * sizeof(C));
    out[n] = 0;
}

// Error 13, leaving both outputs empty.
template <typename C>
int partsTooLong(C* a, C* b) {
    putPart<C>(a, nullptr, 0);
    putPart<C>(b, nullptr, 0);
    return pathTooLong();
}

template <typename C>
int splitExtensionOf(C* name, C* ext, const C* file) {
    size_t n = textLength(file);
    if (!fitsPath(n)) return partsTooLong(name, ext);
    size_t dot = n;
    // Runs from n - 1 down to 1, so ".profile" has no extension and an empty text enters no pass;
    // dot == n means none was found.
    for (size_t i = n; i-- > 1;) {
        if (file[i] == C('.')) {
            dot = i;
            break;
        }
    }
    putPart(name, file, dot);
    if (dot < n)
        putPart(ext, file + dot + 1, n - dot - 1);
    else
        putPart<C>(ext, nullptr, 0);
    return 0;
}

}  // namespace

int splitPath(char* dir, char* name, const char* path) {
    size_t n = textLength(path);
    if (!fitsPath(n)) return partsTooLong(dir, name);
    const char* slash = path ? strrchr(path, '/') : nullptr;
    if (!slash || slash == path) {
        putPart<char>(dir, nullptr, 0);
        const char* start = slash ? slash + 1 : path;
        putPart(name, start, n - size_t(start - path));
        return 0;
    }
    putPart(dir, path, size_t(slash - path));
    putPart(name, slash + 1, n - size_t(slash + 1 - path));
    return 0;
}

const char* baseName(const char* path) {
    const char* slash = path ? strrchr(path, '/') : nullptr;
    return slash ? slash + 1 : nullptr;
}

int normalisePath(char* path) {
    if (!path) return 0;
    char dir[KVN_PATH_SIZE], name[KVN_PATH_SIZE];
    if (int rc = splitPath(dir, name, path)) return rc;
    if (!dir[0]) return 0;  // one component, with or without a leading "/"
    // Never longer than the path it replaces.
    std::string rebuilt = dir;
    // "a//b" splits into "a/" and "b"; the directory already ends in "/", so none is added and the
    // result is "a/b".
    if (rebuilt.back() != '/') rebuilt += '/';
    rebuilt += name;
    memcpy(path, rebuilt.c_str(), rebuilt.size() + 1);
    return 0;
}

int splitExtension(char* name, char* ext, const char* fileName) {
    return splitExtensionOf(name, ext, fileName);
}

int istrSplitExtension(ichar* name, ichar* ext, const ichar* fileName) {
    return splitExtensionOf(name, ext, fileName);
}

// Takes the last component before looking for a point, so that a point in a directory name is not
// taken for an extension. Without a "/", baseName gives null and the whole path is used.
int fileStem(char* out, const char* path) {
    const char* last = baseName(path);
    return splitExtension(out, nullptr, last ? last : path);
}

// ---------------------------------------------------------------------------
// PDF dates

namespace {

enum { KVN_ERR_DATE = 89 };

int twoDigits(const char* s) {
    if (!icisdigit(ichar(uint8_t(s[0]))) || !icisdigit(ichar(uint8_t(s[1])))) return -1;
    return (s[0] - '0') * 10 + (s[1] - '0');
}

// Does not check its input; pdfDateParse has tested the 14 digits before it calls this.
int digitsAt(const char* s, int count) {
    int v = 0;
    for (int i = 0; i < count; i++) v = v * 10 + (s[i] - '0');
    return v;
}

}  // namespace

const char* pdfDateNow() {
    char* out = kvnContext()->dateBuffer;
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char zone[16];
    size_t n = strftime(out, sizeof kvnContext()->dateBuffer, "D:%Y%m%d%H%M%S", &local);
    // "%z" gives "+hhmm"; the PDF form is "+hh'mm'".
    if (strftime(zone, sizeof zone, "%z", &local) == 5)
        snprintf(out + n, sizeof kvnContext()->dateBuffer - n, "%c%.2s'%.2s'", zone[0], zone + 1,
                 zone + 3);
    else
        snprintf(out + n, sizeof kvnContext()->dateBuffer - n, "+00'00'");
    return out;
}

int pdfDateParse(struct tm* out, const char* text, char* work) {
    char local[200];
    char* s = work ? work : local;
    // Works on a copy cut to 199 characters; null becomes an empty text, which fails the length
    // test.
    snprintf(s, 200, "%s", text ? text : "");
    if (s[0] == 'D' && s[1] == ':') s += 2;
    size_t n = strlen(s);
    if (n < 14) return -1;
    for (int i = 0; i < 14; i++)
        if (!icisdigit(ichar(uint8_t(s[i])))) return -1;

    int sign = 0, zoneHours = 0, zoneMinutes = 0;
    // The length tests keep the reads inside the text: the hours end at index 16, the minutes at
    // 19. Minutes count only after an apostrophe, and a pair that is not two digits counts as 0.
    if ((s[14] == '+' || s[14] == '-') && n > 16) {
        sign = s[14] == '+' ? 1 : -1;
        zoneHours = std::max(twoDigits(s + 15), 0);
        if (s[17] == '\'' && n >= 20) zoneMinutes = std::max(twoDigits(s + 18), 0);
    }

    struct tm t = {};
    t.tm_year = digitsAt(s, 4) - 1900;
    t.tm_mon = digitsAt(s + 4, 2) - 1;
    t.tm_mday = digitsAt(s + 6, 2);
    t.tm_hour = digitsAt(s + 8, 2);
    t.tm_min = digitsAt(s + 10, 2);
    t.tm_sec = digitsAt(s + 12, 2);
    if (sign && (zoneHours || zoneMinutes)) {
        // Local time is UTC plus the offset, so the offset is taken off. 00:30 on 1 January at
        // +01'00' gives hour -1, which timegm carries back to 23:30 on 31 December.
        t.tm_hour -= sign * zoneHours;
        t.tm_min -= sign * zoneMinutes;
        // UTC arithmetic: local summer time must not shift the result.
        time_t u = timegm(&t);
        gmtime_r(&u, &t);
    }
    // Without an offset, t holds the digits as read: the weekday is still 0 and ranges are
    // untested. pdDate2Str normalises them with timegm and gmtime_r.
    if (out) *out = t;
    return 0;
}

int pdDate2Str(char* out, const char* format, const char* date) {
    if (!out || !format || !date) {
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "pdDate2Str");
    }
    struct tm t;
    if (pdfDateParse(&t, date, nullptr) != 0) {
        return KVN_FAIL(KVN_ERR_DATE, "pdDate2Str");
    }
    // -1 is also a real time, one second before 1970, so errno must tell an overflow apart and is
    // cleared first.
    errno = 0;
    time_t u = timegm(&t);
    if (u == time_t(-1) && errno == EOVERFLOW) {
        return KVN_FAIL(KVN_ERR_DATE, "pdDate2Str");
    }
    gmtime_r(&u, &t);
    // strftime answers 0 both for an empty result and for one that does not
    // fit; a roomy second buffer tells them apart.
    char buf[199];
    if (strftime(buf, sizeof buf, format, &t) == 0) {
        // No conversion gives more than 64 bytes, so 0 here is an empty result.
        std::vector<char> wide(strlen(format) * 64 + 256);
        if (strftime(wide.data(), wide.size(), format, &t) != 0)
            return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "Formatted date longer than %d bytes",
                            int(sizeof buf - 1));
        buf[0] = 0;
    }
    strcpy(out, buf);
    return 0;
}

// ---------------------------------------------------------------------------
// Random names and bytes

namespace {

// 53 characters: "j" twice and no lower-case "z", as identifiers made by
// earlier versions expect.
const char kNameAlphabet[] = "_abcdefghjijklmnopqrstuvwxyABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Random bytes for names, fetched a block at a time: each arc4random call is
// a system call here, and loading a page may name a thousand objects. Each
// thread draws from its own block; a forked child drops the block it
// inherited, so that parent and child never make the same names.
struct NameBytes {
    unsigned char bytes[512];
    // Counts the unused bytes, which lie at the end of the array; 0 makes the next draw refill it.
    size_t left = 0;
};
thread_local NameBytes tNameBytes;
// Raised in a forked child, where only the forking thread exists, so a plain int is enough. A
// thread whose own number differs empties its block before the next draw.
int gForkGeneration = 0;
thread_local int tNameBytesGeneration = 0;

void forgetNameBytesInChild() { gForkGeneration++; }

unsigned char nextNameByte() {
    // Registers the handler once. If that failed, a fork would go unnoticed, so the block is then
    // refilled for every byte.
    static const bool registered = pthread_atfork(nullptr, nullptr, forgetNameBytesInChild) == 0;
    NameBytes& pool = tNameBytes;
    if (!registered || tNameBytesGeneration != gForkGeneration) {
        pool.left = 0;
        tNameBytesGeneration = gForkGeneration;
    }
    if (pool.left == 0) {
        arc4random_buf(pool.bytes, sizeof pool.bytes);
        pool.left = sizeof pool.bytes;
    }
    // With 512 left this reads index 0, with 1 left index 511.
    return pool.bytes[sizeof pool.bytes - pool.left--];
}

}  // namespace

char* randomName(char* buffer, size_t size) {
    if (!buffer || size == 0) return buffer;
    // Bytes at or above the largest multiple of the alphabet's size are
    // dropped so that every character is equally likely.
    constexpr unsigned kCount = sizeof kNameAlphabet - 1;
    // 256 / 53 is 4, so the limit is 212 and each position in the alphabet is reached by exactly
    // four byte values.
    constexpr unsigned kLimit = 256 / kCount * kCount;
    for (size_t i = 0; i + 1 < size; i++) {
        unsigned b;
        do {
            b = nextNameByte();
        } while (b >= kLimit);
        buffer[i] = kNameAlphabet[b % kCount];
    }
    buffer[size - 1] = 0;
    return buffer;
}

int strIsRandomName(const char* text) {
    if (!text) return 0;
    // The loop ends before the terminator, which strchr would find in the alphabet.
    for (const char* p = text; *p; p++)
        if (!strchr(kNameAlphabet, *p)) return 0;
    return 1;
}

void randomBytes(void* buffer, size_t length) {
    if (buffer && length) arc4random_buf(buffer, length);
}

// ---------------------------------------------------------------------------
// External commands

int kvnSystem(const char* const* argv) {
    if (!argv || !argv[0]) return -EINVAL;
    pid_t pid;
    // posix_spawnp returns the error number itself, so errno is not read here. The child gets this
    // process's environment.
    int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ);
    if (rc != 0) return -rc;
    int status;
    // A signal handled during the wait can end waitpid with EINTR; giving up then would leave the
    // child unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -errno;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Exit statuses end at 255, so 256 + signal cannot clash with them: signal 9 gives 265, which
    // kvnSystemStatusText turns back into 9.
    if (WIFSIGNALED(status)) return 256 + WTERMSIG(status);
    return -ECHILD;
}

const char* kvnSystemStatusText(int status, char* buffer, size_t size) {
    if (status < 0)
        snprintf(buffer, size, "%s", strerror(-status));
    else if (status > 255)
        snprintf(buffer, size, "ended by signal %d", status - 256);
    else
        snprintf(buffer, size, "exit status %d", status);
    return buffer;
}
