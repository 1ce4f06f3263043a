// Windows bitmap files: the uncompressed writer (one-bit, 8-bit grey and
// 24-bit colour) behind KVNImageStream, its header functions for the picture
// export, and the reader of uncompressed one-bit, 24-bit and 32-bit files.
#pragma once

#include <cstdint>
#include <cstdio>

#include "global/image/kvnimage.h"

// One bitmap header being written or read.
struct KVNBMPInfo {
    int32_t fileSize;
    uint8_t reserved[4];
    int32_t dataOffset;  // 54 + 4 x paletteCount
    int32_t headerSize;  // 40
    int32_t width;
    int32_t height;          // rows, positive
    int16_t channels;        // 1 or 3
    int16_t bitsPerChannel;  // 1, 4 or 8
    int32_t compression;
    int32_t imageSize;  // padded row bytes x height
    int32_t xPixelsPerMetre;
    int32_t yPixelsPerMetre;
    int32_t paletteCount;  // 0, 2, 16 or 256
    int32_t importantColours;
    uint8_t* palette;  // paletteCount entries of blue, green, red, 0
    int32_t rowBytes;  // unpadded: (width x channels x bitsPerChannel + 7) / 8
    uint8_t padBytes;
    FILE* file;
    int32_t topDown;  // the header carries -height: rows are stored top first
};

// Writer: open takes colour types 1, 3 and 4; the stream stores rows top
// first (its header carries a negative height).
KVNImageStream* kvnBMPStreamCreate();
int kvnBMPStreamOpen(KVNImageStream* stream, int32_t width, int32_t height, int32_t dpi,
                     const char* comment, const char* copyright, int32_t colourType);
int kvnBMPStreamWriteRow(KVNImageStream* stream, uint8_t* row);
void kvnBMPStreamNoop(KVNImageStream* stream);
void kvnBMPStreamFree(KVNImageStream* stream);

// Header functions of the picture export, which writes rows bottom first:
// open the file "wb", create, set the palette when paletted, compute sizes
// (writes the headers), write the rows, free the header, close the file.
// One-bit images get a black and white palette, 8-bit one-channel images 256
// greys.
KVNBMPInfo* kvnBMPInfoCreate(FILE* file, int32_t width, int32_t height, int32_t dpi,
                             int32_t bitsPerChannel, int32_t channels);
// `colours` holds R, G, B triples; 4 bits give 16 entries, 8 bits 256.
int kvnBMPInfoSetPalette(KVNBMPInfo* info, int32_t count, const uint8_t* colours);
// Computes padding and sizes and writes the headers and palette; 0 or 22.
int kvnBMPInfoComputeSizes(KVNBMPInfo* info);
// Writes one row and its padding; a 24-bit row is turned to B, G, R in place.
int kvnBMPWriteRow(KVNBMPInfo* info, uint8_t* row);
// Frees the palette and the record, not the file.
void kvnBMPInfoFree(KVNBMPInfo* info);

// Pixels per metre written for `dpi` (factor 1417/36).
int32_t kvnBMPPixelsPerMetre(int32_t dpi);

// Reader: the image takes over the file (positioned at its start). Null with
// nothing recorded for a file that is not a bitmap; with 55 for indexed,
// compressed or other-depth bitmaps; with 28 for more than 1 GiB of samples.
KVNDecodedImage* kvnBMPFileDecompress(FILE* file, const char* path);
// Writes the samples as raw rows from the top, RGB order, one-bit rows
// inverted when palette entry 0 is white. 0, 3, 4, 5, 11 or 22.
int kvnBMPWriteDataToFile(KVNDecodedImage* image, const char* outputPath);
// Closes the file and frees the image; null is allowed.
void kvnBMPImageFree(KVNDecodedImage* image);
