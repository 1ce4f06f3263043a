// Image downsampling of a page: the images whose resolution passes a
// threshold are resampled to a target resolution, optionally cropped to
// their visible part and turned grey, recompressed, and put back in the
// place of the image they came from. Each image goes out as a temporary
// TIFF file, through the image library (kvnmagick.h) and back in through
// the image placement; only one image is held by the library at a time.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"

struct DPPage;
struct DPVisObj;
struct KVNMagick;
struct KVNPage;

// Candidate classes.
enum : int32_t { KVN_DS_COLOUR = 1, KVN_DS_GREY = 2, KVN_DS_MONO = 3 };

// What is done to the images of a page (all counts and resolutions in dots
// per inch). Per class: a threshold (images above it are candidates, 0:
// every image), a target (0: no resampling) and an output kind (0 keep the
// source's kind of coding, 1 JPEG or CCITT fax, 2 PNG or CCITT group 4, 3
// JPEG 2000 or Zip TIFF for one-bit images).
struct KVNDownsampleSettings {
    int32_t progressPerImage;  // 0: each image advances the progress by 100 / images, else 100
    int32_t colourThreshold, colourTarget, colourOutput;
    int32_t greyThreshold, greyTarget, greyOutput;
    int32_t monoThreshold, monoTarget, monoOutput;
    int32_t convertToGrey;               // colour images become grey
    int32_t cropToVisible;               // images are cropped to their visible part
    int32_t includeInline;               // inline images are processed too
    int32_t colourQuality, greyQuality;  // of JPEG output
};

// Images looked at and left: not candidates, image masks, Indexed images,
// one-bit DeviceCMYK images.
struct KVNDownsampleStats {
    int32_t skipped;
    int32_t masks;
    int32_t indexed;
    int32_t cmykOneBit;
};

// A candidate: the image object, its class and the larger of its two
// resolutions on the page.
struct KVNDownsampleEntry {
    DPVisObj* image;
    int32_t kind;  // KVN_DS_*
    float resolution;
};

// Downsamples the images of the page. `count` receives the number of
// images replaced; `area` (optional) is emptied and receives the union of
// the replacement images' boxes (page space). 0, a cancel (the progress's)
// 0 with the count so far, or the error code: 56 with the image library's
// text for its failures; images replaced before a failure stay replaced and
// counted, the failing image stays as it was, and no temporary file is left.
int kvnPageDownsampleImages(KVNPage* page, const KVNDownsampleSettings* settings, int32_t* count,
                            DPRect* area, KVNDownsampleStats* stats);

// The candidates among the images (paint order kept): a new array (caller
// frees with free) and their number in `count`, or none (count 0; `error`
// gets 4 when the array could not be made, else 0). Statistics are added to
// when given.
KVNDownsampleEntry* loadImageArrayWithDPI(DPPage* enginePage, const KVNDownsampleSettings* settings,
                                          DPVisObj** images, int32_t n, int32_t* count, int* error,
                                          KVNDownsampleStats* stats);
// Processes the candidates in order (see kvnPageDownsampleImages); `count`
// and `area` as there. 0, 31 for a cancel, or the error code.
int dsResampleImages(KVNPage* page, const KVNDownsampleEntry* entries, int32_t n,
                     const KVNDownsampleSettings* settings, int32_t* count, DPRect* area);
// 1 when the image's colour space has one channel (DeviceGray, CalGray,
// Pattern, Shade, one-component ICCBased, Indexed over such a base).
int dpImageIsGray(DPPage* enginePage, DPVisObj* image);

// How a result file is written.
struct KVNDownsampleOutput {
    const char* extension;  // ".jpg", ".png", ".tif" or ""
    const char* format;     // of the image library; none: as read (TIFF)
    int32_t compression;    // KVN_MAGICK_*
    int32_t quality;        // JPEG quality, 0 for none
};
// The output of a candidate of the class under the settings' kind for it
// (source coding from the image's last decode filter). Answers the
// compression.
int32_t dsChooseOutput(DPVisObj* image, int32_t kind, const KVNDownsampleSettings* settings,
                       KVNDownsampleOutput* out);
// Clips the image object where it stands to the rectangle (page space; none:
// the page's crop box); `quad` (optional) gets the clip's quad. 0 or the
// error code.
int dsClipImageToRect(DPPage* enginePage, DPVisObj* image, const DPRect* clip, DPQuad* quad);

// The image library, one image at a time. Loading with `start` starts the
// library first (and a failed load stops it again); freeing with `stop`
// stops it.
KVNMagick* dsLoadImage(const char* path, int start);
int dsSaveImage(KVNMagick* wand, const char* path, const KVNDownsampleOutput* output);
void dsFreeImage(KVNMagick* wand, int stop);
// The library's failure as this module reports it: 56 "kvndownsample.cpp
// unknown 1379 TEXT" with the library's text from the error slot.
int dsReportImageError(KVNMagick* wand);
