// Colour conversions and colour tests.
#include "dpd/content/colour/dpcolourconv.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dpd/page/dppage.h"
#include "global/core/kvnerror.h"
#include "global/image/kvncolor.h"

namespace {

// Bases and alternates refer to one another; a chain deeper than this is a
// loop in the file.
constexpr int kMaxDepth = 10;

void setBlack(DPColour* out) {
    out->space = DP_CS_DEVICE_GRAY;
    out->count = 1;
    out->comps[0] = 0;
}

// The calibrated kinds share a test with their device kinds, so CalRGB, for example, goes through
// the same formulas as DeviceRGB and its calibration plays no part here.
bool isGrayKind(uint8_t k) { return k == DP_CS_DEVICE_GRAY || k == DP_CS_CAL_GRAY; }
bool isRGBKind(uint8_t k) { return k == DP_CS_DEVICE_RGB || k == DP_CS_CAL_RGB; }
bool isCMYKKind(uint8_t k) { return k == DP_CS_DEVICE_CMYK || k == DP_CS_CAL_CMYK; }
// True when the conversion must follow the base record instead of the colour's own components.
// Without a base these kinds match no conversion branch and are copied as they are.
bool convertsThroughBase(const DPColour* c) {
    return c->base &&
           (c->space == DP_CS_ICC || c->space == DP_CS_SEPARATION || c->space == DP_CS_DEVICE_N);
}

// Caps the record's count at the size of the component array, so loops over the components stay
// inside it whatever the record claims.
int32_t compCount(const DPColour* c) { return std::min<int32_t>(c->count, DP_COLOUR_MAX_COMPS); }

// Replaces the kind, the count and the first components. Slots past the count keep their old
// values, and nothing is range-checked, so the count must fit the array.
void setComps(DPColour* out, uint8_t kind, const float* values, uint8_t count) {
    out->space = kind;
    out->count = count;
    std::copy(values, values + count, out->comps);
}

// The Indexed entry of the colour's first component, from the table of the
// chain's device record; false when there is no table.
bool lookUpIndexed(DPPage* page, DPColour* out, DPColour* colour) {
    // The looked-up record describes the table: its kind and count are those of the entries, and
    // its lookup holds count bytes for each entry.
    DPColour* held = dpColourIndexedLookup(page, colour);
    if (!held) {
        kvnErrorTolerate("an Indexed colour without a readable table draws black");
        return false;
    }
    // The table's own entry count wins; the colour's count serves when the table has none.
    int32_t entries = held->entryCount ? held->entryCount : colour->entryCount;
    if (!held->lookup || entries <= 0) return false;
    // A colour without components reads entry 0. With 256 entries, 7.9 reads entry 7, 300 reads
    // entry 255 and -2 reads entry 0.
    float v = colour->count ? colour->comps[0] : 0.0f;
    // Truncated toward zero and limited to the table, NaN reading entry 0.
    int32_t index = std::isnan(v) ? 0 : int32_t(std::clamp(v, 0.0f, float(entries - 1)));
    // Starting from the table's record gives the result the kind and count of the entries, no
    // longer Indexed. It is built aside, so the colour is fully read before the output is written.
    DPColour result = *held;
    int32_t n = compCount(held);
    // With 3 components, entry 2 sits at bytes 6, 7 and 8, and a byte of 255 becomes 1.0. The
    // stride uses the uncapped count, so entries stay aligned even when fewer components are
    // copied.
    for (int32_t i = 0; i < n; i++)
        result.comps[i] = held->lookup[size_t(index) * size_t(held->count) + size_t(i)] / 255.0f;
    *out = result;
    return true;
}

void toRGB(DPColour* out, const DPColour* colour, int depth) {
    const DPColour* c = colour;
    // Recurses into the base with the same output. At depth 10 a colour that still has a base is
    // copied unconverted, which ends a looping chain.
    if (convertsThroughBase(c) && depth < kMaxDepth) return toRGB(out, c->base, depth + 1);
    // The copy carries the remaining fields into the result and lets the output be the same record
    // as the input.
    DPColour result = *c;
    float rgb[3];
    if (isGrayKind(c->space)) {
        rgb[0] = rgb[1] = rgb[2] = c->comps[0];
    } else if (isCMYKKind(c->space)) {
        convertCMYKColourToRGB(rgb, c->comps);
    } else if (c->space == DP_CS_LAB) {
        convertLabColourToRGB(&rgb[0], &rgb[1], &rgb[2], c->comps[0], c->comps[1], c->comps[2]);
    } else {
        *out = result;
        return;
    }
    setComps(&result, DP_CS_DEVICE_RGB, rgb, 3);
    // Clears the fourth slot, where a CMYK source would otherwise leave its K value behind the
    // three RGB components.
    result.comps[3] = 0;
    *out = result;
}

void toCMYK(DPColour* out, const DPColour* colour, int depth) {
    const DPColour* c = colour;
    if (convertsThroughBase(c) && depth < kMaxDepth) return toCMYK(out, c->base, depth + 1);
    DPColour result = *c;
    // Starts as pure K black, which the Pattern and Shade branch leaves as it is.
    float cmyk[4] = {0, 0, 0, 1};
    if (isGrayKind(c->space)) {
        // Gray counts light and K counts ink, so gray 0.25 becomes K 0.75 with no C, M or Y.
        cmyk[3] = 1 - c->comps[0];
    } else if (isRGBKind(c->space)) {
        convertRGBColourToCMYK(cmyk, c->comps);
    } else if (c->space == DP_CS_LAB) {
        float rgb[3];
        // Lab reaches CMYK, and gray in toGray, by way of RGB.
        convertLabColourToRGB(&rgb[0], &rgb[1], &rgb[2], c->comps[0], c->comps[1], c->comps[2]);
        convertRGBColourToCMYK(cmyk, rgb);
    } else if (c->space == DP_CS_PATTERN || c->space == DP_CS_SHADE) {
        // Drawn as black by the device conversion, so black here too.
    } else {
        *out = result;
        return;
    }
    setComps(&result, DP_CS_DEVICE_CMYK, cmyk, 4);
    *out = result;
}

// Unlike toCMYK, this has no branch for Pattern and Shade, so they are copied unchanged, as gray
// kinds are.
void toGray(DPColour* out, const DPColour* colour, int depth) {
    const DPColour* c = colour;
    if (convertsThroughBase(c) && depth < kMaxDepth) return toGray(out, c->base, depth + 1);
    DPColour result = *c;
    float gray;
    if (isRGBKind(c->space)) {
        gray = kvnColorToGray(3, c->comps);
    } else if (isCMYKKind(c->space)) {
        gray = kvnColorToGray(4, c->comps);
    } else if (c->space == DP_CS_LAB) {
        float rgb[3];
        convertLabColourToRGB(&rgb[0], &rgb[1], &rgb[2], c->comps[0], c->comps[1], c->comps[2]);
        gray = kvnColorToGray(3, rgb);
    } else {
        *out = result;
        return;
    }
    setComps(&result, DP_CS_DEVICE_GRAY, &gray, 1);
    *out = result;
}

}  // namespace

