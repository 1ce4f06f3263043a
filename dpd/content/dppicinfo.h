// Image information of the page-content layer. Only the fields that the
// JPEG 2000 decoder fills are here so far; the image module adds the rest.
#pragma once

#include <cstdint>

// The colour description of an image's samples.
struct DPImageColour {
    uint8_t bitsPerComponent;
    uint8_t channels;  // samples per pixel in the decoded data
    uint8_t space;     // colour-space kind (DP_CS_DEVICE_RGB ...)
    uint8_t count;     // components of the colour space
    // The alternate space (same layout), or none; copied whole over the
    // description when the decoded data have its component count.
    const DPImageColour* alternate;
};

struct DPPicInfo {
    int32_t width;  // pixels, at the reduction level the decoder chose
    int32_t height;
    int32_t decodedWidth;  // the full size the decoder found
    int32_t decodedHeight;
    DPImageColour* colour;  // borrowed
};
