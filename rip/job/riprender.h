// The rasteriser's front door: the render request a caller fills, the
// per-render context, the nine drawing callbacks through which the walk
// reaches the drawing code, and the render entry that runs the band passes.
#pragma once

#include <cstdint>

#include "dpd/content/colour/dpcolour.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"

struct DPDOC;
struct DPPage;
struct DPVisObj;
struct DPPicInfo;
struct KVNImageStream;
struct KVNProgress;
struct PatternTile;
struct RipPatternEdits;
struct RenderContext;
struct RipAAEngine;
struct RenderJob;
struct RipOutput;

// Output-format codes (character codes).
enum : int32_t {
    RIP_FORMAT_PNG = ' ',
    RIP_FORMAT_BMP = '/',
    RIP_FORMAT_TIFF = 'E',
    RIP_FORMAT_TIFF_APPEND = 'M',
    RIP_FORMAT_RAW = 'c',
    RIP_FORMAT_JPEG = 'f',
};

// Colour-device codes.
enum : int32_t {
    RIP_DEVICE_RGB = 5,
    RIP_DEVICE_BGRX = 15,
    RIP_DEVICE_RGBX = 39,
    RIP_DEVICE_MASK = 42,  // one byte a pixel: the masks of transparency groups
    RIP_DEVICE_MONO = 99,
    RIP_DEVICE_GREY = 100,
    RIP_DEVICE_GREY_DITHER = 101,
    RIP_DEVICE_CMYK = 211,
};

// Largest output side in pixels; larger sizes are refused before anything
// is created.
enum { RIP_MAX_OUTPUT_SIDE = 100000 };

// Filled by the caller (zeroed first); the renderer only reads it, but for
// the note it writes through annotationsLeftOut.
struct RenderRequest {
    DPDOC* document;
    DPPage* page;  // none: nothing is rendered and the call succeeds
    char outputPath[512];
    const char* fontsDir;
    int32_t format;
    int32_t device;
    int32_t jpegQuality;
    KVNImageStream* imageStream;  // an open TIFF stream this page is added to, or none
    const DPRect* area;           // in the page's displayed space
    float outputWidth;            // pixels; the absolute value, truncated
    float outputHeight;
    int32_t resolution;  // dpi written into the file; 0 means 72
    const char* imageText1;
    const char* imageText2;
    int32_t bandBudget;  // kilobytes
    uint8_t imagePlaceholders;
    uint8_t noText;
    uint8_t spare;
    uint8_t glyphSizeLimit;
    KVNProgress* progress;
    float progressShare;
    uint8_t callerMessage;  // 1: the caller put up its own progress message
    uint8_t outlineClipPaths;
    void* extraWriter;
    int32_t printing;
    int32_t subPixelHinting;
    int32_t noAnnotations;
    int32_t identityMatrix;  // with format 'E': no page rotation or box offset
    const char* highlightFont;
    // None, or where a successful render says what it left out: set to 1
    // when the page's annotations were not drawn (their records are not
    // available yet), else 0.
    uint8_t* annotationsLeftOut;
};

// A flattened point of a polygon (four 32-bit words): device pixels once
// the path is transformed; subpathEnd marks the last point of a sub-path,
// closing a point appended to close one.
struct RipPoint {
    float x;
    float y;
    int32_t subpathEnd;
    int32_t closing;
};

// The nine drawing callbacks, in slot order; each answers 0 or an error code.
// The pass-through values of slot 2 are handed on unchanged by the walk.
struct RipCallbacks {
    int (*beginPage)(RenderContext* ctx, const DPRect* mediaBox, const DPRect* cropBox);
    int (*drawText)(RenderContext* ctx, DPVisObj* text, DPQuad* quad, void* font, void* rawFont,
                    void* glyphs, void* collect);
    int (*paintPath)(RenderContext* ctx, intptr_t a, intptr_t b, DPVisObj* path, int clip,
                     int second);
    int (*saveClip)(RenderContext* ctx);
    int (*restoreClip)(RenderContext* ctx);
    int (*drawImage)(RenderContext* ctx, DPQuad* quad, DPVisObj* image, DPPicInfo* info);
    int (*strokePolygon)(RenderContext* ctx, const RipPoint* points, int32_t count,
                         const DPColour* colour, float lineWidth);
    int (*fillPolygon)(RenderContext* ctx, const RipPoint* points, int32_t count,
                       const DPColour* colour, float lineWidth);
    int (*endBand)(RenderContext* ctx);
};