// Walks from the colour towards a device space: each pass either writes the output and returns or
// moves to the base record, for at most 11 passes.
int dpColourToDeviceColour(DPPage* page, DPColour* out, DPColour* colour, int* convertible) {
    if (convertible) *convertible = 1;
    if (!out) return 0;
    if (!colour) {
        *out = DPColour{};
        return 0;
    }
    DPParseContext* ctx = page ? page->parseContext : nullptr;
    DPColour* c = colour;
    for (int depth = 0; depth <= kMaxDepth; depth++) {
        switch (c->space) {
        case DP_CS_PATTERN:
        case DP_CS_SHADE: setBlack(out); return 0;
        case DP_CS_SEPARATION:
        case DP_CS_DEVICE_N: {
            // The colourant is tested only for callers that asked for the flag; for the others a
            // "None" colour goes through its tint transform like any other.
            if (convertible && c->colourant && strcmp(c->colourant, "None") == 0) {
                *convertible = 0;
                return 0;
            }
            float values[DP_COLOUR_MAX_COMPS] = {};
            if (!c->base || !ctx) {
                setBlack(out);
                return 0;
            }
            // A nonzero result means failure. The error is tolerated and black stands in, so the
            // function still returns 0.
            if (dpColourApplyTintTransform(ctx, c, values)) {
                kvnErrorTolerate("a colour whose tint transform fails draws black");
                setBlack(out);
                return 0;
            }
            // The base record is changed for good, not just for this call. dpColourToGray,
            // dpColourToRGB and dpColourToCMYK later read the base as it stands, so they see the
            // values left here.
            std::copy(values, values + compCount(c->base), c->base->comps);
            c = c->base;
            continue;
        }
        case DP_CS_ICC:
            if (c->base) {
                std::copy(c->comps, c->comps + compCount(c), c->base->comps);
                c = c->base;
                continue;
            }
            *out = *c;
            // Without a base the component count picks the device space: 1 gray, 3 RGB, 4 CMYK.
            // With another count the record stays ICCBased.
            if (c->count == 3) out->space = DP_CS_DEVICE_RGB;
            if (c->count == 4) out->space = DP_CS_DEVICE_CMYK;
            if (c->count == 1) out->space = DP_CS_DEVICE_GRAY;
            return 0;
        case DP_CS_LAB: {
            float rgb[3];
            convertLabColourToRGB(&rgb[0], &rgb[1], &rgb[2], c->comps[0], c->comps[1], c->comps[2]);
            *out = *c;
            // The record was copied whole, so the old base is detached; the result is plain
            // DeviceRGB.
            out->base = nullptr;
            setComps(out, DP_CS_DEVICE_RGB, rgb, 3);
            return 0;
        }
        case DP_CS_INDEXED:
            // A failed lookup leaves the output untouched, so black is written here.
            if (!lookUpIndexed(page, out, c)) setBlack(out);
            return 0;
        case DP_CS_DEVICE_GRAY:
        case DP_CS_DEVICE_RGB:
        case DP_CS_DEVICE_CMYK:
        case DP_CS_CAL_GRAY:
        case DP_CS_CAL_RGB:
        case DP_CS_CAL_CMYK: *out = *c; return 0;
        default: *out = DPColour{}; return 0;
        }
    }
    // Only a chain that loops gets here.
    setBlack(out);
    return 0;
}

