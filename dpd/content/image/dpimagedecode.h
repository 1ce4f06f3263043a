// The engine's side of reading an image's Decode array: the foundation's
// kvnImageReadDecodeArray reaches the picture record and the dictionary
// through these hooks, which the engine registers at start-up.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/image/kvnimage.h"

struct DPVisObj;
struct DPPicInfo;

// The Decode fields of an image object's picture record.
KVNDecodeValues* dpImageDecodeValues(DPVisObj* image);
// The image dictionary's "Decode" entry: -1 when missing or null, else the
// element count with the first `room` elements described.
int32_t dpImageLookupDecode(DPDict* dict, KVNDecodeElement* elements, int32_t room);

// The image feed's view of a picture: its data's pixel size, its decoded
// bytes when in memory (at least `wanted`), and its data object's decoded
// stream.
void dpPictureSize(DPPicInfo* picture, int32_t* width, int32_t* height);
const uint8_t* dpPictureBytes(DPPicInfo* picture, int64_t wanted);
void* dpPictureStreamOpen(DPObj* data);
int64_t dpPictureStreamRead(void* stream, void* buffer, uint32_t count);
void dpPictureStreamClose(void* stream);

// All of them, as registered with kvnSetImageEngineHooks.
extern const KVNImageEngineHooks dpImageEngineHooks;
