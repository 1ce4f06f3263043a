// Colours brought into a form a renderer, an exporter or a text style can
// use: a record in a device space, packed 8-bit RGB, DeviceGray, DeviceRGB or
// DeviceCMYK records; and the small tests and adjustments on colours (black,
// fade, needs conversion). The numeric conversions themselves are those of
// global/image/kvncolor.h (colour profiles when configured, fixed formulas else).
//
// "Black" below means: kind DeviceGray, count 1, component 0 written into the
// output, the output's other fields left as they were.
#pragma once

#include <cstdint>

#include "dpd/content/colour/dpcolour.h"

// The colour in a device space (or CalGray/CalRGB/CalCMYK, which pass
// unchanged). The page (or none) gives the parse context that runs tint
// transforms and the document that holds Indexed tables; without them
// Separation, DeviceN and unloaded Indexed colours become black. Pattern and
// Shade give black, Bad Space or an unknown kind an all-zero record. With a
// convertible flag asked for, a Separation or DeviceN colour whose colourant
// is "None" sets it to 0 and leaves the output untouched; otherwise the flag
// is 1. Separation and ICCBased colours write their values into their base
// record on the way. Always 0.
int dpColourToDeviceColour(DPPage* page, DPColour* out, DPColour* colour, int* convertible);
// The colour as 0xRRGGBB: resolved as above (Separation and DeviceN through
// their tint transform whatever the colourant), components clamped into 0..1,
// each x 255 rounded half away from zero. Always 0.
int dpColourToRGBInt(DPPage* page, uint32_t* out, DPColour* colour);
// DeviceGray, DeviceRGB and DeviceCMYK forms. ICCBased, Separation and
// DeviceN with a base convert their base as it stands; kinds with nothing to
// convert are copied unchanged. Pattern and Shade give DeviceCMYK black in
// the CMYK form.
void dpColourToGray(DPColour* out, const DPColour* colour);
void dpColourToRGB(DPColour* out, const DPColour* colour);
void dpColourToCMYK(DPColour* out, const DPColour* colour);
// Lab kept as the records keep it (L/100, (a + 128)/255, (b + 128)/255).
void dpLabToRGB(float* r, float* g, float* b, float l, float a, float bLab);
// 1 when the colour is black: gray-like and Lab below 0.01, RGB all three
// below 0.01, ICCBased every component at most 0.01, CMYK with K above 0.99
// or C, M and Y all above 0.99; none, Bad Space and kinds above ICCBased are
// not black.
int dpColourIsBlack(const DPColour* colour);
// Lightens a DeviceRGB colour in place (c + 0.8 x (1 - c)); others untouched.
void dpColourFade(DPColour* colour);
// 1 for Lab, ICCBased, Separation, DeviceN, Indexed, Pattern and Shade.
int dpColourNeedsConversion(const DPColour* colour);
