// JPEG files: the writer behind KVNImageStream and the header reader.
#pragma once

#include <cstdio>

#include "global/kvnimage.h"

KVNImageStream* kvnJPEGStreamCreate();
KVNDecodedImage* kvnJPEGDecodeFeedCreate(FILE* file);