int dpColourToRGBInt(DPPage* page, uint32_t* out, DPColour* colour) {
    // Zeroed first, and a missing colour also resolves to a zeroed record, which packs as
    // 0x000000.
    DPColour device{};
    dpColourToDeviceColour(page, &device, colour, nullptr);
    float rgb[3];
    if (isGrayKind(device.space)) {
        rgb[0] = rgb[1] = rgb[2] = device.comps[0];
    } else if (isCMYKKind(device.space)) {
        convertCMYKColourToRGB(rgb, device.comps);
    } else {
        std::copy(device.comps, device.comps + 3, rgb);
    }
    uint32_t packed = 0;
    for (float v : rgb) {
        // NaN is handled apart because clamp would pass it through to the rounding.
        float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
        // Red goes in first and ends in the top byte: (1, 0.5, 0) gives 255, 128 and 0, packed as
        // 0xFF8000.
        packed = packed << 8 | uint32_t(std::lround(c * 255.0f));
    }
    if (out) *out = packed;
    return 0;
}

void dpColourToGray(DPColour* out, const DPColour* colour) {
    if (out && colour) toGray(out, colour, 0);
}

void dpColourToRGB(DPColour* out, const DPColour* colour) {
    if (out && colour) toRGB(out, colour, 0);
}

void dpColourToCMYK(DPColour* out, const DPColour* colour) {
    if (out && colour) toCMYK(out, colour, 0);
}

void dpLabToRGB(float* r, float* g, float* b, float l, float a, float bLab) {
    convertLabColourToRGB(r, g, b, l, a, bLab);
}

int dpColourIsBlack(const DPColour* colour) {
    if (!colour) return 0;
    const float* v = colour->comps;
    switch (colour->space) {
    case DP_CS_DEVICE_GRAY:
    case DP_CS_CAL_GRAY:
    // For Lab only the lightness counts. It is stored as L/100, so the limit of 0.01 means L below
    // 1.
    case DP_CS_LAB: return v[0] < 0.01f ? 1 : 0;
    case DP_CS_DEVICE_RGB:
    case DP_CS_CAL_RGB: return v[0] < 0.01f && v[1] < 0.01f && v[2] < 0.01f ? 1 : 0;
    case DP_CS_DEVICE_CMYK:
    case DP_CS_CAL_CMYK:
        // Full black ink, or all three colour inks at full strength.
        return v[3] > 0.99f || (v[0] > 0.99f && v[1] > 0.99f && v[2] > 0.99f) ? 1 : 0;
    case DP_CS_ICC:
        // The comparison is written so that NaN counts as not black. A colour with no components
        // passes the loop and is black.
        for (int32_t i = 0; i < compCount(colour); i++)
            if (!(v[i] <= 0.01f)) return 0;
        return 1;
    default: return 0;
    }
}

void dpColourFade(DPColour* colour) {
    if (!colour || colour->space != DP_CS_DEVICE_RGB) return;
    // Each component moves four fifths of the way to white: 0 becomes 0.8, 0.5 becomes 0.9 and 1
    // stays 1.
    for (int i = 0; i < 3; i++) colour->comps[i] += 0.8f * (1 - colour->comps[i]);
}

int dpColourNeedsConversion(const DPColour* colour) {
    // Relies on the order of the kind constants: a new kind placed between Lab and Shade would
    // count as needing conversion.
    return colour && colour->space >= DP_CS_LAB && colour->space <= DP_CS_SHADE ? 1 : 0;
}
