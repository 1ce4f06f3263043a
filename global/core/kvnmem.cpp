// Tagged allocator, growable byte buffers and chained arenas.
#include "global/core/kvnmem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

// In the sanitizer build an arena's free and released space is poisoned, so
// a read through a pointer into memory the arena has taken back is reported
// like a use after free, not silently served from the next allocation.
#if defined(__SANITIZE_ADDRESS__)
#define ZV_ARENA_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_ARENA_POISON 1
#endif
#endif
#ifdef ZV_ARENA_POISON
#include <sanitizer/asan_interface.h>
#define ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ARENA_POISON(p, n) ((void)(p), (void)(n))
#define ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

void* kvnMalloc(size_t size, const char* tag) {
    if (size == 0) return nullptr;
    void* p = malloc(size);
    if (!p) kvnError(__FILE__, __LINE__, KVN_ERR_NO_MEMORY, "%s", tag ? tag : "");
    return p;
}

// ---------------------------------------------------------------------------
// Byte buffers

namespace {

// Largest capacity we let a buffer reach; sizes are 64-bit, so this guards the
// doubling against overflow rather than expressing a real limit.
constexpr uint64_t kMaxCapacity = uint64_t(1) << 46;

uint64_t room(const KVNBuff* b) { return b->capacity - b->length; }

// Doubles the capacity (from at least 800) until `need` bytes are free.
// Returns 0 or 4; on failure the content is untouched.
int grow(KVNBuff* b, uint64_t need, const char* tag = "KVNBuffer expand") {
    if (need > kMaxCapacity) {
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "%s", tag);
    }
    uint64_t cap = b->capacity;
    do {
        cap = 2 * (cap > 800 ? cap : 800);
        if (cap > kMaxCapacity) {
            return KVN_FAIL(KVN_ERR_NO_MEMORY, "%s", tag);
        }
    } while (cap - b->length < need);
    auto* data = static_cast<uint8_t*>(kvnMalloc(cap, tag));
    if (!data) return KVN_ERR_NO_MEMORY;
    if (b->data) {
        memcpy(data, b->data, b->length);
        free(b->data);
    }
    b->data = data;
    b->capacity = cap;
    return 0;
}

int appendData(KVNBuff* b, const void* src, size_t n) {
    if (n > kMaxCapacity) return grow(b, n);  // fails: n + 2 must not wrap
    if (room(b) < uint64_t(n) + 2) {
        if (int rc = grow(b, uint64_t(n) + 2)) return rc;
    }
    if (n) memcpy(b->data + b->length, src, n);
    b->length += n;
    b->data[b->length] = 0;
    b->data[b->length + 1] = 0;
    return 0;
}

// Makes room for and writes four zero bytes after the content.
int terminate4(KVNBuff* b) {
    if (room(b) <= 4) {
        if (int rc = grow(b, 5)) return rc;
    }
    memset(b->data + b->length, 0, 4);
    return 0;
}

}  // namespace

KVNBuff* kvnBufferCreateX(const char*, int) {
    auto* b = static_cast<KVNBuff*>(kvnMalloc(sizeof(KVNBuff), "kvnBufferCreateX"));
    if (b) *b = KVNBuff{nullptr, 0, 0};
    return b;
}

void kvnBufferReset(KVNBuff* b) {
    if (b) b->length = 0;
}

int kvnBufferAddByte(KVNBuff* b, uint8_t v) {
    if (room(b) == 0) {
        if (int rc = grow(b, 1)) return rc;
    }
    b->data[b->length++] = v;
    return 0;
}

int kvnBufferAddShort(KVNBuff* b, uint16_t v) {
    if (room(b) < 2) {
        if (int rc = grow(b, 2)) return rc;
    }
    memcpy(b->data + b->length, &v, 2);
    b->length += 2;
    return 0;
}

int kvnBufferAddInt(KVNBuff* b, uint32_t v) {
    if (room(b) < 4) {
        if (int rc = grow(b, 4)) return rc;
    }
    memcpy(b->data + b->length, &v, 4);
    b->length += 4;
    return 0;
}

