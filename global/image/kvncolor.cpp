#include "global/image/kvncolor.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "global/core/kvncontext.h"
#include "global/core/kvnmem.h"

namespace {

ColourTransforms& transforms() { return kvnContext()->colourTransforms; }

// Records a failure of kvnColorInit under the module's own source name and
// drops whatever was made so far.
int initFailed(int code, const char* message, const char* path = nullptr) {
    kvnColorFreeTransforms();
    if (path) {
        kvnError("global/kvnColor", __LINE__, code, "%s '%s'", message, path);
    } else {
        kvnError("global/kvnColor", __LINE__, code, "%s", message);
    }
    return code;
}

cmsHTRANSFORM makeTransform(void* from, cmsUInt32Number fromFormat, void* to,
                            cmsUInt32Number toFormat) {
    return cmsCreateTransform(from, fromFormat, to, toFormat, INTENT_PERCEPTUAL, 0);
}

uint8_t toByte(double v) {
    if (v < 0) return 0;
    if (v > 1) return 255;
    return uint8_t(v * 255 + 0.5);
}

float clamp01(double v) { return float(std::clamp(v, 0.0, 1.0)); }

// CIE Lab (L* 0..100, a*, b*) to sRGB components, not yet clamped: Lab to XYZ
// under the D65 white, the sRGB matrix, then the sRGB transfer curve.
void labFormula(double l, double a, double b, double rgb[3]) {
    double fy = (l + 16) / 116;
    double fx = fy + a / 500;
    double fz = fy - b / 200;
    auto g = [](double t) {
        return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29);
    };
    double x = g(fx) * 0.9505, y = g(fy), z = g(fz) * 1.089;
    double linear[3] = {3.240479 * x - 1.53715 * y - 0.498535 * z,
                        -0.969256 * x + 1.875991 * y + 0.041556 * z,
                        0.055648 * x - 0.204043 * y + 1.057311 * z};
    for (int i = 0; i < 3; i++) {
        double c = linear[i];
        rgb[i] = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    }
}

// One transform call over the buffer; an in-place call transforms from a
// copy of the input.
void transformBuffer(void* transform, uint8_t* out, const uint8_t* in, int64_t inLength,
                     int64_t pixels, const char* tag) {
    if (pixels <= 0) return;
    const uint8_t* source = in;
    uint8_t* copy = nullptr;
    if (out == in) {
        copy = static_cast<uint8_t*>(kvnMalloc(size_t(inLength), tag));
        if (!copy) return;
        memcpy(copy, in, size_t(inLength));
        source = copy;
    }
    cmsDoTransform(transform, source, out, cmsUInt32Number(pixels));
    free(copy);
}

}  // namespace

int kvnColorInit(const char* rgbProfilePath, const char* cmykProfilePath) {
    kvnColorFreeTransforms();
    ColourTransforms& t = transforms();
    t.rgbProfile =
        rgbProfilePath ? cmsOpenProfileFromFile(rgbProfilePath, "r") : cmsCreate_sRGBProfile();
    if (!t.rgbProfile)
        return initFailed(KVN_ERR_OPEN_FAILED, "Could not open the rgb colour profile");
    if (cmykProfilePath && *cmykProfilePath) {
        t.cmykProfile = cmsOpenProfileFromFile(cmykProfilePath, "r");
        if (!t.cmykProfile) {
            return initFailed(KVN_ERR_OPEN_FAILED, "Could not open the cmyk colour profile",
                              cmykProfilePath);
        }
        t.labProfile = cmsCreateLab2Profile(cmsD50_xyY());
        if (!t.labProfile)
            return initFailed(KVN_ERR_OPEN_FAILED, "Could not open the lab colour profile");
        t.rgbToCmyk = makeTransform(t.rgbProfile, TYPE_RGB_8, t.cmykProfile, TYPE_CMYK_8);
        if (!t.rgbToCmyk)
            return initFailed(KVN_ERR_CREATE_FAILED, "Could not create the rgb to cmyk transform");
        t.cmykToRgb = makeTransform(t.cmykProfile, TYPE_CMYK_8, t.rgbProfile, TYPE_RGB_8);
        if (!t.cmykToRgb)
            return initFailed(KVN_ERR_CREATE_FAILED, "Could not create the cmyk to rgb transform");
        t.labToCmyk = makeTransform(t.labProfile, TYPE_Lab_8, t.cmykProfile, TYPE_CMYK_8);
        if (!t.labToCmyk)
            return initFailed(KVN_ERR_CREATE_FAILED, "Could not create the lab to cmyk transform");
        t.cmykToLab = makeTransform(t.cmykProfile, TYPE_CMYK_8, t.labProfile, TYPE_Lab_8);
        if (!t.cmykToLab)
            return initFailed(KVN_ERR_CREATE_FAILED, "Could not create the cmyk to lab transform");
    } else {
        t.labProfile = cmsCreateLab2Profile(cmsD50_xyY());
        if (!t.labProfile)
            return initFailed(KVN_ERR_OPEN_FAILED, "Could not open the lab colour profile");
    }
    t.labToRgb = makeTransform(t.labProfile, TYPE_Lab_8, t.rgbProfile, TYPE_RGB_8);
    if (!t.labToRgb)
        return initFailed(KVN_ERR_CREATE_FAILED, "Could not create the lab to rgb transform");
    t.rgbToLab = makeTransform(t.rgbProfile, TYPE_RGB_8, t.labProfile, TYPE_Lab_8);
    if (!t.rgbToLab)
        return initFailed(KVN_ERR_CREATE_FAILED, "Could not create the rgb to lab transform");
    return 0;
}

