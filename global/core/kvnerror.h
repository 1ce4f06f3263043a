// Error codes, the error slot and the placeholder for services not built yet.
#pragma once

#include <cstdint>

// Error codes shared by every module (0 = success).
enum : int {
    KVN_OK = 0,
    KVN_ERR_BUFFER_TOO_SMALL = 1,
    KVN_ERR_BAD_EXPRESSION = 2,
    KVN_ERR_NO_SUCH_OBJECT = 3,
    KVN_ERR_NO_MEMORY = 4,
    KVN_ERR_OPEN_FAILED = 5,
    KVN_ERR_BAD_FILENAME = 6,
    KVN_ERR_TOO_MANY_ARGS = 7,
    KVN_ERR_MISSING_QUOTE = 8,
    KVN_ERR_UNKNOWN_MACRO = 9,
    KVN_ERR_MISSING_ARGS = 10,
    KVN_ERR_READ_FAILED = 11,
    KVN_ERR_SYNTAX = 12,
    KVN_ERR_NAME_TOO_LONG = 13,
    KVN_ERR_UNEXPECTED_FORMAT = 14,
    KVN_ERR_NOT_EXIST = 15,
    KVN_ERR_CREATE_FAILED = 16,
    KVN_ERR_INVALID_IMAGE = 17,
    KVN_ERR_INTERNAL = 18,
    KVN_ERR_RANGE = 19,
    KVN_ERR_STACK_OVERFLOW = 20,
    KVN_ERR_STACK_UNDERFLOW = 21,
    KVN_ERR_WRITE_FAILED = 22,
    KVN_ERR_BAD_NOZZLE = 23,
    KVN_ERR_INVALID_ARG = 24,
    KVN_ERR_NOT_IN_SCOPE = 25,
    KVN_ERR_NOT_AVAILABLE = 26,
    KVN_ERR_NOT_READY = 27,
    KVN_ERR_LIMIT = 28,
    KVN_ERR_MISMATCH = 29,
    KVN_ERR_ATOMIC = 30,
    KVN_ERR_CANCEL = 31,
    KVN_ERR_SYSTEM = 32,
    KVN_ERR_UNMATCHED_MARK = 33,
    KVN_ERR_MISSING_KEY = 34,
    KVN_ERR_TYPE_CHECK = 35,
    KVN_ERR_PARSE = 36,
    KVN_ERR_POOR_ACCURACY = 39,
    KVN_ERR_PERMISSION = 40,
    KVN_ERR_INVALID_DATA = 42,
    KVN_ERR_BAD_XML = 45,
    KVN_ERR_URL = 48,
    KVN_ERR_RENDER = 49,
    KVN_ERR_NEEDS_OCR = 51,   // has no name of its own
    KVN_ERR_SUB_COLOUR = 52,  // a colour's alternate values cannot be made
    KVN_ERR_OVERSET = 54,
    KVN_ERR_IMAGE_UNSUPPORTED = 55,  // a bitmap the reader refuses; no name of its own
    KVN_ERR_IMAGE_LIBRARY = 56,      // ImageMagick failed, in its own words; no name of its own
    KVN_ERR_WOULD_BLOCK = 58,
    KVN_ERR_TIMEOUT = 60,
    KVN_ERR_UPLOAD = 62,
    KVN_ERR_DOWNLOAD = 63,
    KVN_ERR_INVALID_UID = 65,
    KVN_ERR_HTML_REQUEST = 66,
    KVN_ERR_TIFF_EXPORT = 67,
    KVN_ERR_TIFF_EXPORT2 = 68,
    KVN_ERR_ZERO_WIDTH = 78,  // a font's glyph for a character has zero width
    KVN_ERR_PDFA = 90,        // PDF/A conversion refused; no name of its own
};

// The current error; one per process, overwritten by every kvnError.
struct KVNErrorSlot {
    char message[1024];
    int32_t time;
    int32_t code;
};

// Records an error. The source file and line name the call site only.
void kvnError(const char* file, int line, int code, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
int kvnErrorCode();
const char* kvnErrorText();
int kvnErrorClear();
const char* kvnErrorName(int code);

#define KVN_ERROR(code, ...) kvnError(__FILE__, __LINE__, (code), __VA_ARGS__)

// The idioms every module uses on the slot.
//
// Record and return in one expression:   return KVN_FAIL(KVN_ERR_RANGE, "...", ...);
// After a callee failed, pass its code on: return kvnErrorOr(KVN_ERR_INTERNAL);
// A failure deliberately got past:        kvnErrorTolerate("why it does not matter");
// A new operation starting clean:         kvnErrorClear();  // with a comment saying so
int kvnFail(const char* file, int line, int code, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
#define KVN_FAIL(code, ...) kvnFail(__FILE__, __LINE__, (code), __VA_ARGS__)

// The code in the slot, or `fallback` when the slot holds none (a callee that
// failed without recording).
int kvnErrorOr(int fallback);

// Empties the slot after a failure the caller gets past on purpose. `why`
// says why, so every tolerated case can be found and read.
void kvnErrorTolerate(const char* why);

// Keeps a copy of the slot through clean-up work that may overwrite it. The
// copy is recorded again when the keeper goes out of scope, unless record()
// already did so; keep() takes a fresh copy.
class KVNErrorKeeper {
public:
    KVNErrorKeeper();
    ~KVNErrorKeeper();
    KVNErrorKeeper(const KVNErrorKeeper&) = delete;
    KVNErrorKeeper& operator=(const KVNErrorKeeper&) = delete;

    void keep();
    int code() const { return code_; }
    // Records the kept error now (or `fallback` when none was kept) and
    // returns its code; the destructor then leaves the slot alone.
    int record(int fallback);
    // The destructor leaves the slot alone; record() can still be called.
    void dismiss() { dismissed_ = true; }

private:
    int code_ = 0;
    bool dismissed_ = false;
    char text_[1024] = {};
};

// Body of a service whose own module is not built yet: records error 26
// naming the service and yields 26. `grep -r KVN_PENDING` lists what is missing.
#define KVN_PENDING(name) \
    (kvnError(__FILE__, __LINE__, KVN_ERR_NOT_AVAILABLE, "%s is not available yet", (name)), \
     KVN_ERR_NOT_AVAILABLE)