int kvnBufferAddPtr(KVNBuff* b, const void* p) {
    if (room(b) < 8) {
        if (int rc = grow(b, 8)) return rc;
    }
    uint64_t slot = b->length / 8;
    memcpy(b->data + slot * 8, &p, 8);
    b->length += 8;
    return 0;
}

void* kvnBufferReserve(KVNBuff* b, size_t n) {
    if (!b) return nullptr;
    if (n > kMaxCapacity) {
        grow(b, n);  // fails: n + 1 must not wrap
        return nullptr;
    }
    if (room(b) < uint64_t(n) + 1) {
        if (grow(b, uint64_t(n) + 1)) return nullptr;
    }
    void* p = b->data + b->length;
    b->length += n;
    return p;
}

int kvnBufferAddData(KVNBuff* b, const void* data, size_t n) { return appendData(b, data, n); }

int kvnBufferAddString(KVNBuff* b, const char* s) { return appendData(b, s, s ? strlen(s) : 0); }

int kvnBufferAddIString(KVNBuff* b, const ichar* s) {
    size_t n = 0;
    if (s)
        while (s[n]) n++;
    return appendData(b, s, n * sizeof(ichar));
}

void* kvnBufferGetData(KVNBuff* b) {
    if (!b) return nullptr;
    if (terminate4(b)) return b->data;
    return b->data;
}

void* kvnBufferCopyData(KVNBuff* b, const char* tag) {
    uint64_t len = 0;
    if (b) {
        if (terminate4(b)) return nullptr;
        len = b->length;
    }
    auto* copy = static_cast<uint8_t*>(kvnMalloc(len + 2, tag));
    if (!copy) return nullptr;
    if (len) memcpy(copy, b->data, len);
    copy[len] = copy[len + 1] = 0;
    return copy;
}

void* kvnBufferCopyX(KVNBuff* b, uint64_t* length, const char* file, int) {
    const char* tag = file ? file : "kvnBufferCopyX";
    uint64_t len = (b && b->data) ? b->length : 0;
    auto* copy = static_cast<uint8_t*>(kvnMalloc(len + 2, tag));
    if (!copy) return nullptr;
    if (len) memcpy(copy, b->data, len);
    copy[len] = copy[len + 1] = 0;
    if (length) *length = len;
    return copy;
}

uint64_t kvnBufferGetLength(const KVNBuff* b) { return b ? b->length : 0; }
uint64_t kvnBufferGetSize(const KVNBuff* b) { return b ? b->length : 0; }
uint64_t kvnBufferGetCapacity(const KVNBuff* b) { return b ? b->capacity : 0; }

int kvnBufferLoadFile(KVNBuff* b, const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Open failed on '%s'; reason '%s'", path,
                        strerror(errno));
    }
    KVN_ON_EXIT { close(fd); };
    constexpr size_t kBlock = 32768;
    auto* block = static_cast<uint8_t*>(kvnMalloc(kBlock, "kvnBufferLoadFile"));
    if (!block) return KVN_ERR_NO_MEMORY;
    int rc = 0;
    for (;;) {
        ssize_t got = read(fd, block, kBlock);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // A failed read is reported, not passed off as a shorter file.
            rc = KVN_FAIL(KVN_ERR_READ_FAILED, "Read failed on '%s'; reason '%s'", path,
                          strerror(errno));
            break;
        }
        if (got == 0) break;
        if (appendData(b, block, static_cast<size_t>(got))) {
            rc = kvnErrorCode();
            break;
        }
    }
    free(block);
    return rc;
}

void kvnBufferFree(KVNBuff* b) {
    if (!b) return;
    free(b->data);
    free(b);
}

// ---------------------------------------------------------------------------
// Chained arenas
//
// Allocations are rounded to 8 bytes (not 4) so that records carved from a
// chain are properly aligned for their pointer and 64-bit fields.

