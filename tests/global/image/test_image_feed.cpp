// The picture feed over a stand-in engine: pictures held in memory or read
// from a stream that may end early.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/image/kvnimage.h"
#include "global/image/kvnimagefeed.h"
#include "tests/testutil.h"

namespace {

// Drives the image feed through replaceable engine hooks and checks the rows it hands out for
// copying, scaling, flipping, colour conversion, low memory and data that ends early. One
// FakePicture stands behind both engine handles of a feed, and its pixels reach the feed either as
// a pointer into memory or through an opened stream. The fixture installs the hooks before a test
// and restores the earlier ones after it. A feed is created, given optional flags, then its output
// size, then read row by row and freed. A global countdown, shared with the allocator below, makes
// memory requests fail on demand.
struct FakePicture {
    int32_t width;
    int32_t height;
    std::vector<uint8_t> bytes;
    bool inMemory;
    size_t streamBytes;  // what the stream delivers before it ends
    int opens;
};

struct FakeStream {
    FakePicture* picture;
    size_t at;
};

FakePicture* asPicture(void* p) { return static_cast<FakePicture*>(p); }

void fakeSize(DPPicInfo* picture, int32_t* width, int32_t* height) {
    *width = asPicture(picture)->width;
    *height = asPicture(picture)->height;
}

// A null answer means that the bytes cannot be had from memory, either because the picture is a
// stream or because more is wanted than it holds. The tests then expect the feed to open the
// stream instead.
const uint8_t* fakeBytes(DPPicInfo* picture, int64_t wanted) {
    FakePicture* p = asPicture(picture);
    return p->inMemory && int64_t(p->bytes.size()) >= wanted ? p->bytes.data() : nullptr;
}

void* fakeOpen(DPObj* data) {
    asPicture(data)->opens++;
    return new FakeStream{asPicture(data), 0};
}

int64_t fakeRead(void* stream, void* buffer, uint32_t count) {
    auto* s = static_cast<FakeStream*>(stream);
    // The stream ends at the smaller of its limit and the real data, so a limit of SIZE_MAX means
    // no early end. With 64 bytes and a limit of 43, large requests yield six reads of 7 bytes,
    // one of 1, then -1.
    size_t end = std::min(s->picture->streamBytes, s->picture->bytes.size());
    // Short reads, as a decoder gives them.
    size_t n = std::min<size_t>({count, end - s->at, 7});
    // The end is reported as -1 and not as 0, so the feed's read loop has to stop on a negative
    // count.
    if (n == 0) return -1;
    memcpy(buffer, s->picture->bytes.data() + s->at, n);
    s->at += n;
    return int64_t(n);
}

void fakeClose(void* stream) { delete static_cast<FakeStream*>(stream); }

std::vector<int64_t> gAskedSizes;
int gFailures = 0;
void* FailingAlloc(size_t size, const char* tag) {
    gAskedSizes.push_back(int64_t(size));
    // A positive gFailures refuses that many requests and counts down to 0, a negative one refuses
    // every request and stays as it is, and 0 lets malloc answer. The size is recorded before this
    // choice, so refused requests are listed too.
    if (gFailures != 0) {
        if (gFailures > 0) gFailures--;
        kvnError(__FILE__, __LINE__, KVN_ERR_NO_MEMORY, "%s", tag);
        return nullptr;
    }
    return malloc(size);
}

class ImageFeedTest : public KvnTest {
protected:
    void SetUp() override {
        KvnTest::SetUp();
        previous_ = kvnSetImageEngineHooks(&hooks_);
    }
    void TearDown() override {
        // The allocator goes back to the default here because a test may end with FailingAlloc
        // still installed, and a failed ASSERT leaves a test before its own reset.
        imageFeedSetAllocator(nullptr);
        kvnSetImageEngineHooks(previous_);
        KvnTest::TearDown();
    }

