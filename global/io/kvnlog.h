// Log files, the diagnostic trace and progress reporting.
#pragma once

#include <cstdint>
#include <cstdio>

#include "global/text/ichar.h"

// ---------------------------------------------------------------------------
// Size-capped log files. Lines are "<%c time>: message" (the time optional)
// and are echoed to standard error. A file that outgrows its maximum is cut
// from the front to its last (maximum - truncation) bytes, starting after a
// line feed.

enum : int64_t { KVN_LOG_MAX_SIZE = 0x11000, KVN_LOG_TRUNCATION = 0x4000 };

struct KVNLog {
    char* path;
    FILE* file;  // opened "a+"
    int64_t maxSize;
    int64_t truncSize;
    uint8_t echo;
    uint8_t timestamps;
};

// Sizes of 0 or less take the defaults. Makes the file's directory.
KVNLog* kvnLogCreate(const char* path, int64_t maxSize, int64_t truncSize);
// Writes one line (to standard error alone when log is null) and answers the
// formatted message, valid until the next log write; null when the file
// could not be cut. Control characters in the message are written as
// escapes (cstrEscapeControls), so that the message stays one line.
const char* kvnLogWrite(KVNLog* log, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void kvnLogSetTimestamps(KVNLog* log, int on);
void kvnLogFree(KVNLog* log);

// ---------------------------------------------------------------------------
// The diagnostic trace: silent until a trace file is set, then one line per
// call, "MM:SS [file:line:tag] message", in that file.

// Trace file "<dir>/<name>_<number>.txt"; enables the trace. A path that does
// not fit 511 bytes leaves the trace off. Once the file is open it stays.
void diagSetLogPath(const char* dir, const char* name, unsigned number);
void kvnDiag(const char* file, int line, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// ---------------------------------------------------------------------------
// Progress and cancellation. Every operation accepts a null object and then
// does nothing. The reporting operations answer 0, or 31 (recorded as
// "User cancelled operation") when the operation is to stop.

// The context's last reported percentage before any report.
enum { KVN_PROGRESS_NONE = -100 };

typedef int (*KVNProgressCancelFn)(void* user);
typedef void (*KVNProgressPercentFn)(void* user, int percent, int hundred);
typedef void (*KVNProgressMessageFn)(void* user, int level, const char* utf8);
typedef void (*KVNProgressStatusFn)(void* user, int level, const ichar* text);
typedef void (*KVNProgressReleaseFn)(void* user);

struct KVNProgress {
    float position;
    float lastPosition;  // after the previous advance
    float total;
    int32_t cancelled;  // once set, every later check reports it again
    char lastMessage[1024];
    KVNProgressCancelFn cancelQuery;
    KVNProgressPercentFn percent;
    KVNProgressMessageFn message;
    KVNProgressStatusFn status;  // set directly; not through kvnProgressSetCallbacks
    KVNProgressReleaseFn release;
    void* user;
};

KVNProgress* kvnProgressCreate(int total);
void kvnProgressSetCallbacks(KVNProgress* p, KVNProgressMessageFn message,
                             KVNProgressPercentFn percent, KVNProgressCancelFn cancelQuery,
                             KVNProgressReleaseFn release, void* user);
void kvnProgressReset(KVNProgress* p);
// Advances the position, reporting each whole-number step as a percentage.
int kvnProgressAdd(KVNProgress* p, float amount);
// Reports the percentage of position within start..end; no cancellation check.
void kvnProgressPercent(KVNProgress* p, int start, int position, int end);
// Reports text followed by done/total as a percentage when the percentage
// moved by 6 or more since the last one reported by any object.
int kvnProgressMessagePercent(KVNProgress* p, int level, const char* text, uint64_t total,
                              uint64_t done);
// Reports a formatted UTF-8 message (at most 399 characters) when it differs
// from the last one.
int kvnProgressMessage(KVNProgress* p, int level, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int kvnProgressStatus(KVNProgress* p, int level, const ichar* text);
// 1 when the operation is cancelled (recording error 31), else 0.
int kvnProgressCancelled(KVNProgress* p);
float kvnProgressGet(const KVNProgress* p);
void kvnProgressSet(KVNProgress* p, float position);
// Calls the release callback, then frees.
void kvnProgressFree(KVNProgress* p);