// Writers of a colour device (rip/write/ripwriters.h holds their rules). Pixel,
// span and row writers take band-relative columns and rows; colours are
// device components on the 0..255 scale.
typedef void (*RipPutPixelFn)(RenderContext* ctx, int32_t x, int32_t row, const DPColour* colour);
typedef void (*RipPutTilePixelFn)(RenderContext* ctx, PatternTile* tile, int32_t x, int32_t y,
                                  const DPColour* colour);
typedef void (*RipPutSpanFn)(RenderContext* ctx, int32_t x, int32_t row, int32_t count,
                             const DPColour* colour);
typedef void (*RipFillRectFn)(RenderContext* ctx, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                              const DPColour* colour);
typedef void (*RipBeginRunFn)(RenderContext* ctx, int32_t first, int32_t reference);
typedef void (*RipPutRowFn)(RenderContext* ctx, const uint8_t* packed, int32_t count, int32_t x,
                            int32_t row);
typedef uint8_t* (*RipPackPixelFn)(RenderContext* ctx, uint8_t* at, DPColour* colour);

struct DeviceWriters {
    RipPutPixelFn putPixel;
    RipPutTilePixelFn putTilePixel;
    RipPutSpanFn putSpan;
    RipFillRectFn fillRect;
    RipPutPixelFn patternPixel;
    RipPutSpanFn patternSpan;
    RipFillRectFn fillRectAlt;
    RipBeginRunFn beginRun;
    RipPutRowFn putRow;
    RipPackPixelFn packPixel;
};

// One mask bitmap of the soft-mask stack: one byte per pixel.
struct RipMaskBitmap {
    uint8_t* bytes;
    int32_t width;
    int32_t height;
};

// One saved clip state: the clip map in force (shared, not copied), the
// clip box and whether the map is consulted.
struct ClipState {
    uint8_t* clipMap;
    DPRect clipBox;
    int32_t clipMapInUse;
};

enum { RIP_CLIP_STACK_SIZE = 256, RIP_SPARE_CLIP_MAPS = 4 };

// Whole-pixel box, y upwards.
struct RipDeviceBox {
    int32_t top;
    int32_t bottom;
    int32_t left;
    int32_t right;
};

// The band writer and the finish operation of an output format. The finish
// operation is told whether the render failed, so that it removes what the
// render created.
typedef int (*RipBandWriterFn)(RenderContext* ctx);
typedef int (*RipFinishFn)(RenderContext* ctx, int failed);

// Progress of the band passes.
struct RipProgress {
    KVNProgress* progress;
    uint8_t callerMessage;
    float share;
    float stepWeight;
    float accumulated;
    int32_t objects;  // objects of the list that are not suppressed
    int32_t done;     // objects drawn so far
    float increment;
    int32_t lastPercent;  // -1 before the first report
    char fileName[256];
};

// One per render (allocation tag "RENDER"); freed before ripRenderPage returns.
struct RenderContext {
    // Page and walk state.
    DPPage* page;
    DPVisObj* current;
    DPVisObj* previous;
    DPVisObj* listHead;
    RenderJob* job;

