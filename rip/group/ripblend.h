// The blend function of every writer and group compositor: the separable
// modes one component at a time, the non-separable ones (Hue, Saturation,
// Color, Luminosity) over a whole pixel. Mode numbers are the object's
// blend-mode byte (dpd/content/colour/dpopacity.h); values run 0..1.
#pragma once

#include <cstdint>

// Source s over backdrop b at alpha a under the mode:
// (1 - a) x b + a x B(s, b). With keep set the blended value B is the source
// itself (a backdrop nothing has painted yet takes the source). A
// non-separable mode over one component is the grey case: Luminosity gives
// the source, Hue, Saturation and Color the backdrop. Unknown modes blend
// as Normal.
float ripBlend(int mode, int keep, float s, float b, float a);

// One pixel of `count` components (1 grey, 3 RGB, 4 CMYK with ink amounts)
// blended into out (which may be b). The non-separable modes mix RGB by
// luminance and saturation; CMYK goes through the complements of C, M and
// Y, with K taken from the backdrop (Luminosity: from the source).
void ripBlendPixel(int mode, int keep, const float* s, const float* b, int count, float a,
                   float* out);

// 1 for the modes that need the whole pixel.
inline bool ripBlendIsNonSeparable(int mode) { return mode >= 11 && mode <= 14; }
