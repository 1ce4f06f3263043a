// Image files: the one writer record behind which every format (JPEG, TIFF,
// PNG, BMP) writes rows, its factory, the record the readers deliver, and the
// reading of an image dictionary's Decode array into the engine's picture
// record. Each format's own functions are in kvnbmp.h, kvnpng.h, kvnjpeg.h
// and kvntiff.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "global/text/utils_path.h"

struct KVNBMPInfo;
struct KVNPNGReadState;
struct DPVisObj;
struct DPDict;
struct DPObj;
struct DPPicInfo;

// Output format codes: single bits; the factory masks its argument with 0x35.
enum : uint8_t {
    KVN_IMAGE_JPEG = 1,
    KVN_IMAGE_TIFF = 4,
    KVN_IMAGE_PNG = 16,
    KVN_IMAGE_BMP = 32,
};

// Colour types given to open: 1 and 2 one bit, 3 8-bit grey, 4 RGB, 5 CMYK,
// 6 RGB with alpha.
enum : int32_t {
    KVN_COLOUR_BILEVEL = 1,
    KVN_COLOUR_BILEVEL2 = 2,
    KVN_COLOUR_GREY = 3,
    KVN_COLOUR_RGB = 4,
    KVN_COLOUR_CMYK = 5,
    KVN_COLOUR_RGBA = 6,
};

// The writer. Calling order: kvnImageStreamCreate, open, exactly `height`
// writeRow calls per open (rows in file order, width x bitsPerPixel bits
// each, rounded up to bytes), free. The file is written beside its path
// under a temporary name and takes the path at free when every row came;
// otherwise the temporary file is removed and an existing file stays.
struct KVNImageStream {
    uint8_t format;
    char path[KVN_PATH_SIZE];
    int32_t bitsPerPixel;  // 1 for types 1 and 2, 8 for 3, 24 for 4, 32 for 5 and 6
    int32_t height;
    int32_t width;
    int32_t samples;  // 1 or 3, as the BMP and PNG writers record it
    int32_t invertBilevel;
    int32_t quality;
    int32_t progressive;
    // open(stream, width, height, dpi, comment, copyright, colourType): 0 or a
    // code; the texts are UTF-8 and may be null. A failed open leaves the
    // record to its owner, who calls free.
    int (*open)(KVNImageStream* stream, int32_t width, int32_t height, int32_t dpi,
                const char* comment, const char* copyright, int32_t colourType);
    // The row may be changed in place (BMP turns RGB into BGR).
    int (*writeRow)(KVNImageStream* stream, uint8_t* row);
    void (*finish)(KVNImageStream* stream);
    // Completes and closes the file and releases the record.
    void (*free)(KVNImageStream* stream);

    // State of the format that made the record.
    FILE* file;                    // the temporary file being written
    char tempPath[KVN_PATH_SIZE];  // its name, empty when none
    int32_t rowCount;              // rows written since open
    int32_t failed;                // a write failed: the file is not kept
    KVNBMPInfo* bmpInfo;           // BMP
    void* pngWrite;                // PNG: libpng's write structure
    void* pngInfo;                 // PNG: libpng's info structure
    struct KVNJPEGWriter* jpeg;    // JPEG: the compressor and its error return
    void* tiff;                    // TIFF: the libtiff handle
    int32_t pageCount;             // TIFF: pages opened
};

// Creates the writer of the format (code masked with 0x35) for `path`.
// Null with 14 "Unknown output format" for any code but 1, 4, 16 or 32, with
// 13 "File name too long" for a path of 512 bytes or more, or with the
// format's error 4.
KVNImageStream* kvnImageStreamCreate(int32_t formatCode, const char* path);
void kvnImageStreamSetInvertBilevel(KVNImageStream* stream);
void kvnImageStreamSetQuality(KVNImageStream* stream, int32_t quality);
// Calls the stream's free operation; null is allowed.
void kvnImageStreamFree(KVNImageStream* stream);