    // Band and clip state.
    uint8_t* bandBitmap;
    uint8_t* clipMap1;
    uint8_t* clipMap2;
    int32_t clipMapBytes;
    int32_t clipRowBytes;
    int32_t clipMapFresh;
    int32_t clipBypass;
    void* currentFont;
    KVNImageStream* imageStream;
    uint32_t bandBudget;  // bytes
    int32_t bandNumber;
    int32_t bandHeight;
    int32_t bandEndRow;
    int32_t bandTopRow;
    int32_t areaWidth;  // whole points
    int32_t areaHeight;
    float requestedHeight;  // pixels
    float requestedWidth;
    int32_t fullBandRows;
    int32_t bandCount;
    int32_t bandBytes;

    // Geometry.
    float xScale;
    float yScale;
    DPRect renderArea;
    RipDeviceBox deviceBox;
    DPRect clipBox;
    DPRect clipBoxPixels;
    DPRect bandBox;
    int32_t outputHeight;
    int32_t outputWidth;
    uint16_t paintOp;
    PatternTile* tileStack;

    // Current writers.
    RipPutPixelFn currentPixel;
    RipPutSpanFn currentSpan;
    RipFillRectFn currentRect;
    void* currentExtra;

    // Clip-state stack.
    ClipState clipStack[RIP_CLIP_STACK_SIZE];
    // Private clip maps given back by restores, kept for the band's next
    // clips: a map is above the C library's mapping threshold, so one taken
    // afresh costs a mapping, its page faults and an unmapping.
    uint8_t* spareClipMaps[RIP_SPARE_CLIP_MAPS];
    int32_t spareClipMapCount;
    uint8_t clipShared;
    int32_t clipMapInUse;
    int32_t clipDepth;

    // Dither state of device 101.
    uint8_t* ditherErrorRow;
    uint32_t ditherState;

    RipCallbacks callbacks;

    // Device description.
    uint8_t device;
    uint8_t deviceBitsPerPixel;
    uint8_t ditherGray;
    float glyphOversampling;
    int32_t deviceComponents;
    DeviceWriters writers;
    void* extraWriter;
    PatternTile* currentTile;
    int32_t patternMode;

    // Output.
    RipBandWriterFn bandWriter;
    RipFinishFn finish;
    uint8_t append;
    const char* outputPath;
    const char* fontsDir;
    int32_t resolution;
    int32_t jpegQuality;
    const char* imageText1;
    const char* imageText2;
    RipOutput* output;  // what the band writers hold open between bands

    // Drawing aids.
    KVNBuff* scratchText;
    uint8_t spare;
    uint8_t glyphSizeLimit;
    int32_t type3GlyphMode;
    uint8_t noText;
    KVNChain* arena;
    const char* highlightFont;
    DPColour defaultColours[2];  // fill, stroke
    uint8_t outlineClipPaths;
    uint8_t imagePlaceholders;

    // Progress.
    KVNProgress* progressObj;
    int32_t cancelled;
    uint8_t callerMessage;
    float progressShare;
    RipProgress progress;

    // Flags and compositing.
    int32_t sizeFromPixels;
    DPMatrix deviceMatrix;
    int32_t forceOpaque;
    float opacity;
    uint8_t blendMode;
    // The innermost transparency group begun (rip/group/ripgroup.h), and
    // whether a shape mask is being drawn.
    void* groupState;
    int32_t shapeMaskDrawing;
    // The group whose children are being drawn into its own bitmap: the
    // ExtGState entries they share with it are not applied again.
    DPVisObj* isolatedGroup;
    // Group bitmaps and clip maps given back, kept for reuse (ripgroup).
    void* groupPool;
    int32_t printing;
    uint8_t subPixelHinting;
    int32_t noAnnotations;
    int32_t guidePass;
    int32_t annotPass;
    int32_t parseStatus;

    // Glyph, polygon and preview state of the drawing code.
    int32_t glyphMode;
    int32_t drawGlyphsDirect;
    int32_t glyphSlot;
    int32_t storedFontIds;  // the last stored-font id handed out (from 1 a render)
    float pendingGlyphX;
    float pendingGlyphY;
    DPVisObj* clipGroupPath;
    int32_t paintingClipGroupPath;

