// RunLength decode feed.
#pragma once

#include <cstdint>

#include "dpd/filter/dpfeed.h"

DPFeed* dpRleFeedCreate(DPFeed* source, uint64_t length);
