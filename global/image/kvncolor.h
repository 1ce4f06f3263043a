// Colour conversion between Lab, RGB, CMYK and grey for the whole system:
// pixel buffers, single colours, colour strings, one-bit dithering of grey
// rows and the HSV round trip. Conversions go through Little CMS transforms
// when kvnColorInit made them and fall back to fixed formulas otherwise, so
// every conversion yields a value.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

// The CMYK profile callers use when their configuration names none.
#define KVN_DEFAULT_CMYK_PROFILE "profiles/USWebCoatedSWOP.icc"

// Frees earlier handles, opens the RGB profile (the built-in sRGB one for
// null) and, with a non-empty CMYK path, that profile, then builds the
// transforms. 0, or 5 (a profile cannot be opened) or 16 (a transform cannot
// be made) with nothing left behind.
int kvnColorInit(const char* rgbProfilePath, const char* cmykProfilePath);
// Frees all nine handles; safe to call repeatedly.
void kvnColorFreeTransforms();

// Buffer conversions, 8 bits per channel, interleaved. `length` is the input
// length in bytes; output may be the input (for CMYK to RGB it then keeps 4
// bytes per pixel of room and uses the first 3). Lab bytes are Little CMS's
// 8-bit encoding: L 0..255 for 0..100, a and b offset by 128.
void convertLabtoRGB(uint8_t* rgb, const uint8_t* lab, int64_t length);
void convertCMYKtoRGB(uint8_t* rgb, const uint8_t* cmyk, int64_t length);
// Only through Little CMS; does nothing without the transform.
void convertRGBtoLab(uint8_t* lab, const uint8_t* rgb, int64_t length);
// Whether the process has the RGB-to-Lab transform convertRGBtoLab uses.
bool kvnColorHasRGBtoLab();

// Single colours, components 0..1; a Lab colour as L/100 and (a + 128)/255,
// (b + 128)/255.
void convertLabColourToRGB(float* r, float* g, float* b, float l, float a, float bLab);
void convertCMYKColourToRGB(float rgb[3], const float cmyk[4]);
void convertRGBColourToCMYK(float cmyk[4], const float rgb[3]);

// Grey 0..1 of a colour of `kind` components: 3 RGB, 4 CMYK; any other kind
// answers the first component.
float kvnColorToGray(int32_t kind, const float* colour);
// Bits 16..23, 8..15 and 0..7.
void kvnColorUnpackRGB(uint32_t packed, uint8_t* r, uint8_t* g, uint8_t* b);
// "black", or up to six hexadecimal digits after leading characters that are
// neither letters nor digits, as 0xRRGGBB; reading stops at the end, at ";"
// or at the first character that is not a hexadecimal digit.
uint32_t kvnColorStringToRGB(const ichar* text);

// Floyd-Steinberg to one bit: `row` holds `count` grey bytes and receives the
// packed bits (most significant first; 1 = white, or black with `invert`).
// `carried` (count floats) carries the error to the next row; `scratch`
// (count floats) is working room. `nothingCarried` is read (the carried row
// is ignored when set) and set when this row diffused no error.
void kvnColorDitherRow(uint8_t* row, float* carried, float* scratch, int32_t count, int invert,
                       int* nothingCarried);

// Byte HSV, hue 0..255 around the circle.
void kvnColorRGBtoHSV(uint8_t hsv[3], const uint8_t rgb[3]);
void kvnColorHSVtoRGB(uint8_t rgb[3], const uint8_t hsv[3]);