// Shared by the formats: opens the temporary file beside the stream's path
// (null with errno set), and at free closes it and either moves it onto the
// path (every row of the last open written, nothing failed) or removes it.
// kvnImageStreamCommit answers 0 or the code it recorded.
FILE* kvnImageStreamCreateFile(KVNImageStream* stream);
int kvnImageStreamCommit(KVNImageStream* stream);

// The raw sample files of the readers are written beside their path and
// moved onto it when complete. Open records 5 on failure; close answers `rc`,
// or the code it recorded, and removes the temporary file unless all went well.
FILE* kvnImageOutputOpen(const char* path, char* tempPath);
int kvnImageOutputClose(FILE* file, const char* tempPath, const char* path, int rc);

// A reader's result; the kind's release function frees it.
struct KVNDecodedImage {
    uint8_t kind;              // 1 JPEG, 4 TIFF, 16 PNG, 32 BMP
    char path[KVN_PATH_SIZE];  // empty; the caller keeps the file's path
    uint8_t* alpha;            // width x height bytes from the top row, or null
    int32_t bitsPerComponent;  // of the delivered samples
    int32_t height;
    int32_t width;
    int32_t components;   // 1 grey, 3 RGB, 4 CMYK; alpha excluded
    int32_t photometric;  // TIFF only
    int32_t hasAlpha;     // TIFF only

    // Reader state.
    KVNPNGReadState* png;
    KVNBMPInfo* bmpInfo;
    FILE* file;
    int32_t invert;    // BMP: one-bit rows are inverted on the way out
    int32_t topDown;   // BMP: the file stores its top row first
    int32_t bitCount;  // BMP: bits per pixel in the file
    struct KVNJPEGReader* jpeg;  // JPEG: the decompressor with its error return
    void* tiff;                  // TIFF: the open libtiff handle
    uint8_t* icc;                // TIFF: the ICC profile, or null
    uint32_t iccLength;
};

// Readers refuse images of more samples than this before allocating.
constexpr int64_t KVN_IMAGE_MAX_SAMPLES = int64_t(1) << 30;

// The Decode fields of the engine's picture record of an image.
struct KVNDecodeValues {
    uint8_t present;
    float values[30];
};

// One element of a Decode array: kind 1 integer, 2 real, 0 anything else.
struct KVNDecodeElement {
    int32_t kind;
    float value;
};

// What the Decode reader needs of the engine, which registers it at
// start-up (this layer does not include the engine).
struct KVNImageEngineHooks {
    // The Decode fields of an image object's picture record, or null.
    KVNDecodeValues* (*decodeOf)(DPVisObj* image);
    // The image dictionary's "Decode" entry: -1 when the key is missing or
    // its value is null, else the element count with the first `room`
    // elements described. Leaves no error for a missing key.
    int32_t (*lookupDecode)(DPDict* dict, KVNDecodeElement* elements, int32_t room);

    // The image feed's view of a picture (kvnimagefeed.h).
    // Pixel width and height of the picture's data.
    void (*pictureSize)(DPPicInfo* picture, int32_t* width, int32_t* height);
    // The decoded bytes when the engine holds them in memory, at least
    // `wanted` of them; else null.
    const uint8_t* (*pictureBytes)(DPPicInfo* picture, int64_t wanted);
    // The data object's decoded stream from its start, or null with the
    // error recorded; read up to count bytes (the number read, 0 or less at
    // the end or on failure); close it.
    void* (*streamOpen)(DPObj* data);
    int64_t (*streamRead)(void* stream, void* buffer, uint32_t count);
    void (*streamClose)(void* stream);
};
// Answers the hooks it replaces; null switches them off.
const KVNImageEngineHooks* kvnSetImageEngineHooks(const KVNImageEngineHooks* hooks);
// The hooks in force, or null.
const KVNImageEngineHooks* kvnImageEngineHooks();

// Reads the dictionary's Decode array into the image's picture record once:
// with the flag already set nothing changes; a missing or null Decode clears
// the flag; otherwise the first 30 elements are stored (integers as floats,
// other elements leave their slot) and the flag is set.
void kvnImageReadDecodeArray(DPVisObj* image, DPDict* dict);
