// TIFF files: the writer behind KVNImageStream and the reader.
#pragma once

#include <cstdio>

#include "global/kvnimage.h"

KVNImageStream* kvnTIFFStreamCreate();
// `convertedPath` (512 bytes) receives the path of a converted file.
KVNDecodedImage* kvnTIFFFileDecompress(const char* path, char* convertedPath);
