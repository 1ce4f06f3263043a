// Text output nozzles.
#include "global/io/kvnnozzle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/utils_cstr.h"

namespace {

// Implements text sinks for a file or standard output, for memory and for discarding text. Each
// create function fills a KVNNozzle with a kind and three function pointers, and the kvnNozzle
// calls at the end dispatch through those pointers. The base is the first member of the file and
// memory nozzles, so a KVNNozzle pointer can be cast back once the kind is known. A failed write
// to a file is remembered in the nozzle, and destroying it decides whether the new file replaces
// the old one.
int filePutIString(KVNNozzle* nozzle, const ichar* s) {
    auto* fn = reinterpret_cast<KVNFileNozzle*>(nozzle);
    int n = istrfputs(s, fn->file);
    if (n < 0) {
        fn->failed = 1;
        // The new error replaces the message it quotes: copy it first.
        char reason[sizeof(KVNErrorSlot::message)];
        kvnStrncpy(reason, kvnErrorText(), sizeof reason - 1);
        KVN_ERROR(KVN_ERR_WRITE_FAILED, "File nozzle: %s", reason);
        return -1;
    }
    nozzle->count += n;
    return n;
}

int filePutChar(KVNNozzle* nozzle, ichar c) {
    auto* fn = reinterpret_cast<KVNFileNozzle*>(nozzle);
    if (icfputc(c, fn->file) <= 0) {
        fn->failed = 1;
        return -1;
    }
    nozzle->count += 1;
    return 1;
}

void fileDestroy(KVNNozzle* nozzle) {
    auto* fn = reinterpret_cast<KVNFileNozzle*>(nozzle);
    // Keeps the first errno seen, so that a later close cannot hide why the flush failed.
    int err = 0;
    if (fn->file) {
        if (fflush(fn->file) != 0) err = errno;
        // Standard output is flushed but left open, since the rest of the process still uses it.
        if (fn->file != stdout && kvnFClose(fn->file) != 0 && !err) err = errno;
    }
    if (fn->tempPath[0]) {
        // The old file stays unless the new one is complete.
        if (!err && !fn->failed && rename(fn->tempPath, fn->path) != 0) err = errno;
        // Reached with an error also when the rename just failed, so the temporary file does not
        // stay behind.
        if (err || fn->failed) unlink(fn->tempPath);
    }
    // With `failed` set, the trouble arose at the write, so no second error is recorded here.
    if (err && !fn->failed) {
        KVN_ERROR(KVN_ERR_WRITE_FAILED, "File nozzle: '%s' %s", fn->path[0] ? fn->path : "stdout",
                  strerror(err));
    }
    free(fn);
}

int memPutIString(KVNNozzle* nozzle, const ichar* s) {
    auto* mn = reinterpret_cast<KVNMemNozzle*>(nozzle);
    // The count moves only after the buffer has taken the text, so a failed write leaves it
    // unchanged.
    if (kvnBufferAddIString(mn->buff, s)) return -1;
    int n = istrlen(s);
    nozzle->count += n;
    return n;
}

int memPutChar(KVNNozzle* nozzle, ichar c) {
    auto* mn = reinterpret_cast<KVNMemNozzle*>(nozzle);
    if (kvnBufferAddShort(mn->buff, c)) return -1;
    nozzle->count += 1;
    return 1;
}

void memDestroy(KVNNozzle* nozzle) {
    auto* mn = reinterpret_cast<KVNMemNozzle*>(nozzle);
    kvnBufferFree(mn->buff);
    free(mn);
}

// Answers the length as if it had been written, so callers see success; the count is not touched.
int nullPutIString(KVNNozzle*, const ichar* s) { return istrlen(s); }
int nullPutChar(KVNNozzle*, ichar) { return 1; }
void nullDestroy(KVNNozzle* nozzle) { free(nozzle); }

}  // namespace

