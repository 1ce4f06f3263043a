// Image files read back by the thinning tests: 24-bit BMP by its header
// fields, binary PPM (P6) and PGM (P5) as written by pdfimages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Pixels of `channels` bytes, rows top first.
struct TestImage {
    int32_t width = 0, height = 0, channels = 0, xPerMetre = 0, yPerMetre = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* at(int32_t x, int32_t y) const {
        return pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
    }
};

inline int32_t TestLe32(const std::string& b, size_t at) {
    return int32_t(uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
                   uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24);
}

// A 24-bit BMP into RGB.
inline bool ReadBmp24(const std::string& b, TestImage* out) {
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || uint8_t(b[28]) != 24) return false;
    int32_t offset = TestLe32(b, 10), w = TestLe32(b, 18), h = TestLe32(b, 22);
    bool topDown = h < 0;
    h = topDown ? -h : h;
    size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
    if (w <= 0 || b.size() < size_t(offset) + stride * size_t(h)) return false;
    out->width = w, out->height = h, out->channels = 3;
    out->xPerMetre = TestLe32(b, 38), out->yPerMetre = TestLe32(b, 42);
    out->pixels.resize(size_t(w) * size_t(h) * 3);
    for (int32_t y = 0; y < h; y++) {
        size_t row = size_t(offset) + stride * size_t(topDown ? y : h - 1 - y);
        for (int32_t x = 0; x < w; x++)
            for (int c = 0; c < 3; c++)
                out->pixels[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] =
                    uint8_t(b[row + size_t(x) * 3 + 2 - size_t(c)]);
    }
    return true;
}

// P6 (RGB) or P5 (grey) with a maximum of 255.
inline bool ReadPnm(const std::string& b, TestImage* out) {
    char kind = 0;
    int w = 0, h = 0, max = 0, used = 0;
    if (sscanf(b.c_str(), "P%c %d %d %d%n", &kind, &w, &h, &max, &used) != 4 || max != 255 ||
        (kind != '5' && kind != '6'))
        return false;
    int channels = kind == '6' ? 3 : 1;
    size_t size = size_t(w) * size_t(h) * size_t(channels), start = size_t(used) + 1;
    if (w <= 0 || h <= 0 || b.size() < start + size) return false;
    out->width = w, out->height = h, out->channels = channels;
    out->pixels.assign(b.begin() + long(start), b.begin() + long(start + size));
    return true;
}
