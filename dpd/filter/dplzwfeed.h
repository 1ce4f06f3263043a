// LZW decode feed.
#pragma once

#include <cstdint>

#include "dpd/filter/dpfeed.h"

struct DPDict;

// An LZW feed over the source (EarlyChange from the DecodeParms); none when
// it cannot be made.
DPFeed* dpLzwFeedCreate(DPFeed* source, uint64_t length, DPDict* parms);
