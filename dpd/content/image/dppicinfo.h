// The two image records shared across the engine: the image-information
// record (size, matrix, stencil colour) that every image object embeds, and
// the image data record (declared format and decoded samples) that all the
// objects drawing one image XObject share.
#pragma once

#include <cstdint>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/image/kvnimage.h"

// The colour description of an image's samples as the JPEG 2000 decoder
// reports it.
struct DPImageColour {
    uint8_t bitsPerComponent;
    uint8_t channels;  // samples per pixel in the decoded data
    uint8_t space;     // colour-space kind (DP_CS_DEVICE_RGB ...)
    uint8_t count;     // components of the colour space
    // The alternate space (same layout), or none; copied whole over the
    // description when the decoded data have its component count.
    const DPImageColour* alternate;
};

// Image data: one per image XObject, zero-filled in the document's arena
// (an inline image's in the page arena).
struct DPImageData {
    uint8_t bitsPerComponent;  // 1 when the dictionary names none
    uint8_t decodedBits;       // 0: as declared
    uint8_t decodedComps;      // 0: as the colour space says
    uint8_t imageMask;
    // The Decode ranges: `present` is the has-decode flag, values hold 15
    // (minimum, maximum) pairs; a first minimum of -1 means none was read
    // at load.
    KVNDecodeValues decode;
    DPColour colour;  // DeviceGray with one component for stencil masks
    DPArray* colourKeyMask;
    int32_t dataLength;  // bytes held in data
    // Decoded samples, rows padded to whole bytes. XObject images: a heap
    // block (released by dpImageFreeData); inline images: the page arena.
    uint8_t* data;
    uint8_t dataOnHeap;
    DPImageData* derived;  // a converted copy used in place of this one, or none
};

struct DPPicInfo {
    int32_t width;  // pixels, at the reduction level the decoder chose
    int32_t height;
    int32_t decodedWidth;  // the full size the decoder found
    int32_t decodedHeight;
    DPImageColour* colour;  // borrowed; the JPEG 2000 decoder's report
    // The image's own size while the record shows a combined run of thin
    // images; 0 otherwise.
    int32_t savedHeight;
    int32_t savedWidth;
    DPMatrix matrix;      // page space at the moment of drawing; identity standalone
    uint32_t stencilRGB;  // 0xRRGGBB of the fill colour at drawing time
    DPColour stencilColour;
    DPImageData* data;
};
