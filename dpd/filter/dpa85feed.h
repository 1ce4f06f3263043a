// ASCII85 and ASCIIHex decode feeds.
#pragma once

#include <cstdint>

#include "dpd/filter/dpfeed.h"

// Decode feeds over the source with the stream's Length; none when they
// cannot be made.
DPFeed* dpA85FeedCreate(DPFeed* source, uint64_t length);
DPFeed* dpAHxFeedCreate(DPFeed* source, uint64_t length);
