// JBIG2Decode feed: the image decoded by an external decoder program.
#pragma once

#include <cstdint>

#include "dpd/filter/dpfeed.h"

struct DPDict;

// A JBIG2 feed over the source; its JBIG2Globals come from the DecodeParms.
DPFeed* dpJBIG2FeedCreate(DPFeed* source, uint64_t length, DPDict* parms);
