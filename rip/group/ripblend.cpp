/*
 * Mixes a source colour into a backdrop at a given alpha, on floats from 0 to 1. ripBlend handles
 * one component: it takes the blended value from the mode's formula, or the source itself under
 * keep, and weighs it against the backdrop. ripBlendPixel does the same for each component unless
 * the mode needs the whole pixel; then it builds a colour from the luminance and saturation of
 * both sides and mixes last. Nothing is kept between calls.
 */
#include "rip/group/ripblend.h"

#include <algorithm>
#include <cmath>

#include "dpd/content/colour/dpopacity.h"

namespace {

// The two pieces meet at x = 0.25, where both give 0.5, so the curve has no step.
float softLightD(float x) {
    return x <= 0.25f ? ((16.0f * x - 12.0f) * x + 4.0f) * x : std::sqrt(x);
}

float separable(int mode, float s, float b) {
    switch (mode) {
    case DP_BLEND_MULTIPLY: return s * b;
    case DP_BLEND_SCREEN: return s + b - s * b;
    case DP_BLEND_DARKEN: return std::min(s, b);
    case DP_BLEND_LIGHTEN: return std::max(s, b);
    case DP_BLEND_OVERLAY:
        // HardLight with source and backdrop exchanged.
        return b <= 0.5f ? 2.0f * b * s : 1.0f - 2.0f * (1.0f - b) * (1.0f - s);
    case DP_BLEND_HARD_LIGHT:
        return s <= 0.5f ? 2.0f * s * b : 1.0f - 2.0f * (1.0f - s) * (1.0f - b);
    case DP_BLEND_SOFT_LIGHT:
        if (s <= 0.5f) return b - (1.0f - 2.0f * s) * b * (1.0f - b);
        return b + (2.0f * s - 1.0f) * (softLightD(b) - b);
    case DP_BLEND_COLOR_DODGE:
        // The order matters: a black backdrop stays black even at s = 1, and the next test takes
        // the other cases of s = 1 before the division. With s = 0.5 and b = 0.25 the result is
        // 0.5.
        if (b <= 0.0f) return 0.0f;
        if (b >= 1.0f - s) return 1.0f;
        return b / (1.0f - s);
    case DP_BLEND_COLOR_BURN:
        if (b >= 1.0f) return 1.0f;
        // Also takes s = 0, so the division below has a divisor above 0.
        if (1.0f - b >= s) return 0.0f;
        return 1.0f - (1.0f - b) / s;
    // One component of a non-separable mode: the grey case.
    case DP_BLEND_LUMINOSITY: return s;
    case DP_BLEND_HUE:
    case DP_BLEND_SATURATION:
    case DP_BLEND_COLOR: return b;
    default: return s;
    }
}

float lum(const float* c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }

void clipColour(float* c) {
    float l = lum(c);
    float n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
    for (int i = 0; i < 3; i++) {
        if (n < 0.0f && l - n > 0.0f) c[i] = l + (c[i] - l) * l / (l - n);
        if (x > 1.0f && x - l > 0.0f) c[i] = l + (c[i] - l) * (1.0f - l) / (x - l);
    }
}

void setLum(const float* c, float l, float* out) {
    float d = l - lum(c);
    for (int i = 0; i < 3; i++) out[i] = c[i] + d;
    clipColour(out);
}

float sat(const float* c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

void setSat(const float* c, float s, float* out) {
    int mx = 0, mn = 0;
    for (int i = 1; i < 3; i++) {
        if (c[i] > c[mx]) mx = i;
        if (c[i] < c[mn]) mn = i;
    }
    if (mx == mn) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    // The three indices add up to 3, and mx and mn differ here, so this is the remaining one.
    int mid = 3 - mx - mn;
    float range = c[mx] - c[mn];
    float m = (c[mid] - c[mn]) * s / range;
    out[0] = out[1] = out[2] = 0.0f;
    out[mid] = m;
    out[mx] = s;
}

// B(cs, cb) of a non-separable mode over RGB.
void nonSeparable(int mode, const float* s, const float* b, float* out) {
    float t[3];
    switch (mode) {
    case DP_BLEND_HUE:
        setSat(s, sat(b), t);
        setLum(t, lum(b), out);
        break;
    case DP_BLEND_SATURATION:
        setSat(b, sat(s), t);
        setLum(t, lum(b), out);
        break;
    case DP_BLEND_COLOR: setLum(s, lum(b), out); break;
    default: setLum(b, lum(s), out); break;  // Luminosity
    }
}

inline float mix(float b, float blended, float a) { return (1.0f - a) * b + a * blended; }

}  // namespace

float ripBlend(int mode, int keep, float s, float b, float a) {
    float blended = keep ? s : separable(mode, s, b);
    return mix(b, blended, a);
}

void ripBlendPixel(int mode, int keep, const float* s, const float* b, int count, float a,
                   float* out) {
    if (keep || !ripBlendIsNonSeparable(mode) || (count != 3 && count != 4)) {
        for (int i = 0; i < count; i++) out[i] = ripBlend(mode, keep, s[i], b[i], a);
        return;
    }
    // The whole colour is worked out here before out is written, since out may be b.
    float blended[4];
    if (count == 3) {
        nonSeparable(mode, s, b, blended);
    } else {
        // CMYK: the additive complements of C, M and Y; K stays subtractive.
        float sa[3] = {1.0f - s[0], 1.0f - s[1], 1.0f - s[2]};
        float ba[3] = {1.0f - b[0], 1.0f - b[1], 1.0f - b[2]};
        nonSeparable(mode, sa, ba, blended);
        for (int i = 0; i < 3; i++) blended[i] = 1.0f - blended[i];
        blended[3] = mode == DP_BLEND_LUMINOSITY ? s[3] : b[3];
    }
    for (int i = 0; i < count; i++) out[i] = mix(b[i], blended[i], a);
}
