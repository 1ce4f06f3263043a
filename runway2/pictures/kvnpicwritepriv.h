// What the picture writers' files share: one picture being written, the
// row pipeline over the image feed, the output file written beside its
// target, and the image facts every format asks for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "dpd/content/image/dpimage.h"
#include "global/text/utils_path.h"

struct DPColour;
struct ImageFeed;
struct KVNProgress;

// The palette of an Indexed image once loaded: entry bytes (owned by the
// picture item), bytes per entry and entries (the item's fields), and the
// entries' colour-space kind.
struct PicPaletteView {
    uint8_t** bytes;
    int32_t* components;
    int32_t* entries;
    uint8_t space;
};

// One picture being written. The public writers fill it from the picture
// item and the style; the format files read it.
struct PicWriteJob {
    DPPage* page;
    DPVisObj* image;  // none for a picture made from a stream
    DPPicInfo* info;
    DPObj* data;  // the stream the feed decodes
    const char* path;
    KVNProgress* progress;
    int32_t width;  // output pixels
    int32_t height;
    float scale;
    float dpi;
    int32_t colourFormat;
    int32_t noMask;
    int32_t storedPng;    // PNG data left uncompressed
    uint32_t formatBits;  // the picture style's format
    int32_t quality;
    int32_t itemNumber;  // from 1, for the progress message
    int32_t pageNumber;  // from 1
    int32_t mirrored;
    int32_t upsideDown;
    int32_t hasMaskImage;  // drawn through a mask image: re-rendered
    std::string comment;   // expanded texts, UTF-8
    std::string copyright;
    std::string documentPath;
    PicPaletteView palette;
};

// Facts of the image the formats choose by.
struct PicImageFacts {
    uint8_t space;       // colour-space kind, ICCBased taken by its alternate
    uint8_t ownSpace;    // as declared
    int32_t components;  // of the decoded samples
    int32_t bits;        // per decoded component
    int32_t sourceWidth;
    int32_t sourceHeight;
    int32_t decodeFalls;  // the Decode array's second entry is 0
    // The feed must invert the samples it reads: a falling Decode that the
    // samples do not carry yet (the engine's held samples of 1 and 8 bits
    // carry it already, the decoded stream never does).
    int32_t invertSamples;
    int32_t imageMask;
    uint32_t stencilRGB;
    DPColour* colour;  // the image's colour record
};
int picImageFacts(const PicWriteJob* job, PicImageFacts* facts);

// The soft mask joined to the samples as one more component for one write:
// prepared unless the job says no mask; picMaskEnd gives the image its own
// samples back. `keepCMYK` keeps CMYK samples CMYK. The joined samples carry
// the image's Decode and the mask's own: nothing is inverted after.
struct PicMaskState {
    DPImageExport exported;
    int32_t active;
};
void picMaskBegin(PicWriteJob* job, PicImageFacts* facts, PicMaskState* mask, int keepCMYK);
void picMaskEnd(PicWriteJob* job, PicMaskState* mask);

// The output file: a temporary file beside the path, moved onto it by
// picOutputCommit; picOutputAbandon removes it (an existing file stays).
struct PicOutput {
    FILE* file;
    char tempPath[KVN_PATH_SIZE];
};
int picOutputOpen(PicOutput* out, const char* path);
int picOutputCommit(PicOutput* out, const char* path);
void picOutputAbandon(PicOutput* out);

// The feed over the job's picture with the flags and the output layout;
// `rowBytes` receives the size the row buffer needs. Null with the error.
ImageFeed* picFeedOpen(const PicWriteJob* job, const PicImageFacts* facts, int32_t flags,
                       int32_t components, int64_t* rowBytes);
// Mirrors the row when the picture is mirrored, at any depth.
void picMirrorRow(const PicWriteJob* job, uint8_t* row, int32_t components, int32_t bits);
// Progress after each row and the closing empty message.
void picRowProgress(const PicWriteJob* job, int32_t row);
void picRowsDone(const PicWriteJob* job);

// Re-renders an image drawn through a mask image into the path.
int picRenderMasked(PicWriteJob* job, uint32_t format);

// The palette bytes of entry `index`, the last entry for any index beyond.
const uint8_t* picPaletteEntry(const PicWriteJob* job, int32_t index);
// The job's dpi as a file can state it: within 0..`most`, 0 for no number.
// A tiny placement of a large image gives resolutions no header holds.
double picStatedDpi(const PicWriteJob* job, double most);
// The local time as the file texts state it.
std::string picCtimeNow();

// The writers over a job.
int picWritePNG(PicWriteJob* job);
int picWriteTIFF(PicWriteJob* job);
int picWriteJPEG(PicWriteJob* job);
int picWriteBMP(PicWriteJob* job);

// The Indexed colour's palette into the view (CMYK entries converted to
// RGB); 0 without a lookup table, else 0 or the error code.
int picPaletteLoad(DPPage* page, DPColour* colour, PicPaletteView* view);
// A row of `bits`-bit indices into palette colour bytes.
void picPaletteExpand(uint8_t* out, const uint8_t* in, int64_t inBytes, int32_t bits,
                      const PicPaletteView* view);
