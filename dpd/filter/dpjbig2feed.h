// JBIG2Decode feed: the image decoded by the external decoder program set in
// the engine (dpSetJBIG2Decoder; "/usr/bin/jbig2dec" by default), run with
// an argument vector, never through a shell or from the working folder.
#pragma once

#include <cstdint>

#include "dpd/filter/dpfeed.h"

struct DPDict;

// A JBIG2 feed over the source; its JBIG2Globals stream comes from the
// DecodeParms. The first reset runs the decoder once ("-t pbm -o OUT GLOBALS
// DATA", an empty globals file when there are none; the input files are
// removed after the run); a decoder that cannot be run or fails, or output
// that is not a PBM image of its announced size, fails the reset with 5.
// Rows are the PBM's bytes inverted (1 = white). Freeing the feed removes
// the output file. None when memory runs out.
DPFeed* dpJBIG2FeedCreate(DPFeed* source, uint64_t length, DPDict* parms);
