// JPXDecode feed: JPEG 2000 images (JP2 files, raw J2K codestreams, JPT)
// decoded through OpenJPEG from a temporary file, handed out as interleaved
// rows. Large images are decoded at a reduced resolution chosen when the
// image is first examined (dpJP2FeedGetImage), so that a decode stays under
// 9,437,183 bytes.
#pragma once

#include <cstdint>

#include "dpd/filter/dpfeed.h"

// What the examination of an image found.
struct DPJPXGeometry {
    int32_t width;  // at the chosen reduction level
    int32_t height;
    int32_t fullWidth;  // of the image itself
    int32_t fullHeight;
    uint8_t bitsPerComponent;  // of the delivered samples: 1, 2, 4, 8 or 16
    uint8_t components;        // interleaved in every pixel
    uint8_t reduction;         // the level now in force
};

// Decodes the whole image once to choose the reduction level for later
// decodes (the smallest one that keeps the decode under 9,437,183 bytes)
// and reports its geometry; the decoded samples are thrown away and decoded
// again when the feed is read. 0, or 14 "Unable to load image". The image
// information record of the page-content layer is filled from this by
// dpFeedGetJPXImage.
int dpJP2FeedGetImage(DPFeed* feed, DPJPXGeometry* out);

// A JPEG 2000 feed over the source with the stream's Length; not started:
// reset it before reading. Rows hold the components of each pixel in order,
// precision bits each (packed most significant first below 8 bits; above 8
// bits as 16-bit big-endian samples, signed samples shifted to unsigned);
// after the last row reads answer -1. A reset that finds no decodable image
// fails with 5 "Unsupported type of JPEG2000 image" and ends the feed. None
// when memory runs out.
DPFeed* dpJP2FeedCreate(DPFeed* source, uint64_t length);

// The OpenJPEG release the feed accepts from (2.3.0).
bool dpJP2VersionAccepted(const char* version);
