// Feed record and wrappers, over a small in-memory kind made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/filter/dpfeed.h"
#include "global/core/kvncontext.h"
#include "tests/testutil.h"

namespace {

using namespace std::string_literals;

// A feed over bytes in memory; the reset slot logs its id and answers a
// chosen code.
struct MemFeed : DPFeed {
    // A malloc'd copy that the feed owns; memFree releases it.
    const char* data;
    uint64_t size;
    uint64_t pos;
    // Zero lets the reset succeed; another value is recorded as an error and returned.
    int resetCode;
    int id;
    // Shared by the feeds of a chain and not owned by them; null turns the log off.
    std::vector<int>* resets;
};

// The cast is unchecked, so it is valid only for records made by memFeed.
MemFeed* asMem(DPFeed* f) { return static_cast<MemFeed*>(f); }

// Goes by position alone and leaves atEnd as it is: right after the last byte this already answers
// 1, while atEnd waits for a read that finds nothing.
int memEOF(DPFeed* f) { return asMem(f)->pos >= asMem(f)->size; }

int memGetc(DPFeed* f) {
    MemFeed* m = asMem(f);
    if (m->pos >= m->size) {
        f->atEnd = 1;
        return -1;
    }
    // The cast keeps a 0xFF byte at 255, apart from the -1 that means the end.
    return static_cast<unsigned char>(m->data[m->pos++]);
}

int64_t memRead(DPFeed* f, void* buffer, uint64_t count) {
    MemFeed* m = asMem(f);
    if (m->pos >= m->size) {
        f->atEnd = 1;
        return -1;
    }
    // A short read is not yet the end: with 2 bytes left a read of 8 answers 2, and the next one
    // -1.
    uint64_t n = std::min(count, m->size - m->pos);
    memcpy(buffer, m->data + m->pos, n);
    m->pos += n;
    return int64_t(n);
}

// Takes the offset as absolute whatever the origin, so the tests here pass origin 0.
void memSeek(DPFeed* f, int64_t offset, int) { asMem(f)->pos = uint64_t(offset); }
int64_t memTell(DPFeed* f) { return int64_t(asMem(f)->pos); }

int memReset(DPFeed* f) {
    MemFeed* m = asMem(f);
    // Logged before the code is looked at, so a failing reset shows in the order too.
    if (m->resets) m->resets->push_back(m->id);
    if (m->resetCode) KVN_ERROR(m->resetCode, "reset %d failed", m->id);
    m->pos = 0;
    return m->resetCode;
}

void memClose(DPFeed* f) { f->atEnd = 1; }

// The bytes go first, as their pointer lives in the record. The upstream is left alone, so a test
// frees each feed of a chain itself.
void memFree(DPFeed* f) {
    free(const_cast<char*>(asMem(f)->data));
    free(f);
}

// Fills in the slots, data and size; pos, resetCode, id and resets count on zeroed memory from
// dpFeedAlloc. The empty second slot is the one for duplicates.
MemFeed* memFeed(const std::string& bytes, DPFeed* upstream = nullptr) {
    MemFeed* m = static_cast<MemFeed*>(dpFeedAlloc(sizeof(MemFeed), DP_FEED_STRING, upstream, "Mem feed"));
    m->ops = {memFree, nullptr, memEOF, memGetc, memRead, memSeek, memTell, memReset, memClose};
    // The extra byte keeps the request above zero for an empty string, for which malloc may answer
    // null.
    char* copy = static_cast<char*>(malloc(bytes.size() + 1));
    memcpy(copy, bytes.data(), bytes.size());
    m->data = copy;
    m->size = bytes.size();
    return m;
}

using FeedTest = KvnTest;

// A null feed reads as an empty one at its end and is no error, which the final code of 0
// confirms. Two null feeds still do not count as equal.
TEST_F(FeedTest, NullFeedAnswers) {
    char buf[4];
    EXPECT_EQ(dpFeedRead(nullptr, buf, 4), -1);
    EXPECT_EQ(dpFeedGetc(nullptr), -1);
    EXPECT_EQ(dpFeedEOF(nullptr), 1);
    EXPECT_EQ(dpFeedTell(nullptr), 0);
    EXPECT_EQ(dpFeedReset(nullptr, nullptr), 0);
    EXPECT_EQ(dpFeedResetChain(nullptr), 0);
    EXPECT_EQ(dpFeedGets(nullptr), nullptr);
    EXPECT_EQ(dpFeedDup(nullptr), nullptr);
    EXPECT_EQ(dpFeedGetKind(nullptr), 0);
    EXPECT_EQ(dpFeedGetLength(nullptr), 0u);
    EXPECT_EQ(dpFeedEqual(nullptr, nullptr), 0);
    EXPECT_EQ(dpFeedGetJPXImage(nullptr, nullptr), 0);
    dpFeedUngetc(nullptr, 'x');
    dpFeedSeek(nullptr, 0, 0);
    dpFeedClose(nullptr);
    dpFeedFree(nullptr);
    dpFeedSetMode(nullptr, 1);
    dpFeedSetLength(nullptr, 5);
    EXPECT_EQ(kvnErrorCode(), 0);
}

TEST_F(FeedTest, EmptySlotsAnswerTheirDefaults) {
    MemFeed* m = memFeed("abc");
    m->ops.read = nullptr;
    m->ops.getc = nullptr;
    m->ops.eof = nullptr;
    m->ops.tell = nullptr;
    m->ops.seek = nullptr;
    m->ops.close = nullptr;
    char buf[4];
    EXPECT_EQ(dpFeedRead(m, buf, 4), -1);
    EXPECT_EQ(dpFeedGetc(m), -1);
    EXPECT_EQ(dpFeedEOF(m), 1);
    EXPECT_EQ(dpFeedTell(m), 0);
    EXPECT_EQ(dpFeedGets(m), nullptr);
    EXPECT_EQ(dpFeedDup(m), nullptr);
    dpFeedSeek(m, 2, 0);
    dpFeedClose(m);
    // memClose would have set this, so 0 shows that the emptied slot did not run.
    EXPECT_EQ(m->atEnd, 0);
    dpFeedFree(m);
}

TEST_F(FeedTest, PushedBackByte) {
    MemFeed* m = memFeed("xyz");
    EXPECT_EQ(dpFeedGetc(m), 'x');
    EXPECT_EQ(dpFeedGetc(m), 'y');
    dpFeedUngetc(m, 'q');
    dpFeedUngetc(m, 'y');  // a second push replaces the first
    // The slot stands at 2 after x and y; the waiting byte is taken off, giving 1.
    EXPECT_EQ(dpFeedTell(m), 1);
    EXPECT_EQ(dpFeedGetc(m), 'y');
    EXPECT_EQ(dpFeedTell(m), 2);
    EXPECT_EQ(dpFeedGetc(m), 'z');
    EXPECT_EQ(dpFeedGetc(m), -1);
    EXPECT_EQ(dpFeedEOF(m), 1);

    // Even at the end a pushed byte keeps the feed alive, and a read over a
    // slot answering -1 still delivers it.
    dpFeedUngetc(m, 'z');
    EXPECT_EQ(dpFeedEOF(m), 0);
    char buf[8] = {};
    // One pushed byte and nothing from the slot make 1; the slot's -1 is neither added nor
    // returned in its place.
    EXPECT_EQ(dpFeedRead(m, buf, 8), 1);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(dpFeedRead(m, buf, 8), -1);

    // A seek drops the pushed byte.
    ASSERT_EQ(dpFeedResetChain(m), 0);
    dpFeedUngetc(m, '!');
    dpFeedSeek(m, 1, 0);
    EXPECT_EQ(dpFeedGetc(m), 'y');
    dpFeedFree(m);
}

TEST_F(FeedTest, ReadWithPushedByteCountsIt) {
    MemFeed* m = memFeed("abcdef");
    EXPECT_EQ(dpFeedGetc(m), 'a');
    dpFeedUngetc(m, 'a');
    char buf[8] = {};
    // The pushed a counts as one of the four, so the slot supplies only bcd.
    EXPECT_EQ(dpFeedRead(m, buf, 4), 4);
    EXPECT_STREQ(buf, "abcd");
    dpFeedUngetc(m, 'd');
    // The pushed byte fills this request by itself, so the slot stays at 4 and ef is left for the
    // next read.
    EXPECT_EQ(dpFeedRead(m, buf, 1), 1);
    EXPECT_EQ(buf[0], 'd');
    EXPECT_EQ(dpFeedRead(m, buf, 8), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(dpFeedRead(m, buf, 8), -1);
    EXPECT_EQ(m->atEnd, 1);
    dpFeedFree(m);
}

// Leading white space and blank lines are skipped, trailing blanks stay, and CR, LF or a zero byte
// ends a line. White space with nothing after it yields one empty line, while no data at all
// yields null. A line holds at most 511 characters: 600 come back as 511 and then 89.
TEST_F(FeedTest, GetsLines) {
    struct Row {
        const char* what;
        std::string data;
        std::vector<std::string> lines;  // then null
    } rows[] = {
        {"blank lines and CR LF", "\r\n\r\n  abc  \n", {"abc  "}},
        {"several lines", "one\rtwo\n\n three\0four"s, {"one", "two", "three", "four"}},
        {"only blank lines", "\n \t\n  ", {""}},
        {"nothing", "", {}},
        {"long line", std::string(600, 'x') + "\n", {std::string(511, 'x'), std::string(89, 'x')}},
    };
    for (const auto& r : rows) {
        MemFeed* m = memFeed(r.data);
        for (const auto& want : r.lines) {
            const char* got = dpFeedGets(m);
            ASSERT_NE(got, nullptr) << r.what;
            EXPECT_EQ(got, want) << r.what;
        }
        EXPECT_EQ(dpFeedGets(m), nullptr) << r.what;
        dpFeedFree(m);
    }
}

TEST_F(FeedTest, GetsStartsWithPushedByte) {
    MemFeed* m = memFeed("bc\n");
    dpFeedUngetc(m, 'a');
    EXPECT_STREQ(dpFeedGets(m), "abc");
    dpFeedFree(m);
}

TEST_F(FeedTest, ResetRunsFromSourceToHead) {
    std::vector<int> order;
    MemFeed* source = memFeed("abc");
    MemFeed* middle = memFeed("def", source);
    MemFeed* head = memFeed("ghi", middle);
    // Dirty header values, so that the zeros expected afterwards can only come from the reset.
    for (MemFeed* m : {source, middle, head}) {
        m->resets = &order;
        m->atEnd = 1;
        m->pushed = 1;
        m->consumed = 7;
    }
    source->id = 1, middle->id = 2, head->id = 3;

    EXPECT_EQ(dpFeedResetChain(head), 0);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    for (MemFeed* m : {source, middle, head}) {
        EXPECT_EQ(m->atEnd, 0);
        EXPECT_EQ(m->pushed, 0);
        EXPECT_EQ(m->consumed, 0);
    }

    // A stop ends the walk before it.
    order.clear();
    // With middle as the stop only head, id 3, is reset; with head as its own stop nothing is.
    EXPECT_EQ(dpFeedReset(head, middle), 0);
    EXPECT_EQ(order, (std::vector<int>{3}));
    order.clear();
    EXPECT_EQ(dpFeedReset(head, head), 0);
    EXPECT_TRUE(order.empty());

    // A failing source leaves the feeds above it untouched.
    order.clear();
    // The source is reset first, so its 12 ends the call before middle and head are reached: the
    // log holds only 1 and the marks set below survive.
    source->resetCode = 12;
    head->atEnd = 1;
    head->pushed = 1;
    middle->atEnd = 1;
    EXPECT_EQ(dpFeedResetChain(head), 12);
    EXPECT_EQ(order, (std::vector<int>{1}));
    EXPECT_EQ(head->atEnd, 1);
    EXPECT_EQ(head->pushed, 1);
    EXPECT_EQ(middle->atEnd, 1);
    EXPECT_STREQ(kvnErrorText(), "reset 1 failed");

    dpFeedFree(head);
    dpFeedFree(middle);
    dpFeedFree(source);
}

TEST_F(FeedTest, FailingResetWithoutRecordedErrorStillFails) {
    MemFeed* source = memFeed("abc");
    MemFeed* head = memFeed("def", source);
    // Returns a code without recording an error, so the chain has to go by the returned value and
    // not by the error state, which is cleared next.
    source->ops.reset = [](DPFeed*) { return 11; };
    kvnErrorClear();
    EXPECT_EQ(dpFeedResetChain(head), 11);
    dpFeedFree(head);
    dpFeedFree(source);
}

TEST_F(FeedTest, AllocSetsHeader) {
    MemFeed* source = memFeed("abcdef");
    // A new feed takes its upstream's current position as its start, here 4.
    source->pos = 4;
    MemFeed* head = memFeed("", source);
    EXPECT_EQ(head->start, 4u);
    EXPECT_EQ(head->upstream, source);
    EXPECT_EQ(dpFeedGetKind(head), DP_FEED_STRING);
    // The sum is an int, so 255 + 1 would be 256 without the cast, while the one-byte serial holds
    // 0.
    EXPECT_EQ(uint8_t(source->serial + 1), head->serial);

    // The serial wraps from 255 to 0.
    uint8_t last = head->serial;
    // 300 allocations run through all 256 values, so the wrap is met wherever the count stood.
    for (int k = 0; k < 300; ++k) {
        DPFeed* f = dpFeedAlloc(sizeof(DPFeed), DP_FEED_FLATE, nullptr, "Flate Feed");
        EXPECT_EQ(f->serial, uint8_t(last + 1));
        last = f->serial;
        // Plain free, because this record's slots were not filled in.
        free(f);
    }

    dpFeedSetLength(head, 1234);
    EXPECT_EQ(dpFeedGetLength(head), 1234u);
    dpFeedSetMode(head, 1);
    EXPECT_EQ(head->mode, 1);
    EXPECT_EQ(dpFeedEqual(head, head), 1);
    EXPECT_EQ(dpFeedEqual(head, source), 0);
    EXPECT_EQ(dpFeedGetJPXImage(head, nullptr), 0);
    dpFeedFree(head);
    dpFeedFree(source);
}

TEST_F(FeedTest, BlankFeedNeverEnds) {
    DPFeed* f = dpFeedAlloc(sizeof(DPFeed), DP_FEED_JBIG2, nullptr, "JBIG2 feed");
    // Serves as a marker: its address, compared at the end, shows that blanking leaves the
    // duplicate slot in place.
    DPFeed* (*dup)(DPFeed*) = [](DPFeed*) -> DPFeed* { return nullptr; };
    f->ops.dup = dup;
    dpFeedSetBlank(f);
    EXPECT_EQ(dpFeedResetChain(f), 0);
    // Starts as zeros, so finding 0xFF throughout shows that the reads wrote the whole buffer.
    std::vector<uint8_t> buf(100000, 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(dpFeedRead(f, buf.data(), buf.size()), int64_t(buf.size()));
        EXPECT_EQ(dpFeedEOF(f), 0);
    }
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(dpFeedGetc(f), 255);
    // Delivered bytes do not move a blank feed's position: it is still 0 after 300001 of them.
    EXPECT_EQ(dpFeedTell(f), 0);
    dpFeedSeek(f, 10, 0);
    dpFeedClose(f);
    EXPECT_EQ(dpFeedGetc(f), 255);
    EXPECT_EQ(dpFeedGetKind(f), DP_FEED_JBIG2);
    EXPECT_EQ(f->ops.dup, dup);
    dpFeedFree(f);
}

}  // namespace