// The blocks of a chain sorted by address, kept by the head once a second
// block is added: the block holding a pointer is found by bisection, and its
// place in the chain is the block's own position.
struct KVNChainDir {
    KVNChain** blocks;
    uint64_t count;
    uint64_t capacity;
};

namespace {

constexpr uint64_t kAlign = 8;
constexpr uint64_t kHeaderSize = (sizeof(KVNChain) + kAlign - 1) & ~(kAlign - 1);
constexpr uint64_t kMaxBlock = uint64_t(1) << 46;

uint64_t roundUp(uint64_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

uint8_t* dataStart(const KVNChain* b) {
    return reinterpret_cast<uint8_t*>(const_cast<KVNChain*>(b)) + kHeaderSize;
}
uint8_t* dataEnd(const KVNChain* b) { return dataStart(b) + b->blockSize; }

bool blockHolds(const KVNChain* b, const void* p) {
    auto* q = static_cast<const uint8_t*>(p);
    return q >= dataStart(b) && q <= dataEnd(b);
}

KVNChain* newBlock(uint64_t size) {
    if (size > kMaxBlock) {
        kvnError(__FILE__, __LINE__, KVN_ERR_NO_MEMORY, "Chain block");
        return nullptr;
    }
    void* mem = malloc(kHeaderSize + size);
    if (!mem) {
        kvnError(__FILE__, __LINE__, KVN_ERR_NO_MEMORY, "Chain block");
        return nullptr;
    }
    auto* b = static_cast<KVNChain*>(mem);
    b->current = nullptr;
    b->nextFree = dataStart(b);
    b->pendingMark = nullptr;
    b->clearPtrs = nullptr;
    b->blockSize = size;
    b->remaining = size;
    b->next = nullptr;
    b->position = 0;
    b->directory = nullptr;
    ARENA_POISON(dataStart(b), size);
    return b;
}

// Maps in the whole pages of a block a growing chain has just added, in one
// call: the chain is being filled and will write them all, and taking their
// first-write faults one page at a time costs more than the writes. Blocks of
// a few pages are left to fault. Where the kernel cannot, the pages fault in
// as they are written.
void prefault(KVNChain* b) {
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = 4096;
    uintptr_t start = (reinterpret_cast<uintptr_t>(dataStart(b)) + page - 1) & ~(page - 1);
    uintptr_t end = reinterpret_cast<uintptr_t>(dataEnd(b)) & ~(page - 1);
    if (end >= start + 4 * page)
        (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)b;
#endif
}

// Returns a block's data to the sanitizer before the block goes back to malloc.
void freeBlock(KVNChain* b) {
    ARENA_UNPOISON(dataStart(b), b->blockSize);
    free(b);
}

// The first listed block that starts above the address.
KVNChain** firstAbove(const KVNChainDir* dir, uintptr_t address) {
    return std::upper_bound(
        dir->blocks, dir->blocks + dir->count, address,
        [](uintptr_t v, const KVNChain* b) { return v < reinterpret_cast<uintptr_t>(b); });
}

// The block holding p, or null.
KVNChain* findBlock(const KVNChain* head, const void* p) {
    const KVNChainDir* dir = head->directory;
    if (!dir || dir->count == 0) return blockHolds(head, p) ? const_cast<KVNChain*>(head) : nullptr;
    // The last block starting at or below p is the only one that can hold it.
    KVNChain** after = firstAbove(dir, reinterpret_cast<uintptr_t>(p));
    if (after == dir->blocks) return nullptr;
    KVNChain* b = after[-1];
    return blockHolds(b, p) ? b : nullptr;
}

// The place in the chain of the block holding p, or -1.
int64_t blockIndex(const KVNChain* head, const void* p) {
    const KVNChain* b = findBlock(head, p);
    return b ? int64_t(b->position) : -1;
}

// Lists a block just appended to the chain; false when memory runs out.
bool listBlock(KVNChain* head, KVNChain* b) {
    KVNChainDir* dir = head->directory;
    if (!dir) {
        dir = static_cast<KVNChainDir*>(malloc(sizeof(KVNChainDir)));
        if (!dir) return false;
        *dir = KVNChainDir{nullptr, 0, 0};
        head->directory = dir;
    }
    if (dir->count + 2 > dir->capacity) {
        uint64_t capacity = dir->capacity ? dir->capacity * 2 : 8;
        auto* grown = static_cast<KVNChain**>(realloc(dir->blocks, capacity * sizeof(KVNChain*)));
        if (!grown) return false;
        dir->blocks = grown;
        dir->capacity = capacity;
    }
    if (dir->count == 0) dir->blocks[dir->count++] = head;
    KVNChain** at = firstAbove(dir, reinterpret_cast<uintptr_t>(b));
    memmove(at + 1, at, size_t(dir->blocks + dir->count - at) * sizeof(KVNChain*));
    *at = b;
    dir->count++;
    return true;
}

// What lies from `pos` on counts as released as soon as it is marked (the
// release itself waits for the next allocation).
void poisonFrom(KVNChain* head, uint8_t* pos) {
#ifdef ZV_ARENA_POISON
    KVNChain* b = findBlock(head, pos);
    if (!b || pos > b->nextFree) return;
    ARENA_POISON(pos, static_cast<size_t>(b->nextFree - pos));
    for (b = b->next; b; b = b->next) ARENA_POISON(dataStart(b), b->blockSize);
#else
    (void)head;
    (void)pos;
#endif
}

void rewind(KVNChain* b) {
    b->nextFree = dataStart(b);
    b->remaining = b->blockSize;
    ARENA_POISON(dataStart(b), b->blockSize);
}

// Applies a pending release mark; false when the mark lies outside the chain.
bool applyMark(KVNChain* head) {
    uint8_t* mark = head->pendingMark;
    head->pendingMark = nullptr;
    if (!mark) return true;
    KVNChain* markBlock = findBlock(head, mark);
    if (!markBlock) {
        kvnError(__FILE__, __LINE__, KVN_ERR_RANGE, "data not in chain");
        return false;
    }
    if (mark > markBlock->nextFree) return true;
    ARENA_POISON(mark, static_cast<size_t>(markBlock->nextFree - mark));
    markBlock->nextFree = mark;
    markBlock->remaining = static_cast<uint64_t>(dataEnd(markBlock) - mark);
    for (KVNChain* b = markBlock->next; b; b = b->next) {
        rewind(b);
        b->current = nullptr;
    }
    for (KVNChain* b = head; b != markBlock; b = b->next) b->current = markBlock;
    markBlock->current = markBlock;
    head->current = markBlock;
    return true;
}

}  // namespace

KVNChain* kvnChainCreate(uint64_t blockSize) {
    if (blockSize > kMaxBlock) {
        kvnError(__FILE__, __LINE__, KVN_ERR_NO_MEMORY, "Chain block");
        return nullptr;
    }
    KVNChain* head = newBlock(roundUp(blockSize ? blockSize : kAlign));
    if (head) head->current = head;
    return head;
}

void* kvnChainAllocr(KVNChain* chain, uint64_t size) {
    if (!chain) return kvnMalloc(size, "kvnChainAllocr(NULL)");
    if (!applyMark(chain)) return nullptr;
    KVNChain* cur = chain->current ? chain->current : chain;
    if (size == 0) return cur->nextFree;
    if (size > kMaxBlock) {
        kvnError(__FILE__, __LINE__, KVN_ERR_NO_MEMORY, "Chain block");
        return nullptr;
    }
    uint64_t need = roundUp(size);
    KVNChain* b = cur;
    KVNChain* last = cur;
    while (b && b->remaining < need) {
        last = b;
        b = b->next;
    }
    if (!b) {
        while (last->next) last = last->next;
        bool ownSize = last->blockSize >= need;
        b = newBlock(roundUp(ownSize ? last->blockSize : need));
        if (!b) return nullptr;
        b->position = last->position + 1;
        if (!listBlock(chain, b)) {
            freeBlock(b);
            kvnError(__FILE__, __LINE__, KVN_ERR_NO_MEMORY, "Chain block");
            return nullptr;
        }
        // A block made for one large value is the caller's to fill or not.
        if (ownSize) prefault(b);
        last->next = b;
    }
    uint8_t* p = b->nextFree;
    b->nextFree += need;
    b->remaining -= need;
    chain->current = b;
    ARENA_UNPOISON(p, size);
    return p;
}

void* kvnChainAllocX(KVNChain* chain, uint64_t size, const char*, int) {
    return kvnChainAllocr(chain, size);
}

char* kvnChainStrdup(KVNChain* chain, const char* s) {
    if (!chain || !s) return nullptr;
    size_t n = strlen(s) + 1;
    auto* p = static_cast<char*>(kvnChainAllocr(chain, n));
    if (p) memcpy(p, s, n);
    return p;
}

void kvnChainFreeFrom(KVNChain* chain, void* position) {
    if (!chain || !position) return;
    auto* pos = static_cast<uint8_t*>(position);
    uint8_t* old = chain->pendingMark;
    if (!old) {
        chain->pendingMark = pos;
        poisonFrom(chain, pos);
        return;
    }
    int64_t ni = blockIndex(chain, pos), oi = blockIndex(chain, old);
    poisonFrom(chain, pos);
    // A position in no block counts as lying before every block.
    bool newWins = ni == oi ? pos < old : ni < oi;
    if (newWins) chain->pendingMark = pos;
}

int kvnChainContains(const KVNChain* chain, const void* p) {
    if (!chain || !p) return 0;
    // Most values asked about were just made, in the block allocation goes
    // on from: answered without a search.
    const KVNChain* cur = chain->current ? chain->current : chain;
    if (!chain->pendingMark && blockHolds(cur, p))
        return static_cast<const uint8_t*>(p) <= cur->nextFree;
    const KVNChain* blk = findBlock(chain, p);
    if (!blk || static_cast<const uint8_t*>(p) > blk->nextFree) return 0;
    if (const uint8_t* mark = chain->pendingMark) {
        const KVNChain* mblk = findBlock(chain, mark);
        if (!mblk || blk->position > mblk->position) return 0;
        if (blk == mblk && static_cast<const uint8_t*>(p) > mark) return 0;
    }
    return 1;
}

void kvnChainAddClearPtr(KVNChain* chain, void* addressOfPointer) {
    if (!chain || !addressOfPointer) return;
    auto* reg = static_cast<KVNClearPtr*>(kvnMalloc(sizeof(KVNClearPtr), "ClearPtr"));
    if (!reg) return;
    reg->target = static_cast<void**>(addressOfPointer);
    reg->next = chain->clearPtrs;
    chain->clearPtrs = reg;
}

void kvnChainReset(KVNChain* chain) {
    if (!chain) return;
    chain->pendingMark = nullptr;
    for (KVNClearPtr* r = chain->clearPtrs; r; r = r->next) *r->target = nullptr;
    rewind(chain);
    KVNChain* b = chain->next;
    while (b) {
        KVNChain* next = b->next;
        freeBlock(b);
        b = next;
    }
    chain->next = nullptr;
    chain->current = chain;
    if (chain->directory) chain->directory->count = 0;  // the head alone is listed anew
}

void kvnChainDestroy(KVNChain* chain, const char*, int) {
    if (!chain) return;
    KVNClearPtr* r = chain->clearPtrs;
    while (r) {
        *r->target = nullptr;
        KVNClearPtr* next = r->next;
        free(r);
        r = next;
    }
    if (KVNChainDir* dir = chain->directory) {
        free(dir->blocks);
        free(dir);
    }
    KVNChain* b = chain;
    while (b) {
        KVNChain* next = b->next;
        freeBlock(b);
        b = next;
    }
}
