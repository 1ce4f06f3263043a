// CCITT fax decode feeds: Group 3 one-dimensional and Group 4.
#pragma once

#include <cstdint>

#include "dpd/dpfeed.h"

DPFeed* dpFaxFeedCreate(DPFeed* source, int32_t columns, int endOfLine, int blackIs1, int byteAlign);
DPFeed* dpFax4FeedCreate(DPFeed* source, int32_t columns, int endOfLine, int blackIs1, int byteAlign);
