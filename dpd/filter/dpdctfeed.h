// DCTDecode feed: JPEG data decoded through libjpeg into interleaved rows,
// one byte per sample (YCbCr becomes RGB, YCCK becomes CMYK).
#pragma once

#include <cstdint>

#include "dpd/filter/dpfeed.h"

// A feed over the source with the stream's Length; not started: reset it
// before reading. A reset fails with "JPEG Engine error: %s" (32) when
// libjpeg cannot read the header; an error while rows are read records the
// same and ends the feed (-1 from then on). In mode 1 the upstream is read
// one byte at a time and stands right after the end marker once the last
// row was read past. None when memory runs out.
DPFeed* dpDCTFeedCreate(DPFeed* source, uint64_t length);
