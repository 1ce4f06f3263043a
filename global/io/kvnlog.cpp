// Log files, the diagnostic trace and progress reporting.
#include "global/io/kvnlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "global/core/kvncontext.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/ichar_utf8.h"
#include "global/text/utils_cstr.h"

namespace {

// The local time as "%c" (at most 63 characters).
void localStamp(char* out, size_t size) {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    // A result of 0 means the text did not fit and the buffer's content is undefined, so it is
    // made an empty string.
    if (strftime(out, size, "%c", &t) == 0) out[0] = 0;
}

// Cuts the file from the front to its last (maximum - truncation) bytes,
// starting after the first line feed in them (or at the byte boundary when
// there is none). The rest is written beside the log and renamed over it.
bool cutLog(KVNLog* log) {
    // A reopen that failed after an earlier cut is tried again.
    if (!log->file && !(log->file = fopen(log->path, "a+"))) return false;
    // Measured on disk before the new line is written, so the log can exceed maxSize by the last
    // record until the next write cuts it.
    int64_t size = kvnFileSize(log->path);
    if (size <= log->maxSize) return true;
    // With maxSize 1000 and truncSize 200, a log of 1050 bytes keeps its last 800, read from
    // offset 250. A truncSize of maxSize or more keeps nothing.
    int64_t keep = std::max<int64_t>(log->maxSize - log->truncSize, 0);
    auto* tail = static_cast<char*>(kvnMalloc(size_t(keep) + 1, "space for truncation store"));
    if (!tail) return false;
    bool ok = false;
    char tmp[KVN_PATH_SIZE];
    // A second handle reads the tail while the log's own stays open, so a cut that fails leaves
    // both the old file and its handle usable.
    FILE* in = fopen(log->path, "rb");
    if (in && fseeko(in, off_t(size - keep), SEEK_SET) == 0 &&
        fread(tail, 1, size_t(keep), in) == size_t(keep)) {
        // Starting after a line feed keeps a record cut in half from opening the new file.
        const char* lf = static_cast<const char*>(memchr(tail, '\n', size_t(keep)));
        const char* start = lf ? lf + 1 : tail;
        size_t n = size_t(tail + keep - start);
        if (FILE* out = kvnTempFileBeside(log->path, tmp)) {
            ok = fwrite(start, 1, n, out) == n;
            // fclose writes out what is still buffered, so its result counts too; it stands first
            // in the condition so that it runs even after a short write.
            ok = fclose(out) == 0 && ok;
            // Renamed only when fully written, so the path names either the old log or the
            // complete shortened one.
            ok = ok && rename(tmp, log->path) == 0;
            if (!ok) unlink(tmp);
        }
    }
    if (in) fclose(in);
    free(tail);
    if (!ok) return false;
    // The open handle still refers to the file that was replaced. Without reopening, further lines
    // would go to a file that no longer has a name.
    if (log->file) fclose(log->file);
    log->file = fopen(log->path, "a+");
    return log->file != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Log files

KVNLog* kvnLogCreate(const char* path, int64_t maxSize, int64_t truncSize) {
    if (!path) return nullptr;
    char dir[KVN_PATH_SIZE];
    if (splitPath(dir, nullptr, path) != 0) return nullptr;
    if (dir[0] && kvnMakePath(dir, 1) != 0)
        kvnErrorTolerate("opening the log file below tells whether the folder is usable");
    auto* log = static_cast<KVNLog*>(kvnMalloc(sizeof(KVNLog), "Log file structure"));
    char* copy = kvnStrdup(path);
    // Both pointers are captured by reference and freed on each early return below; either may be
    // null.
    KVNScopeExit dropLog([&] {  // until the file is open
        free(log);
        free(copy);
    });
    if (!log || !copy) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Log file");
        return nullptr;
    }
    log->path = copy;
    log->file = fopen(path, "a+");
    if (!log->file) {
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "Cannot create logfile %s (tarvoserver config)", path);
        return nullptr;
    }
    // From here on the caller owns the log, to be released with kvnLogFree.
    dropLog.dismiss();
    log->maxSize = maxSize > 0 ? maxSize : KVN_LOG_MAX_SIZE;
    log->truncSize = truncSize > 0 ? truncSize : KVN_LOG_TRUNCATION;
    log->echo = 1;
    log->timestamps = 1;
    return log;
}

