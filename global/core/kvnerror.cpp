// The error slot: recording, reading and clearing the current error, the
// names of the shared codes, and the idioms built on them.
#include "global/core/kvnerror.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "global/core/kvncontext.h"

namespace {

struct ErrorName {
    int code;
    const char* name;
};

// Codes in the table need not be contiguous: kvnErrorName searches it by code, not by position.
// KVN_ERR_NEEDS_OCR (51), for instance, has no entry and so reads as "(Unknown)", while 0 gives an
// empty name.
const ErrorName kErrorNames[] = {
    {0, ""},
    {1, "Buffer too small"},
    {2, "Badly formed expression"},
    {3, "No such object"},
    {4, "Out of memory"},
    {5, "Open failed"},
    {6, "Bad filename"},
    {7, "Too many arguments"},
    {8, "Missing quote"},
    {9, "Unknown macro"},
    {10, "Missing arguments"},
    {11, "Read failed"},
    {12, "Syntax error"},
    {13, "File name too long"},
    {14, "Unexpected format"},
    {15, "Does not exist"},
    {16, "Create failed"},
    {17, "Invalid image"},
    {18, "Acrobat internal error"},
    {19, "Out of range"},
    {20, "Stack overflow"},
    {21, "Stack underflow"},
    {22, "Write failed"},
    {23, "Bad nozzle"},
    {24, "Invalid argument"},
    {25, "Not in scope"},
    {26, "Not available"},
    {27, "Toolkit not ready"},
    {28, "Limit check"},
    {29, "Mismatch"},
    {30, "Atomic object"},
    {31, "Cancel"},
    {32, "System error"},
    {33, "Unmatched mark"},
    {34, "Missing key"},
    {35, "Type check"},
    {36, "Parsing error"},
    {39, "Poor accuracy for story construction"},
    {40, "Permission denied"},
    {42, "Invalid data"},
    {45, "Incorrect XML file"},
    {48, "Unable to process URL request"},
    {49, "Rendering failed"},
    {54, "Overset text"},
    {58, "Would Block"},
    {60, "Timeout"},
    {62, "Upload Failed"},
    {63, "Download Failed"},
    {65, "Invalid Uid"},
    {66, "Html Request Failed"},
    {67, "TIFF export Error"},
    {68, "TIFF export Error"},
};

// Shared by kvnError and kvnFail, which start and end the argument list themselves. Without a slot
// the error is dropped.
void recordV(const char* file, int line, int code, const char* fmt, va_list ap) {
    KVNErrorSlot* slot = kvnContext()->errorSlot;
    if (!slot) return;
    // Format into a local first: the arguments may point at the old message.
    char msg[sizeof slot->message];
    msg[0] = 0;
    // At most 1022 characters and the terminator are written; a longer message is cut short.
    if (fmt) vsnprintf(msg, 1023, fmt, ap);
    if (code == KVN_ERR_OPEN_FAILED || code == KVN_ERR_READ_FAILED ||
        code == KVN_ERR_CREATE_FAILED || code == KVN_ERR_WRITE_FAILED) {
        char cwd[512];
        // A working folder whose path does not fit in cwd makes getcwd fail, and the message then
        // stands without the note.
        if (getcwd(cwd, sizeof cwd)) {
            size_t ml = strlen(msg), cl = strlen(cwd);
            // The note is added whole or not at all. It costs 7 characters besides the path, so at
            // the limit of ml + cl = 1013 the text is 1020 long and still fits with its
            // terminator.
            if (ml + cl + 10 <= 1023) snprintf(msg + ml, sizeof msg - ml, " [CWD:%s]", cwd);
        }
    }
    memcpy(slot->message, msg, sizeof msg);
    slot->code = code;
    slot->time = static_cast<int32_t>(time(nullptr));
}

// Puts a kept error back as it was recorded (no second working-folder note).
void putBack(int code, const char* text) {
    KVNErrorSlot* slot = kvnContext()->errorSlot;
    if (!slot) return;
    // The text goes through "%s" because a kept message may itself contain percent signs.
    snprintf(slot->message, sizeof slot->message, "%s", text);
    slot->code = code;
    slot->time = static_cast<int32_t>(time(nullptr));
}

}  // namespace

void kvnError(const char* file, int line, int code, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    recordV(file, line, code, fmt, ap);
    va_end(ap);
}

// Hands back the code it was given, not the slot's, so the caller still gets its failure when
// there is no slot.
int kvnFail(const char* file, int line, int code, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    recordV(file, line, code, fmt, ap);
    va_end(ap);
    return code;
}

int kvnErrorCode() {
    KVNErrorSlot* slot = kvnContext()->errorSlot;
    return slot ? slot->code : 0;
}

// The pointer leads into the slot itself, so the next recorded error changes the text under it;
// copy it to keep it.
const char* kvnErrorText() {
    KVNErrorSlot* slot = kvnContext()->errorSlot;
    return slot ? slot->message : "";
}

int kvnErrorClear() {
    // Only the code is reset: the old message stays readable through kvnErrorText, so test the
    // code, not the text.
    if (KVNErrorSlot* slot = kvnContext()->errorSlot) slot->code = 0;
    return 0;
}

// With 5 in the slot and a fallback of 18 this gives 5; with 0 it gives 18. An error left from
// earlier work would win too, hence the clearing before a new operation.
int kvnErrorOr(int fallback) {
    int code = kvnErrorCode();
    return code ? code : fallback;
}

void kvnErrorTolerate(const char* why) {
    (void)why;  // the reason is for the reader: grep kvnErrorTolerate lists them all
    kvnErrorClear();
}

const char* kvnErrorName(int code) {
    for (const ErrorName& e : kErrorNames)
        if (e.code == code) return e.name;
    return "(Unknown)";
}

KVNErrorKeeper::KVNErrorKeeper() { keep(); }

KVNErrorKeeper::~KVNErrorKeeper() {
    // When no error was kept, one recorded during the clean-up stays in the slot.
    if (!dismissed_ && code_) putBack(code_, text_);
}

// dismissed_ is left as it is, so after dismiss() or record() a fresh copy goes back only through
// record().
void KVNErrorKeeper::keep() {
    code_ = kvnErrorCode();
    // Keepers guard many small calls and mostly find the slot clean: the
    // text is copied only when there is an error to put back.
    text_[0] = 0;
    if (!code_) return;
    const char* text = kvnErrorText();
    const size_t n = strnlen(text, sizeof text_ - 1);
    memcpy(text_, text, n);
    text_[n] = 0;
}

// A kept error wins over the fallback, which is recorded with an empty message. With neither, the
// slot is not touched and 0 is returned.
int KVNErrorKeeper::record(int fallback) {
    dismissed_ = true;
    int code = code_ ? code_ : fallback;
    if (code) putBack(code, code_ ? text_ : "");
    return code;
}
