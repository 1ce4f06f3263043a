// JPEG files through libjpeg (API 62): the writer behind KVNImageStream
// (grey, RGB, and CMYK rows converted to RGB; baseline or progressive; the
// resolution in the JFIF header and the two texts as COM markers) and the
// header reader the engine uses, which embeds JPEG files unchanged and so
// needs only their size and component count.
#pragma once

#include <cstdint>
#include <cstdio>

#include "global/image/kvnimage.h"

// Quality 85, not progressive. Null with 4 "No memory for jpeg stream".
KVNImageStream* kvnJPEGStreamCreate();
// Colour types 3, 4 and 5 only (19 "Invalid bit depth for jpeg stream");
// 16 when the file cannot be made; 32 for a libjpeg failure.
int kvnJPEGStreamOpen(KVNImageStream* stream, int32_t width, int32_t height, int32_t dpi,
                      const char* comment, const char* copyright, int32_t colourType);
// A CMYK row is converted to RGB in place first.
int kvnJPEGStreamWriteRow(KVNImageStream* stream, uint8_t* row);
// Abandons the compression; a later free keeps no file.
void kvnJPEGStreamFinish(KVNImageStream* stream);
// Completes the file when every row came, closes it, releases the record.
void kvnJPEGStreamFree(KVNImageStream* stream);

// Reads the header of the open file at its start: kind 1, width, height,
// bitsPerComponent 8, components 1, 3 or 4. Null with 32 "JPEG Compression
// Engine : ..." for anything libjpeg refuses. The file may be closed as soon
// as this returns.
KVNDecodedImage* kvnJPEGDecodeFeedCreate(FILE* file);
void kvnJPEGImageFree(KVNDecodedImage* image);
