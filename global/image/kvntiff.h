// TIFF files through libtiff: the writer behind KVNImageStream (one page per
// open; CCITT Group 4 for one-bit rows, PackBits otherwise; a guard that
// turns libtiff's 4 GB limit into a message of our own) and the reader the
// engine uses for 8-bit grey, RGB and CMYK files (palettes converted to RGB
// first, ICC profiles kept, an alpha sample split off into a plane). Files
// the reader does not carry go to kvnTIFFToPDF (kvntiffpdf.h).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "global/image/kvnimage.h"

// Installs kvnTIFFSizeCheck as libtiff's process-wide error handler.
// Null with 4 "No memory for tiff stream".
KVNImageStream* kvnTIFFStreamCreate();
// Each open after the first starts a new page in the same file. 16 when the
// file cannot be made, 14 "Invalid colour format specified".
int kvnTIFFStreamOpen(KVNImageStream* stream, int32_t width, int32_t height, int32_t dpi,
                      const char* comment, const char* copyright, int32_t colourType);
// 3 without stream, row or open file; one-bit rows are inverted in place
// first when invertBilevel is set; libtiff failures as 67 or 68.
int kvnTIFFStreamWriteRow(KVNImageStream* stream, uint8_t* row);
void kvnTIFFStreamFinish(KVNImageStream* stream);
// Writes the last directory, closes the file (kept only when every row of
// the last page came) and releases the record.
void kvnTIFFStreamFree(KVNImageStream* stream);
// The libtiff handle (a TIFF*), or null before the first open.
void* kvnTIFFStreamGetHandle(KVNImageStream* stream);
// libtiff's error handler: "Maximum TIFF file size exceeded" records 68 with
// the 4 GB message, anything else 67 with libtiff's text.
void kvnTIFFSizeCheck(const char* module, const char* format, va_list args);

// Reads the first directory of the file at `path`. Null without a message of
// its own when libtiff cannot open it, with 55 for more than 8 bits per
// sample or a palette file that cannot be converted (not 8 bits, unreadable),
// 22 when its converted file cannot be written. A palette file is converted into an RGB file first,
// whose path is put in `convertedPath` (512 bytes; the caller deletes that file later).
KVNDecodedImage* kvnTIFFFileDecompress(const char* path, char* convertedPath);
// 8 bits per component and photometric 1, 2 or 5.
bool kvnTIFFImageIsSimple(const KVNDecodedImage* image);
// Writes the colour samples as raw rows from the top and, with hasAlpha set,
// fills image->alpha. 0; 3 without image; 11 when a strip or tile cannot be
// read (nothing is written); 19 for sizes beyond the file or 1 GiB; 5 when
// the output cannot be created.
int stripAlphaFileFromTiffBuffer(KVNDecodedImage* image, const char* outputPath);
// The ICC profile and its length, or null.
const uint8_t* kvnTIFFImageGetICC(const KVNDecodedImage* image, uint32_t* length);
void kvnTIFFImageFree(KVNDecodedImage* image);
// Converts an 8-bit palette TIFF into an RGB TIFF: 0, -1 when the input is
// not usable, -2 when the output cannot be made or written (it is removed).
int kvnTIFFPaletteToRGB(const char* inputPath, const char* outputPath);
