// Flate decode feed: inflates zlib data and undoes the TIFF or PNG predictor
// of the stream's DecodeParms. Over an LZW feed it only applies the
// predictor.
#pragma once

#include <cstdint>

#include "dpd/filter/dpfeed.h"

struct DPDict;

// A feed over the upstream with the stream's Length and the filter's
// DecodeParms (none: no predictor). Not started: reset it before reading.
// None after error 4, or error 28 for parameters that give no row.
DPFeed* dpFlateFeedCreate(DPFeed* upstream, uint64_t length, DPDict* parms);

// Undoes one PNG row filter in place over rowSize bytes; `previous` is the
// row above (zeros for the first row); bitsPerPixel = components x bits.
void flateUnfilterRow(int type, uint8_t* row, const uint8_t* previous, uint64_t rowSize, int bitsPerPixel);
