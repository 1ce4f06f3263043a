// PDF streams: the stream's dictionary, where its data lie and the chain of
// feeds that decodes them.
#pragma once

#include <cstdint>

#include "dpd/dptypes.h"
#include "global/kvnmem.h"

struct DPFeed;

struct DPStream {
    uint64_t length;
    uint64_t offset;
    uint8_t fromFile;
    uint8_t inlineImage;
    uint8_t flags;
    DPDOC* doc;
    DPDict* dict;
    DPFeed* chain;         // head of the decode chain; none before the data are opened
    DPName* cryptFilter;
    KVNChain* arena;       // none for a record made as a single block
};

// Resets the whole chain for reading from the start; 0 or the error code.
int dpStreamReset(DPStream* stream);
// Reads up to count decoded bytes; the number read, -1 for a null stream.
int64_t dpStreamReadBytes(DPStream* stream, void* buffer, uint32_t count);
