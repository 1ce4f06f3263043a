/*
 * Turns a picture style's output flags into one file-format code and its image type into one
 * colour-device code, and refuses pairs that cannot go together. The flags are settled first,
 * because the limits on the image type are tested against the chosen format, not the flags.
 */
#include "global/image/kvnimageformat.h"

#include "global/core/kvnerror.h"

namespace {

// The rasteriser's codes (character codes), which this layer cannot include.
enum : int32_t {
    kFormatPNG = ' ',
    kFormatBMP = '/',
    kFormatTIFF = 'E',
    kFormatTIFFAppend = 'M',
    kFormatJPEG = 'f',
};
enum : int32_t {
    kDeviceRGB = 5,
    kDeviceRGBX = 39,
    kDeviceMono = 99,
    kDeviceGrey = 100,
    kDeviceGreyDither = 101,
    kDeviceCMYK = 211,
};

}  // namespace

int kvnImageFormatCheck(int32_t imageType, uint32_t outputFlags, int32_t use32Bit, int32_t* device,
                        int32_t* format) {
    int32_t chosen;
    if (outputFlags & KVN_PICTURE_JPEG) {
        chosen = kFormatJPEG;
    } else if (outputFlags & KVN_PICTURE_PNG) {
        chosen = kFormatPNG;
    } else if (outputFlags & KVN_PICTURE_TIFF) {
        // The append bit merely refines TIFF: 0x400004 gives 'M', while 0x400000 alone matches no
        // branch and ends in the error.
        chosen = (outputFlags & KVN_PICTURE_TIFF_APPEND) ? kFormatTIFFAppend : kFormatTIFF;
    } else if (outputFlags & KVN_PICTURE_BMP) {
        chosen = kFormatBMP;
    } else {
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Unknown image output format specified");
    }
    if (format) *format = chosen;
    // Either out pointer may be null, so a caller can ask for one code or just the verdict.
    auto setDevice = [device](int32_t code) {
        if (device) *device = code;
    };
    switch (imageType) {
    case KVN_PICTURE_BITMAP:
        setDevice(kDeviceMono);
        if (chosen == kFormatJPEG)
            return KVN_FAIL(KVN_ERR_INVALID_ARG, "Bitmap output not available for JPEG");
        return 0;
    case KVN_PICTURE_DITHERED:
        setDevice(kDeviceGreyDither);
        if (chosen == kFormatJPEG)
            return KVN_FAIL(KVN_ERR_INVALID_ARG, "Dithered output not available for JPEG");
        return 0;
    case KVN_PICTURE_GREY: setDevice(kDeviceGrey); return 0;
    case KVN_PICTURE_COLOUR: setDevice(use32Bit ? kDeviceRGBX : kDeviceRGB); return 0;
    case KVN_PICTURE_CMYK:
        setDevice(kDeviceCMYK);
        // Both TIFF codes must pass: type 5 with flags 0x400004 answers 0, but 0x400014 chooses
        // PNG and fails.
        if (chosen != kFormatTIFF && chosen != kFormatTIFFAppend)
            return KVN_FAIL(KVN_ERR_INVALID_ARG, "CMYK images supported for Tiff output only");
        return 0;
    default:
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT,
                        "Output format does not support colour depth requested");
    }
}
