// What the files of the filler module share.
#pragma once

#include <cstdint>

#include "rip/job/riprender.h"

// The integer nearest to v, halves away from zero.
int64_t ripNearest(double v);
// The device rows (y upwards, inclusive) that the current band and clip box
// can show; false while clipBypass leaves the rows unbounded.
bool ripVisibleRows(const RenderContext* ctx, int64_t* top, int64_t* bottom);
