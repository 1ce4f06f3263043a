// The engine's side of reading an image's Decode array: the foundation's
// kvnImageReadDecodeArray reaches the picture record and the dictionary
// through these hooks, which the engine registers at start-up.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/image/kvnimage.h"

struct DPVisObj;

// The Decode fields of an image object's picture record.
KVNDecodeValues* dpImageDecodeValues(DPVisObj* image);
// The image dictionary's "Decode" entry: -1 when missing or null, else the
// element count with the first `room` elements described.
int32_t dpImageLookupDecode(DPDict* dict, KVNDecodeElement* elements, int32_t room);

// Both, as registered with kvnSetImageEngineHooks.
extern const KVNImageEngineHooks dpImageEngineHooks;
