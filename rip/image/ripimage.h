// Image rendering: an image object's samples (or an image mask painted in
// its fill colour) drawn into the band through the inverse of its device
// matrix. The device quadrilateral is scanned row by row (ripimagescan.h);
// each covered span goes to a row renderer that steps through the image,
// fetches and averages samples, converts them to the device and writes runs
// of packed pixels. Also the image data source that reads an image's
// decoded stream when nothing holds its samples yet.
#pragma once

#include <cstdint>

#include "dpd/content/colour/dpcolour.h"
#include "rip/job/riprender.h"

struct DPImageData;
struct DPStream;
struct DPArray;
struct ImageRenderState;
struct RipColourMemo;

// The inverse of a device image matrix as a 3 x 3 affine matrix
// {a, b, 0, c, d, 0, e, f, 1}: (s, t) = (a x + c y + e, b x + d y + f).
struct RipInverseMatrix {
    float a, b, zero1;
    float c, d, zero2;
    float e, f, one;
};

// A row renderer: device row y, the span's columns [x0, x1). The span's
// true ends and their sample coordinates are in the state.
typedef void (*RipImageRowFn)(ImageRenderState* st, RenderContext* ctx, const DPPoint* quad,
                              int32_t y, int32_t x0, int32_t x1);

// Images whose decoded samples would pass this many bytes are not drawn.
constexpr int64_t kRipImageMaxBytes = int64_t(1) << 30;

// One draw of one image, on the drawing function's stack.
struct ImageRenderState {
    DPVisObj* image;
    DPPicInfo* info;
    DPImageData* data;
    int32_t bits;   // per component
    int32_t comps;  // per sample
    uint8_t isMask;
    uint8_t indexed;
    uint8_t invertIndex;  // 2- and 4-bit indexes run backwards under the Decode
    int32_t width;        // samples
    int32_t height;
    int64_t rowBytes;
    int64_t totalBytes;
    int64_t firstRow;  // always 0: the whole image is held
    const uint8_t* samples;
    int64_t heldBytes;  // what the samples hold (short data end early)
    uint8_t* line;      // packed device pixels of one run
    int64_t lineBytes;
    DPColour sample;       // the current sample in the image's colour space
    DPColour paint;        // device paint colour of an image mask (0..255)
    DPColour device;       // the current sample on the device (0..255)
    int32_t devicePaints;  // 0 when the current sample paints nothing
    const RipInverseMatrix* inverse;
    DPMatrix forward;                      // the device image matrix the inverse undoes
    float edgeAx, edgeAy, edgeBx, edgeBy;  // edge anchors, device pixels
    float maxX, minX;                      // the quad's x range
    // The span's true ends (device pixels) and their sample coordinates,
    // fractions kept.
    double spanLo, spanHi;
    double ua, va, ub, vb;
    RipImageRowFn rowRenderer;
    DPArray* colourKey;
    float objectOpacity;
    RipColourMemo* memo;  // converted colours of recent samples, or none
    int32_t cancelled;
    // The mask image chained to the image (its SMask or Mask stream) over
    // the same unit square, or none: its samples give each pixel's alpha.
    ImageRenderState* mask;
};

// The inverse of the matrix {a, b, c, d, e, f} (x' = a x + c y + e,
// y' = b x + d y + f): a new record (tag "calcInverseMatrix") the caller
// frees, or none when the determinant is exactly 0 (nothing recorded).
RipInverseMatrix* ripCalcInverseMatrix(const float* matrix);

// Draws the image whose four device corners (page units through the device
// matrix, sorted top first) are given, with the inverse of its device
// matrix. An image mask paints its fill colour. 0 or the error: 17 for an
// image whose decoded samples would pass 1 GiB (nothing allocated), 1
// "Image data exhausted" when its stream is short.
int ripRenderImage(const DPPoint* quad, DPVisObj* image, RenderContext* ctx,
                   const RipInverseMatrix* inverse);
// The same without pre-loading (the data source reads the samples), for
// images inside Type 3 glyphs: upright images take the upright runs.
int ripRenderImageDirect(const DPPoint* quad, DPVisObj* image, RenderContext* ctx,
                         const RipInverseMatrix* inverse);
// The row renderer a draw uses: the pattern-mode pair while a pattern is
// drawn, the upright runs for upright images drawn directly, else the
// sampled-image or stencil renderer.
RipImageRowFn ripImageRowRendererFor(const RenderContext* ctx, const ImageRenderState* st,
                                     int direct);
// Asks the engine to read the image's samples ahead of use; 0 or the error.
int ripImagePreload(RenderContext* ctx, DPVisObj* image);
// The image's samples: those it holds, else `count` bytes read through the
// data source and kept with the image. None with 1 "Image data exhausted"
// for a short stream, or with the engine's error.
const uint8_t* ripImageLoadData(DPVisObj* image, int64_t count);

// Row renderers of sampled images and of image masks (1 - sample paints).
void ripImageRowRenderer(ImageRenderState* st, RenderContext* ctx, const DPPoint* quad, int32_t y,
                         int32_t x0, int32_t x1);
void ripStencilRowRenderer(ImageRenderState* st, RenderContext* ctx, const DPPoint* quad, int32_t y,
                           int32_t x0, int32_t x1);
// The byte and bit of the sample under (u, v), rows and columns outside
// the image repeating its edges; 0 when the held data do not reach it.
int ripImageSamplePosition(const ImageRenderState* st, double u, double v, int64_t* byte,
                           int32_t* bit);
// Leaves the sample at (u, v) in st->sample: the index of an Indexed image,
// else the components on 0..1, averaged over the footprint of one device
// pixel (du, dv samples a pixel) for 1, 8 and 16 bits. The byte and bit
// position name the sample under (u, v).
void ripImageSample(ImageRenderState* st, int64_t bytePos, int32_t bitPos, double du, double dv,
                    double u, double v);
// st->sample on the device into st->device (st->devicePaints 0 when it
// paints nothing); 0 or the colour set-up's error.
int ripImageConvertSample(ImageRenderState* st, RenderContext* ctx);

// The data source: the image's decoded stream opened (and its Decode array
// read into its record), the bytes read with the Decode inversion applied,
// and the feeds closed. None / a short count on failure.
DPStream* ripImageDecodeFeed(DPVisObj* image);
int64_t ripImageReadRows(DPVisObj* image, DPStream* feed, uint8_t* buffer, int64_t count);
void ripImageCloseFeed(DPStream* feed);

// The alpha (0..1) the chained mask gives the image's pixel at sample
// position (u, v), stepping (du, dv) samples a device pixel: a soft mask's
// grey value, or 1 - sample of a stencil mask; 1 without a mask.
float ripImageMaskAlpha(ImageRenderState* st, double u, double v, double du, double dv);

// Fills the state for one draw (no samples, no line buffer yet); 0 or the
// error of the mask's paint colour.
int ripImageStateInit(ImageRenderState* st, RenderContext* ctx, DPVisObj* image,
                      const RipInverseMatrix* inverse);
// Frees what the state owns (line buffer, colour memo).
void ripImageStateFree(ImageRenderState* st);
