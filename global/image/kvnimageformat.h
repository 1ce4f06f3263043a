// The pairing of a picture style's output flags and image type with the
// rasteriser's output-format and colour-device codes, checked once before
// anything is rendered.
#pragma once

#include <cstdint>

// Output flags of a picture style; the first of JPEG, PNG, TIFF, BMP that is
// set (in that order) chooses the format.
enum : uint32_t {
    KVN_PICTURE_JPEG = 0x1,
    KVN_PICTURE_TIFF = 0x4,
    KVN_PICTURE_PNG = 0x10,
    KVN_PICTURE_BMP = 0x20,
    KVN_PICTURE_TIFF_APPEND = 0x400000,  // with TIFF: add a page to a multi-page file
};

// Image types of a picture style.
enum : int32_t {
    KVN_PICTURE_BITMAP = 1,
    KVN_PICTURE_DITHERED = 2,
    KVN_PICTURE_GREY = 3,
    KVN_PICTURE_COLOUR = 4,
    KVN_PICTURE_CMYK = 5,
};

// Sets the format code (102 JPEG, 32 PNG, 69 TIFF, 77 TIFF page appended,
// 47 BMP) and the colour-device code (99 one bit, 101 dithered, 100 grey,
// 39 with `use32Bit` or else 5 for colour, 211 CMYK) and answers 0, or
// records and answers 14 "Unknown image output format specified", 24 for a
// bitmap, dithered or CMYK picture in a format that cannot hold it, or 14
// "Output format does not support colour depth requested" for another image
// type. An out code keeps what was set before the error: the format is set
// first, and for types 1, 2 and 5 the device before their restriction is
// tested.
int kvnImageFormatCheck(int32_t imageType, uint32_t outputFlags, int32_t use32Bit, int32_t* device,
                        int32_t* format);
