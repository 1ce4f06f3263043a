// Internals shared by the files of the CMap module.
#pragma once

#include <cstdint>

#include "dpd/font/cmap/dpcmap.h"

// Appends one mapping record; 0 or the error code.
int dpCMapAppend(DPCMap* cmap, uint8_t kind, uint32_t low, uint32_t high, uint32_t value);
int dpCMapAppendPtr(DPCMap* cmap, uint8_t kind, uint32_t low, uint32_t high, const void* p);
// Frees the reverse look-up tree.
void dpCMapReverseFree(DPCMap* cmap);
// Drops the code-to-record index (rebuilt by the next look-up).
void dpCMapIndexFree(DPCMap* cmap);
