// The picture writers: the embedded image of a picture item written as a
// PNG, TIFF, JPEG or BMP file at the output size its picture style gives,
// read row by row through the image feed (scaled, colour converted,
// mirrored and inverted as the image's placement and Decode array ask), with
// the file's descriptive texts. Each writes beside the target and moves the
// file onto it when complete: a failure leaves no file and an existing one
// untouched. An image drawn through a mask image is rendered into the file
// as it is drawn instead. Also the colour lookup table of Indexed images and
// the TIFF photometric code of a colour space.
#pragma once

#include <cstdint>

struct DPPage;
struct KVNProgress;
struct PicItem;
struct StyleObject;

// PNG through libpng: 0, or 19 "generatePNG" for a zero height, 5 when the
// file or libpng's structures cannot be made, 22 "PNG engine failed", 4, or
// the feed's error (11 when the data end early).
int generatePNG(DPPage* page, PicItem* item, StyleObject* style, const char* path,
                KVNProgress* progress, int32_t width, float scale, int32_t height, float dpi,
                int32_t colourFormat, int32_t noMask);
// TIFF through libtiff: PackBits (CCITT fax when the style asks for it on
// one-bit images, the coded data copied when it is CCITT already). 0, or 19
// for a zero size, 16 when the file cannot be made, 14 for an Indexed image
// over a space other than RGB or a space without photometric code, 4, or the
// feed's error.
int generateTIFF(DPPage* page, PicItem* item, StyleObject* style, const char* path,
                 KVNProgress* progress, int32_t width, float scale, int32_t height, float dpi,
                 int32_t colourFormat, int32_t noMask);
// JPEG through libjpeg: 0, or 16 when the file cannot be made, 19
// "processImage" for a zero height or no samples, 4, 32 "JPEG Compression
// Engine : ..." for a library failure, or the feed's error.
int processImage(PicItem* item, StyleObject* style, const char* path, KVNProgress* progress,
                 int32_t width, int32_t height, float scale, float dpi, int32_t colourFormat);
// BMP: 0, or 19 "generateBMP" for a zero height, 14 for an Indexed image
// over a space other than RGB or a space without photometric code, 5, 4, or
// the feed's error.
int generateBMP(PicItem* item, StyleObject* style, const char* path, KVNProgress* progress,
                int32_t width, int32_t height, float scale, float dpi, int32_t colourFormat);

// Loads the palette of the item's Indexed image into the item (entries of
// a CMYK base converted to RGB); an image without a lookup table leaves the
// item as it was. 0 or the error code (4 "loadColorLookUpTable clut").
int loadColorLookUpTable(PicItem* item);
// A row of palette indices of the image's bits per component (`inBytes`
// bytes) into colour bytes of the item's palette; an index past the last
// entry takes the last entry.
void paletteExpandRow(uint8_t* out, const uint8_t* in, int64_t inBytes, PicItem* item);
// Inverts every byte of the row.
void invertRow(uint8_t* row, int64_t bytes);
// The TIFF photometric code of a colour space by name and component count:
// 0 DeviceN and Separation, 1 grey, 2 RGB, 3 Indexed, 5 DeviceCMYK, 8 Lab,
// ICCBased by its components (1, 3, 4); -1 for anything else.
int tiffPhotometric(const char* space, int32_t components);
// Called after a palette image was written; nothing to release.
void paletteDone();
