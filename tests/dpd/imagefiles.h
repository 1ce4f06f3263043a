// Image files made by test code (our PNG writer, Ghostscript, cjpeg) and
// pages rendered by pdftoppm read back as RGB pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "global/image/kvnimage.h"
#include "tests/checkers.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

// A PNG through our writer: colour type 3 grey, 4 RGB, 6 RGBA; each sample
// from the function (x, y, channel).
inline std::string makePng(const std::string& path, int w, int h, int type,
                           const std::function<uint8_t(int, int, int)>& sample) {
    KVNImageStream* s = kvnImageStreamCreate(KVN_IMAGE_PNG, path.c_str());
    EXPECT_NE(s, nullptr);
    if (!s) return path;
    EXPECT_EQ(s->open(s, w, h, 72, nullptr, nullptr, type), 0);
    int channels = type == 3 ? 1 : type == 4 ? 3 : 4;
    std::vector<uint8_t> row(size_t(w) * channels);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            for (int c = 0; c < channels; c++) row[size_t(x * channels + c)] = sample(x, y, c);
        EXPECT_EQ(s->writeRow(s, row.data()), 0);
    }
    kvnImageStreamFree(s);
    return path;
}

// The PostScript of a 40 x 30 point page, red on the left half and blue on
// the right, written beside `path` and drawn by Ghostscript's device into it.
inline std::string makeRedBlue(const std::string& device, const std::string& path) {
    writeTextFile(path + ".ps",
                  "%!PS\n<< /PageSize [40 30] >> setpagedevice 1 0 0 setrgbcolor 0 0 20 30 "
                  "rectfill 0 0 1 setrgbcolor 20 0 20 30 rectfill showpage\n");
    EXPECT_EQ(procRun({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=" + device, "-r72",
                       "-sOutputFile=" + path, path + ".ps"})
                  .status,
              0);
    return path;
}

// cjpeg of a 16 x 8 gradient, grey or RGB.
inline std::string makeJpeg(const std::string& path, bool grey) {
    std::string pnm = std::string(grey ? "P5" : "P6") + "\n16 8\n255\n";
    for (int i = 0; i < 16 * 8 * (grey ? 1 : 3); i++) pnm += char(i * 7);
    writeTextFile(path + ".pnm", pnm);
    EXPECT_EQ(procRun({"cjpeg", "-outfile", path, path + ".pnm"}).status, 0);
    return path;
}

struct PpmImage {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// One P6 image (maxval 255); empty for anything else.
inline PpmImage readPpm(const std::string& bytes) {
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

// The page rendered by pdftoppm at 72 dpi.
inline PpmImage renderPage(const std::string& path, int page) {
    std::string n = std::to_string(page);
    return readPpm(pdfToPpm(path, {"-r", "72", "-f", n, "-l", n}).out);
}