KVNNozzle* kvnFileNozzleCreate(const char* path, int append, int isFinal) {
    auto* fn = static_cast<KVNFileNozzle*>(kvnMalloc(sizeof(KVNFileNozzle), "File Nozzle"));
    if (!fn) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "No Memory for File Nozzle");
        return nullptr;
    }
    memset(fn, 0, sizeof *fn);
    // Frees only the struct on an early return, which is enough because no file is open at those
    // points.
    KVNOwned<KVNFileNozzle, free> owned(fn);  // until it is open
    fn->base = KVNNozzle{KVN_NOZZLE_FILE, isFinal, 0, filePutIString, filePutChar, fileDestroy};
    if (path) {
        // The path must fit with its terminator: 511 bytes pass, 512 are refused.
        if (strlen(path) >= KVN_NOZZLE_PATH_SIZE) {
            KVN_ERROR(KVN_ERR_NAME_TOO_LONG, "Failed to open file '%s' for output :%s\n",
                      clipForMessage(path), strerror(ENAMETOOLONG));
            return nullptr;
        }
        // Devices and pipes cannot be replaced: they are written in place.
        struct stat st;
        // A path that does not exist makes stat fail and so counts as replaceable; `st` is read
        // only after stat succeeded.
        bool inPlace = append || (stat(path, &st) == 0 && !S_ISREG(st.st_mode));
        fn->file = inPlace ? kvnFOpen(path, append ? "ab" : "wb")
                           : kvnTempFileBeside(path, fn->tempPath);
        if (!fn->file) {
            // Saved at once, because recording the error may itself change errno.
            int err = errno;
            KVN_ERROR(KVN_ERR_OPEN_FAILED, "Failed to open file '%s' for output :%s\n", path,
                      strerror(err));
            return nullptr;
        }
        kvnStrncpy(fn->path, path, KVN_NOZZLE_PATH_SIZE - 1);
    } else {
        fn->file = stdout;
    }
    return &owned.release()->base;
}

void kvnFileNozzleSetTypeCreator(KVNNozzle* nozzle, uint32_t fileType, uint32_t creator) {
    if (!nozzle || nozzle->kind != KVN_NOZZLE_FILE) return;
    auto* fn = reinterpret_cast<KVNFileNozzle*>(nozzle);
    fn->fileType = fileType;
    fn->creator = creator;
}

KVNNozzle* kvnMemNozzleCreate(int isFinal) {
    auto* mn = static_cast<KVNMemNozzle*>(kvnMalloc(sizeof(KVNMemNozzle), "Mem Nozzle"));
    if (!mn) return nullptr;
    mn->base = KVNNozzle{KVN_NOZZLE_MEM, isFinal, 0, memPutIString, memPutChar, memDestroy};
    mn->buff = kvnBufferCreateX();
    if (!mn->buff) {
        free(mn);
        return nullptr;
    }
    return &mn->base;
}

ichar* kvnMemNozzleGetText(KVNNozzle* nozzle, int* length) {
    if (!nozzle || nozzle->kind != KVN_NOZZLE_MEM) {
        KVN_ERROR(KVN_ERR_BAD_NOZZLE, "Not a memory nozzle");
        return nullptr;
    }
    KVNBuff* b = reinterpret_cast<KVNMemNozzle*>(nozzle)->buff;
    // Rounds down to whole code units: 7 bytes become 6, giving a length of 3 and an allocation of
    // 8 bytes with the terminator.
    uint64_t bytes = kvnBufferGetLength(b) & ~uint64_t(1);
    if (length) *length = int(bytes / 2);
    // The caller owns the copy and frees it. `*length` is already set by now, even if this
    // allocation fails.
    auto* copy = static_cast<ichar*>(kvnMalloc(bytes + 2, "NozzleGetText"));
    if (!copy) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "kvnMemNozzleGetText");
        return nullptr;
    }
    if (bytes) memcpy(copy, kvnBufferGetData(b), bytes);
    copy[bytes / 2] = 0;
    return copy;
}

KVNNozzle* kvnNullNozzleCreate(int isFinal) {
    auto* n = static_cast<KVNNozzle*>(kvnMalloc(sizeof(KVNNozzle), "Null Nozzle"));
    if (n) *n = KVNNozzle{KVN_NOZZLE_NULL, isFinal, 0, nullPutIString, nullPutChar, nullDestroy};
    return n;
}

int kvnNozzlePutIString(KVNNozzle* nozzle, const ichar* s) {
    return nozzle ? nozzle->putIString(nozzle, s) : -1;
}

// Widens the text into a temporary copy and sends that through the nozzle. A null text counts as
// nothing written (0), while a null nozzle is a failure (-1).
int kvnNozzlePutString(KVNNozzle* nozzle, const char* s) {
    if (!nozzle) return -1;
    if (!s) return 0;
    ichar* wide = istrdupc(s);
    if (!wide) return -1;
    int n = nozzle->putIString(nozzle, wide);
    free(wide);
    return n;
}

void kvnNozzleFree(KVNNozzle* nozzle) {
    if (nozzle) nozzle->destroy(nozzle);
}