    // Fills rowBytes x h bytes, any row padding included, from a generator that depends on the
    // seed alone, so a failing case repeats with the same data. The stream limit starts at
    // SIZE_MAX and opens at 0.
    static FakePicture Picture(int32_t w, int32_t h, int64_t rowBytes, bool inMemory,
                               uint32_t seed = 1) {
        FakePicture p{w, h, std::vector<uint8_t>(size_t(rowBytes * h)), inMemory, SIZE_MAX, 0};
        for (uint8_t& b : p.bytes) {
            seed = seed * 1103515245u + 12345u;
            // The middle bits are taken because the low bits of such a generator repeat after
            // short periods. From seed 1 the first state is 1103527590, which shifted right by 16
            // is 16838, giving the byte 198.
            b = uint8_t(seed >> 16);
        }
        return p;
    }
    ImageFeed* Create(FakePicture* p, int64_t rowBytes) {
        // Both handles are the same address, which is why asPicture can serve every hook. The feed
        // refers to the caller's picture, so that must outlive it.
        return imageFeedCreate(reinterpret_cast<DPObj*>(p), reinterpret_cast<DPPicInfo*>(p),
                               rowBytes);
    }
    // Every output row of the feed, or empty when a read failed.
    static std::vector<std::vector<uint8_t>> ReadAll(ImageFeed* feed, int32_t rows,
                                                     int64_t rowBytes) {
        std::vector<std::vector<uint8_t>> out;
        for (int32_t r = 0; r < rows; r++) {
            std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
            // One failed row discards those already read, so a caller comparing the result or its
            // size notices the failure. rowBytes has to cover all that the feed writes for a row.
            if (imageFeedReadLine(feed, row.data()) != 0) return {};
            out.push_back(row);
        }
        return out;
    }

