// The private scramble feed of the engine's own packed streams.
#pragma once

#include <cstdint>

#include "dpd/dpfeed.h"

// A feed delivering at most length descrambled bytes of the source.
DPFeed* dpScrambleFeedCreate(DPFeed* source, uint64_t length);
