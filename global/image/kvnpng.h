// PNG files through libpng: the writer behind KVNImageStream (grey at one or
// eight bits, RGB, RGB with alpha; resolution and two text chunks) and the
// reader that delivers 8-bit (or low-depth grey) samples with palettes
// expanded and any alpha split off into a plane of its own.
#pragma once

#include <cstdint>
#include <cstdio>

#include "global/image/kvnimage.h"

KVNImageStream* kvnPNGStreamCreate();
// Calls kvnPNGStreamOpen with the colour type's low byte.
int kvnPNGStreamOpenOp(KVNImageStream* stream, int32_t width, int32_t height, int32_t dpi,
                       const char* comment, const char* copyright, int32_t colourType);
int kvnPNGStreamOpen(KVNImageStream* stream, int32_t width, int32_t height, int32_t dpi,
                     const char* comment, const char* copyright, uint8_t colourType);
int kvnPNGStreamWriteRow(KVNImageStream* stream, uint8_t* row);
void kvnPNGStreamFinish(KVNImageStream* stream);
void kvnPNGStreamFree(KVNImageStream* stream);

// Reader of an open file at its start; callers pass no alpha plane (the
// reader's second pass passes the plane it made). Null, with the error slot
// untouched, for a file that is not PNG, a damaged one, or one of more than
// 1 GiB of samples. The image keeps the file.
KVNDecodedImage* kvnPNGFileDecompress(FILE* file, uint8_t* alpha);
// Writes the colour samples as raw rows from the top. 0, 3, 4, 5 or 22.
int kvnPNGWriteDataToFile(KVNDecodedImage* image, const char* outputPath);
// Releases the image; the file is closed when `closeFile` is set.
void kvnPNGImageFree(KVNDecodedImage* image, int closeFile);
