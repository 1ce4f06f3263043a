// The picture style: how pictures and rendered page areas become image
// files (format, colour format, JPEG quality, scaling, comment and copyright
// templates, render limits, an open multi-page TIFF file), read from the
// "IMAGE STYLE" section or set in code; and the output size and resolution
// of a picture under a style.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct KVNImageStream;
struct KVNPrefs;
struct PicItem;
struct Runway;
struct StyleObject;

// File-format bits.
enum : uint32_t {
    KVN_PIC_JPEG = 0x1,
    KVN_PIC_EPS = 0x2,
    KVN_PIC_TIFF = 0x4,
    KVN_PIC_PNG = 0x10,
    KVN_PIC_BMP = 0x20,
    KVN_PIC_PROGRESSIVE = 0x40,
    KVN_PIC_PREVIEW = 0x80,
    KVN_PIC_INCLUDE_OPI = 0x100,
    KVN_PIC_FAX3 = 0x200,
    KVN_PIC_FAX4 = 0x400,
    KVN_PIC_CONVERT_CMYK = 0x1000,
    KVN_PIC_CONVERT_LAB = 0x2000,
    KVN_PIC_MULTI_PAGE = 0x400000,
};

// Colour formats.
enum : int32_t {
    KVN_PIC_BITMAP = 1,
    KVN_PIC_DITHERED = 2,
    KVN_PIC_GREY = 3,
    KVN_PIC_RGB = 4,
    KVN_PIC_CMYK = 5,
};

// Scale modes.
enum : int32_t {
    KVN_PIC_SCALE_NONE = 0,
    KVN_PIC_SCALE_SET = 1,
    KVN_PIC_SCALE_MAX = 2,
    KVN_PIC_SCALE_PERCENT = 3,
    KVN_PIC_SCALE_REZ = 4,
};

enum { KVN_PIC_TEXT_SIZE = 100, KVN_PIC_PROFILE_SIZE = 512 };

struct PicStyle {
    uint32_t format;       // file-format bits; 0x3001 by default
    int32_t colourFormat;  // KVN_PIC_BITMAP … KVN_PIC_CMYK; -1 after an unknown name
    int32_t quality;       // JPEG quality
    int32_t aliasLimit;    // handed to the rasteriser with renders
    int32_t greekLimit;
    float xScale;  // values of the scale mode
    float yScale;
    int32_t minPixelWidth;  // smallest picture the picture macros write
    int32_t minPixelHeight;
    int32_t scaleMode;
    int32_t transparent;                 // renders to RGB keep an alpha channel
    int32_t noMask;                      // embedded images are written without their soft mask
    int32_t storedPng;                   // PNG data left uncompressed (files read back at once)
    ichar comment[KVN_PIC_TEXT_SIZE];    // template of the file comment
    ichar copyright[KVN_PIC_TEXT_SIZE];  // template of the copyright text
    char cmykProfile[KVN_PIC_PROFILE_SIZE];
    KVNImageStream* openStream;  // the multi-page TIFF kept open between renders
    int32_t dpi;                 // output resolution set in code, 0 for none
    const char* renderFont;      // borrowed font name for renders
};

// A style with the defaults; null with 4 "KVNPicStyle object".
PicStyle* kvnPicStyleCreate();
// Finishes and frees the open stream, then the style; null allowed.
void kvnPicStyleFree(PicStyle* style);
void kvnPicStyleCloseStream(PicStyle* style);
// Releases the process colour transforms made for the style's CMYK profile
// (conversions fall back to the fixed formulas); nothing when it names none.
void kvnPicStyleDropTransform(PicStyle* style);

// "IMAGE STYLE" through the runway's expanding getters: 0, 14 "No such file
// format '%s'" or 12 "Unknown scale mode requested '%s'" (loading stops
// there); an unknown colour format records 14 and stores -1.
int kvnPicStyleLoad(Runway* runway, PicStyle* style, const KVNPrefs* prefs);
// "IMAGE STYLE" with the plain getters, each file format a boolean key of
// its own; 0 or 12.
int kvnPicStyleLoadPrefs(PicStyle* style, const KVNPrefs* prefs);

void kvnPicStyleSetFormat(PicStyle* style, uint32_t bits);
void kvnPicStyleSetTransparent(PicStyle* style, int32_t flag);
void kvnPicStyleSetDPI(PicStyle* style, int32_t dpi);
void kvnPicStyleSetScale(PicStyle* style, int32_t mode, float x, float y);
void kvnPicStyleSetGreekLimit(PicStyle* style, int32_t limit);
// The pointer is kept; the text is not copied.
void kvnPicStyleSetRenderFont(PicStyle* style, const char* name);
// By name (case ignored): 0, or 14 "No such colour format '%s'"; a null style
// or name changes nothing. By code: 0, or 19 "Render colour format" outside
// 1 to 5 (the code is stored either way).
int kvnPicStyleSetColourFormat(PicStyle* style, const char* name);
int kvnPicStyleSetColourCode(PicStyle* style, int32_t code);
const char* kvnPicStyleGetCMYKProfile(const PicStyle* style);
// "jpeg", "tiff", "bmp" (BMP without PNG) or "png".
const char* kvnPicGetExtension(const PicStyle* style);

// Output pixel size and resolution of a picture item under the picture
// style; the caller presets 0, 0 and 72, and an item without displayed size
// or resolution leaves them. Always 0.
int picComputeResolution(const PicStyle* style, PicItem* item, int32_t* width, int32_t* height,
                         float* dpi);
// The horizontal and vertical scale percentages of a style object's
// pictures: the factors of "Percent" mode, else 100.
void picStyleGetScale(StyleObject* style, float* horizontal, float* vertical);
