// DCTDecode feed: JPEG data decoded through libjpeg.
#pragma once

#include <cstdint>

#include "dpd/filter/dpfeed.h"

DPFeed* dpDCTFeedCreate(DPFeed* source, uint64_t length);
