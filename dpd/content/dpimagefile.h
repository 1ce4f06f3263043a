// Image files (JPEG, PNG, TIFF, BMP) as image XObjects of a document: the
// file read through the image readers, its samples (or, for JPEG, its own
// bytes) made the data of a new image stream, with an ICC-based colour space
// for a TIFF that carries a profile and a soft mask for an alpha channel;
// and the ICC profile of an image dictionary read back.
//
// Every file made here (copied JPEG bytes, raw and deflated samples, alpha
// planes, profiles, a reader's converted file) joins the document's
// temporary files and is deleted with the document; the streams read their
// data from them.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/image/kvnimage.h"

// Profiles larger than this are not read back (error 28).
constexpr int64_t DP_IMAGE_ICC_MAX_BYTES = int64_t(64) << 20;

// The decoded image of the file: JPEG first (only its header is read), then
// dpImageDecodeFile. None with 15 "File Does Not Exist" when the file cannot
// be opened, else as dpImageDecodeFile. The caller frees the result with
// dpImageFileFree.
KVNDecodedImage* dpImageReadFile(DPDOC* doc, const char* path);
// PNG, TIFF and BMP in that order. None with 15 when the file cannot be
// opened; with the reader's 55 "Image has an unsupported colour space" when
// that is what the readers left; else with 14 "The file: "PATH" is not a
// valid/supported format".
KVNDecodedImage* dpImageDecodeFile(DPDOC* doc, const char* path);
// 1 when the file starts with a TIFF header (classic or big), else 0.
int dpImageFileIsTiff(const char* path);
// Frees the image through the reader of its kind; other kinds and none are
// left alone.
void dpImageFileFree(KVNDecodedImage* image);

// A new indirect image stream of the page's document for the decoded image
// read from `path` (its dictionary, which is direct, also through dictOut
// when given): Type, Subtype, Width, Height, BitsPerComponent, a device
// ColorSpace by component count, then the data: a JPEG file's bytes (copied
// into a temporary file first, so that the file may go before the save) with
// DCTDecode; the samples of PNG, BMP and TIFF deflated. None on failure
// with the step's error.
DPStream* dpImageCreateXObject(DPPage* page, KVNDecodedImage* image, const char* path,
                               DPDict** dictOut);
// A new indirect image stream of the document for 8-bit samples in memory
// (rows top first without padding; 1 component grey, 3 RGB, 4 CMYK), with
// the keys dpImageCreateXObject sets and the samples deflated as its data
// (its dictionary also through dictOut when given). None on failure with
// the step's error.
DPStream* dpImageCreateXObjectFromSamples(DPDOC* doc, const uint8_t* samples, int32_t width,
                                          int32_t height, int32_t components, DPDict** dictOut);
// The decoded samples written to a temporary file and attached, deflated,
// to the stream (which becomes indirect). 0 or the error code.
int dpInsertPNGFileStream(DPDOC* doc, KVNDecodedImage* image, DPStream* stream);
int dpInsertBMPFileStream(DPDOC* doc, KVNDecodedImage* image, DPStream* stream);
// The same for TIFF samples without their alpha channel (the alpha plane is
// filled); a profile of the file becomes the ColorSpace [/ICCBased stream]
// (indirect array) with N and Alternate. A profile that cannot be attached
// leaves the device colour space and answers its error.
int dpInsertTIFFAlphaFileStream(DPDOC* doc, KVNDecodedImage* image, DPStream* stream);
// The image's alpha plane as an indirect 8-bit DeviceGray image of the same
// size, set as the SMask of the stream in the slot. 0 or the error code.
int dpImageAddSoftmask(DPDOC* doc, KVNDecodedImage* image, DPStream** slot);

// The decoded profile of an image dictionary whose ColorSpace is
// [/ICCBased stream]: a new block (caller frees) and its size; none for any
// other colour space, with 28 for a profile above DP_IMAGE_ICC_MAX_BYTES,
// with 4 when a buffer cannot be had.
uint8_t* dpImageDictGetIccStream(DPDOC* doc, DPDict* dict, int64_t* size);
