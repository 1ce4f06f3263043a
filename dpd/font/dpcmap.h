// Character maps: code-space ranges, code look-ups and the reference-counted
// CMap record shared by fonts and the document's CMap table.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/kvnmem.h"

struct DPFont;

// A CMap made by running a CMap program. Heap record; freed when its last
// reference goes.
struct DPCMap {
    int32_t refCount;
    DPDOC* doc;
    DPDict* dict;       // the CMap dictionary
    DPCMap* parent;     // the CMap named by usecmap (one reference held)
    KVNBuff* mappings;  // heap
    KVNChain* scratch;  // heap arena
};

// The length in bytes (1 or 2) of the character code that begins with the byte.
int dpCMapCodeLength(const DPCMap* cmap, int firstByte);
// Adds one reference.
void dpCMapRetain(DPCMap* cmap);
// Drops one reference; the last frees the parent's reference, the buffers
// and the record. None is allowed.
void dpCMapFree(DPCMap* cmap);
// The CMap the last endcmap of a run closed, or none.
DPCMap* dpParseContextGetClosedCMap(DPParseContext* ctx);
// 1 when two of the codes 0-255 map to the same letter string; notes in the
// font whether a value is above 255.
int dpCMapIsManyToOne(DPCMap* cmap, DPFont* font);
