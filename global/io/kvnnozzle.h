// Text output nozzles: sinks that accept UTF-16 text and send it to a file
// (or standard output), collect it in memory, or swallow it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "global/text/ichar.h"

struct KVNBuff;
struct KVNNozzle;

enum : int32_t { KVN_NOZZLE_FILE = 0, KVN_NOZZLE_MEM = 1, KVN_NOZZLE_NULL = 2 };

enum { KVN_NOZZLE_PATH_SIZE = 512 };

// Put string answers the amount written or -1; put character answers 1 or -1.
typedef int (*KVNNozzlePutIStringFn)(KVNNozzle* nozzle, const ichar* s);
typedef int (*KVNNozzlePutCharFn)(KVNNozzle* nozzle, ichar c);
typedef void (*KVNNozzleDestroyFn)(KVNNozzle* nozzle);

struct KVNNozzle {
    int32_t kind;
    // Writing down the runway's nozzle stack stops after a final nozzle.
    int32_t isFinal;
    // File: bytes written by strings plus characters written singly;
    // memory: code units; null: stays 0.
    int32_t count;
    KVNNozzlePutIStringFn putIString;
    KVNNozzlePutCharFn putChar;
    KVNNozzleDestroyFn destroy;
};

struct KVNFileNozzle {
    KVNNozzle base;
    char path[KVN_NOZZLE_PATH_SIZE];  // empty for standard output
    uint32_t fileType;                // four-character codes, 0 until set
    uint32_t creator;
    FILE* file;
    // A new file is written beside the target and takes its place when the
    // nozzle is destroyed without a failed write; "" when writing in place
    // (append mode, standard output, targets that are not regular files).
    char tempPath[KVN_NOZZLE_PATH_SIZE];
    int32_t failed;  // a write failed: the target is left as it was
};

struct KVNMemNozzle {
    KVNNozzle base;
    KVNBuff* buff;  // owned
};

// Opens the file ("ab" with `append`, else a new file beside it that replaces
// it on destroy); a null path writes to standard output. Null on failure
// (error 4, 5, or 13 for a path of KVN_NOZZLE_PATH_SIZE bytes or more).
KVNNozzle* kvnFileNozzleCreate(const char* path, int append, int isFinal);
// Only recorded with the nozzle; nothing applies them to the file.
void kvnFileNozzleSetTypeCreator(KVNNozzle* nozzle, uint32_t fileType, uint32_t creator);
KVNNozzle* kvnMemNozzleCreate(int isFinal);
// A new zero-terminated copy of everything written so far and its length in
// code units; the nozzle keeps its text. Null with error 23 for a nozzle
// that is not a memory nozzle.
ichar* kvnMemNozzleGetText(KVNNozzle* nozzle, int* length);
KVNNozzle* kvnNullNozzleCreate(int isFinal);

int kvnNozzlePutIString(KVNNozzle* nozzle, const ichar* s);
int kvnNozzlePutString(KVNNozzle* nozzle, const char* s);
void kvnNozzleFree(KVNNozzle* nozzle);