// The returned text lives in the context's buffer and holds only until the next call that writes
// there. Null means the log could not be cut or reopened, and then nothing is written or echoed.
const char* kvnLogWrite(KVNLog* log, const char* fmt, ...) {
    char* msg = kvnContext()->logBuffer;
    // Format apart first: an argument may be the previous message.
    char formatted[sizeof kvnContext()->logBuffer];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(formatted, sizeof formatted - 1, fmt, ap);
    va_end(ap);
    // A line is one record: a control character in a name or a message (a
    // line feed above all) would start a forged one.
    cstrEscapeControls(msg, sizeof formatted - 1, formatted);

    char stamp[64];
    localStamp(stamp, sizeof stamp);
    if (!log) {
        fprintf(stderr, "%s: %s\n", stamp, msg);
        return msg;
    }
    if (!cutLog(log)) return nullptr;
    if (log->timestamps) {
        fprintf(log->file, "%s: ", stamp);
        if (log->echo) fprintf(stderr, "%s: ", stamp);
    }
    fprintf(log->file, "%s\n", msg);
    // cutLog measures the file by its path, so the line must have left the stdio buffer to be
    // counted.
    fflush(log->file);
    if (log->echo) fprintf(stderr, "%s\n", msg);
    return msg;
}

void kvnLogSetTimestamps(KVNLog* log, int on) {
    if (log) log->timestamps = on ? 1 : 0;
}

void kvnLogFree(KVNLog* log) {
    if (!log) return;
    if (log->file) fclose(log->file);
    free(log->path);
    free(log);
}

// ---------------------------------------------------------------------------
// Diagnostic trace

namespace {

struct DiagState {
    bool enabled;
    char path[KVN_PATH_SIZE];
    FILE* file;  // open from the first line to the end of the process
};

// Static storage starts zeroed: tracing is off until diagSetLogPath accepts a path.
DiagState gDiag;

}  // namespace

// The folder "/tmp", name "trace" and number 3 give "/tmp/trace_3.txt". The file is opened by the
// first trace line, so a path set after that does not move the trace.
void diagSetLogPath(const char* dir, const char* name, unsigned number) {
    int n = snprintf(gDiag.path, sizeof gDiag.path, "%s%c%s_%u.txt", dir ? dir : "", '/',
                     name ? name : "", number);
    if (n < 0 || n >= int(sizeof gDiag.path)) {
        // A cut path would name some other file, so it is emptied, and kvnDiag opens nothing for
        // an empty path.
        gDiag.path[0] = 0;
        return;
    }
    gDiag.enabled = true;
}

