// The picture image feed: the rows of a picture of a page, one output row at
// a time, at an output size that may differ from the picture's, with
// optional conversion to RGB, byte inversion and vertical flipping; and the
// horizontal mirrors of a row. Scaling reads source rows through a line cache
// that slides forward with the output rows; flipped output of a picture not
// held in memory first spills the decoded rows to a temporary file and fills
// the cache from its end. The picture and its data are reached through the
// engine's hooks (kvnimage.h).
//
// Calling order: imageFeedCreate, imageFeedSetFlags, imageFeedSetOutput, one
// imageFeedReadLine per output row from row 0 (then, if wanted, a mirror),
// imageFeedFree.
#pragma once

#include <cstdint>

#include "global/text/utils_path.h"

struct DPObj;
struct DPPicInfo;

// Flags of imageFeedSetFlags.
enum : int32_t {
    KVN_FEED_CMYK_TO_RGB = 1,
    KVN_FEED_FLIP = 2,  // rows bottom-up
    KVN_FEED_INVERT = 4,
    KVN_FEED_LAB_TO_RGB = 8,
};

struct ImageFeed {
    DPPicInfo* picture;  // borrowed
    int32_t sourceWidth;
    int32_t sourceHeight;
    int64_t sourceRowBytes;

    DPObj* data;   // borrowed
    void* stream;  // the data's decoded stream when not in memory

    // Decoded rows held by the engine (borrowed; null when they come from
    // the stream), and whether the cache holds them in reversed order.
    const uint8_t* inLineData;
    uint8_t inLineReversed;

    int32_t outputWidth;
    int32_t outputHeight;
    int32_t components;
    int32_t bitsPerComponent;
    uint8_t nearestSampling;
    int64_t outputRowBytes;
    float horizontalStep;
    double verticalStep;

    // Whole source rows (of the flipped picture in flipped mode); window
    // first..last, -1 for both when empty.
    uint8_t* cache;
    int64_t capacity;  // rows
    int64_t cacheFirst;
    int64_t cacheLast;
    uint8_t cacheHoldsAll;  // the whole picture, from row 0

    int64_t rowsRead;  // source rows taken from the stream (or in-line data)
    int32_t rowsDelivered;

    int spillFile;  // -1 when none
    char spillPath[KVN_PATH_SIZE];
    int32_t flags;
};

// A feed of the picture whose decoded data `data` holds, with rows of
// `sourceRowBytes`. Null on failure: 4 "No room to read picture", or the
// error of opening the data's stream.
ImageFeed* imageFeedCreate(DPObj* data, DPPicInfo* picture, int64_t sourceRowBytes);
int imageFeedSetFlags(ImageFeed* feed, int32_t flags);
// Output size and sample layout; a size other than the picture's makes the
// line cache. 0 or the error code (19 "imageFeedCacheCreate" for a zero size
// or rows too short for the layout, 4 "Cannot scale image").
int imageFeedSetOutput(ImageFeed* feed, int32_t width, int32_t height, int32_t components,
                       int32_t bitsPerComponent, int32_t nearest);
// The next output row into `row`, which holds
// (width x components x bits + 7) / 8 bytes of the output size (the source
// row bytes while the output size is the picture's and no cache is needed).
// 0 or the error code: 11 when the data end early, 19 past the last row.
int imageFeedReadLine(ImageFeed* feed, uint8_t* row);
// Closes the stream, deletes the spill file and frees the feed; null is
// allowed.
void imageFeedFree(ImageFeed* feed);

// In-place horizontal mirrors: `count` pixels of `step` bytes (nothing for a
// step of 0 or less); a one-bit row of `count` pixels, whose unused low bits
// of the last byte become the high bits of the first.
void imageFeedMirrorRow(uint8_t* row, int32_t count, int32_t step);
void imageFeedMirrorBitRow(uint8_t* row, int32_t count);
// In-place horizontal mirror of `count` pixels of `pixelBits` bits each,
// packed from the high bit down (any depth and component count); the unused
// low bits of the last byte stay there.
void imageFeedMirrorPackedRow(uint8_t* row, int32_t count, int32_t pixelBits);

// Tests: the allocator of the cache blocks (null restores kvnMalloc).
using ImageFeedAllocFn = void* (*)(size_t size, const char* tag);
void imageFeedSetAllocator(ImageFeedAllocFn alloc);
