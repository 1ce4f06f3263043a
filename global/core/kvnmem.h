// Tagged allocator, growable byte buffers and chained arenas.
#pragma once

#include <cstddef>
#include <cstdint>

// The UTF-16 code unit of global/text/ichar.h, named here so that the core
// includes nothing above it (a repeated typedef of the same type is allowed).
typedef char16_t ichar;

// A block of `size` bytes released with free(); 0 bytes gives null. On failure
// records error 4 with the tag as message.
void* kvnMalloc(size_t size, const char* tag);

// Growable byte buffer.
struct KVNBuff {
    uint8_t* data;
    uint64_t length;
    uint64_t capacity;
};

// The source file and line of the creating call are accepted and ignored.
KVNBuff* kvnBufferCreateX(const char* file = nullptr, int line = 0);
void kvnBufferReset(KVNBuff* b);
int kvnBufferAddByte(KVNBuff* b, uint8_t v);
int kvnBufferAddShort(KVNBuff* b, uint16_t v);
int kvnBufferAddInt(KVNBuff* b, uint32_t v);
int kvnBufferAddPtr(KVNBuff* b, const void* p);
void* kvnBufferReserve(KVNBuff* b, size_t n);
int kvnBufferAddData(KVNBuff* b, const void* data, size_t n);
int kvnBufferAddString(KVNBuff* b, const char* s);
int kvnBufferAddIString(KVNBuff* b, const ichar* s);
void* kvnBufferGetData(KVNBuff* b);
void* kvnBufferCopyData(KVNBuff* b, const char* tag);
// A copy of the content plus two zero bytes; `file` is the allocation tag.
void* kvnBufferCopyX(KVNBuff* b, uint64_t* length, const char* file = nullptr, int line = 0);
uint64_t kvnBufferGetLength(const KVNBuff* b);
uint64_t kvnBufferGetSize(const KVNBuff* b);
uint64_t kvnBufferGetCapacity(const KVNBuff* b);
int kvnBufferLoadFile(KVNBuff* b, const char* path);
void kvnBufferFree(KVNBuff* b);

// Chained arena: bump allocation in blocks, released as a whole.
struct KVNClearPtr {
    void** target;
    KVNClearPtr* next;
};

struct KVNChainDir;  // the blocks of a chain by address

struct KVNChain {
    KVNChain* current;     // head only: block allocation continues from
    uint8_t* nextFree;     // first free byte of this block
    uint8_t* pendingMark;  // head only: release applied at the next allocation
    KVNClearPtr* clearPtrs;  // head only
    uint64_t blockSize;    // size of the data area, a multiple of 4
    uint64_t remaining;
    KVNChain* next;
    // The block's place in the chain (the head's is 0) and, in the head of a
    // chain of several blocks, its blocks by address: the block holding a
    // pointer is found without walking the chain.
    uint64_t position;
    KVNChainDir* directory;
};

KVNChain* kvnChainCreate(uint64_t blockSize);
void* kvnChainAllocr(KVNChain* chain, uint64_t size);
void* kvnChainAllocX(KVNChain* chain, uint64_t size, const char* file = nullptr, int line = 0);
char* kvnChainStrdup(KVNChain* chain, const char* s);
void kvnChainFreeFrom(KVNChain* chain, void* position);
int kvnChainContains(const KVNChain* chain, const void* p);
void kvnChainAddClearPtr(KVNChain* chain, void* addressOfPointer);
void kvnChainReset(KVNChain* chain);
void kvnChainDestroy(KVNChain* chain, const char* file = nullptr, int line = 0);
