// CCITT fax decode feeds: Group 3 (one-dimensional, or mixed one- and
// two-dimensional rows) and Group 4. Both deliver rows of `columns` one-bit
// pixels, most significant bit first, each row padded to a whole byte with
// the colour of its last pixel. White is 1 and black 0, as an image with
// BlackIs1 false expects; with BlackIs1 every byte is inverted.
#pragma once

#include <cstdint>

#include "dpd/filter/dpfeed.h"

DPFeed* dpFaxFeedCreate(DPFeed* source, int32_t columns, int endOfLine, int blackIs1, int byteAlign);
DPFeed* dpFax4FeedCreate(DPFeed* source, int32_t columns, int endOfLine, int blackIs1, int byteAlign);

// The K of a Group 3 feed: above 0, every row is announced by a tag bit
// (after its end-of-line code, if any) saying whether it is coded in one
// dimension or against the row above.
void dpFaxFeedSetK(DPFeed* feed, int32_t k);
