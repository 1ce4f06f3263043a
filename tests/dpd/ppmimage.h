// A P6 image as pdftoppm writes it, read into memory.
#pragma once

#include <sstream>
#include <string>
#include <vector>

struct PpmImage {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

// One P6 image (maxval 255); empty when the bytes are not one.
inline PpmImage ppmRead(const std::string& bytes) {
    PpmImage im;
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 0;
    in >> magic >> im.width >> im.height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255) return PpmImage{};
    im.rgb.resize(size_t(im.width) * im.height * 3);
    in.read(reinterpret_cast<char*>(im.rgb.data()), std::streamsize(im.rgb.size()));
    return im;
}