void kvnDiag(const char* file, int line, const char* tag, const char* fmt, ...) {
    if (!gDiag.enabled) return;
    char stamp[16];
    time_t now = time(nullptr);
    struct tm t;
    gmtime_r(&now, &t);
    strftime(stamp, sizeof stamp, "%M:%S", &t);
    const char* source = file ? file : "";
    // Only the part after the last slash is shown, to keep the line short.
    if (const char* slash = strrchr(source, '/')) source = slash + 1;

    char head[KVN_PATH_SIZE + 64];
    // Source and tag are limited to 200 bytes each, which bounds the header; the memcpy below
    // relies on headLength fitting in head.
    int headLength = snprintf(head, sizeof head, "%s [%.*s:%d:%.*s] ", stamp, 200, source, line,
                              200, tag ? tag : "");
    va_list ap, again;
    va_start(ap, fmt);
    // The measuring pass uses up ap, so the writing pass needs its own copy, which must be ended
    // on each way out.
    va_copy(again, ap);
    int bodyLength = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (bodyLength < 0) {
        va_end(again);
        return;
    }
    // Plain malloc: a trace line must not overwrite the error being traced.
    size_t size = size_t(headLength) + size_t(bodyLength) + 1;
    auto* text = static_cast<char*>(malloc(size));
    if (text) {
        memcpy(text, head, size_t(headLength));
        // Writes straight after the header, whose terminator was not copied, and ends the whole
        // text.
        vsnprintf(text + headLength, size_t(bodyLength) + 1, fmt, again);
    }
    va_end(again);
    if (!text) return;
    // One line per call, as in the logs; an escape takes at most six bytes.
    if (cstrFirstControl(text)) {
        // size includes the terminator, so six times it holds the worst case. If this memory is
        // refused, the line is dropped rather than written unescaped.
        size_t room = size * 6;
        auto* escaped = static_cast<char*>(malloc(room));
        if (escaped) cstrEscapeControls(escaped, room, text);
        free(text);
        text = escaped;
        if (!text) return;
    }
    // Opened at the first line and emptied then, so a trace holds one process's lines. After a
    // failure file stays null and the next line tries again.
    if (!gDiag.file && gDiag.path[0]) {
        // Private to the user: traces may name files and services. A link
        // in its place is not followed.
        int fd = open(gDiag.path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        // The mode given to open applies only to a file it creates; one that already existed would
        // keep wider permissions.
        if (fd >= 0 && fchmod(fd, 0600) != 0) {
            close(fd);
            fd = -1;
        }
        // fdopen takes over the descriptor only when it succeeds.
        if (fd >= 0 && !(gDiag.file = fdopen(fd, "w"))) close(fd);
    }
    if (gDiag.file) {
        // Written through "%s" because the traced text may itself contain percent signs.
        fprintf(gDiag.file, "%s\n", text);
        fflush(gDiag.file);
    }
    free(text);
}

// ---------------------------------------------------------------------------
// Progress

namespace {

enum { kMessageCharacters = 399 };

// Fractions are dropped, so 99.9 gives 99 and 100 appears only at the end. A value that is not a
// number fails both comparisons and gives 0.
int clampPercent(double v) { return v >= 100 ? 100 : v > 0 ? int(v) : 0; }

// Cancelling sticks: once set, the callback is not asked again and each check fails until
// resetCounting clears it.
int checkCancel(KVNProgress* p) {
    if (!p->cancelled && p->cancelQuery && p->cancelQuery(p->user)) p->cancelled = 1;
    if (!p->cancelled) return 0;
    return KVN_FAIL(KVN_ERR_CANCEL, "User cancelled operation");
}

void resetCounting(KVNProgress* p) {
    p->position = 0;
    p->lastPosition = 0;
    // Forgetting the last message lets the same text be delivered again in a new run.
    p->lastMessage[0] = 0;
    p->cancelled = 0;
}

// Hands a new message to the callback; an identical repeat is dropped.
bool deliverMessage(KVNProgress* p, int level, const char* text) {
    // False means nothing was delivered, either for want of a callback or because the text is a
    // repeat. Callers keep text within lastMessage, as a shortened copy would never equal it.
    if (!p->message || strcmp(text, p->lastMessage) == 0) return false;
    p->message(p->user, level, text);
    snprintf(p->lastMessage, sizeof p->lastMessage, "%s", text);
    return true;
}

// Cuts UTF-8 text before the first character beyond `chars` characters or
// beyond `bytes` bytes.
void cutUtf8(char* s, size_t chars, size_t bytes) {
    size_t count = 0;
    for (size_t i = 0; s[i]; i++) {
        if (kvn_utf8::isContinuation(uint8_t(s[i]))) continue;
        // Measures the whole character before deciding, so none is split. With a limit of 4 bytes,
        // "aéé" (1 + 2 + 2) is cut at offset 3 to "aé", as the last character would end at 5.
        size_t len = 1;
        while (kvn_utf8::isContinuation(uint8_t(s[i + len]))) len++;
        if (count == chars || i + len > bytes) {
            s[i] = 0;
            return;
        }
        count++;
    }
}

}  // namespace

KVNProgress* kvnProgressCreate(int total) {
    auto* p = static_cast<KVNProgress*>(kvnMalloc(sizeof(KVNProgress), "Prog Bar"));
    if (!p) return nullptr;
    memset(p, 0, sizeof *p);
    p->total = float(total);
    return p;
}

void kvnProgressSetCallbacks(KVNProgress* p, KVNProgressMessageFn message,
                             KVNProgressPercentFn percent, KVNProgressCancelFn cancelQuery,
                             KVNProgressReleaseFn release, void* user) {
    if (!p) return;
    p->message = message;
    p->percent = percent;
    p->cancelQuery = cancelQuery;
    p->release = release;
    p->user = user;
    // New callbacks start a new count, while total stays as created.
    resetCounting(p);
}

void kvnProgressReset(KVNProgress* p) {
    if (p) resetCounting(p);
}

// Once total is reached, further amounts are ignored but cancelling is still checked.
int kvnProgressAdd(KVNProgress* p, float amount) {
    if (!p) return 0;
    if (p->position < p->total && amount > 0) {
        p->position += amount;
        // Reports only when the whole part of the position grows: with a total of 200, going from
        // 4.2 to 4.7 is silent and going on to 5.2 reports 2. The last step may overshoot total,
        // which clampPercent absorbs.
        if (int64_t(p->position) > int64_t(p->lastPosition) && p->percent && p->total > 0)
            p->percent(p->user, clampPercent(double(p->position) * 100 / double(p->total)), 100);
        p->lastPosition = p->position;
    }
    return checkCancel(p);
}

// Reports a position within a range of the caller's own, without touching the stored position or
// checking for cancel: 15 between 10 and 30 gives 25.
void kvnProgressPercent(KVNProgress* p, int start, int position, int end) {
    if (!p || !p->percent || p->total <= 0) return;
    int pct;
    // An empty or reversed range would divide by zero or turn negative, so it is either done or
    // not begun.
    if (end <= start)
        pct = position >= end ? 100 : 0;
    else
        pct = clampPercent((float(position) - float(start)) * (100.0f / (float(end) - float(start))));
    p->percent(p->user, pct, 100);
}

int kvnProgressMessagePercent(KVNProgress* p, int level, const char* text, uint64_t total,
                              uint64_t done) {
    if (!p || total == 0) return 0;
    int pct = clampPercent(double(done) * 100.0 / double(total));
    // Kept in the context, not in p, so progress objects used under the same context share it.
    int32_t& last = kvnContext()->lastProgressPercent;
    // After 40, a value of 45 is dropped and 46 goes through. Zero is let through so that a new
    // run can start low again. A dropped step does not ask for cancel either.
    if (pct != 0 && std::abs(pct - last) <= 5) return 0;
    char line[sizeof p->lastMessage];
    snprintf(line, sizeof line, "%s%d%%", text ? text : "", pct);
    last = pct;
    // The percent callback follows only a message that was really delivered.
    if (deliverMessage(p, level, line) && p->percent) p->percent(p->user, pct, 100);
    return checkCancel(p);
}

int kvnProgressMessage(KVNProgress* p, int level, const char* fmt, ...) {
    if (!p || !p->message) return 0;
    // Room for the full number of characters at four bytes each, the longest UTF-8 form.
    char line[kMessageCharacters * 4 + 1];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // Also cut to what lastMessage can hold, so the stored copy is complete and a repeat compares
    // equal.
    cutUtf8(line, kMessageCharacters, sizeof p->lastMessage - 1);
    if (!deliverMessage(p, level, line)) return 0;
    return checkCancel(p);
}

int kvnProgressStatus(KVNProgress* p, int level, const ichar* text) {
    if (!p || !p->status) return 0;
    p->status(p->user, level, text);
    return checkCancel(p);
}

// Asks the cancel callback afresh and raises the cancel error when the answer is yes, so it is
// more than a look at the flag.
int kvnProgressCancelled(KVNProgress* p) { return p && checkCancel(p) ? 1 : 0; }

float kvnProgressGet(const KVNProgress* p) { return p ? p->position : 0; }

void kvnProgressSet(KVNProgress* p, float position) {
    // No callback is run and lastPosition stays, so after a jump forward the next kvnProgressAdd
    // reports even for a small step.
    if (p) p->position = position;
}

void kvnProgressFree(KVNProgress* p) {
    if (!p) return;
    // Release must run before the free, since both the function and its user pointer are stored in
    // p.
    if (p->release) p->release(p->user);
    free(p);
}
