// File feed: a window of a file on disk, the origin of every stream's bytes.
#pragma once

#include "dpd/dpfeed.h"

// 1 when both feeds exist and their paths are the same text.
int dpFileFeedSameFile(DPFeed* a, DPFeed* b);
