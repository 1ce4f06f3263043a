// Tagged allocator, byte buffers and chained arenas.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "global/core/kvncontext.h"
#include "global/core/kvnmem.h"
#include "tests/testutil.h"

namespace {

using MemTest = KvnTest;

TEST_F(MemTest, MallocZeroGivesNullWithoutError) {
    // An error is recorded beforehand to show that the zero-size call neither sets nor clears the
    // slot. A null result alone is thus no proof of failure; the size has to be considered too.
    KVN_ERROR(12, "keep");
    EXPECT_EQ(kvnMalloc(0, "tag"), nullptr);
    EXPECT_EQ(kvnErrorCode(), 12);
}

TEST_F(MemTest, MallocFailureNamesTag) {
    // Half the address range is more than any heap can supply, so the request fails for certain.
    // The tag becomes the whole error text, which is how a failed allocation can be traced to its
    // caller.
    EXPECT_EQ(kvnMalloc(SIZE_MAX / 2, "Prog Bar"), nullptr);
    EXPECT_EQ(kvnErrorCode(), 4);
    EXPECT_STREQ(kvnErrorText(), "Prog Bar");
}

// Capacity starts at 1600 and doubles until the request fits. Added data needs length + n + 2:
// 1598 + 2 is 1600 and stays, 1599 + 2 is 1601 and grows, and 10000 + 2 passes 3200 and 6400 to
// reach 12800. Reserving needs length + n + 1, so 1590 + 10 + 1 grows while 1589 + 10 + 1 does
// not. Reading the data needs more than four free bytes, and a short or an int just its own size.
TEST_F(MemTest, BufferGrowthRules) {
    enum Op { AddByte, AddData, GetData, AddShort, AddInt, Reserve };  // data and reserve take n bytes
    struct Row {
        const char* what;
        // The number of bytes put in before the operation: 1596 leaves four of the 1600 free. With
        // 0 the operation meets the buffer as it was created.
        uint64_t startCap;  // fill to capacity first when non-zero
        Op op;
        size_t n;
        uint64_t wantCap;
    } rows[] = {
        {"get data on empty", 0, GetData, 0, 1600},
        {"1601 bytes of data", 0, AddData, 1601, 3200},
        {"1598 bytes fit with two zeros", 0, AddData, 1598, 1600},
        {"1599 bytes do not", 0, AddData, 1599, 3200},
        {"byte on full 1600", 1600, AddByte, 0, 3200},
        {"short with one free", 1599, AddShort, 0, 3200},
        {"int with four free", 1596, AddInt, 0, 1600},
        {"reserve n needs n+1", 1590, Reserve, 10, 3200},
        {"reserve fits", 1589, Reserve, 10, 1600},
        {"get data with 4 free grows", 1596, GetData, 0, 3200},
        {"get data with 5 free", 1595, GetData, 0, 1600},
        {"many doublings", 0, AddData, 10000, 12800},
    };
    for (const Row& r : rows) {
        KVNBuff* b = kvnBufferCreateX();
        ASSERT_NE(b, nullptr);
        if (r.startCap) {
            std::vector<uint8_t> fill(r.startCap, 'a');
            // Asking for the data of an empty buffer allocates the first 1600 bytes, so the fill
            // below runs against a known capacity.
            ASSERT_EQ(kvnBufferGetData(b) != nullptr, true);  // capacity 1600
            for (uint64_t i = 0; i < r.startCap; i++) kvnBufferAddByte(b, 'a');
            // Filling up to the last byte must not grow the buffer; only the byte after that does.
            // Without this check a row could start from 3200 and pass for the wrong reason.
            ASSERT_EQ(kvnBufferGetCapacity(b), 1600u) << r.what;
        }
        uint64_t len0 = kvnBufferGetLength(b);
        std::vector<uint8_t> data(r.n, 'd');
        switch (r.op) {
            case AddByte: EXPECT_EQ(kvnBufferAddByte(b, 1), 0); break;
            case AddData: EXPECT_EQ(kvnBufferAddData(b, data.data(), r.n), 0); break;
            case GetData: {
                auto* p = static_cast<uint8_t*>(kvnBufferGetData(b));
                ASSERT_NE(p, nullptr);
                // Four zero bytes follow the content without counting towards the length. That is
                // why a buffer with only four free bytes still grows in the table above.
                for (int i = 0; i < 4; i++) EXPECT_EQ(p[len0 + i], 0) << r.what;
                EXPECT_EQ(kvnBufferGetLength(b), len0);
                break;
            }
            case AddShort: EXPECT_EQ(kvnBufferAddShort(b, 0x1234), 0); break;
            case AddInt: EXPECT_EQ(kvnBufferAddInt(b, 7), 0); break;
            case Reserve: EXPECT_NE(kvnBufferReserve(b, r.n), nullptr); break;
        }
        EXPECT_EQ(kvnBufferGetCapacity(b), r.wantCap) << r.what;
        kvnBufferFree(b);
    }
}

TEST_F(MemTest, FullBufferOfAnyCapacityDoublesOnce) {
    KVNBuff* b = kvnBufferCreateX();
    // A capacity of 1000 is not reached by doubling from 1600, so this shows that growth works
    // from the buffer's own capacity. The buffer takes over the block and later grows and frees it
    // itself, so it must come from malloc.
    b->data = static_cast<uint8_t*>(malloc(1000));
    memset(b->data, 'a', 1000);
    b->length = b->capacity = 1000;
    EXPECT_EQ(kvnBufferAddByte(b, 'z'), 0);
    EXPECT_EQ(kvnBufferGetCapacity(b), 2000u);
    EXPECT_EQ(kvnBufferGetLength(b), 1001u);
    EXPECT_EQ(b->data[999], 'a');
    EXPECT_EQ(b->data[1000], 'z');
    kvnBufferFree(b);
}

TEST_F(MemTest, OversizedRequestsFailWithoutWrapping) {
    KVNBuff* b = kvnBufferCreateX();
    kvnBufferAddString(b, "keep");
    uint8_t byte = 0;
    // Sizes whose room check (n + 2, n + 1) would wrap to a small number in 64 bits.
    for (size_t n : {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX / 2}) {
        // Cleared before each call, so every 4 seen afterwards comes from that call and not from
        // the one before.
        kvnErrorClear();
        // SIZE_MAX + 2 would wrap to 1 and seem to fit. The size has to be refused before any
        // copying, since only a single byte stands behind the pointer.
        EXPECT_EQ(kvnBufferAddData(b, &byte, n), 4) << n;
        EXPECT_EQ(kvnErrorCode(), 4);
        kvnErrorClear();
        EXPECT_EQ(kvnBufferReserve(b, n), nullptr) << n;
        EXPECT_EQ(kvnErrorCode(), 4);
    }
    EXPECT_EQ(kvnBufferGetLength(b), 4u);
    // Five bytes are compared so that the zero after "keep" is covered too: the refused requests
    // left content and length as they were.
    EXPECT_EQ(memcmp(kvnBufferGetData(b), "keep", 5), 0);
    kvnBufferFree(b);

    KVNChain* c = kvnChainCreate(64);
    // Rounding this size up to a multiple of 8 would wrap to 0 and look like a request that always
    // fits. Creating a chain with the same block size has to fail likewise.
    EXPECT_EQ(kvnChainAllocr(c, UINT64_MAX - 2), nullptr);
    EXPECT_EQ(kvnErrorCode(), 4);
    EXPECT_STREQ(kvnErrorText(), "Chain block");
    kvnChainDestroy(c);
    kvnErrorClear();
    EXPECT_EQ(kvnChainCreate(UINT64_MAX - 2), nullptr);
    EXPECT_EQ(kvnErrorCode(), 4);
}

TEST_F(MemTest, BufferAppendsKeepTwoZeroBytesAndContent) {
    KVNBuff* b = kvnBufferCreateX();
    kvnBufferAddString(b, "abc");
    EXPECT_EQ(b->data[3], 0);
    EXPECT_EQ(b->data[4], 0);
    const ichar u[] = u"xy";
    kvnBufferAddIString(b, u);
    // An ichar takes two bytes, so "xy" adds 4 to the 3 of "abc". The short then brings the length
    // to 9 and the int to 13.
    EXPECT_EQ(kvnBufferGetLength(b), 7u);
    kvnBufferAddShort(b, 0xBEEF);
    kvnBufferAddInt(b, 0xCAFEF00D);
    EXPECT_EQ(kvnBufferGetSize(b), 13u);
    uint64_t len = 0;
    auto* copy = static_cast<uint8_t*>(kvnBufferCopyX(b, &len, "copy"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(len, 13u);
    EXPECT_EQ(memcmp(copy, "abc", 3), 0);
    uint16_t s;
    uint32_t i;
    // The short lies at offset 7 and the int at 9, neither aligned for its type, so they are
    // copied out rather than read through a cast pointer.
    memcpy(&s, copy + 7, 2);
    memcpy(&i, copy + 9, 4);
    EXPECT_EQ(s, 0xBEEF);
    EXPECT_EQ(i, 0xCAFEF00Du);
    // The copy carries two zero bytes past the reported 13, so it holds at least 15 bytes. It
    // belongs to the caller, who releases it with free.
    EXPECT_EQ(copy[13], 0);
    EXPECT_EQ(copy[14], 0);
    free(copy);
    kvnBufferReset(b);
    EXPECT_EQ(kvnBufferGetLength(b), 0u);
    // A reset empties the buffer but keeps its memory for the next use.
    EXPECT_EQ(kvnBufferGetCapacity(b), 1600u);
    kvnBufferFree(b);
}

TEST_F(MemTest, BufferPointersAndNullBuffers) {
    KVNBuff* b = kvnBufferCreateX();
    int x, y;
    kvnBufferAddPtr(b, &x);
    kvnBufferAddPtr(b, &y);
    // The pointers themselves are stored, not what they point to, so the data can be read as an
    // array of them. An append may move the block, so such an array is good only until the next
    // one.
    auto** ps = static_cast<int**>(kvnBufferGetData(b));
    EXPECT_EQ(ps[0], &x);
    EXPECT_EQ(ps[1], &y);
    kvnBufferFree(b);

    EXPECT_EQ(kvnBufferGetData(nullptr), nullptr);
    EXPECT_EQ(kvnBufferReserve(nullptr, 3), nullptr);
    EXPECT_EQ(kvnBufferGetLength(nullptr), 0u);
    kvnBufferReset(nullptr);
    kvnBufferFree(nullptr);
    // Unlike the calls above, copying a null buffer does not give null: the result is a new block
    // holding two zero bytes, which the caller has to free.
    auto* empty = static_cast<uint8_t*>(kvnBufferCopyData(nullptr, "t"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
    EXPECT_EQ(empty[1], 0);
    free(empty);
    KVNBuff* fresh = kvnBufferCreateX();
    // Starts at 99 so that the 0 expected later must have been written by the call.
    uint64_t len = 99;
    auto* s = static_cast<char*>(kvnBufferCopyX(fresh, &len));
    EXPECT_STREQ(s, "");
    EXPECT_EQ(len, 0u);
    free(s);
    kvnBufferFree(fresh);
}

TEST_F(MemTest, BufferLoadFile) {
    char path[] = "/tmp/bufXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::vector<char> data(100000);
    // The pattern repeats only every 256 bytes, so a piece of the file read twice, lost or put at
    // the wrong place shows up unless it is off by a multiple of that.
    for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 7);
    ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
    close(fd);
    KVNBuff* b = kvnBufferCreateX();
    kvnBufferAddString(b, "head");
    EXPECT_EQ(kvnBufferLoadFile(b, path), 0);
    // Loading appends: the four bytes of "head" stay in front of the file's 100000.
    EXPECT_EQ(kvnBufferGetLength(b), 4 + data.size());
    EXPECT_EQ(memcmp(b->data + 4, data.data(), data.size()), 0);
    unlink(path);

    EXPECT_EQ(kvnBufferLoadFile(b, "/nonexistent/x"), 5);
    // The check stops at the opening quote because the reason after it is the system's own text.
    EXPECT_NE(strstr(kvnErrorText(), "Open failed on '/nonexistent/x'; reason '"), nullptr);
    EXPECT_NE(strstr(kvnErrorText(), "[CWD:"), nullptr);
    // A directory opens but cannot be read: that is a read failure, not success.
    EXPECT_EQ(kvnBufferLoadFile(b, "/tmp"), 11);
    kvnBufferFree(b);
}

// ---------------------------------------------------------------------------
// Chains

TEST_F(MemTest, ChainAllocationRounding) {
    KVNChain* c = kvnChainCreate(100);
    ASSERT_NE(c, nullptr);
    auto* p0 = static_cast<uint8_t*>(kvnChainAllocr(c, 0));
    auto* p1 = static_cast<uint8_t*>(kvnChainAllocr(c, 1));
    EXPECT_EQ(p0, p1);  // a zero-size allocation only reports the position
    auto* p2 = static_cast<uint8_t*>(kvnChainAllocr(c, 1));
    // A one-byte request uses up 8 bytes, which keeps the next address aligned to 8.
    EXPECT_EQ(p2 - p1, 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p2) % 8, 0u);
    EXPECT_EQ(kvnChainAllocr(c, 0), p2 + 8);
    kvnChainDestroy(c);
}

TEST_F(MemTest, ChainLargeRequestGetsItsOwnSize) {
    KVNChain* c = kvnChainCreate(64);
    kvnChainAllocr(c, 64);  // head full
    void* big = kvnChainAllocr(c, 1001);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(c->next, nullptr);
    // 1001 is rounded up to 1008, the next multiple of 8. That is more than the chain's 64, so the
    // new block is made just large enough and has nothing left.
    EXPECT_EQ(c->next->blockSize, 1008u);
    EXPECT_EQ(c->next->remaining, 0u);
    // The next block is the larger of the last block and the request.
    kvnChainAllocr(c, 8);
    ASSERT_NE(c->next->next, nullptr);
    EXPECT_EQ(c->next->next->blockSize, 1008u);
    kvnChainDestroy(c);
}

TEST_F(MemTest, ChainMarksAcrossBlocks) {
    KVNChain* c = kvnChainCreate(64);
    auto* a = static_cast<uint8_t*>(kvnChainAllocr(c, 16));
    auto* markHead = static_cast<uint8_t*>(kvnChainAllocr(c, 16));
    // 16 + 16 + 32 uses up the 64 bytes of the head, so the next request has to open the second
    // block.
    kvnChainAllocr(c, 32);  // head full
    auto* markSecond = static_cast<uint8_t*>(kvnChainAllocr(c, 16));  // second block
    kvnChainAllocr(c, 16);
    ASSERT_NE(c->next, nullptr);

    // The mark in the earlier block wins whichever comes first.
    kvnChainFreeFrom(c, markSecond);
    kvnChainFreeFrom(c, markHead);
    EXPECT_EQ(c->pendingMark, markHead);
    EXPECT_EQ(kvnChainContains(c, a), 1);
    EXPECT_EQ(kvnChainContains(c, markHead), 1);
    // A pending mark counts at once, before any allocation applies it. The mark's own address
    // still belongs to the chain, while anything beyond it, in this block or a later one, no
    // longer does.
    EXPECT_EQ(kvnChainContains(c, markHead + 8), 0);
    EXPECT_EQ(kvnChainContains(c, markSecond), 0);
    // Applied at the next allocation: allocation resumes at the mark.
    EXPECT_EQ(kvnChainAllocr(c, 8), markHead);
    // The second block is emptied but stays linked, so later allocations can use it without asking
    // the heap again.
    EXPECT_EQ(c->next->remaining, c->next->blockSize);

    // Same block: the lower one wins.
    auto* m1 = static_cast<uint8_t*>(kvnChainAllocr(c, 8));
    auto* m2 = static_cast<uint8_t*>(kvnChainAllocr(c, 8));
    kvnChainFreeFrom(c, m2);
    kvnChainFreeFrom(c, m1);
    EXPECT_EQ(kvnChainAllocr(c, 8), m1);
    kvnChainFreeFrom(c, m1 + 8);
    kvnChainFreeFrom(c, m2);  // higher: loses
    EXPECT_EQ(c->pendingMark, m1 + 8);
    kvnChainDestroy(c);
}

TEST_F(MemTest, ChainMarkOutsideChainFailsNextAllocation) {
    KVNChain* c = kvnChainCreate(64);
    int outside;
    kvnChainFreeFrom(c, &outside);
    // kvnChainFreeFrom only notes the mark and reports nothing, so a pointer from elsewhere is
    // found out at the next allocation. That call fails with 19 and drops the mark, which lets the
    // one after it succeed.
    EXPECT_EQ(kvnChainAllocr(c, 8), nullptr);
    EXPECT_EQ(kvnErrorCode(), 19);
    EXPECT_STREQ(kvnErrorText(), "data not in chain");
    EXPECT_NE(kvnChainAllocr(c, 8), nullptr);  // the mark is gone
    kvnChainDestroy(c);
}

TEST_F(MemTest, ChainResetKeepsFirstBlockAndClearsPointers) {
    KVNChain* c = kvnChainCreate(32);
    void* first = kvnChainAllocr(c, 8);
    // Each request fills a whole 32-byte block, so ten of them build a run of blocks for the reset
    // to free.
    for (int i = 0; i < 10; i++) kvnChainAllocr(c, 32);
    ASSERT_NE(c->next, nullptr);
    void* cache = kvnChainAllocr(c, 8);
    // The chain keeps the address of the variable, not its value, and nulls it at each reset and
    // when destroyed. The registration outlasts a reset, so the variable must live as long as the
    // chain.
    kvnChainAddClearPtr(c, &cache);
    kvnChainReset(c);
    EXPECT_EQ(cache, nullptr);
    EXPECT_EQ(c->next, nullptr);
    EXPECT_EQ(kvnChainAllocr(c, 8), first);
    cache = kvnChainAllocr(c, 8);
    kvnChainReset(c);
    EXPECT_EQ(cache, nullptr);  // nulled again at the next reset
    cache = kvnChainAllocr(c, 8);
    char* s = kvnChainStrdup(c, "hello");
    EXPECT_STREQ(s, "hello");
    EXPECT_EQ(kvnChainStrdup(c, nullptr), nullptr);
    kvnChainDestroy(c);
    EXPECT_EQ(cache, nullptr);
    kvnChainDestroy(nullptr);
    kvnChainReset(nullptr);
}

TEST_F(MemTest, ChainWithoutChainIsMalloc) {
    // Without a chain nothing tracks the memory, so the caller has to free it.
    void* p = kvnChainAllocr(nullptr, 10);
    ASSERT_NE(p, nullptr);
    free(p);
}

// Ownership in a chain of many blocks, through a release back into an older
// block and a reset, answered as a walk of the blocks answers it.
TEST_F(MemTest, ChainContainsAcrossManyBlocks) {
    // The walk: the block holding p, at or below its free position, and not
    // beyond a pending mark.
    auto walked = [](const KVNChain* c, const void* p) {
        auto* q = static_cast<const uint8_t*>(p);
        auto holding = [c](const uint8_t* x, const KVNChain** found) {
            int i = 0;
            for (const KVNChain* b = c; b; b = b->next, i++) {
                // A block's start is worked out from its free position less the bytes used. With
                // 40 of 64 bytes taken, remaining is 24 and the start lies 40 below nextFree.
                const uint8_t* start = b->nextFree - (b->blockSize - b->remaining);
                // The end is included because the free position of a full block is exactly start +
                // blockSize.
                if (x >= start && x <= start + b->blockSize) {
                    *found = b;
                    return i;
                }
            }
            return -1;
        };
        const KVNChain* b = nullptr;
        int i = q ? holding(q, &b) : -1;
        if (i < 0 || q > b->nextFree) return 0;
        if (!c->pendingMark) return 1;
        const KVNChain* m = nullptr;
        int mi = holding(c->pendingMark, &m);
        // Order is by place in the chain, not by address, since the heap may put a later block
        // lower in memory. Blocks before the mark's are owned in full, the mark's own block up to
        // and including the mark, and later ones not at all.
        return mi >= 0 && (i < mi || (i == mi && q <= c->pendingMark)) ? 1 : 0;
    };
    KVNChain* c = kvnChainCreate(64);
    std::vector<uint8_t*> made;
    auto fill = [&](int n) {
        // 40 bytes leave only 24 of a 64-byte block, too few for the next value, so every value
        // opens a block of its own.
        for (int i = 0; i < n; i++) made.push_back(static_cast<uint8_t*>(kvnChainAllocr(c, 40)));
    };
    uint8_t outside[8];
    auto agree = [&](const char* step) -> int {
        SCOPED_TRACE(step);
        int owned = 0;
        // Probes the first byte, the last byte, the free position just after the value and a spot
        // beyond it. In an untouched chain the first three are owned and the fourth is not, hence
        // 300 * 3.
        for (uint8_t* p : made)
            for (uint8_t* q : {p, p + 39, p + 40, p + 48}) {
                EXPECT_EQ(kvnChainContains(c, q), walked(c, q)) << static_cast<void*>(q);
                // The count is returned besides the comparison, so that the chain and the walk
                // cannot agree by both answering 0 throughout.
                owned += kvnChainContains(c, q);
            }
        EXPECT_EQ(kvnChainContains(c, outside), 0);
        return owned;
    };
    fill(300);  // one value per block
    int blocks = 0;
    for (KVNChain* b = c; b; b = b->next) blocks++;
    ASSERT_EQ(blocks, 300);
    EXPECT_EQ(agree("many blocks"), 300 * 3);
    for (uint8_t* p : made) EXPECT_EQ(kvnChainContains(c, p), 1);

    // Released from a value of block 100: pending, then applied.
    uint8_t* mark = made[100];
    // The mark lies inside the 40-byte value, not at its start, so any position in a block can be
    // released from.
    kvnChainFreeFrom(c, mark + 8);
    agree("mark pending");
    EXPECT_EQ(kvnChainContains(c, made[99]), 1);
    EXPECT_EQ(kvnChainContains(c, mark + 8), 1);
    EXPECT_EQ(kvnChainContains(c, mark + 16), 0);
    EXPECT_EQ(kvnChainContains(c, made[101]), 0);
    EXPECT_EQ(kvnChainContains(c, made[299]), 0);
    kvnChainFreeFrom(c, made[250]);  // later: loses
    EXPECT_EQ(c->pendingMark, mark + 8);
    EXPECT_EQ(kvnChainAllocr(c, 8), mark + 8);
    agree("mark applied");
    EXPECT_EQ(kvnChainContains(c, made[100]), 1);
    // Tested 8 bytes in because the start of an emptied block is its free position and still
    // answers 1.
    EXPECT_EQ(kvnChainContains(c, made[101] + 8), 0);  // rewound
    // Block 100 is now used up to byte 16 and has 48 left, so the first of these values goes there
    // and the other 19 into blocks 101 to 119. That makes the position in block 101 owned again.
    fill(20);                                          // the rewound blocks are used again
    agree("refilled");
    EXPECT_EQ(kvnChainContains(c, made[101] + 8), 1);

    // A reset keeps the head alone; new blocks are found again.
    kvnChainReset(c);
    EXPECT_EQ(agree("reset"), 1);  // the head's first value, now its free position
    // The old addresses have to go: the heap may hand the freed blocks out again, and stale
    // entries would then spoil the count of 50 * 3.
    made.clear();
    fill(50);
    EXPECT_EQ(agree("after the reset"), 50 * 3);
    kvnChainDestroy(c);
}

}  // namespace

// In the sanitizer build, memory an arena has taken back (released from a
// mark, reset, or never handed out) is poisoned: reading it is reported
// instead of silently seeing the next allocation's bytes.
#if defined(__SANITIZE_ADDRESS__)
volatile uint8_t gSink;

TEST(MemDeathTest, ArenaPoisonsWhatItTookBack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each builds its
        // own chain inside the child process.
        void (*touch)();
    };
    const Case cases[] = {
        {"released from a mark",
         [] {
             KVNChain* c = kvnChainCreate(256);
             auto* keep = static_cast<uint8_t*>(kvnChainAllocr(c, 16));
             auto* gone = static_cast<uint8_t*>(kvnChainAllocr(c, 16));
             // No allocation follows, so the mark stays pending. The memory has to be poisoned
             // when it is released, not when the mark is applied.
             kvnChainFreeFrom(c, gone);
             // The store to a volatile keeps the compiler from dropping a read whose value is not
             // used.
             gSink = keep[0];
             gSink = gone[0];
         }},
        {"after a reset",
         [] {
             KVNChain* c = kvnChainCreate(256);
             auto* p = static_cast<uint8_t*>(kvnChainAllocr(c, 16));
             kvnChainReset(c);
             // The head block survives a reset and is not returned to the heap, so only the
             // arena's own poisoning can catch this read.
             gSink = p[0];
         }},
        {"past the end of an allocation",
         [] {
             KVNChain* c = kvnChainCreate(256);
             auto* p = static_cast<uint8_t*>(kvnChainAllocr(c, 5));
             gSink = p[4];
             // The request for 5 bytes takes up 8, but only the 5 asked for may be read. p[4] is
             // the last of them and p[5] already lies in the padding.
             gSink = p[5];
         }},
        {"never handed out",
         [] {
             KVNChain* c = kvnChainCreate(256);
             auto* p = static_cast<uint8_t*>(kvnChainAllocr(c, 8));
             // Offset 64 is well inside the 256-byte block, so the heap's own bounds check would
             // not report it.
             gSink = p[64];
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The match is on the sanitizer's name for the error, so a child that dies for some other
        // reason does not pass.
        EXPECT_DEATH(k.touch(), "use-after-poison");
    }
}
#endif

// Whether a pointer is the chain's: the block allocation goes on from and
// the earlier blocks answer alike.
TEST_F(MemTest, ChainContainsInEveryBlock) {
    KVNChain* c = kvnChainCreate(64);
    auto* first = static_cast<uint8_t*>(kvnChainAllocr(c, 48));
    auto* second = static_cast<uint8_t*>(kvnChainAllocr(c, 48));  // the second block
    ASSERT_NE(c->next, nullptr);
    // 48 bytes leave 16 of the first block, so the second value opens a new one and allocation
    // goes on from there. The rows need this state to reach both the current block and an earlier
    // one.
    ASSERT_EQ(c->current, c->next);
    uint8_t outside[8];
    struct Row {
        const char* why;
        const void* p;
        int want;
    };
    // The free end at 48 still counts as the chain's, as a position that a zero-size allocation
    // would report. Offset 56 is inside the 64-byte block but past that end, so it does not.
    const Row rows[] = {
        {"current block", second, 1},
        {"current block, last byte", second + 47, 1},
        {"current block, free end", second + 48, 1},
        {"current block, past the free end", second + 56, 0},
        {"earlier block", first, 1},
        {"earlier block, inside", first + 40, 1},
        {"not the chain's", outside, 0},
    };
    for (const Row& r : rows) EXPECT_EQ(kvnChainContains(c, r.p), r.want) << r.why;
    kvnChainDestroy(c);
}