    // Outline and Type 3 glyph state (rip/text): the factor on outline
    // deltas (the oversampling of a cached glyph), whether this text's glyphs
    // are cached at glyphOversampling, whether cached outlines are fitted to
    // their alignment zones (top and bottom heights, glyph units, already
    // times the oversampling), the centring and skip flags, whether a glyph
    // interpreter is live, the pending text clip (page space) and the
    // innermost band state a cached Type 3 glyph saved (put back after a
    // fault by the object's guard).
    float glyphScale;
    uint8_t oversampledMap;
    uint8_t heightFitting;
    uint8_t centreGlyph;
    uint8_t skipGlyph;
    uint8_t glyphExecState;
    int32_t blueHeights[2];
    DPVisObj* textClipPath;
    void* type3Saved;
    // Type 3 glyphs drawn where they stand, kept parsed for the render.
    void* type3Direct;

    // The first service met that is not available yet: a render that left
    // something undrawn for that reason says so instead of succeeding.
    int32_t pendingSeen;
    char pendingText[256];

    // The first image whose drawing failed: the rest of the page is drawn
    // and the render then fails naming the image and the reason.
    int32_t imageFailed;
    char imageFailure[320];

    // Set when the page's annotations and form fields were left undrawn
    // because their records are not available yet: a note, not a failure.
    uint8_t annotationsLeftOut;

    // Writer state: per-channel opacities of sub-pixel glyph coverage, the
    // byte the mask writers store, the bit of the next packed one-bit pixel,
    // and the soft-mask stack.
    int32_t channelOpacityOn;
    float channelOpacity[3];
    uint8_t maskFillByte;
    int32_t bitPhase;
    RipMaskBitmap* maskStack;
    int32_t maskIndex;

    // Polygon state: the shared point buffer of RipPoint records and the
    // sub-path ends of the path being painted (index of each last point).
    KVNBuff* pointBuffer;
    int32_t subpathEndCount;
    int32_t* subpathEnds;

    // Clip saves refused past the deepest one; their restores are ignored.
    int32_t clipOverflow;

    // Preview state: the changed area not yet reported (all zero when
    // empty), the largest line width met and the processor time of the last
    // report (microseconds).
    DPRect previewArea;
    float previewLineWidth;
    int64_t previewClock;

    // The AGG working set of the anti-aliased strokes and clip paths, made
    // on first use and freed with the context.
    RipAAEngine* aaEngine;

    // What the pattern code changed in the page's lists, undone when the
    // render ends (rip/paint/rippattern.h).
    RipPatternEdits* patternEdits;
};

// Renders the request's page: 0 or an error code. No request or no page: 0
// and nothing is done.
int ripRenderPage(const RenderRequest* request);
// The same with the given callbacks in place of the drawing code's.
int ripRenderPageWith(const RenderRequest* request, const RipCallbacks* callbacks);
int renderPage(const RenderRequest* request);
// The drawing code's callbacks in slot order.
void ripDefaultCallbacks(RipCallbacks* out);
// Fills the context from the request; 0 or the error code.
int ripInitContext(RenderContext* ctx, const RenderRequest* request);
// Frees what the context owns and the job; not the context record itself.
void ripFreeContext(RenderContext* ctx, RenderJob* job);
// Scales, output size and device box from the requested size and area (done
// on the first band); error 19 "zero height or width of output" when a side
// comes out as zero pixels.
int ripSetupGeometry(RenderContext* ctx);
// Remembers an error 26 in the slot as something left undrawn, and clears it.
void ripNotePending(RenderContext* ctx);
// Keeps the document's stored-font cache within 4,999 glyphs and 100 MiB:
// drops the least recently used unlocked stored font, or the whole cache
// when it holds a single font and that one is unlocked. 1 when something
// was dropped or the cache holds a single font, else 0.
int ripTrimFontCache(RenderContext* ctx, DPDOC* doc);