    // The order is that of the hook structure's fields. The first two stay null, as these tests
    // supply only size, bytes, open, read and close.
    KVNImageEngineHooks hooks_{nullptr,  nullptr,  fakeSize, fakeBytes,
                               fakeOpen, fakeRead, fakeClose};
    const KVNImageEngineHooks* previous_ = nullptr;
};

// The mean over source columns 2i - 1 and 2i (0 and 1 for i = 0), rows alike.
std::vector<std::vector<uint8_t>> HalvedGrey(const FakePicture& p, bool flip) {
    // Flipping happens before rows are paired, so a flipped result is not the plain one reversed:
    // with 12 rows, the first flipped output row averages source rows 11 and 10, while the last
    // plain one averages 9 and 10. The row stride is taken to equal the width.
    auto at = [&](int32_t x, int32_t y) {
        return p.bytes[size_t((flip ? p.height - 1 - y : y) * p.width + x)];
    };
    std::vector<std::vector<uint8_t>> out;
    for (int32_t r = 0; r < p.height / 2; r++) {
        std::vector<uint8_t> row;
        // Output rows 0, 1 and 2 use source rows 0-1, 1-2 and 3-4, so row 1 counts twice. For 12
        // source rows the last output row uses 9-10, and row 11 is not used.
        int32_t y0 = r == 0 ? 0 : 2 * r - 1;
        for (int32_t i = 0; i < p.width / 2; i++) {
            int32_t x0 = i == 0 ? 0 : 2 * i - 1;
            int sum = at(x0, y0) + at(x0 + 1, y0) + at(x0, y0 + 1) + at(x0 + 1, y0 + 1);
            // The sum of four bytes is at most 1020 and needs an int. The division truncates: 1 +
            // 2 + 2 + 2 = 7 gives 1, not 2.
            row.push_back(uint8_t(sum / 4));
        }
        out.push_back(row);
    }
    return out;
}

TEST_F(ImageFeedTest, UnscaledRowsComeStraightFromTheData) {
    for (bool inMemory : {true, false}) {
        SCOPED_TRACE(inMemory ? "in memory" : "stream");
        // Rows are 6 bytes for 5 pixels, so the comparison also covers the padding byte, which the
        // feed copies along.
        FakePicture p = Picture(5, 4, 6, inMemory);
        ImageFeed* feed = Create(&p, 6);
        ASSERT_NE(feed, nullptr);
        imageFeedSetFlags(feed, 0);
        // After the feed come output width and height, samples per pixel, bits per sample and the
        // nearest-sample switch.
        ASSERT_EQ(imageFeedSetOutput(feed, 5, 4, 1, 8, 0), 0);
        auto rows = ReadAll(feed, 4, 6);
        ASSERT_EQ(rows.size(), 4u);
        for (int r = 0; r < 4; r++)
            EXPECT_EQ(rows[r],
                      std::vector<uint8_t>(p.bytes.begin() + r * 6, p.bytes.begin() + r * 6 + 6));
        EXPECT_EQ(feed->cache, nullptr);
        // One open serves all four rows; a picture in memory needs no stream.
        EXPECT_EQ(p.opens, inMemory ? 0 : 1);
        // One row more than the picture has is refused.
        uint8_t spare[6];
        EXPECT_EQ(imageFeedReadLine(feed, spare), KVN_ERR_RANGE);
        imageFeedFree(feed);
    }
}

TEST_F(ImageFeedTest, HalvedGreyIsTheTruncatedBoxMean) {
    struct Case {
        const char* name;
        bool inMemory;
        bool flip;
        int failures;  // cache allocations refused before one succeeds
    };
    // Three refusals are enough to leave a one-row cache if requests start at the whole picture
    // and halve: 192, 96 and 48 bytes fail, and 24 holds one 16-byte row. A box needs two source
    // rows, so the result must stay right even when they do not fit together at first.
    const Case cases[] = {
        {"in memory", true, false, 0},
        {"stream", false, false, 0},
        {"stream, cache cut to one row and enlarged", false, false, 3},
        {"in memory, flipped", true, true, 0},
        {"stream, flipped through the spill file", false, true, 0},
        {"stream, flipped, one-row cache", false, true, 3},
        {"in memory, windowed", true, false, 3},
        {"in memory, flipped, windowed", true, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePicture p = Picture(16, 12, 16, c.inMemory, 7);
        // Set anew for each case, because FailingAlloc counts it down and a case need not use up
        // all its refusals.
        gFailures = c.failures;
        imageFeedSetAllocator(FailingAlloc);
        ImageFeed* feed = Create(&p, 16);
        ASSERT_NE(feed, nullptr);
        imageFeedSetFlags(feed, c.flip ? KVN_FEED_FLIP : 0);
        ASSERT_EQ(imageFeedSetOutput(feed, 8, 6, 1, 8, 0), 0);
        auto rows = ReadAll(feed, 6, 8);
        // A failed read gives an empty result, so the error text printed here tells a read failure
        // from wrong pixels.
        EXPECT_EQ(rows, HalvedGrey(p, c.flip)) << kvnErrorText();
        imageFeedFree(feed);
        imageFeedSetAllocator(nullptr);
    }
}

TEST_F(ImageFeedTest, OneBitBoxNeedsMoreThanHalfSet) {
    // A 4 x 2 picture to one pixel: a box of eight.
    for (int set : {4, 5}) {
        FakePicture p = Picture(4, 2, 1, true);
        // Only the high four bits of each byte are pixels. 0xC0 has two set and 0xE0 three, so
        // with the second row's two the box holds 4 or 5 of 8; exactly half must still give 0.
        p.bytes = {uint8_t(set == 4 ? 0xC0 : 0xE0), 0xC0};
        ImageFeed* feed = Create(&p, 1);
        ASSERT_NE(feed, nullptr);
        ASSERT_EQ(imageFeedSetOutput(feed, 1, 1, 1, 1, 0), 0);
        // The non-zero start value shows that the seven unused bits of the output byte are cleared
        // as well.
        uint8_t row = 0x55;
        ASSERT_EQ(imageFeedReadLine(feed, &row), 0);
        EXPECT_EQ(row, set == 4 ? 0x00 : 0x80) << set << " set";
        imageFeedFree(feed);
    }
}

TEST_F(ImageFeedTest, FlippedRowsComeBottomUpAndTheSpillGoes) {
    for (bool inMemory : {true, false}) {
        SCOPED_TRACE(inMemory ? "in memory" : "stream");
        FakePicture p = Picture(3, 3, 3, inMemory);
        ImageFeed* feed = Create(&p, 3);
        ASSERT_NE(feed, nullptr);
        imageFeedSetFlags(feed, KVN_FEED_FLIP);
        ASSERT_EQ(imageFeedSetOutput(feed, 3, 3, 1, 8, 0), 0);
        auto rows = ReadAll(feed, 3, 3);
        ASSERT_EQ(rows.size(), 3u);
        for (int r = 0; r < 3; r++)
            EXPECT_EQ(rows[r], std::vector<uint8_t>(p.bytes.begin() + (2 - r) * 3,
                                                    p.bytes.begin() + (2 - r) * 3 + 3));
        // Copied now, because the path is needed after the feed and its field are gone.
        std::string spill = feed->spillPath;
        EXPECT_EQ(spill.empty(), inMemory);
        struct stat st;
        if (!inMemory) {
            ASSERT_EQ(stat(spill.c_str(), &st), 0);
            // The spill holds picture data in a file, so only its owner may read or write it. The
            // mask drops the file type bits from st_mode.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        imageFeedFree(feed);
        if (!inMemory) {
            EXPECT_NE(stat(spill.c_str(), &st), 0);
        }
    }
}

// A falling Decode belongs to the samples: CMYK is inverted, then
// converted, and the two bytes after the six RGB ones keep the second
// pixel's Y and K, inverted.
TEST_F(ImageFeedTest, InversionComesBeforeCMYKConversion) {
    FakePicture p = Picture(2, 1, 8, true);
    p.bytes = {200, 150, 100, 230, 10, 20, 30, 240};
    ImageFeed* feed = Create(&p, 8);
    ASSERT_NE(feed, nullptr);
    imageFeedSetFlags(feed, KVN_FEED_CMYK_TO_RGB | KVN_FEED_INVERT);
    ASSERT_EQ(imageFeedSetOutput(feed, 2, 1, 4, 8, 0), 0);
    // The buffer holds four samples per pixel although RGB fills only six bytes, since the row
    // keeps its CMYK length.
    uint8_t row[8];
    ASSERT_EQ(imageFeedReadLine(feed, row), 0);
    // Inverted: 55 105 155 25 and 245 235 225 15; RGB = 255 - min(C + K, 255).
    const uint8_t expected[8] = {175, 125, 75, 0, 5, 15, 225, 15};
    // In the second pixel C + K is 245 + 15 = 260, clipped to 255, so red is 0. Converting before
    // inverting would give 255, 255, 255 for the first pixel, so the order shows in the result.
    EXPECT_EQ(HexBytes(row, 8), HexBytes(expected, 8));
    imageFeedFree(feed);
}

TEST_F(ImageFeedTest, NearestAndUnscaledDepths) {
    struct Case {
        const char* name;
        int32_t bits;
        int32_t nearest;
        std::vector<uint8_t> source;  // 4 x 2 grey samples, rows of `rowBytes`
        int64_t rowBytes;
        std::vector<uint8_t> want;  // 2 x 1 output
    };
    // At 16 bits a sample takes two bytes, so columns 0 and 2 of the first row are bytes 1, 2 and
    // 5, 6.
    const std::vector<uint8_t> wide{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Case cases[] = {
        // Columns trunc(i x 2 + 0.5) = 0, 2 of row trunc(0 x 2 + 0.5) = 0.
        {"2 bits, nearest", 2, 1, {0b00011011, 0b11100100}, 1, {0b00100000}},
        {"4 bits, nearest", 4, 1, {0x12, 0x34, 0x56, 0x78}, 2, {0x13}},
        // Columns trunc(i x 2) = 0, 2 of row trunc(0 x 2) = 0.
        {"8 bits, nearest", 8, 1, {1, 2, 3, 4, 5, 6, 7, 8}, 4, {1, 3}},
        {"16 bits, nearest", 16, 1, wide, 8, {1, 2, 5, 6}},
        // Unscaled: row trunc(0 x 2 + 0.5) = 0 copied, cut to the 4-byte
        // output row.
        {"16 bits, unscaled copy", 16, 0, wide, 8, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePicture p = Picture(4, 2, c.rowBytes, true);
        // The replacement must fill both rows, since fakeBytes answers null when fewer bytes are
        // there than the feed wants.
        p.bytes = c.source;
        ImageFeed* feed = Create(&p, c.rowBytes);
        ASSERT_NE(feed, nullptr);
        ASSERT_EQ(imageFeedSetOutput(feed, 2, 1, 1, c.bits, c.nearest), 0);
        // Exactly the output row: a longer copy would be caught.
        std::vector<uint8_t> row(c.want.size());
        ASSERT_EQ(imageFeedReadLine(feed, row.data()), 0);
        EXPECT_EQ(row, c.want);
        imageFeedFree(feed);
    }
}

TEST_F(ImageFeedTest, Mirrors) {
    // Ten one-bit pixels: the six unused bits of the second byte come first.
    uint8_t bits[2] = {0b10110001, 0b11000000};
    imageFeedMirrorBitRow(bits, 10);
    // The whole two bytes are reversed, not just the ten pixels, so a caller has to skip the
    // leading padding.
    EXPECT_EQ(bits[0], 0b00000011);
    EXPECT_EQ(bits[1], 0b10001101);
    uint8_t rgb[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    imageFeedMirrorRow(rgb, 3, 3);
    const uint8_t mirrored[9] = {7, 8, 9, 4, 5, 6, 1, 2, 3};
    EXPECT_EQ(memcmp(rgb, mirrored, 9), 0);
    // A zero last argument leaves the row untouched.
    imageFeedMirrorRow(rgb, 3, 0);
    EXPECT_EQ(memcmp(rgb, mirrored, 9), 0);
}

// Packed mirrors at every depth: pixels of 1, 2, 4, 6 and 12 bits move as
// wholes, the unused low bits stay at the row's end; whole bytes as the
// byte mirror.
TEST(ImageFeedMirror, PackedRowsMirrorWholePixels) {
    struct Case {
        const char* name;
        // pixelBits counts all samples of a pixel. Five 2-bit pixels 0, 1, 2, 3, 1 become 1, 3, 2,
        // 1, 0, and unlike imageFeedMirrorBitRow the padding stays behind them.
        int32_t count, pixelBits;
        std::vector<uint8_t> row, want;
    };
    const Case cases[] = {
        {"1 bit, 3 pixels", 3, 1, {0b11000000}, {0b01100000}},
        {"2 bits, 5 pixels", 5, 2, {0b00011011, 0b01000000}, {0b01111001, 0b00000000}},
        {"4 bits, 3 pixels", 3, 4, {0x12, 0x30}, {0x32, 0x10}},
        {"3 x 2 bits", 2, 6, {0b00011011, 0b00010000}, {0b11000100, 0b01100000}},
        {"3 x 4 bits", 2, 12, {0x12, 0x34, 0x56}, {0x45, 0x61, 0x23}},
        {"RGB", 2, 24, {1, 2, 3, 4, 5, 6}, {4, 5, 6, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> row = c.row;
        imageFeedMirrorPackedRow(row.data(), c.count, c.pixelBits);
        EXPECT_EQ(row, c.want);
    }
}

TEST_F(ImageFeedTest, AllocationFailureHalvesTheBudgetToOneRow) {
    FakePicture p = Picture(1000, 100, 1000, false);
    ImageFeed* feed = Create(&p, 1000);
    ASSERT_NE(feed, nullptr);
    // The list is global and may still hold sizes from an earlier test.
    gAskedSizes.clear();
    gFailures = -1;  // every size
    imageFeedSetAllocator(FailingAlloc);
    EXPECT_EQ(imageFeedSetOutput(feed, 500, 50, 1, 8, 0), KVN_ERR_NO_MEMORY);
    // The feed's own text replaces the tag that FailingAlloc reported, while the error code stays
    // the same.
    EXPECT_STREQ(kvnErrorText(), "Cannot scale image");
    // The first request is the whole picture, 1000 x 100 bytes, and each retry halves it with
    // truncation. The next would be 781 bytes, less than one 1000-byte source row, so the feed
    // gives up after 1562.
    EXPECT_EQ(gAskedSizes, (std::vector<int64_t>{100000, 50000, 25000, 12500, 6250, 3125, 1562}));
    imageFeedFree(feed);
}

TEST_F(ImageFeedTest, Refusals) {
    struct Case {
        const char* name;
        int32_t width, height;
        bool inMemory;
        size_t streamBytes;
        int32_t flags;
        int setOutputRc;  // then reading every row gives readRc
        int readRc;
        const char* message;
    };
    // A limit of 8 * 5 + 3 = 43 bytes delivers source rows 0 to 4 and three bytes of row 5.
    const Case cases[] = {
        {"zero width", 0, 5, true, SIZE_MAX, 0, KVN_ERR_RANGE, 0, "imageFeedCacheCreate"},
        {"negative height", 4, -2, true, SIZE_MAX, 0, KVN_ERR_RANGE, 0, "imageFeedCacheCreate"},
        {"data end early", 8, 8, false, 8 * 5 + 3, 0, 0, KVN_ERR_READ_FAILED, nullptr},
        {"data end early, scaled", 4, 4, false, 8 * 5 + 3, 0, 0, KVN_ERR_READ_FAILED, nullptr},
        {"data end early, flipped", 4, 4, false, 8 * 5 + 3, KVN_FEED_FLIP, 0, KVN_ERR_READ_FAILED,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePicture p = Picture(8, 8, 8, c.inMemory);
        p.streamBytes = c.streamBytes;
        ImageFeed* feed = Create(&p, 8);
        ASSERT_NE(feed, nullptr);
        imageFeedSetFlags(feed, c.flags);
        int rc = imageFeedSetOutput(feed, c.width, c.height, 1, 8, 0);
        EXPECT_EQ(rc, c.setOutputRc);
        if (c.message) {
            EXPECT_STREQ(kvnErrorText(), c.message);
        }
        if (rc == 0) {
            int readRc = 0;
            std::vector<uint8_t> row(8);
            // Every row has to be asked for, because a 4 x 4 box output first needs source row 5
            // for its last row (2 x 3 - 1 = 5). The loop stops at the first error and keeps its
            // code.
            for (int32_t r = 0; r < c.height && readRc == 0; r++)
                readRc = imageFeedReadLine(feed, row.data());
            EXPECT_EQ(readRc, c.readRc);
            // No spill file outlives a failure.
            EXPECT_EQ(feed->spillPath[0], 0);
        }
        imageFeedFree(feed);
    }
}

}  // namespace
