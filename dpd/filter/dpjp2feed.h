// JPXDecode feed: JPEG 2000 images decoded through OpenJPEG.
#pragma once

#include "dpd/filter/dpfeed.h"

// Decodes the whole image of a JPEG 2000 feed and fills the image
// information with its geometry and colour; 0 or an error code.
int dpJP2FeedGetImage(DPFeed* feed, DPPicInfo* info);
// A JPEG 2000 feed over the source.
DPFeed* dpJP2FeedCreate(DPFeed* source, uint64_t length);
