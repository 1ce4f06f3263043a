// The private scramble feed of the engine's own packed streams: after the
// Flate stage of their [/FlateDecode /VanduDecrypt] filters, each byte goes
// through a byte mapping chosen by its position in the data.
#pragma once

#include <cstdint>

#include "dpd/filter/dpfeed.h"

// A feed delivering at most length descrambled bytes of the source (the
// head's length, which the stream's VanduLength2 replaces).
DPFeed* dpScrambleFeedCreate(DPFeed* source, uint64_t length);

// The mapping of the byte at `position` of the data, and its inverse for
// whatever prepares packed streams (scramble, then deflate).
uint8_t dpDescrambleByte(uint32_t position, uint8_t byte);
uint8_t dpScrambleByte(uint32_t position, uint8_t byte);
