// The image library (ImageMagick 6 through its wand interface) behind a
// small C-shaped surface: read an image file, crop, resize with the Lanczos
// filter, turn grey, compare two images, write with a compression. This is
// the one module that includes the library's headers. Files are written
// through open streams and read by name only when the name is plain (else
// through a stream), so a file name is never taken as a format prefix, a
// frame list or an "@" indirection. A failure records 56
// (KVN_ERR_IMAGE_LIBRARY in global/core/kvnerror.h) with the library's own
// text (callers that report under their own wording copy it from the error
// slot).
#pragma once

#include <cstddef>
#include <cstdint>

struct KVNMagick;  // one image held by the library

// Compressions of a written file.
enum : int32_t {
    KVN_MAGICK_DEFAULT = 0,  // the format's own
    KVN_MAGICK_NONE = 1,
    KVN_MAGICK_JPEG = 2,
    KVN_MAGICK_ZIP = 3,
    KVN_MAGICK_FAX = 4,     // CCITT group 3 (TIFF)
    KVN_MAGICK_GROUP4 = 5,  // CCITT group 4 (TIFF)
    KVN_MAGICK_JPEG2000 = 6,
};

// Starts the library's wand environment; every start is paired with one
// stop. The environment, once started, stays for the process.
void kvnMagickStart();
void kvnMagickStop();

// Reads the file (its format found from its bytes); none with 56 and the
// library's text (5 when the file does not open). Freed with kvnMagickFree.
KVNMagick* kvnMagickRead(const char* path);
void kvnMagickFree(KVNMagick* image);
// An image from 8-bit samples in memory, rows top first without padding,
// each pixel's samples in the order `map` names them ("RGB", "RGBA", "I"
// for grey); the samples are copied. An image already in *image, made by
// this call from the same map at the same size, takes them in place (its
// memory is used again), else *image is replaced by a new one. 0, or 56
// with *image freed and none.
int kvnMagickSetPixels(KVNMagick** image, int32_t width, int32_t height, const char* map,
                       const uint8_t* pixels);

// A block for the samples of a page-sized image before they go to the
// library, laid on huge pages where the system offers them (as the
// library's own pixels are); none when memory runs out. The caller frees it
// with free.
void* kvnMagickAllocPixels(size_t bytes);

int32_t kvnMagickWidth(const KVNMagick* image);
int32_t kvnMagickHeight(const KVNMagick* image);
// Sets 8 bits per channel when the image is deeper. 0 or 56.
int kvnMagickLimitDepth(KVNMagick* image);
// Keeps the rectangle (pixels, rows from the top) as the whole image. 0 or 56.
int kvnMagickCrop(KVNMagick* image, int32_t x, int32_t y, int32_t width, int32_t height);
// Resizes with the Lanczos filter. 0 or 56.
int kvnMagickResize(KVNMagick* image, int32_t width, int32_t height);
// The resolution recorded in written files (pixels per inch). 0 or 56.
int kvnMagickSetResolution(KVNMagick* image, double x, double y);
// Grey colour space at 8 bits, no dithering. 0 or 56.
int kvnMagickToGrey(KVNMagick* image);
// Writers leave colour images in colour even when every pixel is grey.
int kvnMagickKeepColour(KVNMagick* image);
// Enlarges the canvas to at least the size, the new area white. 0 or 56.
int kvnMagickExtend(KVNMagick* image, int32_t width, int32_t height);

// Writes the image in the format named ("TIFF", "PNG", "JPEG"; none: the
// format it was read in) with the compression (KVN_MAGICK_*) and, above 0,
// the quality. 0, 5 when the file does not open, or 56 (a partial file is
// left for the caller to remove).
int kvnMagickWrite(KVNMagick* image, const char* path, const char* format, int32_t compression,
                   int32_t quality);

// Compares two images of one size under the mean absolute error: the
// difference image (caller frees) and the distortion from 0 (identical) to
// 1. The difference image is opaque and carries no alpha channel. 0 or 56.
int kvnMagickCompare(KVNMagick* a, KVNMagick* b, KVNMagick** difference, double* distortion);

// The image's 8-bit samples, rows top first without padding, as the TIFF
// writer stores them: one grey sample a pixel when every pixel is grey (the
// image then turns to the grey colour space), else RGB; alpha left out. A
// new block the caller frees with free, the samples a pixel in *components;
// none with 56 (4 when memory runs out).
uint8_t* kvnMagickExportPixels(KVNMagick* image, int32_t* components);

// 1 when the library can write the compression in the format, else 0;
// looked up once per process.
int kvnMagickCanWrite(const char* format, int32_t compression);