void kvnColorFreeTransforms() {
    ColourTransforms& t = transforms();
    for (void** h :
         {&t.rgbToCmyk, &t.rgbToLab, &t.cmykToRgb, &t.cmykToLab, &t.labToRgb, &t.labToCmyk}) {
        if (*h) cmsDeleteTransform(*h);
        *h = nullptr;
    }
    for (void** h : {&t.rgbProfile, &t.cmykProfile, &t.labProfile}) {
        if (*h) cmsCloseProfile(*h);
        *h = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Buffers

void convertLabtoRGB(uint8_t* rgb, const uint8_t* lab, int64_t length) {
    if (!rgb || !lab) return;
    int64_t pixels = length / 3;
    if (void* t = transforms().labToRgb) {
        transformBuffer(t, rgb, lab, length, pixels, "convertLabtoRGB");
        return;
    }
    for (int64_t i = 0; i < pixels; i++) {
        double c[3];
        labFormula(lab[3 * i] / 255.0 * 100, lab[3 * i + 1] - 128.0, lab[3 * i + 2] - 128.0, c);
        for (int k = 0; k < 3; k++) rgb[3 * i + k] = toByte(c[k]);
    }
}

void convertCMYKtoRGB(uint8_t* rgb, const uint8_t* cmyk, int64_t length) {
    if (!rgb || !cmyk) return;
    int64_t pixels = length / 4;
    if (void* t = transforms().cmykToRgb) {
        transformBuffer(t, rgb, cmyk, length, pixels, "convertCMYKtoRGB");
        return;
    }
    // Left to right, so an in-place call never overwrites input it still needs.
    for (int64_t i = 0; i < pixels; i++) {
        int c = cmyk[4 * i], m = cmyk[4 * i + 1], y = cmyk[4 * i + 2], k = cmyk[4 * i + 3];
        rgb[3 * i] = uint8_t(255 - std::min(c + k, 255));
        rgb[3 * i + 1] = uint8_t(255 - std::min(m + k, 255));
        rgb[3 * i + 2] = uint8_t(255 - std::min(y + k, 255));
    }
}

bool kvnColorHasRGBtoLab() { return transforms().rgbToLab != nullptr; }

void convertRGBtoLab(uint8_t* lab, const uint8_t* rgb, int64_t length) {
    if (!lab || !rgb) return;
    if (void* t = transforms().rgbToLab) {
        transformBuffer(t, lab, rgb, length, length / 3, "convertRGBtoLab");
    }
}

// ---------------------------------------------------------------------------
// Single colours

void convertLabColourToRGB(float* r, float* g, float* b, float l, float a, float bLab) {
    if (void* t = transforms().labToRgb) {
        uint8_t in[3] = {uint8_t(clamp01(l) * 255), uint8_t(clamp01(a) * 255),
                         uint8_t(clamp01(bLab) * 255)};
        uint8_t out[3];
        cmsDoTransform(t, in, out, 1);
        *r = out[0] / 255.0f;
        *g = out[1] / 255.0f;
        *b = out[2] / 255.0f;
        return;
    }
    double c[3];
    labFormula(double(l) * 100, double(a) * 255 - 128, double(bLab) * 255 - 128, c);
    *r = clamp01(c[0]);
    *g = clamp01(c[1]);
    *b = clamp01(c[2]);
}

void convertCMYKColourToRGB(float rgb[3], const float cmyk[4]) {
    if (void* t = transforms().cmykToRgb) {
        uint8_t in[4];
        for (int i = 0; i < 4; i++) in[i] = uint8_t(clamp01(cmyk[i]) * 255);
        if (in[3] == 255) {
            rgb[0] = rgb[1] = rgb[2] = 0;
            return;
        }
        uint8_t out[3];
        cmsDoTransform(t, in, out, 1);
        for (int i = 0; i < 3; i++) rgb[i] = out[i] / 255.0f;
        return;
    }
    for (int i = 0; i < 3; i++) {
        float sum = cmyk[i] + cmyk[3];
        rgb[i] = sum > 1 ? 0 : 1 - sum;
    }
}

void convertRGBColourToCMYK(float cmyk[4], const float rgb[3]) {
    if (void* t = transforms().rgbToCmyk) {
        uint8_t in[3];
        for (int i = 0; i < 3; i++) in[i] = uint8_t(clamp01(rgb[i]) * 255);
        uint8_t out[4];
        cmsDoTransform(t, in, out, 1);
        for (int i = 0; i < 4; i++) cmyk[i] = out[i] / 255.0f;
        return;
    }
    float c = 1 - rgb[0], m = 1 - rgb[1], y = 1 - rgb[2];
    float k = std::min({c, m, y});
    cmyk[0] = c - k;
    cmyk[1] = m - k;
    cmyk[2] = y - k;
    cmyk[3] = k;
}

float kvnColorToGray(int32_t kind, const float* colour) {
    if (kind == 3) return std::min(1.0f, 0.3f * colour[0] + 0.59f * colour[1] + 0.11f * colour[2]);
    if (kind == 4) {
        float sum = 0.3f * colour[0] + 0.59f * colour[1] + 0.11f * colour[2] + colour[3];
        return sum > 1 ? 0 : 1 - sum;
    }
    return colour[0];
}

void kvnColorUnpackRGB(uint32_t packed, uint8_t* r, uint8_t* g, uint8_t* b) {
    *r = uint8_t(packed >> 16);
    *g = uint8_t(packed >> 8);
    *b = uint8_t(packed);
}

uint32_t kvnColorStringToRGB(const ichar* text) {
    if (!text) return 0;
    while (*text && !icisalpha(*text) && !icisdigit(*text)) text++;
    if (!*text) return 0;
    static const char kBlack[] = "black";
    int matched = 0;
    while (matched < 5 && text[matched] == ichar(kBlack[matched])) matched++;
    if (matched == 5) return 0;
    uint32_t value = 0;
    for (int i = 0; i < 6 && text[i]; i++) {
        ichar c = text[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;  // ";" and anything else end the number
        }
        value = value * 16 + uint32_t(digit);
    }
    return value;
}

// ---------------------------------------------------------------------------
// Dithering and HSV

void kvnColorDitherRow(uint8_t* row, float* carried, float* scratch, int32_t count, int invert,
                       int* nothingCarried) {
    if (!row || !carried || !scratch || count <= 0) return;
    bool ignoreCarried = nothingCarried && *nothingCarried;
    for (int32_t i = 0; i < count; i++) scratch[i] = row[i] + (ignoreCarried ? 0 : carried[i]);
    std::fill(carried, carried + count, 0.0f);
    bool diffused = false;
    uint8_t bits = 0;
    for (int32_t i = 0; i < count; i++) {
        float w = scratch[i];
        bool white = w > 128;
        float e = white ? w - 255 : w;
        if (e != 0) {
            diffused = true;
            if (i + 1 < count) {
                scratch[i + 1] += 7.0f / 16 * e;
                carried[i + 1] = 1.0f / 16 * e;
            }
            carried[i] += 5.0f / 16 * e;
            if (i > 0) carried[i - 1] += 3.0f / 16 * e;
        }
        // The grey bytes all sit in the working row, so the bits may overwrite them.
        bits = uint8_t(bits << 1 | ((white != bool(invert)) ? 1 : 0));
        if (i % 8 == 7 || i + 1 == count) {
            int used = i % 8 + 1;
            row[i / 8] = uint8_t(bits << (8 - used));
            bits = 0;
        }
    }
    if (nothingCarried) *nothingCarried = diffused ? 0 : 1;
}

void kvnColorRGBtoHSV(uint8_t hsv[3], const uint8_t rgb[3]) {
    int r = rgb[0], g = rgb[1], b = rgb[2];
    int v = std::max({r, g, b}), m = std::min({r, g, b});
    if (v == 0) {
        hsv[0] = hsv[1] = hsv[2] = 0;
        return;
    }
    int s = (v - m) * 255 / v;
    int h = 0;
    if (s != 0) {
        int d = v - m;
        if (r == v) {
            h = 43 * (g - b) / d;
        } else if (g == v) {
            h = 85 + 43 * (b - r) / d;
        } else {
            h = 171 + 43 * (r - g) / d;
        }
    }
    hsv[0] = uint8_t(h & 0xFF);
    hsv[1] = uint8_t(s);
    hsv[2] = uint8_t(v);
}

void kvnColorHSVtoRGB(uint8_t rgb[3], const uint8_t hsv[3]) {
    int h = hsv[0], s = hsv[1], v = hsv[2];
    if (s == 0) {
        rgb[0] = rgb[1] = rgb[2] = uint8_t(v);
        return;
    }
    int sector = h / 43;
    int f = (h % 43) * 6;
    int p = (255 - s) * v >> 8;
    int q = (255 - (s * f >> 8)) * v >> 8;
    int t = (255 - (s * (255 - f) >> 8)) * v >> 8;
    int out[3];
    switch (sector) {
    case 0: out[0] = v, out[1] = t, out[2] = p; break;
    case 1: out[0] = q, out[1] = v, out[2] = p; break;
    case 2: out[0] = p, out[1] = v, out[2] = t; break;
    case 3: out[0] = p, out[1] = q, out[2] = v; break;
    case 4: out[0] = t, out[1] = p, out[2] = v; break;
    default: out[0] = v, out[1] = p, out[2] = q; break;
    }
    for (int i = 0; i < 3; i++) rgb[i] = uint8_t(out[i]);
}
