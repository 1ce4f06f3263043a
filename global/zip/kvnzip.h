// Zip archive writer: builds a PKWARE zip archive (local headers, central
// directory, end record; no Zip64, extra fields or comments) from files on
// disk, each entry stored or deflated. Results are the writer's own 64-bit
// codes (0 = success, KVN_ZIP_* below); callers turn a failure into an
// error-slot code. The archive is written to a temporary file beside its
// target, which a successful close renames over the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "global/text/utils_path.h"

// Results of the writer.
enum : int64_t {
    KVN_ZIP_OK = 0,
    KVN_ZIP_ERR_OPEN = 0x200,         // input (or archive) cannot be opened, read or sized
    KVN_ZIP_ERR_WRITE = 0x400,        // short write, compressor failure, format limits
    KVN_ZIP_ERR_ARGS = 0x10000,       // no handle, no or bad name, no input path, bad method
    KVN_ZIP_ERR_PENDING = 0x40000,    // the writer holds the error of an earlier write
    KVN_ZIP_ERR_ENDED = 0x50000,      // the archive has already been ended
    KVN_ZIP_ERR_KIND = 0x80000,       // the handle is not a writer
    KVN_ZIP_ERR_NO_FILE = 0x1000000,  // the writer has no archive file
    KVN_ZIP_ERR_SEEK = 0x2000000,     // the local header cannot be rewritten
    KVN_ZIP_ERR_ENCRYPT = 0x4000000,  // encrypted entry differs from its announced header
};

// Longest entry name kept (bytes, without the terminating zero).
constexpr size_t KVN_ZIP_NAME_MAX = 1023;
// Size of the writer's transfer buffer.
constexpr size_t KVN_ZIP_BUFFER = 16384;

// The central-directory record of one entry.
struct KVNZipEntry {
    uint16_t versionMadeBy;  // 0x0B17
    uint16_t versionNeeded;  // 20
    uint16_t flags;          // as written into the central directory
    uint16_t method;         // 0 stored, 8 deflated
    uint32_t dosDateTime;    // date in the high half, time in the low half
    uint32_t crc;
    uint64_t compressedSize;  // with the 12-byte encryption header when encrypted
    uint64_t uncompressedSize;
    uint16_t nameLength;
    uint16_t localExtraLength;    // 0
    uint16_t centralExtraLength;  // 0
    uint16_t commentLength;       // 0
    uint16_t diskStart;           // 0
    uint16_t internalAttributes;  // 0
    uint16_t localFlags;          // as written into the local header
    uint32_t externalAttributes;
    uint32_t localHeaderOffset;  // start offset + bytes written before the header
    char name[KVN_ZIP_NAME_MAX + 1];
    KVNZipEntry* next;
};

// Compressor state: one raw deflate stream, made at the first deflated entry
// and reset for each later one. Defined in kvnzip_deflate.cpp.
struct KVNDeflateState;

// One archive being written.
struct KVNZipWriter {
    FILE* archive;
    bool ownsFile;
    KVNZipEntry* entries;  // in the order added
    KVNZipEntry* lastEntry;
    uint32_t entryCount;
    FILE* input;        // the file being added, or none
    uint64_t written;   // bytes written to the archive so far
    int64_t errorWord;  // result of a failed low-level write; 0 when none
    bool ended;
    uint32_t startOffset;  // added to every offset written; 0 for kvnZipCreate
    bool encrypting;
    uint8_t* cipherBuffer;
    size_t cipherCapacity;
    char* password;  // private copy; none when none or empty was given
    bool seekable;
    uint64_t keys[3];  // traditional cipher keys (low 32 bits count)
    KVNDeflateState* deflater;
    // The current input.
    uint32_t inputAttributes;
    int64_t inputMtime;
    uint32_t inputDosDateTime;
    int64_t inputSize;  // -1 for an input that is not a regular file
    uint64_t inputRead;
    uint32_t inputCrc;
    bool inputReadFailed;
    uint64_t entryWritten;  // data bytes written for the entry
    uint64_t centralSize;   // bytes the central directory will take
    // The target and the temporary file that becomes it on a successful close.
    char target[KVN_PATH_SIZE];
    char tempPath[KVN_PATH_SIZE];
    uint8_t buffer[KVN_ZIP_BUFFER];
};

// The handle given to callers.
struct KVNZip {
    int64_t kind;  // 2: writer, the only kind made
    KVNZipWriter* writer;
};

// Starts an archive at `path` (written beside it, renamed by a successful
// close). `password` may be null; an empty one counts as none. A password
// encrypts entries with the traditional PKWARE cipher, kept only because zip
// readers speak it: it protects nothing against anyone trying to read them.
// The copy of the password is wiped on close. Null when the
// archive cannot be created: the last result is then 0x200 and error 5
// ("%s: %s", reason, path) is in the error slot.
KVNZip* kvnZipCreate(const char* path, const char* password);
// Adds the file at `path` as entry `name` ('\' becomes '/'); `method` is 0
// (store) or 8 (deflate); names with an already-compressed suffix are stored
// whatever the method. A name over 1,023 bytes is refused (0x10000). An add
// that would carry a size or offset past 0xFFFFFFFF, or the entry count past
// 65,535, fails with 0x400 and adds nothing. Returns the result, which also
// becomes the last result.
int64_t kvnZipAdd(KVNZip* zip, const char* name, const char* path, int method);
// Writes the central directory and end record, closes the file and renames it
// over the target, and frees the handle (always, when it is a writer). 0 or
// 0x400 (a short write, or a writer holding an earlier write error: the
// target is then left as it was and the temporary file removed); 0x10000 for
// no handle, 0x80000 for one that is not a writer (nothing freed).
int64_t kvnZipClose(KVNZip* zip);
// The result of the last create (on success or open failure), add or close.
int64_t kvnZipLastResult();

// CRC-32 as in the zip format (zlib's crc32); start with crc 0.
uint32_t kvnZipCrc32(uint32_t crc, const void* bytes, size_t length);
// True when the name's last suffix is one of .Z .zip .zoo .arc .lzh .arj .gz
// .tgz, in any letter case: such entries are stored, not deflated.
bool kvnZipIsStoredSuffix(const char* name);
// DOS date-time of a time in seconds since the epoch, broken down in UTC:
// date word in the high half, time word in the low half. Times before 1980
// give 1 January 1980, 00:00; times after 2107 the last day of 2107.
uint32_t kvnZipDosDateTime(int64_t seconds);
